// The video wall: the fixed cell layout, the frames drawn around used cells with their
// white corners left transparent, and printing.
#include <QPrinter>
#include <QTemporaryDir>
#include <QtTest>

#include "client/media/ChatView.h"

using namespace client;

namespace {
const QColor kBackground(200, 40, 40);  // anything but white, so the corners show

QImage Draw(CChatView& view) {
    return view.grab().toImage().convertToFormat(QImage::Format_RGB32);
}
}  // namespace

class ChatViewTest : public QObject {
    Q_OBJECT
private slots:
    void cells_data() {
        QTest::addColumn<int>("index");
        QTest::addColumn<QRect>("rect");
        QTest::newRow("first") << 0 << QRect(25, 15, 190, 190);
        QTest::newRow("end of the first row") << 4 << QRect(805, 15, 190, 190);
        QTest::newRow("second row") << 5 << QRect(25, 210, 190, 190);
        QTest::newRow("middle") << 7 << QRect(415, 210, 190, 190);
        QTest::newRow("last") << 14 << QRect(805, 405, 190, 190);
        QTest::newRow("past the wall") << 15 << QRect();
        QTest::newRow("negative") << -1 << QRect();
    }
    void cells() {
        QFETCH(int, index);
        QFETCH(QRect, rect);
        CChatView view;
        for (QSize size : {QSize(1024, 640), QSize(300, 200), QSize(1600, 1200)}) {
            view.resize(size);  // the wall does not follow the window's size
            QRect rc;
            view.GetCellRect(index, rc);
            QCOMPARE(rc, rect);
        }
        if (rect.isValid()) {
            QRect player;
            view.GetCellRect(index, player);
            player.adjust(15, 15, -15, -15);
            QCOMPARE(player.size(), QSize(160, 160));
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
        QImage two = Draw(view);
        QRect c0, c1, c2;
        view.GetCellRect(0, c0);
        view.GetCellRect(1, c1);
        view.GetCellRect(2, c2);
        const int r = c0.left() + c0.width(), b = c0.top() + c0.height();
        // The four pieces of a used cell: left, right, top and bottom bars.
        for (QPoint p : {QPoint(c0.left() + 7, c0.top() + 95), QPoint(r - 8, c0.top() + 95),
                         QPoint(c0.left() + 95, c0.top() + 7), QPoint(c0.left() + 95, b - 8),
                         QPoint(c1.left() + 7, c1.top() + 95)}) {
            QVERIFY2(two.pixelColor(p) != kBackground, qPrintable(QString("%1,%2").arg(p.x()).arg(p.y())));
        }
        // White corner pixels are transparent; inside the frame nothing is drawn; unused
        // cells stay plain.
        QCOMPARE(two.pixelColor(c0.topLeft()), kBackground);
        QCOMPARE(two.pixelColor(r - 1, b - 1), kBackground);
        QCOMPARE(two.pixelColor(c0.center()), kBackground);
        QCOMPARE(two.pixelColor(c2.left() + 7, c2.top() + 95), kBackground);

        view.m_nCells = 15;
        view.OnInitialUpdate();  // loading again replaces the pieces
        QImage all = Draw(view);
        QRect last;
        view.GetCellRect(14, last);
        QVERIFY(all.pixelColor(last.left() + 95, last.top() + last.height() - 8) != kBackground);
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
