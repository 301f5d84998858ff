// The read-only transcript of the chat room window: one line per chat-text
// document, the speaker in bold blue followed by "  :  " and the text with
// the formatting its markup describes.
#pragma once

#include <QLoggingCategory>
#include <QTextCharFormat>
#include <string>

#include "AutoRichEditCtrl.h"

Q_DECLARE_LOGGING_CATEGORY(lcTranscript)

namespace client {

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

    // Appends a line of the client's own (not a chat line: the connection was
    // lost, a line waits to be sent), grey and italic in the base format.
    void ShowNotice(const QString& text);

    // Empties the transcript (closing the room window).
    void Clear();
    // Changes the line limit (kMaxTranscriptLines by default).
    void SetMaxLines(int lines);

private:
    QTextCharFormat BaseFormat() const;
    bool AtBottom() const;
    void TrimOldLines();
    void ScrollToBottom();
    void InsertAtEnd(const QString& text, const QTextCharFormat& format);

    QTextCharFormat m_endFormat;
    int m_nMaxLines = kMaxTranscriptLines;
    bool m_bAtEnd = true;  // the reader is at the end (and follows it)
};

}  // namespace client
