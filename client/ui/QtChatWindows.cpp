#include "client/ui/QtChatWindows.h"

#include "client/ui/ChatOptions.h"
#include "client/chatwindow/ChatRoomsDlg.h"
#include "client/chatwindow/ChatTextDlg.h"
#include "client/media/ChatView.h"
#include "client/ui/DesktopNotifier.h"
#include "client/media/MediaPlayer2.h"
#include "client/chatwindow/TextConvert.h"

namespace client {

QRect ToQRect(const CellRect& rc) {
    return QRect(rc.left, rc.top, rc.right - rc.left, rc.bottom - rc.top);
}

CellRect FromQRect(const QRect& rc) {
    return {rc.left(), rc.top(), rc.left() + rc.width(), rc.top() + rc.height()};
}

// --- chat room window ---

CQtChatRoomWindow::CQtChatRoomWindow(QWidget* owner, CChatOptions* options, CDesktopNotifier* notifier)
    : m_pOwner(owner), m_pOptions(options), m_pNotifier(notifier) {}

CQtChatRoomWindow::~CQtChatRoomWindow() {
    delete m_pDlg.data();
}

void CQtChatRoomWindow::SetChatManager(chatwindow::IChatRoomHost* host) {
    m_pHost = host;
    if (m_pDlg) {
        m_pDlg->m_pChatManager = host;
        m_pDlg->m_input.m_pChatManager = host;
    }
}

void CQtChatRoomWindow::Create() {
    if (m_pDlg) {
        return;
    }
    m_pDlg = new chatwindow::CChatTextDlg(m_pOwner.data());
    m_pDlg->setAttribute(Qt::WA_DeleteOnClose, false);
    SetChatManager(m_pHost);
    m_pDlg->InitControls();
    if (m_pOptions) {
        auto apply = [dlg = m_pDlg.data(), options = m_pOptions.data()] {
            dlg->SetShowTimes(options->ShowTimes());
            dlg->m_bNotify = options->Notifications();
        };
        apply();
        QObject::connect(m_pOptions.data(), &CChatOptions::Changed, m_pDlg.data(), apply);
    }
    if (CDesktopNotifier* notifier = m_pNotifier) {
        m_pDlg->m_notifyFn = [notifier](const QString& summary, const QString& body) {
            notifier->Notify(summary, body);
        };
    }
}

void CQtChatRoomWindow::Show() {
    if (m_pDlg) {
        m_pDlg->show();
        m_pDlg->raise();
    }
}

bool CQtChatRoomWindow::IsVisible() const {
    return m_pDlg && m_pDlg->isVisible();
}

void CQtChatRoomWindow::AddPerson(const std::string& entry) {
    if (m_pDlg) {
        m_pDlg->m_peopleList.AddString(entry);
    }
}

int CQtChatRoomWindow::FindPersonExact(const std::string& entry) const {
    if (!m_pDlg) {
        return -1;
    }
    // The list is kept sorted ignoring letter case, so the entries equal to
    // `entry` but for case stand together, found by halving: a room of
    // thousands is not searched from the top for every leaver. Among them
    // the one with the very same letters wins (bob and Bob are two chatters).
    const chatwindow::CPeopleListBox& list = m_pDlg->m_peopleList;
    const QString wanted = chatwindow::FromUtf8(entry);
    int lo = 0;
    int hi = list.count();
    while (lo < hi) {
        const int mid = (lo + hi) / 2;
        if (QString::compare(list.item(mid)->text(), wanted, Qt::CaseInsensitive) < 0) {
            lo = mid + 1;
        } else {
            hi = mid;
        }
    }
    int found = -1;
    for (int i = lo; i < list.count(); ++i) {
        const QString text = list.item(i)->text();
        if (QString::compare(text, wanted, Qt::CaseInsensitive) != 0) {
            break;
        }
        if (text == wanted) {
            return i;
        }
        found = found < 0 ? i : found;
    }
    return found;
}

void CQtChatRoomWindow::DeletePerson(int index) {
    if (m_pDlg) {
        m_pDlg->m_peopleList.DeleteString(index);
    }
}

void CQtChatRoomWindow::ShowChatText(const std::string& document) {
    if (m_pDlg) {
        m_pDlg->m_transcript.ShowChatText(document);
    }
}

void CQtChatRoomWindow::ShowIncomingText(const std::string& document) {
    if (m_pDlg) {
        m_pDlg->ShowIncomingLine(document);
    }
}

void CQtChatRoomWindow::SetCaption(const std::string& text) {
    if (m_pDlg) {
        m_pDlg->SetRoomCaption(chatwindow::FromUtf8(text));
    }
}

void CQtChatRoomWindow::ShowNotice(const std::string& text) {
    if (m_pDlg) {
        m_pDlg->m_transcript.ShowNotice(chatwindow::FromUtf8(text));
    }
}

void CQtChatRoomWindow::ClearRoom(bool transcriptToo) {
    if (!m_pDlg) {
        return;
    }
    m_pDlg->m_peopleList.ResetContent();
    if (transcriptToo) {
        m_pDlg->ResetRoom();  // another room: its own transcript, history and unread count
    }
}

// --- room list window ---

CQtRoomListWindow::CQtRoomListWindow(QWidget* owner) : m_pOwner(owner) {}

CQtRoomListWindow::~CQtRoomListWindow() {
    delete m_pDlg.data();
}

void CQtRoomListWindow::SetChatManager(chatwindow::IChatRoomHost* host) {
    m_pHost = host;
    if (m_pDlg) {
        m_pDlg->m_pChatManager = host;
    }
}

void CQtRoomListWindow::Create() {
    if (m_pDlg) {
        return;
    }
    m_pDlg = new chatwindow::CChatRoomsDlg(m_pOwner.data());
    m_pDlg->setAttribute(Qt::WA_DeleteOnClose, false);
    SetChatManager(m_pHost);
}

void CQtRoomListWindow::AddRoom(const std::string& name, const std::string& count) {
    if (m_pDlg) {
        m_pDlg->AddRoom(name, count);
    }
}

void CQtRoomListWindow::Show() {
    if (m_pDlg) {
        m_pDlg->show();
        m_pDlg->raise();
    }
}

bool CQtRoomListWindow::IsVisible() const {
    return m_pDlg && m_pDlg->isVisible();
}

// --- players and the wall ---

CQtPlayer::CQtPlayer(CChatView* view) : m_pView(view) {}

CQtPlayer::~CQtPlayer() {
    delete m_pPlayer.data();
}

bool CQtPlayer::Create(const CellRect& rc) {
    if (!m_pView || m_pPlayer) {
        return false;
    }
    auto* player = new CMediaPlayer2();
    if (!player->Create(m_pView.data(), ToQRect(rc))) {
        delete player;
        return false;
    }
    m_pPlayer = player;
    return true;
}

void CQtPlayer::SetAutoStart(bool autoStart) {
    if (m_pPlayer) {
        m_pPlayer->SetAutoStart(autoStart);
    }
}

void CQtPlayer::SetFileName(const std::string& name) {
    if (m_pPlayer) {
        m_pPlayer->SetFileName(QString::fromStdString(name));
    }
}

void CQtPlayer::SetMute(bool mute) {
    if (m_pPlayer) {
        m_pPlayer->SetMute(mute);
    }
}

void CQtPlayer::Move(const CellRect& rc) {
    if (m_pPlayer) {
        m_pPlayer->setGeometry(ToQRect(rc));
        m_pPlayer->repaint();
    }
}

CellRect CQtVideoWall::GetCellRect(int index) const {
    QRect rc;
    if (m_pView) {
        m_pView->GetCellRect(index, rc);
    }
    return FromQRect(rc);
}

void CQtVideoWall::SetCells(int cells) {
    if (m_pView) {
        m_pView->m_nCells = cells;
    }
}

void CQtVideoWall::Repaint() {
    if (m_pView) {
        m_pView->update();
    }
}

std::unique_ptr<IPlayer> CQtVideoWall::NewPlayer() {
    return std::make_unique<CQtPlayer>(m_pView.data());
}

CQtChatWindowFactory::CQtChatWindowFactory(QWidget* owner, CChatView* view) : m_pOwner(owner), m_wall(view) {}

std::unique_ptr<IChatRoomWindow> CQtChatWindowFactory::NewChatRoomWindow() {
    return std::make_unique<CQtChatRoomWindow>(m_pOwner.data(), m_pOptions, m_pNotifier);
}

std::unique_ptr<IRoomListWindow> CQtChatWindowFactory::NewRoomListWindow() {
    return std::make_unique<CQtRoomListWindow>(m_pOwner.data());
}

IVideoWall* CQtChatWindowFactory::ActiveView() {
    return m_wall.View() ? &m_wall : nullptr;
}

void CQtChatWindowFactory::SetView(CChatView* view) {
    m_wall = CQtVideoWall(view);
}

}  // namespace client
