// Draws the operator window's toolbar and program icons into icons/.
// Rebuild them with:
//   g++ -std=c++20 -fPIC DrawIcons.cpp -o /tmp/draw_icons $(pkg-config --cflags --libs Qt6Gui) \
//     && QT_QPA_PLATFORM=offscreen /tmp/draw_icons icons
// Every icon is drawn on a 16 x 16 grid and written at 1x and 2x.
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <functional>

namespace {

const QColor kOutline(0x4a, 0x55, 0x63);
const QColor kPaper(0xfd, 0xfd, 0xfd);
const QColor kPaperShade(0xe3, 0xe8, 0xee);
const QColor kBlue(0x2f, 0x6f, 0xc8);
const QColor kBlueDark(0x1d, 0x4c, 0x8f);
const QColor kYellow(0xf2, 0xc1, 0x4e);
const QColor kYellowDark(0xc0, 0x8a, 0x1e);

// The square cap lengthens a line by half its width at both ends, so a one-unit line between pixel
// centres fills its end pixels too. The mitre join keeps corners sharp.
QPen Pen(const QColor& c, qreal w = 1.0) {
    QPen p(c, w);
    p.setJoinStyle(Qt::MiterJoin);
    p.setCapStyle(Qt::SquareCap);
    return p;
}

// A page with a folded corner, outline on pixel centres.
void Page(QPainter& p, qreal x, qreal y, qreal w, qreal h, qreal fold) {
    // A one-unit pen centred on 0.5 covers exactly 0 to 1, hence the half-unit offsets. With x = 3
    // and w = 11 the outline runs from 3.5 to 13.5 and fills columns 3 to 13.
    QPainterPath path;
    path.moveTo(x + 0.5, y + 0.5);
    path.lineTo(x + w - fold - 0.5, y + 0.5);
    path.lineTo(x + w - 0.5, y + fold + 0.5);
    path.lineTo(x + w - 0.5, y + h - 0.5);
    path.lineTo(x + 0.5, y + h - 0.5);
    path.closeSubpath();
    QLinearGradient g(x, y, x + w, y + h);
    g.setColorAt(0, kPaper);
    g.setColorAt(1, kPaperShade);
    p.setPen(Pen(kOutline));
    p.setBrush(g);
    p.drawPath(path);
    // Left open on purpose of the stroke: the page outline has already drawn the diagonal, and
    // filling closes the triangle by itself.
    QPainterPath ear;
    ear.moveTo(x + w - fold - 0.5, y + 0.5);
    ear.lineTo(x + w - fold - 0.5, y + fold + 0.5);
    ear.lineTo(x + w - 0.5, y + fold + 0.5);
    p.setBrush(kPaperShade);
    p.drawPath(ear);
}

// Every second line is two units shorter, like ragged text: x = 3 and w = 5 give lines from 3.5 to
// 7.5, then 3.5 to 5.5. Leaves its own pen set on the painter.
void TextLines(QPainter& p, qreal x, qreal y, qreal w, int n, qreal step) {
    p.setPen(Pen(QColor(0x9a, 0xa8, 0xb8)));
    for (int i = 0; i < n; ++i) {
        const qreal yy = y + i * step + 0.5;
        p.drawLine(QPointF(x + 0.5, yy), QPointF(x + w - (i % 2 ? 2 : 0) - 0.5, yy));
    }
}

void DrawNew(QPainter& p) {
    Page(p, 3, 1, 11, 14, 4);
}

void DrawOpen(QPainter& p) {
    // Folder back with a tab.
    QPainterPath back;
    back.moveTo(1.5, 3.5);
    back.lineTo(5.5, 3.5);
    back.lineTo(6.5, 4.5);
    back.lineTo(12.5, 4.5);
    back.lineTo(12.5, 13.5);
    back.lineTo(1.5, 13.5);
    back.closeSubpath();
    p.setPen(Pen(kYellowDark));
    p.setBrush(kYellowDark.lighter(140));
    p.drawPath(back);
    // Open front flap.
    QPainterPath front;
    front.moveTo(3.5, 7.5);
    front.lineTo(15.5, 7.5);
    front.lineTo(12.5, 13.5);
    front.lineTo(1.5, 13.5);
    front.closeSubpath();
    QLinearGradient g(0, 7, 0, 14);
    g.setColorAt(0, kYellow.lighter(115));
    g.setColorAt(1, kYellow);
    // Only the brush changes; the dark yellow pen of the folder back also outlines the flap, which
    // covers the lower part of the back.
    p.setBrush(g);
    p.drawPath(front);
}

void DrawSave(QPainter& p) {
    QPainterPath body;
    body.moveTo(1.5, 1.5);
    body.lineTo(12.5, 1.5);
    body.lineTo(14.5, 3.5);
    body.lineTo(14.5, 14.5);
    body.lineTo(1.5, 14.5);
    body.closeSubpath();
    QLinearGradient g(0, 1, 0, 15);
    g.setColorAt(0, kBlue.lighter(120));
    g.setColorAt(1, kBlue);
    p.setPen(Pen(kBlueDark));
    p.setBrush(g);
    p.drawPath(body);
    // Label.
    p.setPen(Pen(kBlueDark));
    p.setBrush(kPaper);
    p.drawRect(QRectF(3.5, 1.5, 8, 5));
    // Shutter.
    p.setBrush(QColor(0xc9, 0xd2, 0xdc));
    p.drawRect(QRectF(4.5, 9.5, 7, 5));
    // fillRect uses neither the current pen nor the brush, so this slot gets no outline.
    p.fillRect(QRectF(9, 10, 1.5, 3.5), kBlueDark);
}

// The shape is mirrored about x = 8: paired x values add up to 16, as 5.2 and 10.8 do, so move
// both sides together.
void DrawCut(QPainter& p) {
    // Blades.
    p.setPen(Pen(kOutline, 1.4));
    p.drawLine(QPointF(5.2, 1.5), QPointF(10.2, 10.0));
    p.drawLine(QPointF(10.8, 1.5), QPointF(5.8, 10.0));
    // A thinner, shorter stroke over the dark one leaves a dark rim around the blade.
    p.setPen(Pen(QColor(0xb8, 0xc2, 0xcc), 0.8));
    p.drawLine(QPointF(5.4, 2.0), QPointF(9.6, 9.2));
    p.drawLine(QPointF(10.6, 2.0), QPointF(6.4, 9.2));
    // Handles.
    p.setPen(Pen(QColor(0xc0, 0x39, 0x2b), 1.6));
    // Without a brush the handles stay rings, and the transparent background shows through them.
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(QPointF(4.6, 12.2), 2.4, 2.4);
    p.drawEllipse(QPointF(11.4, 12.2), 2.4, 2.4);
    p.setPen(Qt::NoPen);
    p.setBrush(kOutline);
    p.drawEllipse(QPointF(8.0, 7.1), 0.9, 0.9);
}

// The order gives the depth: the front page is painted last and hides the back page and its text
// lines where they overlap, from x = 6 and y = 4.
void DrawCopy(QPainter& p) {
    Page(p, 1, 1, 9, 11, 3);
    TextLines(p, 3, 6, 5, 3, 2);
    Page(p, 6, 4, 9, 11, 3);
    TextLines(p, 8, 9, 5, 3, 2);
}

void DrawPaste(QPainter& p) {
    // Clipboard.
    QLinearGradient g(0, 2, 0, 15);
    g.setColorAt(0, QColor(0xc8, 0x93, 0x5a));
    g.setColorAt(1, QColor(0xa5, 0x72, 0x3d));
    p.setPen(Pen(QColor(0x6e, 0x4a, 0x24)));
    p.setBrush(g);
    p.drawRoundedRect(QRectF(1.5, 2.5, 10, 12), 1, 1);
    p.setBrush(QColor(0xb0, 0xb8, 0xc0));
    p.setPen(Pen(kOutline));
    p.drawRect(QRectF(4.5, 1.5, 4, 2));
    // The page being pasted.
    Page(p, 6, 5, 9, 10, 3);
    TextLines(p, 8, 9, 5, 3, 2);
}

void DrawPrint(QPainter& p) {
    // Paper feeding in.
    p.setPen(Pen(kOutline));
    p.setBrush(kPaper);
    p.drawRect(QRectF(4.5, 1.5, 7, 5));
    // Body.
    QLinearGradient g(0, 6, 0, 12);
    g.setColorAt(0, QColor(0xd6, 0xdc, 0xe3));
    g.setColorAt(1, QColor(0x9f, 0xaa, 0xb6));
    p.setBrush(g);
    p.drawRoundedRect(QRectF(1.5, 6.5, 13, 6), 1, 1);
    p.fillRect(QRectF(12, 8, 1, 1), QColor(0x3c, 0xb0, 0x4a));
    // Printed sheet coming out.
    p.setBrush(kPaper);
    p.drawRect(QRectF(4.5, 10.5, 7, 4));
    TextLines(p, 6, 12, 4, 1, 2);
}

void DrawAbout(QPainter& p) {
    // The gradient's centre lies up and left of the disc's centre (8, 8), which puts the highlight
    // there. Parts of the disc more than 9 units away keep the last colour.
    QRadialGradient g(QPointF(6, 5), 9);
    g.setColorAt(0, kBlue.lighter(135));
    g.setColorAt(1, kBlue);
    p.setPen(Pen(kBlueDark));
    p.setBrush(g);
    p.drawEllipse(QPointF(8, 8), 6.5, 6.5);
    QFont f(QStringLiteral("DejaVu Sans"));
    // In grid units, because the painter's scale applies to text too: 11 becomes 22 pixels in a
    // 32-pixel icon.
    f.setPixelSize(11);
    f.setBold(true);
    p.setFont(f);
    p.setPen(Qt::white);
    p.drawText(QRectF(1.5, 1.5, 13, 13), Qt::AlignCenter, QStringLiteral("?"));
}

// The program's icon: two speech bubbles over a rack unit, on a rounded tile.
void DrawProgram(QPainter& p) {
    QLinearGradient tile(0, 0, 0, 16);
    tile.setColorAt(0, QColor(0x2b, 0x7a, 0xd6));
    tile.setColorAt(1, QColor(0x17, 0x4a, 0x8c));
    // Stays in force for the whole icon, so the shapes below are fills without outlines and the
    // later ones cover the earlier.
    p.setPen(Qt::NoPen);
    p.setBrush(tile);
    p.drawRoundedRect(QRectF(0.25, 0.25, 15.5, 15.5), 3, 3);
    // Rack unit with two status lights.
    p.setBrush(QColor(0x0e, 0x2f, 0x5a));
    p.drawRoundedRect(QRectF(2, 11, 12, 3.2), 0.8, 0.8);
    p.setBrush(QColor(0x5c, 0xe0, 0x7a));
    p.drawEllipse(QPointF(4, 12.6), 0.7, 0.7);
    p.setBrush(QColor(0xff, 0xc8, 0x4a));
    p.drawEllipse(QPointF(6, 12.6), 0.7, 0.7);
    // Back bubble.
    QPainterPath b1;
    b1.addRoundedRect(QRectF(6.2, 2.0, 8.0, 5.6), 2, 2);
    QPainterPath t1;
    t1.moveTo(11.5, 7.0);
    t1.lineTo(13.2, 9.4);
    t1.lineTo(12.6, 7.0);
    p.setBrush(QColor(0xbf, 0xe4, 0xff));
    // The tail starts inside the bubble, at y = 7.0 against a bottom edge of 7.6. Uniting them
    // makes one area; as two subpaths of one path, the overlap would be left out by the default
    // odd-even fill.
    p.drawPath(b1.united(t1));
    // Front bubble.
    QPainterPath b2;
    b2.addRoundedRect(QRectF(1.8, 3.6, 8.4, 5.8), 2, 2);
    QPainterPath t2;
    t2.moveTo(3.4, 9.0);
    t2.lineTo(2.6, 11.0);
    t2.lineTo(5.2, 9.0);
    p.setBrush(Qt::white);
    p.drawPath(b2.united(t2));
    p.setBrush(QColor(0x2b, 0x7a, 0xd6));
    for (int i = 0; i < 3; ++i) {
        // Centres at x = 4, 6 and 8 and y = 6.5 put the row in the middle of the bubble, whose
        // centre is (6, 6.5).
        p.drawEllipse(QPointF(4.0 + i * 2.0, 6.5), 0.75, 0.75);
    }
}

bool Write(const QString& dir, const QString& name, int size, const std::function<void(QPainter&)>& draw) {
    QImage img(size, size, QImage::Format_ARGB32_Premultiplied);
    // A new QImage has undefined pixels, so it must be cleared before anything is blended onto it.
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    // Lets the drawing functions keep to the 16-unit grid: size 32 scales by 2, size 24 by 1.5.
    p.scale(size / 16.0, size / 16.0);
    draw(p);
    // Painting is finished before the image is saved; the painter's destructor would run only
    // after the save. The file format follows from the name's suffix.
    p.end();
    return img.save(dir + QLatin1Char('/') + name);
}

}  // namespace

int main(int argc, char** argv) {
    // Must exist before the drawing starts, since Qt needs it for the text in DrawAbout.
    QGuiApplication app(argc, argv);
    const QString dir = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("icons");
    QDir().mkpath(dir);
    const struct {
        const char* name;
        void (*draw)(QPainter&);
    } tools[] = {{"new", DrawNew},   {"open", DrawOpen},   {"save", DrawSave},   {"cut", DrawCut},
                 {"copy", DrawCopy}, {"paste", DrawPaste}, {"print", DrawPrint}, {"about", DrawAbout}};
    bool ok = true;
    for (const auto& t : tools) {
        // `&=` does not short-circuit, so the remaining icons are still written after a failure,
        // and the exit code reports it at the end.
        ok &= Write(dir, QString::fromLatin1(t.name) + QStringLiteral(".png"), 16, t.draw);
        // Qt's naming convention for the double-resolution variant, which QIcon finds by itself
        // next to the plain file.
        ok &= Write(dir, QString::fromLatin1(t.name) + QStringLiteral("@2x.png"), 32, t.draw);
    }
    for (int size : {16, 24, 32, 48, 64, 128, 256}) {
        ok &= Write(dir, QStringLiteral("vemorchatserver-%1.png").arg(size), size, DrawProgram);
    }
    return ok ? 0 : 1;
}
