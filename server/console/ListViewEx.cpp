/*
 * Keeps one heap cell per top-level row in step with a flat tree widget. AppendRow and DeleteRow
 * change only the widget; the model's signals then run OnRowsInserted and OnRowsAboutToBeRemoved,
 * which add, renumber and free the cells. The signals are handled synchronously, so AppendRow can
 * read the new handle as soon as the item is in. OnInitialUpdate should come before the first row,
 * because AppendRow aligns just the columns that exist by then.
 */
#include "server/console/ListViewEx.h"

#include <QFontMetrics>
#include <QHeaderView>
#include <algorithm>

namespace server::console {

CListViewEx::CListViewEx(QWidget* parent) : QTreeWidget(parent) {
    // Report style: a flat list with a header, whole rows selected.
    setRootIsDecorated(false);
    setItemsExpandable(false);
    setUniformRowHeights(true);
    setAllColumnsShowFocus(true);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setColumnCount(0);
    header()->setStretchLastSection(false);
    header()->setSectionsMovable(false);
    header()->setHighlightSections(false);

    // Connected while the list is still empty, so the number of cells matches the number of rows
    // from the start.
    QAbstractItemModel* m = model();
    connect(m, &QAbstractItemModel::rowsInserted, this, &CListViewEx::OnRowsInserted);
    connect(m, &QAbstractItemModel::rowsAboutToBeRemoved, this, &CListViewEx::OnRowsAboutToBeRemoved);
    // A reset (clear()) drops every row at once.
    connect(m, &QAbstractItemModel::modelAboutToBeReset, this, [this] { m_cells.clear(); });
}

CListViewEx::~CListViewEx() {
    // The model's own teardown must not reach the handlers of a half-destroyed view.
    disconnect(model(), nullptr, this, nullptr);
}

void CListViewEx::OnInitialUpdate() {
    if (m_bInitialised) {
        return;
    }
    m_bInitialised = true;
    BuildColumns();
}

void CListViewEx::BuildColumns() {
    const char* const* headings = Headings();
    int n = 0;
    while (headings[n] != nullptr) {
        ++n;
    }
    setColumnCount(n);
    const QFontMetrics metrics(font());
    QTreeWidgetItem* headerRow = headerItem();
    for (int i = 0; i < n; ++i) {
        const QString text = QString::fromUtf8(headings[i]);
        const Qt::Alignment align = (i == 0 ? Qt::AlignLeft : Qt::AlignHCenter) | Qt::AlignVCenter;
        headerRow->setText(i, text);
        headerRow->setTextAlignment(i, align);
        // Twice the heading's width in the list's font.
        setColumnWidth(i, metrics.horizontalAdvance(text) * 10 / 5);
    }
}

int32_t* CListViewEx::RowHandle(int row) const {
    if (row < 0 || row >= static_cast<int>(m_cells.size())) {
        return nullptr;
    }
    return m_cells[static_cast<std::size_t>(row)].get();
}

int32_t* CListViewEx::AppendRow(const QString& text) {
    auto* item = new QTreeWidgetItem;
    item->setText(0, text);
    for (int i = 1; i < columnCount(); ++i) {
        item->setTextAlignment(i, Qt::AlignHCenter | Qt::AlignVCenter);
    }
    addTopLevelItem(item);  // the insert notification creates the row's cell
    // OnRowsInserted has already stored the cell's address in the item, so it is read back from
    // there rather than looked up by row.
    return reinterpret_cast<int32_t*>(item->data(0, kHandleRole).value<quintptr>());
}

bool CListViewEx::DeleteRow(const int32_t* handle) {
    if (handle == nullptr) {
        return false;
    }
    // Found by address, never read blindly: a handle whose row is gone (the
    // list was cleared) must not be followed.
    const auto it =
        std::find_if(m_cells.begin(), m_cells.end(),
                     [handle](const std::unique_ptr<int32_t>& cell) { return cell.get() == handle; });
    if (it == m_cells.end()) {
        return false;
    }
    // The cell's position in the vector is the row number, and it is worked out before the call.
    // Taking the item fires OnRowsAboutToBeRemoved, which frees the cell, so neither the iterator
    // nor the handle may be used afterwards. The list gives up ownership of the item, hence the
    // delete.
    delete takeTopLevelItem(static_cast<int>(it - m_cells.begin()));
    return true;
}

// Only top-level rows own cells, so inserts below another item are ignored. The vector may move
// its pointers as it grows, but the integers stay where they are on the heap, which keeps older
// handles valid.
void CListViewEx::OnRowsInserted(const QModelIndex& parent, int first, int last) {
    if (parent.isValid()) {
        return;
    }
    const auto at = m_cells.begin() + first;
    std::vector<std::unique_ptr<int32_t>> fresh;
    for (int row = first; row <= last; ++row) {
        fresh.push_back(std::make_unique<int32_t>(row));
    }
    m_cells.insert(at, std::make_move_iterator(fresh.begin()), std::make_move_iterator(fresh.end()));
    const int count = last - first + 1;
    // Rows behind the new ones move down. Inserting one row at 1 into cells 0, 1, 2 gives 0, 1, 1,
    // 2; adding 1 from position 2 onwards makes that 0, 1, 2, 3.
    for (std::size_t i = static_cast<std::size_t>(last) + 1; i < m_cells.size(); ++i) {
        *m_cells[i] += count;
    }
    for (int row = first; row <= last; ++row) {
        if (QTreeWidgetItem* item = topLevelItem(row)) {
            item->setData(0, kHandleRole,
                          QVariant::fromValue(
                              reinterpret_cast<quintptr>(m_cells[static_cast<std::size_t>(row)].get())));
        }
    }
}

void CListViewEx::OnRowsAboutToBeRemoved(const QModelIndex& parent, int first, int last) {
    if (parent.isValid()) {
        return;
    }
    const int count = last - first + 1;
    // Renumbers before erasing, while the positions still match the old rows. Removing rows 1 and
    // 2 of five takes 2 from the cells holding 3 and 4, leaving 0, 1, 2. The erase then frees the
    // removed cells, and their handles end with them.
    for (std::size_t i = static_cast<std::size_t>(last) + 1; i < m_cells.size(); ++i) {
        *m_cells[i] -= count;
    }
    m_cells.erase(m_cells.begin() + first, m_cells.begin() + last + 1);
}

}  // namespace server::console
