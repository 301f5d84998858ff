// How long the client takes to handle a burst of join and leave notices that
// arrive together, with its real windows, wall and players: the window is
// frozen for that long. A scripted loopback server lets the client into a
// room, then writes the whole burst at once, followed by one chat line; the
// time runs from the write until that line is in the transcript.
//
//   QT_QPA_PLATFORM=offscreen build-release/bench/client/client_notice_burst_bench [notices] [runs]
//
// Two shapes of `notices` notices each (10,000 by default), `runs` times (3):
//   pairs  each newcomer leaves right after joining (the room stays small)
//   wave   everyone joins, then everyone leaves (the room grows to half)
#include <QApplication>
#include <QElapsedTimer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "client/chatwindow/ChatTextDlg.h"
#include "client/core/Resource.h"
#include "client/media/ChatView.h"
#include "client/media/MediaPlayer2.h"
#include "client/ui/ChatClientApp.h"
#include "client/ui/MainFrame.h"
#include "client/ui/QtChatWindows.h"
#include "protocol/Catalogue.h"
#include "protocol/Envelope.h"

using namespace client;
using namespace client::core;
using namespace client::ui;
using namespace client::media;

namespace {

std::string Joined(int i) {
    // Peers on a local port nobody listens on: their players fail fast and retry.
    return protocol::envelope::BuildEnvelope(
        protocol::MSG_CHATTER_JOINED, 0,
        protocol::doc::BuildChatterAnnouncement({"peer" + std::to_string(i), "127.0.0.1", 9, 0, 10000 + i}));
}

std::string Left(int i) {
    return protocol::envelope::BuildEnvelope(protocol::MSG_CHATTER_LEFT, 0, "peer" + std::to_string(i));
}

std::string Burst(const std::string& shape, int notices) {
    std::string out;
    const int chatters = notices / 2;
    if (shape == "pairs") {
        for (int i = 0; i < chatters; ++i) {
            out += Joined(i) + Left(i);
        }
    } else {
        for (int i = 0; i < chatters; ++i) {
            out += Joined(i);
        }
        for (int i = 0; i < chatters; ++i) {
            out += Left(i);
        }
    }
    return out + protocol::envelope::BuildEnvelope(protocol::MSG_CHAT_TEXT, 0,
                                                   "<chattext username =\"srv\"  text =\"end of burst\"/>");
}

bool WaitFor(QApplication& app, const std::function<bool()>& done, int ms) {
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > ms) {
            return false;
        }
        app.processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

// One run: milliseconds to handle the burst, or -1.
double Run(QApplication& app, const std::string& shape, int notices, int& players) {
    QTcpServer server;
    server.listen(QHostAddress::LocalHost, 0);
    CChatClientApp client;
    client.InitInstance({"VemorChat"}, {false, true});
    const uint32_t port = server.serverPort();
    client.Ui()->m_loginFn = [port](LoginValues& v) {
        v = {"ann", "127.0.0.1", port};
        return true;
    };
    client.Ui()->m_messageBoxFn = [](const std::string&, MsgBoxButtons) { return MsgBoxResult::No; };
    if (!client.Frame()->RunCommand(ID_FILE_CONNECT) ||
        !WaitFor(
            app, [&] { return server.hasPendingConnections(); }, 5000)) {
        return -1;
    }
    QTcpSocket* peer = server.nextPendingConnection();
    client.Doc()->m_pChatManager->JoinRoom("TALK");
    const std::string reply = protocol::envelope::BuildEnvelope(protocol::MSG_JOIN_ROOM, 0, "dummy");
    peer->write(reply.data(), static_cast<qint64>(reply.size()));
    auto* room =
        static_cast<CQtChatRoomWindow*>(client.Doc()->m_pChatManager->m_pChatTextDlg.get())->Dialog();
    if (!WaitFor(
            app, [&] { return room->isVisible(); }, 5000)) {
        return -1;
    }
    const std::string burst = Burst(shape, notices);
    QElapsedTimer timer;
    timer.start();
    peer->write(burst.data(), static_cast<qint64>(burst.size()));
    if (!WaitFor(
            app, [&] { return room->m_transcript.toPlainText().contains("end of burst"); }, 600000)) {
        return -1;
    }
    const double ms = static_cast<double>(timer.nsecsElapsed()) / 1e6;
    players = static_cast<int>(client.Frame()->GetActiveView()->findChildren<CMediaPlayer2*>().size());
    return ms;
}

}  // namespace

int main(int argc, char** argv) {
    QTemporaryDir settings;
    qputenv("VEMOR_SETTINGS_DIR", settings.path().toUtf8());
    qputenv("XDG_CONFIG_HOME", settings.path().toUtf8());
    qputenv("VEMOR_MEDIA_AUDIO_SINK", "fakesink");
    if (qEnvironmentVariableIsEmpty("QT_LOGGING_RULES")) {
        qputenv("QT_LOGGING_RULES", "vemor.media=false");  // players of absent peers complain
    }
    QApplication app(argc, argv);
    const int notices = argc > 1 ? std::max(2, std::atoi(argv[1])) : 10000;
    const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
    for (const std::string shape : {"pairs", "wave"}) {
        std::vector<double> times;
        int players = 0;
        for (int r = 0; r < runs; ++r) {
            const double ms = Run(app, shape, notices, players);
            if (ms < 0) {
                std::fprintf(stderr, "%s: the burst was not handled\n", shape.c_str());
                return 1;
            }
            times.push_back(ms);
        }
        std::sort(times.begin(), times.end());
        std::printf(
            "%-5s %d notices: median %.1f ms (best %.1f, worst %.1f over %d runs); players after: %d\n",
            shape.c_str(), notices, times[times.size() / 2], times.front(), times.back(), runs, players);
    }
    return 0;
}
