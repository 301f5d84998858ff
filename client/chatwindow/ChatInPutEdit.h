// The one-line input of the chat room window. Enter sends the line through
// the chat manager as plain text plus its format markup and empties the input;
// it never inserts a line break, and an empty line sends nothing.
#pragma once

#include <QString>
#include <QTextDocumentFragment>
#include <optional>
#include <string>
#include <vector>

#include "client/chatwindow/AutoRichEditCtrl.h"
#include "client/chatwindow/markup/FormatMarkup.h"

namespace client::chatwindow {

class IChatRoomHost;

// Lines the input remembers for Up and Down.
inline constexpr int kMaxInputHistory = 100;

class CChatInPutEdit : public CAutoRichEditCtrl {
    Q_OBJECT
public:
    explicit CChatInPutEdit(QWidget* parent = nullptr);
    ~CChatInPutEdit() override;

    // Receiver of finished lines; not owned. Set by the chat manager before
    // the window is shown.
    IChatRoomHost* m_pChatManager = nullptr;

    // The format of every character of the current text, read from the text
    // model (one entry per position).
    std::vector<CharAttrs> GatherCharAttrs() const;
    // The markup of the whole current text.
    std::string BuildFormatMarkup() const;

    // What goes out for the current text: the plain text (UTF-8) and its
    // markup. Blanks at either end are dropped (a reader trims them from the
    // attribute value, which would shift every range) and each double quote
    // becomes a typographic quote mark (a plain one would end the value).
    // Returns false when nothing is left to send.
    bool PrepareLine(std::string& plain, std::string& markup) const;

    // The Enter key's work: send the line, if any, and empty the input.
    void SendLine();

    // Up on the first line of the input recalls the line sent before the
    // one shown, Down on the last line the one after it and, past the
    // newest, the line that was being typed; each comes back with its
    // formatting.
    void HistoryBack();
    void HistoryForward();
    int HistorySize() const { return static_cast<int>(m_history.size()); }
    // Forgets the lines sent (another room).
    void ClearHistory();

    // Maps a typed double quote (U+0022) in `text` to U+201C after a blank or
    // at the start, U+201D elsewhere; keeps every position where it was.
    static void ReplaceDoubleQuotes(QString& text);

protected:
    void changeEvent(QEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void OnFormatApplied(uint32_t mask) override;
    // Pasted line breaks become blanks: a chat line is one line.
    void insertFromMimeData(const QMimeData* source) override;
    bool canInsertFromMimeData(const QMimeData* source) const override;

private:
    void UseResolvedFamily();
    void ShowFragment(const QTextDocumentFragment& fragment);
    bool CaretOnFirstLine() const;
    bool CaretOnLastLine() const;
    // Gives the caret, wherever a click put it, the attributes that were pending
    // before the click, unless the click made a selection.
    void KeepPendingFormat(const std::optional<CharFormat>& pending);

    // Attributes set with nothing selected and nothing typed in them yet (the mask
    // says which). The text control forgets them whenever the caret moves; a click
    // into the input (typically back from the format buttons and lists) must not.
    std::optional<CharFormat> m_pendingFormat;

    // Sent lines, oldest first; m_nHistoryPos is the one shown, or
    // m_history.size() for the line being typed (kept in m_draft meanwhile).
    std::vector<QTextDocumentFragment> m_history;
    size_t m_nHistoryPos = 0;
    QTextDocumentFragment m_draft;
};

}  // namespace client::chatwindow
