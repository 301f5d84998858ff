#include "client/chatwindow/ChatTextViewer.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QFontInfo>
#include <QFontMetrics>
#include <QLocale>
#include <QPainter>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextFrame>
#include <QTextLayout>
#include <cmath>

#include "client/chatwindow/FlatFrame.h"
#include "client/chatwindow/TextConvert.h"
#include "client/chatwindow/markup/FormatMarkup.h"

// Off unless asked for (QT_LOGGING_RULES="vemor.chatwindow.transcript.debug=true").
Q_LOGGING_CATEGORY(lcTranscript, "vemor.chatwindow.transcript", QtInfoMsg)

namespace client::chatwindow {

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

// What a line carries besides its text: when it came, whether it opens a
// day, whether the unread marker stands above it.
struct CLineData : QTextBlockUserData {
    QDateTime when;
    bool dayLine = false;
    bool unread = false;
};

CLineData* DataOf(const QTextBlock& block) {
    return block.isValid() ? dynamic_cast<CLineData*>(block.userData()) : nullptr;
}

// `a` over `b`, `t` of the way.
QColor Mix(const QColor& a, const QColor& b, qreal t) {
    return QColor::fromRgbF(static_cast<float>(a.redF() * t + b.redF() * (1 - t)),
                            static_cast<float>(a.greenF() * t + b.greenF() * (1 - t)),
                            static_cast<float>(a.blueF() * t + b.blueF() * (1 - t)));
}

constexpr const char* kStampFormat = "HH:mm";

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
    ApplyGutter();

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
    ApplyGutter();  // another line is first now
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
    const int block = document()->blockCount() - 1;  // the empty one at the end takes the line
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
    StampLine(block);
    TrimOldLines();
    if (following) {
        ScrollToBottom();
    }
}

void CChatTextViewer::ShowNotice(const QString& text) {
    QString line = text;
    FlattenLine(line);
    const bool following = AtBottom();
    const int block = document()->blockCount() - 1;
    QTextCharFormat notice = BaseFormat();
    notice.setFontItalic(true);
    notice.setFontPointSize(QuietFont().pointSizeF());
    notice.setForeground(QuietColour());
    InsertAtEnd(line + QStringLiteral("\r\n"), notice);
    StampLine(block);
    TrimOldLines();
    if (following) {
        ScrollToBottom();
    }
}

void CChatTextViewer::Clear() {
    clear();
    m_endFormat = BaseFormat();
    m_bAtEnd = true;
    m_bMarkNext = false;
    m_lastDate = QDate();
    m_markerCursor = QTextCursor();
    ApplyGutter();
}

QColor CChatTextViewer::QuietColour() const {
    const QPalette& pal = palette();
    const QColor base = pal.color(QPalette::Base);
    const QColor text = pal.color(QPalette::Text);
    // The placeholder colour as it lands on the base (it often has alpha).
    const QColor placeholder = pal.color(QPalette::PlaceholderText);
    const QColor seen = Mix(placeholder, base, placeholder.alphaF());
    // A palette made for another base (a dark desktop's light grey on this
    // white transcript, say) would fade away: then a mix of text and base.
    if (std::abs(seen.lightness() - base.lightness()) < 80 ||
        std::abs(seen.lightness() - text.lightness()) < 30) {
        return ReadableOn(Mix(text, base, 0.55), base);
    }
    return ReadableOn(seen, base);
}

QFont CChatTextViewer::QuietFont() const {
    QFont f = document()->defaultFont();
    f.setPointSizeF(std::max(6.0, f.pointSizeF() - 1.5));
    f.setBold(false);
    f.setItalic(false);
    return f;
}

int CChatTextViewer::GutterWidth() const {
    const QFontMetrics fm(QuietFont());
    return std::max(fm.horizontalAdvance(QStringLiteral("00:00")),
                    fm.horizontalAdvance(QStringLiteral("88:88"))) +
           fm.averageCharWidth();
}

int CChatTextViewer::DayLineHeight() const {
    return QFontMetrics(QuietFont()).height() * 2;
}

int CChatTextViewer::MarkerHeight() const {
    return QFontMetrics(QuietFont()).height();
}

void CChatTextViewer::ApplyGutter() {
    QTextFrame* root = document()->rootFrame();
    QTextFrameFormat ff = root->frameFormat();
    const qreal left = document()->documentMargin() + (m_bShowTimes ? GutterWidth() : 0);
    // The layout drops the top margin of a frame's first block: the frame
    // makes that room instead.
    const qreal top = document()->documentMargin() + document()->firstBlock().blockFormat().topMargin();
    if (ff.leftMargin() != left || ff.topMargin() != top) {
        ff.setLeftMargin(left);
        ff.setTopMargin(top);
        root->setFrameFormat(ff);
    }
}

void CChatTextViewer::ApplyLineMargins(QTextBlock block) {
    const CLineData* d = DataOf(block);
    const qreal top = (d != nullptr && d->dayLine && m_bShowTimes ? DayLineHeight() : 0) +
                      (d != nullptr && d->unread ? MarkerHeight() : 0);
    QTextBlockFormat f = block.blockFormat();
    if (f.topMargin() == top) {
        return;
    }
    f.setTopMargin(top);
    QTextCursor(block).setBlockFormat(f);
    if (block == document()->firstBlock()) {
        ApplyGutter();
    }
}

void CChatTextViewer::StampLine(int blockNumber) {
    const QTextBlock block = document()->findBlockByNumber(blockNumber);
    if (!block.isValid()) {
        return;
    }
    auto* d = new CLineData;
    d->when = m_clockFn ? m_clockFn() : QDateTime::currentDateTime();
    d->dayLine = !m_lastDate.isValid() || d->when.date() != m_lastDate;
    m_lastDate = d->when.date();
    if (m_bMarkNext) {
        m_bMarkNext = false;
        const QTextBlock old = m_markerCursor.isNull() ? QTextBlock() : m_markerCursor.block();
        if (CLineData* od = DataOf(old); od != nullptr && od->unread) {
            od->unread = false;
            ApplyLineMargins(old);
        }
        d->unread = true;
        m_markerCursor = QTextCursor(block);
    }
    QTextBlock(block).setUserData(d);
    ApplyLineMargins(block);
}

int CChatTextViewer::UnreadMarkerLine() const {
    if (m_markerCursor.isNull()) {
        return -1;
    }
    const QTextBlock block = m_markerCursor.block();
    const CLineData* d = DataOf(block);
    return d != nullptr && d->unread ? block.blockNumber() : -1;
}

QString CChatTextViewer::StampOf(int line) const {
    const CLineData* d = DataOf(document()->findBlockByNumber(line));
    return d != nullptr && m_bShowTimes ? d->when.time().toString(QLatin1String(kStampFormat)) : QString();
}

QString CChatTextViewer::DayLineOf(int line) const {
    const CLineData* d = DataOf(document()->findBlockByNumber(line));
    return d != nullptr && d->dayLine && m_bShowTimes
               ? QLocale().toString(d->when.date(), QLocale::LongFormat)
               : QString();
}

void CChatTextViewer::SetShowTimes(bool show) {
    if (show == m_bShowTimes) {
        return;
    }
    m_bShowTimes = show;
    for (QTextBlock b = document()->begin(); b.isValid(); b = b.next()) {
        if (const CLineData* d = DataOf(b); d != nullptr && d->dayLine) {
            ApplyLineMargins(b);
        }
    }
    ApplyGutter();
    viewport()->update();
}

void CChatTextViewer::paintEvent(QPaintEvent* e) {
    CAutoRichEditCtrl::paintEvent(e);
    // Time stamps, day lines and the marker sit in the room left beside and
    // above the lines; only the lines in view are visited.
    QPainter p(viewport());
    const QFont quiet = QuietFont();
    const QFontMetrics fm(quiet);
    p.setFont(quiet);
    const QPointF off(-horizontalScrollBar()->value(), -verticalScrollBar()->value());
    const int width = viewport()->width();
    const int height = viewport()->height();
    QTextBlock b = cursorForPosition(QPoint(0, 0)).block();
    if (b.previous().isValid()) {
        b = b.previous();
    }
    for (; b.isValid(); b = b.next()) {
        const QTextLayout* layout = b.layout();
        if (layout == nullptr || layout->lineCount() == 0) {
            continue;
        }
        const QPointF pos = layout->position() + off;  // the text's top left
        qreal top = pos.y() - b.blockFormat().topMargin();
        if (top > height) {
            break;
        }
        const CLineData* d = DataOf(b);
        if (d == nullptr) {
            continue;
        }
        if (d->dayLine && m_bShowTimes) {
            const QString day = QLocale().toString(d->when.date(), QLocale::LongFormat);
            const int h = DayLineHeight();
            const int textWidth = fm.horizontalAdvance(day) + 2 * fm.averageCharWidth();
            const int mid = static_cast<int>(top) + h / 2;
            p.setPen(QuietColour());
            p.drawText(QRect(0, static_cast<int>(top), width, h), Qt::AlignCenter, day);
            const int side = (width - textWidth) / 2;
            if (side > 8) {
                p.drawLine(4, mid, side, mid);
                p.drawLine(width - side, mid, width - 4, mid);
            }
            top += h;
        }
        if (d->unread) {
            const int mid = static_cast<int>(top) + MarkerHeight() / 2;
            const QColor mark = palette().color(QPalette::Highlight);
            p.setPen(QPen(mark, 1));
            const QString label = tr("new");
            const int labelWidth = fm.horizontalAdvance(label);
            p.drawLine(4, mid, width - labelWidth - 10, mid);
            p.drawText(QRect(width - labelWidth - 6, static_cast<int>(top), labelWidth + 4, MarkerHeight()),
                       Qt::AlignVCenter | Qt::AlignLeft, label);
        }
        if (m_bShowTimes) {
            const QTextLine line = layout->lineAt(0);
            const qreal baseline = pos.y() + line.y() + line.ascent();
            p.setPen(QuietColour());
            p.drawText(QPointF(pos.x() - GutterWidth(), baseline),
                       d->when.time().toString(QLatin1String(kStampFormat)));
        }
    }
}

}  // namespace client::chatwindow
