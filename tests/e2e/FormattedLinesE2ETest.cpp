// Two whole clients in one room of the real server program on a loopback
// ephemeral port: lines typed and formatted in one room window arrive in the
// other's transcript with every character formatted as it was typed.
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTextCursor>
#include <QtTest>

#include "client/chatwindow/ChatTextDlg.h"
#include "client/core/Resource.h"
#include "client/ui/ChatClientApp.h"
#include "client/ui/MainFrame.h"
#include "client/ui/QtChatWindows.h"
#include "tests/chatwindow/ChatWindowSupport.h"
#include "tests/e2e/ClientProgram.h"

using namespace client;
using namespace client::core;

namespace {

using Client = e2etest::ClientProgram;
using chatwindowtest::At;
using chatwindowtest::Select;

// Setting the index in code does not make a combo box emit activated, which Qt keeps for a choice
// by the user, so it is emitted by hand to act as a real pick.
void PickColour(chatwindow::CChatTextDlg& dlg, int index) {
    dlg.m_colourCombo.setCurrentIndex(index);
    emit dlg.m_colourCombo.activated(index);
}

// A face that is not in the list gives index -1 and fails the check. QVERIFY returns only from
// this helper, so the calling test runs on with the failure recorded.
void PickFont(chatwindow::CChatTextDlg& dlg, const QString& face) {
    const int index = dlg.m_fontCombo.findText(face);
    QVERIFY(index >= 0);
    dlg.m_fontCombo.setCurrentIndex(index);
    emit dlg.m_fontCombo.activated(index);
}

// The last line of a transcript starts here.
int LastLineStart(const chatwindow::CChatTextViewer& t) {
    // Each line ends with a line break, so the document's last block is empty and the last line is
    // the block before it.
    return t.document()->lastBlock().previous().position();
}

}  // namespace

// One server process serves the whole run; the clients live inside the test method, so they are
// gone before cleanupTestCase stops it.
class FormattedLinesE2ETest : public QObject {
    Q_OBJECT
    QTemporaryDir m_dir;
    QProcess m_server;
    int m_port = 0;

private slots:
    void initTestCase() {
        QVERIFY(m_dir.isValid());
        // Set before any client is built and before the server starts, as a child process takes
        // over the environment at its start.
        qputenv("VEMOR_SETTINGS_DIR", m_dir.path().toUtf8());
        qputenv("VEMOR_MEDIA_AUDIO_SINK", "fakesink");
        // Port 0 lets the system pick a free port, so the real number has to be read from the
        // server's output.
        m_server.start(VEMOR_SERVER_PROGRAM, {"--headless", "--port", "0", "--listen", "127.0.0.1"});
        QVERIFY(m_server.waitForStarted(5000));
        QTRY_VERIFY_WITH_TIMEOUT(m_server.canReadLine(), 10000);
        const QString line = QString::fromUtf8(m_server.readLine());
        const auto match = QRegularExpression(":(\\d+)\\s*$").match(line);
        QVERIFY2(match.hasMatch(), qPrintable(line));
        m_port = match.captured(1).toInt();
    }
    void cleanupTestCase() {
        m_server.terminate();
        if (!m_server.waitForFinished(5000)) {
            m_server.kill();
            m_server.waitForFinished(2000);
        }
    }

    void formattedLinesBothWays() {
        Client ann("ann", m_port), bob("bob", m_port);
        QVERIFY(ann.app.Frame()->RunCommand(ID_FILE_CONNECT));
        QVERIFY(bob.app.Frame()->RunCommand(ID_FILE_CONNECT));
        ann.mgr()->CreateRoom("Fmt");
        QTRY_VERIFY(ann.room()->isVisible());
        bob.mgr()->JoinRoom("Fmt");
        QTRY_VERIFY(bob.room()->isVisible());
        // Waiting until ann lists both people fixes the order: bob is in the room before she
        // types, and his notice stands above her line.
        QTRY_COMPARE(ann.room()->m_peopleList.GetCount(), 2);

        // ann: "Hi you" in Liberation Serif, "Hi" bold in a custom red,
        // "you" italic in the green preset.
        chatwindow::CChatTextDlg& a = *ann.room();
        QTest::keyClicks(&a.m_input, "Hi you");
        // The end of a selection is exclusive, so 0 to 6 covers all of "Hi you". The font goes on
        // first and the later, smaller selections change only colour and style.
        Select(a.m_input, 0, 6);
        PickFont(a, "Liberation Serif");
        // Answers the colour choice without a dialog. It must be in place before entry 16 is
        // picked; 255 is pure red, as the low byte holds red.
        a.m_chooseColourFn = [](QWidget*) { return std::optional<chatwindow::COLORREF>(255); };
        Select(a.m_input, 0, 2);
        PickColour(a, 16);
        QTest::mouseClick(&a.m_btnBold, Qt::LeftButton);
        Select(a.m_input, 3, 6);
        PickColour(a, 4);
        QTest::mouseClick(&a.m_btnItalic, Qt::LeftButton);
        QTest::keyClick(&a.m_input, Qt::Key_Return);
        QCOMPARE(a.m_input.toPlainText(), QString());

        chatwindow::CChatTextViewer& seenByBob = bob.room()->m_transcript;
        QTRY_COMPARE(seenByBob.toPlainText(), QString("ann  :  Hi you\n"));
        // ann saw bob come in first.
        QCOMPARE(a.m_transcript.toPlainText(), QString("bob joined\nann  :  Hi you\n"));
        for (const chatwindow::CChatTextViewer* t : {&seenByBob, &a.m_transcript}) {
            // The line starts at 0 for bob but at 11 for ann, after "bob joined" and its line
            // break. The 8 characters of "ann  :  " come before the typed text.
            const int line = static_cast<int>(t->toPlainText().indexOf("ann  :  "));
            for (int i = 0; i < 8; ++i) {
                QVERIFY(At(*t, line + i).bold);
                QCOMPARE(At(*t, line + i).colour, chatwindow::kSpeakerColour);
            }
            for (int i = 0; i < 6; ++i) {
                const chatwindow::CharAttrs c = At(*t, line + 8 + i);
                QCOMPARE(QString::fromStdString(c.face), QString("Liberation Serif"));
                QCOMPARE(c.bold, i < 2);
                QCOMPARE(c.italic, i >= 3);
                QVERIFY(!c.underline);
                // Index 2 is the space between the words. It was in neither small selection, so it
                // has the font but keeps colour 0 and no style.
                QCOMPARE(c.colour, i < 2    ? chatwindow::COLORREF(255)
                                   : i == 2 ? chatwindow::COLORREF(0)
                                            : chatwindow::s_textColours[4]);
            }
        }

        // bob answers with quotes and an underlined word; ann sees all of it.
        chatwindow::CChatTextDlg& b = *bob.room();
        // Typed straight quotes show as curly ones in both transcripts, one character for one, so
        // the offsets into the typed text still hold: "twice" is 17 to 21.
        QTest::keyClicks(&b.m_input, "she said \"hello\" twice");
        Select(b.m_input, 17, 22);  // twice
        QTest::mouseClick(&b.m_btnUnderline, Qt::LeftButton);
        QTest::keyClick(&b.m_input, Qt::Key_Return);
        const QString expected = QString::fromUtf8("bob  :  she said “hello” twice");
        QTRY_COMPARE(a.m_transcript.document()->lastBlock().previous().text(), expected);
        const int base = LastLineStart(a.m_transcript) + 8;
        for (int i = 0; i < 22; ++i) {
            QCOMPARE(At(a.m_transcript, base + i).underline, i >= 17);
        }
        QCOMPARE(b.m_transcript.document()->lastBlock().previous().text(), expected);
        // ann's first line kept its formatting.
        const int first = a.m_transcript.document()->findBlockByNumber(1).position();  // under "bob joined"
        // Block 0 is the notice, so block 1 is ann's line, and 8 past its start is the bold "H".
        QVERIFY(At(a.m_transcript, first + 8).bold && !At(a.m_transcript, first + 8).underline);
    }
};

QTEST_MAIN(FormattedLinesE2ETest)
#include "FormattedLinesE2ETest.moc"
