#include "ChatTextViewer.h"


#include <QApplication>
#include <QFontInfo>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <cmath>

#include "FlatFrame.h"
#include "FormatMarkup.h"
#include "TextConvert.h"

// Off unless asked for (QT_LOGGING_RULES="vemor.chatwindow.transcript.debug=true").
Q_LOGGING_CATEGORY(lcTranscript, "vemor.chatwindow.transcript", QtInfoMsg)

namespace client {

namespace {

// A chat line is one paragraph: characters that would open a new one (or a
// frame) become blanks, one for one, so positions stay where they were.
void FlattenLine(QString& text) {
    for (QChar& c : text) {
        const char16_t u = c.unicode();
        if (u == '\n' || u == '\r' || u == 0x2028 || u == 0x2029 || u == 0xFDD0 || u == 0xFDD1 ||
            u == 0xFFFC) {
            c = u' ';
        }
    }
}

// Relative luminance as the accessibility guidelines define it.
double Luminance(const QColor& c) {
    auto channel = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
    return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
}

}  // namespace

double ContrastRatio(const QColor& a, const QColor& b) {
    const double la = Luminance(a), lb = Luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

QColor ReadableOn(const QColor& wanted, const QColor& base) {
    constexpr double kMinContrast = 4.5;
    if (ContrastRatio(wanted, base) >= kMinContrast) {
        return wanted;
    }
    // Away from the paper: lighter on dark paper, darker on light paper.
    const bool lighter = Luminance(base) < 0.18;
    QColor c = wanted.toHsl();
    for (int step = 0; step < 20 && ContrastRatio(c, base) < kMinContrast; ++step) {
        const int l = c.lightness();
        c.setHsl(c.hslHue(), c.hslSaturation(), lighter ? std::min(255, l + 16) : std::max(0, l - 16));
    }
    if (ContrastRatio(c, base) < kMinContrast) {
        c = lighter ? QColor(Qt::white) : QColor(Qt::black);
    }
    return c.toRgb();
}

CChatTextViewer::CChatTextViewer(QWidget* parent) : CAutoRichEditCtrl(parent) {
    setViewportMargins(ApplyFlatFrame(this, kEditFrameMargins));
    setReadOnly(true);
    setUndoRedoEnabled(false);
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    setCursorWidth(0);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);

    // The transcript is white whatever the desktop theme; a dark theme's light
    // button text would vanish on it.
    QColor buttonText = QApplication::palette().color(QPalette::ButtonText);
    if (buttonText.lightness() > 160) {
        buttonText = Qt::black;
    }
    QPalette pal = palette();
    pal.setColor(QPalette::Base, Qt::white);
    pal.setColor(QPalette::Text, buttonText);
    setPalette(pal);

    // The classic face is not on this platform: the window font's family.
    m_cfDefault.dwMask = CFM_SIZE | CFM_COLOR | CFM_FACE;
    m_cfDefault.yHeight = 180;
    m_cfDefault.crTextColor = FromQColor(buttonText);
    m_cfDefault.szFaceName = ToUtf8(FamilyOf(QFontInfo(QApplication::font()).family()));
    QFont f(FromUtf8(m_cfDefault.szFaceName));
    f.setPointSizeF(m_cfDefault.yHeight / 20.0);
    document()->setDefaultFont(f);
    m_endFormat = BaseFormat();

    // A view at the end stays there while the text is laid out again (a
    // resize re-wraps every line, in pieces, changing the range many times).
    QScrollBar* bar = verticalScrollBar();
    connect(bar, &QScrollBar::valueChanged, this,
            [this, bar](int value) { m_bAtEnd = value >= bar->maximum(); });
    connect(bar, &QScrollBar::rangeChanged, this, [this, bar](int, int max) {
        if (m_bAtEnd) {
            bar->setValue(max);
        }
    });
}

CChatTextViewer::~CChatTextViewer() = default;

QTextCharFormat CChatTextViewer::BaseFormat() const {
    QTextCharFormat f;
    f.setFontFamilies({FromUtf8(m_cfDefault.szFaceName)});
    f.setFontPointSize(m_cfDefault.yHeight / 20.0);
    return f;
}

void CChatTextViewer::SetMaxLines(int lines) {
    m_nMaxLines = std::max(lines, 1);
    TrimOldLines();
}

void CChatTextViewer::TrimOldLines() {
    // Dropping lines shifts every later one and costs a full layout, so they
    // go a tenth of the limit at a time, never one per new line.
    QTextDocument* doc = document();
    const int lines = doc->blockCount() - 1;  // the last block is the empty one after the last line
    if (lines <= m_nMaxLines + m_nMaxLines / 10) {
        return;
    }
    const QTextBlock keep = doc->findBlockByNumber(lines - m_nMaxLines);
    QTextCursor c(doc);
    c.setPosition(0);
    c.setPosition(keep.position(), QTextCursor::KeepAnchor);
    c.removeSelectedText();
}

CharFormat CChatTextViewer::GetEndFormat() const {
    QTextDocument scratch;
    scratch.setDefaultFont(document()->defaultFont());
    QTextCursor c(&scratch);
    c.setCharFormat(m_endFormat);
    return ReadFormat(c, kFormatReadMask, this);
}

void CChatTextViewer::InsertAtEnd(const QString& text, const QTextCharFormat& format) {
    QTextCursor c(document());
    c.movePosition(QTextCursor::End);
    c.insertText(text, format);
}

void CChatTextViewer::AppendSpeaker(const QString& text) {
    const int p = document()->characterCount() - 1;
    QTextCharFormat speaker = m_endFormat;
    speaker.setFontWeight(QFont::Bold);
    speaker.setFontUnderline(false);
    speaker.setForeground(ReadableOn(ToQColor(kSpeakerColour), palette().color(QPalette::Base)));
    InsertAtEnd(text, speaker);
    qCDebug(lcTranscript, "=====Start:%d, End:%d", p, document()->characterCount() - 1);
}

bool CChatTextViewer::AtBottom() const {
    const QScrollBar* bar = verticalScrollBar();
    return m_bAtEnd || bar->value() >= bar->maximum();
}

void CChatTextViewer::ScrollToBottom() {
    QScrollBar* bar = verticalScrollBar();
    bar->setValue(bar->maximum());
}

void CChatTextViewer::AppendText(const QString& text) {
    const bool following = AtBottom();
    InsertAtEnd(text, m_endFormat);
    if (following) {
        ScrollToBottom();
    }
}

void CChatTextViewer::ShowChatText(const std::string& doc) {
    ChatLine line;
    if (!ReadChatLine(doc, line)) {
        return;
    }
    QString speaker = FromUtf8(line.userName);
    FlattenLine(speaker);
    QString text = FromUtf8(line.text);
    FlattenLine(text);

    const bool following = AtBottom();
    // One edit for the whole line: the document is laid out once, not once
    // per range.
    QTextCursor c(document());
    c.beginEditBlock();
    AppendSpeaker(speaker + QStringLiteral("  :  "));
    InsertAtEnd(text + QStringLiteral("\r\n"), m_endFormat);
    const int length = static_cast<int>(text.size());
    const int base = document()->characterCount() - 2 - length;

    ClipRuns(line.runs, length);
    for (const FormatRun& run : line.runs) {
        c.setPosition(base + run.start);
        c.setPosition(base + run.end + 1, QTextCursor::KeepAnchor);
        switch (run.attr) {
            case FormatAttr::Colour: {
                CharFormat cf;
                cf.dwMask = CFM_COLOR;
                cf.crTextColor = run.colour;
                WriteFormat(c, cf);
                break;
            }
            case FormatAttr::Face: {
                CharFormat cf;
                cf.dwMask = CFM_FACE;
                cf.szFaceName = run.face;
                WriteFormat(c, cf);
                break;
            }
            case FormatAttr::Bold:
                ToggleEffectAt(c, CFM_BOLD, CFE_BOLD, this);
                break;
            case FormatAttr::Italic:
                ToggleEffectAt(c, CFM_ITALIC, CFE_ITALIC, this);
                break;
            case FormatAttr::Underline:
                ToggleEffectAt(c, CFM_UNDERLINE, CFE_UNDERLINE, this);
                break;
        }
    }
    c.endEditBlock();
    TrimOldLines();
    if (following) {
        ScrollToBottom();
    }
}

void CChatTextViewer::ShowNotice(const QString& text) {
    QString line = text;
    FlattenLine(line);
    const bool following = AtBottom();
    QTextCharFormat notice = BaseFormat();
    notice.setFontItalic(true);
    notice.setForeground(ReadableOn(QColor(0x70, 0x70, 0x70), palette().color(QPalette::Base)));
    InsertAtEnd(line + QStringLiteral("\r\n"), notice);
    TrimOldLines();
    if (following) {
        ScrollToBottom();
    }
}

void CChatTextViewer::Clear() {
    clear();
    m_endFormat = BaseFormat();
    m_bAtEnd = true;
}

}  // namespace client
