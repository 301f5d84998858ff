// The room list window: one entry per room ("name", blanks, count, 40 wide).
// Modeless, created hidden by the chat manager with no parent or the main
// window as parent; a double-click joins the room named before the entry's
// first blank through m_pChatManager->JoinRoom, then empties and hides the
// list; closing empties and hides it too.
#pragma once

#include <QDialog>

#include "client/chatwindow/ListBox.h"

namespace client::chatwindow {

class IChatRoomHost;

class CChatRoomsDlg : public QDialog {
    Q_OBJECT
public:
    explicit CChatRoomsDlg(QWidget* parent = nullptr);
    ~CChatRoomsDlg() override;

    CListBox m_roomList;
    IChatRoomHost* m_pChatManager = nullptr;  // not owned

    // Adds the entry for a room as the room list shows it: the name, blanks
    // to 40 characters, the count. Remembers the name itself, so that names
    // with blanks or digits are joined exactly. Returns the index.
    int AddRoom(const std::string& name, const std::string& count);

    // Joins the room of the selected entry.
    void OnDblClkRoomList();
    void OnClose();

    // The room name of an entry added as plain text: the entry without its
    // trailing count and the blanks before it.
    static std::string RoomNameOf(const std::string& entry);
    static constexpr int kEntryWidth = 40;

protected:
    void closeEvent(QCloseEvent* e) override;
    void reject() override;
};

}  // namespace client::chatwindow
