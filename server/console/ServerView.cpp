/*
 * Feeds the operator window's two lists from live CRoom objects. Each room row carries its CRoom
 * pointer in a data role while the room keeps a handle to its row, so either side leads to the
 * other. A new selection, a removed room or a membership change in the selected room ends in
 * RefreshDetail, which has the chatter list rebuild itself. The pointers are raw: RemoveRoom or
 * ForgetRooms has to run before a room is destroyed.
 */
#include "server/console/ServerView.h"

#include <QTimer>

#include "server/ClientSocket.h"
#include "server/Room.h"

namespace server::console {

namespace {

// The room a row stands for, beside the row's handle.
constexpr int kRoomRole = CListViewEx::kHandleRole + 1;

// A row whose role was not set, or was blanked by ForgetRooms, yields an invalid QVariant; that
// converts to 0 and so to null.
CRoom* RoomOf(const QTreeWidgetItem* item) {
    return item != nullptr ? reinterpret_cast<CRoom*>(item->data(0, kRoomRole).value<quintptr>()) : nullptr;
}

}  // namespace

QString AddressText(const std::string& address, int port) {
    if (address.empty()) {
        return QString();
    }
    const QString a = QString::fromStdString(address);
    // An IPv6 address is bracketed, so that the port stays readable.
    return (a.contains(QLatin1Char(':')) ? QLatin1Char('[') + a + QLatin1Char(']') : a) + QLatin1Char(':') +
           QString::number(port);
}

const char* const CServerView::s_headings[] = {"Room Name", "Room Count", "Secured?", nullptr};

// The order has to match the column numbers 0 to 5 that ShowRoom writes; the null entry ends the
// list.
const char* const CDetailView::s_headings[] = {"User Name",   "IP Address",     "Encoder Port", "Text Port",
                                               "Client Port", "Connected From", nullptr};

CServerView::CServerView(QWidget* parent) : CListViewEx(parent) {
    setObjectName(QStringLiteral("roomList"));
    // The highlighted row, not the one with the keyboard focus: the first row
    // gets the focus when the list fills, without looking selected.
    connect(this, &QTreeWidget::itemSelectionChanged, this, [this] { OnSelectionChanged(); });
}

void CServerView::AddRoom(CRoom* room) {
    if (room == nullptr) {
        return;
    }
    room->m_pRowHandle = AppendRow(QString::fromStdString(room->m_strName));
    if (QTreeWidgetItem* item = topLevelItem(*room->m_pRowHandle)) {
        item->setData(0, kRoomRole, QVariant::fromValue(reinterpret_cast<quintptr>(room)));
    }
}

void CServerView::RemoveRoom(CRoom* room) {
    if (room == nullptr) {
        return;
    }
    if (room == m_pSelected) {
        m_pSelected = nullptr;  // before the row goes: the next current row is looked at fresh
    }
    DeleteRow(room->m_pRowHandle);
    // The cell went with its row.
    room->m_pRowHandle = nullptr;
    // Called directly, so that the selection and the chatter list are right even if deleting the
    // row emitted no selection signal.
    OnSelectionChanged();
}

void CServerView::RoomMembersChanged(CRoom* room) {
    if (room != nullptr && room == m_pSelected) {
        ScheduleDetailRefresh();
    }
}

// The rows stay on screen and only lose their pointers, so selecting one afterwards shows an empty
// chatter list.
void CServerView::ForgetRooms() {
    for (int i = 0; i < topLevelItemCount(); ++i) {
        topLevelItem(i)->setData(0, kRoomRole, QVariant());
    }
    m_pSelected = nullptr;
    RefreshDetail();
}

void CServerView::OnSelectionChanged() {
    const QList<QTreeWidgetItem*> selected = selectedItems();
    m_pSelected = selected.isEmpty() ? nullptr : RoomOf(selected.front());
    RefreshDetail();
}

void CServerView::ScheduleDetailRefresh() {
    if (m_bRefreshPending) {
        return;
    }
    m_bRefreshPending = true;
    // With this view as the timer's context, the refill is dropped if the view is destroyed first.
    QTimer::singleShot(0, this, [this] {
        m_bRefreshPending = false;
        RefreshDetail();
    });
}

void CServerView::RefreshDetail() {
    if (m_pDetailView != nullptr) {
        m_pDetailView->ShowRoom(m_pSelected);
    }
}

CDetailView::CDetailView(QWidget* parent) : CListViewEx(parent) {
    setObjectName(QStringLiteral("chatterList"));
}

// Rebuilds every row from the room's current members, so a selection in this list does not survive
// a refresh.
void CDetailView::ShowRoom(const CRoom* room) {
    clear();
    if (room == nullptr) {
        return;
    }
    QList<QTreeWidgetItem*> rows;
    for (const CClientSocket* member : room->m_chatters) {
        const protocol::ChatterDescription& c = member->m_chatter.m_description;
        auto* row = new QTreeWidgetItem;
        row->setText(0, QString::fromStdString(c.userName));
        row->setText(1, QString::fromStdString(c.ip));
        row->setText(2, QString::number(c.encoderPort));
        row->setText(3, QString::number(c.textPort));
        row->setText(4, QString::number(c.clientPort));
        row->setText(5, AddressText(member->PeerAddress(), member->PeerPort()));
        for (int i = 1; i < columnCount(); ++i) {
            row->setTextAlignment(i, Qt::AlignHCenter | Qt::AlignVCenter);
        }
        rows.append(row);
    }
    addTopLevelItems(rows);
}

}  // namespace server::console
