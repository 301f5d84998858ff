#include "client/chat/ChatManager.h"

#include <algorithm>

#include "protocol/Catalogue.h"
#include "protocol/XmlReader.h"

namespace client::chat {

namespace {

std::unique_ptr<CChatterInfo> ChatterFrom(const protocol::XmlElement& element) {
    // Attributes by position; an element with fewer than five gives empty
    // text or 0 for the missing ones.
    return std::make_unique<CChatterInfo>(protocol::doc::ReadChatter(element));
}

std::string PeopleEntry(const std::string& userName) {
    return kPeoplePrefix + userName;
}

// Characters of UTF-8 text as a list box shows them: each byte that does not
// continue a character counts one (so does each stray byte of broken text).
long CharCount(const std::string& text) {
    long n = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        const auto b = static_cast<unsigned char>(text[i]);
        size_t len = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 1;
        size_t k = 1;
        while (k < len && i + k < text.size() && (static_cast<unsigned char>(text[i + k]) & 0xC0) == 0x80) {
            ++k;
        }
        i += (k == len ? len : 1) - 1;
        ++n;
    }
    return n;
}

}  // namespace

std::string CChatterInfo::PlayerAddress() const {
    return "mms://" + m_description.ip + ":" + std::to_string(m_description.encoderPort);
}

CChatManager::CChatManager(IServerLink* pDoc, IConnectionInfo* pSocket, IChatWindowFactory* pWindows)
    : m_pChatTextDlg(pWindows->NewChatRoomWindow()),
      m_pChatRoomsDlg(pWindows->NewRoomListWindow()),
      m_pSocket(pSocket),
      m_pDoc(pDoc),
      m_pWindows(pWindows) {
    m_pChatTextDlg->SetChatManager(this);
}

CChatManager::~CChatManager() {
    m_pDoc->KillRejoinTimer();
    m_chatters.clear();
    m_pChatTextDlg.reset();
    m_pChatRoomsDlg.reset();
    m_self.m_player.reset();
    if (!m_watchers.empty() && m_onWatchersChanged) {
        m_onWatchersChanged({});  // this connection's room is watched no more
    }
    // The frames of the players that went must not stay on the wall.
    if (IVideoWall* view = m_pWindows->ActiveView()) {
        view->SetCells(0);
        view->Repaint();
    }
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
    m_strLoginName = userName;
    m_self.m_description = {userName, address, encoderPort, textPort, static_cast<int32_t>(port)};

    m_pChatTextDlg->Create();
    m_pChatRoomsDlg->Create();
    m_pChatTextDlg->AdjustControls();

    m_pDoc->SendToServer(protocol::MSG_LOGIN, protocol::doc::BuildChatterAnnouncement(m_self.m_description));
}

void CChatManager::HandleMessage(uint16_t id, const std::string& body, bool moreQueued) {
    m_bDeferWall = moreQueued;
    switch (id) {
        case protocol::MSG_LOGIN:
            OnLoginName(body);
            break;
        case protocol::MSG_ROOM_LIST:
            OnRoomList(body);
            break;
        case protocol::MSG_JOIN_ROOM:
            OnRoomChatters(body);
            break;
        case protocol::MSG_CHATTER_JOINED:
            OnChatterJoined(body);
            break;
        case protocol::MSG_CHATTER_LEFT:
            OnChatterLeft(body);
            break;
        case protocol::MSG_CHAT_TEXT:
            OnChatText(body);
            break;
        default:
            break;  // nothing else is meant for the client
    }
    m_bDeferWall = false;
    if (!moreQueued) {
        FlushPresenceNotices();
        UpdateWall();
    }
}

void CChatManager::QueuePresenceNotice(const std::string& name, bool joined) {
    m_presence.push_back({name, joined});
    if (!m_bDeferWall) {
        FlushPresenceNotices();
    }
}

void CChatManager::FlushPresenceNotices() {
    if (m_presence.empty()) {
        return;
    }
    std::vector<PresenceNotice> notices;
    notices.swap(m_presence);
    if (notices.size() <= kMaxBurstNotices) {
        for (const auto& n : notices) {
            m_pChatTextDlg->ShowNotice(n.name + (n.joined ? kJoinedNotice : kLeftNotice));
        }
        return;
    }
    const auto joined = std::count_if(notices.begin(), notices.end(), [](const auto& n) { return n.joined; });
    const auto left = static_cast<long>(notices.size()) - joined;
    std::string text;
    if (joined > 0) {
        text = std::to_string(joined) + kJoinedNotice;
    }
    if (left > 0) {
        text += (text.empty() ? "" : ", ") + std::to_string(left) + kLeftNotice;
    }
    m_pChatTextDlg->ShowNotice(text);
}

void CChatManager::Notice(const std::string& text) {
    FlushPresenceNotices();
    m_pChatTextDlg->ShowNotice(text);
}

void CChatManager::OnLoginName(const std::string& body) {
    // The server took the name given at login for another connection and
    // calls this one otherwise: its announcement, as rewritten, says how.
    protocol::XmlReader reader(body);
    if (!reader.Parse() || reader.First() == nullptr || reader.First()->AttrCount() == 0) {
        return;
    }
    const std::string name = reader.First()->AttrValue(0);
    std::string& own = m_self.m_description.userName;
    if (name.empty() || name == own) {
        return;
    }
    const std::string old = own;
    own = name;
    const int index = m_pChatTextDlg->FindPersonExact(PeopleEntry(old));
    if (index >= 0) {
        m_pChatTextDlg->DeletePerson(index);
        m_pChatTextDlg->AddPerson(PeopleEntry(name));
    }
    Notice("The name " + old + " is taken on this server: you are " + name + " here.");
    m_pDoc->OnChatStateChanged();
}

std::string CChatManager::RoomEntry(const std::string& name, const std::string& count) {
    std::string entry = name;
    // Padded by characters, as the list shows them, not by bytes.
    const long pad = static_cast<long>(kRoomEntryWidth) - CharCount(name) - CharCount(count);
    if (pad > 0) {
        entry.append(static_cast<size_t>(pad), ' ');
    }
    entry += count;
    return entry;
}

void CChatManager::OnRoomList(const std::string& body) {
    protocol::XmlReader reader(body);
    const bool parsed = reader.Parse();
    const bool forRejoin = m_nRejoinLists > 0;
    if (forRejoin) {
        --m_nRejoinLists;
        if (m_eRejoin == ERejoin::AwaitRoomList) {
            Rejoin(parsed ? reader.First() : nullptr);
        }
        if (!m_bUserAskedRoomList) {
            return;  // asked for by the reconnect, not by the user
        }
    }
    m_bUserAskedRoomList = false;
    if (!parsed) {
        m_pChatRoomsDlg->Show();
        return;
    }
    const protocol::XmlElement* rooms = reader.First();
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

void CChatManager::Rejoin(const protocol::XmlElement* rooms) {
    bool listed = false;
    if (rooms != nullptr) {
        for (const auto& room : rooms->m_children) {
            listed = listed || (room->AttrCount() > 0 && room->AttrValue(0) == m_strCurrentRoom);
        }
    }
    if (!listed && !m_bCreatedRoom && !m_bRejoinAskedAgain) {
        // Its creator may be about to make it again: ask once more first, so
        // that two chatters coming back together do not make two rooms.
        m_bRejoinAskedAgain = true;
        m_eRejoin = ERejoin::None;
        m_pDoc->SetRejoinTimer(kRejoinRetryMs, [this] { RequestRejoin(); });
        return;
    }
    m_eRejoin = ERejoin::AwaitChatters;
    m_bCreatedRoom = !listed;
    m_pDoc->SendToServer(listed ? protocol::MSG_JOIN_ROOM : protocol::MSG_CREATE_ROOM, m_strCurrentRoom);
}

void CChatManager::RequestRejoin() {
    if (m_eLink != ELink::Online || !(m_bInRoom || !m_strCurrentRoom.empty())) {
        return;
    }
    m_eRejoin = ERejoin::AwaitRoomList;
    ++m_nRejoinLists;
    m_pDoc->SendToServer(protocol::MSG_ROOM_LIST, std::string(protocol::kRoomListRequestBody));
}

void CChatManager::OnRoomChatters(const std::string& body) {
    m_pChatTextDlg->AddPerson(PeopleEntry(m_self.m_description.userName));
    protocol::XmlReader reader(body);
    // A room that had nobody in it is answered with plain text.
    if (reader.Parse() && reader.First() != nullptr) {
        for (const auto& element : reader.First()->m_children) {
            AddChatter(ChatterFrom(*element));
        }
    }
    m_pChatTextDlg->Show();
    if (m_eRejoin == ERejoin::AwaitChatters) {
        m_eRejoin = ERejoin::None;
    }
    if (m_eRejoin == ERejoin::None && m_eLink == ELink::Online) {
        // Back in the room: what was typed meanwhile goes now, in order.
        std::vector<PendingLine> pending;
        pending.swap(m_pending);
        for (const auto& line : pending) {
            SendLine(line.plain, line.markup);
        }
    }
    m_bWallChanged = true;
}

void CChatManager::OnChatterJoined(const std::string& body) {
    protocol::XmlReader reader(body);
    if (!reader.Parse() || reader.First() == nullptr) {
        return;
    }
    auto record = ChatterFrom(*reader.First());
    const std::string name = record->m_description.userName;
    const size_t before = m_chatters.size();
    AddChatter(std::move(record));
    if (m_chatters.size() > before) {
        QueuePresenceNotice(name, true);  // not for a chatter announced twice
    }
}

std::string CChatManager::Identity(const CChatterInfo& record) {
    const protocol::ChatterDescription& c = record.m_description;
    return c.userName + '\n' + c.ip + '\n' + std::to_string(c.encoderPort) + ' ' +
           std::to_string(c.textPort) + ' ' + std::to_string(c.clientPort);
}

void CChatManager::AddChatter(std::unique_ptr<CChatterInfo> record) {
    if (!m_identities.insert(Identity(*record)).second) {
        return;  // announced twice: listed once, one player
    }
    const std::string name = record->m_description.userName;
    m_pChatTextDlg->AddPerson(PeopleEntry(name));
    m_chatters.push_back(std::move(record));
    m_byName[name].push_back(std::prev(m_chatters.end()));
    m_bWallChanged = true;
}

void CChatManager::OnChatterLeft(const std::string& body) {
    // The first chatter of that name to have come is the one who leaves.
    auto named = m_byName.find(body);
    if (named == m_byName.end()) {
        return;
    }
    const auto it = named->second.front();
    named->second.erase(named->second.begin());
    if (named->second.empty()) {
        m_byName.erase(named);
    }
    m_identities.erase(Identity(**it));
    const int index = m_pChatTextDlg->FindPersonExact(PeopleEntry(body));
    if (index >= 0) {
        m_pChatTextDlg->DeletePerson(index);
    }
    if ((*it)->HasPlayer()) {
        --m_nPlayers;
    }
    m_chatters.erase(it);  // destroys the record and its player
    m_bWallChanged = true;
    QueuePresenceNotice(body, false);
}

void CChatManager::MovePlayer(CChatterInfo& record, int cell) {
    record.m_nCell = cell;
    if (IVideoWall* view = m_pWindows->ActiveView()) {
        record.m_player->Move(view->GetCellRect(cell).Deflated(kPlayerInset));
    }
}

void CChatManager::UpdateWall() {
    if (m_bDeferWall || !m_bWallChanged) {
        return;
    }
    m_bWallChanged = false;
    // Players close up in the order of their cells, whatever order the
    // server's notices came in: no gaps, no two in one cell.
    std::vector<CChatterInfo*> placed;
    if (m_self.HasPlayer()) {
        placed.push_back(&m_self);
    }
    for (auto& other : m_chatters) {
        if (other->HasPlayer()) {
            placed.push_back(other.get());
        }
    }
    std::stable_sort(placed.begin(), placed.end(),
                     [](const CChatterInfo* a, const CChatterInfo* b) { return a->m_nCell < b->m_nCell; });
    for (size_t cell = 0; cell < placed.size(); ++cell) {
        if (placed[cell]->m_nCell != static_cast<int>(cell)) {
            MovePlayer(*placed[cell], static_cast<int>(cell));
        }
    }
    m_nPlayers = static_cast<int32_t>(placed.size());
    // Then those who arrived get a player, in arrival order, while cells are free.
    for (auto& other : m_chatters) {
        if (!other->m_bPlayerDecided) {
            other->m_bPlayerDecided = true;
            if (m_nPlayers < kMaxPlayers) {
                OpenPlayer(*other);
            }
        }
    }
    if (IVideoWall* view = m_pWindows->ActiveView()) {
        view->SetCells(m_nPlayers);
        view->Repaint();
    }
    UpdateWatchers();
}

void CChatManager::UpdateWatchers() {
    // Nobody may watch a user who is in no room or not connected. In a room
    // the user's own address comes first, so that the own player (and this
    // machine) may watch even when nobody else is there.
    std::vector<std::string> watchers;
    if (m_eLink == ELink::Online && !m_bLeftRoom && (m_bInRoom || !m_strCurrentRoom.empty())) {
        watchers.push_back(m_self.PlayerAddress());
        for (const auto& other : m_chatters) {
            watchers.push_back(other->PlayerAddress());
        }
    }
    if (watchers == m_watchers) {
        return;
    }
    const bool opened = m_watchers.empty();
    m_watchers = std::move(watchers);
    if (m_onWatchersChanged) {
        m_onWatchersChanged(m_watchers);
    }
    if (opened && m_self.HasPlayer()) {
        // Nothing was served before, so the own player may be backing off:
        // now that it may watch, it starts again at once.
        m_self.m_player->SetFileName(m_self.PlayerAddress());
    }
}

void CChatManager::OnChatText(const std::string& body) {
    FlushPresenceNotices();  // in the order things happened
    m_pChatTextDlg->ShowIncomingText(body);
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
    player->SetTitle(record.m_description.userName, &record == &m_self);
    player->SetAutoStart(true);
    player->SetFileName(record.PlayerAddress());
    record.m_player = std::move(player);
    record.m_nCell = m_nPlayers;
    ++m_nPlayers;
    m_bWallChanged = true;
    return true;
}

void CChatManager::EnterRoom(uint16_t id, const std::string& name) {
    const bool inRoom = m_bInRoom || !m_strCurrentRoom.empty();
    if (!m_strCurrentRoom.empty() && m_strCurrentRoom == name) {
        return;
    }
    if (inRoom) {
        // One room at a time: the old one is left on the server and in the
        // windows before the new one is asked for.
        LeaveRoom();
        m_pChatTextDlg->ClearRoom(true);
    }
    m_strCurrentRoom = name;
    m_bInRoom = true;
    m_bLeftRoom = false;
    m_bWallChanged = true;  // who may watch changes with the room
    m_bCreatedRoom = id == protocol::MSG_CREATE_ROOM;
    m_eRejoin = ERejoin::None;  // the user's choice replaces a re-entry under way
    m_pDoc->KillRejoinTimer();
    m_pChatTextDlg->SetCaption(name);
    UpdateWall();  // the encoder learns who may watch before the own player asks
    if (!m_bOwnPlayerOpen) {
        OpenPlayer(m_self);
        m_bOwnPlayerOpen = true;
        UpdateWall();
    }
    m_pDoc->SendToServer(id, name);
    m_pDoc->OnChatStateChanged();
}

void CChatManager::JoinRoom(const std::string& name) {
    EnterRoom(protocol::MSG_JOIN_ROOM, name);
}

void CChatManager::CreateRoom(const std::string& name) {
    EnterRoom(protocol::MSG_CREATE_ROOM, name);
}

void CChatManager::RequestRoomList() {
    m_bUserAskedRoomList = true;
    m_pDoc->SendToServer(protocol::MSG_ROOM_LIST, std::string(protocol::kRoomListRequestBody));
}

void CChatManager::RemoveOtherChatters() {
    FlushPresenceNotices();  // they happened before whatever ends the room
    m_byName.clear();
    m_identities.clear();
    m_chatters.clear();
    // Only the own player stays, in cell 0.
    m_nPlayers = m_self.HasPlayer() ? 1 : 0;
    if (m_self.HasPlayer() && m_self.m_nCell != 0) {
        MovePlayer(m_self, 0);
    }
    m_bWallChanged = true;
}

void CChatManager::LeaveRoom() {
    // A room may have an empty name, and a chatter list may arrive unasked:
    // either way closing the window must not leave players behind.
    if (!m_bInRoom && m_strCurrentRoom.empty() && m_chatters.empty()) {
        return;
    }
    RemoveOtherChatters();
    if (m_bInRoom || !m_strCurrentRoom.empty()) {
        m_pDoc->SendToServer(protocol::MSG_LEAVE_ROOM, m_strCurrentRoom);
    }
    m_bLeftRoom = true;  // nobody may watch until the next room
    // Lines still waiting for a reconnect were meant for this room.
    ReportUnsent();
    m_eRejoin = ERejoin::None;
    m_pDoc->KillRejoinTimer();
    UpdateWall();
}

void CChatManager::SendChatText(const std::string& plain, const std::string& markup) {
    if (m_eLink != ELink::Online || m_eRejoin != ERejoin::None) {
        // Never shown as sent while it cannot go: it waits for the reconnect,
        // or, with no reconnect coming, is reported as not sent.
        if (m_eLink == ELink::Offline) {
            Notice(kNotSentNotice + plain);
            return;
        }
        m_pending.push_back({plain, markup});
        Notice(kPendingNotice + plain);
        return;
    }
    SendLine(plain, markup);
}

void CChatManager::SendLine(const std::string& plain, const std::string& markup) {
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
    const std::string document = protocol::doc::BuildChatText(m_self.m_description.userName, text, markup);
    m_pChatTextDlg->ShowChatText(document);
    m_pDoc->SendToServer(protocol::MSG_CHAT_TEXT, document);
}

void CChatManager::ReportUnsent() {
    for (const auto& line : m_pending) {
        Notice(kNotSentNotice + line.plain);
    }
    m_pending.clear();
}

void CChatManager::OnConnectionLost(const std::string& notice, bool reconnecting) {
    m_eLink = reconnecting ? ELink::Reconnecting : ELink::Offline;
    m_eRejoin = ERejoin::None;
    m_bRejoinAskedAgain = false;
    m_bUserAskedRoomList = false;
    m_nRejoinLists = 0;  // no answer comes on a connection that is gone
    m_pDoc->KillRejoinTimer();
    // Whoever was in the room may be gone when the connection is back: the
    // wall starts clean (the own player stays) and the room's list is read
    // again on re-entry.
    RemoveOtherChatters();
    m_pChatTextDlg->ClearRoom(false);
    if (!notice.empty()) {
        Notice(notice);
    }
    if (!reconnecting) {
        ReportUnsent();
    }
    UpdateWall();
    m_pDoc->OnChatStateChanged();
}

void CChatManager::OnReconnectCancelled(const std::string& notice) {
    m_eLink = ELink::Offline;
    if (!notice.empty()) {
        Notice(notice);
    }
    ReportUnsent();
}

void CChatManager::OnReconnected(IConnectionInfo* pSocket) {
    m_pSocket = pSocket;
    std::string address;
    unsigned port = 0;
    if (m_pSocket != nullptr && m_pSocket->GetSockName(address, port)) {
        m_self.m_description.ip = address;
        m_self.m_description.clientPort = static_cast<int32_t>(port);
    }
    m_eLink = ELink::Online;
    m_bRejoinAskedAgain = false;
    m_self.m_description.userName = m_strLoginName;
    m_pDoc->SendToServer(protocol::MSG_LOGIN, protocol::doc::BuildChatterAnnouncement(m_self.m_description));
    Notice(kReconnectedNotice);
    if (m_bInRoom || !m_strCurrentRoom.empty()) {
        RequestRejoin();
    }
    UpdateWatchers();
    m_pDoc->OnChatStateChanged();
}

}  // namespace client::chat
