/*
 * Builds the program icon from its image files and lays out a fixed-size modal box that shows it
 * beside the version text, with an OK button that closes it.
 */
#include "server/console/AboutDlg.h"

#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace server::console {

QIcon ProgramIcon() {
    QIcon icon;
    // Each size has its own image in the Qt resources, so Qt can pick a close match instead of
    // scaling one picture to every size.
    for (int size : {16, 24, 32, 48, 64, 128, 256}) {
        icon.addFile(QStringLiteral(":/server/icons/vemorchatserver-%1.png").arg(size), QSize(size, size));
    }
    return icon;
}

CAboutDlg::CAboutDlg(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("aboutBox"));
    setWindowTitle(QStringLiteral("About VemorChatServer"));
    setModal(true);

    auto* icon = new QLabel(this);
    icon->setObjectName(QStringLiteral("programIcon"));
    // Passing the screen's pixel ratio keeps the 32-pixel icon sharp on high-density displays.
    icon->setPixmap(ProgramIcon().pixmap(QSize(32, 32), devicePixelRatioF()));
    icon->setAlignment(Qt::AlignTop);

    auto* text = new QLabel(QStringLiteral("VemorChatServer Version 1.0"), this);
    text->setObjectName(QStringLiteral("versionText"));
    text->setTextInteractionFlags(Qt::NoTextInteraction);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, this);
    buttons->button(QDialogButtonBox::Ok)->setDefault(true);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);

    auto* row = new QHBoxLayout;
    row->setSpacing(16);
    row->addWidget(icon);
    row->addWidget(text, 1, Qt::AlignVCenter);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 16, 16, 12);
    layout->addLayout(row);
    layout->addSpacing(8);
    layout->addWidget(buttons);
    // The layout now dictates the dialog's size, so the user cannot resize it.
    layout->setSizeConstraint(QLayout::SetFixedSize);
}

}  // namespace server::console
