// The room window's time stamps, notices, unread lines, attention and input history.
// Under the offscreen platform.
#include "tests/chatwindow/ChatWindowSupport.h"

using namespace chatwindowtest;

class RoomWindowNoticesTest : public QObject {
    Q_OBJECT

private slots:
    void timeStampsAndDayLinesStayOutOfTheText();
    void noticesAreQuietOnEveryPalette_data();
    void noticesAreQuietOnEveryPalette();
    void unreadMarkerAndCaptionCount();
    void namesUser_data();
    void namesUser();
    void attentionAndNotifications();
    void upAndDownRecallLinesWithTheirFormatting();
};

// ---------------------------------------------------------------------------

namespace {

std::string Line(const std::string& who, const std::string& text, const std::string& markup = "") {
    return protocol::doc::BuildChatText(who, text, markup);
}

// Makes another window the active one, so that `dlg` is not read.
struct LookAway {
    QWidget other;
    bool Done(QWidget& dlg) {
        other.resize(100, 100);
        other.show();
        other.activateWindow();
        return QTest::qWaitForWindowActive(&other) && QTest::qWaitFor([&] { return !dlg.isActiveWindow(); });
    }
};

bool ComeBack(QWidget& dlg) {
    dlg.activateWindow();
    return QTest::qWaitForWindowActive(&dlg);
}

}  // namespace

void RoomWindowNoticesTest::timeStampsAndDayLinesStayOutOfTheText() {
    chatwindow::CChatTextViewer t;
    t.resize(420, 300);
    t.show();
    QVERIFY(QTest::qWaitForWindowExposed(&t));
    QDateTime now(QDate(2025, 3, 9), QTime(23, 58, 30));
    t.m_clockFn = [&] { return now; };
    t.ShowChatText(Line("bob", "late"));
    now = now.addSecs(60);
    t.ShowNotice("ann joined");
    now = QDateTime(QDate(2025, 3, 10), QTime(0, 1));
    t.ShowChatText(Line("bob", "Hi you", kHiYouMarkup));

    QCOMPARE(t.LineCount(), 3);
    QCOMPARE(t.StampOf(0), QString("23:58"));
    QCOMPARE(t.StampOf(1), QString("23:59"));
    QCOMPARE(t.StampOf(2), QString("00:01"));
    const QLocale here;
    QCOMPARE(t.DayLineOf(0), here.toString(QDate(2025, 3, 9), QLocale::LongFormat));
    QCOMPARE(t.DayLineOf(1), QString());
    QCOMPARE(t.DayLineOf(2), here.toString(QDate(2025, 3, 10), QLocale::LongFormat));
    // The lines are the senders' alone: no stamp in the text, every format
    // where the line put it.
    QCOMPARE(t.toPlainText(), QString("bob  :  late\nann joined\nbob  :  Hi you\n"));
    const int third = t.document()->findBlockByNumber(2).position();
    QVERIFY(At(t, third).bold);
    QCOMPARE(At(t, third).colour, chatwindow::kSpeakerColour);
    QVERIFY(At(t, third + 8).bold);
    QCOMPARE(At(t, third + 8).colour, chatwindow::COLORREF(255));
    QVERIFY(!At(t, third + 10).bold);

    // Drawn in the room left of the text: the first line's stamp leaves
    // pixels there, in the quiet colour, and the day line above it.
    QTest::qWait(20);
    const QTextBlock first = t.document()->firstBlock();
    const QPointF textAt = first.layout()->position();
    QVERIFY(first.blockFormat().topMargin() > 0);
    const QImage shot = t.viewport()->grab().toImage();
    auto inked = [&](const QRect& area) {
        int n = 0;
        for (int y = area.top(); y <= area.bottom(); ++y)
            for (int x = area.left(); x <= area.right(); ++x)
                n += shot.pixelColor(x, y).lightness() < 200;
        return n;
    };
    const int lineHeight = static_cast<int>(first.layout()->lineAt(0).height());
    QVERIFY(inked(QRect(0, static_cast<int>(textAt.y()), static_cast<int>(textAt.x()) - 1, lineHeight)) > 5);
    QVERIFY(inked(QRect(0, 0, shot.width(), static_cast<int>(textAt.y()) - 1)) > 5);

    // Hidden: nothing beside or above the lines any more, text untouched.
    t.SetShowTimes(false);
    QCOMPARE(t.StampOf(0), QString());
    QCOMPARE(t.DayLineOf(0), QString());
    QCOMPARE(t.document()->firstBlock().blockFormat().topMargin(), 0.0);
    QVERIFY(t.document()->firstBlock().layout()->position().x() < textAt.x());
    QCOMPARE(t.toPlainText(), QString("bob  :  late\nann joined\nbob  :  Hi you\n"));
    t.SetShowTimes(true);
    QCOMPARE(t.StampOf(2), QString("00:01"));

    // Old lines dropped: the times stay with their lines.
    t.SetMaxLines(10);
    for (int i = 0; i < 10; ++i) {
        now = QDateTime(QDate(2025, 3, 10), QTime(1, i));
        t.ShowChatText(Line("u", "n" + std::to_string(i)));
    }
    t.ShowChatText(Line("u", "last"));  // dropped a tenth at a time: back to 10
    QCOMPARE(t.LineCount(), 10);
    QCOMPARE(t.document()->firstBlock().text(), QString("u  :  n1"));
    QCOMPARE(t.StampOf(0), QString("01:01"));
    QCOMPARE(t.StampOf(9), QString("01:09"));
}

void RoomWindowNoticesTest::noticesAreQuietOnEveryPalette_data() {
    QTest::addColumn<QColor>("base");
    QTest::addColumn<QColor>("text");
    QTest::addColumn<QColor>("placeholder");
    QTest::newRow("light") << QColor(Qt::white) << QColor(Qt::black) << QColor(0, 0, 0, 128);
    QTest::newRow("dark") << QColor(0x23, 0x26, 0x29) << QColor(0xEE, 0xEE, 0xEE) << QColor(0x90, 0x90, 0x90);
    // A dark desktop's light grey on a transcript that stays white.
    QTest::newRow("dark grey on white") << QColor(Qt::white) << QColor(Qt::black) << QColor(0xD0, 0xD0, 0xD0);
}

void RoomWindowNoticesTest::noticesAreQuietOnEveryPalette() {
    QFETCH(QColor, base);
    QFETCH(QColor, text);
    QFETCH(QColor, placeholder);
    chatwindow::CChatTextViewer t;
    QPalette pal = t.palette();
    pal.setColor(QPalette::Base, base);
    pal.setColor(QPalette::Text, text);
    pal.setColor(QPalette::PlaceholderText, placeholder);
    t.setPalette(pal);
    t.ShowChatText(Line("bob", "hello"));
    t.ShowNotice("bob left");
    const int notice = t.document()->findBlockByNumber(1).position();
    const chatwindow::CharAttrs line = At(t, 8), quiet = At(t, notice);
    QVERIFY(quiet.italic && !line.italic && !quiet.bold);
    auto pointSize = [&t](int pos) {
        QTextCursor c(t.document());
        c.setPosition(pos + 1);
        return c.charFormat().fontPointSize();
    };
    QVERIFY(pointSize(notice) < pointSize(8));
    const QColor q = t.QuietColour();
    QCOMPARE(quiet.colour, chatwindow::CAutoRichEditCtrl::FromQColor(q));
    // Set apart from the text, and readable on the base.
    QVERIFY(std::abs(q.lightness() - base.lightness()) >= 80);
    QVERIFY(std::abs(q.lightness() - text.lightness()) >= 30);
}

void RoomWindowNoticesTest::unreadMarkerAndCaptionCount() {
    ShownRoomWindow w;
    QVERIFY(w.Ready());
    chatwindow::CChatTextDlg& dlg = w.dlg;
    w.host.echo = &dlg.m_transcript;
    dlg.SetRoomCaption("Cool");
    dlg.ShowIncomingLine(Line("bob", "read at once"));
    QCOMPARE(dlg.windowTitle(), QString("Cool"));
    QCOMPARE(dlg.m_transcript.UnreadMarkerLine(), -1);

    LookAway away;
    QVERIFY(away.Done(dlg));
    dlg.m_transcript.ShowNotice("cid joined");  // notices are not unread lines
    dlg.ShowIncomingLine(Line("bob", "two"));
    dlg.ShowIncomingLine(Line("bob", "three"));
    dlg.ShowIncomingLine("<not a line");
    QCOMPARE(dlg.UnreadCount(), 2);
    QCOMPARE(dlg.windowTitle(), QString("(2) Cool"));
    QCOMPARE(dlg.m_transcript.UnreadMarkerLine(), 2);
    QVERIFY(dlg.m_transcript.document()->findBlockByNumber(2).blockFormat().topMargin() > 0);

    // Back: the count goes, the marker stays where the reading stopped, also
    // while more lines come in.
    QVERIFY(ComeBack(dlg));
    QCOMPARE(dlg.windowTitle(), QString("Cool"));
    dlg.ShowIncomingLine(Line("bob", "four"));
    QCOMPARE(dlg.m_transcript.UnreadMarkerLine(), 2);
    // Away again: the marker moves to the first line after the new absence.
    QVERIFY(away.Done(dlg));
    QTest::keyClicks(&dlg.m_input, "mine");
    dlg.m_input.SendLine();  // the user's own line is never unread
    dlg.ShowIncomingLine(Line("bob", "five"));
    QCOMPARE(dlg.windowTitle(), QString("(1) Cool"));
    QCOMPARE(dlg.m_transcript.UnreadMarkerLine(), 6);
    QCOMPARE(dlg.m_transcript.document()->findBlockByNumber(6).text(), QString("bob  :  five"));
    QCOMPARE(dlg.m_transcript.document()->findBlockByNumber(2).blockFormat().topMargin(), 0.0);

    // Another room starts without either.
    dlg.ResetRoom();
    QCOMPARE(dlg.windowTitle(), QString("Cool"));
    QCOMPARE(dlg.m_transcript.UnreadMarkerLine(), -1);
}

void RoomWindowNoticesTest::namesUser_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("named");
    QTest::newRow("word") << "hi ann"
                          << "ann" << true;
    QTest::newRow("case and punctuation") << "ANN: look!"
                                          << "ann" << true;
    QTest::newRow("inside a word") << "joanne"
                                   << "ann" << false;
    QTest::newRow("at a word's start") << "annie"
                                       << "ann" << false;
    QTest::newRow("digits join words") << "ann2 said"
                                       << "ann" << false;
    QTest::newRow("second time a word") << "annie and ann"
                                        << "ann" << true;
    QTest::newRow("name with brackets") << "ann(2), hi"
                                        << "ann(2)" << true;
    QTest::newRow("brackets inside a word") << "bann(2)"
                                            << "ann(2)" << false;
    QTest::newRow("accents") << "über Zoë."
                             << "zoë" << true;
    QTest::newRow("no name") << "hi"
                             << "" << false;
}

void RoomWindowNoticesTest::namesUser() {
    QFETCH(QString, text);
    QFETCH(QString, name);
    QFETCH(bool, named);
    QCOMPARE(chatwindow::CChatTextDlg::NamesUser(text, name), named);
}

void RoomWindowNoticesTest::attentionAndNotifications() {
    ShownRoomWindow w;
    QVERIFY(w.Ready());
    chatwindow::CChatTextDlg& dlg = w.dlg;
    dlg.SetRoomCaption("Cool");
    int alerts = 0;
    std::vector<std::pair<QString, QString>> shown;
    dlg.m_alertFn = [&] { ++alerts; };
    dlg.m_notifyFn = [&](const QString& summary, const QString& body) { shown.emplace_back(summary, body); };

    dlg.ShowIncomingLine(Line("bob", "while reading"));
    QCOMPARE(alerts, 0);
    QVERIFY(shown.empty());

    LookAway away;
    QVERIFY(away.Done(dlg));
    dlg.ShowIncomingLine(Line("bob", "hello"));
    QCOMPARE(alerts, 1);
    QCOMPARE(shown.size(), size_t(1));
    QCOMPARE(shown[0].first, QString("bob in Cool"));
    QCOMPARE(shown[0].second, QString("hello"));

    // Notifications off: the window still asks for attention, and a line
    // naming the user still notifies.
    dlg.m_bNotify = false;
    dlg.ShowIncomingLine(Line("bob", "quiet now, annie"));
    dlg.ShowIncomingLine(Line("bob", "ANN, look"));
    QCOMPARE(alerts, 3);
    QCOMPARE(shown.size(), size_t(2));
    QCOMPARE(shown[1].second, QString("ANN, look"));
}

void RoomWindowNoticesTest::upAndDownRecallLinesWithTheirFormatting() {
    ShownRoomWindow w;
    QVERIFY(w.Ready());
    chatwindow::CChatTextDlg& dlg = w.dlg;
    chatwindow::CChatInPutEdit& in = dlg.m_input;
    QTest::keyClicks(&in, "one");
    Select(in, 0, 3);
    dlg.OnBold();
    QTest::keyClick(&in, Qt::Key_End);
    QTest::keyClick(&in, Qt::Key_Return);
    QTest::keyClicks(&in, "two");
    Select(in, 0, 2);
    in.SetColour(255);
    QTest::keyClick(&in, Qt::Key_End);
    QTest::keyClick(&in, Qt::Key_Return);
    QCOMPARE(w.host.lines.size(), size_t(2));
    const std::string boldOne = w.host.lines[0].second;
    QTest::keyClicks(&in, "dra");

    QTest::keyClick(&in, Qt::Key_Up);
    QCOMPARE(in.toPlainText(), QString("two"));
    QCOMPARE(At(in, 0).colour, chatwindow::COLORREF(255));
    QVERIFY(At(in, 2).colour != chatwindow::COLORREF(255));
    QTest::keyClick(&in, Qt::Key_Up);
    QCOMPARE(in.toPlainText(), QString("one"));
    QVERIFY(At(in, 0).bold && At(in, 2).bold);
    QTest::keyClick(&in, Qt::Key_Up);  // the oldest stays
    QCOMPARE(in.toPlainText(), QString("one"));
    QTest::keyClick(&in, Qt::Key_Down);
    QCOMPARE(in.toPlainText(), QString("two"));
    QTest::keyClick(&in, Qt::Key_Down);  // past the newest: the line being typed
    QCOMPARE(in.toPlainText(), QString("dra"));
    QTest::keyClick(&in, Qt::Key_Down);
    QCOMPARE(in.toPlainText(), QString("dra"));
    QCOMPARE(w.host.lines.size(), size_t(2));  // recalling sends nothing

    // A recalled line goes out again as it went the first time.
    in.clear();
    QTest::keyClick(&in, Qt::Key_Up);
    QTest::keyClick(&in, Qt::Key_Up);
    QTest::keyClick(&in, Qt::Key_Return);
    QCOMPARE(w.host.lines.size(), size_t(3));
    QCOMPARE(w.host.lines[2], std::make_pair(std::string("one"), boldOne));
    QCOMPARE(in.HistorySize(), 3);

    // Lines belong to their room.
    dlg.OnClose();
    QCOMPARE(in.HistorySize(), 0);
    QTest::keyClick(&in, Qt::Key_Up);
    QCOMPARE(in.toPlainText(), QString());
}

QTEST_MAIN(RoomWindowNoticesTest)
#include "RoomWindowNoticesTest.moc"
