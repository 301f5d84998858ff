// The operator window's application object, driven the way the operator does
// it (through the frame's commands), with real loopback clients.
#include <QAction>
#include <QFile>
#include <QSettings>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "net/Loop.h"
#include "protocol/Catalogue.h"
#include "protocol/Envelope.h"
#include "server/ServerDoc.h"
#include "server/console/ChatServerApp.h"
#include "server/console/ConsoleIds.h"
#include "server/console/MainFrame.h"
#include "server/console/ServerView.h"

using namespace server;
using namespace server::console;

namespace {

// Rows() results are compared with this list as a whole, so the built-in rooms must appear in
// exactly this sequence. They take rows 0 to 5, and a created room starts at row 6.
const QStringList kBuiltIn{"C++", "JAVA", ".NET", "TALK", "TALK_1", "MORE_TALK"};

// A chat client on loopback that runs on the test's Qt loop, beside the server.
class Client {
public:
    // Connecting only begins here. The handlers run while the Qt event loop turns, so a test has
    // to go through one of the Wait methods before it looks at results. The handlers capture this,
    // so the object must stay at its address; lists of clients therefore hold unique_ptr.
    explicit Client(int port) {
        QObject::connect(&m_socket, &QTcpSocket::readyRead, [this] {
            const QByteArray bytes = m_socket.readAll();
            m_nBytes += bytes.size();
            // One readyRead can bring part of a message or several at once. The bytes go to the
            // framer first, and the loop then takes out frames until Pop returns false.
            m_framer.Feed(bytes.constData(), static_cast<std::size_t>(bytes.size()));
            protocol::envelope::Frame f;
            while (m_framer.Pop(f)) {
                // The body is copied into a string of its own, so the stored message does not
                // depend on what the framer does at the next Feed or Pop.
                m_received.push_back({f.id, std::string(f.body)});
            }
        });
        QObject::connect(&m_socket, &QTcpSocket::disconnected, [this] { m_bClosed = true; });
        // A refused connect emits no disconnected signal. Without this handler WaitConnected would
        // sit out its whole timeout instead of returning false at once.
        QObject::connect(&m_socket, &QTcpSocket::errorOccurred, [this](QAbstractSocket::SocketError e) {
            if (e == QAbstractSocket::RemoteHostClosedError || e == QAbstractSocket::ConnectionRefusedError) {
                m_bClosed = true;
            }
        });
        m_socket.connectToHost(QHostAddress::LocalHost, static_cast<quint16>(port));
    }

    // Returns false on a timeout as well as on a refusal. Tests use the negated result to show
    // that nothing listens on a port any more.
    bool WaitConnected() {
        return QTest::qWaitFor(
                   [this] { return m_socket.state() == QAbstractSocket::ConnectedState || m_bClosed; }) &&
               !m_bClosed;
    }
    // The write is buffered and goes out as the event loop runs, so a test must wait for something
    // after Send before it can expect an effect on the server.
    void Send(int32_t id, std::string_view body) {
        const std::string env = protocol::envelope::BuildEnvelope(id, 0, body);
        m_socket.write(env.data(), static_cast<qint64>(env.size()));
    }
    // These fixed values are what the client says about itself. The chatter list shows them in
    // columns 1 to 4, while column 5 comes from the real connection.
    void Login(const std::string& name) {
        protocol::ChatterDescription c{name, "127.0.0.1", 7070, 0, 1000};
        Send(protocol::MSG_LOGIN, protocol::doc::BuildChatterAnnouncement(c));
    }
    // Waits for the next message with `id`; its body, or nullopt.
    bool WaitFor(int32_t id, std::string* body = nullptr) {
        // The search starts at m_nSeen, so a message already handed out cannot satisfy a second
        // wait for the same id. The predicate may run many times during the wait and therefore
        // changes nothing.
        const auto found = [&] {
            for (std::size_t i = m_nSeen; i < m_received.size(); ++i) {
                if (m_received[i].first == id) {
                    return true;
                }
            }
            return false;
        };
        if (!QTest::qWaitFor(found)) {
            return false;
        }
        // Consumes everything up to and including the match. With ids X, Y received and m_nSeen at
        // 0, waiting for Y moves it to 2, and a later wait for X needs a new X. Wait for messages
        // in the order they arrive.
        for (; m_nSeen < m_received.size(); ++m_nSeen) {
            if (m_received[m_nSeen].first == id) {
                if (body != nullptr) {
                    *body = m_received[m_nSeen].second;
                }
                // The return skips the loop's own increment, so the match has to be stepped over
                // here or the next wait would find it again.
                ++m_nSeen;
                return true;
            }
        }
        return false;
    }
    bool WaitClosed(int ms = 5000) {
        return QTest::qWaitFor([this] { return m_bClosed; }, ms);
    }
    bool Closed() const { return m_bClosed; }
    // Counts raw bytes ahead of the framing, so even a fragment of a message shows up.
    qint64 BytesReceived() const { return m_nBytes; }
    // Drops the connection at once and sends no leave message first, so the server has to notice
    // the loss by itself.
    void Close() { m_socket.abort(); }

private:
    QTcpSocket m_socket;
    protocol::envelope::Framer m_framer;
    std::vector<std::pair<int32_t, std::string>> m_received;
    // Index of the first message no wait has consumed yet; it stays at or below m_received.size().
    std::size_t m_nSeen = 0;
    qint64 m_nBytes = 0;
    // Set by a close from either end or by a refused connect, and not reset afterwards: a Client
    // serves for one connection.
    bool m_bClosed = false;
};

// Collects column 0 in display order, so one comparison checks the names, their order and their
// number together.
QStringList Rows(CMainFrame* frame) {
    QStringList out;
    CServerView* view = frame->GetServerView();
    for (int i = 0; i < view->topLevelItemCount(); ++i) {
        out << view->topLevelItem(i)->text(0);
    }
    return out;
}

}  // namespace

// Qt Test runs initTestCase once, and init and cleanup around each test function and each of its
// data rows, so every run begins with a new application. Message boxes and questions go to hooks
// that record the text and return, because a modal box would block the run.
class ChatServerAppTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void startUpShowsAnUntitledWindow();
    void startSeedsTheRoomsAndDisables();
    void clientRoomsAddAndRemoveTheirRows();
    void startOnATakenPortCanBeRetried();
    void newAndOpenDisconnectEveryClient_data();
    void newAndOpenDisconnectEveryClient();
    void saveWritesAnEmptyFileAndKeepsRecentFiles();
    void closingTheWindowClosesConnectionsSilently();
    void socketLayerFailureEndsStartUp();
    void commandLineCanStartAtOnce();
    void statusBarShowsWhereTheServerListens();
    void exitWithClientsConnectedAsksFirst_data();
    void exitWithClientsConnectedAsksFirst();
    void chatterListShowsTheSelectedRoomLive();

private:
    // Starts the application with Start on a free port; returns that port.
    int StartApp();
    void TriggerStart() { m_pApp->GetMainFrame()->Action(ID_START)->trigger(); }
    // The command state is refreshed first, so the answer reflects the application as it is now
    // and not as it was at some earlier update.
    bool StartEnabled() {
        m_pApp->GetMainFrame()->UpdateCommandUI();
        return m_pApp->GetMainFrame()->Action(ID_START)->isEnabled();
    }

    // Deleted with its contents when the test object goes. It is declared ahead of m_pApp, so an
    // application still alive at that point is destroyed first, while the folder exists.
    QTemporaryDir m_config;
    std::unique_ptr<CChatServerApp> m_pApp;
    // Message box texts since the last init(), so size checks count from there.
    QStringList m_boxes;
    QStringList m_questions;
    // What the question hook answers; true agrees to the exit.
    bool m_bAnswer = true;
};

void ChatServerAppTest::initTestCase() {
    // The framework settings go to a scratch folder, never the user's own.
    QVERIFY(m_config.isValid());
    // On Unix QSettings finds the user's folder through this variable. It has to be set before the
    // first application is built, which init() does later.
    qputenv("XDG_CONFIG_HOME", m_config.path().toUtf8());
}

// Some tests also call this directly to get a second application. That clears the recorded texts
// and restores the answer, but leaves the settings folder as it is.
void ChatServerAppTest::init() {
    m_boxes.clear();
    m_pApp = std::make_unique<CChatServerApp>();
    m_pApp->SetMessageBoxHook([this](const QString& text) { m_boxes << text; });
    m_questions.clear();
    m_bAnswer = true;
    // The hook reads m_bAnswer when it is called, so a test can change the answer after init().
    m_pApp->SetQuestionHook([this](const QString& text) {
        m_questions << text;
        return m_bAnswer;
    });
}

void ChatServerAppTest::cleanup() {
    m_pApp.reset();
}

// Port 0 lets the system pick a free port, so runs do not collide; the document then reports the
// real one. The result is 0 both when InitInstance fails and when nothing listens afterwards, so
// callers check for a port above 0.
int ChatServerAppTest::StartApp() {
    m_pApp->SetStartPort(0);
    if (!m_pApp->InitInstance({"VemorChatServer"})) {
        return 0;
    }
    TriggerStart();
    return m_pApp->GetServerDoc()->ListeningPort();
}

void ChatServerAppTest::startUpShowsAnUntitledWindow() {
    QVERIFY(m_pApp->InitInstance({"VemorChatServer"}));
    CMainFrame* frame = m_pApp->GetMainFrame();
    QVERIFY(frame->isVisible());
    QCOMPARE(frame->windowTitle(), QString("Untitled - VemorChatServer"));
    QVERIFY(Rows(frame).isEmpty());
    QVERIFY(StartEnabled());
    // Port 0 from the document means there is no listener yet; creating the window alone does not
    // open one.
    QCOMPARE(m_pApp->GetServerDoc()->ListeningPort(), 0);
    QVERIFY(m_boxes.isEmpty());
}

void ChatServerAppTest::startSeedsTheRoomsAndDisables() {
    const int port = StartApp();
    QVERIFY(port > 0);
    QVERIFY(m_pApp->IsStarted());
    QCOMPARE(Rows(m_pApp->GetMainFrame()), kBuiltIn);
    QVERIFY(!StartEnabled());
    QVERIFY(m_pApp->GetMainFrame()->GetDetailView()->topLevelItemCount() == 0);

    // A client is served on the window's thread.
    Client ann(port);
    QVERIFY(ann.WaitConnected());
    ann.Login("ann");
    ann.Send(protocol::MSG_ROOM_LIST, protocol::kRoomListRequestBody);
    std::string list;
    QVERIFY(ann.WaitFor(protocol::MSG_ROOM_LIST, &list));
    for (const QString& name : kBuiltIn) {
        // The quotes are part of the search. TALK is the beginning of TALK_1, so a bare search for
        // it would succeed on the longer name alone.
        QVERIFY2(list.find("name=\"" + name.toStdString() + "\"") != std::string::npos, list.c_str());
    }
}

void ChatServerAppTest::clientRoomsAddAndRemoveTheirRows() {
    const int port = StartApp();
    QVERIFY(port > 0);
    CMainFrame* frame = m_pApp->GetMainFrame();
    std::vector<std::unique_ptr<Client>> clients;
    // Each client waits for its reply before the next one connects. That fixes the order of
    // creation, and with it Alpha in row 6, Beta in 7 and Gamma in 8.
    for (const char* room : {"Alpha", "Beta", "Gamma"}) {
        clients.push_back(std::make_unique<Client>(port));
        Client& c = *clients.back();
        QVERIFY(c.WaitConnected());
        c.Login(std::string("owner of ") + room);
        c.Send(protocol::MSG_CREATE_ROOM, room);
        std::string reply;
        // The creator is put into the new room, so the answer to a create request arrives under
        // the join id.
        QVERIFY(c.WaitFor(protocol::MSG_JOIN_ROOM, &reply));
        QCOMPARE(reply, std::string(protocol::kEmptyRoomReply));
    }
    QCOMPARE(Rows(frame), (kBuiltIn + QStringList{"Alpha", "Beta", "Gamma"}));

    // Beta, between Alpha and Gamma, empties by a leave: its own row goes.
    clients[1]->Send(protocol::MSG_LEAVE_ROOM, "Beta");
    // No reply to the leave is awaited, so the comparison is retried while the event loop delivers
    // the message.
    QTRY_COMPARE(Rows(frame), (kBuiltIn + QStringList{"Alpha", "Gamma"}));
    CRoom* gamma = m_pApp->GetServerDoc()->FindRoom("Gamma");
    QVERIFY(gamma != nullptr && gamma->m_pRowHandle != nullptr);
    // Gamma was row 8, after six built-in rooms, Alpha and Beta. With Beta's row gone it moves up
    // to 7, and its handle must follow.
    QCOMPARE(*gamma->m_pRowHandle, 7);

    // Gamma, now last, empties by a disconnect; then Alpha, now first of the
    // created rooms.
    clients[2]->Close();
    QTRY_COMPARE(Rows(frame), (kBuiltIn + QStringList{"Alpha"}));
    clients[0]->Send(protocol::MSG_LEAVE_ROOM, "Alpha");
    QTRY_COMPARE(Rows(frame), kBuiltIn);

    // The last chatter leaving a built-in room leaves its row.
    clients[1]->Send(protocol::MSG_JOIN_ROOM, "TALK");
    QVERIFY(clients[1]->WaitFor(protocol::MSG_JOIN_ROOM));
    clients[1]->Send(protocol::MSG_LEAVE_ROOM, "TALK");
    // An unchanged list gives nothing to wait for. The room list request follows the leave on the
    // same connection, so its reply marks the point where the leave has been dealt with.
    clients[1]->Send(protocol::MSG_ROOM_LIST, protocol::kRoomListRequestBody);
    QVERIFY(clients[1]->WaitFor(protocol::MSG_ROOM_LIST));
    QCOMPARE(Rows(frame), kBuiltIn);
}

void ChatServerAppTest::startOnATakenPortCanBeRetried() {
    // Another program holds the port on every interface.
    auto blocker = std::make_unique<QTcpServer>();
    // The system picks the port here, and the application is then pointed at the same number.
    QVERIFY(blocker->listen(QHostAddress::AnyIPv4, 0));
    const int port = blocker->serverPort();
    m_pApp->SetStartPort(port);
    QVERIFY(m_pApp->InitInstance({"VemorChatServer"}));

    TriggerStart();
    QVERIFY(!m_pApp->IsStarted());
    QVERIFY(StartEnabled());
    // The rooms are added only by a Start that succeeds; otherwise a retry would find them already
    // there.
    QVERIFY(Rows(m_pApp->GetMainFrame()).isEmpty());
    // The operator is told where and why, and the status bar says so too.
    QCOMPARE(m_boxes.size(), 1);
    QVERIFY2(m_boxes[0].contains(QString("0.0.0.0:%1").arg(port)), qPrintable(m_boxes[0]));
    QVERIFY2(m_boxes[0].contains("address already in use"), qPrintable(m_boxes[0]));
    QCOMPARE(m_pApp->GetMainFrame()->ListenText(), QString("Not listening"));

    // Destroying the blocker closes its listening socket. The same application object then tries
    // the same port again, without another InitInstance.
    blocker.reset();
    TriggerStart();
    QVERIFY(m_pApp->IsStarted());
    QVERIFY(!StartEnabled());
    QCOMPARE(Rows(m_pApp->GetMainFrame()), kBuiltIn);
    QCOMPARE(m_pApp->GetServerDoc()->ListeningPort(), port);
    // Still the one message from the failed attempt: a successful retry adds none.
    QCOMPARE(m_boxes.size(), 1);
    Client c(port);
    QVERIFY(c.WaitConnected());
}

void ChatServerAppTest::newAndOpenDisconnectEveryClient_data() {
    QTest::addColumn<int>("command");
    // Each row gets its own init() and cleanup(), so New and Open both begin with a freshly
    // started server.
    QTest::newRow("New") << int(ID_FILE_NEW);
    QTest::newRow("Open") << int(ID_FILE_OPEN);
}

void ChatServerAppTest::newAndOpenDisconnectEveryClient() {
    QFETCH(int, command);
    const int port = StartApp();
    QVERIFY(port > 0);
    QTemporaryDir dir;
    const QString file = dir.filePath("rooms.vemor");
    {
        // Gives Open an existing, empty file. The inner block closes it again before the command
        // runs.
        QFile f(file);
        QVERIFY(f.open(QIODevice::WriteOnly));
    }
    // Answers a file dialog with the path at once, where a real one would wait for input.
    m_pApp->SetFileDialogHook([&](bool, const QString&) { return file; });

    Client ann(port), bob(port);
    QVERIFY(ann.WaitConnected());
    QVERIFY(bob.WaitConnected());
    ann.Login("ann");
    ann.Send(protocol::MSG_CREATE_ROOM, "Cool");
    QVERIFY(ann.WaitFor(protocol::MSG_JOIN_ROOM));
    // A client counts as connected as soon as the system completes the handshake, which can be
    // before the server accepts it. Ann's reply proves only her own connection, so both are
    // awaited here.
    QTRY_COMPARE(m_pApp->GetServerDoc()->m_connections.size(), std::size_t(2));

    m_pApp->GetMainFrame()->Action(command)->trigger();
    QVERIFY(ann.WaitClosed());
    QVERIFY(bob.WaitClosed());
    QVERIFY(m_pApp->GetServerDoc()->m_connections.empty());
    // The rows stay, Start stays off, and nobody new gets in.
    QCOMPARE(Rows(m_pApp->GetMainFrame()), (kBuiltIn + QStringList{"Cool"}));
    QVERIFY(!StartEnabled());
    Client late(port);
    QVERIFY(!late.WaitConnected());
    // Open puts the file's name in the title, while New goes back to Untitled.
    QCOMPARE(m_pApp->GetMainFrame()->windowTitle(), command == ID_FILE_OPEN
                                                        ? QString("rooms.vemor - VemorChatServer")
                                                        : QString("Untitled - VemorChatServer"));
    QVERIFY(m_boxes.isEmpty());
}

void ChatServerAppTest::saveWritesAnEmptyFileAndKeepsRecentFiles() {
    QVERIFY(m_pApp->InitInstance({"VemorChatServer"}));
    QTemporaryDir dir;
    QString next;
    // The hook captures next by reference, so assigning to it decides what the following Save
    // dialog returns.
    m_pApp->SetFileDialogHook([&](bool save, const QString&) { return save ? next : QString(); });

    // Save of an untitled document asks for a name and writes nothing into it.
    next = dir.filePath("first.vemor");
    {
        QFile f(next);
        QVERIFY(f.open(QIODevice::WriteOnly));
        // Twelve bytes of old text, so that a size of 0 after the save proves the file was
        // truncated and not merely left alone.
        f.write("old contents");
    }
    m_pApp->GetMainFrame()->Action(ID_FILE_SAVE)->trigger();
    QCOMPARE(QFileInfo(next).size(), 0);
    QCOMPARE(m_pApp->GetMainFrame()->windowTitle(), QString("first.vemor - VemorChatServer"));

    // A titled document saves in place without asking.
    next.clear();
    m_pApp->GetMainFrame()->Action(ID_FILE_SAVE)->trigger();
    QVERIFY(QFileInfo::exists(dir.filePath("first.vemor")));

    // Saving into a folder that does not exist says so and changes nothing.
    QVERIFY(!m_pApp->SaveDocumentFile(dir.filePath("missing/x.vemor")));
    QCOMPARE(m_boxes.size(), 1);
    QCOMPARE(m_pApp->GetPathName(), dir.filePath("first.vemor"));

    // The recent-file list keeps the last four, newest first, in the framework settings.
    QStringList names;
    // Five saves leave names as f4, f3, f2, f1, f0. The list keeps the first four, so f0 and the
    // earlier first.vemor drop out, and File4 is f1.
    for (int i = 0; i < 5; ++i) {
        names.prepend(dir.filePath(QString("f%1.vemor").arg(i)));
        QVERIFY(m_pApp->SaveDocumentFile(names.front()));
    }
    QCOMPARE(m_pApp->RecentFiles(), names.mid(0, kMaxRecentFiles));
    // The stored list is read back only once the application is gone, so the check covers what it
    // leaves behind at its end.
    m_pApp.reset();
    QSettings settings(kSettingsCompany, kAppTitle);
    QCOMPARE(settings.value("Recent File List/File1").toString(), names[0]);
    QCOMPARE(settings.value("Recent File List/File4").toString(), names[3]);
    QVERIFY(!settings.contains("Recent File List/File5"));

    // ... and the next start reads it back; a file that cannot be opened
    // ends start-up with a message.
    init();
    QCOMPARE(m_pApp->InitInstance({"VemorChatServer", dir.filePath("nothing-here")}), false);
    // The file that could not be opened must not enter the list either.
    QCOMPARE(m_pApp->RecentFiles(), names.mid(0, kMaxRecentFiles));
    QCOMPARE(m_boxes.size(), 1);
}

void ChatServerAppTest::closingTheWindowClosesConnectionsSilently() {
    const int port = StartApp();
    QVERIFY(port > 0);
    Client ann(port), bob(port);
    QVERIFY(ann.WaitConnected());
    QVERIFY(bob.WaitConnected());
    ann.Login("ann");
    ann.Send(protocol::MSG_JOIN_ROOM, "TALK");
    QVERIFY(ann.WaitFor(protocol::MSG_JOIN_ROOM));
    bob.Login("bob");
    // Bob's login gets no reply to wait for, so the connection count shows when the server has
    // accepted both clients.
    QTRY_COMPARE(m_pApp->GetServerDoc()->m_connections.size(), std::size_t(2));
    // Taken after the join reply has been read; whatever ann receives beyond this figure was sent
    // because of the close.
    const qint64 annBefore = ann.BytesReceived();

    QVERIFY(m_pApp->GetMainFrame()->close());  // the operator agrees to disconnect them
    // The document goes with the window, so the remaining checks are made from the clients' side.
    QCOMPARE(m_pApp->GetServerDoc(), nullptr);
    QVERIFY(ann.WaitClosed());
    QVERIFY(bob.WaitClosed());
    // Compared after WaitClosed, because bytes sent ahead of an orderly close arrive before the
    // close itself.
    QCOMPARE(ann.BytesReceived(), annBefore);
    QCOMPARE(bob.BytesReceived(), qint64(0));
    Client late(port);
    QVERIFY(!late.WaitConnected());
}

void ChatServerAppTest::socketLayerFailureEndsStartUp() {
    // An empty pointer from the factory plays the part of a socket layer that cannot start.
    // Start-up must then end before a main window exists.
    m_pApp->SetLoopFactory([] { return std::unique_ptr<net::CLoop>(); });
    QVERIFY(!m_pApp->InitInstance({"VemorChatServer"}));
    QCOMPARE(m_boxes, QStringList{"Windows sockets initialization failed."});
    QCOMPARE(m_pApp->GetMainFrame(), nullptr);
}

void ChatServerAppTest::commandLineCanStartAtOnce() {
    // The port can be given as one argument with an equals sign or as two, as the loop below does.
    // With --start no command has to be triggered.
    QVERIFY(m_pApp->InitInstance({"VemorChatServer", "--port=0", "--start"}));
    QVERIFY(m_pApp->IsStarted());
    QVERIFY(!StartEnabled());
    QCOMPARE(Rows(m_pApp->GetMainFrame()), kBuiltIn);
    QVERIFY(m_pApp->GetServerDoc()->ListeningPort() > 0);

    // One value above 65535, one that is not a number and one below zero. Each must give exactly
    // one message and no window.
    for (const char* bad : {"70000", "x", "-1"}) {
        init();
        QVERIFY(!m_pApp->InitInstance({"VemorChatServer", "--port", bad}));
        QCOMPARE(m_boxes.size(), 1);
        QCOMPARE(m_pApp->GetMainFrame(), nullptr);
    }
}

void ChatServerAppTest::statusBarShowsWhereTheServerListens() {
    // A port on the command line does not start the server by itself.
    QVERIFY(m_pApp->InitInstance({"VemorChatServer", "--port", "0"}));
    CMainFrame* frame = m_pApp->GetMainFrame();
    QCOMPARE(frame->ListenText(), QString("Not listening"));
    TriggerStart();
    const int port = m_pApp->GetServerDoc()->ListeningPort();
    QVERIFY(port > 0);
    // The pane shows the port the system assigned, not the 0 that was asked for.
    QCOMPARE(frame->ListenText(), QString("Listening on 0.0.0.0:%1").arg(port));
    frame->Action(ID_FILE_NEW)->trigger();  // closes the listener
    QCOMPARE(frame->ListenText(), QString("Not listening"));

    init();
    QVERIFY(m_pApp->InitInstance({"VemorChatServer", "--listen", "127.0.0.1", "--port=0", "--start"}));
    QCOMPARE(m_pApp->GetMainFrame()->ListenText(),
             QString("Listening on 127.0.0.1:%1").arg(m_pApp->GetServerDoc()->ListeningPort()));
    QVERIFY(m_boxes.isEmpty());
}

void ChatServerAppTest::exitWithClientsConnectedAsksFirst_data() {
    QTest::addColumn<int>("clients");
    QTest::addColumn<bool>("answer");
    QTest::addColumn<bool>("byMenu");
    // The answer is false here on purpose: with nobody connected the exit has to go through
    // without asking, so the refusal must have no effect.
    QTest::newRow("nobody connected: no question") << 0 << false << true;
    QTest::newRow("two connected, stay (Exit)") << 2 << false << true;
    QTest::newRow("two connected, stay (window closed)") << 2 << false << false;
    QTest::newRow("one connected, exit") << 1 << true << true;
}
void ChatServerAppTest::exitWithClientsConnectedAsksFirst() {
    QFETCH(int, clients);
    QFETCH(bool, answer);
    QFETCH(bool, byMenu);
    const int port = StartApp();
    QVERIFY(port > 0);
    std::vector<std::unique_ptr<Client>> connected;
    for (int i = 0; i < clients; ++i) {
        connected.push_back(std::make_unique<Client>(port));
        QVERIFY(connected.back()->WaitConnected());
    }
    // These clients never log in, so the number in the question is that of open connections, not
    // of named chatters.
    QTRY_COMPARE(m_pApp->GetServerDoc()->m_connections.size(), std::size_t(clients));
    m_bAnswer = answer;
    CMainFrame* frame = m_pApp->GetMainFrame();
    if (byMenu) {
        frame->Action(ID_APP_EXIT)->trigger();
    } else {
        frame->close();
    }
    // One question for the whole exit, however many clients there are.
    QCOMPARE(m_questions.size(), clients > 0 ? 1 : 0);
    if (clients > 0) {
        QVERIFY2(m_questions[0].contains(QString::number(clients)), qPrintable(m_questions[0]));
    }
    // The window stays only if a question was asked and refused: 2 clients with false gives true,
    // 0 with false or 1 with true gives false.
    const bool stays = clients > 0 && !answer;
    QCOMPARE(frame->isVisible(), stays);
    QCOMPARE(m_pApp->GetServerDoc() != nullptr, stays);
    for (auto& c : connected) {
        if (stays) {
            // A close that should not happen cannot be waited for, so the event loop runs for 20
            // ms to let a wrong one arrive.
            QTest::qWait(20);
            QVERIFY(!c->Closed());
        } else {
            QVERIFY(c->WaitClosed());
        }
    }
}

void ChatServerAppTest::chatterListShowsTheSelectedRoomLive() {
    const int port = StartApp();
    QVERIFY(port > 0);
    CMainFrame* frame = m_pApp->GetMainFrame();
    CServerView* rooms = frame->GetServerView();
    CDetailView* chatters = frame->GetDetailView();
    // Reads the widget afresh on each call, so it can be used inside the retrying checks.
    const auto names = [chatters] {
        QStringList out;
        for (int i = 0; i < chatters->topLevelItemCount(); ++i)
            out << chatters->topLevelItem(i)->text(0);
        return out;
    };
    // Needs exactly one row of that name. A failing QVERIFY leaves through a plain return, so this
    // lambda must not return a value.
    const auto select = [rooms](const QString& name) {
        const auto found = rooms->findItems(name, Qt::MatchExactly, 0);
        QVERIFY(found.size() == 1);
        rooms->setCurrentItem(found.front());
    };
    Client ann(port), bob(port), carl(port);
    // The clients join one after another, each waiting for its reply, which fixes the order ann,
    // bob in TALK. Pointers are used because a Client cannot be copied.
    for (auto [c, name, room] : {std::tuple{&ann, "ann", "TALK"}, std::tuple{&bob, "bob", "TALK"},
                                 std::tuple{&carl, "carl", "JAVA"}}) {
        QVERIFY(c->WaitConnected());
        c->Login(name);
        c->Send(protocol::MSG_JOIN_ROOM, room);
        QVERIFY(c->WaitFor(protocol::MSG_JOIN_ROOM));
    }
    select("TALK");
    QCOMPARE(names(), (QStringList{"ann", "bob"}));
    const QTreeWidgetItem* row = chatters->topLevelItem(0);
    QCOMPARE(row->text(1), QString("127.0.0.1"));  // as announced
    QCOMPARE(row->text(2), QString("7070"));
    QCOMPARE(row->text(3), QString("0"));
    QCOMPARE(row->text(4), QString("1000"));
    QVERIFY2(row->text(5).startsWith("127.0.0.1:"), qPrintable(row->text(5)));  // the connection's own

    // Live: joins, leaves and closed connections show at once.
    carl.Send(protocol::MSG_JOIN_ROOM, "TALK");
    QTRY_COMPARE(names(), (QStringList{"ann", "bob", "carl"}));
    bob.Send(protocol::MSG_LEAVE_ROOM, "TALK");
    QTRY_COMPARE(names(), (QStringList{"ann", "carl"}));
    // No leave message is sent; losing the connection must take ann out of the list too.
    ann.Close();
    QTRY_COMPARE(names(), QStringList{"carl"});
    select("JAVA");
    QCOMPARE(names(), QStringList{"carl"});
    // Nobody joined this room, so selecting it has to clear the names of the one shown before.
    select("C++");
    QCOMPARE(names(), QStringList());

    // A created room's list goes with the room.
    bob.Send(protocol::MSG_CREATE_ROOM, "Own");
    QVERIFY(bob.WaitFor(protocol::MSG_JOIN_ROOM));
    // select() demands exactly one match, so the new row has to be there first.
    QTRY_VERIFY(!rooms->findItems("Own", Qt::MatchExactly, 0).isEmpty());
    select("Own");
    QCOMPARE(names(), QStringList{"bob"});
    // Bob is the room's only member, so losing him removes the room and the selected row with it.
    bob.Close();
    QTRY_VERIFY(rooms->findItems("Own", Qt::MatchExactly, 0).isEmpty());
    // Which row becomes current after the removal is left open, so the check asks only that bob is
    // gone, not that the list is empty.
    QTRY_VERIFY(!names().contains("bob"));

    // New empties every room's list; closing the window leaves nothing behind.
    select("TALK");
    frame->Action(ID_FILE_NEW)->trigger();
    QTRY_COMPARE(names(), QStringList());
    QVERIFY(frame->close());
}

QTEST_MAIN(ChatServerAppTest)
#include "ChatServerAppTest.moc"
