/*
 * Builds the client, runs it and takes it down. InitInstance creates the socket loop, main frame,
 * encoder driver and single document in dependency order and gives the frame its commands; the
 * document reaches dialogs, status panes, timers and waits through CClientUi and the broadcast
 * through CEncoderControl. The file commands need a start-up that succeeded, as they use the frame
 * and document without checking. Flags in CClientUi tell boxes and waits when the window is
 * closing or gone. ExitInstance is called by Run and by the destructor, and the second call finds
 * the loop gone and does nothing.
 */
#include "client/ui/ChatClientApp.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QPrintDialog>
#include <QPrinter>
#include <QSettings>
#include <QTimer>

#include "client/chatwindow/CreateRoomDlg.h"
#include "client/core/Resource.h"
#include "client/media/ChatView.h"
#include "client/media/EncoderImpl.h"
#include "client/media/EncoderPropWnd.h"
#include "client/ui/AboutBox.h"
#include "client/ui/ChatOptions.h"
#include "client/ui/DesktopNotifier.h"
#include "client/ui/LoginBox.h"
#include "client/ui/MainFrame.h"
#include "client/ui/QtChatWindows.h"
#include "net/Loop.h"
#include "net/qt/QtLoopBridge.h"

namespace client::ui {

namespace {

// Together with the application name this decides where QSettings keeps the recent file list: a
// changed string starts an empty list.
constexpr const char* kProfileCompany = "Local AppWizard-Generated Applications";
constexpr int kRecentFiles = 4;

}  // namespace

// --- the program's side of the commands ---

struct CClientUi::Timer {
    QTimer timer;
    // Empty while the timer is idle: SetTimer fills it, firing takes it out and KillTimer clears
    // it.
    std::function<void()> fn;
};

CClientUi::CClientUi(net::CLoop& loop) : m_loop(loop) {}

// Defined here because Timer is complete only in this file and the map's unique_ptrs need its
// destructor.
CClientUi::~CClientUi() = default;

void CClientUi::SetTimer(int id, int ms, std::function<void()> fn) {
    // A QTimer needs a Qt event loop; without an application object the request is dropped and fn
    // never runs.
    if (QCoreApplication::instance() == nullptr) {
        return;
    }
    // One slot per id, made on first use and kept, so the timeout is connected once and later
    // calls only swap the function and restart the clock.
    std::unique_ptr<Timer>& slot = m_timers[id];
    if (!slot) {
        slot = std::make_unique<Timer>();
        slot->timer.setSingleShot(true);
        QObject::connect(&slot->timer, &QTimer::timeout, [this, id] {
            auto it = m_timers.find(id);
            if (it == m_timers.end()) {
                return;
            }
            // The function may set this timer again.
            std::function<void()> due = std::move(it->second->fn);
            // A moved-from std::function has unspecified content, so it is emptied before the
            // call. Clearing it afterwards would wipe out a function that due() has just set.
            it->second->fn = nullptr;
            if (due) {
                due();
            }
        });
    }
    slot->fn = std::move(fn);
    // Starting a running timer starts it over: SetTimer(1, 500, f) and, 200 ms later, SetTimer(1,
    // 500, g) run g once, 700 ms after the first call, and f not at all.
    slot->timer.start(ms);
}

void CClientUi::KillTimer(int id) {
    auto it = m_timers.find(id);
    if (it != m_timers.end()) {
        // The slot stays in the map, since this may be called from the timer's own function, where
        // erasing it would destroy the QTimer in the middle of its signal.
        it->second->timer.stop();
        it->second->fn = nullptr;
    }
}

void CClientUi::ShowReconnectState(const std::string& text) {
    if (m_pFrame) {
        m_pFrame->ShowReconnect(QString::fromStdString(text));
    }
}

void CClientUi::SetSessionTitle(const std::string& text) {
    if (m_pFrame) {
        m_pFrame->SetSessionTitle(QString::fromStdString(text));
    }
}

core::MsgBoxResult CClientUi::MessageBox(const std::string& text, core::MsgBoxButtons buttons) {
    // Comes before the replaceable function, so that one is not asked either. The answers are No
    // for YesNo, Ok for Ok and Cancel for OkCancel.
    if (m_bClosing) {
        return buttons == core::MsgBoxButtons::YesNo
                   ? core::MsgBoxResult::No
                   : (buttons == core::MsgBoxButtons::Ok ? core::MsgBoxResult::Ok
                                                         : core::MsgBoxResult::Cancel);
    }
    if (m_messageBoxFn) {
        return m_messageBoxFn(text, buttons);
    }
    QMessageBox box(QMessageBox::NoIcon, QString::fromLatin1(core::kAppTitle), QString::fromStdString(text),
                    QMessageBox::NoButton, m_pFrame);
    switch (buttons) {
        case core::MsgBoxButtons::Ok:
            box.setStandardButtons(QMessageBox::Ok);
            break;
        case core::MsgBoxButtons::OkCancel:
            box.setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel);
            break;
        case core::MsgBoxButtons::YesNo:
            box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
            break;
    }
    switch (box.exec()) {
        case QMessageBox::Ok:
            return core::MsgBoxResult::Ok;
        case QMessageBox::Yes:
            return core::MsgBoxResult::Yes;
        case QMessageBox::No:
            return core::MsgBoxResult::No;
        default:
            return buttons == core::MsgBoxButtons::YesNo ? core::MsgBoxResult::No
                                                         : core::MsgBoxResult::Cancel;
    }
}

bool CClientUi::RunLoginDialog(core::LoginValues& values) {
    if (m_bClosing) {
        return false;
    }
    if (m_loginFn) {
        return m_loginFn(values);
    }
    CLoginBox box(m_pFrame);
    if (box.exec() != QDialog::Accepted) {
        return false;
    }
    // The box's accept() has filled these members; a cancelled box leaves the caller's values
    // untouched.
    values.userName = box.m_strUserName;
    values.serverAddress = box.m_strServerAddress;
    values.serverPort = box.m_nServerPort;
    return true;
}

bool CClientUi::RunCreateRoomDialog(std::string& name) {
    if (m_createRoomFn) {
        return m_createRoomFn(name);
    }
    chatwindow::CCreateRoomDlg dlg(m_pFrame);
    if (dlg.exec() != QDialog::Accepted) {
        return false;
    }
    name = dlg.m_strRoomName;
    return true;
}

void CClientUi::RunEncoderOptions() {
    if (!m_pEncoderDriver) {
        return;
    }
    media::CEncoderPropWnd wnd(*m_pEncoderDriver, m_pFrame);
    wnd.exec();
}

void CClientUi::SetStatusPane(int pane, uint32_t id, const std::string& text) {
    if (m_pFrame) {
        m_pFrame->SetPane(pane, id, text);
    }
}

bool CClientUi::WaitUntil(const std::function<bool()>& done, int timeoutMs) {
    if (done()) {
        return true;
    }
    if (m_bShuttingDown || QCoreApplication::instance() == nullptr) {
        return m_loop.RunUntil(done, timeoutMs);
    }
    // A nested loop keeps the window painting and answering while the socket
    // events come in through the loop bridge.
    QEventLoop loop;
    QElapsedTimer clock;
    clock.start();
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        // Checked about every 5 ms. With timeoutMs 1000 the first tick at or past 1000 ms ends the
        // wait; a closing window ends it at the next tick.
        if (done() || m_bClosing || clock.elapsed() >= timeoutMs) {
            loop.quit();
        }
    });
    poll.start(5);
    loop.exec();
    // Asked again rather than remembering why the loop ended, so a condition met at the last
    // moment still counts, even after a timeout.
    return done();
}

// --- the encoder ---

bool CEncoderControl::IsAvailable() const {
    return m_driver.GetEncoder() != nullptr;
}

int32_t CEncoderControl::GetRunState() const {
    return m_driver.GetRunState();
}

int32_t CEncoderControl::GetBroadcastPort() {
    // Stays 0 when the driver does not write a port.
    int32_t port = 0;
    m_driver.GetBroadcastPort(port);
    return port;
}

void CEncoderControl::StartEncoding() {
    m_driver.StartEncoding();
}

void CEncoderControl::StopEncoding() {
    m_driver.StopEncoding();
}

void CEncoderControl::SetViewerAddresses(const std::vector<std::string>& addresses) {
    m_driver.SetViewerAddresses(addresses);
}

bool CEncoderControl::StartsInRoom() const {
    return media::CEncoderImpl::WantsBroadcast();
}

std::string CEncoderControl::UnavailableNotice() const {
    return media::CEncoderImpl::UnavailableNotice();
}

// --- the application ---

CChatClientApp::CChatClientApp() = default;

CChatClientApp::~CChatClientApp() {
    ExitInstance();
}

bool CChatClientApp::InitInstance(const QStringList& args, const Options& options) {
    try {
        // An exception here is taken as a failed start. The loop pointer then stays empty, so
        // ExitInstance has nothing to undo.
        m_pLoop = std::make_unique<net::CLoop>();
    } catch (...) {
        QMessageBox::critical(nullptr, QString::fromLatin1(core::kAppTitle),
                              QStringLiteral("Windows sockets initialization failed."));
        return false;
    }
    m_pBridge = std::make_unique<net::CQtLoopBridge>(*m_pLoop);

    // Set before OpenDocumentFile makes its QSettings, because a QSettings without arguments takes
    // its location from these two names.
    QCoreApplication::setOrganizationName(QString::fromLatin1(kProfileCompany));
    QCoreApplication::setApplicationName(QString::fromLatin1(core::kAppTitle));

    m_pUi = std::make_unique<CClientUi>(*m_pLoop);
    m_pEncoderDriver = std::make_unique<media::CEncoderImpl>();
    m_pEncoder = std::make_unique<CEncoderControl>(*m_pEncoderDriver);
    m_pUi->m_pEncoderDriver = m_pEncoderDriver.get();

    m_pFrame = new CMainFrame();
    if (m_pFrame->statusBar() == nullptr) {
        delete m_pFrame;
        // Cleared so that ExitInstance, which the destructor still calls, does not delete the
        // frame twice.
        m_pFrame = nullptr;
        return false;
    }
    m_pUi->m_pFrame = m_pFrame;
    // Using the frame as context object ends this connection with the frame. A WaitUntil under way
    // sees the flag at its next tick.
    QObject::connect(m_pFrame, &CMainFrame::Closing, m_pFrame, [this] { m_pUi->m_bClosing = true; });
    m_pOptions = std::make_unique<CChatOptions>();
    m_pOptions->Load();
    m_pNotifier = std::make_unique<CDesktopNotifier>();
    m_pWindows = std::make_unique<CQtChatWindowFactory>(m_pFrame, m_pFrame->GetActiveView());
    m_pWindows->SetRoomWindowServices(m_pOptions.get(), m_pNotifier.get());
    m_pDoc = std::make_unique<core::CChatDoc>(*m_pLoop, m_pUi.get(), m_pWindows.get(), m_pEncoder.get());
    QObject::connect(m_pFrame, &CMainFrame::ReconnectCancelRequested, m_pFrame,
                     [this] { m_pDoc->CancelReconnect(); });
    m_pFrame->GetActiveView()->OnInitialUpdate();
    InstallCommands();

    // The standard command line: a file name opens that file as the document.
    for (int i = 1; i < args.size(); ++i) {
        // args[0] is the program's own name, so the scan starts at 1. Of prog -x a.txt b.txt only
        // a.txt is opened.
        if (!args[i].startsWith(QLatin1Char('-'))) {
            OpenDocumentFile(args[i]);
            break;
        }
    }

    if (options.showWindow) {
        m_pFrame->show();
        m_pFrame->update();
    }

    // The encoder reports through the program's boxes and the main window's status bar.
    m_pEncoderDriver->SetMessageBoxHandler([](const std::string& text, media::CEncoderImpl::EIcon icon) {
        QMessageBox box(
            icon == media::CEncoderImpl::EIcon::Error ? QMessageBox::Critical : QMessageBox::NoIcon,
            QString::fromLatin1(core::kAppTitle), QString::fromStdString(text), QMessageBox::Ok);
        box.exec();
    });
    m_pEncoderDriver->SetStatusPaneHandler([this](int pane, uint32_t id, const std::string& text) {
        if (m_pFrame) {
            m_pFrame->SetPane(pane, id, text);
        }
    });
    // Set up last, once the handlers above are in place to take what it reports. ExitInstance
    // releases the encoder only when the flag is set.
    if (options.initEncoder) {
        m_pEncoderDriver->Initialize();
        m_bEncoderSetUp = true;
    }
    return true;
}

void CChatClientApp::InstallCommands() {
    using commands::CommandRules;
    core::CChatDoc* doc = m_pDoc.get();
    media::CEncoderImpl* encoder = m_pEncoderDriver.get();
    CChatOptions* options = m_pOptions.get();
    // A row pairs a command id with its action and, where given, a test of the present state. The
    // plain pointers captured here stay good because ExitInstance deletes the frame, which is
    // given the commands, before the document and the options.
    const std::pair<commands::CommandId, CommandRules> table[] = {
        {core::ID_FILE_CONNECT, {[doc] { doc->OnFileConnect(); }, [doc] { return doc->CanConnect(); }}},
        {core::ID_FILE_DISCONNECT,
         {[doc] { doc->OnFileDisconnect(); }, [doc] { return doc->CanDisconnect(); }}},
        {core::ID_APP_EXIT, {[this] { m_pFrame->close(); }}},
        {core::ID_TOOLS_ENCODER_OPTIONS, {[doc] { doc->OnToolsEncoderOptions(); }}},
        {core::ID_TOOLS_JOIN_CHAT, {[doc] { doc->OnToolsJoinChat(); }, [doc] { return doc->CanJoinChat(); }}},
        {core::ID_TOOLS_START_OWN_CHAT,
         {[doc] { doc->OnToolsStartOwnChat(); }, [doc] { return doc->CanStartOwnChat(); }}},
        {core::ID_TOOLS_START_ENCODER,
         {[doc] { doc->OnToolsStartEncoder(); }, [doc] { return doc->CanStartEncoder(); }}},
        {core::ID_TOOLS_STOP_ENCODER,
         {[doc] { doc->OnToolsStopEncoder(); }, [doc] { return doc->CanStopEncoder(); }}},
        // The toggles are kept in the settings store and work with or without a broadcast.
        {core::ID_TOOLS_CAMERA,
         CommandRules::Toggle([encoder] { encoder->SetCameraOn(!media::CEncoderImpl::IsCameraOn()); },
                              [] { return media::CEncoderImpl::IsCameraOn(); })},
        {core::ID_TOOLS_MICROPHONE_MUTE,
         CommandRules::Toggle(
             [encoder] { encoder->SetMicrophoneMuted(!media::CEncoderImpl::IsMicrophoneMuted()); },
             [] { return media::CEncoderImpl::IsMicrophoneMuted(); })},
        {core::ID_APP_ABOUT, {[this] { OnAppAbout(); }}},
        {core::ID_VIEW_TIME_STAMPS,
         CommandRules::Toggle([options] { options->SetShowTimes(!options->ShowTimes()); },
                              [options] { return options->ShowTimes(); })},
        {core::ID_VIEW_NOTIFICATIONS,
         CommandRules::Toggle([options] { options->SetNotifications(!options->Notifications()); },
                              [options] { return options->Notifications(); })},
        {core::ID_FILE_NEW, {[this] { OnFileNew(); }}},
        {core::ID_FILE_OPEN, {[this] { OnFileOpen(); }}},
        {core::ID_FILE_SAVE, {[this] { OnFileSave(); }}},
        {core::ID_FILE_PRINT_SETUP, {[this] { OnFilePrintSetup(); }}},
        {core::ID_FILE_PRINT, {[this] { m_pFrame->GetActiveView()->OnFilePrint(); }}},
    };
    for (const auto& [id, rules] : table) {
        m_pFrame->SetCommand(id, rules);
    }
}

int CChatClientApp::Run() {
    const int code = QApplication::exec();
    // Widgets have to be destroyed while the QApplication still exists, so shut-down happens here
    // and does not wait for the destructor.
    ExitInstance();
    return code;
}

void CChatClientApp::ExitInstance() {
    if (!m_pLoop) {
        return;
    }
    if (m_pUi) {
        // Set before anything is deleted: a wait started during the drain below then runs the
        // socket loop directly and needs no Qt event loop.
        m_pUi->m_bShuttingDown = true;
    }
    if (m_pEncoderDriver) {
        // Reports the encoder makes during shut-down, Release() included, must not open a box or
        // reach for the frame.
        m_pEncoderDriver->SetStatusPaneHandler(nullptr);
        m_pEncoderDriver->SetMessageBoxHandler(nullptr);
    }
    // The frame goes first, with the view, its players and the room windows.
    if (m_pUi) {
        // Cleared before the delete, so calls arriving while the frame is being destroyed do not
        // use it.
        m_pUi->m_pFrame = nullptr;
    }
    delete m_pFrame;
    m_pFrame = nullptr;
    if (m_pDoc) {
        m_pDoc->DrainAndClose();
    }
    // Users go before what they use: the document was given the factory, the factory the options
    // and the notifier, and the bridge was built on the loop.
    m_pDoc.reset();
    m_pWindows.reset();
    m_pNotifier.reset();
    m_pOptions.reset();
    m_pBridge.reset();
    m_pLoop.reset();
    if (m_bEncoderSetUp) {
        // Stops a running broadcast while the media framework is still whole.
        m_pEncoderDriver->Release();
        m_bEncoderSetUp = false;
    }
}

void CChatClientApp::OnFileNew() {
    // The only document is kept, connection included; only its title and
    // the view's first update start over.
    m_strPathName.clear();
    m_pFrame->SetDocumentTitle(QObject::tr("Untitled"));
    m_pFrame->GetActiveView()->OnInitialUpdate();
}

void CChatClientApp::OnFileOpen() {
    const QString path = QFileDialog::getOpenFileName(m_pFrame, QObject::tr("Open"));
    if (!path.isEmpty()) {
        OpenDocumentFile(path);
    }
}

bool CChatClientApp::OpenDocumentFile(const QString& path) {
    // Opening resets the document, which ends the connection; the document
    // has no content, so nothing is read.
    m_pDoc->DrainAndClose();
    m_strPathName = path;
    m_pFrame->SetDocumentTitle(QFileInfo(path).fileName());
    QSettings settings;
    QStringList recent = settings.value(QStringLiteral("Recent File List")).toStringList();
    // Removing first keeps the list free of repeats: opening c with a, b, c, d stored gives c, a,
    // b, d, and opening e instead gives e, a, b, c.
    recent.removeAll(path);
    recent.prepend(path);
    while (recent.size() > kRecentFiles) {
        recent.removeLast();
    }
    settings.setValue(QStringLiteral("Recent File List"), recent);
    return true;
}

void CChatClientApp::OnFileSave() {
    QString path = m_strPathName;
    if (path.isEmpty()) {
        path = QFileDialog::getSaveFileName(m_pFrame, QObject::tr("Save As"));
    }
    // A cancelled dialog leaves the path empty, and then nothing is saved and nothing reported.
    if (!path.isEmpty() && !SaveDocumentFile(path)) {
        m_pUi->MessageBox("Could not save " + path.toStdString() + ".", core::MsgBoxButtons::Ok);
    }
}

bool CChatClientApp::SaveDocumentFile(const QString& path) {
    QFile file(path);
    // Creates the file, or empties one that exists. The path and title change only after this
    // worked, so a failed save leaves the document's name as it was.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        return false;
    }
    file.close();  // the document has no stored content
    m_strPathName = path;
    m_pFrame->SetDocumentTitle(QFileInfo(path).fileName());
    return true;
}

void CChatClientApp::OnFilePrintSetup() {
    static QPrinter printer;
    QPrintDialog dlg(&printer, m_pFrame);
    dlg.exec();
}

void CChatClientApp::OnAppAbout() {
    CAboutBox box(m_pFrame);
    box.exec();
}

}  // namespace client::ui
