// The read-only transcript of the chat room window: one line per chat-text
// document, the speaker in bold blue followed by "  :  " and the text with
// the formatting its markup describes.
#pragma once

#include <QDateTime>
#include <QLoggingCategory>
#include <QTextCharFormat>
#include <QTextCursor>
#include <functional>
#include <string>

#include "client/chatwindow/AutoRichEditCtrl.h"

Q_DECLARE_LOGGING_CATEGORY(lcTranscript)

namespace client::chatwindow {

// Oldest lines are dropped beyond this many (a tenth of it at a time), so
// that a long session keeps bounded memory.
inline constexpr int kMaxTranscriptLines = 20000;
// Speaker style colour, 0x00BBGGRR: pure blue.
inline constexpr COLORREF kSpeakerColour = 0x00FF0000;

// Contrast ratio of two colours as the accessibility guidelines define it: 1 (the same)
// to 21 (black on white).
double ContrastRatio(const QColor& a, const QColor& b);
// `wanted` where it reads well on `base` (contrast ratio at least 4.5:1), otherwise the
// same hue made lighter or darker until it does: speaker names and notices stay
// readable whatever paper the transcript has.
QColor ReadableOn(const QColor& wanted, const QColor& base);

class CChatTextViewer : public CAutoRichEditCtrl {
    Q_OBJECT
public:
    explicit CChatTextViewer(QWidget* parent = nullptr);
    ~CChatTextViewer() override;

    // The base format of text outside any range: 9 points in the window
    // font's family, the button-text colour.
    CharFormat m_cfDefault;

    // Appends the line of a chat-text document (UTF-8). A document the XML
    // reader rejects, or one without an element, is ignored.
    void ShowChatText(const std::string& document);

    // Appends in the speaker style; the insertion format at the end stays as
    // it was before.
    void AppendSpeaker(const QString& text);
    // Appends in the format in force at the end and follows the end when the
    // view was already there.
    void AppendText(const QString& text);

    // The format that text appended next gets (the end's insertion format).
    CharFormat GetEndFormat() const;

    // Appends a line of the client's own (not a chat line: someone joined or
    // left, the connection was lost, a line waits to be sent) in the quiet
    // style: italic, smaller, in the quiet colour.
    void ShowNotice(const QString& text);

    // Empties the transcript (closing the room window).
    void Clear();
    // Changes the line limit (kMaxTranscriptLines by default).
    void SetMaxLines(int lines);

    // The time stamp before every line and the day line above the first line
    // of each day. Both are drawn beside and above the text, never part of
    // it: the lines keep their senders' formats and positions.
    void SetShowTimes(bool show);
    bool ShowsTimes() const { return m_bShowTimes; }
    // Where the time of a new line comes from (replaceable for tests).
    std::function<QDateTime()> m_clockFn = [] { return QDateTime::currentDateTime(); };

    // The next line appended gets the unread marker above it; the marker
    // leaves the line that had it.
    void MarkNextLineUnread() { m_bMarkNext = true; }
    // The line (block number) with the unread marker above it; -1 without one.
    int UnreadMarkerLine() const;

    // What is drawn for line `line` (block number): its time stamp ("HH:MM",
    // empty for none or when hidden) and its day line (empty for none).
    QString StampOf(int line) const;
    QString DayLineOf(int line) const;
    // Chat lines and notices in the transcript.
    int LineCount() const { return document()->blockCount() - 1; }

    // Quiet text (time stamps, day lines, notices): the palette's
    // placeholder colour, or a mix of text and base where that would not
    // stand out from the base.
    QColor QuietColour() const;
    QFont QuietFont() const;

protected:
    void paintEvent(QPaintEvent* e) override;

private:
    QTextCharFormat BaseFormat() const;
    bool AtBottom() const;
    void TrimOldLines();
    void ScrollToBottom();
    void InsertAtEnd(const QString& text, const QTextCharFormat& format);
    // Gives the line just appended (starting at block `block`) its time, its
    // day line and, when asked for, the unread marker.
    void StampLine(int block);
    // The room above a line for its day line and marker, by what it carries.
    void ApplyLineMargins(QTextBlock block);
    // The room left of the lines for their stamps, and above the first line.
    void ApplyGutter();
    int GutterWidth() const;
    int DayLineHeight() const;
    int MarkerHeight() const;

    QTextCharFormat m_endFormat;
    int m_nMaxLines = kMaxTranscriptLines;
    bool m_bAtEnd = true;  // the reader is at the end (and follows it)
    bool m_bShowTimes = true;
    bool m_bMarkNext = false;
    QDate m_lastDate;            // of the last line appended
    QTextCursor m_markerCursor;  // at the start of the line with the marker
};

}  // namespace client::chatwindow
