// The create-room dialog, used modally: exec() == QDialog::Accepted means
// OK, and m_strRoomName then holds the name exactly as typed (at most
// kMaxRoomNameChars characters, blanks kept, possibly empty).
#pragma once

#include <QDialog>
#include <QLineEdit>
#include <string>

namespace client::chatwindow {

inline constexpr int kMaxRoomNameChars = 50;

class CCreateRoomDlg : public QDialog {
    Q_OBJECT
public:
    explicit CCreateRoomDlg(QWidget* parent = nullptr);
    ~CCreateRoomDlg() override;

    std::string m_strRoomName;  // UTF-8; shown when the dialog opens
    QLineEdit m_editName;

    void accept() override;

protected:
    void showEvent(QShowEvent* e) override;
};

}  // namespace client::chatwindow
