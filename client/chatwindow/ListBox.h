// A sorted list of texts with the operations the chat manager uses (index
// based, UTF-8). Sorting ignores letter case, as does the exact search.
#pragma once

#include <QListWidget>
#include <string>

namespace client::chatwindow {

class CListBox : public QListWidget {
    Q_OBJECT
public:
    explicit CListBox(QWidget* parent = nullptr);
    ~CListBox() override;

    // Inserts in sorted place (case ignored, leading blanks count); returns
    // the index it got.
    int AddString(const std::string& text);
    // Index of the first entry after `startAfter` (-1: from the start) equal
    // to `text` ignoring letter case, or -1.
    int FindStringExact(int startAfter, const std::string& text) const;
    // Removes the entry at `index`; false when there is none.
    bool DeleteString(int index);
    int GetCount() const { return count(); }
    // Empty for an index out of range.
    std::string GetText(int index) const;
    int GetCurSel() const { return currentRow(); }
    void ResetContent() { clear(); }
};

}  // namespace client::chatwindow
