/*
 * Paints the header into an opaque image at the given pixel ratio, then cleans its pixels so that
 * white can serve as a transparency key. Painting works in logical coordinates, while the cleaning
 * pass works on device pixels and needs the painter to be finished.
 */
#include "client/chatwindow/HeaderPicture.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <cmath>

namespace client::chatwindow {

namespace {

// The figure is built round `at`: the head's centre lies 3.2 units above it and the shoulders end
// 5.5 units below, all multiplied by `scale`.
void DrawPerson(QPainter& p, QPointF at, double scale, const QColor& c) {
    p.setBrush(c);
    p.setPen(Qt::NoPen);
    p.drawEllipse(QPointF(at.x(), at.y() - 3.2 * scale), 2.4 * scale, 2.4 * scale);
    QPainterPath body;
    body.moveTo(at.x() - 4.2 * scale, at.y() + 5.5 * scale);
    body.cubicTo(at.x() - 4.2 * scale, at.y() - 0.5 * scale, at.x() + 4.2 * scale, at.y() - 0.5 * scale,
                 at.x() + 4.2 * scale, at.y() + 5.5 * scale);
    body.closeSubpath();
    p.drawPath(body);
}

}  // namespace

QImage DrawHeaderPicture(qreal dpr) {
    // Written as a negation so that NaN is turned away together with zero and negative ratios.
    if (!(dpr > 0)) {
        return {};
    }
    // Rounded up so that no part of the picture is cut off: at 1.25 the width 186.25 becomes 187
    // pixels.
    QImage header(static_cast<int>(std::ceil(kHeaderWidth * dpr)),
                  static_cast<int>(std::ceil(kHeaderHeight * dpr)), QImage::Format_RGB32);
    header.setDevicePixelRatio(dpr);
    header.fill(Qt::white);
    {
        QPainter p(&header);  // in logical pixels from here on
        p.setRenderHint(QPainter::Antialiasing);
        p.setRenderHint(QPainter::TextAntialiasing);
        QLinearGradient g(0, 0, 0, kHeaderHeight);
        g.setColorAt(0.0, QColor(92, 112, 255));
        g.setColorAt(0.55, QColor(21, 50, 255));
        g.setColorAt(1.0, QColor(12, 30, 170));
        QPainterPath pill;
        // The half-pixel inset puts the centre of the 1-wide outline on pixel centres, so at ratio
        // 1 it fills one pixel row.
        pill.addRoundedRect(QRectF(0.5, 0.5, kHeaderWidth - 1, kHeaderHeight - 1), 6, 6);
        p.fillPath(pill, g);
        p.setPen(QPen(QColor(10, 24, 140), 1));
        p.drawPath(pill);
        // A soft highlight along the top edge.
        p.setPen(QPen(QColor(150, 165, 255, 160), 1));
        p.drawLine(QPointF(6, 2), QPointF(kHeaderWidth - 6, 2));

        const QColor light(232, 236, 255);
        DrawPerson(p, QPointF(15, 10), 1.0, QColor(180, 190, 255));
        DrawPerson(p, QPointF(10, 11), 1.15, light);

        QFont f(QStringLiteral("DejaVu Sans"));
        f.setPixelSize(12);
        f.setBold(true);
        p.setFont(f);
        p.setPen(QColor(8, 18, 110));
        // A dark copy one unit right and down goes first, as the shadow of the light text drawn
        // over it.
        p.drawText(QRectF(25, 1, 120, 20), Qt::AlignVCenter | Qt::AlignLeft, QStringLiteral("In this room"));
        p.setPen(light);
        p.drawText(QRectF(24, 0, 120, 20), Qt::AlignVCenter | Qt::AlignLeft, QStringLiteral("In this room"));
    }
    // Anti-aliasing must not leave near-white seams at the key colour's edge:
    // every pixel is either the key or clearly not it.
    const QRgb key = qRgb(255, 255, 255);
    for (int y = 0; y < header.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(header.scanLine(y));
        for (int x = 0; x < header.width(); ++x) {
            const QRgb px = line[x];
            // A pixel of 250, 251, 255 becomes the key. The light text colour has red 232 and
            // stays, so colours used inside the pill must keep a component at 246 or less.
            if (px != key && qRed(px) > 246 && qGreen(px) > 246 && qBlue(px) > 246) {
                line[x] = key;
            }
        }
    }
    return header;
}

}  // namespace client::chatwindow
