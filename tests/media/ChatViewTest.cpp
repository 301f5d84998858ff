// The video wall: the cell layout at several window sizes, players kept in their cells,
// names under the pictures, the frames drawn around used cells with their white corners
// left transparent, and printing.
#include <QPrinter>
#include <QTemporaryDir>
#include <QtTest>

#include "client/media/ChatView.h"
#include "client/media/MediaPlayer2.h"

using namespace client;
using namespace client::media;

namespace {
const QColor kBackground(200, 40, 40);  // anything but white, so the corners show

QImage Draw(CChatView& view) {
    return view.grab().toImage().convertToFormat(QImage::Format_RGB32);
}
}  // namespace

class ChatViewTest : public QObject {
    Q_OBJECT
private slots:
    // The cells keep a 4:3 picture with the name strip under it, fill the window as far
    // as the cells in use allow, and reflow into the columns that give the largest
    // picture; below the smallest cell, as many columns as fit the width.
    void layout_data() {
        QTest::addColumn<QSize>("window");
        QTest::addColumn<int>("cells");
        QTest::addColumn<int>("columns");
        QTest::newRow("one alone fills the window") << QSize(1030, 680) << 1 << 1;
        QTest::newRow("four in a square") << QSize(1030, 680) << 4 << 2;
        QTest::newRow("four in a wide window") << QSize(1600, 500) << 4 << 4;
        QTest::newRow("four in a tall window") << QSize(500, 1400) << 4 << 1;
        QTest::newRow("all fifteen") << QSize(1030, 680) << 15 << 5;
        QTest::newRow("all fifteen, full HD") << QSize(1920, 1000) << 15 << 5;
        QTest::newRow("too small: one column of smallest cells") << QSize(400, 300) << 15 << 1;
        QTest::newRow("narrow: smallest cells, two columns") << QSize(430, 300) << 6 << 2;
    }
    void layout() {
        QFETCH(QSize, window);
        QFETCH(int, cells);
        QFETCH(int, columns);
        CChatView view;
        view.resize(window);
        view.SetCellCount(cells);
        QCOMPARE(view.Columns(), columns);
        QRect first;
        view.GetCellRect(0, first);
        const int picture = first.width() - 2 * CChatView::kFrameWidth;
        QCOMPARE(first.height() - 2 * CChatView::kFrameWidth - CChatView::kNameStripHeight, picture * 3 / 4);
        QCOMPARE(picture % 4, 0);
        QVERIFY(picture >= CChatView::kMinPictureWidth);
        QRegion used;
        for (int k = 0; k < CChatView::kCellCount; ++k) {
            QRect rc;
            view.GetCellRect(k, rc);
            QCOMPARE(rc.size(), first.size());
            QCOMPARE(rc.left(), first.left() + (k % columns) * (first.width() + CChatView::kCellGap));
            QCOMPARE(rc.top(), first.top() + (k / columns) * (first.height() + CChatView::kCellGap));
            QCOMPARE(view.CellIndexOf(rc.adjusted(15, 15, -15, -15)), k);
            if (k < cells) {
                QVERIFY(!used.intersects(rc));
                used += rc;
                if (picture > CChatView::kMinPictureWidth) {
                    QVERIFY2(view.rect().contains(rc), qPrintable(QString("cell %1 outside").arg(k)));
                }
            }
        }
        // Fitting: a picture 4 pixels wider would not fit in any arrangement.
        if (picture > CChatView::kMinPictureWidth) {
            const int w = window.width() - 2 * CChatView::kWallMargin;
            const int h = window.height() - 2 * CChatView::kWallMargin;
            for (int c = 1; c <= cells; ++c) {
                const int rows = (cells + c - 1) / c;
                const int cw = picture + 4 + 30,
                          ch = (picture + 4) * 3 / 4 + 30 + CChatView::kNameStripHeight;
                QVERIFY(c * cw + (c - 1) * 5 > w || rows * ch + (rows - 1) * 5 > h);
            }
        }
        QRect rc;
        view.GetCellRect(15, rc);
        QCOMPARE(rc, QRect());
        view.GetCellRect(-1, rc);
        QCOMPARE(rc, QRect());
    }

    // A player placed in a cell stays inside that cell's frame when the window is
    // resized or the count of cells changes; a bigger window gives bigger cells.
    void playersFollowTheLayout() {
        CChatView view;
        view.resize(1030, 680);
        view.SetCellCount(2);
        QWidget a(&view), b(&view);
        QRect c1;
        view.GetCellRect(1, c1);
        view.PlaceInCell(&a, 0);
        view.PlaceInCell(&b, view.CellIndexOf(c1.adjusted(15, 15, -15, -15)));
        const QSize before = c1.size();
        for (QSize size : {QSize(1600, 1000), QSize(700, 500), QSize(1030, 680)}) {
            view.resize(size);
            for (int cells : {2, 5}) {
                view.SetCellCount(cells);
                QRect rc0, rc1;
                view.GetCellRect(0, rc0);
                view.GetCellRect(1, rc1);
                QCOMPARE(a.geometry(), rc0.adjusted(15, 15, -15, -15));
                QCOMPARE(b.geometry(), rc1.adjusted(15, 15, -15, -15));
            }
        }
        view.SetCellCount(2);
        view.resize(1600, 1000);
        view.GetCellRect(1, c1);
        QVERIFY(c1.width() > before.width());
        // Moved to another cell, a widget leaves its old one.
        view.PlaceInCell(&b, 0);
        view.resize(900, 600);
        QRect rc0;
        view.GetCellRect(0, rc0);
        QCOMPARE(b.geometry(), rc0.adjusted(15, 15, -15, -15));
    }

    // Each cell says whose it is: the name under the picture, "You" for one's own, and
    // where there is no picture, the name with "no video".
    void namesUnderThePicture() {
        CMediaPlayer2 bob, self, untitled;
        bob.SetTitle("bob", false);
        self.SetTitle("ann", true);
        QCOMPARE(bob.CaptionText(), QString("bob"));
        QCOMPARE(bob.PlaceholderText(), QString("bob: no video"));
        QCOMPARE(self.CaptionText(), QString("You"));
        QCOMPARE(self.PlaceholderText(), QString("You: no video"));
        QCOMPARE(untitled.CaptionText(), QString());
        QCOMPARE(untitled.PlaceholderText(), QString("No video"));
        for (qreal dpr : {1.0, 2.0}) {
            bob.resize(240, 180 + CMediaPlayer2::kNameStripHeight);
            QImage shot(bob.size() * dpr, QImage::Format_RGB32);
            shot.setDevicePixelRatio(dpr);
            bob.render(&shot);
            // The strip holds light text on its dark bar; the picture area its own text.
            const int stripTop = int(180 * dpr);
            int light = 0, placeholder = 0;
            for (int y = 0; y < shot.height(); ++y) {
                for (int x = 0; x < shot.width(); ++x) {
                    const int v = qGray(shot.pixel(x, y));
                    (y >= stripTop ? light : placeholder) += v > 100;
                }
            }
            QVERIFY2(light > 20 * dpr * dpr, qPrintable(QString::number(light)));
            QVERIFY(placeholder > 20 * dpr * dpr);
            QCOMPARE(qGray(shot.pixel(2, shot.height() - 2)), qGray(qRgb(28, 30, 36)));
        }
    }

    void framesAroundUsedCellsOnly() {
        CChatView view;
        QPalette pal = view.palette();
        pal.setColor(QPalette::Base, kBackground);
        view.setPalette(pal);
        view.resize(1020, 620);
        view.OnInitialUpdate();
        QImage empty = Draw(view);
        for (int y = 0; y < empty.height(); y += 7) {
            for (int x = 0; x < empty.width(); x += 7) {
                QCOMPARE(empty.pixelColor(x, y), kBackground);
            }
        }

        view.m_nCells = 2;
        QImage two = Draw(view);  // set directly, the layout follows at the next paint
        QRect c0, c1, c2;
        view.GetCellRect(0, c0);
        view.GetCellRect(1, c1);
        view.GetCellRect(2, c2);
        const int r = c0.left() + c0.width(), b = c0.top() + c0.height();
        // The four pieces of a used cell: left, right, top and bottom bars.
        const int midY = c0.top() + c0.height() / 2, midX = c0.left() + c0.width() / 2;
        for (QPoint p : {QPoint(c0.left() + 7, midY), QPoint(r - 8, midY), QPoint(midX, c0.top() + 7),
                         QPoint(midX, b - 8), QPoint(c1.left() + 7, c1.top() + c1.height() / 2)}) {
            QVERIFY2(two.pixelColor(p) != kBackground, qPrintable(QString("%1,%2").arg(p.x()).arg(p.y())));
        }
        // White corner pixels are transparent; inside the frame nothing is drawn; unused
        // cells stay plain.
        QCOMPARE(two.pixelColor(c0.topLeft()), kBackground);
        QCOMPARE(two.pixelColor(r - 1, b - 1), kBackground);
        QCOMPARE(two.pixelColor(c0.center()), kBackground);
        QCOMPARE(two.pixelColor(c2.left() + 7, c2.top() + c2.height() / 2), kBackground);

        view.m_nCells = 15;
        view.OnInitialUpdate();  // loading again replaces the pieces
        QImage all = Draw(view);
        QRect last;
        view.GetCellRect(14, last);
        QVERIFY(all.pixelColor(last.center().x(), last.top() + last.height() - 8) != kBackground);
    }

    void printsTheWall() {
        CChatView view;
        view.resize(1020, 620);
        view.OnInitialUpdate();
        view.m_nCells = 3;
        QTemporaryDir dir;
        QPrinter printer;
        printer.setOutputFormat(QPrinter::PdfFormat);
        printer.setOutputFileName(dir.filePath("wall.pdf"));
        QVERIFY(view.Print(&printer));
        QFile pdf(dir.filePath("wall.pdf"));
        QVERIFY(pdf.open(QIODevice::ReadOnly));
        QVERIFY(pdf.read(5) == "%PDF-");
        QVERIFY(!view.Print(nullptr));
    }
};

QTEST_MAIN(ChatViewTest)
#include "ChatViewTest.moc"
