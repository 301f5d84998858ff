// One peer's broadcast as a source of pictures and sound readings, without any widget:
// it subscribes to an address, keeps the connection up and tells what it reads.
//
// The address "mms://IP:PORT" (an IPv4 address) plays the peer's live HTTP stream
// http://IP:PORT/; http:// addresses play as they are, and no other scheme is spoken.
// Redirects are not followed, and only a WebM stream of VP8 video with Opus or Vorbis
// audio is played: anything else is refused like a peer that is not there. A peer whose
// broadcast is not up, ends, sends neither picture nor sound for kNoFrameTimeoutMs or is
// refused is retried after kRetryIntervalMs, twice as long after each failure in a row up
// to kMaxRetryIntervalMs; a picture, sound or a new start begins the waits from
// kRetryIntervalMs again. A peer without a camera (sound only) keeps playing.
//
// What a peer's stream shows of its toggles is read from the stream itself, as every
// player of the room sees it: black pictures are "camera off", digital silence a muted
// microphone. The sound's level (GStreamer's level element, ten readings a second)
// tells whether the chatter is speaking.
//
// All operations and signals run on the thread that owns the source (the window
// thread); decoding runs on media threads that only post finished pictures and pipeline
// events to it.
#pragma once

#include <QImage>
#include <QObject>
#include <QSize>
#include <QString>
#include <QTimer>
#include <memory>

namespace client::media {

class CPeerStream : public QObject {
    Q_OBJECT
public:
    static constexpr int kRetryIntervalMs = 2000;      // first wait before reconnecting to a peer
    static constexpr int kMaxRetryIntervalMs = 60000;  // the wait doubles up to this
    static constexpr int kNoFrameTimeoutMs = 3000;     // no picture nor sound for this long: reconnect
    // Largest picture a peer may send; a bigger stream is refused (and retried) rather
    // than decoded into frames of any size it likes.
    static constexpr int kMaxPictureWidth = 1920;
    static constexpr int kMaxPictureHeight = 1088;
    // Audio output element to use instead of the system's default (tests: "fakesink").
    static constexpr const char* kAudioSinkEnv = "VEMOR_MEDIA_AUDIO_SINK";
    // Sound louder than this (RMS, dB of full scale) is speech; speaking lasts until the
    // level has stayed below it for kSpeakingHoldMs.
    static constexpr double kSpeakingThresholdDb = -40.0;
    static constexpr int kSpeakingHoldMs = 300;
    static constexpr int kLevelIntervalMs = 100;  // one level reading per this
    // Quieter than this is digital silence: a muted microphone, once it lasts kMutedAfterMs.
    static constexpr double kSilenceDb = -90.0;
    static constexpr int kMutedAfterMs = 1000;
    // Pictures in a row whose every sampled pixel is this dark or darker: camera off.
    static constexpr int kBlackLevel = 12;
    static constexpr int kBlackFramesForOff = 3;

    explicit CPeerStream(QObject* parent = nullptr);
    ~CPeerStream() override;

    // The address to subscribe to; takes effect at the next Start().
    void SetAddress(const QString& address) { m_strAddress = address; }
    QString Address() const { return m_strAddress; }
    // A muted source decodes no sound to any output (the user's own broadcast); the
    // level is still read. Takes effect at the next connection.
    void SetMute(bool mute) { m_bMute = mute; }
    bool GetMute() const { return m_bMute; }
    // The largest picture wanted (device pixels; empty: as the peer sends it). Pictures
    // are scaled on the decoder's thread to fit it, keeping their aspect.
    void SetTargetSize(QSize size);

    // (Re)connects to the address now, the retry waits from the start again.
    void Start();
    // Disconnects and stays so; Stopped() follows.
    void Stop();
    // Between Start() and Stop(): connected, or waiting to retry.
    bool IsSubscribed() const { return m_bWantPlay; }

    // A picture of the current connection arrived (cleared when it ends).
    bool HasPicture() const { return m_bHasPicture; }
    // Pictures received since creation, and connections (re)started.
    quint64 FrameCount() const { return m_nFrames; }
    quint64 ConnectCount() const { return m_nConnects; }
    // Read from the stream: the latest sound level (dB, -inf before any), speaking,
    // the peer's camera off (black pictures), its microphone muted (silence, or a
    // stream with pictures and without sound).
    double LevelDb() const { return m_dLevelDb; }
    bool IsSpeaking() const { return m_bSpeaking; }
    quint64 LevelReadings() const { return m_nLevels; }  // since creation
    bool IsCameraOff() const { return m_bCameraOff; }
    bool IsMicrophoneMuted() const {
        return m_bMicMuted || (m_bVideoTrack && !m_bAudioTrack && m_bHasPicture);
    }
    // The peer's stream carries a picture track / a sound track.
    bool HasVideoTrack() const { return m_bVideoTrack; }
    bool HasAudioTrack() const { return m_bAudioTrack; }

    // True when every sampled pixel of `frame` is at most kBlackLevel.
    static bool IsBlackPicture(const QImage& frame);
    // The stream address that an address stands for ("mms://h:p" -> "http://h:p/");
    // empty when it is not playable.
    static QString StreamUrlFor(const QString& address);
    // The wait after the one of `intervalMs` when the peer fails again.
    static int NextRetryIntervalMs(int intervalMs);

signals:
    // A picture of the current connection, scaled to the target size; `black` when it
    // is a black picture (IsCameraOff() follows after kBlackFramesForOff of them).
    void FrameArrived(const QImage& frame, bool black);
    // The chatter started or stopped speaking.
    void SpeakingChanged(bool speaking);
    // The tracks of the stream became known, or the microphone's muted state changed.
    void StateChanged();
    // The pictures stopped: the peer went away, froze or was refused (a retry follows
    // while subscribed), or Stop() was called. HasPicture() is false now.
    void Stopped();

private:
    struct Pipeline;
    friend struct StreamAccess;
    void StartPipeline();
    void StopPipeline();
    void ScheduleRetry();
    // All arrive posted from media threads; `generation` names the connection.
    void OnFrameAvailable(quint64 generation, const QImage& frame, bool black);
    void OnLevel(quint64 generation, double db);
    void OnTracks(quint64 generation, bool video, bool audio);
    void OnStreamEnded(quint64 generation);
    void OnWatchdog();
    void ResetStreamState();
    void ClearPicture();

    QString m_strAddress;
    bool m_bMute = false;
    bool m_bWantPlay = false;
    QSize m_targetSize;
    bool m_bHasPicture = false;
    double m_dLevelDb;
    bool m_bSpeaking = false;
    bool m_bCameraOff = false;
    bool m_bMicMuted = false;
    bool m_bVideoTrack = false;
    bool m_bAudioTrack = false;
    int m_nBlackFrames = 0;
    qint64 m_nLastLoudMs = 0;
    quint64 m_nLevels = 0;
    qint64 m_nSilentSinceMs = 0;
    quint64 m_nFrames = 0;
    quint64 m_nConnects = 0;
    quint64 m_nGeneration = 0;
    qint64 m_nLastFrameMs = 0;
    int m_nRetryIntervalMs = kRetryIntervalMs;  // the wait after the next failure
    QTimer m_retryTimer;
    QTimer m_watchdog;
    std::unique_ptr<Pipeline> m_pPipeline;
};

}  // namespace client::media
