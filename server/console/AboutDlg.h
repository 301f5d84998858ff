// The About box: the program icon, its name and version, and OK.
#pragma once

#include <QDialog>

namespace server {

class CAboutDlg : public QDialog {
    Q_OBJECT
public:
    explicit CAboutDlg(QWidget* parent = nullptr);
};

}  // namespace server
