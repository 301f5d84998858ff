// The encoder engine: captures a camera and a microphone, encodes them (VP8 + Opus
// in live WebM) and serves the stream over HTTP on the broadcast port.
//
// Its object model mirrors the broadcast encoder's automation model: a source-group
// collection holding groups of sources, a profile collection, broadcast settings and
// a run state. Every operation returns a status (ENC_OK or a negative ENC_E_* code)
// and writes its results through out-parameters. Objects handed out are owned by the
// encoder and stay valid as long as it lives.
//
// All operations are called from one thread (the window thread). Capture, encoding
// and serving run on the engine's own threads; they only change the run state.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace client::media {

// Statuses: 0 is success, every failure is negative.
constexpr int32_t ENC_OK = 0;
constexpr int32_t ENC_E_INVALIDARG = -1;    // bad argument (unknown kind, index, protocol, port)
constexpr int32_t ENC_E_NOTFOUND = -2;      // no such object or device address
constexpr int32_t ENC_E_EXISTS = -3;        // a group of that name is already there
constexpr int32_t ENC_E_DEVICE = -4;        // device missing, busy or unusable
constexpr int32_t ENC_E_STATE = -5;         // not allowed in the current run state
constexpr int32_t ENC_E_BIND = -6;          // the broadcast port could not be bound
constexpr int32_t ENC_E_PIPELINE = -7;      // the media pipeline could not be built or started
constexpr int32_t ENC_E_NOTINSTALLED = -8;  // media elements the engine needs are missing

// Run states.
constexpr int32_t ENC_STARTING = 1;
constexpr int32_t ENC_RUNNING = 2;
constexpr int32_t ENC_PAUSED = 3;
constexpr int32_t ENC_STOPPING = 4;
constexpr int32_t ENC_STOPPED = 5;

// Source kinds.
constexpr int32_t ENC_SOURCE_AUDIO = 1;
constexpr int32_t ENC_SOURCE_VIDEO = 2;

// Broadcast protocols.
constexpr int32_t ENC_PROTOCOL_HTTP = 1;

// Device addresses understood by CEncSource::SetInput.
inline constexpr const char* kDefaultVideoDevice = "DEVICE://Default_Video_Device";
inline constexpr const char* kDefaultAudioDevice = "DEVICE://Default_Audio_Device";
// A moving test picture and a steady tone, for machines without devices.
inline constexpr const char* kTestVideoDevice = "DEVICE://Test_Video_Source";
inline constexpr const char* kTestAudioDevice = "DEVICE://Test_Audio_Source";
// When this environment variable is set to a non-empty value other than "0", the two
// default addresses mean the test sources.
inline constexpr const char* kTestSourcesEnv = "VEMOR_MEDIA_TEST_SOURCES";

// The profile the client asks for by name.
inline constexpr const char* kWebServers56Profile = "Video for Web servers (56 Kbps)";

// Limits of the broadcaster and of device checks.
constexpr int kMaxViewers = 128;              // connected players at once; more are refused
constexpr int kMaxPendingRequests = 32;       // connections still sending their HTTP request
constexpr int kMaxPendingPerAddress = 8;      // of those, from one address (an IPv6 /64 counts as one)
constexpr int kMaxRequestBytes = 8192;        // longest HTTP request head accepted
constexpr int kRequestTimeoutMs = 2000;       // time a connection has to send its request head
constexpr int kViewerBacklogMs = 5000;        // a player this far behind (socket queue included) is dropped
constexpr int kViewerCheckMs = 250;           // how often each player's backlog is measured
constexpr int kMinKeyframeIntervalMs = 1000;  // joining players force a keyframe at most this often
constexpr int kDeviceProbeTimeoutMs = 3000;   // a device must deliver within this when switched on

class CMediaEncoder;

// One encoding profile: picture, frame rate, bitrates and keyframe spacing.
struct CEncProfile {
    std::string m_strName;
    std::string m_strDescription;
    int32_t m_nWidth = 0;
    int32_t m_nHeight = 0;
    int32_t m_nFrameRate = 0;      // frames per second
    int32_t m_nVideoBitrate = 0;   // bits per second
    int32_t m_nAudioBitrate = 0;   // bits per second
    int32_t m_nKeyframeMs = 1000;  // longest distance between keyframes

    int32_t get_Name(std::string& name) const {
        name = m_strName;
        return ENC_OK;
    }
};

// The profiles the engine offers.
class CEncProfileCollection {
public:
    int32_t get_Count(int32_t& count) const;
    // Fetches profile `index` (0-based); ENC_E_INVALIDARG outside 0..count-1.
    int32_t Item(int32_t index, CEncProfile*& profile);
    // Appends a profile (owned by the collection from then on).
    int32_t Add(const CEncProfile& profile);
    // The built-in list; the first is the 56 Kbps web profile.
    static std::vector<CEncProfile> BuiltInProfiles();

private:
    friend class CMediaEncoder;
    friend class CEncSourceGroup;
    std::vector<std::unique_ptr<CEncProfile>> m_profiles;
};

// One capture source of a group: a camera (kind 2) or a microphone (kind 1).
class CEncSource {
public:
    int32_t get_Type(int32_t& kind) const {
        kind = m_nKind;
        return ENC_OK;
    }
    // Chooses the device. `input` is a device address ("DEVICE://" + a name from
    // CMediaEncoder::EnumerateDevices, one of the default or test addresses above);
    // scheme and initialisation strings may be empty. ENC_E_NOTFOUND for an address of
    // no known form. The device itself is checked by the source switch.
    int32_t SetInput(const std::string& input, const std::string& scheme = {}, const std::string& init = {});
    int32_t get_Input(std::string& input) const {
        input = m_strInput;
        return ENC_OK;
    }
    // The source switch. Switching on captures from the device until it delivers (at
    // most kDeviceProbeTimeoutMs): ENC_E_DEVICE when it is missing, busy or silent (the
    // source then stays off), ENC_E_NOTFOUND without an input.
    int32_t put_Enabled(bool enabled);
    bool IsEnabled() const { return m_bEnabled; }

private:
    friend class CEncSourceGroup;
    friend class CMediaEncoder;
    explicit CEncSource(int32_t kind) : m_nKind(kind) {}
    int32_t m_nKind;
    std::string m_strInput;
    bool m_bEnabled = false;
};

// A named group of sources with one profile.
class CEncSourceGroup {
public:
    int32_t get_Name(std::string& name) const {
        name = m_strName;
        return ENC_OK;
    }
    // Adds a source of kind ENC_SOURCE_VIDEO or ENC_SOURCE_AUDIO (one of each at most).
    int32_t AddSource(int32_t kind, CEncSource*& source);
    int32_t get_SourceCount(int32_t& count) const;
    int32_t Source(int32_t index, CEncSource*& source);
    // The source of the given kind, or ENC_E_NOTFOUND.
    int32_t SourceOfKind(int32_t kind, CEncSource*& source);
    // Assigns a profile of this encoder's collection; ENC_E_INVALIDARG for null or foreign.
    int32_t put_Profile(CEncProfile* profile);
    int32_t get_Profile(CEncProfile*& profile) const;
    // The group switch (kept, no further effect).
    int32_t put_Enabled(bool enabled) {
        m_bEnabled = enabled;
        return ENC_OK;
    }
    bool IsEnabled() const { return m_bEnabled; }

private:
    friend class CEncSourceGroupCollection;
    friend class CMediaEncoder;
    CEncSourceGroup(CMediaEncoder* owner, std::string name) : m_pOwner(owner), m_strName(std::move(name)) {}
    CMediaEncoder* m_pOwner;
    std::string m_strName;
    std::vector<std::unique_ptr<CEncSource>> m_sources;
    CEncProfile* m_pProfile = nullptr;
    bool m_bEnabled = false;
};

// The encoder's source groups; the first added is the one that is broadcast.
class CEncSourceGroupCollection {
public:
    // Adds a group; ENC_E_EXISTS when the name is taken, ENC_E_INVALIDARG when empty.
    int32_t Add(const std::string& name, CEncSourceGroup*& group);
    int32_t get_Count(int32_t& count) const;
    int32_t Item(int32_t index, CEncSourceGroup*& group);

private:
    friend class CMediaEncoder;
    explicit CEncSourceGroupCollection(CMediaEncoder* owner) : m_pOwner(owner) {}
    CMediaEncoder* m_pOwner;
    std::vector<std::unique_ptr<CEncSourceGroup>> m_groups;
};

// Where the stream is served.
class CEncBroadcast {
public:
    // Port 0 asks for an ephemeral port at start (tests). Only ENC_PROTOCOL_HTTP exists.
    int32_t put_PortNumber(int32_t protocol, int32_t port);
    // The configured port; while broadcasting on port 0, the port actually bound.
    int32_t get_PortNumber(int32_t protocol, int32_t& port) const;

private:
    friend class CMediaEncoder;
    explicit CEncBroadcast(CMediaEncoder* owner) : m_pOwner(owner) {}
    CMediaEncoder* m_pOwner;
    int32_t m_nPort = 0;
};

// What the description page edits; kept with the encoder, not broadcast.
struct CEncDescription {
    std::string m_strTitle;
    std::string m_strAuthor;
    std::string m_strCopyright;
    std::string m_strDescription;
};

// A capture device found on this machine.
struct CEncDeviceInfo {
    int32_t m_nKind = 0;       // ENC_SOURCE_VIDEO or ENC_SOURCE_AUDIO
    std::string m_strName;     // shown to the user
    std::string m_strAddress;  // "DEVICE://" + name, for CEncSource::SetInput
};

class CMediaEncoder {
public:
    // Creates an encoder with the built-in profiles. ENC_E_NOTINSTALLED (and no
    // encoder) when media elements it needs are missing.
    static int32_t Create(std::unique_ptr<CMediaEncoder>& encoder);
    // Names of needed media elements that this machine lacks; empty when all are there.
    static std::vector<std::string> MissingElements();
    // The Debian package that provides a needed element ("" for one the engine does not use).
    static std::string PackageOf(const std::string& element);
    // Cameras and microphones found now (not the default or test addresses).
    static std::vector<CEncDeviceInfo> EnumerateDevices();

    // An encoder with the given profiles (tests, custom lists). Media must be installed.
    explicit CMediaEncoder(std::vector<CEncProfile> profiles);
    ~CMediaEncoder();
    CMediaEncoder(const CMediaEncoder&) = delete;
    CMediaEncoder& operator=(const CMediaEncoder&) = delete;

    int32_t get_SourceGroupCollection(CEncSourceGroupCollection*& groups);
    int32_t get_ProfileCollection(CEncProfileCollection*& profiles);
    int32_t get_Broadcast(CEncBroadcast*& broadcast);
    // One of ENC_STARTING .. ENC_STOPPED. A broadcast that fails while running (a
    // device unplugged) falls back to ENC_STOPPED by itself.
    int32_t get_RunState(int32_t& state) const;

    // Starts broadcasting the first group: from ENC_STOPPED (or ENC_STOPPING) only,
    // else ENC_E_STATE. Uses the group's switched-on sources: without a camera the
    // stream carries sound only, without a microphone the picture only, and with
    // neither the start fails (ENC_E_DEVICE). ENC_E_NOTFOUND without a group or a
    // profile, ENC_E_BIND when the port is taken.
    // On success the run state is ENC_STARTING and becomes ENC_RUNNING once media flows.
    int32_t Start();
    // Stops broadcasting and closes every player's connection; the run state is
    // ENC_STOPPED when it returns. ENC_E_STATE when not started.
    int32_t Stop();

    // Set after the options window applied its pages; settings apply at the next start.
    int32_t put_EncoderFlag(int32_t flag) {
        m_nEncoderFlag = flag;
        return ENC_OK;
    }
    int32_t get_EncoderFlag() const { return m_nEncoderFlag; }

    // Optional picture size and frame rate that replace the profile's (0 = the profile's).
    void SetVideoSizeOverride(int32_t width, int32_t height, int32_t frameRate);
    void GetVideoSizeOverride(int32_t& width, int32_t& height, int32_t& frameRate) const;
    CEncDescription& Description() { return m_description; }

    // Writes the capture time into the top rows of every picture (see FrameStamp.h),
    // so a viewer can measure the delay from capture to display.
    void SetFrameStamp(bool enabled) { m_bFrameStamp = enabled; }

    // Who may watch: players from these addresses (IPv4 or IPv6 text, or IPv4 blocks
    // such as "127.0.0.0/8"); every other request is answered 403, and with no address
    // nobody is served. Takes effect at once, dropping players no longer allowed, and
    // holds for later starts. Empty until set.
    void SetAllowedViewers(std::vector<std::string> addresses);
    const std::vector<std::string>& AllowedViewers() const { return m_allowedViewers; }
    // Serves anyone who can reach the port, whatever the list says (for standard
    // players). Off until set; takes effect at once.
    void SetOpenToEveryone(bool open);
    bool IsOpenToEveryone() const { return m_bOpenToEveryone; }

    // The camera and microphone toggles, at once and for later starts. They never
    // restart the broadcast: with the camera off the pictures are black (the camera
    // stays open while broadcasting), with the microphone muted the sound is silence;
    // players stay connected. Turning the camera on forces a keyframe, so players show
    // the picture again at once.
    void SetCameraOff(bool off);
    bool IsCameraOff() const { return m_bCameraOff; }
    void SetMicrophoneMuted(bool muted);
    bool IsMicrophoneMuted() const { return m_bMicrophoneMuted; }

    // Number of players being served now (0 when not broadcasting).
    int32_t ViewerCount() const;
    // Bytes sent to all players since this broadcast started.
    uint64_t BytesServed() const;

    struct Impl;

private:
    friend class CEncBroadcast;
    std::unique_ptr<CEncSourceGroupCollection> m_pGroups;
    std::unique_ptr<CEncProfileCollection> m_pProfiles;
    std::unique_ptr<CEncBroadcast> m_pBroadcast;
    CEncDescription m_description;
    int32_t m_nEncoderFlag = 0;
    int32_t m_nOverrideWidth = 0, m_nOverrideHeight = 0, m_nOverrideFrameRate = 0;
    bool m_bFrameStamp = false;
    std::vector<std::string> m_allowedViewers;
    bool m_bOpenToEveryone = false;
    bool m_bCameraOff = false;
    bool m_bMicrophoneMuted = false;
    std::unique_ptr<Impl> m_pImpl;  // media pipeline and server while broadcasting
};

}  // namespace client::media
