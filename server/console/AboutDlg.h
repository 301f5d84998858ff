// The About box: the program icon, its name and version, and OK.
#pragma once

#include <QDialog>
#include <QIcon>

namespace server::console {

// The program icon at every size it is drawn at (16 to 256 pixels).
QIcon ProgramIcon();

class CAboutDlg : public QDialog {
    Q_OBJECT
public:
    explicit CAboutDlg(QWidget* parent = nullptr);
};

}  // namespace server::console
