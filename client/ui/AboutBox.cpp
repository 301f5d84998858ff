/*
 * Draws the About dialog and supplies the program icon from pictures compiled into the binary.
 * Both the box and ProgramIcon() register the pictures before use, since resource paths of a
 * static library find nothing until then.
 */
#include "client/ui/AboutBox.h"

#include <QFontMetrics>
#include <QLabel>
#include <QPushButton>

#include "client/chatwindow/DialogUnits.h"

// The program's pictures live in a static library: register them once.
static void InitClientResources() {
    // The function-local static runs the registration on the first call only. Q_INIT_RESOURCE has
    // to be used outside a namespace, hence this function above client::ui.
    static const bool done = [] {
        Q_INIT_RESOURCE(client);
        return true;
    }();
    (void)done;
}

namespace client::ui {

void EnsureClientResources() {
    InitClientResources();
}

QIcon ProgramIcon() {
    EnsureClientResources();
    QIcon icon;
    for (int size : {16, 22, 24, 32, 48, 64, 128, 256}) {
        icon.addFile(QStringLiteral(":/client/icons/vemorchat-%1.png").arg(size), QSize(size, size));
    }
    return icon;
}

CAboutBox::CAboutBox(QWidget* parent) : QDialog(parent) {
    EnsureClientResources();
    setWindowTitle(tr("About VemorChat"));
    const QString line1 = tr("VemorChat Version 1.0");
    const QString line2 = tr("Video and text chat for your desktop");
    // Each text is paired with the unit width its label gets below, 119 and 150; change both
    // together.
    const chatwindow::CDialogUnits units(font(), {{line1, 119}, {line2, 150}});
    auto du = [&units](int x, int y, int w, int h) { return units.Rect(x, y, w, h); };

    auto* icon = new QLabel(this);
    icon->setObjectName(QStringLiteral("icon"));
    const QRect iconRect = du(11, 17, 20, 20);
    icon->setGeometry(iconRect);
    // At the screen's pixel ratio: the label shows it at iconRect's logical size.
    icon->setPixmap(ProgramIcon().pixmap(iconRect.size(), devicePixelRatioF()));
    auto* name = new QLabel(line1, this);
    name->setGeometry(du(40, 10, 119, 8));
    auto* second = new QLabel(line2, this);
    second->setGeometry(du(40, 25, 150, 8));
    auto* ok = new QPushButton(tr("OK"), this);
    ok->setGeometry(du(178, 7, 50, 14));
    ok->setDefault(true);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    // The OK button ends at 178 + 50 = 228, which leaves 7 units to the right edge.
    setFixedSize(units.Size(235, 55));
}

}  // namespace client::ui
