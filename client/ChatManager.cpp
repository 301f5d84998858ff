#include "ChatManager.h"

#include "Catalogue.h"
#include "XmlReader.h"

namespace client {

namespace {

std::unique_ptr<CChatterInfo> ChatterFrom(const XmlElement& element) {
    // Attributes by position; an element with fewer than five gives empty
    // text or 0 for the missing ones.
    ChatterDescription c = doc::ReadChatter(element);
    return std::make_unique<CChatterInfo>(std::move(c.userName), std::move(c.ip), c.encoderPort, c.textPort,
                                          c.clientPort);
}

std::string PeopleEntry(const std::string& userName) {
    return kPeoplePrefix + userName;
}

}  // namespace

std::string CChatterInfo::PlayerAddress() const {
    return "mms://" + m_strIp + ":" + std::to_string(m_nEncoderPort);
}

CChatManager::CChatManager(IServerLink* pDoc, IConnectionInfo* pSocket, IChatWindowFactory* pWindows,
                           IEncoderControl* pEncoder)
    : m_pChatTextDlg(pWindows->NewChatRoomWindow()),
      m_pChatRoomsDlg(pWindows->NewRoomListWindow()),
      m_pSocket(pSocket),
      m_pDoc(pDoc),
      m_pWindows(pWindows),
      m_pEncoder(pEncoder) {
    m_pChatTextDlg->SetChatManager(this);
}

CChatManager::~CChatManager() {
    m_chatters.clear();
    m_pChatTextDlg.reset();
    m_pChatRoomsDlg.reset();
    m_self.m_player.reset();
}

void CChatManager::Start(const std::string& userName, int32_t encoderPort, int32_t textPort) {
    m_pChatTextDlg->SetChatManager(this);
    m_pChatRoomsDlg->SetChatManager(this);

    std::string address;
    unsigned port = 0;
    if (m_pSocket == nullptr || !m_pSocket->GetSockName(address, port)) {
        address.clear();
        port = 0;
    }
    m_self.m_strUserName = userName;
    m_self.m_strIp = address;
    m_self.m_nEncoderPort = encoderPort;
    m_self.m_nTextPort = textPort;
    m_self.m_nClientPort = static_cast<int32_t>(port);

    m_pChatTextDlg->Create();
    m_pChatRoomsDlg->Create();
    m_pChatTextDlg->AdjustControls();
    UpdateViewers(false);  // a new connection is in no room yet

    ChatterDescription self{m_self.m_strUserName, m_self.m_strIp, m_self.m_nEncoderPort, m_self.m_nTextPort,
                            m_self.m_nClientPort};
    m_pDoc->SendToServer(MSG_LOGIN, doc::BuildChatterAnnouncement(self));
}

void CChatManager::HandleMessage(uint16_t id, const std::string& body) {
    switch (id) {
        case MSG_ROOM_LIST:
            OnRoomList(body);
            break;
        case MSG_JOIN_ROOM:
            OnRoomChatters(body);
            break;
        case MSG_CHATTER_JOINED:
            OnChatterJoined(body);
            break;
        case MSG_CHATTER_LEFT:
            OnChatterLeft(body);
            break;
        case MSG_CHAT_TEXT:
            OnChatText(body);
            break;
        default:
            break;  // nothing else is meant for the client
    }
}

std::string CChatManager::RoomEntry(const std::string& name, const std::string& count) {
    std::string entry = name;
    const long pad =
        static_cast<long>(kRoomEntryWidth) - static_cast<long>(name.size()) - static_cast<long>(count.size());
    if (pad > 0) {
        entry.append(static_cast<size_t>(pad), ' ');
    }
    entry += count;
    return entry;
}

void CChatManager::OnRoomList(const std::string& body) {
    XmlReader reader(body);
    if (!reader.Parse()) {
        m_pChatRoomsDlg->Show();
        return;
    }
    const XmlElement* rooms = reader.First();
    if (rooms == nullptr) {
        return;
    }
    for (const auto& room : rooms->m_children) {
        const size_t n = room->AttrCount();
        if (n == 0) {
            continue;  // names no room
        }
        // First attribute the name, last the count; a lone attribute is a name
        // without a count.
        m_pChatRoomsDlg->AddRoom(room->AttrValue(0), n > 1 ? room->AttrValue(n - 1) : std::string());
    }
    m_pChatRoomsDlg->Show();
}

void CChatManager::OnRoomChatters(const std::string& body) {
    m_pChatTextDlg->AddPerson(PeopleEntry(m_self.m_strUserName));
    XmlReader reader(body);
    // A room that had nobody in it is answered with plain text.
    if (reader.Parse() && reader.First() != nullptr) {
        for (const auto& element : reader.First()->m_children) {
            auto record = ChatterFrom(*element);
            m_pChatTextDlg->AddPerson(PeopleEntry(record->m_strUserName));
            if (m_nPlayers < kMaxPlayers) {
                OpenPlayer(*record);
            }
            m_chatters.push_back(std::move(record));
        }
    }
    UpdateViewers();
    m_pChatTextDlg->Show();
}

void CChatManager::OnChatterJoined(const std::string& body) {
    XmlReader reader(body);
    if (!reader.Parse() || reader.First() == nullptr) {
        return;
    }
    AddChatter(ChatterFrom(*reader.First()));
}

void CChatManager::AddChatter(std::unique_ptr<CChatterInfo> record) {
    if (m_nPlayers < kMaxPlayers) {
        OpenPlayer(*record);
    }
    m_pChatTextDlg->AddPerson(PeopleEntry(record->m_strUserName));
    m_chatters.push_back(std::move(record));
    UpdateViewers();
}

void CChatManager::OnChatterLeft(const std::string& body) {
    auto it = m_chatters.begin();
    for (; it != m_chatters.end(); ++it) {
        if ((*it)->m_strUserName == body) {
            break;
        }
    }
    if (it == m_chatters.end()) {
        return;
    }
    const int index = m_pChatTextDlg->FindPersonExact(PeopleEntry(body));
    if (index >= 0) {
        m_pChatTextDlg->DeletePerson(index);
    }
    const int freed = (*it)->HasPlayer() ? (*it)->m_nCell : -1;
    m_chatters.erase(it);  // destroys the record and its player
    UpdateViewers();
    if (freed < 0) {
        return;
    }
    --m_nPlayers;
    SetCells();
    // Every player behind the freed cell moves one cell down. In the usual
    // order these are the chatters after the leaver; counting by cell keeps
    // the wall without gaps or overlaps whatever order the server's notices
    // came in.
    for (auto& other : m_chatters) {
        if (other->HasPlayer() && other->m_nCell > freed) {
            MovePlayer(*other, other->m_nCell - 1);
        }
    }
    if (m_self.HasPlayer() && m_self.m_nCell > freed) {
        MovePlayer(m_self, m_self.m_nCell - 1);
    }
}

void CChatManager::MovePlayer(CChatterInfo& record, int cell) {
    record.m_nCell = cell;
    if (IVideoWall* view = m_pWindows->ActiveView()) {
        record.m_player->Move(view->GetCellRect(cell).Deflated(kPlayerInset));
        view->Repaint();
    }
}

void CChatManager::OnChatText(const std::string& body) {
    m_pChatTextDlg->ShowChatText(body);
}

bool CChatManager::OpenPlayer(CChatterInfo& record) {
    IVideoWall* view = m_pWindows->ActiveView();
    if (view == nullptr || m_nPlayers < 0 || m_nPlayers >= kMaxPlayers) {
        return false;
    }
    auto player = view->NewPlayer();
    if (!player || !player->Create(view->GetCellRect(m_nPlayers).Deflated(kPlayerInset))) {
        return false;
    }
    player->SetMute(&record == &m_self);
    player->SetAutoStart(true);
    player->SetFileName(record.PlayerAddress());
    record.m_player = std::move(player);
    record.m_nCell = m_nPlayers;
    ++m_nPlayers;
    SetCells();
    view->Repaint();
    return true;
}

void CChatManager::SetCells() {
    if (IVideoWall* view = m_pWindows->ActiveView()) {
        view->SetCells(m_nPlayers);
    }
}

void CChatManager::EnterRoom(uint16_t id, const std::string& name) {
    if (!m_strCurrentRoom.empty() && m_strCurrentRoom == name) {
        return;
    }
    const bool wasInRoom = m_bInRoom || !m_strCurrentRoom.empty();
    m_strCurrentRoom = name;
    m_bInRoom = true;
    UpdateViewers();
    if (!m_bOwnPlayerOpen) {
        OpenPlayer(m_self);
        m_bOwnPlayerOpen = true;
    } else if (!wasInRoom && m_self.HasPlayer()) {
        // Nothing was served while in no room: the own player starts again at once.
        m_self.m_player->SetFileName(m_self.PlayerAddress());
    }
    m_pDoc->SendToServer(id, name);
}

void CChatManager::JoinRoom(const std::string& name) {
    EnterRoom(MSG_JOIN_ROOM, name);
}

void CChatManager::CreateRoom(const std::string& name) {
    EnterRoom(MSG_CREATE_ROOM, name);
}

void CChatManager::RequestRoomList() {
    m_pDoc->SendToServer(MSG_ROOM_LIST, std::string(kRoomListRequestBody));
}

void CChatManager::LeaveRoom() {
    // A room may have an empty name, and a chatter list may arrive unasked:
    // either way closing the window must not leave players behind.
    if (!m_bInRoom && m_strCurrentRoom.empty() && m_chatters.empty()) {
        return;
    }
    m_chatters.clear();
    UpdateViewers(false);
    // Only the own player stays, in cell 0.
    m_nPlayers = m_self.HasPlayer() ? 1 : 0;
    if (m_self.HasPlayer() && m_self.m_nCell != 0) {
        MovePlayer(m_self, 0);
    }
    if (IVideoWall* view = m_pWindows->ActiveView()) {
        view->SetCells(m_nPlayers);
        view->Repaint();
    }
    if (m_bInRoom || !m_strCurrentRoom.empty()) {
        m_pDoc->SendToServer(MSG_LEAVE_ROOM, m_strCurrentRoom);
    }
}

void CChatManager::UpdateViewers(bool inRoom) {
    if (m_pEncoder == nullptr) {
        return;
    }
    std::vector<std::string> addresses;
    if (inRoom) {
        addresses.push_back(m_self.m_strIp.empty() ? "127.0.0.1" : m_self.m_strIp);
        for (const auto& chatter : m_chatters) {
            addresses.push_back(chatter->m_strIp);
        }
    }
    m_pEncoder->SetViewerAddresses(addresses);
}

void CChatManager::SendChatText(const std::string& plain, const std::string& markup) {
    // A plain double quote would end the text value early for every reader
    // and let the rest of the line pose as document structure; the closing
    // quote mark keeps the line whole (one character, so the format ranges
    // still fit).
    std::string text;
    text.reserve(plain.size());
    for (char ch : plain) {
        if (ch == '"') {
            text += "\xE2\x80\x9D";
        } else {
            text += ch;
        }
    }
    const std::string document = doc::BuildChatText(m_self.m_strUserName, text, markup);
    m_pChatTextDlg->ShowChatText(document);
    m_pDoc->SendToServer(MSG_CHAT_TEXT, document);
}

}  // namespace client
