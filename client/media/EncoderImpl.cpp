/*
 * Drives the user's own broadcast: sets up an encoder with a camera source, a microphone source, a
 * profile and a port, starts and stops it, and tells the user what went wrong. Initialize has to
 * come first, since StartEncoding and StopEncoding do nothing without an encoder. The choices live
 * in the settings key: the camera and microphone setters write there and also pass the change to
 * an existing encoder, while Initialize reads the stored values back into a new one. Callbacks for
 * notices, messages and the status pane take the place of the built-in output when they are set.
 */
#include "client/media/EncoderImpl.h"

#include <arpa/inet.h>
#include <strings.h>
#include <QApplication>
#include <QGuiApplication>
#include <QMainWindow>
#include <QMessageBox>
#include <QPointer>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "client/media/MediaEncoder.h"
#include "client/media/MediaLog.h"
#include "client/settings/Registry.h"

namespace client::media {

namespace {

// The wait cursor for the length of a command, when there is a screen to show it on.
class CWaitCursor {
public:
    // The answer is kept because Qt stacks override cursors: the destructor must pop exactly one
    // if one was pushed here, and none in a program without a GUI application.
    CWaitCursor() : m_bShown(qobject_cast<QGuiApplication*>(QCoreApplication::instance()) != nullptr) {
        if (m_bShown) {
            QGuiApplication::setOverrideCursor(Qt::WaitCursor);
        }
    }
    ~CWaitCursor() {
        if (m_bShown) {
            QGuiApplication::restoreOverrideCursor();
        }
    }

private:
    bool m_bShown;
};

// The whole text must be a number from 0 to 65535. "8080x" stops the parse at the x and "70000" is
// out of range, so both give the default port; "0" is accepted.
int32_t StartupPort() {
    const char* v = std::getenv(kBroadcastPortEnv);
    if (!v || !*v) {
        return kDefaultBroadcastPort;
    }
    char* end = nullptr;
    long port = std::strtol(v, &end, 10);
    return (*end == '\0' && port >= 0 && port <= 65535) ? static_cast<int32_t>(port) : kDefaultBroadcastPort;
}

// The chatters' addresses, plain ones only (an announced block such as "0.0.0.0/0"
// must not open the broadcast), and this machine with them. A chatter's broadcast
// address ("mms://IP:PORT") stands for its IP.
std::vector<std::string> AllowedFor(const std::vector<std::string>& addresses) {
    std::vector<std::string> allowed;
    for (std::string a : addresses) {
        if (strncasecmp(a.c_str(), "mms://", 6) == 0) {
            a = a.substr(6, a.find_first_of(":/?#", 6) - 6);
        }
        // Sixteen bytes hold an IPv6 address, the larger of the two. The bytes themselves are not
        // used, just whether the text parsed.
        unsigned char bytes[16];
        if (::inet_pton(AF_INET, a.c_str(), bytes) == 1 || ::inet_pton(AF_INET6, a.c_str(), bytes) == 1) {
            allowed.push_back(a);
        }
    }
    // The test is on the list passed in, not on what survived the filter: chatters without a
    // usable address still let this machine in, while an empty list stays empty.
    if (!addresses.empty()) {
        allowed.insert(allowed.end(), std::begin(kThisMachineViewers), std::end(kThisMachineViewers));
    }
    return allowed;
}

// What a failed start tells the user.
std::string StartFailureText(int32_t status, bool camera, bool microphone, int32_t port) {
    // Having neither device comes before the status, because it is the cause the user can act on,
    // whatever code the start returned.
    if (!camera && !microphone) {
        return kNoDevicesNotice;
    }
    if (status == ENC_E_BIND) {
        return "Broadcast not started: port " + std::to_string(port) + " is in use by another program.";
    }
    if (status == ENC_E_NOTFOUND) {
        return "Broadcast not started: the encoder has no source group or profile (see Tools, Encoder "
               "Options).";
    }
    return "Broadcast not started: the media pipeline could not be started (the \"vemor.media\" log has the "
           "details).";
}

}  // namespace

CEncoderImpl::CEncoderImpl() = default;

CEncoderImpl::~CEncoderImpl() {
    Release();
}

// The list is kept as given, so that addresses set before there is an encoder are applied by
// Initialize. Filtering happens each time it is handed on.
void CEncoderImpl::SetViewerAddresses(const std::vector<std::string>& addresses) {
    m_viewers = addresses;
    if (m_pEncoder) {
        m_pEncoder->SetAllowedViewers(AllowedFor(m_viewers));
    }
}

// A missing key or value counts as not open, so the broadcast is opened to everyone just on a
// stored, nonzero choice.
bool CEncoderImpl::LoadOpenBroadcast() {
    settings::CRegistry key;
    uint32_t open = 0;
    if (!key.Open(settings::HKEY_CURRENT_USER, kEncoderSettingsKey, settings::KEY_READ) ||
        !key.ReadDword(kOpenBroadcastValue, &open)) {
        return false;
    }
    return open != 0;
}

// Changes the setting alone; an encoder already set up keeps what Initialize gave it. False means
// that the key or the value could not be written.
bool CEncoderImpl::StoreOpenBroadcast(bool open) {
    settings::CRegistry key;
    return key.Create(settings::HKEY_CURRENT_USER, kEncoderSettingsKey, settings::KEY_WRITE) &&
           key.WriteDword(kOpenBroadcastValue, open ? 1 : 0);
}

namespace {

// A flag that was not stored, or cannot be read, is off. The stored flags are therefore phrased as
// "camera off" and "microphone muted": a new user starts with both devices on.
bool ReadFlag(const char* name) {
    settings::CRegistry key;
    uint32_t value = 0;
    return key.Open(settings::HKEY_CURRENT_USER, kEncoderSettingsKey, settings::KEY_READ) &&
           key.ReadDword(name, &value) && value != 0;
}

// A failure is logged and not returned, so the callers go on to change the encoder even when the
// choice will not be remembered.
void WriteFlag(const char* name, bool on) {
    settings::CRegistry key;
    if (!key.Create(settings::HKEY_CURRENT_USER, kEncoderSettingsKey, settings::KEY_WRITE) ||
        !key.WriteDword(name, on ? 1 : 0)) {
        qCWarning(media::lcMedia, "settings: %s could not be stored", name);
    }
}

// Empty stands for both "not stored" and "could not be read"; Initialize treats it as no choice
// made.
std::string ReadText(const char* name) {
    settings::CRegistry key;
    std::string value;
    if (!key.Open(settings::HKEY_CURRENT_USER, kEncoderSettingsKey, settings::KEY_READ) ||
        !key.ReadCString(name, &value)) {
        return {};
    }
    return value;
}

// Whether `input` can be chosen now: the default and test addresses always, a named
// device while it is plugged in.
bool DevicePresent(int32_t kind, const std::string& input) {
    const bool video = kind == ENC_SOURCE_VIDEO;
    if (strcasecmp(input.c_str(), video ? kDefaultVideoDevice : kDefaultAudioDevice) == 0 ||
        strcasecmp(input.c_str(), video ? kTestVideoDevice : kTestAudioDevice) == 0) {
        return true;
    }
    // Runs a full device scan, which is why the fixed addresses are answered first. The name has
    // to match exactly, as it does when the capture element is made.
    for (const CEncDeviceInfo& d : CMediaEncoder::EnumerateDevices()) {
        if (d.m_nKind == kind && d.m_strAddress == input) {
            return true;
        }
    }
    return false;
}

std::string DeviceName(const std::string& input) {
    const std::string prefix = "DEVICE://";
    return input.rfind(prefix, 0) == 0 ? input.substr(prefix.size()) : input;
}

}  // namespace

bool CEncoderImpl::IsCameraOn() {
    return !ReadFlag(kCameraOffValue);
}

void CEncoderImpl::SetCameraOn(bool on) {
    // Stored inverted, as IsCameraOn reads it.
    WriteFlag(kCameraOffValue, !on);
    if (m_pEncoder) {
        m_pEncoder->SetCameraOff(!on);
    }
}

bool CEncoderImpl::IsMicrophoneMuted() {
    return ReadFlag(kMicrophoneMutedValue);
}

void CEncoderImpl::SetMicrophoneMuted(bool muted) {
    WriteFlag(kMicrophoneMutedValue, muted);
    if (m_pEncoder) {
        m_pEncoder->SetMicrophoneMuted(muted);
    }
}

// False just when the camera is off and the microphone is muted, since there would be nothing to
// send. With nothing stored it is true.
bool CEncoderImpl::WantsBroadcast() {
    return IsCameraOn() || !IsMicrophoneMuted();
}

// Saves under the value names that Initialize reads at the next set-up. Write failures past the
// opening of the key are not reported.
void CEncoderImpl::RememberChoices() {
    settings::CRegistry key;
    if (!key.Create(settings::HKEY_CURRENT_USER, kEncoderSettingsKey, settings::KEY_WRITE)) {
        qCWarning(media::lcMedia, "settings: the encoder's choices could not be stored");
        return;
    }
    std::string input;
    // A negative status is a failure; the value stored earlier is then left as it is instead of
    // being overwritten with an empty input.
    if (m_pVideoSource && m_pVideoSource->get_Input(input) >= 0) {
        key.WriteString(kVideoDeviceValue, input.c_str());
    }
    if (m_pAudioSource && m_pAudioSource->get_Input(input) >= 0) {
        key.WriteString(kAudioDeviceValue, input.c_str());
    }
    CEncProfile* profile = nullptr;
    if (m_pSourceGroup && m_pSourceGroup->get_Profile(profile) >= 0 && profile) {
        key.WriteString(kProfileValue, profile->m_strName.c_str());
    }
}

// The notice is logged in each case and then goes to one place: the callback if set, stderr
// without a widget application, else a box that does not block the caller.
void CEncoderImpl::ShowNotice(const std::string& text) {
    qCInfo(media::lcMedia, "notice: %s", text.c_str());
    if (m_notice) {
        m_notice(text);
        return;
    }
    // Widgets need a QApplication; creating a message box under a plain QCoreApplication would
    // abort the program.
    if (!qobject_cast<QApplication*>(QCoreApplication::instance())) {
        std::fprintf(stderr, "%s\n", text.c_str());
        return;
    }
    // One box at a time, over the window the user works in; it goes with that window.
    if (!m_noticeBox) {
        // With no active window the first visible main window becomes the owner. If there is none
        // either, the box is created without a parent.
        QWidget* owner = QApplication::activeWindow();
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (!owner && w->isVisible() && qobject_cast<QMainWindow*>(w)) {
                owner = w;
            }
        }
        m_noticeBox = new QMessageBox(QMessageBox::Information, QGuiApplication::applicationDisplayName(),
                                      QString(), QMessageBox::Ok, owner);
        // Closing the box deletes it, so m_noticeBox must turn null by itself at that moment; a
        // plain pointer would dangle at the next notice.
        m_noticeBox->setAttribute(Qt::WA_DeleteOnClose);
        m_noticeBox->setWindowModality(Qt::NonModal);
    }
    // A notice that arrives while the box is open replaces its text, so the earlier one can then
    // be found in the log alone.
    m_noticeBox->setText(QString::fromStdString(text));
    m_noticeBox->show();
    m_noticeBox->raise();
}

// Unlike ShowNotice, the built-in box is modal: exec runs an event loop and returns once the user
// closes it, so the caller's next step waits and other events may be handled meanwhile.
void CEncoderImpl::ShowMessage(const std::string& text, EIcon icon) {
    if (m_messageBox) {
        m_messageBox(text, icon);
        return;
    }
    if (qobject_cast<QApplication*>(QCoreApplication::instance())) {
        QMessageBox box(icon == EIcon::Error ? QMessageBox::Critical : QMessageBox::NoIcon,
                        QCoreApplication::applicationName(), QString::fromStdString(text), QMessageBox::Ok);
        box.exec();
        return;
    }
    std::fprintf(stderr, "%s\n", text.c_str());
}

void CEncoderImpl::UpdateEncoderPane(uint32_t nId, const std::string& text) {
    if (m_statusPane) {
        m_statusPane(kEncoderStatusPane, nId, text);
    }
}

// Tells the caller whether to go on with what the step should have delivered. The status is kept
// on success too, so m_lastStatus is that of the latest step and not of the first failure.
bool CEncoderImpl::Check(int32_t status, const char* failure) {
    m_lastStatus = status;
    if (status < 0) {
        ShowMessage(failure);
        return false;
    }
    return true;
}

void CEncoderImpl::Initialize() {
    if (m_pEncoder) {
        return;  // set up once
    }
    // The factory, when set, replaces the real encoder; both ways must fill m_pEncoder.
    const int32_t created = m_factory ? m_factory(m_pEncoder) : CMediaEncoder::Create(m_pEncoder);
    if (created < 0 || !m_pEncoder) {
        // A creation that reports success but leaves no encoder is recorded as not installed.
        m_lastStatus = created < 0 ? created : ENC_E_NOTINSTALLED;
        // A failed creation may still have set the pointer. The other methods take a non-null
        // m_pEncoder as ready for use, so it has to go.
        m_pEncoder.reset();
        ShowMessage(UnavailableNotice(), EIcon::Error);
        return;
    }
    CMediaEncoder& enc = *m_pEncoder;

    // The source group. A step whose object an earlier step failed to obtain is skipped.
    if (Check(enc.get_SourceGroupCollection(m_pSourceGroups), "Failed2 ") && m_pSourceGroups) {
        if (Check(m_pSourceGroups->Add("SG_1", m_pSourceGroup), "Failed3") && m_pSourceGroup) {
            Check(m_pSourceGroup->AddSource(ENC_SOURCE_VIDEO, m_pVideoSource), "Failed4");
            Check(m_pSourceGroup->AddSource(ENC_SOURCE_AUDIO, m_pAudioSource), "Failed5");
        }
    }

    // The profile, by name, the first match winning: the one the user chose last time,
    // else the 56 Kbps web profile.
    const std::string storedProfile = ReadText(kProfileValue);
    if (Check(enc.get_ProfileCollection(m_pProfiles), "Failed6") && m_pProfiles) {
        int32_t count = 0;
        if (Check(m_pProfiles->get_Count(count), "Failed7")) {
            CEncProfile* fallback = nullptr;
            CEncProfile* chosen = nullptr;
            for (int32_t i = 0; i < count; ++i) {
                // Null again in each round, so an entry that cannot be fetched is skipped instead
                // of the previous profile being looked at twice.
                CEncProfile* profile = nullptr;
                m_pProfiles->Item(i, profile);
                if (!profile) {
                    continue;
                }
                std::string name;
                profile->get_Name(name);
                if (!fallback && strcasecmp(name.c_str(), kWebServers56Profile) == 0) {
                    fallback = profile;
                }
                // Names are compared without regard to case, and once a match is found later ones
                // are ignored. The loop still runs on, as the fallback may come after the chosen
                // profile.
                if (!chosen && !storedProfile.empty() &&
                    strcasecmp(name.c_str(), storedProfile.c_str()) == 0) {
                    chosen = profile;
                }
            }
            if (!storedProfile.empty() && !chosen) {
                ShowNotice("Profile \"" + storedProfile + "\" is not offered any more: using \"" +
                           kWebServers56Profile + "\".");
            }
            // Stays null if neither name is offered; the source group is then given no profile
            // here.
            m_pProfile = chosen ? chosen : fallback;
            if (m_pProfile && m_pSourceGroup) {
                Check(m_pSourceGroup->put_Profile(m_pProfile), "Failed adding profile");
            }
        }
    }

    // The inputs; their statuses are not kept. A device chosen earlier is used while it
    // is plugged in.
    if (m_pVideoSource && m_pVideoSource->SetInput(kDefaultVideoDevice, "", "") < 0) {
        ShowMessage("Failed8");
    }
    if (m_pAudioSource && m_pAudioSource->SetInput(kDefaultAudioDevice, "", "") < 0) {
        ShowMessage("Failed9");
    }
    const std::pair<CEncSource*, const char*> chosenInputs[] = {{m_pVideoSource, kVideoDeviceValue},
                                                                {m_pAudioSource, kAudioDeviceValue}};
    // Handles both sources alike. A source that was not obtained yields an empty text and is
    // passed over, just like one with no stored choice.
    for (const auto& [source, value] : chosenInputs) {
        const std::string stored = source ? ReadText(value) : std::string();
        if (stored.empty()) {
            continue;
        }
        int32_t kind = 0;
        source->get_Type(kind);
        const bool video = kind == ENC_SOURCE_VIDEO;
        // The presence test comes first, so SetInput is not tried with a device that is unplugged.
        // On failure nothing is set here: the notice relies on the default from above still being
        // in place.
        if (DevicePresent(kind, stored) && source->SetInput(stored, "", "") >= 0) {
            continue;
        }
        ShowNotice(std::string(video ? "Camera" : "Microphone") + " \"" + DeviceName(stored) +
                   "\" is not connected: using the default " + (video ? "camera" : "microphone") + ".");
    }
    // Brings the stored switches into the new encoder; changes made before it existed reached just
    // the settings.
    enc.SetCameraOff(!IsCameraOn());
    enc.SetMicrophoneMuted(IsMicrophoneMuted());

    // The broadcast.
    if (Check(enc.get_Broadcast(m_pBroadcast), "Failed to setup broadcast1") && m_pBroadcast) {
        Check(m_pBroadcast->put_PortNumber(ENC_PROTOCOL_HTTP, StartupPort()), "Failed to setup broadcast2");
    }
    // Who may watch: the room's chatters as known so far, or anyone if the user chose so.
    enc.SetOpenToEveryone(LoadOpenBroadcast());
    enc.SetAllowedViewers(AllowedFor(m_viewers));
}

// Starts from the stopped or stopping state and otherwise returns quietly. Camera and microphone
// are switched on separately, so one missing device leads to a notice and not to a failed start.
void CEncoderImpl::StartEncoding() {
    if (!m_pEncoder) {
        return;
    }
    // Its destructor brings the normal cursor back on each of the returns below.
    CWaitCursor wait;
    const int32_t state = GetRunState();
    if (state != ENC_STOPPING && state != ENC_STOPPED) {
        return;
    }
    if (m_pSourceGroup) {
        m_pSourceGroup->put_Enabled(true);
    }
    const bool camera = SwitchOn(m_pVideoSource, "camera");
    const bool microphone = SwitchOn(m_pAudioSource, "microphone");
    // Tried even when both devices failed; the two flags then decide the text of the failure
    // notice.
    const int32_t started = m_pEncoder->Start();
    if (started < 0) {
        qCWarning(media::lcMedia, "broadcast did not start (status %d)", started);
        int32_t port = 0;
        // Needed for the text about a port in use; it stays 0 when there is no broadcast object.
        GetBroadcastPort(port);
        ShowNotice(StartFailureText(started, camera, microphone, port));
        // A failed start is not reported as running.
        UpdateEncoderPane(ID_ENCODING_NOTRUNNING, kEncodingNotRunningText);
        return;
    }
    // With camera true and microphone false the user reads kNoMicrophoneNotice. The broadcast is
    // already running at this point, with what is there.
    if (!camera || !microphone) {
        ShowNotice(camera ? kNoMicrophoneNotice : kNoCameraNotice);
    }
    UpdateEncoderPane(ID_ENCODING_RUNNING, kEncodingRunningText);
}

// Returns whether the source can be used. The reason for a failure goes to the log, and the user's
// notice is left to StartEncoding, which knows the result for both devices.
bool CEncoderImpl::SwitchOn(CEncSource* source, const char* what) {
    if (!source) {
        qCWarning(media::lcMedia, "%s: the source group has no source for it", what);
        return false;
    }
    const int32_t status = source->put_Enabled(true);
    m_lastStatus = status;
    if (status < 0) {
        std::string input;
        source->get_Input(input);
        qCWarning(media::lcMedia, "%s %s: cannot be used (status %d: %s)", what, input.c_str(), status,
                  status == ENC_E_NOTFOUND ? "no input chosen" : "missing, busy or not delivering");
        return false;
    }
    return true;
}

// Acts on a running or paused encoder. In other states, such as already stopped, the user gets a
// message and the status pane is left alone.
void CEncoderImpl::StopEncoding() {
    if (!m_pEncoder) {
        return;
    }
    CWaitCursor wait;
    const int32_t state = GetRunState();
    if (state == ENC_RUNNING || state == ENC_PAUSED) {
        if (m_pSourceGroup) {
            m_pSourceGroup->put_Enabled(false);
        }
        m_pEncoder->Stop();
        UpdateEncoderPane(ID_ENCODING_NOTRUNNING, kEncodingNotRunningText);
    } else {
        ShowMessage("Couldn't stop session");
    }
}

int32_t CEncoderImpl::GetRunState() const {
    // This starting value is the answer when there is no encoder, so callers need no check of
    // their own.
    int32_t state = ENC_STOPPED;
    if (m_pEncoder) {
        m_pEncoder->get_RunState(state);
    }
    return state;
}

// Zero means that there is no encoder or no broadcast object to ask.
void CEncoderImpl::GetBroadcastPort(int32_t& nPort) const {
    nPort = 0;
    if (m_pEncoder && m_pBroadcast) {
        m_pBroadcast->get_PortNumber(ENC_PROTOCOL_HTTP, nPort);
    }
}

// With no elements missing the text explains the switched-off encoder; otherwise it lists the
// elements and builds an install command for them.
std::string CEncoderImpl::UnavailableNotice() {
    const std::vector<std::string> missing = CMediaEncoder::MissingElements();
    if (missing.empty()) {
        return "Broadcasting is off: the encoder was not set up in this run (VemorChat --no-encoder). "
               "Start VemorChat without --no-encoder to broadcast.";
    }
    std::string elements;
    std::vector<std::string> packages;
    for (const std::string& e : missing) {
        elements += (elements.empty() ? "" : ", ") + e;
        const std::string package = CMediaEncoder::PackageOf(e);
        // Several elements can come from one package. If a and b are in P and c is in Q, the text
        // names "a, b, c" and the command ends in "P Q". An element with no known package is
        // listed but adds nothing to the command.
        if (!package.empty() && std::find(packages.begin(), packages.end(), package) == packages.end()) {
            packages.push_back(package);
        }
    }
    std::string install;
    for (const std::string& p : packages) {
        install += " " + p;
    }
    return "Broadcasting is not available: these GStreamer elements are missing: " + elements +
           ".\nInstall the Debian packages that provide them:\n    sudo apt-get install" + install +
           "\nthen start VemorChat again.";
}

// Returns the object to its state before Initialize, which can then set it up again. The
// destructor calls it too, so it has to work when nothing was set up.
void CEncoderImpl::Release() {
    // These were obtained through the encoder and are cleared before it goes, so that none is left
    // pointing at a destroyed object.
    m_pSourceGroups = nullptr;
    m_pSourceGroup = nullptr;
    m_pVideoSource = nullptr;
    m_pAudioSource = nullptr;
    m_pProfiles = nullptr;
    m_pProfile = nullptr;
    m_pBroadcast = nullptr;
    m_pEncoder.reset();  // stops a running broadcast
    m_lastStatus = 0;
    // The next encoder starts without the chatters known so far: SetViewerAddresses has to be
    // called again.
    m_viewers.clear();
}

}  // namespace client::media
