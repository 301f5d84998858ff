// A player widget that shows one peer's broadcast: a child window at a rectangle of its
// parent, with the auto-start and file-name properties of the wall's players.
//
// The stream side (connecting, retrying, reading the peer's toggles and level) is the
// player's CPeerStream (PeerStream.h); the widget shows what it delivers. The picture
// is scaled into the widget keeping its aspect, with a quiet placeholder while there is
// none. Under the picture a name strip shows whose cell it is ("You" for the user's
// own); without a picture the cell says so with the name ("bob: no video"), and a black
// stream says "camera off".
//
// All operations run on the window thread.
#pragma once

#include <QImage>
#include <QString>
#include <QWidget>

#include "client/media/PeerStream.h"

namespace client::media {

class CMediaPlayer2 : public QWidget {
    Q_OBJECT
public:
    // The stream's limits and readings, as the player's source has them.
    static constexpr int kRetryIntervalMs = CPeerStream::kRetryIntervalMs;
    static constexpr int kMaxRetryIntervalMs = CPeerStream::kMaxRetryIntervalMs;
    static constexpr int kNoFrameTimeoutMs = CPeerStream::kNoFrameTimeoutMs;
    static constexpr int kMaxPictureWidth = CPeerStream::kMaxPictureWidth;
    static constexpr int kMaxPictureHeight = CPeerStream::kMaxPictureHeight;
    static constexpr const char* kAudioSinkEnv = CPeerStream::kAudioSinkEnv;
    static constexpr double kSpeakingThresholdDb = CPeerStream::kSpeakingThresholdDb;
    static constexpr int kSpeakingHoldMs = CPeerStream::kSpeakingHoldMs;
    static constexpr int kLevelIntervalMs = CPeerStream::kLevelIntervalMs;
    static constexpr double kSilenceDb = CPeerStream::kSilenceDb;
    static constexpr int kMutedAfterMs = CPeerStream::kMutedAfterMs;
    static constexpr int kBlackLevel = CPeerStream::kBlackLevel;
    static constexpr int kBlackFramesForOff = CPeerStream::kBlackFramesForOff;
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
    bool GetMute() const { return m_stream.GetMute(); }

    // Whose cell this is: the name shown under the picture, "You" for the user's own.
    void SetTitle(const QString& strName, bool bSelf);
    // The line of the name strip, and the text shown where there is no picture (empty
    // while a picture is shown).
    QString CaptionText() const;
    QString PlaceholderText() const;

    void Play();
    void Stop();
    bool IsPlaying() const { return m_stream.IsSubscribed(); }

    // The source this player shows.
    CPeerStream& Stream() { return m_stream; }
    const CPeerStream& Stream() const { return m_stream; }

    // What is shown: true once a picture of the current connection arrived. Pictures
    // arrive scaled to fit the widget, keeping their aspect.
    bool HasPicture() const { return !m_frame.isNull(); }
    QImage CurrentFrame() const { return m_frame; }
    // The source's counters and readings (see CPeerStream).
    quint64 FrameCount() const { return m_stream.FrameCount(); }
    quint64 ConnectCount() const { return m_stream.ConnectCount(); }
    double LevelDb() const { return m_stream.LevelDb(); }
    bool IsSpeaking() const { return m_stream.IsSpeaking(); }
    quint64 LevelReadings() const { return m_stream.LevelReadings(); }
    bool IsCameraOff() const { return m_stream.IsCameraOff(); }
    bool IsMicrophoneMuted() const { return m_stream.IsMicrophoneMuted(); }
    bool HasVideoTrack() const { return m_stream.HasVideoTrack(); }
    bool HasAudioTrack() const { return m_stream.HasAudioTrack(); }
    static bool IsBlackPicture(const QImage& frame) { return CPeerStream::IsBlackPicture(frame); }
    static QString StreamUrlFor(const QString& strFileName) { return CPeerStream::StreamUrlFor(strFileName); }
    static int NextRetryIntervalMs(int intervalMs) { return CPeerStream::NextRetryIntervalMs(intervalMs); }

signals:
    // A new picture is shown.
    void FrameShown();
    // The chatter started or stopped speaking.
    void SpeakingChanged(bool speaking);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void OnFrame(const QImage& frame);
    void OnStopped();
    // Where the picture goes: the widget above the name strip.
    QRect PictureArea() const;
    // Tells the source the picture area's size in device pixels.
    void UpdateTargetSize();

    QString m_strFileName;
    bool m_bAutoStart = false;
    QImage m_frame;
    QString m_strName;
    bool m_bSelf = false;
    CPeerStream m_stream;
};

}  // namespace client::media
