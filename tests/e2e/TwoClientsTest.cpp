// Whole clients against the real server core on a loopback ephemeral port, all
// in one process: every side runs its own socket loop through the Qt bridge.
#include <QLabel>
#include <QListWidget>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include "ChatClientApp.h"
#include "ChatRoomsDlg.h"
#include "ChatTextDlg.h"
#include "ChatView.h"
#include "Loop.h"
#include "MainFrame.h"
#include "MediaPlayer2.h"
#include "QtChatWindows.h"
#include "QtLoopBridge.h"
#include "Resource.h"
#include "ServerDoc.h"

using namespace client;

namespace {

// One client program with its dialogs answered by the test.
struct Client {
    CChatClientApp app;
    std::string name;
    explicit Client(std::string n, int port) : name(std::move(n)) {
        app.InitInstance({"VemorChat"}, {false, true});
        app.Ui()->m_loginFn = [this, port](LoginValues& v) {
            v = {name, "127.0.0.1", static_cast<uint32_t>(port)};
            return true;
        };
        app.Ui()->m_messageBoxFn = [](const std::string& text, MsgBoxButtons) {
            qWarning("unexpected box: %s", text.c_str());
            return MsgBoxResult::No;
        };
    }
    CChatDoc* doc() const { return app.Doc(); }
    CChatManager* mgr() const { return app.Doc()->m_pChatManager.get(); }
    CChatTextDlg* room() const {
        return static_cast<CQtChatRoomWindow*>(mgr()->m_pChatTextDlg.get())->Dialog();
    }
    CChatRoomsDlg* rooms() const {
        return static_cast<CQtRoomListWindow*>(mgr()->m_pChatRoomsDlg.get())->Dialog();
    }
    CChatView* view() const { return app.Frame()->GetActiveView(); }
    QStringList people() const {
        QStringList out;
        for (int i = 0; i < room()->m_peopleList.count(); ++i)
            out << room()->m_peopleList.item(i)->text();
        return out;
    }
    // The cell a player for `address` sits in, or -1.
    int CellOf(const QString& address) const {
        for (auto* p : view()->findChildren<CMediaPlayer2*>()) {
            if (p->GetFileName() != address)
                continue;
            for (int i = 0; i < CChatView::kCellCount; ++i) {
                QRect rc;
                view()->GetCellRect(i, rc);
                if (p->geometry() == rc.adjusted(15, 15, -15, -15))
                    return i;
            }
        }
        return -1;
    }
    int Players() const { return view()->findChildren<CMediaPlayer2*>().size(); }
};

}  // namespace

class TwoClientsTest : public QObject {
    Q_OBJECT
    QTemporaryDir m_dir;
    std::unique_ptr<net::CLoop> m_serverLoop;
    std::unique_ptr<net::CQtLoopBridge> m_serverBridge;
    std::unique_ptr<server::CServerDoc> m_server;
    int m_port = 0;

    const server::CClientSocket* ServerConnectionOf(const std::string& name) const {
        for (auto& c : m_server->m_connections)
            if (c->m_strLogin.find("\"" + name + "\"") != std::string::npos)
                return c.get();
        return nullptr;
    }
    int LoginsOf(const std::string& name) const {
        int n = 0;
        for (auto& c : m_server->m_connections)
            n += c->m_strLogin.find("\"" + name + "\"") != std::string::npos;
        return n;
    }

private slots:
    void initTestCase() {
        QVERIFY(m_dir.isValid());
        qputenv("VEMOR_SETTINGS_DIR", m_dir.path().toUtf8());
        // The framework settings (recent files) go to the temporary folder too.
        qputenv("XDG_CONFIG_HOME", m_dir.path().toUtf8());
        qputenv("VEMOR_MEDIA_AUDIO_SINK", "fakesink");
    }
    void init() {
        m_serverLoop = std::make_unique<net::CLoop>();
        m_serverBridge = std::make_unique<net::CQtLoopBridge>(*m_serverLoop);
        m_server = std::make_unique<server::CServerDoc>(*m_serverLoop);
        QVERIFY(m_server->StartServer("127.0.0.1", 0));
        m_port = m_server->ListeningPort();
        QVERIFY(m_port > 0);
    }
    void cleanup() {
        m_server.reset();
        m_serverBridge.reset();
        m_serverLoop.reset();
    }

    void createJoinChatLeave() {
        Client ann("ann", m_port), bob("bob", m_port);
        QVERIFY(ann.app.Frame()->RunCommand(ID_FILE_CONNECT));
        QCOMPARE(ann.app.Frame()->PaneText(kConnectionPane), std::string("connected"));
        // bob announces a broadcast port, to tell the addresses apart.
        QVERIFY(bob.doc()->ConnectToServer("bob", "127.0.0.1", m_port, 7071, 0));
        QTRY_VERIFY(ServerConnectionOf("ann") && ServerConnectionOf("bob"));
        const std::string annPort = std::to_string(ann.mgr()->m_self.m_nClientPort);
        QVERIFY(ServerConnectionOf("ann")->m_strLogin.find("clientPort =\"" + annPort + "\"") !=
                std::string::npos);

        // ann starts her own room.
        ann.app.Ui()->m_createRoomFn = [](std::string& name) {
            name = "Cool";
            return true;
        };
        QVERIFY(ann.doc()->CanStartOwnChat());
        QVERIFY(ann.app.Frame()->RunCommand(ID_TOOLS_START_OWN_CHAT));
        QTRY_VERIFY(ann.room()->isVisible());
        QCOMPARE(ann.people(), QStringList{"   ann"});
        QVERIFY(!ann.doc()->CanJoinChat());     // the room window is up
        QVERIFY(ann.doc()->CanStartOwnChat());  // the room list is not
        QCOMPARE(ann.CellOf("mms://127.0.0.1:0"), 0);

        // bob lists the rooms and double-clicks ann's.
        QVERIFY(bob.app.Frame()->RunCommand(ID_TOOLS_JOIN_CHAT));
        QTRY_VERIFY(bob.rooms()->isVisible());
        QVERIFY(!bob.doc()->CanStartOwnChat());
        QVERIFY(bob.doc()->CanJoinChat());
        QListWidget& list = bob.rooms()->m_roomList;
        QListWidgetItem* cool = nullptr;
        for (int i = 0; i < list.count(); ++i)
            if (list.item(i)->text().startsWith("Cool "))
                cool = list.item(i);
        QVERIFY(cool);
        QCOMPARE(cool->text().size(), 40);
        QVERIFY(cool->text().endsWith(" 1"));
        list.setCurrentItem(cool);
        const QPoint at = list.visualItemRect(cool).center();
        QVERIFY(QTest::qWaitForWindowExposed(bob.rooms()));
        QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, at);
        QTest::mouseDClick(list.viewport(), Qt::LeftButton, {}, at);
        QTRY_VERIFY(bob.room()->isVisible());
        QVERIFY(!bob.rooms()->isVisible());
        QCOMPARE(bob.mgr()->m_strCurrentRoom, std::string("Cool"));

        // Each sees the other, with a player in cell 1 on the right address.
        QCOMPARE(bob.people(), (QStringList{"   ann", "   bob"}));
        QTRY_COMPARE(ann.people(), (QStringList{"   ann", "   bob"}));
        QCOMPARE(bob.CellOf("mms://127.0.0.1:7071"), 0);
        QCOMPARE(bob.CellOf("mms://127.0.0.1:0"), 1);
        QCOMPARE(ann.CellOf("mms://127.0.0.1:7071"), 1);
        QCOMPARE(ann.view()->m_nCells, 2);

        // A line from ann reaches bob's transcript, and stays in hers.
        ann.room()->m_input.setPlainText("hello bob");
        ann.room()->m_input.SendLine();
        QTRY_VERIFY(bob.room()->m_transcript.toPlainText().contains("hello bob"));
        QVERIFY(ann.room()->m_transcript.toPlainText().contains("hello bob"));

        // A third chatter; then bob leaves and cal's player moves down a cell.
        Client cal("cal", m_port);
        QVERIFY(cal.doc()->ConnectToServer("cal", "127.0.0.1", m_port, 7072, 0));
        cal.mgr()->JoinRoom("Cool");
        QTRY_VERIFY(cal.room()->isVisible());
        QTRY_COMPARE(ann.CellOf("mms://127.0.0.1:7072"), 2);
        bob.room()->close();
        QVERIFY(!bob.room()->isVisible());
        QCOMPARE(bob.mgr()->m_strCurrentRoom, std::string());
        QTRY_COMPARE(ann.CellOf("mms://127.0.0.1:7072"), 1);
        QCOMPARE(ann.CellOf("mms://127.0.0.1:7071"), -1);
        QCOMPARE(ann.mgr()->m_nPlayers, 2);
        QCOMPARE(ann.people(), (QStringList{"   ann", "   cal"}));
        QCOMPARE(bob.Players(), 1);  // only his own stays
        QVERIFY(bob.doc()->CanJoinChat());
    }

    void disconnectAndReconnectReplaceTheChatManager() {
        Client ann("ann", m_port);
        // The window keeps handling its events while the connection is made.
        bool handledWhileConnecting = false;
        QTimer::singleShot(0, [&] { handledWhileConnecting = ann.doc()->IsConnecting(); });
        QVERIFY(ann.app.Frame()->RunCommand(ID_FILE_CONNECT));
        QVERIFY(handledWhileConnecting);
        QTRY_COMPARE(LoginsOf("ann"), 1);
        ann.mgr()->CreateRoom("Mine");
        QTRY_VERIFY(ann.room()->isVisible());
        QPointer<CChatTextDlg> oldRoom = ann.room();

        QVERIFY(ann.app.Frame()->RunCommand(ID_FILE_DISCONNECT));
        QCOMPARE(ann.app.Frame()->PaneText(kConnectionPane), std::string("disConnected"));
        QVERIFY(oldRoom && oldRoom->isVisible());  // the chat manager stays
        QVERIFY(!ann.app.Frame()->RunCommand(ID_FILE_DISCONNECT));
        QTRY_COMPARE(LoginsOf("ann"), 0);

        QVERIFY(ann.app.Frame()->RunCommand(ID_FILE_CONNECT));
        QCOMPARE(ann.app.Frame()->PaneText(kConnectionPane), std::string("connected"));
        QVERIFY(oldRoom.isNull());  // the old windows went with the old chat manager
        QVERIFY(!ann.room()->isVisible());
        QTRY_COMPARE(LoginsOf("ann"), 1);
        QCOMPARE(ann.Players(), 0);
    }

    void newKeepsAndOpenEndsTheConnection() {
        Client ann("ann", m_port);
        QVERIFY(ann.app.Frame()->RunCommand(ID_FILE_CONNECT));
        QTRY_COMPARE(LoginsOf("ann"), 1);
        QVERIFY(ann.app.SaveDocumentFile(m_dir.filePath("saved.vmc")));
        QCOMPARE(ann.app.Frame()->windowTitle(), QString("saved.vmc - VemorChat"));
        ann.app.Frame()->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(ann.app.Frame()));
        QTest::keyClick(ann.app.Frame(), Qt::Key_N, Qt::ControlModifier);
        QVERIFY(ann.doc()->m_pSocket != nullptr);
        QCOMPARE(ann.app.Frame()->windowTitle(), QString("Untitled - VemorChat"));

        QVERIFY(ann.app.OpenDocumentFile(m_dir.filePath("notes.txt")));
        QVERIFY(ann.doc()->m_pSocket == nullptr);
        QCOMPARE(ann.app.Frame()->windowTitle(), QString("notes.txt - VemorChat"));
        QCOMPARE(ann.app.Frame()->PaneText(kConnectionPane), std::string("connected"));  // kept
        QTRY_COMPARE(LoginsOf("ann"), 0);
        QVERIFY(ann.doc()->CanConnect());
    }

#ifdef VEMOR_SERVER_PROGRAM
    // The same conversation against the server program itself.
    void againstTheServerProgram() {
        QProcess daemon;
        daemon.start(VEMOR_SERVER_PROGRAM, {"--headless", "--port", "0", "--listen", "127.0.0.1"});
        QVERIFY(daemon.waitForStarted(5000));
        QTRY_VERIFY_WITH_TIMEOUT(daemon.canReadLine(), 10000);
        const QString line = QString::fromUtf8(daemon.readLine());
        const auto match = QRegularExpression(":(\\d+)\\s*$").match(line);
        QVERIFY2(match.hasMatch(), qPrintable(line));
        const int port = match.captured(1).toInt();
        {
            Client ann("ann", port), bob("bob", port);
            QVERIFY(ann.app.Frame()->RunCommand(ID_FILE_CONNECT));
            QVERIFY(bob.app.Frame()->RunCommand(ID_FILE_CONNECT));
            ann.mgr()->CreateRoom("Prog");
            QTRY_VERIFY(ann.room()->isVisible());
            bob.mgr()->JoinRoom("Prog");
            QTRY_COMPARE(bob.people(), (QStringList{"   ann", "   bob"}));
            QTRY_COMPARE(ann.people(), (QStringList{"   ann", "   bob"}));
            bob.room()->m_input.setPlainText("hi ann");
            bob.room()->m_input.SendLine();
            QTRY_VERIFY(ann.room()->m_transcript.toPlainText().contains("hi ann"));

            // The server going away changes nothing on the client until Disconnect.
            daemon.terminate();
            QVERIFY(daemon.waitForFinished(5000));
            QTest::qWait(100);
            QVERIFY(ann.doc()->m_pSocket != nullptr);
            QVERIFY(!ann.doc()->CanConnect());
            QCOMPARE(ann.app.Frame()->PaneText(kConnectionPane), std::string("connected"));
            QVERIFY(ann.app.Frame()->RunCommand(ID_FILE_DISCONNECT));
            QVERIFY(ann.doc()->CanConnect());
        }
        if (daemon.state() != QProcess::NotRunning) {
            daemon.kill();
            daemon.waitForFinished(2000);
        }
    }
#endif

    void closingTheClientEndsItsConnection() {
        {
            Client ann("ann", m_port);
            QVERIFY(ann.app.Frame()->RunCommand(ID_FILE_CONNECT));
            QTRY_COMPARE(LoginsOf("ann"), 1);
            ann.mgr()->CreateRoom("Bye");
            QTRY_VERIFY(ann.room()->isVisible());
        }  // shut-down: frame, drain, document
        QTRY_COMPARE(LoginsOf("ann"), 0);
    }
};

QTEST_MAIN(TwoClientsTest)
#include "TwoClientsTest.moc"
