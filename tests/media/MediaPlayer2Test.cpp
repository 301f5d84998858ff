// The player widget and its stream source against real broadcasts on loopback:
// pictures, a peer that is not up yet, one that stops and comes back, one that sends nothing, and peers that
// answer with something else than a broadcast.
#include <sys/socket.h>
#include <unistd.h>

#include <QtTest>
#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "client/media/ChatView.h"
#include "client/media/MediaEncoder.h"
#include "client/media/MediaPlayer2.h"
#include "client/media/PeerStream.h"
#include "tests/media/MediaTestSupport.h"

using namespace client;
using namespace client::media;

namespace {

using mediatest::FreePort;

// A broadcast of the test sources on `port`; with `camera` false, sound only (as a
// machine without a camera broadcasts).
std::unique_ptr<CMediaEncoder> StartEncoder(int port, bool camera = true) {
    // The helper hands back an encoder with video and sound enabled and its port at 0; the steps
    // below change both settings before Start, so the broadcast comes up with them in force.
    auto enc = mediatest::MakeTestEncoder();
    if (!camera) {
        CEncSourceGroupCollection* groups = nullptr;
        CEncSourceGroup* group = nullptr;
        CEncSource* video = nullptr;
        enc->get_SourceGroupCollection(groups);
        groups->Item(0, group);
        group->SourceOfKind(ENC_SOURCE_VIDEO, video);
        video->put_Enabled(false);
    }
    CEncBroadcast* broadcast = nullptr;
    enc->get_Broadcast(broadcast);
    // A fixed port lets a test give the player its address before the broadcast is up, and lets an
    // encoder that is stopped and started come back under the same address.
    broadcast->put_PortNumber(ENC_PROTOCOL_HTTP, port);
    if (enc->Start() != ENC_OK) {
        return nullptr;
    }
    return enc;
}

// Compares every third pixel in both directions with the bottom left one. This tells a real
// picture from a plain area cheaply, but a detail less than three pixels wide can slip between the
// samples.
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

// A peer on loopback that answers every connection its own way: `answer` gets the
// connection once its request has arrived and may write to it; the connection stays
// open until the peer goes unless `answer` returns false. Counts connections and when
// they came.
class CFakePeer {
public:
    using Answer = std::function<bool(int fd)>;
    // Listens before the constructor returns, so a player can connect at once. The thread starts
    // in the body, after the members are constructed, because Serve uses some that are declared
    // after m_thread.
    explicit CFakePeer(Answer answer) : m_answer(std::move(answer)) {
        m_listener = mediatest::ListenLoopback(m_port);
        m_thread = std::thread([this] { Serve(); });
    }
    // The shutdown makes the blocked accept fail, which ends Serve. The listener is closed after
    // the join so that its number cannot be reused while the thread still waits on it, and by then
    // nobody else touches m_held.
    ~CFakePeer() {
        ::shutdown(m_listener, SHUT_RDWR);
        m_thread.join();
        ::close(m_listener);
        for (int fd : m_held) {
            ::close(fd);
        }
    }
    int Port() const { return m_port; }
    int Connections() const {
        std::lock_guard<std::mutex> lock(m_lock);
        return static_cast<int>(m_times.size());
    }
    // Seconds between connection i - 1 and i.
    double Gap(int i) const {
        // Counts from 1: Gap(1) is the time between the first and the second connection. An i past
        // the last connection makes at() throw.
        std::lock_guard<std::mutex> lock(m_lock);
        return std::chrono::duration<double>(m_times.at(i) - m_times.at(i - 1)).count();
    }

private:
    // Takes one connection at a time; others wait in the listen backlog while a request is read or
    // an answer is written.
    void Serve() {
        for (;;) {
            int fd = ::accept(m_listener, nullptr, nullptr);
            if (fd < 0) {
                return;
            }
            {
                // The time is taken at accept, before the request is read, so that Gap measures
                // when the player came. The lock is dropped before the slow reading, and the test
                // thread can count meanwhile.
                std::lock_guard<std::mutex> lock(m_lock);
                m_times.push_back(std::chrono::steady_clock::now());
            }
            std::string request;  // the whole head, so that closing does not reset the connection
            while (request.find("\r\n\r\n") == std::string::npos) {
                // Asks for a single byte each time, so reading stops exactly at the blank line. An
                // empty result means the client hung up or was silent for 2 s; the answer is
                // called even then.
                const std::string more = mediatest::ReadSome(fd, 1, 2000);
                if (more.empty()) {
                    break;
                }
                request += more;
            }
            if (m_answer(fd)) {
                // Held connections are neither read nor closed until the destructor, so the player
                // sees a peer that is up but silent.
                m_held.push_back(fd);
            } else {
                ::close(fd);
            }
        }
    }
    Answer m_answer;
    int m_listener = -1;
    int m_port = 0;
    std::thread m_thread;
    std::vector<int> m_held;
    mutable std::mutex m_lock;
    std::vector<std::chrono::steady_clock::time_point> m_times;
};

// MSG_NOSIGNAL turns a write to a connection the player has closed into a false result; without it
// SIGPIPE would end the whole test program.
bool Send(int fd, const std::string& bytes) {
    return ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
}

// A few seconds of stream made by a GStreamer pipeline ending in "filesink location=%1".
std::string MakeStream(const QString& description) {
    // The directory and the file in it are deleted when the function returns, so the bytes are
    // read into the result first.
    QTemporaryDir dir;
    const QString file = dir.filePath("stream");
    GError* err = nullptr;
    // The parser can report an error and still return a pipeline, so the pointer decides and not
    // err.
    GstElement* pipeline = gst_parse_launch(description.arg(file).toUtf8().constData(), &err);
    g_clear_error(&err);
    if (!pipeline) {
        return {};
    }
    gst_element_set_state(pipeline, GST_STATE_PLAYING);
    GstBus* bus = gst_element_get_bus(pipeline);
    // A pipeline whose sources have a num-buffers limit ends by itself, and the message comes once
    // the sink has everything. An error or the 10 s limit ends the wait too, and the file is then
    // read as it stands.
    if (GstMessage* msg = gst_bus_timed_pop_filtered(bus, 10 * GST_SECOND,
                                                     GstMessageType(GST_MESSAGE_EOS | GST_MESSAGE_ERROR))) {
        gst_message_unref(msg);
    }
    gst_object_unref(bus);
    // Going to the NULL state closes the file, so everything is written before it is read below;
    // GStreamer also requires this state before the last reference is dropped.
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(pipeline);
    QFile f(file);
    // A file that cannot be opened gives an empty string, which the caller checks for.
    return f.open(QIODevice::ReadOnly) ? f.readAll().toStdString() : std::string();
}

}  // namespace

// QtTest runs each private slot as a test; one ending in _data fills the table for the slot of the
// same name, which then runs once per row. The players live on the test's thread, so waits use
// QTRY macros and qWait, which keep the event loop running, while CFakePeer answers on its own
// thread.
class MediaPlayer2Test : public QObject {
    Q_OBJECT
private slots:
    // Runs before the tests, so it is in place before the first player exists; the sound then goes
    // to a sink that discards it and no sound device is needed.
    void initTestCase() { qputenv(CMediaPlayer2::kAudioSinkEnv, "fakesink"); }

    // An empty url means that the name gives no stream address. An mms name comes out as http with
    // its numeric address and port alone, so a path such as /x is dropped, whereas an http name is
    // passed through unchanged.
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
        QTest::newRow("https is another scheme") << "https://h/"
                                                 << "";
        QTest::newRow("a file is another scheme") << "file:///etc/passwd"
                                                  << "";
        QTest::newRow("a host name to look up") << "mms://example.org:7070"
                                                << "";
        QTest::newRow("a user before the address") << "mms://x@10.0.0.1:7070"
                                                   << "";
        QTest::newRow("a short-hand address") << "mms://10.1:7070"
                                              << "";
        QTest::newRow("port past 65535") << "mms://10.0.0.1:65536"
                                         << "";
        // The port is what stands before the question mark, 80; the :7070 behind it belongs to the
        // query and must not be taken for the port.
        QTest::newRow("an address made of a query") << "mms://10.0.0.1:80?:7070"
                                                    << "http://10.0.0.1:80/";
    }

    // Each wait is twice the last, up to 60000 ms: 8000 gives 16000, but 32000 would give 64000
    // and is cut to 60000.
    void retryWaitsDoubleUpToAMinute_data() {
        QTest::addColumn<int>("after");
        QTest::addColumn<int>("next");
        QTest::newRow("first") << 2000 << 4000;
        QTest::newRow("then") << 8000 << 16000;
        QTest::newRow("capped") << 32000 << 60000;
        QTest::newRow("stays") << 60000 << 60000;
    }
    void retryWaitsDoubleUpToAMinute() {
        QFETCH(int, after);
        QFETCH(int, next);
        QCOMPARE(CMediaPlayer2::NextRetryIntervalMs(after), next);
    }

    // With waits of 2 s and then 4 s the connections come at about 0, 2 and 6 s. The next would
    // follow 8 s later, so the count must still be 3 half a second after the third.
    void backsOffFromAnAddressWhereNobodyBroadcastsAndStartsOverWhenAnnouncedAgain() {
        CFakePeer nobody([](int) { return false; });  // hangs up at once
        CMediaPlayer2 player;
        player.SetMute(true);
        player.SetAutoStart(true);
        player.SetFileName(Mms(nobody.Port()));
        QTRY_VERIFY_WITH_TIMEOUT(nobody.Connections() >= 3, 10000);
        QTest::qWait(500);
        QCOMPARE(nobody.Connections(), 3);
        // The bounds leave room for a slow machine but keep the two waits apart: 2 s fits the
        // first range and not the second, and 4 s the other way round.
        QVERIFY2(nobody.Gap(1) > 1.5 && nobody.Gap(1) < 3.0, qPrintable(QString::number(nobody.Gap(1))));
        QVERIFY2(nobody.Gap(2) > 3.5 && nobody.Gap(2) < 5.5, qPrintable(QString::number(nobody.Gap(2))));
        // The chatter announces the address again: tried at once, then after 2 s.
        player.SetFileName(Mms(nobody.Port()));
        // Without the new announcement the fourth connection would be almost 8 s away, so one
        // within a second shows that the pending wait was dropped.
        QTRY_VERIFY_WITH_TIMEOUT(nobody.Connections() == 4, 1000);
        QTRY_VERIFY_WITH_TIMEOUT(nobody.Connections() == 5, 3500);
        // Gap(4) lies between the fourth and the fifth connection. Under 3 s, it shows that the
        // waits began again at the shortest one.
        QVERIFY(nobody.Gap(4) < 3.0);
        player.Stop();  // as when its chatter leaves: nothing more
        // Counted after Stop, so a connection made just before it does not fail the comparison.
        const int connections = nobody.Connections();
        QTest::qWait(CMediaPlayer2::kRetryIntervalMs * 2);
        QCOMPARE(nobody.Connections(), connections);
    }

    // The second connection to the redirecting peer shows that its answer was handled as a failure
    // and that the retry went to the announced address. Only then does a count of 0 at the other
    // peer mean something.
    void followsNoRedirect() {
        // Declared first because the redirecting peer's answer refers to it from another thread;
        // being destroyed in reverse order, it outlives that thread.
        CFakePeer elsewhere([](int) { return true; });
        CFakePeer redirecting([&elsewhere](int fd) {
            Send(fd, "HTTP/1.0 302 Found\r\nLocation: http://127.0.0.1:" + std::to_string(elsewhere.Port()) +
                         "/\r\n\r\n");
            return false;
        });
        CMediaPlayer2 player;
        player.SetMute(true);
        player.SetAutoStart(true);
        player.SetFileName(Mms(redirecting.Port()));
        QTRY_VERIFY_WITH_TIMEOUT(redirecting.Connections() >= 2, 6000);
        QCOMPARE(elsewhere.Connections(), 0);
    }

    // Each row is a pipeline for MakeStream, which puts the file name in place of %1. The rows
    // vary the announced type, the container and the codec, so that each of these checks is met by
    // a stream that fails it.
    void playsOnlyWebmWithVp8AndOpusOrVorbis_data() {
        QTest::addColumn<QString>("contentType");
        QTest::addColumn<QString>("pipeline");
        QTest::addColumn<bool>("shown");
        const QString picture =
            "videotestsrc num-buffers=20 ! video/x-raw,width=160,height=120,framerate=10/1 ! ";
        const QString tone = "audiotestsrc num-buffers=20 ! ";
        // The muxer is named m so that the second branch, the sound, can be led into it with "m."
        // at the end.
        QTest::newRow("VP8 and Vorbis in WebM")
            << "video/webm"
            << picture + "vp8enc ! webmmux name=m ! filesink location=%1 " + tone +
                   "audioconvert ! vorbisenc ! m."
            << true;
        // The pictures are ones the player can show; the content type alone must be enough to
        // refuse them.
        QTest::newRow("the same said to be a web page")
            << "text/html" << picture + "vp8enc ! webmmux ! filesink location=%1" << false;
        QTest::newRow("JPEG pictures in Matroska")
            << "video/webm" << picture + "jpegenc ! matroskamux ! filesink location=%1" << false;
        QTest::newRow("Theora in Ogg")
            << "video/webm" << picture + "theoraenc ! oggmux ! filesink location=%1" << false;
    }
    void playsOnlyWebmWithVp8AndOpusOrVorbis() {
        QFETCH(QString, contentType);
        QFETCH(QString, pipeline);
        QFETCH(bool, shown);
        const std::string stream = MakeStream(pipeline);
        QVERIFY(!stream.empty());
        const std::string head = "HTTP/1.0 200 OK\r\nContent-Type: " + contentType.toStdString() + "\r\n\r\n";
        // The answer runs on the peer's thread and uses head and stream by reference, so both are
        // declared before the peer and outlive it.
        CFakePeer peer([&](int fd) { return Send(fd, head + stream); });
        CMediaPlayer2 player;
        player.SetAutoStart(true);
        player.SetFileName(Mms(peer.Port()));
        QTRY_VERIFY_WITH_TIMEOUT(peer.Connections() >= 1, 3000);
        if (shown) {
            QTRY_VERIFY_WITH_TIMEOUT(player.FrameCount() > 0, 5000);
        } else {
            // A refused stream shows itself by a second connection: the player gave up the first
            // and waited to retry. Checking the frame count before that would prove nothing, as a
            // picture might still have been on its way.
            QTRY_VERIFY_WITH_TIMEOUT(peer.Connections() >= 2, CMediaPlayer2::kRetryIntervalMs + 4000);
            QCOMPARE(player.FrameCount(), 0u);
        }
        player.Stop();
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
        // The player becomes a child of the parent widget, so the parent would delete it; it is on
        // the heap for that reason and because the test deletes it early.
        QVERIFY(player->Create(&parent, QRect(40, 30, 160, 160)));
        QCOMPARE(player->parentWidget(), &parent);
        QCOMPARE(player->geometry(), QRect(40, 30, 160, 160));
        parent.show();
        player->SetAutoStart(true);
        player->SetFileName(Mms(port));
        QTRY_VERIFY_WITH_TIMEOUT(player->FrameCount() >= 5, 8000);
        // A 4:3 picture fitted into the 160 x 160 widget is 160 x 120.
        QCOMPARE(player->CurrentFrame().size(), QSize(160, 120));
        QVERIFY(!IsUniform(player->CurrentFrame()));
        // Painted keeping the aspect: bars above and below a 160 x 120 picture.
        const QImage shown = player->grab().toImage();
        // The spare height is 160 - 120 = 40 pixels, 20 above and 20 below. Row 5 is therefore in
        // the upper bar, and the rows from 20 to 139 are the picture.
        QCOMPARE(shown.pixelColor(80, 5), QColor(Qt::black));
        QVERIFY(!IsUniform(shown.copy(0, 20, 160, 120)));
        player->move(220, 30);  // moved as a widget, keeps playing
        const quint64 frames = player->FrameCount();
        // Needs at least four pictures after the move, so one already on its way does not pass for
        // continued playing.
        QTRY_VERIFY_WITH_TIMEOUT(player->FrameCount() > frames + 3, 5000);
        player->resize(80, 80);  // pictures follow the widget's size, keeping their aspect
        QTRY_COMPARE_WITH_TIMEOUT(player->CurrentFrame().size(), QSize(80, 60), 5000);
        delete player;  // while pictures are in flight
        // Runs the event loop for a moment, so that anything still queued for the deleted player
        // is delivered or dropped within this test.
        QTest::qWait(200);
    }

    void waitsForABroadcasterThatStartsLaterAndFollowsItsRestarts() {
        const int port = FreePort();
        CMediaPlayer2 player;
        player.SetMute(true);
        player.SetAutoStart(true);
        player.SetFileName(Mms(port));
        // Nobody listens on the port yet; two attempts show that a refused connection is tried
        // again.
        QTRY_VERIFY_WITH_TIMEOUT(player.ConnectCount() >= 2, CMediaPlayer2::kRetryIntervalMs * 3);
        QVERIFY(!player.HasPicture());

        auto enc = StartEncoder(port);
        QVERIFY(enc);
        QTRY_VERIFY_WITH_TIMEOUT(player.HasPicture(), CMediaPlayer2::kRetryIntervalMs * 4);

        enc->Stop();  // the stream ends: back to the placeholder, and retrying
        QTRY_VERIFY_WITH_TIMEOUT(!player.HasPicture(), 5000);
        // Taken while the broadcast is down. Asking below for a picture and a higher count
        // together makes sure the picture comes from a new connection.
        const quint64 connects = player.ConnectCount();
        QVERIFY(enc->Start() == ENC_OK);
        QTRY_VERIFY_WITH_TIMEOUT(player.HasPicture() && player.ConnectCount() > connects,
                                 CMediaPlayer2::kRetryIntervalMs * 4);
    }

    // The stream side alone, without any widget: pictures scaled to the target size with
    // the black flag, the tracks, and Stopped when the broadcaster goes (retrying on)
    // and when it is stopped (not retrying).
    void aSourceWithoutAWidgetDeliversPicturesAndSaysWhenTheyStop() {
        const int port = FreePort();
        auto enc = StartEncoder(port);
        QVERIFY(enc);
        CPeerStream stream;
        // The spies record the signals with their arguments: FrameArrived carries the picture and
        // then the black flag, which are read as at(0) and at(1) below.
        QSignalSpy frames(&stream, &CPeerStream::FrameArrived);
        QSignalSpy stopped(&stream, &CPeerStream::Stopped);
        stream.SetMute(true);
        stream.SetAddress(Mms(port));
        stream.SetTargetSize(QSize(80, 80));
        stream.Start();
        QVERIFY(stream.IsSubscribed());
        QTRY_VERIFY_WITH_TIMEOUT(frames.count() >= 3, 8000);
        QVERIFY(stream.HasPicture());
        // One signal for each counted picture, none left out or sent twice.
        QCOMPARE(stream.FrameCount(), quint64(frames.count()));
        const QImage picture = frames.last().at(0).value<QImage>();
        // The 4:3 picture is fitted into the 80 x 80 target, hence 80 x 60.
        QCOMPARE(picture.size(), QSize(80, 60));
        QVERIFY(!frames.last().at(1).toBool());
        QVERIFY(!stream.IsCameraOff());
        QTRY_VERIFY_WITH_TIMEOUT(stream.HasVideoTrack() && stream.HasAudioTrack(), 5000);
        QCOMPARE(stopped.count(), 0);

        enc.reset();  // the broadcaster goes away
        // Exactly one signal for the loss, although the stream goes on trying to connect.
        QTRY_COMPARE_WITH_TIMEOUT(stopped.count(), 1, 5000);
        QVERIFY(!stream.HasPicture());
        QVERIFY(stream.IsSubscribed());  // and tries again
        stream.Stop();
        // Stop signals again even though the picture was already gone, and does so before it
        // returns: no event loop runs between the two lines.
        QCOMPARE(stopped.count(), 2);
        QVERIFY(!stream.IsSubscribed());
        const quint64 connects = stream.ConnectCount();
        // Longer than the first retry wait, so a retry left pending by Stop would show up in the
        // count.
        QTest::qWait(CPeerStream::kRetryIntervalMs + 500);
        QCOMPARE(stream.ConnectCount(), connects);
    }

    void keepsPlayingAPeerWithoutACamera_data() {
        QTest::addColumn<bool>("muted");
        QTest::newRow("heard") << false;
        QTest::newRow("muted (the own player)") << true;
    }
    void keepsPlayingAPeerWithoutACamera() {
        QFETCH(bool, muted);
        const int port = FreePort();
        auto enc = StartEncoder(port, false);
        QVERIFY(enc);
        // The player must find the broadcast up at its first attempt; a refused one would raise
        // ConnectCount and spoil the check for 1 below.
        QVERIFY(mediatest::WaitForRunState(*enc, ENC_RUNNING));
        CMediaPlayer2 player;
        player.SetMute(muted);
        player.SetAutoStart(true);
        player.SetFileName(Mms(port));
        // Well past the time without a picture after which a stream is given up, and
        // the wait before the next connection.
        QTest::qWait(CMediaPlayer2::kNoFrameTimeoutMs + CMediaPlayer2::kRetryIntervalMs + 2000);
        QCOMPARE(player.ConnectCount(), 1u);  // sound alone: never reconnected
        QVERIFY(!player.HasPicture());
        // It is still watched: a broadcast that goes is noticed and followed again.
        enc->Stop();
        // Stopped and started again without a pause, so the player has to notice the end of its
        // connection and not a peer that stays away.
        QVERIFY(enc->Start() == ENC_OK);
        QTRY_VERIFY_WITH_TIMEOUT(player.ConnectCount() >= 2, CMediaPlayer2::kRetryIntervalMs * 4);
    }

    // The peer's toggles as a player sees them, on one connection throughout: the test
    // tone is speech (a highlighted frame, readings at least 5 a second), the muted
    // microphone silence with a muted sign, the camera off black pictures that say so.
    void togglesShowInTheCellWithoutAReconnect() {
        const int port = FreePort();
        auto enc = StartEncoder(port);
        QVERIFY(enc);
        CChatView view;
        view.resize(500, 420);
        view.OnInitialUpdate();
        view.SetCellCount(1);
        QRect cell;
        view.GetCellRect(0, cell);
        auto* player = new CMediaPlayer2;
        // Leaves 15 pixels of the cell free on each side, where the frame around the player can be
        // seen.
        QVERIFY(player->Create(&view, cell.adjusted(15, 15, -15, -15)));
        view.PlaceInCell(player, 0);
        player->SetTitle("bob", false);
        player->SetAutoStart(true);
        player->SetFileName(Mms(port));
        view.show();
        // Takes a fresh shot and looks 7 pixels in from the cell's left edge at half height,
        // inside the 15 pixel margin, so the picture cannot be mistaken for the frame. The ranges
        // accept shades of green.
        const auto frameIsGreen = [&] {
            const QImage shot = view.grab().toImage();
            const QColor c = shot.pixelColor(cell.left() + 7, cell.center().y());
            return c.green() > 150 && c.red() < 120 && c.blue() < 150;
        };
        QTRY_VERIFY_WITH_TIMEOUT(player->HasPicture() && player->IsSpeaking(), 8000);
        const quint64 connects = player->ConnectCount();  // the first may come before the broadcast is up
        QVERIFY(player->LevelDb() > CMediaPlayer2::kSpeakingThresholdDb);
        QVERIFY(!player->IsCameraOff());
        QVERIFY(!player->IsMicrophoneMuted());
        QCOMPARE(player->PlaceholderText(), QString());
        QVERIFY(frameIsGreen());
        const quint64 levels = player->LevelReadings();
        QTest::qWait(2000);
        // At 5 readings a second, 2 s must bring 10.
        QVERIFY2(player->LevelReadings() >= levels + 10,
                 qPrintable(QString::number(player->LevelReadings() - levels)));

        enc->SetMicrophoneMuted(true);
        QTRY_VERIFY_WITH_TIMEOUT(!player->IsSpeaking() && player->IsMicrophoneMuted(), 5000);
        QVERIFY(player->LevelDb() < CMediaPlayer2::kSilenceDb);
        QVERIFY(!frameIsGreen());
        enc->SetCameraOff(true);
        QTRY_VERIFY_WITH_TIMEOUT(player->IsCameraOff(), 5000);
        QCOMPARE(player->PlaceholderText(), QString("bob: camera off"));
        // The camera being off is not a lost stream: black pictures keep coming, so the player
        // still has one while the text lies over it.
        QVERIFY(player->HasPicture());

        enc->SetCameraOff(false);
        enc->SetMicrophoneMuted(false);
        QTRY_VERIFY_WITH_TIMEOUT(
            !player->IsCameraOff() && player->IsSpeaking() && !player->IsMicrophoneMuted(), 3000);
        // The toggles travelled within the running stream. The encoder's count of one viewer below
        // confirms it from the other side.
        QCOMPARE(player->ConnectCount(), connects);
        QCOMPARE(enc->ViewerCount(), 1);
    }

    // Turning the camera on again forces a keyframe: with a profile whose keyframes are
    // 10 s apart, one comes right after the toggle (and none in the same time without it).
    void cameraOnForcesAKeyframe() {
        auto enc = mediatest::MakeTestEncoder();
        CEncProfileCollection* profiles = nullptr;
        enc->get_ProfileCollection(profiles);
        CEncProfile sparse = CEncProfileCollection::BuiltInProfiles().front();
        sparse.m_strName = "sparse keyframes";
        sparse.m_nKeyframeMs = 10000;
        QCOMPARE(profiles->Add(sparse), ENC_OK);
        int32_t count = 0;
        profiles->get_Count(count);
        CEncProfile* profile = nullptr;
        // The added profile is expected at the end of the collection, so its index is the count
        // less one.
        profiles->Item(count - 1, profile);
        CEncSourceGroupCollection* groups = nullptr;
        CEncSourceGroup* group = nullptr;
        enc->get_SourceGroupCollection(groups);
        groups->Item(0, group);
        QCOMPARE(group->put_Profile(profile), ENC_OK);
        QCOMPARE(enc->Start(), ENC_OK);
        mediatest::CViewer viewer(mediatest::BoundPort(*enc));
        // Waits until the stream flows; the first sample is thrown away, since the joining itself
        // may bring keyframes.
        GstSample* first = viewer.NextEncoded(8000);
        QVERIFY(first);
        gst_sample_unref(first);
        // Keyframes within `ms` from now.
        const auto keyframesWithin = [&](int ms) {
            int keys = 0;
            QElapsedTimer timer;
            timer.start();
            while (timer.elapsed() < ms) {
                // Each wait gets only what is left of the span, so the whole count takes about ms
                // and not ms for every sample. Null means that the time ran out or the stream
                // ended.
                GstSample* sample = viewer.NextEncoded(ms - int(timer.elapsed()));
                if (!sample) {
                    break;
                }
                // GStreamer marks pictures that depend on others as delta units, so a buffer
                // without the flag is a keyframe.
                keys += !GST_BUFFER_FLAG_IS_SET(gst_sample_get_buffer(sample), GST_BUFFER_FLAG_DELTA_UNIT);
                gst_sample_unref(sample);
            }
            return keys;
        };
        // The keyframe a joining player asks for may come late on a busy machine: wait
        // for a quiet spell first.
        int quietTries = 0;
        // Each turn listens for 1.5 s and the first one without a keyframe ends the loop. One late
        // keyframe makes two turns and leaves quietTries at 1; five busy turns in a row leave it
        // at 5 and fail the check below.
        while (keyframesWithin(1500) > 0 && ++quietTries < 5) {
        }
        QVERIFY(quietTries < 5);
        enc->SetCameraOff(true);
        // Reading also empties the viewer of pictures from before, so the count after the next
        // toggle starts with fresh ones.
        QCOMPARE(keyframesWithin(500), 0);  // going black needs none
        enc->SetCameraOff(false);
        QVERIFY(keyframesWithin(1000) >= 1);
    }

    void reconnectsToAPeerThatSendsNothingOrGarbage_data() {
        QTest::addColumn<int>("garbageBytes");
        QTest::newRow("frozen: headers, then nothing") << 0;
        QTest::newRow("garbage after the headers") << 65536;
    }
    void reconnectsToAPeerThatSendsNothingOrGarbage() {
        QFETCH(int, garbageBytes);
        // Accepts, answers like a broadcaster, then sends no picture.
        std::string garbage(static_cast<size_t>(garbageBytes), '\0');
        uint32_t x = 12345;
        for (char& c : garbage) {
            x = x * 1103515245 + 12345;
            c = static_cast<char>(x >> 24);
        }
        // Returns true whether or not everything was sent: the connection stays open, so the
        // player has to give up by itself and is not helped by a hang-up.
        CFakePeer peer([&](int fd) {
            Send(fd, "HTTP/1.0 200 OK\r\nContent-Type: video/webm\r\n\r\n" + garbage);
            return true;
        });
        CMediaPlayer2 player;
        player.SetAutoStart(true);
        player.SetFileName(Mms(peer.Port()));
        // In the worst case the player waits out its limit without a picture and then the retry
        // wait; the 4 s on top are for a slow machine.
        QTRY_VERIFY_WITH_TIMEOUT(peer.Connections() >= 2,
                                 CMediaPlayer2::kNoFrameTimeoutMs + CMediaPlayer2::kRetryIntervalMs + 4000);
        QVERIFY(!player.HasPicture());
        player.Stop();
    }

    // The encoder is put together by hand because its profile, 128 pixels wider than the player's
    // limit, is not one of the built-in ones that MakeTestEncoder uses. It has a video source and
    // no sound.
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
        // A second connection shows that the first was given up, and the frame count that no
        // picture was shown before that.
        QTRY_VERIFY_WITH_TIMEOUT(player.ConnectCount() >= 2, 10000);
        QCOMPARE(player.FrameCount(), 0u);
    }

    void withoutAutoStartNothingPlays() {
        const int port = FreePort();
        auto enc = StartEncoder(port);
        QVERIFY(enc);
        CMediaPlayer2 player;
        player.SetFileName(Mms(port));
        // With auto start a connection is tried at once, as the test of the retry waits shows, so
        // half a second is enough to see that none is made.
        QTest::qWait(500);
        QCOMPARE(player.ConnectCount(), 0u);
        player.Play();
        QTRY_VERIFY_WITH_TIMEOUT(player.HasPicture(), 5000);
        player.Stop();
        // Checked right after Stop without running the event loop: the picture has to be gone when
        // Stop returns.
        QVERIFY(!player.HasPicture());
    }
};

// Supplies main with the application object the widgets need. The moc file is included below
// because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(MediaPlayer2Test)
#include "MediaPlayer2Test.moc"
