/*
 * Builds the operator window in two stages, the bars first and then the splitter with its two
 * views, and keeps the lock-key panes current. Lock states flow from a replaceable source through
 * UpdateIndicators into the status bar labels, prompted by a timer, by lock-key events anywhere in
 * the program and by the window becoming active. Closing passes through closeEvent, which lets one
 * callback refuse and another clean up. Callbacks and the key source may be set before Create, but
 * the pane getters give null until it has run.
 */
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
    // The macro declares a function at the scope where it is used, so this wrapper has to stay
    // outside any namespace or the program will not link.
    Q_INIT_RESOURCE(server);
}

namespace server::console {

using commands::CommandId;
using commands::CommandRules;
using commands::CommandSpec;
using commands::kSeparator;

namespace {

// How often the lock-key panes look at the keyboard; key events in the window
// refresh them at once as well.
constexpr int kIndicatorPollMs = 250;

QString ToolIcon(const char* name) {
    return QStringLiteral(":/server/icons/%1.png").arg(QLatin1String(name));
}

}  // namespace

CMainFrame::CMainFrame(QWidget* parent) : CCommandFrame(parent) {
    InitConsoleResources();
    setObjectName(QStringLiteral("mainFrame"));
    setWindowIcon(ProgramIcon());
    // Captures this and reads the m_keyboard member, so the default source lives exactly as long
    // as the window.
    m_keySource = [this] { return m_keyboard.Read(); };
}

CMainFrame::~CMainFrame() {
    // qApp is null once the application object is gone, and then there is no filter left to
    // remove.
    if (qApp != nullptr) {
        qApp->removeEventFilter(this);
    }
}

// Meant for one call per window, since each stage makes new widgets. If the bars fail, the views
// are not built.
bool CMainFrame::Create() {
    return OnCreate() && OnCreateClient();
}

// The command table is filled first, because the menus and the toolbar name their entries by id
// alone. The toggles and Exit get their rules near the end, once the bars they act on exist.
bool CMainFrame::OnCreate() {
    // Commands, with the program's menu texts, prompts ("status bar text\ntool tip") and pictures.
    AddCommands({
        {ID_START, QStringLiteral("Start"), QStringLiteral("Open the chat service to clients\nStart")},
        {ID_APP_EXIT, QStringLiteral("E&xit"),
         QStringLiteral("Quit the application; prompts to save documents\nExit")},
        {ID_EDIT_UNDO, QStringLiteral("&Undo\tCtrl+Z"), QStringLiteral("Undo the last action\nUndo")},
        {ID_EDIT_CUT, QStringLiteral("Cu&t\tCtrl+X"),
         QStringLiteral("Cut the selection and put it on the Clipboard\nCut"), ToolIcon("cut")},
        {ID_EDIT_COPY, QStringLiteral("&Copy\tCtrl+C"),
         QStringLiteral("Copy the selection and put it on the Clipboard\nCopy"), ToolIcon("copy")},
        {ID_EDIT_PASTE, QStringLiteral("&Paste\tCtrl+V"), QStringLiteral("Insert Clipboard contents\nPaste"),
         ToolIcon("paste")},
        CommandSpec(ID_VIEW_TOOLBAR, QStringLiteral("&Toolbar"),
                    QStringLiteral("Show or hide the toolbar\nToggle ToolBar"))
            .Checkable(),
        CommandSpec(ID_VIEW_STATUS_BAR, QStringLiteral("&Status Bar"),
                    QStringLiteral("Show or hide the status bar\nToggle StatusBar"))
            .Checkable(),
        CommandSpec(ID_VIEW_MY_DIALOG_BAR, QStringLiteral("My Dialog Bar"),
                    QStringLiteral("Show or hide My Dialog Bar\nToggle My Dialog Bar"))
            .Checkable(),
        {ID_APP_ABOUT, QStringLiteral("&About VemorChatServer..."),
         QStringLiteral("Display program information, version number and copyright\nAbout"),
         ToolIcon("about")},
        {ID_FILE_NEW, QStringLiteral("&New"), QStringLiteral("Create a new document\nNew"), ToolIcon("new"),
         QKeySequence(Qt::CTRL | Qt::Key_N)},
        {ID_FILE_OPEN, QStringLiteral("&Open..."), QStringLiteral("Open an existing document\nOpen"),
         ToolIcon("open"), QKeySequence(Qt::CTRL | Qt::Key_O)},
        {ID_FILE_SAVE, QStringLiteral("&Save"), QStringLiteral("Save the active document\nSave"),
         ToolIcon("save"), QKeySequence(Qt::CTRL | Qt::Key_S)},
        {ID_FILE_PRINT, QStringLiteral("&Print..."), QStringLiteral("Print the active document\nPrint"),
         ToolIcon("print"), QKeySequence(Qt::CTRL | Qt::Key_P)},
    });

    // The menu.
    AddMenu(QStringLiteral("&File"), {ID_START, kSeparator, ID_APP_EXIT});
    AddMenu(QStringLiteral("&Edit"), {ID_EDIT_UNDO, kSeparator, ID_EDIT_CUT, ID_EDIT_COPY, ID_EDIT_PASTE});
    AddMenu(QStringLiteral("&View"), {ID_VIEW_TOOLBAR, ID_VIEW_STATUS_BAR});
    AddMenu(QStringLiteral("&Help"), {ID_APP_ABOUT});

    // The toolbar, docked at the top and free to move to any side.
    m_wndToolBar = new QToolBar(QStringLiteral("Standard"), this);
    m_wndToolBar->setObjectName(QStringLiteral("toolBar"));
    m_wndToolBar->setIconSize(QSize(16, 16));
    m_wndToolBar->setMovable(true);
    m_wndToolBar->setFloatable(true);
    m_wndToolBar->setAllowedAreas(Qt::AllToolBarAreas);
    AddItems(m_wndToolBar, {ID_FILE_NEW, ID_FILE_OPEN, ID_FILE_SAVE, kSeparator, ID_EDIT_CUT, ID_EDIT_COPY,
                            ID_EDIT_PASTE, kSeparator, ID_FILE_PRINT, kSeparator, ID_APP_ABOUT});
    addToolBar(Qt::TopToolBarArea, m_wndToolBar);

    // The status bar: the message pane, then the lock-key indicators.
    m_wndStatusBar = statusBar();
    m_wndStatusBar->setObjectName(QStringLiteral("statusBar"));
    auto* idle = new QLabel(QString::fromLatin1(kIdleMessage), m_wndStatusBar);
    idle->setObjectName(QStringLiteral("messagePane"));
    idle->setContentsMargins(2, 0, 2, 0);
    // The stretch of 1 gives this pane all the spare width. Added as a normal widget, it is
    // covered by temporary messages such as menu prompts, while the permanent panes to its right
    // stay in view.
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
        // The label starts empty and its text is kept as a property, from which UpdateIndicators
        // fetches it whenever the lock is on.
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
        // Horizontal units are quarters of the average character width, vertical ones eighths of
        // the font height. With a width of 7 and a height of 16, dx(80) is 560 / 4 = 140 and
        // dy(19) is 304 / 8 = 38. Multiplying first keeps the rounding loss below one pixel.
        const auto dx = [&](int du) { return du * fm.averageCharWidth() / 4; };
        const auto dy = [&](int du) { return du * fm.height() / 8; };
        auto* page = new QWidget(m_wndMyDialogBar);
        page->setObjectName(QStringLiteral("dialogBarPage"));
        auto* text = new QLabel(QStringLiteral("TODO: add controls here"), page);
        text->setObjectName(QStringLiteral("dialogBarText"));
        // The unit-based size is a minimum; a wider or taller size hint wins, so the text is not
        // cut off.
        const int textWidth = std::max(dx(80), text->sizeHint().width());
        const int textHeight = std::max(dy(8), text->sizeHint().height());
        // Centres the label vertically: a page 38 high and a text 16 high leave (38 - 16) / 2 = 11
        // above it. A text taller than dy(19) starts at 0.
        text->setGeometry(dx(5), std::max(0, (std::max(dy(19), textHeight) - textHeight) / 2), textWidth,
                          textHeight);
        // The page has no layout to size it, so its size is fixed here to hold at least the label
        // and its left margin.
        page->setFixedSize(std::max(dx(200), dx(5) + textWidth), std::max(dy(19), textHeight));
        m_wndMyDialogBar->addWidget(page);
    }
    // The break has to come before the bar is added, or the bar would join the toolbar's row.
    addToolBarBreak(Qt::TopToolBarArea);
    addToolBar(Qt::TopToolBarArea, m_wndMyDialogBar);

    // Bar toggles: checked while the bar shows.
    const std::pair<CommandId, QWidget*> toggles[] = {{ID_VIEW_TOOLBAR, m_wndToolBar},
                                                      {ID_VIEW_STATUS_BAR, m_wndStatusBar},
                                                      {ID_VIEW_MY_DIALOG_BAR, m_wndMyDialogBar}};
    // isHidden tells whether a bar was hidden explicitly, whereas isVisible is also false while
    // the window itself is not shown. The check marks are therefore right before the first show,
    // and toggling then still flips the bar's own state.
    for (const auto& [id, bar] : toggles) {
        SetCommand(id, CommandRules::Toggle([bar] { bar->setVisible(bar->isHidden()); },
                                            [bar] { return !bar->isHidden(); }));
    }
    // Goes through closeEvent, so Exit asks the same question as the window's close button.
    SetCommand(ID_APP_EXIT, {[this] { close(); }});

    // Lock keys: polled, and refreshed on every key event of the program.
    m_pIndicatorTimer = new QTimer(this);
    m_pIndicatorTimer->setInterval(kIndicatorPollMs);
    connect(m_pIndicatorTimer, &QTimer::timeout, this, &CMainFrame::UpdateIndicators);
    // Without a readable keyboard, polling would bring nothing new. The panes are then refreshed
    // only by events and by SetKeyStateSource.
    if (m_keyboard.Available()) {
        m_pIndicatorTimer->start();
    }
    // Installed on the application rather than on this window, so lock keys are noticed whichever
    // widget has the focus. The destructor takes the filter off again.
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
    // The order of these two calls sets the column numbers: GetServerView expects the rooms in
    // column 0 and GetDetailView the chatters in column 1.
    m_wndSplitter->addWidget(rooms);
    m_wndSplitter->addWidget(chatters);
    rooms->SetDetailView(chatters);
    // The room list keeps its width; the chatter list takes the rest.
    m_wndSplitter->setStretchFactor(0, 0);
    m_wndSplitter->setStretchFactor(1, 1);
    rooms->setMinimumWidth(0);
    // A window narrower than 700 counts as 700, so the chatter list is given at least 200. At a
    // width of 1000 the split is 500 and 500.
    const int total = std::max(width(), kRoomListWidth + 200);
    m_wndSplitter->setSizes({kRoomListWidth, total - kRoomListWidth});
    setCentralWidget(m_wndSplitter);
    rooms->OnInitialUpdate();
    chatters->OnInitialUpdate();
    return true;
}

// There is a single row, so any row but 0 gives null, as does a column outside the splitter or a
// call before the splitter exists.
QWidget* CMainFrame::GetPane(int row, int col) const {
    if (m_wndSplitter == nullptr || row != 0 || col < 0 || col >= m_wndSplitter->count()) {
        return nullptr;
    }
    return m_wndSplitter->widget(col);
}

CServerView* CMainFrame::GetServerView() const {
    // qobject_cast passes null through and also gives null for a widget of another class, so
    // callers get either the right view or nothing.
    return qobject_cast<CServerView*>(GetPane(0, 0));
}

CDetailView* CMainFrame::GetDetailView() const {
    return qobject_cast<CDetailView*>(GetPane(0, 1));
}

// An unknown id gives an empty text, the same answer as for a lock that is off.
QString CMainFrame::IndicatorText(int indicatorId) const {
    const auto it = m_indicators.find(indicatorId);
    return it == m_indicators.end() ? QString() : it->second->text();
}

// Takes effect at once rather than at the next poll. An empty function leaves the panes showing
// what they last showed.
void CMainFrame::SetKeyStateSource(std::function<LockKeyState()> source) {
    m_keySource = std::move(source);
    UpdateIndicators();
}

void CMainFrame::UpdateIndicators() {
    // A source can be set before the panes are built. Without this check the map lookup below
    // would insert a null label and then use it.
    if (m_indicators.empty() || !m_keySource) {
        return;
    }
    const LockKeyState s = m_keySource();
    const std::pair<int, bool> states[] = {
        {ID_INDICATOR_CAPS, s.caps}, {ID_INDICATOR_NUM, s.num}, {ID_INDICATOR_SCRL, s.scroll}};
    for (const auto& [id, on] : states) {
        QLabel* label = m_indicators[id];
        const QString text = on ? label->property("paneText").toString() : QString();
        // The timer brings this round four times a second, so a label is touched only when its
        // text really changes.
        if (label->text() != text) {
            label->setText(text);
        }
    }
}

// Sees the events of every object in the application, hence the test on watched for activation. It
// only looks: whether an event is swallowed is left to the base class, so lock keys still reach
// their widgets.
bool CMainFrame::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::KeyPress || event->type() == QEvent::KeyRelease) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_CapsLock || key == Qt::Key_NumLock || key == Qt::Key_ScrollLock) {
            // The server applies the lock after the event: look again shortly.
            QTimer::singleShot(0, this, &CMainFrame::UpdateIndicators);
        }
    } else if (event->type() == QEvent::WindowActivate && watched == this) {
        // The locks may have changed while another program had the keyboard.
        UpdateIndicators();
    }
    return CCommandFrame::eventFilter(watched, event);
}

QMenu* CMainFrame::createPopupMenu() {
    // No bar menu on right-click: the View menu holds the toggles.
    return nullptr;
}

// Before OnCreate has made the pane, the text is dropped and not kept for later.
void CMainFrame::SetListenText(const QString& text) {
    if (m_pListenPane != nullptr) {
        m_pListenPane->setText(text);
    }
}

QString CMainFrame::ListenText() const {
    return m_pListenPane != nullptr ? m_pListenPane->text() : QString();
}

// The query comes first, so a refusal leaves everything untouched. The close handler then runs
// while the window and its views still exist, which lets it take down what they show. With neither
// callback set, the window simply closes.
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

}  // namespace server::console
