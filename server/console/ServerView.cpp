#include "ServerView.h"

#include "Room.h"

namespace server {

const char* const CServerView::s_headings[] = {"Room Name", "Room Count", "Secured?", nullptr};

const char* const CDetailView::s_headings[] = {"User Name",  "Email Address",     "Location",
                                               "Ban Status", "Connection Status", "#No Of Complaints",
                                               nullptr};

CServerView::CServerView(QWidget* parent) : CListViewEx(parent) {
    setObjectName(QStringLiteral("roomList"));
}

void CServerView::AddRoom(CRoom* room) {
    if (room == nullptr) {
        return;
    }
    room->m_pRowHandle = AppendRow(QString::fromStdString(room->m_strName));
}

void CServerView::RemoveRoom(CRoom* room) {
    if (room == nullptr) {
        return;
    }
    DeleteRow(room->m_pRowHandle);
    // The cell went with its row.
    room->m_pRowHandle = nullptr;
}

CDetailView::CDetailView(QWidget* parent) : CListViewEx(parent) {
    setObjectName(QStringLiteral("chatterList"));
}

}  // namespace server
