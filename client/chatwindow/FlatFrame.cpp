/*
 * Replaces a scroll area's own border with a box line in one colour and hands back the margin
 * still missing on the wider sides. The caller must set that remainder as viewport margins, which
 * the Window colour then fills.
 */
#include "client/chatwindow/FlatFrame.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QScrollBar>
#include <algorithm>

#include "client/chatwindow/AutoRichEditCtrl.h"

namespace client::chatwindow {

QMargins ApplyFlatFrame(QAbstractScrollArea* area, QMargins margins) {
    const int line = std::min({margins.left(), margins.top(), margins.right(), margins.bottom()});
    area->setFrameStyle(QFrame::Box | QFrame::Plain);
    area->setLineWidth(std::max(line, 1));
    QPalette pal = area->palette();
    pal.setColor(QPalette::WindowText, CAutoRichEditCtrl::ToQColor(kFrameColour));
    pal.setColor(QPalette::Window, CAutoRichEditCtrl::ToQColor(kFrameColour));
    area->setPalette(pal);
    area->setBackgroundRole(QPalette::Window);
    area->setAutoFillBackground(true);
    // The scroll bars keep the ordinary look.
    const QPalette plain = QApplication::palette();
    // The bars would otherwise inherit the frame colours from the area's palette.
    area->verticalScrollBar()->setPalette(plain);
    area->horizontalScrollBar()->setPalette(plain);
    // For margins 2, 1, 2, 2 the line is 1 wide and 1, 0, 1, 1 is returned.
    return margins - QMargins(line, line, line, line);
}

}  // namespace client::chatwindow
