// The chat manager's windows over the real widgets: the chat room window, the
// room list window, the video wall and its player widgets. Widgets that their
// parent has destroyed already (the main window closes first) are not touched.
#pragma once

#include <QDockWidget>
#include <QPointer>
#include <QWidget>

#include "client/chat/ChatWindows.h"
#include "client/chatwindow/ChatRoomsDlg.h"
#include "client/chatwindow/ChatTextDlg.h"
#include "client/media/ChatView.h"
#include "client/media/MediaPlayer2.h"

namespace client::ui {

class CChatOptions;
class CDesktopNotifier;

class CQtChatRoomWindow : public chat::IChatRoomWindow {
public:
    // `options` and `notifier` (not owned, may be null) set up the window's
    // time stamps and notifications and follow their changes.
    explicit CQtChatRoomWindow(QWidget* owner, CChatOptions* options = nullptr,
                               CDesktopNotifier* notifier = nullptr);
    ~CQtChatRoomWindow() override;
    void SetChatManager(chatwindow::IChatRoomHost* host) override;
    void Create() override;
    void AdjustControls() override {}  // the window lays itself out in InitControls
    void Show() override;
    bool IsVisible() const override;
    void AddPerson(const std::string& entry) override;
    int FindPersonExact(const std::string& entry) const override;
    void DeletePerson(int index) override;
    void ShowChatText(const std::string& document) override;
    void ShowIncomingText(const std::string& document) override;
    void SetCaption(const std::string& text) override;
    void ShowNotice(const std::string& text) override;
    void ClearRoom(bool transcriptToo) override;

    chatwindow::CChatTextDlg* Dialog() const { return m_pDlg.data(); }
    // The dock beside the wall that holds the room window (null when the owner is not a
    // main window: then the room window is a window of its own).
    QDockWidget* Dock() const { return m_pDock.data(); }

private:
    QPointer<QWidget> m_pOwner;
    QPointer<chatwindow::CChatTextDlg> m_pDlg;
    QPointer<QDockWidget> m_pDock;
    bool m_bDockSized = false;
    chatwindow::IChatRoomHost* m_pHost = nullptr;
    QPointer<CChatOptions> m_pOptions;
    CDesktopNotifier* m_pNotifier = nullptr;
};

class CQtRoomListWindow : public chat::IRoomListWindow {
public:
    explicit CQtRoomListWindow(QWidget* owner);
    ~CQtRoomListWindow() override;
    void SetChatManager(chatwindow::IChatRoomHost* host) override;
    void Create() override;
    void AddRoom(const std::string& name, const std::string& count) override;
    void Show() override;
    bool IsVisible() const override;

    chatwindow::CChatRoomsDlg* Dialog() const { return m_pDlg.data(); }

private:
    QPointer<QWidget> m_pOwner;
    QPointer<chatwindow::CChatRoomsDlg> m_pDlg;
    chatwindow::IChatRoomHost* m_pHost = nullptr;
};

class CQtPlayer : public chat::IPlayer {
public:
    explicit CQtPlayer(media::CChatView* view);
    ~CQtPlayer() override;
    bool Create(const chat::CellRect& rc) override;
    bool HasWindow() const override { return !m_pPlayer.isNull(); }
    void SetAutoStart(bool autoStart) override;
    void SetFileName(const std::string& name) override;
    void SetMute(bool mute) override;
    void SetTitle(const std::string& name, bool self) override;
    void Move(const chat::CellRect& rc) override;

    media::CMediaPlayer2* Widget() const { return m_pPlayer.data(); }

private:
    QPointer<media::CChatView> m_pView;
    QPointer<media::CMediaPlayer2> m_pPlayer;
};

class CQtVideoWall : public chat::IVideoWall {
public:
    explicit CQtVideoWall(media::CChatView* view) : m_pView(view) {}
    chat::CellRect GetCellRect(int index) const override;
    void SetCells(int cells) override;
    void Repaint() override;
    std::unique_ptr<chat::IPlayer> NewPlayer() override;
    media::CChatView* View() const { return m_pView.data(); }

private:
    QPointer<media::CChatView> m_pView;
};

// Makes the windows with the main window as their owner.
class CQtChatWindowFactory : public chat::IChatWindowFactory {
public:
    // `owner` is the main window; `view` its active view (may be null).
    CQtChatWindowFactory(QWidget* owner, media::CChatView* view);
    std::unique_ptr<chat::IChatRoomWindow> NewChatRoomWindow() override;
    std::unique_ptr<chat::IRoomListWindow> NewRoomListWindow() override;
    chat::IVideoWall* ActiveView() override;
    void SetView(media::CChatView* view);
    // What the room windows made from now on take their options and
    // notifications from (not owned).
    void SetRoomWindowServices(CChatOptions* options, CDesktopNotifier* notifier) {
        m_pOptions = options;
        m_pNotifier = notifier;
    }

private:
    QPointer<QWidget> m_pOwner;
    CQtVideoWall m_wall;
    CChatOptions* m_pOptions = nullptr;
    CDesktopNotifier* m_pNotifier = nullptr;
};

QRect ToQRect(const chat::CellRect& rc);
chat::CellRect FromQRect(const QRect& rc);

}  // namespace client::ui
