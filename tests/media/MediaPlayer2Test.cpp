// The player widget against real broadcasts on loopback: pictures, a peer that is
// not up yet, one that stops and comes back, and one that sends nothing.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QtTest>
#include <atomic>
#include <thread>

#include "MediaEncoder.h"
#include "MediaPlayer2.h"
#include "MediaTestSupport.h"

using namespace client;

namespace {

int FreePort() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(fd);
    return ntohs(a.sin_port);
}

std::unique_ptr<CMediaEncoder> StartEncoder(int port) {
    auto enc = mediatest::MakeTestEncoder();
    CEncBroadcast* broadcast = nullptr;
    enc->get_Broadcast(broadcast);
    broadcast->put_PortNumber(ENC_PROTOCOL_HTTP, port);
    if (enc->Start() != ENC_OK) {
        return nullptr;
    }
    return enc;
}

bool IsUniform(const QImage& image) {
    const QRgb first = image.pixel(0, image.height() - 1);
    for (int y = 0; y < image.height(); y += 3) {
        for (int x = 0; x < image.width(); x += 3) {
            if (image.pixel(x, y) != first) {
                return false;
            }
        }
    }
    return true;
}

QString Mms(int port) {
    return QString("mms://127.0.0.1:%1").arg(port);
}

}  // namespace

class MediaPlayer2Test : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { qputenv(CMediaPlayer2::kAudioSinkEnv, "fakesink"); }

    void streamUrl_data() {
        QTest::addColumn<QString>("fileName");
        QTest::addColumn<QString>("url");
        QTest::newRow("peer") << "mms://192.168.1.20:7070"
                              << "http://192.168.1.20:7070/";
        QTest::newRow("upper-case scheme, a path") << "MMS://10.0.0.1:8080/x"
                                                   << "http://10.0.0.1:8080/";
        QTest::newRow("no port") << "mms://10.0.0.1"
                                 << "";
        QTest::newRow("port 0 announced by a client without encoder") << "mms://10.0.0.1:0"
                                                                      << "";
        QTest::newRow("http as is") << "http://h:81/live"
                                    << "http://h:81/live";
        QTest::newRow("empty") << ""
                               << "";
        QTest::newRow("other scheme") << "rtsp://h:554/"
                                      << "";
    }
    void streamUrl() {
        QFETCH(QString, fileName);
        QFETCH(QString, url);
        QCOMPARE(CMediaPlayer2::StreamUrlFor(fileName), url);
    }

    void showsThePicturesOfABroadcast() {
        const int port = FreePort();
        auto enc = StartEncoder(port);
        QVERIFY(enc);
        QWidget parent;
        parent.resize(400, 400);
        auto* player = new CMediaPlayer2;
        QVERIFY(player->Create(&parent, QRect(40, 30, 160, 160)));
        QCOMPARE(player->parentWidget(), &parent);
        QCOMPARE(player->geometry(), QRect(40, 30, 160, 160));
        parent.show();
        player->SetAutoStart(true);
        player->SetFileName(Mms(port));
        QTRY_VERIFY_WITH_TIMEOUT(player->FrameCount() >= 5, 8000);
        QCOMPARE(player->CurrentFrame().size(), QSize(160, 120));
        QVERIFY(!IsUniform(player->CurrentFrame()));
        // Painted keeping the aspect: bars above and below a 160 x 120 picture.
        const QImage shown = player->grab().toImage();
        QCOMPARE(shown.pixelColor(80, 5), QColor(Qt::black));
        QVERIFY(!IsUniform(shown.copy(0, 20, 160, 120)));
        player->move(220, 30);  // moved as a widget, keeps playing
        const quint64 frames = player->FrameCount();
        QTRY_VERIFY_WITH_TIMEOUT(player->FrameCount() > frames + 3, 5000);
        player->resize(80, 80);  // pictures follow the widget's size, keeping their aspect
        QTRY_COMPARE_WITH_TIMEOUT(player->CurrentFrame().size(), QSize(80, 60), 5000);
        delete player;  // while pictures are in flight
        QTest::qWait(200);
    }

    void waitsForABroadcasterThatStartsLaterAndFollowsItsRestarts() {
        const int port = FreePort();
        CMediaPlayer2 player;
        player.SetMute(true);
        player.SetAutoStart(true);
        player.SetFileName(Mms(port));
        QTRY_VERIFY_WITH_TIMEOUT(player.ConnectCount() >= 2, CMediaPlayer2::kRetryIntervalMs * 3);
        QVERIFY(!player.HasPicture());

        auto enc = StartEncoder(port);
        QVERIFY(enc);
        QTRY_VERIFY_WITH_TIMEOUT(player.HasPicture(), CMediaPlayer2::kRetryIntervalMs * 4);

        enc->Stop();  // the stream ends: back to the placeholder, and retrying
        QTRY_VERIFY_WITH_TIMEOUT(!player.HasPicture(), 5000);
        const quint64 connects = player.ConnectCount();
        QVERIFY(enc->Start() == ENC_OK);
        QTRY_VERIFY_WITH_TIMEOUT(player.HasPicture() && player.ConnectCount() > connects,
                                 CMediaPlayer2::kRetryIntervalMs * 4);
    }

    void reconnectsToAPeerThatSendsNothingOrGarbage_data() {
        QTest::addColumn<int>("garbageBytes");
        QTest::newRow("frozen: headers, then nothing") << 0;
        QTest::newRow("garbage after the headers") << 65536;
    }
    void reconnectsToAPeerThatSendsNothingOrGarbage() {
        QFETCH(int, garbageBytes);
        // Accepts, answers like a broadcaster, then sends no picture.
        int listener = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a);
        socklen_t len = sizeof a;
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len);
        ::listen(listener, 8);
        std::atomic<int> accepted{0};
        std::thread server([&] {
            std::vector<int> held;
            std::string garbage(static_cast<size_t>(garbageBytes), '\0');
            uint32_t x = 12345;
            for (char& c : garbage) {
                x = x * 1103515245 + 12345;
                c = static_cast<char>(x >> 24);
            }
            while (accepted < 2) {
                int fd = ::accept(listener, nullptr, nullptr);
                if (fd < 0) {
                    break;
                }
                const char head[] = "HTTP/1.0 200 OK\r\nContent-Type: video/webm\r\n\r\n";
                ::send(fd, head, sizeof head - 1, MSG_NOSIGNAL);
                ::send(fd, garbage.data(), garbage.size(), MSG_NOSIGNAL);
                held.push_back(fd);
                ++accepted;
            }
            for (int fd : held) {
                ::close(fd);
            }
        });
        CMediaPlayer2 player;
        player.SetAutoStart(true);
        player.SetFileName(Mms(ntohs(a.sin_port)));
        QTRY_VERIFY_WITH_TIMEOUT(accepted >= 2,
                                 CMediaPlayer2::kNoFrameTimeoutMs + CMediaPlayer2::kRetryIntervalMs + 4000);
        QVERIFY(!player.HasPicture());
        player.Stop();
        ::shutdown(listener, SHUT_RDWR);
        ::close(listener);
        server.join();
    }

    void refusesPicturesLargerThanItsLimit() {
        CEncProfile huge{"huge", "", CMediaPlayer2::kMaxPictureWidth + 128, 1200, 2, 200000, 16000, 1000};
        auto enc = std::make_unique<CMediaEncoder>(std::vector<CEncProfile>{huge});
        CEncSourceGroupCollection* groups;
        CEncSourceGroup* group;
        CEncSource* video;
        CEncProfileCollection* profiles;
        CEncProfile* profile;
        CEncBroadcast* broadcast;
        enc->get_SourceGroupCollection(groups);
        groups->Add("SG_1", group);
        group->AddSource(ENC_SOURCE_VIDEO, video);
        video->SetInput(kTestVideoDevice);
        video->put_Enabled(true);
        enc->get_ProfileCollection(profiles);
        profiles->Item(0, profile);
        group->put_Profile(profile);
        enc->get_Broadcast(broadcast);
        const int port = FreePort();
        broadcast->put_PortNumber(ENC_PROTOCOL_HTTP, port);
        enc->SetAllowedViewers({"127.0.0.1"});
        QCOMPARE(enc->Start(), ENC_OK);
        CMediaPlayer2 player;
        player.SetAutoStart(true);
        player.SetFileName(Mms(port));
        QTRY_VERIFY_WITH_TIMEOUT(player.ConnectCount() >= 2, 10000);
        QCOMPARE(player.FrameCount(), 0u);
    }

    void withoutAutoStartNothingPlays() {
        const int port = FreePort();
        auto enc = StartEncoder(port);
        QVERIFY(enc);
        CMediaPlayer2 player;
        player.SetFileName(Mms(port));
        QTest::qWait(500);
        QCOMPARE(player.ConnectCount(), 0u);
        player.Play();
        QTRY_VERIFY_WITH_TIMEOUT(player.HasPicture(), 5000);
        player.Stop();
        QVERIFY(!player.HasPicture());
    }
};

QTEST_MAIN(MediaPlayer2Test)
#include "MediaPlayer2Test.moc"
