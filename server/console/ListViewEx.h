// CListViewEx: a report-style list whose rows carry stable handles.
//
// Every row owns one int32 cell holding the row's current index; the cell's
// address is the row's handle (also kept as the row's item data). Owners keep
// the handle and read the row's index from it later, however many rows were
// inserted or deleted in between. The cells follow the list model's own
// insert and remove notifications, so they stay right whichever way rows
// change.
#pragma once

#include <QTreeWidget>
#include <cstdint>
#include <memory>
#include <vector>

namespace server::console {

class CListViewEx : public QTreeWidget {
    Q_OBJECT
public:
    explicit CListViewEx(QWidget* parent = nullptr);
    ~CListViewEx() override;

    // The first update: builds the columns from the heading table. Called
    // once the view sits in its frame; later calls do nothing.
    void OnInitialUpdate();

    // The handle of `row` (null for a row that does not exist).
    int32_t* RowHandle(int row) const;
    // Appends a row with `text` in its first column; returns its handle.
    int32_t* AppendRow(const QString& text);
    // Deletes the row whose index `handle` holds; false when there is none.
    bool DeleteRow(const int32_t* handle);

    static constexpr Qt::ItemDataRole kHandleRole = Qt::UserRole;

protected:
    // The heading texts, null-terminated.
    virtual const char* const* Headings() const = 0;

private:
    void OnRowsInserted(const QModelIndex& parent, int first, int last);
    void OnRowsAboutToBeRemoved(const QModelIndex& parent, int first, int last);
    void BuildColumns();

    // One cell per row, in row order.
    std::vector<std::unique_ptr<int32_t>> m_cells;
    bool m_bInitialised = false;
};

}  // namespace server::console
