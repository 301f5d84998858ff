// CMainFrame: the operator window. Menu, toolbar, dialog bar and status bar
// around a splitter whose pane (0, 0) is the room list and pane (0, 1) the
// chatter list.
//
// The commands come from the window's command table: who handles one sets its
// rules (SetCommand); the frame handles Exit and the bar toggles itself.
#pragma once

#include <functional>
#include <map>
#include <memory>

#include "server/console/KeyIndicators.h"
#include "ui/commands/CommandFrame.h"

class QAction;
class QLabel;
class QSplitter;
class QTimer;
class QToolBar;

namespace server::console {

class CServerView;
class CDetailView;

class CMainFrame : public commands::CCommandFrame {
    Q_OBJECT
public:
    explicit CMainFrame(QWidget* parent = nullptr);
    ~CMainFrame() override;

    // Builds the bars, then the splitter and its views. False when the
    // window cannot be built.
    bool Create();

    // The splitter's panes: (0, 0) the room list, (0, 1) the chatter list.
    QWidget* GetPane(int row, int col) const;
    CServerView* GetServerView() const;
    CDetailView* GetDetailView() const;
    QSplitter* Splitter() const { return m_wndSplitter; }
    QToolBar* ToolBar() const { return m_wndToolBar; }
    QToolBar* DialogBar() const { return m_wndMyDialogBar; }

    // The text an indicator pane shows now ("CAP" or empty, ...).
    QString IndicatorText(int indicatorId) const;
    // Where the lock-key states come from (the keyboard by default).
    void SetKeyStateSource(std::function<console::LockKeyState()> source);
    void UpdateIndicators();

    // Runs when the user closes the window, before it goes away.
    void SetCloseHandler(std::function<void()> handler) { m_onClose = std::move(handler); }
    // Asked before the window closes; false keeps it open.
    void SetCloseQuery(std::function<bool()> query) { m_closeQuery = std::move(query); }

    // The status bar pane that says where the server listens.
    void SetListenText(const QString& text);
    QString ListenText() const;

protected:
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    QMenu* createPopupMenu() override;

private:
    bool OnCreate();
    bool OnCreateClient();

    QSplitter* m_wndSplitter = nullptr;
    QStatusBar* m_wndStatusBar = nullptr;
    QToolBar* m_wndToolBar = nullptr;
    QToolBar* m_wndMyDialogBar = nullptr;

    std::map<int, QLabel*> m_indicators;
    console::CKeyIndicators m_keyboard;
    std::function<console::LockKeyState()> m_keySource;
    QTimer* m_pIndicatorTimer = nullptr;
    std::function<void()> m_onClose;
    std::function<bool()> m_closeQuery;
    QLabel* m_pListenPane = nullptr;
};

}  // namespace server::console
