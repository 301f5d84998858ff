#include "client/ui/MainFrame.h"

#include <QAction>
#include <QCloseEvent>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLoggingCategory>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QStatusBar>
#include <QToolBar>

#include "client/core/Resource.h"
#include "client/media/ChatView.h"
#include "client/media/EncoderImpl.h"
#include "client/ui/AboutBox.h"

Q_LOGGING_CATEGORY(lcClientFrame, "vemor.client.frame")

namespace client {

CMainFrame::CMainFrame(QWidget* parent) : QMainWindow(parent) {
    EnsureClientResources();
    setWindowIcon(ProgramIcon());
    m_pView = new CChatView(this);
    setCentralWidget(m_pView);

    m_pFileMenu = menuBar()->addMenu(tr("&File"));
    AddItem(m_pFileMenu, ID_FILE_CONNECT, tr("&Connect"), QString::fromLatin1(kConnectPrompt));
    AddItem(m_pFileMenu, ID_FILE_DISCONNECT, tr("&Disconnect"));
    m_pFileMenu->addSeparator();
    AddItem(m_pFileMenu, ID_APP_EXIT, tr("E&xit"));

    m_pToolsMenu = menuBar()->addMenu(tr("&Tools"));
    AddItem(m_pToolsMenu, ID_TOOLS_OPTION, tr("&Option"));
    m_pToolsMenu->addSeparator();
    AddItem(m_pToolsMenu, ID_TOOLS_ENCODER_OPTIONS, tr("Encoder &Options"));
    AddItem(m_pToolsMenu, ID_TOOLS_JOIN_CHAT, tr("&Join Chat"));
    m_pToolsMenu->addSeparator();
    // "o" is Encoder Options' key already.
    AddItem(m_pToolsMenu, ID_TOOLS_START_OWN_CHAT, tr("Start o&wn chat"));
    m_pToolsMenu->addSeparator();
    AddItem(m_pToolsMenu, ID_TOOLS_START_ENCODER, tr("Start &Encoder"));
    AddItem(m_pToolsMenu, ID_TOOLS_STOP_ENCODER, tr("S&top Encoder"));
    m_pToolsMenu->addSeparator();
    // The toggles have their keys as in browser meetings, and a toolbar button each.
    QAction* camera = AddItem(m_pToolsMenu, ID_TOOLS_CAMERA, tr("&Camera on/off"),
                              tr("Turns the camera on or off; others see \"camera off\" meanwhile"));
    QAction* microphone = AddItem(m_pToolsMenu, ID_TOOLS_MICROPHONE_MUTE, tr("&Microphone mute"),
                                  tr("Mutes or unmutes the microphone; others see a muted sign meanwhile"));
    camera->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_E));
    microphone->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_D));
    for (QAction* toggle : {camera, microphone}) {
        toggle->setCheckable(true);
        toggle->setShortcutContext(Qt::ApplicationShortcut);  // also from the room window
    }
    m_pMediaBar = addToolBar(tr("Camera and microphone"));
    m_pMediaBar->setObjectName(QStringLiteral("mediaToolBar"));
    m_pMediaBar->setToolButtonStyle(Qt::ToolButtonTextOnly);
    m_pMediaBar->addAction(camera);
    m_pMediaBar->addAction(microphone);

    // The room window's options, remembered in the settings store.
    m_pViewMenu = menuBar()->addMenu(tr("&View"));
    AddItem(m_pViewMenu, ID_VIEW_TIME_STAMPS, tr("&Time Stamps"), tr("Show the time before every line"))
        ->setCheckable(true);
    AddItem(m_pViewMenu, ID_VIEW_NOTIFICATIONS, tr("Desktop &Notifications"),
            tr("Notify of lines that arrive while the room window is not active"))
        ->setCheckable(true);

    m_pHelpMenu = menuBar()->addMenu(tr("&Help"));
    AddItem(m_pHelpMenu, ID_APP_ABOUT, tr("&About VemorChat..."));

    for (QMenu* menu : {m_pFileMenu, m_pToolsMenu, m_pViewMenu, m_pHelpMenu}) {
        connect(menu, &QMenu::aboutToShow, this, &CMainFrame::UpdateCommandUI);
    }

    AddAccelerator(ID_FILE_NEW, QKeySequence(Qt::CTRL | Qt::Key_N));
    AddAccelerator(ID_FILE_OPEN, QKeySequence(Qt::CTRL | Qt::Key_O));
    AddAccelerator(ID_FILE_SAVE, QKeySequence(Qt::CTRL | Qt::Key_S));
    AddAccelerator(ID_FILE_PRINT, QKeySequence(Qt::CTRL | Qt::Key_P));

    QStatusBar* bar = statusBar();
    if (bar == nullptr) {
        qCDebug(lcClientFrame, "Failed to create status bar\n");
        return;
    }
    m_pPanes[0] = new QLabel(QString::fromLatin1(kReadyText), bar);
    bar->addWidget(m_pPanes[0], 1);
    for (int i = 1; i < 3; ++i) {
        m_pPanes[i] = new QLabel(bar);
        m_pPanes[i]->setFrameStyle(QFrame::Panel | QFrame::Sunken);
        m_pPanes[i]->setAlignment(Qt::AlignCenter);
        bar->addPermanentWidget(m_pPanes[i]);
    }
    // The reconnect countdown sits left of the encoder pane, hidden until needed.
    m_pReconnectBox = new QWidget(bar);
    auto* row = new QHBoxLayout(m_pReconnectBox);
    row->setContentsMargins(0, 0, 0, 0);
    m_pReconnectLabel = new QLabel(m_pReconnectBox);
    m_pReconnectCancel = new QPushButton(tr("Cancel"), m_pReconnectBox);
    m_pReconnectCancel->setAutoDefault(false);
    row->addWidget(m_pReconnectLabel);
    row->addWidget(m_pReconnectCancel);
    bar->insertPermanentWidget(1, m_pReconnectBox);  // after the message pane
    m_pReconnectBox->hide();
    connect(m_pReconnectCancel, &QPushButton::clicked, this, &CMainFrame::ReconnectCancelRequested);
    SetPane(1, ID_ENCODING_NOTRUNNING, kEncodingNotRunningText);
    SetPane(2, ID_INDICATOR_DISCONNECTED, kDisconnectedText);
    SetDocumentTitle(tr("Untitled"));
    resize(1030, 680);
}

CMainFrame::~CMainFrame() = default;

QAction* CMainFrame::AddItem(QMenu* menu, uint32_t id, const QString& text, const QString& prompt) {
    QAction* action = menu->addAction(text);
    if (!prompt.isEmpty()) {
        action->setStatusTip(prompt);
    }
    // Items without a handler stay disabled.
    action->setEnabled(false);
    connect(action, &QAction::triggered, this, [this, id] { RunCommand(id); });
    m_actions[id] = action;
    return action;
}

void CMainFrame::AddAccelerator(uint32_t id, const QKeySequence& keys) {
    auto* action = new QAction(this);
    action->setShortcut(keys);
    action->setShortcutContext(Qt::WindowShortcut);
    connect(action, &QAction::triggered, this, [this, id] { RunCommand(id); });
    addAction(action);
    m_actions.emplace(id, action);
}

void CMainFrame::SetCheckRule(uint32_t id, std::function<bool()> checked) {
    m_checkRules[id] = std::move(checked);
    UpdateCommandUI();
}

void CMainFrame::SetCommand(uint32_t id, Command command) {
    m_commands[id] = std::move(command);
    UpdateCommandUI();
}

bool CMainFrame::RunCommand(uint32_t id) {
    auto it = m_commands.find(id);
    if (it == m_commands.end() || !it->second.run) {
        return false;
    }
    if (it->second.enabled && !it->second.enabled()) {
        return false;
    }
    // The handler may show modal windows; work on a copy so that replacing
    // commands meanwhile cannot pull the function out from under it.
    auto run = it->second.run;
    run();
    UpdateCommandUI();  // check marks follow what the command did
    return true;
}

void CMainFrame::UpdateCommandUI() {
    for (auto& [id, action] : m_actions) {
        auto it = m_commands.find(id);
        const bool handled = it != m_commands.end() && it->second.run;
        action->setEnabled(handled && (!it->second.enabled || it->second.enabled()));
        if (auto rule = m_checkRules.find(id); rule != m_checkRules.end() && action->isCheckable()) {
            action->setChecked(rule->second());
        }
    }
}

QAction* CMainFrame::Action(uint32_t id) const {
    auto it = m_actions.find(id);
    return it == m_actions.end() ? nullptr : it->second;
}

void CMainFrame::SetPane(int pane, uint32_t id, const std::string& text) {
    if (pane < 0 || pane > 2 || m_pPanes[pane] == nullptr) {
        return;
    }
    QLabel* label = m_pPanes[pane];
    const QString qtext = QString::fromStdString(text);
    m_nPaneIds[pane] = id;
    if (pane > 0) {
        // The pane is as wide as its text.
        const int width = QFontMetrics(label->font()).horizontalAdvance(qtext) + 2 * label->frameWidth() + 8;
        label->setFixedWidth(width);
    }
    label->setText(qtext);
    label->repaint();
}

std::string CMainFrame::PaneText(int pane) const {
    if (pane < 0 || pane > 2 || m_pPanes[pane] == nullptr) {
        return {};
    }
    return m_pPanes[pane]->text().toStdString();
}

uint32_t CMainFrame::PaneId(int pane) const {
    return pane >= 0 && pane < 3 ? m_nPaneIds[pane] : 0;
}

void CMainFrame::SetDocumentTitle(const QString& docName) {
    m_strDocName = docName;
    UpdateTitle();
}

void CMainFrame::SetSessionTitle(const QString& session) {
    m_strSession = session;
    UpdateTitle();
}

void CMainFrame::UpdateTitle() {
    QString title = m_strDocName + QStringLiteral(" - ");
    if (!m_strSession.isEmpty()) {
        title += m_strSession + QStringLiteral(" - ");
    }
    setWindowTitle(title + QString::fromLatin1(kAppTitle));
}

void CMainFrame::ShowReconnect(const QString& text) {
    if (m_pReconnectBox == nullptr) {
        return;
    }
    m_pReconnectLabel->setText(text);
    m_pReconnectBox->setVisible(!text.isEmpty());
}

QString CMainFrame::ReconnectText() const {
    return m_pReconnectBox != nullptr && !m_pReconnectBox->isHidden() ? m_pReconnectLabel->text() : QString();
}

void CMainFrame::closeEvent(QCloseEvent* e) {
    emit Closing();
    QMainWindow::closeEvent(e);
}

}  // namespace client
