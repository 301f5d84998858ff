// The About box: the program's icon, name and version.
#pragma once

#include <QDialog>

namespace client {

// Registers the program's pictures (icon); safe to call many times.
void EnsureClientResources();

class CAboutBox : public QDialog {
    Q_OBJECT
public:
    explicit CAboutBox(QWidget* parent = nullptr);
};

}  // namespace client
