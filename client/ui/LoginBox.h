// The login dialog: user name, server address and port, remembered between
// runs in the per-user settings store (loaded when it opens, saved on OK).
// The password field is there but disabled and never used.
#pragma once

#include <QDialog>
#include <QLineEdit>
#include <cstdint>
#include <functional>
#include <string>

namespace client::ui {

class CLoginBox : public QDialog {
    Q_OBJECT
public:
    explicit CLoginBox(QWidget* parent = nullptr);
    ~CLoginBox() override;

    std::string m_strUserName;
    std::string m_strServerAddress;
    uint32_t m_nServerPort;

    // Loads the stored values into the fields and the fields into the controls.
    void OnInitDialog();
    // Validates the controls into the fields, saves them and closes with OK;
    // on a validation failure the dialog stays open and nothing is saved.
    void accept() override;

    // Stored values, as the dialog reads and writes them; false when the
    // store could not be opened (the fields then stay as they were).
    static bool LoadStored(std::string& userName, std::string& serverAddress, uint32_t& serverPort);
    static bool SaveStored(const std::string& userName, const std::string& serverAddress,
                           uint32_t serverPort);

    QLineEdit m_editServerAddress;  // 1020
    QLineEdit m_editServerPort;     // 1021
    QLineEdit m_editUserName;       // 1002
    QLineEdit m_editPassword;       // 1003, disabled

    // Shows a validation message (replaceable for tests).
    std::function<void(const QString&)> m_validationMessageFn;

protected:
    void showEvent(QShowEvent* e) override;

private:
    // The field the user most likely types in first gets the focus.
    void FocusFirstEmptyField();

    bool m_bInitialised = false;
};

}  // namespace client::ui
