#include "client/ui/QtChatWindows.h"

#include "client/chatwindow/ChatRoomsDlg.h"
#include "client/chatwindow/ChatTextDlg.h"
#include "client/chatwindow/TextConvert.h"
#include "client/media/ChatView.h"
#include "client/media/MediaPlayer2.h"
#include "client/ui/ChatOptions.h"
#include "client/ui/DesktopNotifier.h"

#include <QEvent>
#include <QMainWindow>
#include <algorithm>

namespace client::ui {

QRect ToQRect(const chat::CellRect& rc) {
    return QRect(rc.left, rc.top, rc.right - rc.left, rc.bottom - rc.top);
}

chat::CellRect FromQRect(const QRect& rc) {
    return {rc.left(), rc.top(), rc.left() + rc.width(), rc.top() + rc.height()};
}

// --- chat room window ---

CQtChatRoomWindow::CQtChatRoomWindow(QWidget* owner, CChatOptions* options, CDesktopNotifier* notifier)
    : m_pOwner(owner), m_pOptions(options), m_pNotifier(notifier) {}

namespace {

// Keeps the dock in step with the room window inside it: shown and hidden with it
// (hiding is how the room window closes), captioned as it is, and closing the dock
// closes the room window (which leaves the room).
class CDockFollower : public QObject {
public:
    CDockFollower(QDockWidget* dock, QWidget* inner) : QObject(dock), m_pDock(dock), m_pInner(inner) {
        inner->installEventFilter(this);
        dock->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* e) override {
        if (!m_pDock || !m_pInner) {
            return false;
        }
        if (watched == m_pInner) {
            if (e->type() == QEvent::WindowTitleChange) {
                m_pDock->setWindowTitle(m_pInner->windowTitle());
            } else if (e->type() == QEvent::Hide && m_pInner->isHidden()) {
                m_pDock->hide();  // hidden itself, not along with a minimised main window
            }
        } else if (watched == m_pDock && e->type() == QEvent::Close && !m_pInner->isHidden()) {
            m_pInner->close();
        }
        return false;
    }

private:
    QPointer<QDockWidget> m_pDock;
    QPointer<QWidget> m_pInner;
};

}  // namespace

CQtChatRoomWindow::~CQtChatRoomWindow() {
    delete m_pDlg.data();
    delete m_pDock.data();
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
    if (auto* frame = qobject_cast<QMainWindow*>(m_pOwner.data())) {
        // Docked beside the wall rather than a window over it; the user can still float
        // it off (double-click its title) or move it to another side.
        m_pDock = new QDockWidget(m_pDlg->windowTitle(), frame);
        m_pDock->setObjectName(QStringLiteral("roomDock"));
        m_pDock->setFeatures(QDockWidget::DockWidgetClosable | QDockWidget::DockWidgetMovable |
                             QDockWidget::DockWidgetFloatable);
        m_pDlg->setWindowFlags(Qt::Widget);
        m_pDock->setWidget(m_pDlg);
        new CDockFollower(m_pDock, m_pDlg);
        m_pDock->hide();
        frame->addDockWidget(Qt::RightDockWidgetArea, m_pDock);
        m_pDlg->hide();
    }
}

void CQtChatRoomWindow::Show() {
    if (m_pDlg) {
        m_pDlg->show();
        m_pDlg->raise();
    }
    if (m_pDock) {
        const bool first = !m_bDockSized;
        m_pDock->show();
        m_pDock->raise();
        if (first) {
            // Once shown (a hidden dock is not resized): two fifths of the window for the
            // room, the rest for the wall. The user's own splitter position holds after.
            if (auto* frame = qobject_cast<QMainWindow*>(m_pOwner.data())) {
                frame->resizeDocks({m_pDock}, {std::max(320, frame->width() * 2 / 5)}, Qt::Horizontal);
            }
            m_bDockSized = true;
        }
    }
}

bool CQtChatRoomWindow::IsVisible() const {
    // Docked, the room window is as visible as its dock (hidden while the main window is).
    return m_pDlg && (m_pDock ? !m_pDlg->isHidden() && !m_pDock->isHidden() : m_pDlg->isVisible());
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

CQtPlayer::CQtPlayer(media::CChatView* view) : m_pView(view) {}

CQtPlayer::~CQtPlayer() {
    delete m_pPlayer.data();
}

bool CQtPlayer::Create(const chat::CellRect& rc) {
    if (!m_pView || m_pPlayer) {
        return false;
    }
    auto* player = new media::CMediaPlayer2();
    if (!player->Create(m_pView.data(), ToQRect(rc))) {
        delete player;
        return false;
    }
    m_pPlayer = player;
    // The view keeps the player in its cell when the wall is laid out again.
    m_pView->PlaceInCell(player, m_pView->CellIndexOf(ToQRect(rc)));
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

void CQtPlayer::SetTitle(const std::string& name, bool self) {
    if (m_pPlayer) {
        m_pPlayer->SetTitle(chatwindow::FromUtf8(name), self);
    }
}

void CQtPlayer::Move(const chat::CellRect& rc) {
    if (m_pPlayer) {
        m_pPlayer->setGeometry(ToQRect(rc));
        if (m_pView) {
            m_pView->PlaceInCell(m_pPlayer.data(), m_pView->CellIndexOf(ToQRect(rc)));
        }
        m_pPlayer->repaint();
    }
}

chat::CellRect CQtVideoWall::GetCellRect(int index) const {
    QRect rc;
    if (m_pView) {
        m_pView->GetCellRect(index, rc);
    }
    return FromQRect(rc);
}

void CQtVideoWall::SetCells(int cells) {
    if (m_pView) {
        m_pView->SetCellCount(cells);
    }
}

void CQtVideoWall::Repaint() {
    if (m_pView) {
        m_pView->update();
    }
}

std::unique_ptr<chat::IPlayer> CQtVideoWall::NewPlayer() {
    return std::make_unique<CQtPlayer>(m_pView.data());
}

CQtChatWindowFactory::CQtChatWindowFactory(QWidget* owner, media::CChatView* view)
    : m_pOwner(owner), m_wall(view) {}

std::unique_ptr<chat::IChatRoomWindow> CQtChatWindowFactory::NewChatRoomWindow() {
    return std::make_unique<CQtChatRoomWindow>(m_pOwner.data(), m_pOptions, m_pNotifier);
}

std::unique_ptr<chat::IRoomListWindow> CQtChatWindowFactory::NewRoomListWindow() {
    return std::make_unique<CQtRoomListWindow>(m_pOwner.data());
}

chat::IVideoWall* CQtChatWindowFactory::ActiveView() {
    return m_wall.View() ? &m_wall : nullptr;
}

void CQtChatWindowFactory::SetView(media::CChatView* view) {
    m_wall = CQtVideoWall(view);
}

}  // namespace client::ui
