// CServerView: the room list, one row per chat room; the server document adds
// and removes rows through IRoomView. CDetailView: the chatters of the room
// selected in the room list (name, announced address and ports, and where the
// connection comes from), kept up to date as they join and leave.
#pragma once

#include <string>

#include "server/RoomView.h"
#include "server/console/ListViewEx.h"

namespace server::console {

// "ADDRESS:PORT", an IPv6 address bracketed; empty without an address.
QString AddressText(const std::string& address, int port);

class CDetailView;

class CServerView : public CListViewEx, public IRoomView {
    Q_OBJECT
public:
    explicit CServerView(QWidget* parent = nullptr);

    void AddRoom(CRoom* room) override;
    void RemoveRoom(CRoom* room) override;
    void RoomMembersChanged(CRoom* room) override;

    // The chatter list that shows the selected room's members (not owned).
    void SetDetailView(CDetailView* view) { m_pDetailView = view; }
    // The room of the selected row; null when none is selected.
    CRoom* SelectedRoom() const { return m_pSelected; }
    // The rooms are about to go without RemoveRoom (the document is closing):
    // no row may lead to one any more.
    void ForgetRooms();

    static const char* const s_headings[];

protected:
    const char* const* Headings() const override { return s_headings; }

private:
    void OnSelectionChanged();
    // Shows the selected room's members again once the current event is done,
    // so that a burst of changes costs one refill.
    void ScheduleDetailRefresh();
    void RefreshDetail();

    CDetailView* m_pDetailView = nullptr;
    CRoom* m_pSelected = nullptr;
    bool m_bRefreshPending = false;
};

class CDetailView : public CListViewEx {
    Q_OBJECT
public:
    explicit CDetailView(QWidget* parent = nullptr);

    // One row per member of `room`, in the order they joined; empty for null.
    void ShowRoom(const CRoom* room);

    static const char* const s_headings[];

protected:
    const char* const* Headings() const override { return s_headings; }
};

}  // namespace server::console
