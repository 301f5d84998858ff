// A player widget that watches one peer's broadcast: a child window at a rectangle of
// its parent, with the auto-start and file-name properties of the wall's players.
//
// The file name "mms://IP:PORT" (an IPv4 address) plays the peer's live HTTP stream
// http://IP:PORT/; http:// addresses play as they are, and no other scheme is spoken.
// Redirects are not followed, and only a WebM stream of VP8 video with Opus or Vorbis
// audio is played: anything else is refused like a peer that is not there. The picture
// is scaled into the widget keeping its aspect. A peer whose broadcast is not up, ends,
// sends neither picture nor sound for kNoFrameTimeoutMs or is refused is retried after
// kRetryIntervalMs, twice as long after each failure in a row up to
// kMaxRetryIntervalMs, with a quiet placeholder meanwhile; a picture, sound or a new
// file name starts the waits from kRetryIntervalMs again. A peer without a camera
// (sound only) keeps playing.
//
// Under the picture a name strip shows whose cell it is ("You" for the user's own);
// without a picture the cell says so with the name ("bob: no video"). What a peer's
// stream shows of its toggles is read from the stream itself, as every player of the
// room sees it: black pictures are "camera off", digital silence a muted microphone.
// The sound's level (GStreamer's level element, ten readings a second) tells whether
// the chatter is speaking.
//
// All operations run on the window thread; decoding runs on media threads that only
// post finished frames and pipeline events to the widget.
#pragma once

#include <QImage>
#include <QString>
#include <QTimer>
#include <QWidget>
#include <memory>

namespace client {

class CMediaPlayer2 : public QWidget {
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
    // Height of the name strip under the picture, once a title is set.
    static constexpr int kNameStripHeight = 22;

    explicit CMediaPlayer2(QWidget* parent = nullptr);
    ~CMediaPlayer2() override;

    // Creates the player as a visible child of `parent` at `rc` (parent coordinates).
    // Returns false when there is no parent.
    bool Create(QWidget* parent, const QRect& rc);

    // Auto-start: when true, setting a file name starts playing at once.
    void SetAutoStart(bool bAutoStart);
    bool GetAutoStart() const { return m_bAutoStart; }
    // The address to play; with auto-start, playing (re)starts on the new address (or
    // the same one, announced again) at once.
    void SetFileName(const QString& strFileName);
    QString GetFileName() const { return m_strFileName; }
    // Muted players decode no sound to any output (the user's own broadcast).
    void SetMute(bool bMute);
    bool GetMute() const { return m_bMute; }

    // Whose cell this is: the name shown under the picture, "You" for the user's own.
    void SetTitle(const QString& strName, bool bSelf);
    // The line of the name strip, and the text shown where there is no picture (empty
    // while a picture is shown).
    QString CaptionText() const;
    QString PlaceholderText() const;

    void Play();
    void Stop();
    bool IsPlaying() const { return m_bWantPlay; }

    // What is shown: true once a picture of the current connection arrived. Pictures
    // arrive scaled to fit the widget, keeping their aspect.
    bool HasPicture() const { return !m_frame.isNull(); }
    QImage CurrentFrame() const { return m_frame; }
    // Pictures shown since creation, and connections (re)started.
    quint64 FrameCount() const { return m_nFrames; }
    quint64 ConnectCount() const { return m_nConnects; }

    // Read from the stream: the latest sound level (dB, -inf before any), speaking,
    // the peer's camera off (black pictures), its microphone muted (silence, or a
    // stream without sound).
    double LevelDb() const { return m_dLevelDb; }
    bool IsSpeaking() const { return m_bSpeaking; }
    quint64 LevelReadings() const { return m_nLevels; }  // since creation
    bool IsCameraOff() const { return m_bCameraOff; }
    bool IsMicrophoneMuted() const {
        return m_bMicMuted || (m_bVideoTrack && !m_bAudioTrack && HasPicture());
    }
    // The peer's stream carries a picture track / a sound track.
    bool HasVideoTrack() const { return m_bVideoTrack; }
    bool HasAudioTrack() const { return m_bAudioTrack; }
    // True when every sampled pixel of `frame` is at most kBlackLevel.
    static bool IsBlackPicture(const QImage& frame);

    // The stream address that a file name stands for ("mms://h:p" -> "http://h:p/");
    // empty when the name is not playable.
    static QString StreamUrlFor(const QString& strFileName);
    // The wait after the one of `intervalMs` when the peer fails again.
    static int NextRetryIntervalMs(int intervalMs);

signals:
    // A new picture is shown.
    void FrameShown();
    // The chatter started or stopped speaking.
    void SpeakingChanged(bool speaking);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    struct Pipeline;
    friend struct PlayerAccess;
    void StartPipeline();
    void StopPipeline();
    void ScheduleRetry();
    // Both arrive posted from media threads; `generation` names the connection.
    void OnFrameAvailable(quint64 generation, const QImage& frame, bool black);
    void OnLevel(quint64 generation, double db);
    void OnTracks(quint64 generation, bool video, bool audio);
    void ResetStreamState();
    // Where the picture goes: the widget above the name strip.
    QRect PictureArea() const;
    void UpdateTargetSize();
    void OnStreamEnded(quint64 generation);
    void OnWatchdog();

    QString m_strFileName;
    bool m_bAutoStart = false;
    bool m_bMute = false;
    bool m_bWantPlay = false;
    QImage m_frame;
    QString m_strName;
    bool m_bSelf = false;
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

}  // namespace client
