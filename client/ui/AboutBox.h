// The About box: the program's icon, name and version.
#pragma once

#include <QDialog>

namespace client {

class CAboutBox : public QDialog {
    Q_OBJECT
public:
    explicit CAboutBox(QWidget* parent = nullptr);
};

}  // namespace client
