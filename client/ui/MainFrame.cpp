/*
 * Builds the main window once, in the constructor: the command table first, then the menus and
 * toolbar that name its entries by id, then the status bar. After that the window is passive:
 * callers push state in through setters for the panes, the title and the reconnect countdown, and
 * nothing here polls for it. It reports back through two signals, one when a close event arrives
 * and one when the countdown's button is clicked.
 */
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

namespace client::ui {

using commands::CommandSpec;
using commands::kSeparator;

CMainFrame::CMainFrame(QWidget* parent) : CCommandFrame(parent) {
    EnsureClientResources();
    setWindowIcon(ProgramIcon());
    m_pView = new media::CChatView(this);
    setCentralWidget(m_pView);

    AddCommands({
        {core::ID_FILE_CONNECT, tr("&Connect"), QString::fromLatin1(core::kConnectPrompt)},
        {core::ID_FILE_DISCONNECT, tr("&Disconnect")},
        {core::ID_APP_EXIT, tr("E&xit")},
        {core::ID_TOOLS_OPTION, tr("&Option")},
        {core::ID_TOOLS_ENCODER_OPTIONS, tr("Encoder &Options")},
        {core::ID_TOOLS_JOIN_CHAT, tr("&Join Chat")},
        // "o" is Encoder Options' key already.
        {core::ID_TOOLS_START_OWN_CHAT, tr("Start o&wn chat")},
        {core::ID_TOOLS_START_ENCODER, tr("Start &Encoder")},
        {core::ID_TOOLS_STOP_ENCODER, tr("S&top Encoder")},
        // The toggles have their keys as in browser meetings, also from the room window.
        CommandSpec(core::ID_TOOLS_CAMERA, tr("&Camera on/off"),
                    tr("Turns the camera on or off; others see \"camera off\" meanwhile"), {},
                    QKeySequence(Qt::CTRL | Qt::Key_E))
            .Checkable()
            .KeysContext(Qt::ApplicationShortcut),
        CommandSpec(core::ID_TOOLS_MICROPHONE_MUTE, tr("&Microphone mute"),
                    tr("Mutes or unmutes the microphone; others see a muted sign meanwhile"), {},
                    QKeySequence(Qt::CTRL | Qt::Key_D))
            .Checkable()
            .KeysContext(Qt::ApplicationShortcut),
        // The room window's options, remembered in the settings store.
        CommandSpec(core::ID_VIEW_TIME_STAMPS, tr("&Time Stamps"), tr("Show the time before every line"))
            .Checkable(),
        CommandSpec(core::ID_VIEW_NOTIFICATIONS, tr("Desktop &Notifications"),
                    tr("Notify of lines that arrive while the room window is not active"))
            .Checkable(),
        {core::ID_APP_ABOUT, tr("&About VemorChat...")},
        // Keys without a menu item.
        {core::ID_FILE_NEW, {}, {}, {}, QKeySequence(Qt::CTRL | Qt::Key_N)},
        {core::ID_FILE_OPEN, {}, {}, {}, QKeySequence(Qt::CTRL | Qt::Key_O)},
        {core::ID_FILE_SAVE, {}, {}, {}, QKeySequence(Qt::CTRL | Qt::Key_S)},
        {core::ID_FILE_PRINT, {}, {}, {}, QKeySequence(Qt::CTRL | Qt::Key_P)},
    });
    m_pFileMenu = AddMenu(tr("&File"),
                          {core::ID_FILE_CONNECT, core::ID_FILE_DISCONNECT, kSeparator, core::ID_APP_EXIT});
    m_pToolsMenu =
        AddMenu(tr("&Tools"), {core::ID_TOOLS_OPTION, kSeparator, core::ID_TOOLS_ENCODER_OPTIONS,
                               core::ID_TOOLS_JOIN_CHAT, kSeparator, core::ID_TOOLS_START_OWN_CHAT,
                               kSeparator, core::ID_TOOLS_START_ENCODER, core::ID_TOOLS_STOP_ENCODER,
                               kSeparator, core::ID_TOOLS_CAMERA, core::ID_TOOLS_MICROPHONE_MUTE});
    m_pViewMenu = AddMenu(tr("&View"), {core::ID_VIEW_TIME_STAMPS, core::ID_VIEW_NOTIFICATIONS});
    m_pHelpMenu = AddMenu(tr("&Help"), {core::ID_APP_ABOUT});
    m_pMediaBar = addToolBar(tr("Camera and microphone"));
    // QMainWindow's saveState() and restoreState() tell toolbars apart by object name, so changing
    // this string would orphan a saved layout.
    m_pMediaBar->setObjectName(QStringLiteral("mediaToolBar"));
    m_pMediaBar->setToolButtonStyle(Qt::ToolButtonTextOnly);
    AddItems(m_pMediaBar, {core::ID_TOOLS_CAMERA, core::ID_TOOLS_MICROPHONE_MUTE});

    QStatusBar* bar = statusBar();
    // On this path the panes and the reconnect box stay null, which is why the methods below check
    // those pointers before using them.
    if (bar == nullptr) {
        qCDebug(lcClientFrame, "Failed to create status bar\n");
        return;
    }
    m_pPanes[0] = new QLabel(QString::fromLatin1(core::kReadyText), bar);
    // Stretch 1 gives the message pane the spare width; the panes added below take only what their
    // text needs.
    bar->addWidget(m_pPanes[0], 1);
    // Permanent widgets sit at the right end and, unlike pane 0, are not covered by a temporary
    // showMessage() text.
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
    // Index 0 is the message pane, so index 1 puts the box first among the permanent widgets and
    // shifts the encoder pane to 2.
    bar->insertPermanentWidget(1, m_pReconnectBox);  // after the message pane
    m_pReconnectBox->hide();
    // The click is only passed on; the box stays visible until ShowReconnect() gets an empty text.
    connect(m_pReconnectCancel, &QPushButton::clicked, this, &CMainFrame::ReconnectCancelRequested);
    SetPane(1, media::ID_ENCODING_NOTRUNNING, media::kEncodingNotRunningText);
    SetPane(2, core::ID_INDICATOR_DISCONNECTED, core::kDisconnectedText);
    SetDocumentTitle(tr("Untitled"));
    resize(1030, 680);
}

// The widgets are children of this window or of its status bar, so Qt deletes them and no pointer
// here needs freeing.
CMainFrame::~CMainFrame() = default;

// Stores id and text together without checking that they match; a pane number outside 0 to 2 is
// ignored.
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
    // Paints at once instead of on return to the event loop, so the text shows even if the caller
    // carries on with lengthy work.
    label->repaint();
}

std::string CMainFrame::PaneText(int pane) const {
    if (pane < 0 || pane > 2 || m_pPanes[pane] == nullptr) {
        return {};
    }
    return m_pPanes[pane]->text().toStdString();
}

// Gives 0 for a bad pane number and also for a pane SetPane() has not touched, such as the message
// pane just after construction, whose first text is set directly.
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

// Rebuilds the whole title from both stored parts, so the setters may be called in either order.
// With "Untitled" and the session "ann" it reads "Untitled - ann - " and then the program's title;
// an empty session drops its dash too.
void CMainFrame::UpdateTitle() {
    QString title = m_strDocName + QStringLiteral(" - ");
    if (!m_strSession.isEmpty()) {
        title += m_strSession + QStringLiteral(" - ");
    }
    setWindowTitle(title + QString::fromLatin1(core::kAppTitle));
}

// Showing or hiding the box takes the label and the button with it.
void CMainFrame::ShowReconnect(const QString& text) {
    if (m_pReconnectBox == nullptr) {
        return;
    }
    m_pReconnectLabel->setText(text);
    m_pReconnectBox->setVisible(!text.isEmpty());
}

QString CMainFrame::ReconnectText() const {
    // isHidden() is true only for a widget hidden itself, so the text is still reported while the
    // main window is not on screen, where isVisible() would be false.
    return m_pReconnectBox != nullptr && !m_pReconnectBox->isHidden() ? m_pReconnectLabel->text() : QString();
}

void CMainFrame::closeEvent(QCloseEvent* e) {
    // Emitted before the base class handles the event, so directly connected slots run while the
    // view and panes still exist.
    emit Closing();
    CCommandFrame::closeEvent(e);
}

}  // namespace client::ui
