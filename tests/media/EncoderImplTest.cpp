// The broadcast driver: set-up steps and their messages, the start and stop rules and
// the encoder pane, with the message boxes and the pane captured.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <tuple>
#include <vector>

#include "client/media/EncoderImpl.h"
#include "client/media/MediaEncoder.h"
#include "client/settings/Registry.h"
#include "tests/media/MediaTestSupport.h"

using namespace client;
using namespace client::media;

namespace {

using Icon = CEncoderImpl::EIcon;

// Fixture for the driver's tests. SetUp points the process environment at test sources, an
// ephemeral port and a private settings directory, then NextRun builds a driver whose handlers
// append to three lists: message boxes, pane updates and notices. Tests usually change the
// environment or call Use first, then Initialize, then act and read the lists. The lists are not
// cleared when a driver is replaced, so an emptiness check after NextRun also covers the earlier
// run.
class EncoderImplTest : public ::testing::Test {
protected:
    void SetUp() override {
        setenv(kTestSourcesEnv, "1", 1);
        setenv(kBroadcastPortEnv, "0", 1);  // ephemeral, beside other tests
        // mkdtemp writes the final name over the X characters, so this has to be a writable array
        // and not a pointer to a literal.
        char dir[] = "/tmp/vemor-encoder-XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        m_settingsDir = dir;
        setenv("VEMOR_SETTINGS_DIR", dir, 1);  // the options window's setting goes there
        // Comes last, so that the driver is built with the environment already in place. Building
        // it does not fix the port: tests that change the port variable afterwards, but before
        // Initialize, still see their value used.
        NextRun();
    }
    void TearDown() override {
        // The driver goes first, while its environment, its settings directory and the lists its
        // handlers write to still exist. Left to the destructor of the fixture it would outlive
        // those lists, because m_driver is declared before them and members are destroyed in
        // reverse order.
        m_driver.reset();
        // The environment belongs to the whole process, so values left here would reach the next
        // test.
        unsetenv(kTestSourcesEnv);
        unsetenv(kBroadcastPortEnv);
        unsetenv("VEMOR_SETTINGS_DIR");
        std::filesystem::remove_all(m_settingsDir);
    }
    // Drops the icons and keeps the order of arrival, so that a test can compare the whole
    // sequence of boxes with a list of strings.
    std::vector<std::string> Texts() const {
        std::vector<std::string> out;
        for (const auto& m : m_messages) {
            out.push_back(m.first);
        }
        return out;
    }
    // The driver of this case, its messages captured.
    CEncoderImpl& Driver() { return *m_driver; }
    // The pointer is borrowed from the driver: null when the factory delivered nothing, and stale
    // once NextRun or Release has let the encoder go.
    CMediaEncoder* Encoder() const { return m_driver->GetEncoder(); }
    // The driver of the program's next run: the one before stops and goes first.
    CEncoderImpl& NextRun() {
        // Without this reset the assignment below would construct the new driver before destroying
        // the old one, and two would exist for a moment, which is not how consecutive runs of the
        // program behave.
        m_driver.reset();
        m_driver = std::make_unique<CEncoderImpl>();
        m_driver->SetMessageBoxHandler(
            [this](const std::string& text, Icon icon) { m_messages.emplace_back(text, icon); });
        // Each update is kept as pane index, numeric id and text, so one make_tuple comparison
        // checks all three.
        m_driver->SetStatusPaneHandler(
            [this](int pane, uint32_t id, const std::string& text) { m_panes.emplace_back(pane, id, text); });
        m_driver->SetNoticeHandler([this](const std::string& text) { m_notices.push_back(text); });
        return *m_driver;
    }
    // Dereferences the encoder, so it may be called only after an Initialize that produced one.
    CEncSourceGroup* Group() const { return mediatest::FirstGroup(*Encoder()); }
    CEncSource* SourceOf(int32_t kind) const {
        CEncSource* source = nullptr;
        Group()->SourceOfKind(kind, source);
        return source;
    }
    // Gives the driver a factory handing out `encoder`.
    void Use(std::unique_ptr<CMediaEncoder> encoder) {
        // std::function requires a copyable callable, and a lambda capturing the unique_ptr itself
        // would be move-only. The shared holder makes the lambda copyable while the encoder keeps
        // a single owner.
        auto holder = std::make_shared<std::unique_ptr<CMediaEncoder>>(std::move(encoder));
        m_driver->SetEncoderFactory([holder](std::unique_ptr<CMediaEncoder>& out) {
            // The encoder can be handed out once. A second call finds the holder empty and reports
            // ENC_E_NOTINSTALLED, so a test that initializes again has to call Use again.
            // Use(nullptr) takes that failing path from the first call.
            out = std::move(*holder);
            return out ? ENC_OK : ENC_E_NOTINSTALLED;
        });
    }

    std::unique_ptr<CEncoderImpl> m_driver;
    std::string m_settingsDir;
    std::vector<std::pair<std::string, Icon>> m_messages;
    std::vector<std::tuple<int, uint32_t, std::string>> m_panes;
    std::vector<std::string> m_notices;
};

TEST_F(EncoderImplTest, WithoutAnEncoderOneBoxAndNothingElse) {
    Use(nullptr);
    CEncoderImpl& impl = Driver();
    impl.Initialize();
    ASSERT_EQ(m_messages.size(), 1u);
    EXPECT_EQ(m_messages[0].first, CEncoderImpl::UnavailableNotice());
    EXPECT_EQ(m_messages[0].second, Icon::Error);
    EXPECT_EQ(Encoder(), nullptr);
    // Starts at a value the driver would not report, so the 0 below proves that GetBroadcastPort
    // writes its result even without an encoder.
    int32_t port = -1;
    impl.GetBroadcastPort(port);
    EXPECT_EQ(port, 0);
    // With no encoder both calls are silent: the box from Initialize remains the only one and no
    // pane update follows. Stopping an idle driver that does have an encoder shows a box instead.
    impl.StartEncoding();
    impl.StopEncoding();
    EXPECT_EQ(m_messages.size(), 1u);
    EXPECT_TRUE(m_panes.empty());
}

// A machine that lacks GStreamer elements is told which ones and which Debian packages
// bring them, and nothing about other vendors' encoders.
TEST_F(EncoderImplTest, MissingElementsAreNamedWithTheirPackages) {
    ASSERT_TRUE(CMediaEncoder::MissingElements().empty());  // and GStreamer is up
    // Taken out of this process's registry, and put back at the end.
    struct Hidden {
        std::vector<GstPluginFeature*> features;
        // Being a destructor, this also runs when an ASSERT leaves the test early, so later tests
        // in the process find the elements again.
        ~Hidden() {
            for (GstPluginFeature* f : features) {
                gst_registry_add_feature(gst_registry_get(), f);  // takes a reference of its own
                // Gives back the reference that the lookup returned; the registry holds its own
                // again by now.
                gst_object_unref(f);
            }
        }
    } hidden;
    for (const char* element : {"vp8enc", "opusenc"}) {  // from plugins good and base
        // The lookup returns a reference owned by the caller. It keeps the feature alive after the
        // registry drops it, which is what makes putting it back possible.
        GstPluginFeature* f = gst_registry_lookup_feature(gst_registry_get(), element);
        ASSERT_NE(f, nullptr) << element;
        gst_registry_remove_feature(gst_registry_get(), f);
        hidden.features.push_back(f);
    }
    // The comparison includes the order, so the list must name vp8enc before opusenc.
    EXPECT_EQ(CMediaEncoder::MissingElements(), (std::vector<std::string>{"vp8enc", "opusenc"}));
    CEncoderImpl& impl = Driver();
    impl.Initialize();  // the real factory: no encoder
    EXPECT_EQ(Encoder(), nullptr);
    const std::string notice = CEncoderImpl::UnavailableNotice();
    ASSERT_EQ(Texts(), std::vector<std::string>{notice});
    for (const char* part :
         {"vp8enc", "opusenc", "gstreamer1.0-plugins-good", "gstreamer1.0-plugins-base", "apt-get install"}) {
        EXPECT_NE(notice.find(part), std::string::npos) << part << " in: " << notice;
    }
    for (const char* wrong : {"microsoft", "Microsoft", "download", "WMEncoder", "Windows"}) {
        EXPECT_EQ(notice.find(wrong), std::string::npos) << wrong << " in: " << notice;
    }
}

TEST_F(EncoderImplTest, AnEncoderLeftOutOnPurposeIsSaidSo) {
    // Nothing is missing; the program was told not to set the encoder up.
    ASSERT_TRUE(CMediaEncoder::MissingElements().empty());
    // Asked without any Initialize: the notice is worked out from what is missing at the time of
    // the call. With an empty list it names the command-line option and does not suggest
    // installing packages.
    const std::string notice = CEncoderImpl::UnavailableNotice();
    EXPECT_NE(notice.find("--no-encoder"), std::string::npos) << notice;
    EXPECT_EQ(notice.find("install"), std::string::npos) << notice;
}

TEST_F(EncoderImplTest, SetUpChoosesTheWebProfileDefaultDevicesAndPort7070) {
    // Removes the "0" from SetUp, so that the built-in port applies. It must happen before
    // Initialize.
    unsetenv(kBroadcastPortEnv);
    CEncoderImpl& impl = Driver();
    impl.Initialize();
    // The streamed text is evaluated only when the expectation fails, so front() is not called on
    // an empty list.
    EXPECT_TRUE(m_messages.empty()) << Texts().front();
    ASSERT_NE(Encoder(), nullptr);
    int32_t port = 0;
    impl.GetBroadcastPort(port);
    EXPECT_EQ(port, 7070);
    CEncProfile* profile = nullptr;
    ASSERT_EQ(Group()->get_Profile(profile), ENC_OK);
    EXPECT_EQ(profile->m_strName, kWebServers56Profile);
    std::string input;
    SourceOf(ENC_SOURCE_VIDEO)->get_Input(input);
    EXPECT_EQ(input, kDefaultVideoDevice);
    SourceOf(ENC_SOURCE_AUDIO)->get_Input(input);
    EXPECT_EQ(input, kDefaultAudioDevice);
    EXPECT_EQ(impl.GetRunState(), ENC_STOPPED);
}

TEST_F(EncoderImplTest, AFailedStepIsReportedAndLaterStepsStillRun) {
    // The group name is taken, so the group (and with it the sources and the profile
    // assignment) cannot be had; the broadcast is still set up.
    auto enc = std::make_unique<CMediaEncoder>(CEncProfileCollection::BuiltInProfiles());
    CEncSourceGroupCollection* groups = nullptr;
    CEncSourceGroup* taken = nullptr;
    enc->get_SourceGroupCollection(groups);
    // Occupies the name before the driver sees the encoder, so that the driver's own attempt to
    // add the group fails. Moving the unique_ptr into Use does not move the encoder itself, so
    // `taken` still points to this group later on.
    groups->Add("SG_1", taken);
    Use(std::move(enc));
    unsetenv(kBroadcastPortEnv);
    CEncoderImpl& impl = Driver();
    impl.Initialize();
    // One failure gives one box: the steps that depend on the group add no messages of their own.
    EXPECT_EQ(Texts(), std::vector<std::string>{"Failed3"});
    int32_t port = 0;
    impl.GetBroadcastPort(port);
    EXPECT_EQ(port, 7070);
    CEncProfile* profile = nullptr;
    // Negative results are failures; here one means that the group has no profile.
    EXPECT_LT(taken->get_Profile(profile), 0) << "nothing is assigned to a group the driver does not hold";
}

TEST_F(EncoderImplTest, ProfileNameMatchesIgnoringCaseAndTheFirstWins) {
    auto base = CEncProfileCollection::BuiltInProfiles().front();
    auto lower = base;
    lower.m_strName = "video for web servers (56 KBPS)";
    auto near = base;
    // The trailing space is the only difference from the wanted name, and it is enough to prevent
    // a match.
    near.m_strName = "Video for Web servers (56 Kbps) ";
    // The order makes the case: `near` is passed over for its trailing space, then `lower` matches
    // despite its different case and is taken, although `base` with the exact spelling comes after
    // it.
    Use(std::make_unique<CMediaEncoder>(std::vector<CEncProfile>{near, lower, base}));
    CEncoderImpl& impl = Driver();
    impl.Initialize();
    EXPECT_TRUE(m_messages.empty());
    CEncProfile* profile = nullptr;
    ASSERT_EQ(Group()->get_Profile(profile), ENC_OK);
    EXPECT_EQ(profile->m_strName, lower.m_strName);

    impl.Release();  // and set up again on other profiles
    Use(std::make_unique<CMediaEncoder>(std::vector<CEncProfile>{near}));
    impl.Initialize();
    EXPECT_TRUE(m_messages.empty()) << "no match shows nothing";
    // With only `near` on offer nothing matches, so the group exists but has no profile.
    EXPECT_LT(Group()->get_Profile(profile), 0);
}

TEST_F(EncoderImplTest, StartAndStopFollowTheRunState) {
    CEncoderImpl& impl = Driver();
    impl.Initialize();
    // Nothing has been started yet, so stopping is refused with a message box.
    impl.StopEncoding();
    EXPECT_EQ(Texts(), std::vector<std::string>{"Couldn't stop session"});
    m_messages.clear();

    impl.StartEncoding();
    EXPECT_TRUE(m_messages.empty());
    // The running state may be reached some time after StartEncoding returns, so it is waited for.
    // After StopEncoding the state is checked at once, because the stop has to be complete when
    // the call returns.
    ASSERT_TRUE(mediatest::WaitForRunState(*Encoder(), ENC_RUNNING));
    ASSERT_EQ(m_panes.size(), 1u);
    EXPECT_EQ(m_panes[0], std::make_tuple(1, 61458u, std::string("Encoding Status : Running")));
    int32_t port = 0;
    impl.GetBroadcastPort(port);
    EXPECT_GT(port, 0) << "the port bound for this broadcast";

    impl.StartEncoding();
    EXPECT_TRUE(m_messages.empty());
    EXPECT_EQ(m_panes.size(), 1u) << "start while running changes nothing";
    CEncoderImpl other;  // a driver of its own, never set up: no encoder to act on
    other.StartEncoding();
    other.StopEncoding();
    EXPECT_EQ(other.GetRunState(), ENC_STOPPED);
    EXPECT_EQ(impl.GetRunState(), ENC_RUNNING);

    impl.StopEncoding();
    EXPECT_TRUE(m_messages.empty());
    EXPECT_EQ(impl.GetRunState(), ENC_STOPPED);
    ASSERT_EQ(m_panes.size(), 2u);
    // The id changes together with the text: 61458 while running, 61454 when not.
    EXPECT_EQ(m_panes[1], std::make_tuple(1, 61454u, std::string("Encoding Status : NotRunning")));

    impl.StartEncoding();  // and again after a stop
    EXPECT_TRUE(mediatest::WaitForRunState(*Encoder(), ENC_RUNNING));
}

TEST_F(EncoderImplTest, NoCameraAndNoMicrophoneIsOneNoticeAndNoBroadcast) {
    CEncoderImpl& impl = Driver();
    impl.Initialize();
    // Set after Initialize, so the fallback to the default devices during set-up cannot replace
    // these names and StartEncoding itself meets the missing devices.
    SourceOf(ENC_SOURCE_VIDEO)->SetInput("DEVICE://No such camera");
    SourceOf(ENC_SOURCE_AUDIO)->SetInput("DEVICE://No such microphone");
    impl.StartEncoding();
    EXPECT_TRUE(m_messages.empty()) << "no modal box: " << Texts().front();
    EXPECT_EQ(m_notices, std::vector<std::string>{kNoDevicesNotice});
    EXPECT_EQ(impl.GetRunState(), ENC_STOPPED);
    // The pane is updated even though nothing was started, so it shows the outcome of the attempt.
    ASSERT_EQ(m_panes.size(), 1u);
    EXPECT_EQ(std::get<2>(m_panes[0]), "Encoding Status : NotRunning");
}

// One device missing: one notice that says so, and the other device is broadcast alone.
class EncoderImplOneDeviceTest : public EncoderImplTest, public ::testing::WithParamInterface<int32_t> {};

TEST_P(EncoderImplOneDeviceTest, TheOtherIsBroadcastAlone) {
    const int32_t missing = GetParam();
    CEncoderImpl& impl = Driver();
    impl.Initialize();
    SourceOf(missing)->SetInput(missing == ENC_SOURCE_VIDEO ? "DEVICE://No such camera"
                                                            : "DEVICE://No such microphone");
    impl.StartEncoding();
    EXPECT_TRUE(m_messages.empty()) << "no modal box: " << Texts().front();
    EXPECT_EQ(m_notices,
              std::vector<std::string>{missing == ENC_SOURCE_VIDEO ? kNoCameraNotice : kNoMicrophoneNotice});
    ASSERT_TRUE(mediatest::WaitForRunState(*Encoder(), ENC_RUNNING));
    ASSERT_EQ(m_panes.size(), 1u);
    EXPECT_EQ(std::get<2>(m_panes[0]), "Encoding Status : Running");
    int32_t port = 0;
    impl.GetBroadcastPort(port);
    // Needed before the stream is read: with no chatters even local viewers are refused. One
    // address is enough to admit this machine.
    impl.SetViewerAddresses({"127.0.0.1"});
    const std::vector<std::string> tracks = {missing == ENC_SOURCE_VIDEO ? "audio" : "video"};
    EXPECT_EQ(mediatest::StreamTracks(port), tracks);
    if (missing == ENC_SOURCE_AUDIO) {
        mediatest::CViewer viewer(port);
        GstSample* picture = viewer.NextDecoded(5000);
        ASSERT_NE(picture, nullptr) << "the muxer must not wait for a microphone that is not there";
        // The viewer hands over the sample with its reference, so the test has to release it.
        gst_sample_unref(picture);
    }
}

INSTANTIATE_TEST_SUITE_P(EncoderImplTest, EncoderImplOneDeviceTest,
                         ::testing::Values(ENC_SOURCE_VIDEO, ENC_SOURCE_AUDIO),
                         [](const ::testing::TestParamInfo<int32_t>& test) {
                             // The returned text becomes part of the test's name, where googletest
                             // accepts only letters, digits and underscores.
                             return std::string(test.param == ENC_SOURCE_VIDEO ? "NoCamera" : "NoMicrophone");
                         });

TEST_F(EncoderImplTest, AStartThatFailsSaysWhy) {
    // Another program holds the broadcast port.
    int blocker = socket(AF_INET, SOCK_STREAM, 0);
    // Zeroed, so the port is 0 and the system picks a free one at bind; getsockname then reads
    // back which one it chose.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    ASSERT_EQ(bind(blocker, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(listen(blocker, 1), 0);
    socklen_t len = sizeof addr;
    getsockname(blocker, reinterpret_cast<sockaddr*>(&addr), &len);
    const std::string port = std::to_string(ntohs(addr.sin_port));
    // Must precede Initialize, so that the driver tries exactly the port held by the blocker.
    setenv(kBroadcastPortEnv, port.c_str(), 1);
    CEncoderImpl& impl = Driver();
    impl.Initialize();
    impl.StartEncoding();
    // Closed only after the start attempt; closing it earlier would free the port and let the
    // broadcast begin.
    close(blocker);
    EXPECT_TRUE(m_messages.empty());
    ASSERT_EQ(m_notices.size(), 1u);
    EXPECT_NE(m_notices[0].find("port " + port), std::string::npos) << m_notices[0];
    EXPECT_EQ(impl.GetRunState(), ENC_STOPPED);
    ASSERT_EQ(m_panes.size(), 1u);
    EXPECT_EQ(std::get<2>(m_panes[0]), "Encoding Status : NotRunning");
}

TEST_F(EncoderImplTest, OnlyTheRoomAndThisMachineMayWatchUnlessTheUserOpensTheBroadcast) {
    CEncoderImpl& impl = Driver();
    impl.Initialize();
    impl.StartEncoding();
    ASSERT_TRUE(mediatest::WaitForRunState(*Encoder(), ENC_RUNNING));
    int32_t port = 0;
    impl.GetBroadcastPort(port);
    const std::string get = "GET / HTTP/1.0\r\n\r\n";
    using List = std::vector<std::string>;
    const struct {
        List chatters;
        List allowed;  // as the encoder is told
        const char* status;
    } cases[] = {
        {{}, {}, "HTTP/1.0 403"},  // in no room
        {{"10.1.2.3"}, {"10.1.2.3", "127.0.0.0/8", "::1"}, "HTTP/1.0 200"},
        {{"mms://10.1.2.3:7070", "MMS://10.4.5.6:80/x"},
         {"10.1.2.3", "10.4.5.6", "127.0.0.0/8", "::1"},
         "HTTP/1.0 200"},
        // An announced block or name must not widen who may watch.
        {{"0.0.0.0/0", "example.org", "fe80::1"}, {"fe80::1", "127.0.0.0/8", "::1"}, "HTTP/1.0 200"},
        {{}, {}, "HTTP/1.0 403"},  // left the room
    };
    for (const auto& c : cases) {
        impl.SetViewerAddresses(c.chatters);
        EXPECT_EQ(Encoder()->AllowedViewers(), c.allowed);
        for (const char* from : {"127.0.0.1", "127.0.0.2"}) {
            // Reads 12 characters, the length of "HTTP/1.0 200", so only the protocol and the
            // status code are compared.
            EXPECT_EQ(mediatest::Exchange(port, get, 12, from), c.status) << from;
        }
    }

    // The options window's choice is kept in the settings store and read at set-up,
    // together with the chatters known before the encoder was there.
    EXPECT_FALSE(CEncoderImpl::LoadOpenBroadcast());
    ASSERT_TRUE(CEncoderImpl::StoreOpenBroadcast(true));
    CEncoderImpl& next = NextRun();
    // Called before Initialize, when there is no encoder to pass the list to; the driver has to
    // keep it and apply it during set-up.
    next.SetViewerAddresses({"10.1.2.3"});
    next.Initialize();
    EXPECT_TRUE(Encoder()->IsOpenToEveryone());
    // The list is still maintained while the broadcast is open; being open is a separate flag that
    // overrides it.
    EXPECT_EQ(Encoder()->AllowedViewers(), (List{"10.1.2.3", "127.0.0.0/8", "::1"}));
    next.StartEncoding();
    ASSERT_TRUE(mediatest::WaitForRunState(*Encoder(), ENC_RUNNING));
    next.GetBroadcastPort(port);
    // The same empty list gave 403 above. Here the open flag decides and the answer is 200.
    next.SetViewerAddresses({});
    EXPECT_EQ(mediatest::Exchange(port, get, 12), "HTTP/1.0 200") << "open to everyone, in a room or not";
}

}  // namespace

// The toggles and the options window's choices are kept in the settings store and used
// at the next set-up; a device or profile that is gone falls back to the default with
// one notice.
TEST_F(EncoderImplTest, TogglesAndChoicesAreRememberedForTheNextStart) {
    // These static queries need no driver. The private settings directory holds nothing yet, so
    // they return the defaults: camera on, microphone not muted.
    EXPECT_TRUE(CEncoderImpl::IsCameraOn());  // nothing stored yet
    EXPECT_FALSE(CEncoderImpl::IsMicrophoneMuted());
    EXPECT_TRUE(CEncoderImpl::WantsBroadcast());
    {
        CEncoderImpl& impl = Driver();
        impl.Initialize();
        ASSERT_NE(Encoder(), nullptr);
        // A toggle acts twice: on the current encoder, checked on the next line, and in the
        // settings store, which the static queries read.
        impl.SetCameraOn(false);
        EXPECT_TRUE(Encoder()->IsCameraOff());
        EXPECT_TRUE(CEncoderImpl::WantsBroadcast());  // the microphone still has something to send
        impl.SetMicrophoneMuted(true);
        EXPECT_TRUE(Encoder()->IsMicrophoneMuted());
        // A broadcast is unwanted only when both sources are off; with just the camera off it was
        // still wanted.
        EXPECT_FALSE(CEncoderImpl::WantsBroadcast());
        // What the options window applied.
        ASSERT_EQ(SourceOf(ENC_SOURCE_VIDEO)->SetInput(kTestVideoDevice), ENC_OK);
        CEncProfileCollection* profiles = nullptr;
        Encoder()->get_ProfileCollection(profiles);
        CEncProfile* lan = nullptr;
        profiles->Item(2, lan);
        ASSERT_EQ(Group()->put_Profile(lan), ENC_OK);
        // The toggles stored themselves when they were set, but the device and the profile were
        // changed directly on the encoder, so they reach the store only through this call.
        impl.RememberChoices();
    }
    // Destroys the driver used in the block above, whose reference has gone out of scope by now.
    // What the new one knows can only come from the settings store.
    CEncoderImpl& impl = NextRun();
    impl.Initialize();
    EXPECT_TRUE(m_notices.empty()) << m_notices.front();
    EXPECT_FALSE(CEncoderImpl::IsCameraOn());
    EXPECT_TRUE(CEncoderImpl::IsMicrophoneMuted());
    EXPECT_TRUE(Encoder()->IsCameraOff());
    EXPECT_TRUE(Encoder()->IsMicrophoneMuted());
    std::string input;
    SourceOf(ENC_SOURCE_VIDEO)->get_Input(input);
    EXPECT_EQ(input, kTestVideoDevice);
    SourceOf(ENC_SOURCE_AUDIO)->get_Input(input);
    // The audio input was left alone, so remembering the choices must bring back the default for
    // it, without a notice.
    EXPECT_EQ(input, kDefaultAudioDevice);
    CEncProfile* profile = nullptr;
    ASSERT_EQ(Group()->get_Profile(profile), ENC_OK);
    EXPECT_EQ(profile->m_strName, "Video for LAN (768 Kbps)");
    impl.SetCameraOn(true);
    impl.SetMicrophoneMuted(false);
    EXPECT_TRUE(CEncoderImpl::IsCameraOn());
    EXPECT_FALSE(Encoder()->IsMicrophoneMuted());
}

TEST_F(EncoderImplTest, AChosenDeviceOrProfileThatIsGoneFallsBackWithANotice) {
    {
        // Writes the choices straight into the store, as if an earlier run had saved them. The
        // block lets the key go out of scope before the driver reads the values.
        settings::CRegistry key;
        ASSERT_TRUE(key.Create(settings::HKEY_CURRENT_USER, kEncoderSettingsKey, settings::KEY_WRITE));
        ASSERT_TRUE(key.WriteString(kVideoDeviceValue, "DEVICE://Unplugged Camera"));
        ASSERT_TRUE(key.WriteString(kAudioDeviceValue, "DEVICE://Old Headset"));
        ASSERT_TRUE(key.WriteString(kProfileValue, "Video for a profile long gone"));
    }
    CEncoderImpl& impl = Driver();
    impl.Initialize();
    ASSERT_NE(Encoder(), nullptr);
    EXPECT_TRUE(m_messages.empty());
    const std::vector<std::string> expected = {
        "Profile \"Video for a profile long gone\" is not offered any more: using \"Video for Web servers "
        "(56 "
        "Kbps)\".",
        "Camera \"Unplugged Camera\" is not connected: using the default camera.",
        "Microphone \"Old Headset\" is not connected: using the default microphone.",
    };
    EXPECT_EQ(m_notices, expected);
    std::string input;
    SourceOf(ENC_SOURCE_VIDEO)->get_Input(input);
    EXPECT_EQ(input, kDefaultVideoDevice);
    SourceOf(ENC_SOURCE_AUDIO)->get_Input(input);
    EXPECT_EQ(input, kDefaultAudioDevice);
    CEncProfile* profile = nullptr;
    ASSERT_EQ(Group()->get_Profile(profile), ENC_OK);
    EXPECT_EQ(profile->m_strName, kWebServers56Profile);
    // The broadcast still starts, on the defaults.
    impl.StartEncoding();
    // Shows that the fallback reached the sources themselves, since a start with both devices
    // missing would end in a notice and no broadcast.
    EXPECT_TRUE(mediatest::WaitForRunState(*Encoder(), ENC_RUNNING));
}
