/*
 * Shows the pictures and state that a CPeerStream delivers. Each arriving picture is kept in
 * m_frame and a repaint is requested; when the stream reports Stopped, m_frame becomes null and
 * the placeholder text takes its place. Painting reads the caption, camera and microphone state
 * afresh, so a change needs only update(). PictureArea() decides both where the picture is painted
 * and what size the stream is asked for, so whatever changes it must also call UpdateTargetSize().
 */
#include "client/media/MediaPlayer2.h"

#include <QPainter>
#include <algorithm>

namespace client::media {

CMediaPlayer2::CMediaPlayer2(QWidget* parent) : QWidget(parent) {
    // Qt no longer clears the background, so paintEvent must fill every pixel: the picture area
    // and the name strip together cover the widget.
    setAttribute(Qt::WA_OpaquePaintEvent);
    connect(&m_stream, &CPeerStream::FrameArrived, this,
            [this](const QImage& frame, bool) { OnFrame(frame); });
    connect(&m_stream, &CPeerStream::Stopped, this, &CMediaPlayer2::OnStopped);
    connect(&m_stream, &CPeerStream::StateChanged, this, qOverload<>(&QWidget::update));
    connect(&m_stream, &CPeerStream::SpeakingChanged, this, &CMediaPlayer2::SpeakingChanged);
}

// The source goes first (the last member), its media threads joined.
CMediaPlayer2::~CMediaPlayer2() = default;

bool CMediaPlayer2::Create(QWidget* parent, const QRect& rc) {
    if (!parent) {
        return false;
    }
    setParent(parent);
    setGeometry(rc);
    // setParent() hides a widget, even one that was visible, so it has to be shown again.
    show();
    return true;
}

void CMediaPlayer2::SetAutoStart(bool bAutoStart) {
    m_bAutoStart = bAutoStart;
}

void CMediaPlayer2::SetFileName(const QString& strFileName) {
    m_strFileName = strFileName;
    // Without auto-start a running stream is stopped rather than switched, and the new address
    // waits for Play().
    if (m_bAutoStart) {
        Play();
    } else if (IsPlaying()) {
        Stop();
    }
}

void CMediaPlayer2::SetMute(bool bMute) {
    if (m_stream.GetMute() == bMute) {
        return;
    }
    m_stream.SetMute(bMute);
    if (IsPlaying()) {
        Play();  // the audio output is chosen when the pipeline is built
    }
}

void CMediaPlayer2::SetTitle(const QString& strName, bool bSelf) {
    m_strName = strName;
    m_bSelf = bSelf;
    // Gaining or losing a caption adds or removes the strip, which changes the picture's height
    // without a resize event.
    UpdateTargetSize();
    update();
}

QString CMediaPlayer2::CaptionText() const {
    return m_bSelf ? tr("You") : m_strName;
}

QString CMediaPlayer2::PlaceholderText() const {
    const QString who = CaptionText();
    if (HasPicture() && !IsCameraOff()) {
        return {};
    }
    if (who.isEmpty()) {
        return IsPlaying() ? tr("Waiting for video") : tr("No video");
    }
    return who + (HasPicture() ? tr(": camera off") : tr(": no video"));
}

QRect CMediaPlayer2::PictureArea() const {
    QRect area = rect();
    if (!CaptionText().isEmpty()) {
        // A 200x150 widget leaves 200x128 for the picture and 22 rows for the strip. In a widget
        // lower than the strip, the picture area keeps one row.
        area.setBottom(std::max(area.top(), area.bottom() - kNameStripHeight));
    }
    return area;
}

void CMediaPlayer2::UpdateTargetSize() {
    // Device pixels, so that a scaled screen gets a sharp picture.
    m_stream.SetTargetSize(PictureArea().size() * devicePixelRatioF());
}

void CMediaPlayer2::Play() {
    // Start() builds the pipeline from the address and the target size, so both are set before it.
    m_stream.SetAddress(m_strFileName);
    UpdateTargetSize();
    m_stream.Start();
}

void CMediaPlayer2::Stop() {
    m_stream.Stop();
    m_frame = QImage();
    update();
}

void CMediaPlayer2::OnFrame(const QImage& frame) {
    m_frame = frame;
    // The picture comes in device pixels: at a ratio of 1.5, 300x192 pixels count as 200x128 in
    // widget coordinates.
    m_frame.setDevicePixelRatio(devicePixelRatioF());
    update();
    emit FrameShown();
}

void CMediaPlayer2::OnStopped() {
    // Stopped also comes when a connection is lost and will be retried, so this clears only the
    // picture, not the address or title.
    if (!m_frame.isNull()) {
        m_frame = QImage();
        update();
    }
}

void CMediaPlayer2::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    UpdateTargetSize();
}

namespace {

// A small microphone with a red stroke through it, centred in `box`.
void DrawMutedSign(QPainter& painter, const QRectF& box) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    const qreal s = box.height();
    const QPointF c = box.center();
    painter.setPen(QPen(QColor(225, 228, 235), s / 9.0, Qt::SolidLine, Qt::RoundCap));
    painter.setBrush(QColor(225, 228, 235));
    painter.drawRoundedRect(QRectF(c.x() - s * 0.14, box.top() + s * 0.08, s * 0.28, s * 0.5), s * 0.14,
                            s * 0.14);
    painter.setBrush(Qt::NoBrush);
    // Angles are in sixteenths of a degree, counterclockwise from three o'clock, so this is the
    // lower half of the ellipse, ending where the stem begins.
    painter.drawArc(QRectF(c.x() - s * 0.27, box.top() + s * 0.22, s * 0.54, s * 0.5), 180 * 16, 180 * 16);
    painter.drawLine(QPointF(c.x(), box.top() + s * 0.72), QPointF(c.x(), box.top() + s * 0.88));
    painter.setPen(QPen(QColor(235, 70, 60), s / 7.0, Qt::SolidLine, Qt::RoundCap));
    painter.drawLine(QPointF(c.x() - s * 0.36, box.top() + s * 0.1),
                     QPointF(c.x() + s * 0.36, box.top() + s * 0.9));
    painter.restore();
}

}  // namespace

void CMediaPlayer2::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const QRect area = PictureArea();
    const QString placeholder = PlaceholderText();
    if (!placeholder.isEmpty()) {
        // Quiet placeholder while there is no picture (or only black ones).
        painter.fillRect(area, m_frame.isNull() ? QColor(40, 44, 52) : QColor(Qt::black));
        painter.setPen(QColor(150, 156, 168));
        QFont f = painter.font();
        // pointSizeF() is -1 for a font sized in pixels; the lower bound then gives 6 points.
        f.setPointSizeF(std::max(6.0, f.pointSizeF() * 0.85));
        painter.setFont(f);
        painter.drawText(area.adjusted(4, 0, -4, 0), Qt::AlignCenter | Qt::TextWordWrap, placeholder);
    } else {
        painter.fillRect(area, Qt::black);
        // A 640x480 picture in a 200x128 area becomes 170x128, with the black fill showing at both
        // sides.
        QSize size = m_frame.deviceIndependentSize().toSize().scaled(area.size(), Qt::KeepAspectRatio);
        QRect target(QPoint(0, 0), size);
        target.moveCenter(area.center());
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawImage(target, m_frame);
    }
    const QString caption = CaptionText();
    if (caption.isEmpty()) {
        return;
    }
    // The name strip: light text on a dark bar, the same on light and dark desktops.
    const QRect strip(0, area.bottom() + 1, width(), height() - area.height());
    painter.fillRect(strip, QColor(28, 30, 36));
    const bool muted = IsMicrophoneMuted();
    const int signWidth = muted ? strip.height() : 0;
    QRect text = strip.adjusted(6, 0, -6 - signWidth, 0);
    painter.setPen(QColor(235, 237, 242));
    QFont f = painter.font();
    f.setBold(m_bSelf);
    // Set before fontMetrics() is read, so that the name is shortened by the width of the bold
    // text.
    painter.setFont(f);
    painter.drawText(text, Qt::AlignVCenter | Qt::AlignLeft,
                     painter.fontMetrics().elidedText(caption, Qt::ElideRight, text.width()));
    if (muted) {
        DrawMutedSign(painter,
                      QRectF(strip.right() - signWidth, strip.top() + 3, signWidth - 4, strip.height() - 6));
    }
}

}  // namespace client::media
