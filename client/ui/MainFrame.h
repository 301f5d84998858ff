// The client's main window: the video wall as its view, the menu and the
// accelerators from its command table (the program sets the rules), and the
// status bar with the message pane, the encoder pane and the connection pane.
#pragma once

#include <QLabel>
#include <cstdint>
#include <string>

#include "ui/commands/CommandFrame.h"

class QMenu;
class QPushButton;
class QToolBar;

namespace client::media {
class CChatView;
}  // namespace client::media

namespace client::ui {

class CMainFrame : public commands::CCommandFrame {
    Q_OBJECT
public:
    explicit CMainFrame(QWidget* parent = nullptr);
    ~CMainFrame() override;

    QMenu* FileMenu() const { return m_pFileMenu; }
    QMenu* ToolsMenu() const { return m_pToolsMenu; }
    // The toolbar with the camera and microphone toggles.
    QToolBar* MediaToolBar() const { return m_pMediaBar; }
    QMenu* ViewMenu() const { return m_pViewMenu; }

    // The status bar panes: 0 message, 1 encoder, 2 connection.
    void SetPane(int pane, uint32_t id, const std::string& text);
    std::string PaneText(int pane) const;
    uint32_t PaneId(int pane) const;

    // The standard title: the document's name, a dash, the program's title;
    // while there is a session, who is connected where and in which room
    // stands before the program's title.
    void SetDocumentTitle(const QString& docName);
    void SetSessionTitle(const QString& session);

    // The automatic reconnect's countdown and its Cancel button, in the
    // status bar; an empty text hides them.
    void ShowReconnect(const QString& text);
    QString ReconnectText() const;
    QPushButton* ReconnectCancelButton() const { return m_pReconnectCancel; }

    media::CChatView* GetActiveView() const { return m_pView; }

signals:
    void Closing();
    // The countdown's Cancel was pressed.
    void ReconnectCancelRequested();

protected:
    void closeEvent(QCloseEvent* e) override;

private:
    void UpdateTitle();

    media::CChatView* m_pView = nullptr;
    QMenu* m_pFileMenu = nullptr;
    QMenu* m_pToolsMenu = nullptr;
    QMenu* m_pViewMenu = nullptr;
    QMenu* m_pHelpMenu = nullptr;
    QToolBar* m_pMediaBar = nullptr;
    QLabel* m_pPanes[3] = {};
    uint32_t m_nPaneIds[3] = {0, 0, 0};
    QString m_strDocName;
    QString m_strSession;
    QWidget* m_pReconnectBox = nullptr;
    QLabel* m_pReconnectLabel = nullptr;
    QPushButton* m_pReconnectCancel = nullptr;
};

}  // namespace client::ui
