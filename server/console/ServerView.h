// CServerView: the room list, one row per chat room; the server document adds
// and removes rows through IRoomView. CDetailView: the chatter list, laid out
// with its headings and never filled.
#pragma once

#include "ListViewEx.h"
#include "RoomView.h"

namespace server {

class CServerView : public CListViewEx, public IRoomView {
    Q_OBJECT
public:
    explicit CServerView(QWidget* parent = nullptr);

    void AddRoom(CRoom* room) override;
    void RemoveRoom(CRoom* room) override;

    static const char* const s_headings[];

protected:
    const char* const* Headings() const override { return s_headings; }
};

class CDetailView : public CListViewEx {
    Q_OBJECT
public:
    explicit CDetailView(QWidget* parent = nullptr);

    static const char* const s_headings[];

protected:
    const char* const* Headings() const override { return s_headings; }
};

}  // namespace server
