#include "server/console/MainFrame.h"

#include "server/console/AboutDlg.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDebug>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMenuBar>
#include <QSplitter>
#include <QStatusBar>
#include <QTimer>
#include <QToolBar>

#include "server/console/ConsoleIds.h"
#include "server/console/ServerView.h"

// The icons live in this static library; make sure they are linked in.
static void InitConsoleResources() {
    Q_INIT_RESOURCE(server);
}

namespace server {

using namespace console;

namespace {

// How often the lock-key panes look at the keyboard; key events in the window
// refresh them at once as well.
constexpr int kIndicatorPollMs = 250;

QIcon ToolIcon(const QString& name) {
    return QIcon(QStringLiteral(":/server/icons/%1.png").arg(name));
}

}  // namespace

CMainFrame::CMainFrame(QWidget* parent) : QMainWindow(parent) {
    InitConsoleResources();
    setObjectName(QStringLiteral("mainFrame"));
    setWindowIcon(ProgramIcon());
    m_keySource = [this] { return m_keyboard.Read(); };
}

CMainFrame::~CMainFrame() {
    if (qApp != nullptr) {
        qApp->removeEventFilter(this);
    }
}

bool CMainFrame::Create() {
    return OnCreate() && OnCreateClient();
}

QAction* CMainFrame::AddCommand(int id, const QString& text, const QString& prompt, const QString& icon) {
    auto* action = new QAction(text, this);
    // A prompt is "status bar text\ntool tip".
    const int nl = prompt.indexOf(QLatin1Char('\n'));
    action->setStatusTip(nl < 0 ? prompt : prompt.left(nl));
    if (nl >= 0) {
        action->setToolTip(prompt.mid(nl + 1));
    }
    if (!icon.isEmpty()) {
        action->setIcon(ToolIcon(icon));
    }
    action->setData(id);
    action->setEnabled(false);  // until a handler or a rule says otherwise
    addAction(action);          // keyboard shortcuts work wherever the focus is
    m_actions[id] = action;
    return action;
}

bool CMainFrame::OnCreate() {
    // Commands, with the program's menu texts and prompts.
    AddCommand(ID_START, QStringLiteral("Start"), QStringLiteral("Open the chat service to clients\nStart"));
    QAction* exit = AddCommand(ID_APP_EXIT, QStringLiteral("E&xit"),
                               QStringLiteral("Quit the application; prompts to save documents\nExit"));
    AddCommand(ID_EDIT_UNDO, QStringLiteral("&Undo\tCtrl+Z"), QStringLiteral("Undo the last action\nUndo"));
    AddCommand(ID_EDIT_CUT, QStringLiteral("Cu&t\tCtrl+X"),
               QStringLiteral("Cut the selection and put it on the Clipboard\nCut"), QStringLiteral("cut"));
    AddCommand(ID_EDIT_COPY, QStringLiteral("&Copy\tCtrl+C"),
               QStringLiteral("Copy the selection and put it on the Clipboard\nCopy"),
               QStringLiteral("copy"));
    AddCommand(ID_EDIT_PASTE, QStringLiteral("&Paste\tCtrl+V"),
               QStringLiteral("Insert Clipboard contents\nPaste"), QStringLiteral("paste"));
    QAction* viewToolbar = AddCommand(ID_VIEW_TOOLBAR, QStringLiteral("&Toolbar"),
                                      QStringLiteral("Show or hide the toolbar\nToggle ToolBar"));
    QAction* viewStatus = AddCommand(ID_VIEW_STATUS_BAR, QStringLiteral("&Status Bar"),
                                     QStringLiteral("Show or hide the status bar\nToggle StatusBar"));
    QAction* viewDialogBar = AddCommand(ID_VIEW_MY_DIALOG_BAR, QStringLiteral("My Dialog Bar"),
                                        QStringLiteral("Show or hide My Dialog Bar\nToggle My Dialog Bar"));
    AddCommand(ID_APP_ABOUT, QStringLiteral("&About VemorChatServer..."),
               QStringLiteral("Display program information, version number and copyright\nAbout"),
               QStringLiteral("about"));
    QAction* fileNew = AddCommand(ID_FILE_NEW, QStringLiteral("&New"),
                                  QStringLiteral("Create a new document\nNew"), QStringLiteral("new"));
    QAction* fileOpen = AddCommand(ID_FILE_OPEN, QStringLiteral("&Open..."),
                                   QStringLiteral("Open an existing document\nOpen"), QStringLiteral("open"));
    QAction* fileSave = AddCommand(ID_FILE_SAVE, QStringLiteral("&Save"),
                                   QStringLiteral("Save the active document\nSave"), QStringLiteral("save"));
    QAction* filePrint =
        AddCommand(ID_FILE_PRINT, QStringLiteral("&Print..."),
                   QStringLiteral("Print the active document\nPrint"), QStringLiteral("print"));
    fileNew->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_N));
    fileOpen->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_O));
    fileSave->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_S));
    filePrint->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_P));

    // The menu.
    QMenuBar* bar = menuBar();
    QMenu* file = bar->addMenu(QStringLiteral("&File"));
    file->addAction(m_actions[ID_START]);
    file->addSeparator();
    file->addAction(exit);
    QMenu* edit = bar->addMenu(QStringLiteral("&Edit"));
    edit->addAction(m_actions[ID_EDIT_UNDO]);
    edit->addSeparator();
    edit->addAction(m_actions[ID_EDIT_CUT]);
    edit->addAction(m_actions[ID_EDIT_COPY]);
    edit->addAction(m_actions[ID_EDIT_PASTE]);
    QMenu* view = bar->addMenu(QStringLiteral("&View"));
    view->addAction(viewToolbar);
    view->addAction(viewStatus);
    QMenu* help = bar->addMenu(QStringLiteral("&Help"));
    help->addAction(m_actions[ID_APP_ABOUT]);
    for (QMenu* menu : {file, edit, view, help}) {
        connect(menu, &QMenu::aboutToShow, this, &CMainFrame::UpdateCommandUI);
    }

    // The toolbar, docked at the top and free to move to any side.
    m_wndToolBar = new QToolBar(QStringLiteral("Standard"), this);
    m_wndToolBar->setObjectName(QStringLiteral("toolBar"));
    m_wndToolBar->setIconSize(QSize(16, 16));
    m_wndToolBar->setMovable(true);
    m_wndToolBar->setFloatable(true);
    m_wndToolBar->setAllowedAreas(Qt::AllToolBarAreas);
    m_wndToolBar->addAction(fileNew);
    m_wndToolBar->addAction(fileOpen);
    m_wndToolBar->addAction(fileSave);
    m_wndToolBar->addSeparator();
    m_wndToolBar->addAction(m_actions[ID_EDIT_CUT]);
    m_wndToolBar->addAction(m_actions[ID_EDIT_COPY]);
    m_wndToolBar->addAction(m_actions[ID_EDIT_PASTE]);
    m_wndToolBar->addSeparator();
    m_wndToolBar->addAction(filePrint);
    m_wndToolBar->addSeparator();
    m_wndToolBar->addAction(m_actions[ID_APP_ABOUT]);
    addToolBar(Qt::TopToolBarArea, m_wndToolBar);

    // The status bar: the message pane, then the lock-key indicators.
    m_wndStatusBar = statusBar();
    m_wndStatusBar->setObjectName(QStringLiteral("statusBar"));
    auto* idle = new QLabel(QString::fromLatin1(kIdleMessage), m_wndStatusBar);
    idle->setObjectName(QStringLiteral("messagePane"));
    idle->setContentsMargins(2, 0, 2, 0);
    m_wndStatusBar->addWidget(idle, 1);
    m_pListenPane = new QLabel(QStringLiteral("Not listening"), m_wndStatusBar);
    m_pListenPane->setObjectName(QStringLiteral("listenPane"));
    m_pListenPane->setFrameShape(QFrame::Panel);
    m_pListenPane->setFrameShadow(QFrame::Sunken);
    m_pListenPane->setContentsMargins(4, 0, 4, 0);
    m_wndStatusBar->addPermanentWidget(m_pListenPane);
    const struct {
        int id;
        const char* text;
    } panes[] = {{ID_INDICATOR_CAPS, "CAP"}, {ID_INDICATOR_NUM, "NUM"}, {ID_INDICATOR_SCRL, "SCRL"}};
    for (const auto& pane : panes) {
        auto* label = new QLabel(m_wndStatusBar);
        label->setObjectName(QStringLiteral("indicator%1").arg(pane.id));
        label->setFrameShape(QFrame::Panel);
        label->setFrameShadow(QFrame::Sunken);
        label->setAlignment(Qt::AlignCenter);
        label->setProperty("paneText", QString::fromLatin1(pane.text));
        // Room for the text whether it shows or not, so the panes never move.
        label->setMinimumWidth(label->fontMetrics().horizontalAdvance(QString::fromLatin1(pane.text)) + 12);
        m_wndStatusBar->addPermanentWidget(label);
        m_indicators[pane.id] = label;
    }

    // The dialog bar, in its own row below the toolbar; top or bottom only.
    m_wndMyDialogBar = new QToolBar(QStringLiteral("My Dialog Bar"), this);
    m_wndMyDialogBar->setObjectName(QStringLiteral("dialogBar"));
    m_wndMyDialogBar->setAllowedAreas(Qt::TopToolBarArea | Qt::BottomToolBarArea);
    m_wndMyDialogBar->setFloatable(false);
    {
        // Laid out in dialog units of the window's font.
        const QFontMetrics fm(font());
        const auto dx = [&](int du) { return du * fm.averageCharWidth() / 4; };
        const auto dy = [&](int du) { return du * fm.height() / 8; };
        auto* page = new QWidget(m_wndMyDialogBar);
        page->setObjectName(QStringLiteral("dialogBarPage"));
        auto* text = new QLabel(QStringLiteral("TODO: add controls here"), page);
        text->setObjectName(QStringLiteral("dialogBarText"));
        const int textWidth = std::max(dx(80), text->sizeHint().width());
        const int textHeight = std::max(dy(8), text->sizeHint().height());
        text->setGeometry(dx(5), std::max(0, (std::max(dy(19), textHeight) - textHeight) / 2), textWidth,
                          textHeight);
        page->setFixedSize(std::max(dx(200), dx(5) + textWidth), std::max(dy(19), textHeight));
        m_wndMyDialogBar->addWidget(page);
    }
    addToolBarBreak(Qt::TopToolBarArea);
    addToolBar(Qt::TopToolBarArea, m_wndMyDialogBar);

    // Bar toggles: checked while the bar shows.
    const auto toggle = [this](QAction* action, QWidget* shown) {
        action->setCheckable(true);
        connect(action, &QAction::triggered, this, [shown](bool on) { shown->setVisible(on); });
        SetUpdateRule(action->data().toInt(), [shown](QAction* a) {
            a->setEnabled(true);
            a->setChecked(!shown->isHidden());
        });
    };
    toggle(viewToolbar, m_wndToolBar);
    toggle(viewStatus, m_wndStatusBar);
    toggle(viewDialogBar, m_wndMyDialogBar);
    SetHandler(ID_APP_EXIT, [this] { close(); });

    // Lock keys: polled, and refreshed on every key event of the program.
    m_pIndicatorTimer = new QTimer(this);
    m_pIndicatorTimer->setInterval(kIndicatorPollMs);
    connect(m_pIndicatorTimer, &QTimer::timeout, this, &CMainFrame::UpdateIndicators);
    if (m_keyboard.Available()) {
        m_pIndicatorTimer->start();
    }
    qApp->installEventFilter(this);
    UpdateIndicators();
    return true;
}

bool CMainFrame::OnCreateClient() {
    m_wndSplitter = new QSplitter(Qt::Horizontal, this);
    m_wndSplitter->setObjectName(QStringLiteral("splitter"));
    m_wndSplitter->setChildrenCollapsible(false);
    auto* rooms = new CServerView(m_wndSplitter);
    auto* chatters = new CDetailView(m_wndSplitter);
    m_wndSplitter->addWidget(rooms);
    m_wndSplitter->addWidget(chatters);
    rooms->SetDetailView(chatters);
    // The room list keeps its width; the chatter list takes the rest.
    m_wndSplitter->setStretchFactor(0, 0);
    m_wndSplitter->setStretchFactor(1, 1);
    rooms->setMinimumWidth(0);
    const int total = std::max(width(), kRoomListWidth + 200);
    m_wndSplitter->setSizes({kRoomListWidth, total - kRoomListWidth});
    setCentralWidget(m_wndSplitter);
    rooms->OnInitialUpdate();
    chatters->OnInitialUpdate();
    return true;
}

QAction* CMainFrame::Action(int commandId) const {
    const auto it = m_actions.find(commandId);
    return it == m_actions.end() ? nullptr : it->second;
}

void CMainFrame::SetUpdateRule(int commandId, UpdateRule rule) {
    m_rules[commandId] = std::move(rule);
}

void CMainFrame::SetHandler(int commandId, std::function<void()> handler) {
    QAction* action = Action(commandId);
    if (action == nullptr) {
        return;
    }
    m_handled[commandId] = true;
    connect(action, &QAction::triggered, this, [this, handler = std::move(handler)] {
        handler();
        UpdateCommandUI();
    });
    UpdateCommandUI();
}

void CMainFrame::UpdateCommandUI() {
    for (const auto& [id, action] : m_actions) {
        const auto rule = m_rules.find(id);
        if (rule != m_rules.end()) {
            rule->second(action);
        } else {
            action->setEnabled(m_handled.count(id) != 0);
        }
    }
}

QWidget* CMainFrame::GetPane(int row, int col) const {
    if (m_wndSplitter == nullptr || row != 0 || col < 0 || col >= m_wndSplitter->count()) {
        return nullptr;
    }
    return m_wndSplitter->widget(col);
}

CServerView* CMainFrame::GetServerView() const {
    return qobject_cast<CServerView*>(GetPane(0, 0));
}

CDetailView* CMainFrame::GetDetailView() const {
    return qobject_cast<CDetailView*>(GetPane(0, 1));
}

QString CMainFrame::IndicatorText(int indicatorId) const {
    const auto it = m_indicators.find(indicatorId);
    return it == m_indicators.end() ? QString() : it->second->text();
}

void CMainFrame::SetKeyStateSource(std::function<LockKeyState()> source) {
    m_keySource = std::move(source);
    UpdateIndicators();
}

void CMainFrame::UpdateIndicators() {
    if (m_indicators.empty() || !m_keySource) {
        return;
    }
    const LockKeyState s = m_keySource();
    const std::pair<int, bool> states[] = {
        {ID_INDICATOR_CAPS, s.caps}, {ID_INDICATOR_NUM, s.num}, {ID_INDICATOR_SCRL, s.scroll}};
    for (const auto& [id, on] : states) {
        QLabel* label = m_indicators[id];
        const QString text = on ? label->property("paneText").toString() : QString();
        if (label->text() != text) {
            label->setText(text);
        }
    }
}

bool CMainFrame::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::KeyPress || event->type() == QEvent::KeyRelease) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_CapsLock || key == Qt::Key_NumLock || key == Qt::Key_ScrollLock) {
            // The server applies the lock after the event: look again shortly.
            QTimer::singleShot(0, this, &CMainFrame::UpdateIndicators);
        }
    } else if (event->type() == QEvent::WindowActivate && watched == this) {
        UpdateIndicators();
    }
    return QMainWindow::eventFilter(watched, event);
}

QMenu* CMainFrame::createPopupMenu() {
    // No bar menu on right-click: the View menu holds the toggles.
    return nullptr;
}

void CMainFrame::SetListenText(const QString& text) {
    if (m_pListenPane != nullptr) {
        m_pListenPane->setText(text);
    }
}

QString CMainFrame::ListenText() const {
    return m_pListenPane != nullptr ? m_pListenPane->text() : QString();
}

void CMainFrame::closeEvent(QCloseEvent* event) {
    if (m_closeQuery && !m_closeQuery()) {
        event->ignore();
        return;
    }
    if (m_onClose) {
        m_onClose();
    }
    event->accept();
}

}  // namespace server
