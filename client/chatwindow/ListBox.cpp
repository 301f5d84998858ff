#include "client/chatwindow/ListBox.h"

#include "client/chatwindow/TextConvert.h"

namespace client::chatwindow {

CListBox::CListBox(QWidget* parent) : QListWidget(parent) {
    setSelectionMode(QAbstractItemView::SingleSelection);
    setUniformItemSizes(true);  // keeps long lists cheap to lay out
}

CListBox::~CListBox() = default;

int CListBox::AddString(const std::string& text) {
    const QString t = FromUtf8(text);
    // Binary search for the first entry that sorts after the new one, so
    // equal entries keep the order in which they came.
    int lo = 0;
    int hi = count();
    while (lo < hi) {
        const int mid = (lo + hi) / 2;
        if (QString::compare(item(mid)->text(), t, Qt::CaseInsensitive) <= 0) {
            lo = mid + 1;
        } else {
            hi = mid;
        }
    }
    insertItem(lo, t);
    return lo;
}

int CListBox::FindStringExact(int startAfter, const std::string& text) const {
    const QString t = FromUtf8(text);
    const int n = count();
    if (n == 0) {
        return -1;
    }
    // Like the platform's search: start after `startAfter`, wrap round once.
    const int first = (startAfter < 0 || startAfter >= n) ? 0 : startAfter + 1;
    for (int k = 0; k < n; ++k) {
        const int i = (first + k) % n;
        if (QString::compare(item(i)->text(), t, Qt::CaseInsensitive) == 0) {
            return i;
        }
    }
    return -1;
}

bool CListBox::DeleteString(int index) {
    if (index < 0 || index >= count()) {
        return false;
    }
    delete takeItem(index);
    return true;
}

std::string CListBox::GetText(int index) const {
    const QListWidgetItem* it = item(index);
    return it != nullptr ? ToUtf8(it->text()) : std::string();
}

}  // namespace client::chatwindow
