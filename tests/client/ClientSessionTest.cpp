// The client program in use, under the offscreen platform, against a plain
// loopback server that the test drives byte by byte: what an idle client
// costs, the reconnect countdown and its Cancel, room names that are not
// plain ASCII, the menus' keys, and the command line.
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QProcess>
#include <QPushButton>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>
#include <csignal>
#include <memory>
#include <vector>

#include "client/chatwindow/ChatRoomsDlg.h"
#include "client/core/Resource.h"
#include "client/ui/ChatClientApp.h"
#include "client/ui/MainFrame.h"
#include "client/ui/QtChatWindows.h"
#include "protocol/Catalogue.h"
#include "protocol/Envelope.h"
#include "tests/net/IdlePasses.h"

using namespace client;
using namespace client::core;
using namespace client::ui;

namespace {

// A server that keeps every envelope each connection sends and writes what
// the test wants.
class RawServer {
public:
    RawServer() {
        // Port 0 lets the system pick a free port, which Port() then reports, so tests never
        // compete for a fixed number.
        m_server.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&m_server, &QTcpServer::newConnection, [this] {
            // One newConnection signal can stand for several waiting connections, so the loop
            // drains the queue.
            while (QTcpSocket* s = m_server.nextPendingConnection()) {
                auto peer = std::make_unique<Peer>();
                peer->socket = s;
                // The handler keeps the raw pointer because the unique_ptr is moved into m_peers
                // below. The Peer itself stays at the same heap address when the vector grows.
                Peer* p = peer.get();
                QObject::connect(s, &QTcpSocket::readyRead, [p] {
                    // A read may hold part of an envelope or several at once. The framer keeps the
                    // remainder between reads, and the loop takes out every complete one.
                    const QByteArray bytes = p->socket->readAll();
                    p->framer.Feed(bytes.constData(), static_cast<std::size_t>(bytes.size()));
                    protocol::envelope::Frame f;
                    while (p->framer.Pop(f)) {
                        p->frames.emplace_back(f.id, std::string(f.body));
                    }
                });
                m_peers.push_back(std::move(peer));
            }
        });
    }
    struct Peer {
        QTcpSocket* socket = nullptr;  // owned by the server object
        protocol::envelope::Framer framer;
        std::vector<std::pair<int32_t, std::string>> frames;
        // The write is only queued here; the bytes leave when the event loop runs, as it does
        // inside the waits that follow.
        void Send(int32_t id, const std::string& body) {
            const std::string env = protocol::envelope::BuildEnvelope(id, 0, body);
            socket->write(env.data(), static_cast<qint64>(env.size()));
        }
        // Runs the event loop until a frame with this id is in frames or the default timeout
        // passes. Frames are never removed, so one that arrived before the call also counts. With
        // several matches the last one's body is returned; on a timeout body is left as it was.
        bool WaitFor(int32_t id, std::string* body = nullptr) {
            const bool ok = QTest::qWaitFor([&] {
                return std::any_of(frames.begin(), frames.end(), [&](auto& f) { return f.first == id; });
            });
            for (auto& f : frames) {
                if (f.first == id && body != nullptr) {
                    *body = f.second;
                }
            }
            return ok;
        }
    };
    uint32_t Port() const { return m_server.serverPort(); }
    // Peers stay in m_peers after their connection ends, so n counts all connections since the
    // start, not the open ones.
    bool WaitPeers(size_t n) {
        return QTest::qWaitFor([&] { return m_peers.size() >= n; });
    }
    // Throws if that connection has not been accepted yet, so call WaitPeers first.
    Peer& At(size_t i) { return *m_peers.at(i); }
    // Listening ends before the sockets are dropped, so a client that tries again finds nothing to
    // connect to. The Peer entries remain.
    void Stop() {
        m_server.close();
        for (auto& p : m_peers) {
            p->socket->abort();
        }
    }

private:
    QTcpServer m_server;
    std::vector<std::unique_ptr<Peer>> m_peers;
};

// A client running inside the test process, with its login and message boxes replaced by functions
// so that no modal dialog can block a test.
struct App {
    CChatClientApp app;
    explicit App(uint32_t port) {
        app.InitInstance({"VemorChat"}, {false, true});
        // Port is captured by value because the function outlives this constructor. The name ann
        // turns up again in the people list.
        app.Ui()->m_loginFn = [port](LoginValues& v) {
            v = {"ann", "127.0.0.1", port};
            return true;
        };
        app.Ui()->m_messageBoxFn = [](const std::string& text, MsgBoxButtons) {
            // This only logs and answers No; a box does not fail the test by itself.
            qWarning("unexpected box: %s", text.c_str());
            return MsgBoxResult::No;
        };
    }
    CMainFrame* frame() const { return app.Frame(); }
    CChatDoc* doc() const { return app.Doc(); }
};

}  // namespace

class ClientSessionTest : public QObject {
    Q_OBJECT
    QTemporaryDir m_dir;

private slots:
    // Runs once before the first test, so every App, and every child process that inherits the
    // environment, finds the temporary directory.
    void initTestCase() {
        QVERIFY(m_dir.isValid());
        qputenv("VEMOR_SETTINGS_DIR", m_dir.path().toUtf8());
        qputenv("XDG_CONFIG_HOME", m_dir.path().toUtf8());
    }

    // The window thread must sleep while nothing happens: before Connect,
    // connected, after Disconnect, and while a lost connection waits for
    // its next attempt.
    void idleClientRunsNoPasses() {
        RawServer server;
        App a(server.Port());
        const auto idle = [](const char* when) {
            // A failed check returns from the lambda only: the test is marked as failed, but the
            // later steps still run.
            const uint64_t passes = nettest::PassesWhileIdle();
            QVERIFY2(passes <= nettest::kMaxIdlePassesPerSecond,
                     qPrintable(QString("%1: %2 passes").arg(when).arg(passes)));
        };
        idle("before Connect");
        QVERIFY(a.frame()->RunCommand(ID_FILE_CONNECT));
        QVERIFY(server.WaitPeers(1));
        idle("connected");
        QVERIFY(a.frame()->RunCommand(ID_FILE_DISCONNECT));
        idle("after Disconnect");
        QVERIFY(a.frame()->RunCommand(ID_FILE_CONNECT));
        // Two, because the connection closed by Disconnect is still counted.
        QVERIFY(server.WaitPeers(2));
        server.Stop();
        // The client learns of the loss only when its events are processed, hence the retrying
        // check.
        QTRY_VERIFY(a.doc()->IsReconnecting());
        idle("after the connection was lost");
    }

    void theCountdownsCancelStopsReconnecting() {
        RawServer server;
        App a(server.Port());
        QVERIFY(a.frame()->RunCommand(ID_FILE_CONNECT));
        QVERIFY(server.WaitPeers(1));
        // Read before Stop, since a closed server reports port 0.
        const uint32_t port = server.Port();
        server.Stop();
        QTRY_VERIFY(!a.frame()->ReconnectText().isEmpty());
        QVERIFY(a.frame()->ReconnectText().startsWith(QString("Reconnecting to 127.0.0.1:%1 in ").arg(port)));
        QTest::mouseClick(a.frame()->ReconnectCancelButton(), Qt::LeftButton);
        // Checked without retrying: the click is delivered synchronously, so Cancel must have
        // taken full effect by the time it returns.
        QVERIFY(!a.doc()->IsReconnecting());
        QVERIFY(a.frame()->ReconnectText().isEmpty());
        QVERIFY(!a.frame()->ReconnectCancelButton()->isVisible());
        QCOMPARE(a.frame()->PaneText(kConnectionPane), std::string(kDisconnectedText));
        QVERIFY(a.doc()->CanConnect());
        QVERIFY(!a.doc()->CanDisconnect());
    }

    // Room names travel as bytes: a name that is not valid UTF-8 is sent
    // back exactly, and the list pads by characters, not bytes.
    void roomNamesAreJoinedByteForByteAndPaddedByCharacters() {
        RawServer server;
        App a(server.Port());
        QVERIFY(a.frame()->RunCommand(ID_FILE_CONNECT));
        QVERIFY(server.WaitPeers(1));
        QVERIFY(a.frame()->RunCommand(ID_TOOLS_JOIN_CHAT));
        QVERIFY(server.At(0).WaitFor(protocol::MSG_ROOM_LIST));
        // The first name holds a two-byte character. The second holds the byte FF, which never
        // occurs in valid UTF-8.
        server.At(0).Send(
            protocol::MSG_ROOM_LIST,
            "<rooms><room name=\"Caf\xC3\xA9\" count =\"3\"/><room name=\"x\xFFy\" count =\"0\"/></rooms>");
        auto* rooms =
            static_cast<CQtRoomListWindow*>(a.doc()->m_pChatManager->m_pChatRoomsDlg.get())->Dialog();
        QTRY_VERIFY(rooms->isVisible());
        QListWidget& list = rooms->m_roomList;
        QCOMPARE(list.count(), 2);
        QListWidgetItem* broken = nullptr;
        for (int i = 0; i < list.count(); ++i) {
            // In bytes the name is five long, so padding that counted bytes would leave this row
            // at 39.
            QCOMPARE(list.item(i)->text().size(), 40);  // "Café" is four characters
            // Found by its first letter, because the displayed text cannot carry the FF byte and
            // the row order is not assumed.
            if (list.item(i)->text().startsWith("x")) {
                broken = list.item(i);
            }
        }
        QVERIFY(broken);
        list.setCurrentItem(broken);
        rooms->OnDblClkRoomList();
        std::string body;
        QVERIFY(server.At(0).WaitFor(protocol::MSG_JOIN_ROOM, &body));
        // A name rebuilt from the displayed text would carry the replacement character, EF BF BD,
        // in place of FF: five bytes instead of three.
        QCOMPARE(body, std::string("x\xFFy"));
    }

    // The people list ignores letter case when it sorts and searches, but
    // bob and Bob are two chatters: Bob leaving must not take bob's entry.
    void aLeaverIsRemovedByTheExactName() {
        RawServer server;
        App a(server.Port());
        QVERIFY(a.frame()->RunCommand(ID_FILE_CONNECT));
        QVERIFY(server.WaitPeers(1));
        a.doc()->m_pChatManager->JoinRoom("TALK");
        // The reply below uses the same id as the request, so the request is awaited first.
        QVERIFY(server.At(0).WaitFor(protocol::MSG_JOIN_ROOM));
        std::string list;
        protocol::doc::BeginChatterList(list);
        protocol::doc::AppendChatterEntry(list, {"bob", "127.0.0.1", 7071, 0, 1001});
        protocol::doc::AppendChatterEntry(list, {"Bob", "127.0.0.1", 7072, 0, 1002});
        protocol::doc::EndChatterList(list);
        server.At(0).Send(protocol::MSG_JOIN_ROOM, list);
        auto* room = static_cast<CQtChatRoomWindow*>(a.doc()->m_pChatManager->m_pChatTextDlg.get())->Dialog();
        // Three rows from two entries: the client's own ann is listed as well.
        QTRY_COMPARE(room->m_peopleList.count(), 3);
        server.At(0).Send(protocol::MSG_CHATTER_LEFT, "Bob");
        QTRY_COMPARE(room->m_peopleList.count(), 2);
        QStringList people;
        for (int i = 0; i < room->m_peopleList.count(); ++i) {
            people << room->m_peopleList.item(i)->text();
        }
        // The count alone would also be right if bob had been removed and Bob kept, so the
        // remaining names are compared.
        QCOMPARE(people, (QStringList{"   ann", "   bob"}));
    }

    void menuKeysAreUniqueInEachMenu() {
        RawServer server;
        App a(server.Port());
        for (QMenu* menu : {a.frame()->FileMenu(), a.frame()->ToolsMenu()}) {
            QStringList keys;
            for (QAction* action : menu->actions()) {
                // Actions without an ampersand, such as separators, give -1 and are skipped.
                const int amp = action->text().indexOf('&');
                // "&Option" has no handler and is never enabled: its key cannot clash.
                if (amp >= 0 && action != a.frame()->Action(ID_TOOLS_OPTION)) {
                    // For "E&xit" amp is 1 and the key is "x". Lower case is used because menu
                    // keys ignore case.
                    keys << action->text().mid(amp + 1, 1).toLower();
                }
            }
            // Removing duplicates keeps the order of the rest, so the two lists are equal exactly
            // when no key repeats within this menu.
            QStringList unique = keys;
            unique.removeDuplicates();
            QCOMPARE(keys, unique);
        }
    }

#ifdef VEMOR_CLIENT_PROGRAM
    // Qt Test runs the function of the same name once per row; the column names must match its
    // QFETCH calls.
    void helpAndVersionPrintAndExit_data() {
        QTest::addColumn<QString>("option");
        QTest::addColumn<QString>("starts");
        QTest::newRow("help") << "--help"
                              << "Usage: VemorChat";
        QTest::newRow("version") << "--version"
                                 << "VemorChat 1.0";
    }
    void helpAndVersionPrintAndExit() {
        QFETCH(QString, option);
        QFETCH(QString, starts);
        QProcess program;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // Removed because an offscreen setting inherited from the test run would hide a dependence
        // on a display.
        env.remove("QT_QPA_PLATFORM");  // no window system is needed for these
        env.remove("DISPLAY");
        program.setProcessEnvironment(env);
        program.start(VEMOR_CLIENT_PROGRAM, {option});
        QVERIFY(program.waitForFinished(10000));
        // Checked before the exit code, which means nothing after a crash.
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        QCOMPARE(program.exitCode(), 0);
        QVERIFY2(QString::fromUtf8(program.readAllStandardOutput()).startsWith(starts),
                 qPrintable(QString::fromUtf8(program.readAllStandardError())));
    }

    // Ctrl+C or a termination request closes the window as Exit does, and the
    // program ends with status 0.
    void signalsCloseTheProgramCleanly_data() {
        QTest::addColumn<int>("sig");
        QTest::newRow("SIGINT") << SIGINT;
        QTest::newRow("SIGTERM") << SIGTERM;
    }
    void signalsCloseTheProgramCleanly() {
        QFETCH(int, sig);
        QProcess program;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_QPA_PLATFORM", "offscreen");
        env.insert("VEMOR_MEDIA_TEST_SOURCES", "1");
        env.insert("VEMOR_BROADCAST_PORT", "0");
        env.insert("VEMOR_SETTINGS_DIR", m_dir.path());
        program.setProcessEnvironment(env);
        program.start(VEMOR_CLIENT_PROGRAM, {});
        QVERIFY(program.waitForStarted(5000));
        // Ready once the program catches the signal (its window is up by then).
        const auto catches = [&] {
            QFile status(QString("/proc/%1/status").arg(program.processId()));
            // A process that has already gone has no status file, so the wait below runs into its
            // timeout.
            if (!status.open(QIODevice::ReadOnly)) {
                return false;
            }
            for (const QByteArray& line : status.readAll().split('\n')) {
                if (line.startsWith("SigCgt:")) {
                    // SigCgt is a hexadecimal mask in which signal n has bit n - 1. SIGINT, 2, is
                    // bit 1 (mask 2); SIGTERM, 15, is bit 14 (mask 4000). The shift binds tighter
                    // than the &, so the wanted bit is moved down first and then isolated.
                    return (line.mid(7).trimmed().toULongLong(nullptr, 16) >> (sig - 1) & 1) != 0;
                }
            }
            return false;
        };
        // A signal sent before the handler is installed would take its default action and kill the
        // program.
        QTRY_VERIFY_WITH_TIMEOUT(catches(), 15000);
        QCOMPARE(::kill(static_cast<pid_t>(program.processId()), sig), 0);
        QVERIFY2(program.waitForFinished(15000), "still running after the signal");
        // Death by the signal itself would be reported as CrashExit, so this shows that the
        // program handled it and left on its own.
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        QVERIFY2(program.exitCode() == 0, qPrintable(QString::fromUtf8(program.readAllStandardError())));
    }
#endif
};

// Supplies main with the application object that the widgets need. The moc include after it is
// required because the Q_OBJECT class is defined in a source file.
QTEST_MAIN(ClientSessionTest)
#include "ClientSessionTest.moc"
