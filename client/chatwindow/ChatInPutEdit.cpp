/*
 * Turns rich text typed by the user into plain text plus matching format markup on Enter, passes
 * both to m_pChatManager and remembers the sent lines. GatherCharAttrs yields one entry per text
 * position, and PrepareLine relies on this to cut text and formats with the same indexes. Sending
 * and the Up and Down keys share one history position, which must not exceed the history's size.
 * Signals connected in the constructor drop m_pendingFormat on edits and caret moves, so code that
 * must keep it saves a copy first and restores it last.
 */
#include "client/chatwindow/ChatInPutEdit.h"

#include <QApplication>
#include <QFontInfo>
#include <QKeyEvent>
#include <QMimeData>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextLayout>

#include "client/chatwindow/FlatFrame.h"
#include "client/chatwindow/TextConvert.h"
#include "client/chatwindow/markup/ChatRoomHost.h"

namespace client::chatwindow {

namespace {

// The blanks an attribute value loses at either end when it is read.
bool IsValueBlank(QChar c) {
    // A fixed ASCII set: unlike QChar::isSpace, it does not match other Unicode blanks such as
    // U+3000.
    const char16_t u = c.unicode();
    return u == ' ' || u == '\t' || u == '\n' || u == '\v' || u == '\f' || u == '\r';
}

}  // namespace

CChatInPutEdit::CChatInPutEdit(QWidget* parent) : CAutoRichEditCtrl(parent) {
    setViewportMargins(ApplyFlatFrame(this, kEditFrameMargins));
    setLineWrapMode(QTextEdit::NoWrap);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setTabChangesFocus(true);
    // Black on white whatever the desktop theme: the colours a line carries
    // are shown on white at every receiver.
    QPalette pal = palette();
    // Without a colour group, setColor covers the active, inactive and disabled states alike.
    pal.setColor(QPalette::Base, Qt::white);
    pal.setColor(QPalette::Text, Qt::black);
    setPalette(pal);
    // Needed here too, as changeEvent only covers font changes that come later.
    UseResolvedFamily();
    document()->setDocumentMargin(2);
    // Typing uses the pending format up; moving the caret by keyboard drops it
    // (the mouse handlers bring it back after a click).
    connect(document(), &QTextDocument::contentsChanged, this, [this] { m_pendingFormat.reset(); });
    connect(this, &QTextEdit::cursorPositionChanged, this, [this] { m_pendingFormat.reset(); });
}

void CChatInPutEdit::OnFormatApplied(uint32_t mask) {
    if (textCursor().hasSelection()) {
        m_pendingFormat.reset();
        return;
    }
    // Only what the user changed travels; the values are the caret's now.
    const uint32_t pending = mask | (m_pendingFormat ? m_pendingFormat->dwMask : 0);
    // The mask read back covers every uniform attribute, so it is replaced by the accumulated one:
    // bold and then italic at a bare caret leaves just those two bits set.
    m_pendingFormat = GetSelFormat();
    m_pendingFormat->dwMask = pending;
}

// The argument must not refer to m_pendingFormat itself, because moving the caret resets that
// member; the mouse handlers pass a local copy.
void CChatInPutEdit::KeepPendingFormat(const std::optional<CharFormat>& pending) {
    QTextCursor c = textCursor();
    if (!pending || c.hasSelection()) {
        return;
    }
    WriteFormat(c, *pending);
    setTextCursor(c);
    // Assigned last, since setTextCursor can emit cursorPositionChanged, which would clear it
    // again.
    m_pendingFormat = pending;
}

void CChatInPutEdit::mousePressEvent(QMouseEvent* e) {
    // Copied before the base handler runs, because the click moves the caret and so drops the
    // member.
    const std::optional<CharFormat> pending = m_pendingFormat;
    CAutoRichEditCtrl::mousePressEvent(e);
    KeepPendingFormat(pending);
}

void CChatInPutEdit::mouseReleaseEvent(QMouseEvent* e) {
    const std::optional<CharFormat> pending = m_pendingFormat;
    CAutoRichEditCtrl::mouseReleaseEvent(e);
    KeepPendingFormat(pending);
}

void CChatInPutEdit::UseResolvedFamily() {
    // A real family, not an alias, so that the markup names a face peers have.
    QFont f = font();
    f.setFamilies({FamilyOf(QFontInfo(f).family())});
    // Set on the document and not on the widget, so this raises no further FontChange event.
    document()->setDefaultFont(f);
}

void CChatInPutEdit::changeEvent(QEvent* e) {
    // The base class goes first: it puts the widget's own font on the document, which would
    // overwrite the resolved family.
    CAutoRichEditCtrl::changeEvent(e);
    if (e->type() == QEvent::FontChange) {
        UseResolvedFamily();
    }
}

CChatInPutEdit::~CChatInPutEdit() = default;

std::vector<CharAttrs> CChatInPutEdit::GatherCharAttrs() const {
    std::vector<CharAttrs> out;
    const QTextDocument* doc = document();
    // characterCount includes the final paragraph separator, which gets no entry: paragraphs "ab"
    // and "c" count 5 and give 4 entries.
    out.reserve(static_cast<std::size_t>(std::max(0, doc->characterCount() - 1)));
    for (QTextBlock b = doc->begin(); b.isValid(); b = b.next()) {
        if (b != doc->begin()) {
            // The separator between paragraphs counts as one position.
            out.push_back(out.empty() ? MarkupAttrsOf(b.charFormat()) : out.back());
        }
        for (auto it = b.begin(); !it.atEnd(); ++it) {
            const QTextFragment frag = it.fragment();
            const CharAttrs a = MarkupAttrsOf(frag.charFormat());
            // Fragment lengths are in UTF-16 units, as are QString indexes, so a character outside
            // the basic plane takes two entries.
            out.insert(out.end(), static_cast<std::size_t>(frag.length()), a);
        }
    }
    return out;
}

std::string CChatInPutEdit::BuildFormatMarkup() const {
    const std::vector<CharAttrs> attrs = GatherCharAttrs();
    return client::chatwindow::BuildFormatMarkup(attrs);
}

// Works left to right in place, so a second quote directly after a first sees U+201C before it and
// becomes a closing one. In say "hi" the quote at index 4 follows a blank and opens, the one at
// index 7 follows a letter and closes.
void CChatInPutEdit::ReplaceDoubleQuotes(QString& text) {
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text.at(i) != u'"') {
            continue;
        }
        const bool opening = i == 0 || text.at(i - 1).isSpace() || text.at(i - 1) == u'(' ||
                             text.at(i - 1) == u'[' || text.at(i - 1) == u'{';
        text[i] = QChar(opening ? 0x201C : 0x201D);
    }
}

bool CChatInPutEdit::PrepareLine(std::string& plain, std::string& markup) const {
    QString text = document()->toPlainText();
    std::vector<CharAttrs> attrs = GatherCharAttrs();
    // Both count the same positions; guard anyway rather than misalign.
    const qsizetype n = std::min<qsizetype>(text.size(), static_cast<qsizetype>(attrs.size()));
    qsizetype first = 0;
    while (first < n && IsValueBlank(text.at(first))) {
        ++first;
    }
    qsizetype last = n;
    while (last > first && IsValueBlank(text.at(last - 1))) {
        --last;
    }
    // Empty or all blank; both output strings are left untouched.
    if (first == last) {
        return false;
    }
    QString line = text.mid(first, last - first);
    // From here on each replacement is one unit for one unit, or the formats cut out below would
    // shift against the text.
    for (QChar& c : line) {
        if (c == u'\n' || c == u'\r' || c == QChar::ParagraphSeparator || c == QChar::LineSeparator) {
            c = u' ';
        }
    }
    ReplaceDoubleQuotes(line);
    plain = ToUtf8(line);
    // The same window as the text: two blanks, "hi" and a blank give first 2 and last 4, so
    // entries 2 and 3 are used and the markup counts from the h.
    markup = client::chatwindow::BuildFormatMarkup(std::span<const CharAttrs>(attrs).subspan(
        static_cast<std::size_t>(first), static_cast<std::size_t>(last - first)));
    return true;
}

// Without a receiver the text stays in the input. Text made only of blanks is cleared but neither
// sent nor remembered.
void CChatInPutEdit::SendLine() {
    if (document()->isEmpty() || m_pChatManager == nullptr) {
        return;
    }
    std::string plain;
    std::string markup;
    const bool any = PrepareLine(plain, markup);
    if (any) {
        QTextDocumentFragment sent(document());
        // Compared as HTML with the newest entry only, so the same words in another format are
        // kept as a new entry.
        if (m_history.empty() || m_history.back().toHtml() != sent.toHtml()) {
            m_history.push_back(std::move(sent));
            if (m_history.size() > static_cast<size_t>(kMaxInputHistory)) {
                m_history.erase(m_history.begin());
            }
        }
    }
    m_nHistoryPos = m_history.size();
    m_draft = QTextDocumentFragment();
    // The next line starts in the format the last one ended with.
    QTextCursor end(document());
    end.movePosition(QTextCursor::End);
    // Read before clear(), which removes the text that carries the format.
    const QTextCharFormat carry = end.charFormat();
    clear();
    QTextCursor c = textCursor();
    c.setCharFormat(carry);
    setTextCursor(c);
    if (any) {
        // Called once the input and history are already in their new state; the strings were built
        // before the clearing.
        m_pChatManager->SendChatText(plain, markup);
    }
}

void CChatInPutEdit::keyPressEvent(QKeyEvent* e) {
    // Modifiers are not checked, so Shift+Enter sends too instead of reaching the base class,
    // which would insert a break.
    if (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) {
        SendLine();
        e->accept();
        return;
    }
    // Arrows on the number pad carry KeypadModifier, so it is ignored; with Shift or Ctrl the
    // arrows keep their usual editing role.
    const bool plainKey = (e->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
    if (plainKey && e->key() == Qt::Key_Up && CaretOnFirstLine()) {
        HistoryBack();
        e->accept();
        return;
    }
    if (plainKey && e->key() == Qt::Key_Down && CaretOnLastLine()) {
        HistoryForward();
        e->accept();
        return;
    }
    CAutoRichEditCtrl::keyPressEvent(e);
}

bool CChatInPutEdit::CaretOnFirstLine() const {
    const QTextCursor c = textCursor();
    const QTextBlock b = c.block();
    if (b.previous().isValid()) {
        return false;
    }
    const QTextLayout* layout = b.layout();
    // A paragraph with no laid-out lines counts as the first line, so Up still reaches the
    // history.
    return layout == nullptr || layout->lineCount() == 0 ||
           layout->lineForTextPosition(c.positionInBlock()).lineNumber() <= 0;
}

bool CChatInPutEdit::CaretOnLastLine() const {
    const QTextCursor c = textCursor();
    const QTextBlock b = c.block();
    if (b.next().isValid()) {
        return false;
    }
    const QTextLayout* layout = b.layout();
    if (layout == nullptr || layout->lineCount() == 0) {
        return true;
    }
    const QTextLine line = layout->lineForTextPosition(c.positionInBlock());
    // Line numbers start at 0: with three lines the last is 2. A single line is both first and
    // last, so both arrows go to the history.
    return !line.isValid() || line.lineNumber() >= layout->lineCount() - 1;
}

// Replaces the whole content without saving it, so edits to a recalled line are lost on the next
// step; callers set m_nHistoryPos beforehand.
void CChatInPutEdit::ShowFragment(const QTextDocumentFragment& fragment) {
    clear();
    QTextCursor c(document());
    c.insertFragment(fragment);
    c.movePosition(QTextCursor::End);
    setTextCursor(c);
    ensureCursorVisible();
}

// With three sent lines the position starts at 3; the first Up stores the draft and shows entry 2,
// two more reach entry 0, and further ones do nothing.
void CChatInPutEdit::HistoryBack() {
    if (m_nHistoryPos == 0 || m_history.empty()) {
        return;
    }
    if (m_nHistoryPos >= m_history.size()) {
        m_nHistoryPos = m_history.size();
        m_draft = QTextDocumentFragment(document());  // what was being typed comes back past the newest
    }
    --m_nHistoryPos;
    ShowFragment(m_history[m_nHistoryPos]);
}

void CChatInPutEdit::HistoryForward() {
    if (m_nHistoryPos >= m_history.size()) {
        return;
    }
    ++m_nHistoryPos;
    ShowFragment(m_nHistoryPos == m_history.size() ? m_draft : m_history[m_nHistoryPos]);
}

void CChatInPutEdit::ClearHistory() {
    m_history.clear();
    // Equal to the size of the emptied list, so the text now in the input counts as the line being
    // typed.
    m_nHistoryPos = 0;
    m_draft = QTextDocumentFragment();
}

bool CChatInPutEdit::canInsertFromMimeData(const QMimeData* source) const {
    return source->hasText();
}

void CChatInPutEdit::insertFromMimeData(const QMimeData* source) {
    QString text = source->text();
    // Done before the single characters, so that a CR LF pair becomes one blank and not two.
    text.replace(QStringLiteral("\r\n"), QStringLiteral(" "));
    for (QChar& c : text) {
        if (c == u'\n' || c == u'\r' || c == QChar::ParagraphSeparator || c == QChar::LineSeparator) {
            c = u' ';
        }
    }
    // Inserts plain text in the caret's format, replacing any selection; formatting in the pasted
    // data is ignored.
    textCursor().insertText(text);
    ensureCursorVisible();
}

}  // namespace client::chatwindow
