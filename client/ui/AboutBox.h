// The About box: the program's icon, name and version.
#pragma once

#include <QDialog>
#include <QIcon>

namespace client::ui {

// Registers the program's pictures (icon); safe to call many times.
void EnsureClientResources();
// The program icon at every size it is drawn at, so that no size is a scaled-up copy.
QIcon ProgramIcon();

class CAboutBox : public QDialog {
    Q_OBJECT
public:
    explicit CAboutBox(QWidget* parent = nullptr);
};

}  // namespace client::ui
