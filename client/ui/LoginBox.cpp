/*
 * Asks for server address, port and user name, starting from the stored values. The first show
 * loads them into the fields; OK checks the fields, copies them to the members, stores them and
 * only then closes the box. The caller reads those members after exec() returns Accepted. Loading
 * and saving touch no widgets and work on the same key and sub-key.
 */
#include "client/ui/LoginBox.h"

#include <QFontMetrics>
#include <QGroupBox>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpressionValidator>

#include "client/chatwindow/DialogUnits.h"
#include "client/core/Resource.h"
#include "client/settings/Registry.h"

namespace client::ui {

CLoginBox::CLoginBox(QWidget* parent)
    : QDialog(parent),
      m_strServerAddress(core::kDefaultServerHost),
      m_nServerPort(core::kDefaultServerPort),
      m_editServerAddress(this),
      m_editServerPort(this),
      m_editUserName(this),
      m_editPassword(this) {
    setWindowTitle(tr("Login"));
    setModal(true);
    // The widths paired with the texts, 50, 38, 34 and 34, are the ones the labels get below; keep
    // them equal.
    const chatwindow::CDialogUnits du(font(), {{tr("Server address:"), 50},
                                               {tr("Server Port:"), 38},
                                               {tr("Username:"), 34},
                                               {tr("Password:"), 34}});
    auto place = [&du](QWidget* w, int x, int y, int width, int height) {
        w->setGeometry(du.Rect(x, y, width, height));
    };
    // The frames go to the bottom of the stack: the fields (made before them)
    // lie inside them and must take the clicks.
    auto* serverGroup = new QGroupBox(this);
    place(serverGroup, 4, 0, 219, 44);
    serverGroup->lower();
    auto* userGroup = new QGroupBox(this);
    place(userGroup, 3, 46, 123, 45);
    userGroup->lower();
    auto label = [&](const char* text, int x, int y, int w, int h) {
        auto* l = new QLabel(tr(text), this);
        place(l, x, y, w, h);
        return l;
    };
    label("Server address:", 5, 11, 50, 8);
    place(&m_editServerAddress, 57, 7, 161, 14);
    label("Server Port:", 7, 28, 38, 8);
    place(&m_editServerPort, 57, 26, 50, 14);
    // Lets only digits in, but also an empty field and very long numbers, so accept() still has to
    // check the value.
    m_editServerPort.setValidator(
        new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), &m_editServerPort));
    label("Username:", 7, 58, 34, 11);
    place(&m_editUserName, 44, 54, 79, 14);
    m_editUserName.setMaxLength(core::kMaxUserNameChars);
    // The password row is shown disabled: accept() does not read it and the tab order below passes
    // over it.
    label("Password:", 7, 76, 34, 8)->setEnabled(false);
    place(&m_editPassword, 43, 73, 80, 14);
    m_editPassword.setEnabled(false);
    m_editPassword.setEchoMode(QLineEdit::Password);

    auto* ok = new QPushButton(tr("OK"), this);
    place(ok, 174, 55, 50, 14);
    ok->setDefault(true);
    connect(ok, &QPushButton::clicked, this, &CLoginBox::accept);
    auto* cancel = new QPushButton(tr("Cancel"), this);
    place(cancel, 175, 75, 50, 14);
    connect(cancel, &QPushButton::clicked, this, &CLoginBox::reject);
    // Encloses the lowest and rightmost parts: the user frame ends at 46 + 45 = 91 and Cancel at
    // 175 + 50 = 225.
    setFixedSize(du.Size(227, 95));

    setTabOrder(&m_editServerAddress, &m_editServerPort);
    setTabOrder(&m_editServerPort, &m_editUserName);
    setTabOrder(&m_editUserName, ok);
    setTabOrder(ok, cancel);

    m_validationMessageFn = [this](const QString& text) {
        QMessageBox::warning(this, QString::fromLatin1(core::kAppTitle), text);
    };
}

CLoginBox::~CLoginBox() = default;

// False means that a key could not be opened. True does not mean that all three values were read,
// so callers fill the arguments with usable values first.
bool CLoginBox::LoadStored(std::string& userName, std::string& serverAddress, uint32_t& serverPort) {
    settings::CRegistry app;
    if (!app.Create(settings::HKEY_CURRENT_USER, core::kLoginKeyPath, settings::KEY_READ)) {
        return false;
    }
    settings::CRegistry login;
    if (!login.Create(app.m_hKey, core::kLoginSubKey, settings::KEY_READ)) {
        return false;
    }
    // A value that is missing or of another type leaves its field alone.
    login.ReadCString(core::kValueServerAddress, &serverAddress);
    login.ReadCString(core::kValueUserName, &userName);
    login.ReadDword(core::kValueServerPort, &serverPort);
    return true;
}

bool CLoginBox::SaveStored(const std::string& userName, const std::string& serverAddress,
                           uint32_t serverPort) {
    settings::CRegistry app;
    if (!app.Create(settings::HKEY_CURRENT_USER, core::kLoginKeyPath, settings::KEY_WRITE)) {
        return false;
    }
    settings::CRegistry login;
    if (!login.Create(app.m_hKey, core::kLoginSubKey, settings::KEY_WRITE)) {
        return false;
    }
    // Each value is tried even when an earlier one fails; the result is true only if all three
    // were written.
    const bool a = login.WriteString(core::kValueServerAddress, serverAddress.c_str());
    const bool u = login.WriteString(core::kValueUserName, userName.c_str());
    const bool p = login.WriteDword(core::kValueServerPort, serverPort);
    return a && u && p;
}

void CLoginBox::OnInitDialog() {
    // Fall back to what the fields hold when the store cannot be read: a
    // damaged or busy store must never keep the user from connecting.
    std::string user = m_strUserName, address = m_strServerAddress;
    uint32_t port = m_nServerPort;
    // Works on copies, so the members change only after a load that succeeded.
    if (LoadStored(user, address, port)) {
        m_strUserName = user;
        m_strServerAddress = address;
        m_nServerPort = port;
    }
    m_editServerAddress.setText(QString::fromStdString(m_strServerAddress));
    m_editServerPort.setText(QString::number(m_nServerPort));
    // A stored name may be longer than the limit accept() enforces, so it is cut here.
    m_editUserName.setText(QString::fromStdString(m_strUserName).left(core::kMaxUserNameChars));
    m_bInitialised = true;
    FocusFirstEmptyField();
}

void CLoginBox::FocusFirstEmptyField() {
    // Usually the user name: address and port have defaults.
    QLineEdit* first = &m_editUserName;
    // With address and port filled, the user name gets the focus whether it is empty or not; an
    // empty port field wins over an empty name because it comes earlier in this list.
    for (QLineEdit* edit : {&m_editServerAddress, &m_editServerPort, &m_editUserName}) {
        if (edit->text().isEmpty()) {
            first = edit;
            break;
        }
    }
    first->setFocus(Qt::OtherFocusReason);
    first->selectAll();
}

void CLoginBox::showEvent(QShowEvent* e) {
    // A box can be shown more than once; the flag keeps a later show from overwriting what the
    // user typed.
    if (!m_bInitialised) {
        OnInitDialog();
    }
    QDialog::showEvent(e);
}

void CLoginBox::accept() {
    const QString user = m_editUserName.text();
    if (user.size() > core::kMaxUserNameChars) {
        m_validationMessageFn(tr("Enter no more than %1 characters.").arg(core::kMaxUserNameChars));
        m_editUserName.setFocus();
        return;
    }
    bool ok = false;
    const qulonglong port = m_editServerPort.text().trimmed().toULongLong(&ok);
    // An empty field fails the conversion. 4294967295 is the largest number that passes;
    // 4294967296 would become 0 in the uint32_t cast below, so it is refused.
    if (!ok || port > 0xFFFFFFFFull) {
        m_validationMessageFn(tr("Please enter a positive integer."));
        m_editServerPort.setFocus();
        return;
    }
    // Reached only when both checks passed, so refused input leaves the members and the store as
    // they were.
    m_strUserName = user.toStdString();
    m_strServerAddress = m_editServerAddress.text().toStdString();
    m_nServerPort = static_cast<uint32_t>(port);
    // Not being able to remember the values does not stop this connection.
    SaveStored(m_strUserName, m_strServerAddress, m_nServerPort);
    QDialog::accept();
}

}  // namespace client::ui
