// Draws the room window's pictures. Run once after changing it:
//   g++ -std=c++20 -fPIC DrawImages.cpp $(pkg-config --cflags --libs Qt6Gui) -o /tmp/draw_images
//   QT_QPA_PLATFORM=offscreen /tmp/draw_images resources/chatwindow
// Pure white is the key colour that DrawTransparentBitmap leaves out, so
// the picture uses it only around its rounded ends.
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

static void DrawPerson(QPainter& p, QPointF at, double scale, const QColor& c) {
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

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    const QString dir = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral(".");

    QImage header(149, 20, QImage::Format_RGB888);
    header.fill(Qt::white);
    {
        QPainter p(&header);
        p.setRenderHint(QPainter::Antialiasing);
        QLinearGradient g(0, 0, 0, 20);
        g.setColorAt(0.0, QColor(92, 112, 255));
        g.setColorAt(0.55, QColor(21, 50, 255));
        g.setColorAt(1.0, QColor(12, 30, 170));
        QPainterPath pill;
        pill.addRoundedRect(QRectF(0.5, 0.5, 148, 19), 6, 6);
        p.fillPath(pill, g);
        p.setPen(QPen(QColor(10, 24, 140), 1));
        p.drawPath(pill);
        // A soft highlight along the top edge.
        p.setPen(QPen(QColor(150, 165, 255, 160), 1));
        p.drawLine(QPointF(6, 2), QPointF(143, 2));

        const QColor light(232, 236, 255);
        DrawPerson(p, QPointF(15, 10), 1.0, QColor(180, 190, 255));
        DrawPerson(p, QPointF(10, 11), 1.15, light);

        QFont f(QStringLiteral("DejaVu Sans"));
        f.setPixelSize(12);
        f.setBold(true);
        p.setFont(f);
        p.setPen(QColor(8, 18, 110));
        p.drawText(QRectF(25, 1, 120, 20), Qt::AlignVCenter | Qt::AlignLeft, QStringLiteral("In this room"));
        p.setPen(light);
        p.drawText(QRectF(24, 0, 120, 20), Qt::AlignVCenter | Qt::AlignLeft, QStringLiteral("In this room"));
    }
    // Anti-aliasing must not leave near-white seams at the key colour's edge:
    // every pixel is either the key or clearly not it.
    for (int y = 0; y < header.height(); ++y) {
        for (int x = 0; x < header.width(); ++x) {
            const QRgb px = header.pixel(x, y);
            if (px != qRgb(255, 255, 255) && qRed(px) > 246 && qGreen(px) > 246 && qBlue(px) > 246) {
                header.setPixel(x, y, qRgb(255, 255, 255));
            }
        }
    }
    return header.save(dir + QStringLiteral("/header.png")) ? 0 : 1;
}
