// Broadcast and playback costs on loopback, for the smallest and the largest profile:
// the encoder's CPU use alone and per connected player, each player's CPU use, the time
// from a player's start to its first picture, and the delay from capture to display
// (read from a timestamp drawn into every picture).
//
//   media_bench [--seconds N] [--players N]
//   media_bench --serve PORT [--profile INDEX]   (broadcast test sources until stopped,
//                                                 to watch with gst-play-1.0 http://HOST:PORT/)
//
// The parent process runs the encoder on test sources; a child process (the same
// program with --child) shows the players in a video wall, as the client does.
#include <sys/resource.h>

#include <QApplication>
#include <QCommandLineParser>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QProcess>
#include <QTextStream>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

#include "client/media/ChatView.h"
#include "client/media/FrameStamp.h"
#include "client/media/MediaEncoder.h"
#include "client/media/MediaPlayer2.h"
#include "tests/media/MediaTestSupport.h"

using namespace client;
using namespace client::media;

namespace {

// Adds user and system time of all threads of this process since it started; child processes are
// not in it, so parent and child each measure only themselves. Callers take the difference of two
// calls. With 1 s + 500,000 µs of user time and 0 s + 250,000 µs of system time it returns 1.75.
double CpuSeconds() {
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    return ru.ru_utime.tv_sec + ru.ru_stime.tv_sec + (ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

// Runs the event loop for `ms` without spinning.
void Spin(int ms) {
    // The nested loop keeps delivering timers, sockets and signals while the caller waits. A plain
    // sleep would block this thread, and with it the FrameShown signals that RunPlayers counts on.
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

double Percentile(std::vector<double> v, double p) {
    if (v.empty()) {
        return -1;
    }
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<size_t>(p * (v.size() - 1) + 0.5))];
}

// ---- child: the players ----------------------------------------------------------

int RunPlayers(const QString& url, int count, int seconds) {
    CChatView wall;
    wall.resize(1020, 620);
    wall.OnInitialUpdate();
    wall.show();
    std::vector<std::unique_ptr<CMediaPlayer2>> players;
    // -1 marks a player that has shown no picture yet. The wait below and the FrameShown handler
    // both test for it.
    std::vector<double> firstFrameMs(count, -1);
    std::vector<double> delaysMs;
    bool measuring = false;
    QElapsedTimer clock;
    clock.start();
    std::vector<qint64> started(count);
    for (int i = 0; i < count; ++i) {
        QRect rc;
        // Cells are asked for from 1 on, while the vectors here count from 0.
        wall.GetCellRect(i + 1, rc);
        auto player = std::make_unique<CMediaPlayer2>();
        player->Create(&wall, rc.adjusted(15, 15, -15, -15));
        player->SetMute(true);
        player->SetAutoStart(true);
        CMediaPlayer2* p = player.get();
        // `i` and `p` are captured by value because they end with this pass of the loop; the rest
        // is shared by reference. The first picture sets the start time once, and delays are
        // collected only while `measuring` is set, so start-up pictures do not distort them.
        QObject::connect(p, &CMediaPlayer2::FrameShown, [&, i, p] {
            if (firstFrameMs[i] < 0) {
                firstFrameMs[i] = (clock.nsecsElapsed() - started[i]) / 1e6;
            }
            uint64_t stamp = 0;
            if (measuring && ReadFrameStamp(p->CurrentFrame(), stamp)) {
                // The stamp's age is in microseconds; dividing by 1000.0 keeps the fraction in
                // milliseconds.
                delaysMs.push_back(FrameStampAgeUs(stamp, FrameStampNowUs()) / 1000.0);
            }
        });
        // Taken right before the URL is set, since the player is on auto start, and after the
        // handler is connected, so that the first picture is not missed.
        started[i] = clock.nsecsElapsed();
        player->SetFileName(url);
        players.push_back(std::move(player));
    }
    // Wait for every first picture, then settle.
    QElapsedTimer wait;
    wait.start();
    // Gives up after 10 s, so one player without a picture cannot hang the run; its entry then
    // stays at -1.
    while (wait.elapsed() < 10000 &&
           std::any_of(firstFrameMs.begin(), firstFrameMs.end(), [](double v) { return v < 0; })) {
        Spin(20);
    }
    Spin(1000);
    // The parent waits for this exact line to restart its own CPU and byte counts, so both
    // processes measure about the same window. Without the flush the line would sit in the pipe's
    // buffer until the end.
    std::printf("steady\n");
    std::fflush(stdout);
    measuring = true;
    const double cpu0 = CpuSeconds();
    QElapsedTimer window;
    window.start();
    Spin(seconds * 1000);
    // Percent of one core: 0.5 s of CPU in a 10 s window is 5. The elapsed time is measured rather
    // than taken from `seconds`, because Spin may overrun.
    const double cpu = (CpuSeconds() - cpu0) / (window.elapsed() / 1000.0) * 100.0;
    quint64 reconnects = 0;
    for (auto& p : players) {
        // A player's first connection is no reconnect: 3 connections count as 2.
        reconnects += p->ConnectCount() - 1;
    }
    // One line beginning with "result ", which RunProfile recognises and prints without that word.
    // It is sent while the players still exist, so the parent closes its window with all of them
    // connected.
    std::printf(
        "result players=%d cpu_total=%.2f cpu_per_player=%.3f first_median_ms=%.0f first_max_ms=%.0f "
        "delay_median_ms=%.1f delay_p95_ms=%.1f delay_samples=%zu reconnects=%llu\n",
        count, cpu, cpu / count, Percentile(firstFrameMs, 0.5), Percentile(firstFrameMs, 1.0),
        Percentile(delaysMs, 0.5), Percentile(delaysMs, 0.95), delaysMs.size(),
        static_cast<unsigned long long>(reconnects));
    std::fflush(stdout);
    return 0;
}

// ---- parent: the encoder ---------------------------------------------------------

std::unique_ptr<CMediaEncoder> StartEncoder(const CEncProfile& wanted, int port, bool stamp,
                                            bool open = false) {
    auto enc = mediatest::MakeTestEncoder(wanted.m_strName);  // watched from this machine
    CEncBroadcast* broadcast;
    enc->get_Broadcast(broadcast);
    // The port has to be set before Start; RunProfile passes 0 and asks for the real port
    // afterwards.
    broadcast->put_PortNumber(ENC_PROTOCOL_HTTP, port);
    enc->SetFrameStamp(stamp);
    enc->SetOpenToEveryone(open);  // --serve is for standard players anywhere
    // Start returning is not enough: the encoder must also reach ENC_RUNNING. Otherwise the result
    // is null and the encoder is destroyed here.
    if (enc->Start() != ENC_OK || !mediatest::WaitForRunState(*enc, ENC_RUNNING)) {
        return nullptr;
    }
    return enc;
}

int RunProfile(const CEncProfile& profile, int players, int seconds) {
    // The pictures are stamped because the child derives its delays from the stamps.
    auto enc = StartEncoder(profile, 0, true);
    if (!enc) {
        std::fprintf(stderr, "could not start the encoder\n");
        return 1;
    }
    CEncBroadcast* broadcast;
    enc->get_Broadcast(broadcast);
    int32_t port = 0;
    broadcast->get_PortNumber(ENC_PROTOCOL_HTTP, port);
    // Lets the start-up work pass before the cost without players is taken.
    Spin(1000);
    double cpu0 = CpuSeconds();
    QElapsedTimer t;
    t.start();
    Spin(seconds * 1000);
    const double alone = (CpuSeconds() - cpu0) / (t.elapsed() / 1000.0) * 100.0;

    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationFilePath(),
                {"--child", "--url", QString("mms://127.0.0.1:%1").arg(port), "--players",
                 QString::number(players), "--seconds", QString::number(seconds)});
    QString result;
    double served = -1;
    double kbits = -1;
    uint64_t bytes0 = 0;
    QElapsedTimer window;
    // The second condition picks up lines still buffered after the child has exited, the result
    // line among them.
    while (child.state() != QProcess::NotRunning || child.canReadLine()) {
        child.waitForReadyRead(50);
        while (child.canReadLine()) {
            const QString line = QString::fromUtf8(child.readLine()).trimmed();
            if (line == "steady") {
                cpu0 = CpuSeconds();
                bytes0 = enc->BytesServed();
                window.start();
            } else if (line.startsWith("result")) {
                served = (CpuSeconds() - cpu0) / (window.elapsed() / 1000.0) * 100.0;
                // Bytes to kbit/s per player: 17,500,000 bytes to 14 players in 10 s are
                // 140,000,000 bits, 10,000,000 each, so 1000 kbit/s.
                kbits = (enc->BytesServed() - bytes0) * 8.0 / players / (window.elapsed() / 1000.0) / 1000.0;
                result = line.mid(7);
            }
        }
    }
    const int viewers = players;
    std::printf("%s: %dx%d %d fps, %d + %d bit/s\n", profile.m_strName.c_str(), profile.m_nWidth,
                profile.m_nHeight, profile.m_nFrameRate, profile.m_nVideoBitrate, profile.m_nAudioBitrate);
    std::printf("  encoder cpu alone            %6.2f %% of a core (test sources included)\n", alone);
    // The cost of a player is what the players added, shared out: 10 % alone and 17 % with 14
    // players give 0.5 % each.
    std::printf("  encoder cpu with %2d players  %6.2f %%, %.3f %% per player\n", viewers, served,
                (served - alone) / viewers);
    std::printf("  stream as served            %6.1f kbit/s per player (WebM overhead included)\n", kbits);
    std::printf("  players: %s\n\n", qPrintable(result));
    std::fflush(stdout);
    enc->Stop();
    return result.isEmpty() ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
    // Must come before QApplication, which picks its platform then. A platform set by the user is
    // kept, for example to see the wall.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    // GStreamer's fakesink discards the sound, so no audio device is needed. The child process
    // inherits this setting.
    qputenv(CMediaPlayer2::kAudioSinkEnv, "fakesink");
    QApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addOptions({{"child", "run the players"},
                       {"url", "stream to play", "url"},
                       {"players", "players to connect", "n", "14"},
                       {"seconds", "length of each measurement", "n", "10"},
                       {"serve", "only broadcast test sources on this port", "port"},
                       {"profile", "profile index for --serve", "n", "0"}});
    parser.process(app);
    // toInt gives 0 for text that is no number, so this also keeps the divisions by players and
    // seconds from dividing by zero.
    const int players = std::max(1, parser.value("players").toInt());
    const int seconds = std::max(1, parser.value("seconds").toInt());
    if (parser.isSet("child")) {
        return RunPlayers(parser.value("url"), players, seconds);
    }
    const auto profiles = CEncProfileCollection::BuiltInProfiles();
    if (parser.isSet("serve")) {
        const int index = std::clamp(parser.value("profile").toInt(), 0, int(profiles.size()) - 1);
        auto enc = StartEncoder(profiles[index], parser.value("serve").toInt(), false, true);
        if (!enc) {
            std::fprintf(stderr, "could not start the broadcast\n");
            return 1;
        }
        std::printf("broadcasting %s on port %s\n", profiles[index].m_strName.c_str(),
                    qPrintable(parser.value("serve")));
        std::fflush(stdout);
        return app.exec();
    }
    int rc = RunProfile(profiles.front(), players, seconds);
    // `|=` runs the largest profile even when the smallest failed, and still reports the failure.
    rc |= RunProfile(profiles.back(), players, seconds);
    return rc;
}
