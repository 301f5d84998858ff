// How the client looks on today's desktops: pictures drawn for the screen's scale
// (run at QT_SCALE_FACTOR 1.5 and 2), texts readable under a dark palette, windows
// that fit a 1366 x 768 screen.
#include <QApplication>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QStyleFactory>
#include <QTextBlock>
#include <QtTest>

#include "client/chatwindow/ChatTextDlg.h"
#include "client/chatwindow/ChatTextViewer.h"
#include "client/chatwindow/HeaderPicture.h"
#include "client/drawing/FramePiece.h"
#include "client/media/ChatView.h"
#include "client/ui/AboutBox.h"
#include "client/ui/LoginBox.h"
#include "client/ui/MainFrame.h"

using namespace client;
using namespace client::ui;
using namespace client::media;
using namespace client::drawing;

namespace {

// Whether some aligned 2 x 2 block of device pixels holds differing pixels: a 1x
// picture scaled up to 2x has none.
bool HasDetailFinerThanTwo(const QImage& img) {
    const QImage a = img.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y + 1 < a.height(); y += 2) {
        for (int x = 0; x + 1 < a.width(); x += 2) {
            const QRgb p = a.pixel(x, y);
            if (a.pixel(x + 1, y) != p || a.pixel(x, y + 1) != p || a.pixel(x + 1, y + 1) != p) {
                return true;
            }
        }
    }
    return false;
}

double Contrast(const QColor& a, const QColor& b) {
    return chatwindow::ContrastRatio(a, b);
}

QPalette DarkPalette() {
    QPalette p;
    p.setColor(QPalette::Window, QColor(45, 45, 48));
    p.setColor(QPalette::WindowText, QColor(230, 230, 230));
    p.setColor(QPalette::Base, QColor(30, 30, 32));
    p.setColor(QPalette::AlternateBase, QColor(45, 45, 48));
    p.setColor(QPalette::Text, QColor(230, 230, 230));
    p.setColor(QPalette::Button, QColor(60, 60, 64));
    p.setColor(QPalette::ButtonText, QColor(230, 230, 230));
    p.setColor(QPalette::Highlight, QColor(42, 130, 218));
    p.setColor(QPalette::HighlightedText, Qt::white);
    p.setColor(QPalette::ToolTipBase, QColor(60, 60, 64));
    p.setColor(QPalette::ToolTipText, QColor(230, 230, 230));
    return p;
}

// The colour of the text at `pos` of the transcript.
QColor ColourAt(const chatwindow::CChatTextViewer& t, int pos) {
    QTextCursor c(t.document());
    c.setPosition(pos);
    c.setPosition(pos + 1, QTextCursor::KeepAnchor);
    return c.charFormat().foreground().color();
}

}  // namespace

class DesktopLookTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() {
        // The scale comes from QT_SCALE_FACTOR (set by ctest); 1x runs check the rest.
        qInfo("device pixel ratio %.2f", qApp->devicePixelRatio());
    }

    void picturesDrawnAtTheScreensScale_data() {
        QTest::addColumn<QImage>("picture");
        QTest::addColumn<QSize>("logical");
        const qreal dpr = qApp->devicePixelRatio();
        QTest::newRow("frame left") << DrawFramePiece(FrameSide::Left, 190, 15, dpr) << QSize(15, 190);
        QTest::newRow("frame bottom") << DrawFramePiece(FrameSide::Bottom, 190, 15, dpr) << QSize(190, 15);
        QTest::newRow("header") << chatwindow::DrawHeaderPicture(dpr) << QSize(149, 20);
        QTest::newRow("program icon 32")
            << ProgramIcon().pixmap(QSize(32, 32), dpr).toImage() << QSize(32, 32);
        QTest::newRow("program icon 16")
            << ProgramIcon().pixmap(QSize(16, 16), dpr).toImage() << QSize(16, 16);
    }
    void picturesDrawnAtTheScreensScale() {
        QFETCH(QImage, picture);
        QFETCH(QSize, logical);
        const qreal dpr = qApp->devicePixelRatio();
        QCOMPARE(picture.devicePixelRatio(), dpr);
        QVERIFY(std::abs(picture.width() - logical.width() * dpr) < 1.0);
        QVERIFY(std::abs(picture.height() - logical.height() * dpr) < 1.0);
        if (dpr >= 2) {
            QVERIFY(HasDetailFinerThanTwo(picture));
        }
    }

    // What reaches the screen, not only the pictures: the keyed copy keeps its ratio, so a
    // frame is 15 logical pixels thick and sharp.
    void wallFramesOnScreen() {
        CChatView view;
        view.resize(1020, 620);
        view.OnInitialUpdate();
        view.m_nCells = 1;
        const QImage shot = view.grab().toImage();
        const qreal dpr = qApp->devicePixelRatio();
        QCOMPARE(shot.devicePixelRatio(), dpr);
        QRect cell;
        view.GetCellRect(0, cell);
        const QRect device(QPoint(int(cell.left() * dpr), int(cell.top() * dpr)), cell.size() * dpr);
        const QImage frame = shot.copy(device);
        const QColor paper = view.palette().color(QPalette::Base);
        // Across the left bar, halfway down: frame colours for 15 logical pixels, then the inside.
        const int y = frame.height() / 2;
        QVERIFY(frame.pixelColor(int(14 * dpr), y) != paper);
        QCOMPARE(frame.pixelColor(int(16 * dpr), y), paper);
        if (dpr >= 2) {
            QVERIFY(HasDetailFinerThanTwo(frame.copy(0, 0, int(30 * dpr), int(30 * dpr))));
        }
    }

    void contrastRatioScale() {
        QCOMPARE(qRound(Contrast(Qt::black, Qt::white) * 10), 210);
        QCOMPARE(Contrast(Qt::white, Qt::black), Contrast(Qt::black, Qt::white));
        QCOMPARE(Contrast(QColor(30, 30, 32), QColor(30, 30, 32)), 1.0);
        QCOMPARE(qRound(Contrast(QColor(0x70, 0x70, 0x70), Qt::white) * 100), 495);
    }

    void speakerAndNoticeReadableOnAnyPaper_data() {
        QTest::addColumn<QColor>("paper");
        QTest::newRow("white") << QColor(Qt::white);
        QTest::newRow("dark grey") << QColor(30, 30, 32);
        QTest::newRow("black") << QColor(Qt::black);
        QTest::newRow("navy") << QColor(0, 0, 90);
        QTest::newRow("mid grey") << QColor(128, 128, 128);
    }
    void speakerAndNoticeReadableOnAnyPaper() {
        QFETCH(QColor, paper);
        chatwindow::CChatTextViewer t;
        QPalette pal = t.palette();
        pal.setColor(QPalette::Base, paper);
        t.setPalette(pal);
        t.AppendSpeaker(QStringLiteral("bob"));
        t.AppendText(QStringLiteral("  :  hi\r\n"));
        t.ShowNotice(QStringLiteral("Connection lost"));
        const QColor speaker = ColourAt(t, 0);
        const QColor notice = ColourAt(t, t.document()->lastBlock().previous().position());
        QVERIFY2(Contrast(speaker, paper) >= 4.5, qPrintable(speaker.name()));
        QVERIFY2(Contrast(notice, paper) >= 4.5, qPrintable(notice.name()));
        // Names and notices stay apart from each other.
        QVERIFY(speaker != notice);
        if (paper == QColor(Qt::white)) {
            QCOMPARE(speaker, QColor(0, 0, 255));  // the classic blue where it reads well
        }
    }

    // Under a dark desktop palette every text of the windows reads well on what it is
    // drawn on; the transcript and the input keep white paper for the senders' colours.
    void darkPaletteKeepsTextsReadable() {
        const QPalette before = QApplication::palette();
        const QString style = QApplication::style()->name();  // setStyle deletes the old one
        QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
        QApplication::setPalette(DarkPalette());

        chatwindow::CChatTextDlg room;
        room.InitControls();
        room.m_peopleList.addItem(QStringLiteral("   alice"));
        CLoginBox login;
        CAboutBox about;
        CMainFrame frame;
        for (QWidget* top : std::initializer_list<QWidget*>{&room, &login, &about, &frame}) {
            for (QWidget* w : top->findChildren<QWidget*>()) {
                const QPalette& p = w->palette();
                const QString what =
                    QStringLiteral("%1 %2").arg(w->metaObject()->className(), w->objectName());
                if (qobject_cast<QAbstractScrollArea*>(w) || qobject_cast<QLineEdit*>(w)) {
                    QVERIFY2(Contrast(p.color(QPalette::Text), p.color(QPalette::Base)) >= 4.5,
                             qPrintable(what));
                } else if (qobject_cast<QAbstractButton*>(w)) {
                    QVERIFY2(Contrast(p.color(QPalette::ButtonText), p.color(QPalette::Button)) >= 4.5,
                             qPrintable(what));
                } else if (qobject_cast<QLabel*>(w)) {
                    QVERIFY2(Contrast(p.color(QPalette::WindowText), p.color(QPalette::Window)) >= 4.5,
                             qPrintable(what));
                }
            }
        }
        chatwindow::CChatTextViewer& t = room.m_transcript;
        t.AppendSpeaker(QStringLiteral("bob"));
        t.AppendText(QStringLiteral("  :  hi\r\n"));
        const QColor paper = t.palette().color(QPalette::Base);
        QVERIFY(Contrast(ColourAt(t, 0), paper) >= 4.5);
        QVERIFY(Contrast(ColourAt(t, 6), paper) >= 4.5);  // the base text of the line

        QApplication::setPalette(before);
        QApplication::setStyle(style);
    }

    // At 1x the windows fit a 1366 x 768 screen with a panel and title bars.
    void windowsFitASmallScreen() {
        const QSize screen(1366, 768 - 32 - 30);
        CMainFrame frame;
        chatwindow::CChatTextDlg room;
        room.InitControls();
        CLoginBox login;
        for (QWidget* w : std::initializer_list<QWidget*>{&frame, &room, &login}) {
            const QString what = QString::fromLatin1(w->metaObject()->className());
            QVERIFY2(w->width() <= screen.width() && w->height() <= screen.height(), qPrintable(what));
            QVERIFY2(w->minimumSizeHint().width() <= screen.width() &&
                         w->minimumSizeHint().height() <= screen.height(),
                     qPrintable(what));
            QVERIFY2(w->minimumWidth() <= screen.width() && w->minimumHeight() <= screen.height(),
                     qPrintable(what));
        }
    }
};

QTEST_MAIN(DesktopLookTest)
#include "DesktopLookTest.moc"
