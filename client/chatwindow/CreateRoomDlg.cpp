/*
 * Lays out a small modal room-name dialog in dialog units and moves the name between the public
 * string and the edit field. The string goes into the field when the dialog is shown and comes
 * back on accept, so a caller sets it before exec(). Cancel leaves it as it was.
 */
#include "client/chatwindow/CreateRoomDlg.h"

#include <QLabel>
#include <QPushButton>

#include "client/chatwindow/DialogUnits.h"
#include "client/chatwindow/TextConvert.h"

namespace client::chatwindow {

CCreateRoomDlg::CCreateRoomDlg(QWidget* parent) : QDialog(parent), m_editName(this) {
    setWindowTitle(QStringLiteral("Room"));
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    setModal(true);
    setFont(DialogFont());
    const CDialogUnits du(font());
    setFixedSize(du.Size(165, 46));

    auto* ok = new QPushButton(QStringLiteral("OK"), this);
    ok->setGeometry(du.Rect(3, 25, 50, 14));
    ok->setDefault(true);
    auto* cancel = new QPushButton(QStringLiteral("Cancel"), this);
    cancel->setGeometry(du.Rect(61, 25, 50, 14));
    // Without this, Cancel would become the default button while it has the focus, and Enter there
    // would reject.
    cancel->setAutoDefault(false);
    auto* label = new QLabel(QStringLiteral("Room Name:"), this);
    label->setGeometry(du.Rect(2, 4, 46, 8).adjusted(0, -2, 0, 2));
    m_editName.setGeometry(du.Rect(49, 2, 112, 14));
    m_editName.setMaxLength(kMaxRoomNameChars);
    label->setBuddy(&m_editName);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    setTabOrder(&m_editName, ok);
    setTabOrder(ok, cancel);
}

CCreateRoomDlg::~CCreateRoomDlg() = default;

void CCreateRoomDlg::showEvent(QShowEvent* e) {
    m_editName.setText(FromUtf8(m_strRoomName));
    m_editName.setFocus();
    QDialog::showEvent(e);
}

void CCreateRoomDlg::accept() {
    // Copied before the base call, which hides the dialog and lets exec() return to a caller that
    // reads the string.
    m_strRoomName = ToUtf8(m_editName.text());
    QDialog::accept();
}

}  // namespace client::chatwindow
