#include "client/drawing/TransparentBitmap.h"

#include <QPainter>

namespace client::drawing {

void DrawTransparentBitmap(QPainter* pDC, const QImage& bitmap, int x, int y, QColor crTransparent) {
    if (!pDC || bitmap.isNull()) {
        return;
    }
    // Key the exact colour to transparent on a copy; the caller's image stays as it is.
    QImage keyed = bitmap.convertToFormat(QImage::Format_ARGB32);
    const QRgb key = crTransparent.rgb() & 0x00FFFFFF;
    for (int row = 0; row < keyed.height(); ++row) {
        auto* line = reinterpret_cast<QRgb*>(keyed.scanLine(row));
        for (int col = 0; col < keyed.width(); ++col) {
            if ((line[col] & 0x00FFFFFF) == key) {
                line[col] = 0;
            }
        }
    }
    pDC->drawImage(x, y, keyed);
}

}  // namespace client::drawing
