#include "FlatFrame.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QScrollBar>

#include "AutoRichEditCtrl.h"

namespace client {

void PrepareFlatFrame(QAbstractScrollArea* area) {
    area->setFrameShape(QFrame::NoFrame);
    QPalette pal = area->palette();
    pal.setColor(QPalette::Window, CAutoRichEditCtrl::ToQColor(kFrameColour));
    area->setPalette(pal);
    area->setBackgroundRole(QPalette::Window);
    area->setAutoFillBackground(true);
    // The scroll bars keep the ordinary look.
    const QPalette plain = QApplication::palette();
    area->verticalScrollBar()->setPalette(plain);
    area->horizontalScrollBar()->setPalette(plain);
}

}  // namespace client
