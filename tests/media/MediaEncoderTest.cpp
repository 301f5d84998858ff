// The encoder engine: its object model's statuses and a real broadcast on loopback.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "client/media/MediaEncoder.h"
#include "tests/media/MediaTestSupport.h"

using namespace client;
using namespace client::media;
using namespace mediatest;

namespace {

// Tells a picture of one flat colour from one with content. Pixels are taken as four bytes each;
// the first three are compared with those of the first pixel and the fourth is ignored. Bytes 10
// 20 30 0 and 10 20 30 255 therefore count as the same colour.
bool IsUniform(GstSample* sample) {
    GstBuffer* buffer = gst_sample_get_buffer(sample);
    GstMapInfo map;
    gst_buffer_map(buffer, &map, GST_MAP_READ);
    bool uniform = true;
    // Starts at the second pixel and stops at the first that differs, so only a flat picture is
    // read to its end.
    for (size_t i = 4; i < map.size && uniform; i += 4) {
        uniform =
            map.data[i] == map.data[0] && map.data[i + 1] == map.data[1] && map.data[i + 2] == map.data[2];
    }
    // The mapping is released before the result is returned; the sample itself stays the caller's.
    gst_buffer_unmap(buffer, &map);
    return uniform;
}

// GStreamer marks frames that depend on others as delta units, so a keyframe is one without that
// flag.
bool IsKeyframe(GstSample* sample) {
    return !GST_BUFFER_FLAG_IS_SET(gst_sample_get_buffer(sample), GST_BUFFER_FLAG_DELTA_UNIT);
}

}  // namespace

// The steps build on one another: the group, the source and its input added early on decide which
// status the later calls give, so their order matters.
TEST(MediaEncoderModel, OperationsReportFailuresAsNegativeStatuses) {
    CMediaEncoder enc(CEncProfileCollection::BuiltInProfiles());
    CEncSourceGroupCollection* groups = nullptr;
    ASSERT_EQ(enc.get_SourceGroupCollection(groups), ENC_OK);
    CEncSourceGroup* group = nullptr;
    CEncSourceGroup* again = nullptr;
    EXPECT_EQ(enc.Start(), ENC_E_NOTFOUND) << "no group";
    ASSERT_EQ(groups->Add("SG_1", group), ENC_OK);
    EXPECT_EQ(groups->Add("SG_1", again), ENC_E_EXISTS);
    // A refused Add() must leave the caller's pointer as it was.
    EXPECT_EQ(again, nullptr);
    EXPECT_EQ(groups->Add("", again), ENC_E_INVALIDARG);
    // The collection holds one group, at index 0, so 1 is the first index past its end.
    EXPECT_EQ(groups->Item(1, again), ENC_E_INVALIDARG);

    CEncSource* video = nullptr;
    CEncSource* other = nullptr;
    EXPECT_EQ(group->AddSource(3, other), ENC_E_INVALIDARG);
    ASSERT_EQ(group->AddSource(ENC_SOURCE_VIDEO, video), ENC_OK);
    EXPECT_EQ(group->AddSource(ENC_SOURCE_VIDEO, other), ENC_E_EXISTS);
    // The source exists but has been given no input yet, so there is nothing to switch on.
    EXPECT_EQ(video->put_Enabled(true), ENC_E_NOTFOUND) << "switch without an input";
    EXPECT_EQ(video->SetInput("http://example/"), ENC_E_NOTFOUND);
    EXPECT_EQ(video->SetInput(kDefaultAudioDevice), ENC_E_NOTFOUND) << "a microphone for a camera";
    EXPECT_EQ(video->SetInput("DEVICE://No such camera"), ENC_OK);
    // SetInput() took the address without looking for the device; switching the source on is what
    // finds it missing, and leaves the source off.
    EXPECT_EQ(video->put_Enabled(true), ENC_E_DEVICE);
    EXPECT_FALSE(video->IsEnabled());
    // A new input replaces the one that failed, and the same source can then be switched on.
    EXPECT_EQ(video->SetInput(kTestVideoDevice), ENC_OK);
    EXPECT_EQ(video->put_Enabled(true), ENC_OK);

    // Filled in with values of its own but never added to the encoder's collection, so
    // put_Profile() has to refuse it.
    CEncProfile foreign{"x", "", 160, 120, 10, 40000, 16000, 1000};
    EXPECT_EQ(group->put_Profile(nullptr), ENC_E_INVALIDARG);
    EXPECT_EQ(group->put_Profile(&foreign), ENC_E_INVALIDARG);
    // The group and an enabled source are there by now, so the same status as at the top has
    // another cause: both refused profiles left the group without one.
    EXPECT_EQ(enc.Start(), ENC_E_NOTFOUND) << "no profile";

    CEncProfileCollection* profiles = nullptr;
    CEncProfile* profile = nullptr;
    enc.get_ProfileCollection(profiles);
    EXPECT_EQ(profiles->Item(-1, profile), ENC_E_INVALIDARG);
    EXPECT_EQ(profiles->Add({"bad", "", 0, 0, 0, 0, 0, 0}), ENC_E_INVALIDARG);

    CEncBroadcast* broadcast = nullptr;
    // Starts at -1, a value no port has, so the check for 7070 proves that get_PortNumber() wrote
    // it.
    int32_t port = -1;
    enc.get_Broadcast(broadcast);
    EXPECT_EQ(broadcast->put_PortNumber(2, 7070), ENC_E_INVALIDARG);
    // Port numbers have 16 bits, so 65535 is the highest and 70000 does not fit.
    EXPECT_EQ(broadcast->put_PortNumber(ENC_PROTOCOL_HTTP, 70000), ENC_E_INVALIDARG);
    EXPECT_EQ(broadcast->put_PortNumber(ENC_PROTOCOL_HTTP, 7070), ENC_OK);
    EXPECT_EQ(broadcast->get_PortNumber(ENC_PROTOCOL_HTTP, port), ENC_OK);
    EXPECT_EQ(port, 7070);
    // Stopping an encoder that never started is a state error, and the state stays stopped.
    EXPECT_EQ(enc.Stop(), ENC_E_STATE);
    int32_t state = 0;
    enc.get_RunState(state);
    EXPECT_EQ(state, ENC_STOPPED);
}

TEST(MediaEncoderModel, WebProfileFitsFiftySixKilobits) {
    auto profiles = CEncProfileCollection::BuiltInProfiles();
    // An ASSERT, because front() on an empty list would be undefined.
    ASSERT_GE(profiles.size(), 3u);
    const CEncProfile& web = profiles.front();
    EXPECT_EQ(web.m_strName, kWebServers56Profile);
    // Picture and sound share the line, so their sum has to fit, not each alone.
    EXPECT_LE(web.m_nVideoBitrate + web.m_nAudioBitrate, 56000);
    // The area is limited rather than each side: 176 x 144 is 25344 pixels, and a 160 x 120
    // picture with its 19200 stays below.
    EXPECT_LE(web.m_nWidth * web.m_nHeight, 176 * 144);
    for (const auto& p : profiles) {
        EXPECT_LE(p.m_nKeyframeMs, 1000) << p.m_strName;  // late joiners start within a second
    }
}

// Switches the sources of these kinds off, as a missing device leaves them.
static void SwitchOff(CMediaEncoder& enc, std::initializer_list<int32_t> kinds) {
    CEncSourceGroupCollection* groups = nullptr;
    CEncSourceGroup* group = nullptr;
    CEncSource* source = nullptr;
    enc.get_SourceGroupCollection(groups);
    // Works on the first group, which MakeTestEncoder() is expected to have filled with a source
    // of each kind; the statuses are not checked.
    groups->Item(0, group);
    for (int32_t kind : kinds) {
        group->SourceOfKind(kind, source);
        source->put_Enabled(false);
    }
}

TEST(MediaEncoderModel, MissingCameraAndMicrophoneFailTheStart) {
    auto enc = MakeTestEncoder();
    SwitchOff(*enc, {ENC_SOURCE_VIDEO, ENC_SOURCE_AUDIO});
    // With no source left on, the start fails with the device status, not with the not-found
    // status of an encoder that has no group or profile.
    EXPECT_EQ(enc->Start(), ENC_E_DEVICE);
    int32_t state = 0;
    enc->get_RunState(state);
    EXPECT_EQ(state, ENC_STOPPED);
}

// A group with one of its two sources switched off broadcasts the other alone.
class OneSourceTest : public ::testing::TestWithParam<int32_t> {};

TEST_P(OneSourceTest, BroadcastsTheOtherSourceAlone) {
    // The parameter is the kind that is switched off, so the track expected below is the other
    // one.
    const int32_t missing = GetParam();
    auto enc = MakeTestEncoder();
    SwitchOff(*enc, {missing});
    ASSERT_EQ(enc->Start(), ENC_OK);
    ASSERT_TRUE(WaitForRunState(*enc, ENC_RUNNING));
    const std::vector<std::string> expected = {missing == ENC_SOURCE_VIDEO ? "audio" : "video"};
    // The tracks are read from the stream a player receives, not from the encoder's own settings.
    EXPECT_EQ(StreamTracks(BoundPort(*enc)), expected);
    EXPECT_EQ(enc->Stop(), ENC_OK);
}

INSTANTIATE_TEST_SUITE_P(MediaEncoderModel, OneSourceTest,
                         ::testing::Values(ENC_SOURCE_VIDEO, ENC_SOURCE_AUDIO),
                         [](const ::testing::TestParamInfo<int32_t>& test) {
                             // These names become part of the test names, where GoogleTest accepts
                             // only letters, digits and underscores.
                             return std::string(test.param == ENC_SOURCE_VIDEO ? "NoCamera" : "NoMicrophone");
                         });

// Gives each case an encoder of its own, already running, with its port known. Cases that need
// another profile pass its name to StartBroadcast().
class BroadcastTest : public ::testing::Test {
protected:
    void StartBroadcast(const std::string& profile = kWebServers56Profile) {
        m_enc = MakeTestEncoder(profile);
        ASSERT_EQ(m_enc->Start(), ENC_OK);
        ASSERT_TRUE(WaitForRunState(*m_enc, ENC_RUNNING));
        // Asked for only once the encoder runs, since the port is known when it has been bound.
        m_port = BoundPort(*m_enc);
        ASSERT_GT(m_port, 0);
    }
    // Destroyed after each case, as GoogleTest builds a new fixture object for each one.
    std::unique_ptr<CMediaEncoder> m_enc;
    int m_port = 0;
};

TEST_F(BroadcastTest, ServesDecodablePicturesFromAKeyframeAndStops) {
    StartBroadcast();
    // The refused second start must not disturb the first: the viewer below still gets its stream.
    EXPECT_EQ(m_enc->Start(), ENC_E_STATE) << "already running";
    {
        // Lives in a block of its own, so the player has left before the encoder is stopped.
        CViewer viewer(m_port);
        // The first frame is taken in its encoded form, because a decoded picture no longer tells
        // whether it came from a keyframe.
        GstSample* first = viewer.NextEncoded(5000);
        ASSERT_NE(first, nullptr);
        EXPECT_TRUE(IsKeyframe(first));
        // The pulled sample is the caller's reference and has to be given back; the same holds for
        // each sample in these cases.
        gst_sample_unref(first);
        for (int i = 0; i < 5; ++i) {
            GstSample* picture = viewer.NextDecoded(5000);
            ASSERT_NE(picture, nullptr) << "picture " << i;
            GstStructure* s = gst_caps_get_structure(gst_sample_get_caps(picture), 0);
            int width = 0;
            gst_structure_get_int(s, "width", &width);
            EXPECT_EQ(width, 160);
            // A decoder fed with broken data could still put out flat pictures, so the content is
            // looked at as well as the size.
            EXPECT_FALSE(IsUniform(picture));
            gst_sample_unref(picture);
        }
        EXPECT_EQ(m_enc->ViewerCount(), 1);
    }
    EXPECT_EQ(m_enc->Stop(), ENC_OK);
    int32_t state = 0;
    m_enc->get_RunState(state);
    EXPECT_EQ(state, ENC_STOPPED);
    // ConnectFrom() gives a negative descriptor when it cannot connect.
    EXPECT_LT(ConnectFrom(m_port), 0) << "the port is closed after stop";
}

TEST_F(BroadcastTest, LateJoinersStartAtAKeyframeAndEndWithTheBroadcast) {
    StartBroadcast();
    CViewer early(m_port);
    // Waiting for a picture makes sure the early viewer is really being served before the others
    // join.
    GstSample* s = early.NextDecoded(5000);
    ASSERT_NE(s, nullptr);
    gst_sample_unref(s);
    // The pauses are 350, 550 and 750 ms, so the three joins do not all fall at the same distance
    // from a keyframe.
    for (int joiner = 0; joiner < 3; ++joiner) {
        // Joins at an arbitrary point between scheduled keyframes.
        std::this_thread::sleep_for(std::chrono::milliseconds(350 + 200 * joiner));
        // Goes away at the end of each round, so the early viewer also sees others leave.
        CViewer late(m_port);
        GstSample* first = late.NextEncoded(5000);
        ASSERT_NE(first, nullptr);
        EXPECT_TRUE(IsKeyframe(first)) << "joiner " << joiner;
        gst_sample_unref(first);
        GstSample* picture = late.NextDecoded(5000);
        ASSERT_NE(picture, nullptr);
        gst_sample_unref(picture);
    }
    // The early viewer kept receiving meanwhile.
    s = early.NextDecoded(2000);
    ASSERT_NE(s, nullptr);
    gst_sample_unref(s);
    // Stopping ends every player's stream.
    ASSERT_EQ(m_enc->Stop(), ENC_OK);
    // The viewer is still connected here, so the end it sees comes from the encoder and not from
    // its own closing.
    EXPECT_TRUE(early.WaitEnded(5000));
}

TEST_F(BroadcastTest, AnswersHttpRequests) {
    StartBroadcast();
    // The stream has no end of its own, so the last argument limits how many bytes are read before
    // the connection is dropped.
    const std::string stream = Exchange(m_port, "GET / HTTP/1.1\r\nHost: x\r\n\r\n", 600);
    const size_t head = stream.find("\r\n\r\n");
    ASSERT_NE(head, std::string::npos) << stream;
    // rfind() with position 0 looks only at the start, so a result of 0 means that the reply
    // begins with this text.
    EXPECT_EQ(stream.rfind("HTTP/1.0 200 OK\r\n", 0), 0u);
    EXPECT_NE(stream.find("Content-Type: video/webm\r\n"), std::string::npos);
    // Four bytes for the blank line and four of the body: without them the substr() below would
    // compare a shorter string.
    ASSERT_GE(stream.size(), head + 8);
    EXPECT_EQ(stream.substr(head + 4, 4), std::string("\x1A\x45\xDF\xA3")) << "stream headers come first";

    // A request and how its reply must begin. In the second request the X header's value alone is
    // kMaxRequestBytes long, so the whole head is over the limit.
    struct Case {
        std::string request;
        std::string status;
    } cases[] = {
        {"POST / HTTP/1.1\r\n\r\n", "HTTP/1.0 405"},
        {"GET / HTTP/1.1\r\nX: " + std::string(kMaxRequestBytes, 'a') + "\r\n\r\n", "HTTP/1.0 431"},
        {"HEAD / HTTP/1.1\r\n\r\n", "HTTP/1.0 200"},
    };
    for (const auto& c : cases) {
        // Without a byte limit the reply is read until the server closes, so its full length can
        // be checked.
        const std::string reply = Exchange(m_port, c.request);
        EXPECT_EQ(reply.rfind(c.status, 0), 0u) << reply.substr(0, 40);
        const size_t end = reply.find("\r\n\r\n");
        ASSERT_NE(end, std::string::npos);
        // The blank line starts at `end` and takes four bytes; a reply of just that length has
        // nothing after its head.
        EXPECT_EQ(reply.size(), end + 4) << "no body, connection closed";
    }
    // A request head that arrives in pieces is answered once it is whole.
    int split = ConnectFrom(m_port);
    ::send(split, "GE", 2, MSG_NOSIGNAL);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // Half a method name is neither answered nor refused: nothing arrives within 100 ms.
    EXPECT_EQ(ReadSome(split, 1, 100), "");
    ::send(split, "T / HTTP/1.1\r\n\r\n", 17, MSG_NOSIGNAL);
    EXPECT_EQ(ReadSome(split, 15, 3000), "HTTP/1.0 200 OK");
    ::close(split);
    // A connection that never sends its request costs nothing to the others.
    int idle = ConnectFrom(m_port);
    // Joins while the idle connection is still open, which is what shows that the silent one
    // blocks nobody.
    CViewer viewer(m_port);
    GstSample* s = viewer.NextDecoded(5000);
    // An EXPECT, so that the idle socket is closed below even when no picture came.
    EXPECT_NE(s, nullptr);
    if (s) {
        gst_sample_unref(s);
    }
    ::close(idle);
}

TEST_F(BroadcastTest, ATakenPortFailsTheStart) {
    StartBroadcast();
    auto second = MakeTestEncoder();
    CEncBroadcast* broadcast = nullptr;
    second->get_Broadcast(broadcast);
    // The port the first encoder holds right now, so the second cannot bind it.
    broadcast->put_PortNumber(ENC_PROTOCOL_HTTP, m_port);
    EXPECT_EQ(second->Start(), ENC_E_BIND);
    int32_t state = 0;
    second->get_RunState(state);
    // A failed start ends in the stopped state, not half started.
    EXPECT_EQ(state, ENC_STOPPED);
}

TEST_F(BroadcastTest, APlayerThatStopsReadingIsDroppedWithoutSlowingOthers) {
    StartBroadcast("Video for LAN, high quality (1.5 Mbps)");
    // This connection asks for the stream and is never read again, so what is sent to it piles up.
    int stalled = ConnectFrom(m_port, nullptr, 4096);
    ASSERT_GE(stalled, 0);
    const std::string get = "GET / HTTP/1.0\r\n\r\n";
    ::send(stalled, get.data(), get.size(), MSG_NOSIGNAL);
    CViewer viewer(m_port);
    int pictures = 0;
    bool dropped = false;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(25);
    // Runs until the stalled player is gone and more than 60 pictures have come, which shows that
    // the reading one was served throughout; 25 seconds is the limit.
    while (std::chrono::steady_clock::now() < until && !(dropped && pictures > 60)) {
        // The first picture may wait for the next keyframe: joins close together share one.
        GstSample* s = viewer.NextDecoded(pictures == 0 ? 5000 : 1000);
        ASSERT_NE(s, nullptr) << "the reading player stalled after " << pictures << " pictures";
        gst_sample_unref(s);
        ++pictures;
        // One viewer left means that only the reading player remains. It is worked out anew for
        // each picture, so a count of 1 seen before the stalled player is registered does not
        // stick.
        dropped = m_enc->ViewerCount() == 1;
    }
    EXPECT_TRUE(dropped) << "the stalled player is still served";
    ::close(stalled);
}

TEST_F(BroadcastTest, AStandardPlayerWatchesTheStream) {
    // playbin is what gst-play-1.0 runs: URI handling, buffering and autoplugging.
    StartBroadcast();
    const std::string desc = "playbin uri=http://127.0.0.1:" + std::to_string(m_port) + "/";
    GError* err = nullptr;
    GstElement* playbin = gst_parse_launch(desc.c_str(), &err);
    ASSERT_NE(playbin, nullptr) << (err ? err->message : "");
    GstElement* video = gst_element_factory_make("fakesink", nullptr);
    GstElement* audio = gst_element_factory_make("fakesink", nullptr);
    // fakesink emits its handoff signal only when this is switched on.
    g_object_set(video, "signal-handoffs", TRUE, nullptr);
    // Counted on a streaming thread of the pipeline and read here, hence atomic.
    std::atomic<int> pictures{0};
    g_signal_connect(video, "handoff", G_CALLBACK(+[](GstElement*, GstBuffer*, GstPad*, gpointer n) {
                         ++*static_cast<std::atomic<int>*>(n);
                     }),
                     &pictures);
    // playbin takes over both sinks, so they are not released separately below.
    g_object_set(playbin, "video-sink", video, "audio-sink", audio, nullptr);
    gst_element_set_state(playbin, GST_STATE_PLAYING);
    GstBus* bus = gst_element_get_bus(playbin);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    bool failed = false;
    while (pictures < 10 && !failed && std::chrono::steady_clock::now() < until) {
        // The wait is short so that the picture count and the time limit are looked at often, even
        // when the bus is silent.
        if (GstMessage* msg = gst_bus_timed_pop(bus, 20 * GST_MSECOND)) {
            if (GST_MESSAGE_TYPE(msg) == GST_MESSAGE_ERROR) {
                failed = true;
            } else if (GST_MESSAGE_TYPE(msg) == GST_MESSAGE_BUFFERING) {
                // What a player does with a network stream: pause while filling, then play.
                gint percent = 0;
                gst_message_parse_buffering(msg, &percent);
                gst_element_set_state(playbin, percent < 100 ? GST_STATE_PAUSED : GST_STATE_PLAYING);
            }
            gst_message_unref(msg);
        }
    }
    gst_object_unref(bus);
    // A pipeline must be in the NULL state before its last reference goes. This also ends the
    // streaming threads, which still write to `pictures`.
    gst_element_set_state(playbin, GST_STATE_NULL);
    gst_object_unref(playbin);
    EXPECT_FALSE(failed);
    EXPECT_GE(pictures, 10);
}

// ---- hostile players --------------------------------------------------------------

namespace {

// The steady clock is not moved by changes of the system time, so the limits checked with it hold.
double SecondsSince(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Pulls pictures from `viewer` for `ms`, failing when it stalls; how many came.
int KeepWatching(CViewer& viewer, int ms) {
    int pictures = 0;
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < until) {
        // A picture has 1.5 seconds to arrive. The last wait may start just before the end, so the
        // call can take that much longer than `ms`.
        GstSample* s = viewer.NextDecoded(1500);
        if (!s) {
            ADD_FAILURE() << "the reading player stalled after " << pictures << " pictures";
            break;
        }
        gst_sample_unref(s);
        ++pictures;
    }
    return pictures;
}

}  // namespace

TEST_F(BroadcastTest, AStalledPlayerAtTheLowestBitrateIsDroppedOnceFiveSecondsBehind) {
    // At 56 Kbps the kernel's send buffer grows to hold minutes of stream, so what is
    // queued in the socket counts towards the backlog too.
    StartBroadcast();
    CViewer viewer(m_port);
    // The viewer is being served before the second connection opens, so the count goes from 1 to 2
    // when the stalled one is taken on.
    GstSample* s = viewer.NextDecoded(5000);
    ASSERT_NE(s, nullptr);
    gst_sample_unref(s);
    int stalled = ConnectFrom(m_port, nullptr, 4096);
    ASSERT_GE(stalled, 0);
    const std::string get = "GET / HTTP/1.0\r\n\r\n";
    ::send(stalled, get.data(), get.size(), MSG_NOSIGNAL);
    const auto t0 = std::chrono::steady_clock::now();
    // Without this wait the loop below could see a count of 1 from before the stalled player was
    // registered and end at once.
    ASSERT_TRUE(WaitUntil([&] { return m_enc->ViewerCount() == 2; }, 3000));
    // The time goes into reading pictures, as a viewer left alone would fall behind itself. The
    // count is looked at about every 250 ms, and 15 seconds is the limit.
    while (m_enc->ViewerCount() == 2 && SecondsSince(t0) < 15) {
        KeepWatching(viewer, 250);
    }
    const double dropped = SecondsSince(t0);
    EXPECT_EQ(m_enc->ViewerCount(), 1) << "the stalled player is still served after " << dropped << " s";
    // The time runs from the request. The bounds of 4 and 9 seconds leave room around the expected
    // five for bursts of data and for slow machines.
    EXPECT_GT(dropped, 4.0) << "dropped before it was five seconds behind";
    EXPECT_LT(dropped, 9.0);
    // Leaving the count is not enough: the socket has to be closed on the server's side as well.
    EXPECT_TRUE(WaitClosed(stalled, 3000)) << "its connection is closed";
    ::close(stalled);
    KeepWatching(viewer, 500);
}

TEST_F(BroadcastTest, ConnectionsThatTrickleTheirRequestCannotLockOutOtherAddresses) {
    StartBroadcast();
    // One address opens more connections than there are request slots, each sending a
    // byte now and then and never a whole request head.
    std::vector<int> slow;
    // Eight more than all request slots together, so without a share per address this one host
    // would fill them.
    for (int i = 0; i < kMaxPendingRequests + 8; ++i) {
        int fd = ConnectFrom(m_port, "127.0.0.1");
        ASSERT_GE(fd, 0);
        ::send(fd, "G", 1, MSG_NOSIGNAL);
        slow.push_back(fd);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    int open = 0;
    for (int fd : slow) {
        // A wait of 0 only looks at the present state, and each connection that is still open adds
        // one.
        open += !WaitClosed(fd, 0);
        ::send(fd, "E", 1, MSG_NOSIGNAL);
    }
    EXPECT_LE(open, kMaxPendingPerAddress) << "one address holds the slots it is allowed";
    // A player from another host is answered at once.
    const std::string reply = Exchange(m_port, "GET / HTTP/1.0\r\n\r\n", 15, "127.0.0.2");
    EXPECT_EQ(reply, "HTTP/1.0 200 OK");
    // Trickling does not extend the deadline of a request head.
    const auto t0 = std::chrono::steady_clock::now();
    int closedInTime = 0;
    for (int fd : slow) {
        // The waits follow one another, but the deadlines have been running side by side since the
        // connections were made, so the total stays near one deadline.
        closedInTime += WaitClosed(fd, kRequestTimeoutMs + 1000);
    }
    // The connections refused at the start count as closed too, so the sum must reach the full
    // number.
    EXPECT_EQ(closedInTime, static_cast<int>(slow.size()));
    EXPECT_LT(SecondsSince(t0), kRequestTimeoutMs / 1000.0 + 1.0);
    for (int fd : slow) {
        ::close(fd);
    }
}

TEST_F(BroadcastTest, SilentConnectionsHoldAtMostTheRequestSlotsAndOnlyUntilTheirDeadline) {
    StartBroadcast();
    // Connections from several hosts that never send a request: no more than the
    // slots may wait, whatever the per-address share would allow.
    constexpr int kHosts = kMaxPendingRequests / kMaxPendingPerAddress + 2;
    std::vector<int> silent;
    for (int host = 0; host < kHosts; ++host) {
        const std::string source = "127.0.1." + std::to_string(10 + host);
        for (int i = 0; i < kMaxPendingPerAddress; ++i) {
            const int fd = ConnectFrom(m_port, source.c_str());
            ASSERT_GE(fd, 0);
            silent.push_back(fd);
        }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    int open = 0;
    for (int fd : silent) {
        open += !WaitClosed(fd, 0);
    }
    // An exact count: fewer would mean that the share of an address cut in, more that the total is
    // not kept.
    EXPECT_EQ(open, kMaxPendingRequests) << "the rest are closed at once";
    // Each waits at most the request deadline, then the slots are free again.
    const auto t0 = std::chrono::steady_clock::now();
    int closed = 0;
    for (int fd : silent) {
        closed += WaitClosed(fd, kRequestTimeoutMs + 1000);
        ::close(fd);
    }
    EXPECT_EQ(closed, static_cast<int>(silent.size()));
    EXPECT_LT(SecondsSince(t0), kRequestTimeoutMs / 1000.0 + 1.0);
    // An address the loop did not use, so no earlier connection counts against its share.
    const int later = ConnectFrom(m_port, "127.0.1.9");
    ASSERT_GE(later, 0);
    // The pause lets the server take the connection before any request is there, so it has to wait
    // in a slot, unlike players that send at once.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ::send(later, "GET / HTTP/1.0\r\n\r\n", 18, MSG_NOSIGNAL);
    EXPECT_EQ(ReadSome(later, 15, 3000), "HTTP/1.0 200 OK") << "a request that waited in a slot is served";
    ::close(later);
}

TEST_F(BroadcastTest, PlayersBeyondTheViewerLimitAreTurnedAwayUntilOneLeaves) {
    StartBroadcast();
    std::vector<int> viewers;
    for (int i = 0; i < kMaxViewers; ++i) {
        const int fd = ConnectFrom(m_port);
        ASSERT_GE(fd, 0);
        ::send(fd, "GET / HTTP/1.0\r\n\r\n", 18, MSG_NOSIGNAL);
        // The status line proves that the player was accepted. It is 15 characters long, and the
        // rest of the stream is left unread.
        ASSERT_EQ(ReadSome(fd, 15, 3000), "HTTP/1.0 200 OK") << "viewer " << i;
        viewers.push_back(fd);
    }
    // The reply may reach the player before the count is up to date, so the full count is waited
    // for.
    ASSERT_TRUE(WaitUntil([&] { return m_enc->ViewerCount() == kMaxViewers; }, 2000));
    const std::string refused = Exchange(m_port, "GET / HTTP/1.0\r\n\r\n");
    EXPECT_EQ(refused.rfind("HTTP/1.0 503", 0), 0u) << refused.substr(0, 40);
    // Everything up to and including the blank line is the whole reply; stream data would make it
    // longer.
    EXPECT_EQ(refused.size(), refused.find("\r\n\r\n") + 4) << "no stream, connection closed";
    EXPECT_EQ(Exchange(m_port, "HEAD / HTTP/1.0\r\n\r\n", 15), "HTTP/1.0 200 OK") << "HEAD takes no viewer";
    EXPECT_EQ(m_enc->ViewerCount(), kMaxViewers);
    // One leaves: a newcomer takes its place.
    ::close(viewers.back());
    // Taken off the list so that the loop at the end does not close the same descriptor twice.
    viewers.pop_back();
    // The server notices the departure a little later, so the request is repeated until a place is
    // free.
    EXPECT_TRUE(
        WaitUntil([&] { return Exchange(m_port, "GET / HTTP/1.0\r\n\r\n", 15) == "HTTP/1.0 200 OK"; }, 3000));
    for (int fd : viewers) {
        ::close(fd);
    }
}

TEST_F(BroadcastTest, PlayersJoiningAtOnceFromOneAddressAreAllServed) {
    // A wall of players on one machine, or many behind one router, asking together:
    // they send their request with the connection and take no slot for long.
    StartBroadcast();
    // Three times what one address may keep waiting, so some would be turned away if each held on
    // to a slot.
    constexpr int kPlayers = 3 * kMaxPendingPerAddress;
    std::atomic<int> ready{0}, served{0};
    std::vector<std::thread> players;
    for (int i = 0; i < kPlayers; ++i) {
        players.emplace_back([&] {
            ++ready;
            // A starting line: no thread connects before all are running, which makes the requests
            // arrive as close together as possible.
            while (ready < kPlayers) {
            }
            int fd = ConnectFrom(m_port);
            ::send(fd, "GET / HTTP/1.0\r\n\r\n", 18, MSG_NOSIGNAL);
            // Adds 1 for a player that got the right status line and 0 otherwise, so the total
            // must equal the number of players.
            served += ReadSome(fd, 15, 3000) == "HTTP/1.0 200 OK";
            ::close(fd);
        });
    }
    for (auto& t : players) {
        t.join();
    }
    EXPECT_EQ(served, kPlayers);
}

TEST_F(BroadcastTest, AJoinStormForcesAtMostOneKeyframeASecond) {
    StartBroadcast();  // a keyframe every second by itself
    CViewer viewer(m_port);
    // The first frame shows that the viewer is being served before the storm begins.
    GstSample* first = viewer.NextEncoded(5000);
    ASSERT_NE(first, nullptr);
    gst_sample_unref(first);
    std::atomic<bool> stop{false};
    std::atomic<int> joins{0};
    std::vector<std::thread> storm;
    for (int i = 0; i < 4; ++i) {
        // Each thread joins, reads the status line and leaves again without a pause, until `stop`
        // is set.
        storm.emplace_back([&] {
            const std::string get = "GET / HTTP/1.0\r\n\r\n";
            while (!stop) {
                int fd = ConnectFrom(m_port, "127.0.0.3");
                ::send(fd, get.data(), get.size(), MSG_NOSIGNAL);
                joins += ReadSome(fd, 15, 1000) == "HTTP/1.0 200 OK";
                ::close(fd);
            }
        });
    }
    // Drain what came before the storm, then count.
    while (GstSample* s = viewer.NextEncoded(0)) {
        gst_sample_unref(s);
    }
    int keyframes = 0, frames = 0;
    size_t descriptors = 0;  // of this process, the storm's own included
    const auto t0 = std::chrono::steady_clock::now();
    // Four seconds of encoded frames are examined, so that forced keyframes show up beside the
    // scheduled ones.
    while (SecondsSince(t0) < 4.0) {
        GstSample* s = viewer.NextEncoded(1500);
        ASSERT_NE(s, nullptr);
        keyframes += IsKeyframe(s);
        ++frames;
        gst_sample_unref(s);
        const auto fds = std::filesystem::directory_iterator("/proc/self/fd");
        // The players and the server share this process, so both ends of a connection count. The
        // highest number seen is kept, since a pile-up may be short.
        descriptors = std::max<size_t>(descriptors, std::distance(begin(fds), end(fds)));
    }
    // A player joining in the storm still starts at a keyframe, the next one.
    {
        CViewer late(m_port);
        GstSample* s = late.NextEncoded(3000);
        ASSERT_NE(s, nullptr);
        EXPECT_TRUE(IsKeyframe(s));
        gst_sample_unref(s);
    }
    // The threads loop until they see this, so it has to be set before they are joined.
    stop = true;
    for (auto& t : storm) {
        t.join();
    }
    // Makes sure there was a storm at all; with only a few joins the keyframe limit would prove
    // nothing.
    EXPECT_GT(joins, 40);
    // One scheduled keyframe a second gives about 4 in this time, and 6 leaves a little room. A
    // keyframe for each of more than 40 joins would go far beyond it.
    EXPECT_LE(keyframes, 6) << "of " << frames << " frames in 4 s, " << joins << " joins";
    EXPECT_GE(keyframes, 3);
    // Players that left are let go at once, not piled up while others keep coming.
    EXPECT_LT(descriptors, static_cast<size_t>(kMaxViewers + kMaxPendingRequests + 100));
}

TEST_F(BroadcastTest, ServesOnlyTheAddressesAllowedToWatch) {
    StartBroadcast();
    const struct {
        std::vector<std::string> allowed;
        bool everyone;
        const char* from;
        const char* status;
    } cases[] = {
        {{"127.0.0.2"}, false, "127.0.0.1", "HTTP/1.0 403"},
        {{"127.0.0.2"}, false, "127.0.0.2", "HTTP/1.0 200"},
        {{"not an address", "10.0.0.0/33", "127.0.0.5"}, false, "127.0.0.5", "HTTP/1.0 200"},
        {{"::ffff:127.0.0.2"}, false, "127.0.0.2", "HTTP/1.0 200"},
        {{"127.0.0.2/31"}, false, "127.0.0.3", "HTTP/1.0 200"},
        {{"127.0.0.2/31"}, false, "127.0.0.4", "HTTP/1.0 403"},
        {{"127.0.0.0/8"}, false, "127.0.0.9", "HTTP/1.0 200"},
        {{}, false, "127.0.0.1", "HTTP/1.0 403"},  // in no room: nobody
        {{}, true, "127.0.0.1", "HTTP/1.0 200"},   // open to everyone
    };
    for (const auto& c : cases) {
        // Both settings are changed while the broadcast runs and must hold for the very next
        // request.
        m_enc->SetAllowedViewers(c.allowed);
        m_enc->SetOpenToEveryone(c.everyone);
        // HEAD has to follow the same rule as GET, though it takes no viewer's place.
        for (const char* method : {"GET", "HEAD"}) {
            const std::string reply =
                Exchange(m_port, std::string(method) + " / HTTP/1.0\r\n\r\n", 12, c.from);
            EXPECT_EQ(reply, c.status)
                << method << " from " << c.from << ", " << c.allowed.size() << " allowed";
        }
    }
    // A player watching is dropped once its address is no longer allowed.
    m_enc->SetOpenToEveryone(false);
    m_enc->SetAllowedViewers({"127.0.0.1"});
    CViewer viewer(m_port);
    GstSample* s = viewer.NextDecoded(5000);
    ASSERT_NE(s, nullptr);
    gst_sample_unref(s);
    // The new list no longer holds the address of the player that is watching.
    m_enc->SetAllowedViewers({"127.0.0.2"});
    EXPECT_TRUE(viewer.WaitEnded(3000));
    // The player's end and the count may change at slightly different moments, so the count is
    // waited for too.
    EXPECT_TRUE(WaitUntil([&] { return m_enc->ViewerCount() == 0; }, 3000));
}
