// Whole clients against the real server core on a loopback ephemeral port, all
// in one process: every side runs its own socket loop through the Qt bridge.
#include <QLabel>
#include <QListWidget>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include "client/chatwindow/ChatRoomsDlg.h"
#include "client/chatwindow/ChatTextDlg.h"
#include "client/core/Resource.h"
#include "client/media/ChatView.h"
#include "client/media/EncoderImpl.h"
#include "client/media/MediaPlayer2.h"
#include "client/ui/ChatClientApp.h"
#include "client/ui/ChatOptions.h"
#include "client/ui/DesktopNotifier.h"
#include "client/ui/MainFrame.h"
#include "client/ui/QtChatWindows.h"
#include "net/Loop.h"
#include "net/qt/QtLoopBridge.h"
#include "server/ServerDoc.h"
#include "tests/e2e/ClientProgram.h"
#include "tests/e2e/PrivateSessionBus.h"

using namespace client;
using namespace client::core;
using namespace client::ui;
using namespace client::media;

namespace {

// One client program with the video wall's helpers.
struct Client : e2etest::ClientProgram {
    using ClientProgram::ClientProgram;
    CChatView* view() const { return app.Frame()->GetActiveView(); }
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

// Both connect; `a` creates `roomName`, `b` joins it; both see each other.
void MeetIn(Client& a, Client& b, const std::string& roomName) {
    QVERIFY(a.app.Frame()->RunCommand(ID_FILE_CONNECT));
    QVERIFY(b.app.Frame()->RunCommand(ID_FILE_CONNECT));
    a.mgr()->CreateRoom(roomName);
    QTRY_VERIFY(a.room()->isVisible());
    b.mgr()->JoinRoom(roomName);
    const QStringList both{"   " + QString::fromStdString(a.name), "   " + QString::fromStdString(b.name)};
    QTRY_COMPARE(b.people(), both);
    QTRY_COMPARE(a.people(), both);
}

}  // namespace

class TwoClientsTest : public QObject {
    Q_OBJECT
    QTemporaryDir m_dir;
    client::test::CPrivateSessionBus m_bus;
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
#ifdef VEMOR_SERVER_PROGRAM
    // Starts the server program on `port` (0: any); the port it listens on.
    static int StartDaemon(QProcess& daemon, int port) {
        daemon.start(VEMOR_SERVER_PROGRAM,
                     {"--headless", "--port", QString::number(port), "--listen", "127.0.0.1"});
        if (!daemon.waitForStarted(5000) || !QTest::qWaitFor([&] { return daemon.canReadLine(); }, 10000)) {
            return 0;
        }
        const QString line = QString::fromUtf8(daemon.readLine());
        const auto match = QRegularExpression(":(\\d+)\\s*$").match(line);
        return match.hasMatch() ? match.captured(1).toInt() : 0;
    }
#endif
    // The rooms the server lists `name` in.
    QStringList RoomsOf(const std::string& name) const {
        QStringList out;
        const server::CClientSocket* c = ServerConnectionOf(name);
        for (auto& room : m_server->m_rooms)
            for (auto* member : room->m_chatters)
                if (member == c)
                    out << QString::fromStdString(room->m_strName);
        return out;
    }
    void RestartServerOnTheSamePort() {
        m_server.reset();
        m_server = std::make_unique<server::CServerDoc>(*m_serverLoop);
        QVERIFY(m_server->StartServer("127.0.0.1", m_port));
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
        // Desktop notifications go to a bus of the test's own, never to the
        // desktop of whoever runs the tests.
        const QString bus = m_bus.Start();
        QVERIFY2(!bus.isEmpty(), "dbus-daemon did not start");
        qputenv("DBUS_SESSION_BUS_ADDRESS", bus.toUtf8());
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

    // Who comes and goes shows in the transcript; a line that arrives while
    // the room window is not active counts in its caption, asks for
    // attention and reaches the desktop's notification service, unless
    // notifications are off (View menu, kept in the settings store) and the
    // line does not name the user.
    void unreadLinesReachTheDesktop() {
        client::test::CFakeNotifications service;
        QVERIFY(service.Register(m_bus.Address()));
        Client ann("ann", m_port), bob("bob", m_port), cid("cid", m_port);
        MeetIn(ann, bob, "Talk");
        chatwindow::CChatTextDlg& room = *ann.room();
        int alerts = 0;
        room.m_alertFn = [&] { ++alerts; };
        QWidget elsewhere;  // the user looks at another window
        elsewhere.show();
        elsewhere.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&elsewhere));

        bob.Say("hello <all> & you");
        QTRY_COMPARE(room.windowTitle(), QString("(1) Talk"));
        QTRY_COMPARE(service.shown.size(), size_t(1));
        QCOMPARE(service.shown[0].app, QString("VemorChat"));
        QCOMPARE(service.shown[0].summary, QString("bob in Talk"));
        QCOMPARE(service.shown[0].body,
                 QString("hello &lt;all&gt; &amp; you"));  // shown as typed, never as markup
        QCOMPARE(service.shown[0].hints.value("category").toString(), QString("im.received"));
        QCOMPARE(alerts, 1);

        // Off from the View menu: remembered, and only a line naming the user notifies.
        QVERIFY(ann.app.Frame()->RunCommand(ID_VIEW_NOTIFICATIONS));
        QVERIFY(!ann.app.Frame()->Action(ID_VIEW_NOTIFICATIONS)->isChecked());
        CChatOptions stored;
        QVERIFY(stored.Load());
        QVERIFY(!stored.Notifications() && stored.ShowTimes());
        bob.Say("nothing for you");
        bob.Say("Ann, are you there?");
        QTRY_COMPARE(room.windowTitle(), QString("(3) Talk"));
        QTRY_COMPARE(service.shown.size(), size_t(2));
        QCOMPARE(service.shown[1].body, QString("Ann, are you there?"));
        QCOMPARE(alerts, 3);
        // The marker stands above the first unread line, under "bob joined".
        QCOMPARE(room.m_transcript.UnreadMarkerLine(), 1);

        // Joins and leaves, as the server tells them.
        QVERIFY(cid.app.Frame()->RunCommand(ID_FILE_CONNECT));
        cid.mgr()->JoinRoom("Talk");
        QTRY_VERIFY(room.m_transcript.toPlainText().endsWith("cid joined\n"));
        cid.room()->close();
        QTRY_VERIFY(room.m_transcript.toPlainText().endsWith("cid left\n"));
        QCOMPARE(room.windowTitle(), QString("(3) Talk"));  // notices are not unread lines

        // Time stamps off from the View menu: the open window follows.
        QVERIFY(room.m_transcript.ShowsTimes());
        QVERIFY(ann.app.Frame()->RunCommand(ID_VIEW_TIME_STAMPS));
        QVERIFY(!room.m_transcript.ShowsTimes());
        QVERIFY(stored.Load() && !stored.ShowTimes());
        QVERIFY(ann.app.Frame()->RunCommand(ID_VIEW_TIME_STAMPS));
        QVERIFY(ann.app.Frame()->RunCommand(ID_VIEW_NOTIFICATIONS));

        // Without the service nothing shows and nothing waits.
        service.Unregister();
        bob.Say("into the void");
        QTRY_COMPARE(room.windowTitle(), QString("(4) Talk"));
        bob.Say("still here");
        QTRY_COMPARE(room.windowTitle(), QString("(5) Talk"));
        QCOMPARE(service.shown.size(), size_t(2));
    }

    // No bus at all: a notifier that cannot reach one says so and sends nothing.
    void notifierWithoutABus() {
        CDesktopNotifier none{QDBusConnection(QStringLiteral("not-connected"))};
        QVERIFY(!none.Notify("bob", "hi"));
        QCOMPARE(none.Sent(), 0);
        const QByteArray address = qgetenv("DBUS_SESSION_BUS_ADDRESS");
        const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
        qunsetenv("DBUS_SESSION_BUS_ADDRESS");
        qputenv("XDG_RUNTIME_DIR", m_dir.path().toUtf8());  // no bus socket in it
        QVERIFY(!CDesktopNotifier::SessionBusAddressKnown());
        qputenv("DBUS_SESSION_BUS_ADDRESS", address);
        if (runtime.isEmpty()) {
            qunsetenv("XDG_RUNTIME_DIR");
        } else {
            qputenv("XDG_RUNTIME_DIR", runtime);
        }
        QVERIFY(CDesktopNotifier::SessionBusAddressKnown());
    }

    void createJoinChatLeave() {
        Client ann("ann", m_port), bob("bob", m_port);
        QVERIFY(ann.app.Frame()->RunCommand(ID_FILE_CONNECT));
        QCOMPARE(ann.app.Frame()->PaneText(kConnectionPane), std::string("connected"));
        // bob announces a broadcast port, to tell the addresses apart.
        QVERIFY(bob.doc()->ConnectToServer("bob", "127.0.0.1", m_port, 7071, 0));
        QTRY_VERIFY(ServerConnectionOf("ann") && ServerConnectionOf("bob"));
        const std::string annPort = std::to_string(ann.mgr()->m_self.m_description.clientPort);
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
        QPointer<chatwindow::CChatTextDlg> oldRoom = ann.room();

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
        const QString session = QString(" - ann on 127.0.0.1:%1").arg(m_port);
        QCOMPARE(ann.app.Frame()->windowTitle(), "saved.vmc" + session + " - VemorChat");
        ann.app.Frame()->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(ann.app.Frame()));
        QTest::keyClick(ann.app.Frame(), Qt::Key_N, Qt::ControlModifier);
        QVERIFY(ann.doc()->m_pSocket != nullptr);
        QCOMPARE(ann.app.Frame()->windowTitle(), "Untitled" + session + " - VemorChat");

        QVERIFY(ann.app.OpenDocumentFile(m_dir.filePath("notes.txt")));
        QVERIFY(ann.doc()->m_pSocket == nullptr);
        QCOMPARE(ann.app.Frame()->windowTitle(), QString("notes.txt - VemorChat"));
        QCOMPARE(ann.app.Frame()->PaneText(kConnectionPane), std::string("connected"));  // kept
        QTRY_COMPARE(LoginsOf("ann"), 0);
        QVERIFY(ann.doc()->CanConnect());
        QVERIFY(!ann.doc()->IsReconnecting());  // the user's own choice
    }

#ifdef VEMOR_SERVER_PROGRAM
    // The server program is killed and started again on the same port: both
    // clients see the loss, count down, reconnect by themselves and meet in
    // their room again; the transcript keeps its lines and a line typed
    // meanwhile arrives after the reconnect.
    void serverKilledAndRestartedOnTheSamePort() {
        QProcess daemon;
        const int port = StartDaemon(daemon, 0);
        QVERIFY(port > 0);
        const QString endpoint = QString("127.0.0.1:%1").arg(port);
        {
            Client ann("ann", port), bob("bob", port);
            MeetIn(ann, bob, "Prog");
            bob.Say("hi ann");
            QTRY_VERIFY(ann.room()->m_transcript.toPlainText().contains("hi ann"));

            daemon.kill();
            QVERIFY(daemon.waitForFinished(5000));
            const QString lost = "Connection to " + endpoint + " lost: the server closed the connection";
            for (Client* c : {&ann, &bob}) {
                QTRY_COMPARE(c->app.Frame()->PaneText(kConnectionPane), std::string("disConnected"));
                QVERIFY(c->doc()->CanConnect());
                QCOMPARE(QString::fromStdString(c->app.Frame()->PaneText(0)), lost);
                QVERIFY(c->room()->m_transcript.toPlainText().contains(lost));
                QVERIFY(c->app.Frame()->ReconnectText().startsWith("Reconnecting to " + endpoint + " in "));
                QVERIFY(c->app.Frame()->ReconnectCancelButton()->isVisible());
                QCOMPARE(c->people(), QStringList());
                QCOMPARE(c->Players(), 1);  // only the own player stays
            }
            // Typed while the connection is down: kept, never shown as sent.
            bob.Say("while you were away");
            QVERIFY(!bob.room()->m_transcript.toPlainText().contains("bob  :  while you were away"));
            QVERIFY(bob.room()->m_transcript.toPlainText().contains("while you were away"));

            QCOMPARE(StartDaemon(daemon, port), port);
            for (Client* c : {&ann, &bob}) {
                QTRY_COMPARE_WITH_TIMEOUT(c->app.Frame()->PaneText(kConnectionPane), std::string("connected"),
                                          10000);
                QVERIFY(c->app.Frame()->ReconnectText().isEmpty());
            }
            QTRY_COMPARE_WITH_TIMEOUT(ann.people(), (QStringList{"   ann", "   bob"}), 10000);
            QTRY_COMPARE_WITH_TIMEOUT(bob.people(), (QStringList{"   ann", "   bob"}), 10000);
            QTRY_VERIFY(ann.room()->m_transcript.toPlainText().contains("bob  :  while you were away"));
            QVERIFY(bob.room()->m_transcript.toPlainText().contains("bob  :  while you were away"));
            for (Client* c : {&ann, &bob}) {
                const QString transcript = c->room()->m_transcript.toPlainText();
                QVERIFY(transcript.contains("hi ann"));  // kept its lines
                QVERIFY(transcript.contains("Reconnected"));
                QCOMPARE(c->mgr()->m_strCurrentRoom, std::string("Prog"));
                QCOMPARE(c->Players(), 2);
            }
            QCOMPARE(ann.CellOf("mms://127.0.0.1:0"), 0);
            QCOMPARE(bob.CellOf("mms://127.0.0.1:0"), 0);
        }
        daemon.kill();
        daemon.waitForFinished(2000);
    }
#endif

    // Entering a room while in another leaves the other first, on the
    // server and in the windows; captions and the title name the room.
    void startOwnChatInARoomLeavesThatRoomFirst() {
        Client ann("ann", m_port), bob("bob", m_port);
        MeetIn(ann, bob, "Old");
        bob.Say("in the old room");
        QTRY_VERIFY(ann.room()->m_transcript.toPlainText().contains("in the old room"));
        const QString where = QString("ann on 127.0.0.1:%1").arg(m_port);
        // Not the active window here: bob's line is unread.
        QCOMPARE(ann.room()->windowTitle(), QString("(1) Old"));
        QCOMPARE(ann.app.Frame()->windowTitle(), "Untitled - " + where + " in Old - VemorChat");

        ann.app.Ui()->m_createRoomFn = [](std::string& name) {
            name = "New";
            return true;
        };
        QVERIFY(ann.app.Frame()->RunCommand(ID_TOOLS_START_OWN_CHAT));
        QTRY_COMPARE(RoomsOf("ann"), QStringList{"New"});
        QTRY_COMPARE(ann.people(), QStringList{"   ann"});
        QVERIFY(!ann.room()->m_transcript.toPlainText().contains("in the old room"));
        QCOMPARE(ann.room()->windowTitle(), QString("New"));
        QCOMPARE(ann.app.Frame()->windowTitle(), "Untitled - " + where + " in New - VemorChat");
        QCOMPARE(ann.Players(), 1);
        QCOMPARE(ann.view()->m_nCells, 1);
        QTRY_COMPARE(bob.people(), QStringList{"   bob"});
        QCOMPARE(bob.Players(), 1);
        QCOMPARE(bob.view()->m_nCells, 1);
    }

    // The broadcast starts on entering a room and stops on leaving it or losing the
    // connection; after an automatic reconnect it comes back only if it ran before. With
    // the camera off and the microphone muted nothing starts by itself.
    void broadcastFollowsTheRoomAndTheConnection() {
        qputenv("VEMOR_MEDIA_TEST_SOURCES", "1");
        qputenv("VEMOR_BROADCAST_PORT", "0");
        Client ann("ann", m_port, true);
        CEncoderImpl& encoder = *ann.app.EncoderDriver();
        if (encoder.GetEncoder() == nullptr) {
            QSKIP("the media framework cannot make an encoder here");
        }
        const auto running = [&encoder] { return encoder.GetRunState() == 2; };
        QVERIFY(ann.app.Frame()->RunCommand(ID_FILE_CONNECT));
        QTest::qWait(200);
        QVERIFY(!running());  // connected, in no room
        ann.mgr()->CreateRoom("Cam");
        QTRY_VERIFY(running());
        ann.room()->close();  // leaves the room
        QTRY_VERIFY(!running());
        ann.mgr()->CreateRoom("Cam");
        QTRY_VERIFY(running());

        QVERIFY(ann.app.Frame()->RunCommand(ID_FILE_DISCONNECT));
        QVERIFY(!running());
        QVERIFY(ann.app.Frame()->RunCommand(ID_FILE_CONNECT));
        QTest::qWait(200);
        QVERIFY(!running());  // a new Connect does not start it

        ann.mgr()->CreateRoom("Cam");
        QTRY_VERIFY(running());
        RestartServerOnTheSamePort();
        QTRY_VERIFY(ann.doc()->IsReconnecting() || LoginsOf("ann") == 1);
        QTRY_COMPARE_WITH_TIMEOUT(LoginsOf("ann"), 1, 10000);
        QTRY_VERIFY(running());

        QVERIFY(ann.app.Frame()->RunCommand(ID_TOOLS_STOP_ENCODER));
        QTRY_VERIFY(!running());
        RestartServerOnTheSamePort();
        QTRY_COMPARE_WITH_TIMEOUT(LoginsOf("ann"), 1, 10000);
        QTRY_COMPARE(RoomsOf("ann"), QStringList{"Cam"});
        QTest::qWait(200);
        QVERIFY(!running());  // entering the room again after a reconnect is not entering it

        ann.room()->close();
        QVERIFY(ann.app.Frame()->RunCommand(ID_TOOLS_CAMERA));
        QVERIFY(ann.app.Frame()->RunCommand(ID_TOOLS_MICROPHONE_MUTE));
        QVERIFY(!ann.app.Frame()->Action(ID_TOOLS_CAMERA)->isChecked());
        QVERIFY(ann.app.Frame()->Action(ID_TOOLS_MICROPHONE_MUTE)->isChecked());
        ann.mgr()->CreateRoom("Dark");
        QTRY_COMPARE(RoomsOf("ann"), QStringList{"Dark"});
        QTest::qWait(200);
        QVERIFY(!running());
        QVERIFY(ann.app.Frame()->RunCommand(ID_TOOLS_CAMERA));
        QVERIFY(ann.app.Frame()->RunCommand(ID_TOOLS_MICROPHONE_MUTE));
        qunsetenv("VEMOR_MEDIA_TEST_SOURCES");
        qunsetenv("VEMOR_BROADCAST_PORT");
    }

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
