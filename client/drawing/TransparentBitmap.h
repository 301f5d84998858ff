// Draws an image leaving the background unchanged wherever the image has the
// key colour (white for the frame pieces and the room window's header).
#pragma once

#include <QColor>
#include <QImage>

class QPainter;

namespace client::drawing {

void DrawTransparentBitmap(QPainter* pDC, const QImage& bitmap, int x, int y, QColor crTransparent);

}  // namespace client::drawing
