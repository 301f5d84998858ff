/*
 * Runs the operator console from start to exit. InitInstance builds the socket loop, its Qt
 * bridge, the document and the main window in that order, ties the window's commands to the
 * handlers here and then reads the command line. The document has no content to load or save:
 * opening a file resets the server, saving writes an empty file, and the path serves the title and
 * the recent-file list. OnCloseDocument destroys the document while the window may still exist, so
 * handlers check m_pDoc before using it. Messages, questions and file dialogs each go through one
 * method that a function object can replace.
 */
#include "server/console/ChatServerApp.h"

#include <uv.h>

#include <QApplication>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QPainter>
#include <QPrintDialog>
#include <QPrinter>
#include <QSaveFile>
#include <QScreen>
#include <QSettings>

#include "net/Loop.h"
#include "net/qt/QtLoopBridge.h"
#include "server/Limits.h"
#include "server/ServerDoc.h"
#include "server/console/AboutDlg.h"
#include "server/console/ConsoleIds.h"
#include "server/console/MainFrame.h"
#include "server/console/ServerView.h"

namespace server::console {

namespace {

constexpr const char* kRecentFileSection = "Recent File List";
constexpr const char* kRecentFileEntry = "File%1";

// QSettings can be neither copied nor moved; returning it works because C++17 builds the result
// directly in the caller's variable.
QSettings FrameworkSettings() {
    return QSettings(QString::fromLatin1(kSettingsCompany), QString::fromLatin1(kAppTitle));
}

}  // namespace

CChatServerApp::CChatServerApp(QObject* parent) : QObject(parent), m_nStartPort(kDefaultPort) {
    m_loopFactory = &CChatServerApp::StartSocketLayer;
}

// The document refers to the loop and the bridge was built on it, so the loop goes last. If the
// window's close handler has already run, OnCloseDocument returns at once.
CChatServerApp::~CChatServerApp() {
    OnCloseDocument();
    m_pMainWnd.reset();
    m_pBridge.reset();
    m_pLoop.reset();
}

std::unique_ptr<net::CLoop> CChatServerApp::StartSocketLayer() {
    auto loop = std::make_unique<net::CLoop>();
    // A loop without its system poller cannot deliver a single socket event.
    if (uv_backend_fd(loop->Raw()) < 0) {
        return nullptr;
    }
    return loop;
}

bool CChatServerApp::InitInstance(const QStringList& args) {
    // 1. The socket layer.
    m_pLoop = m_loopFactory ? m_loopFactory() : nullptr;
    // Covers an empty factory as well as one that returned no loop. There is no window yet, so the
    // message box has no parent.
    if (!m_pLoop) {
        MessageBox(QString::fromLatin1(kSocketsInitFailed));
        return false;
    }
    m_pBridge = std::make_unique<net::CQtLoopBridge>(*m_pLoop);

    // 2.-3. The framework's own settings: the recent-file list.
    LoadStdProfileSettings();

    // 4. The single document, its frame and views.
    m_pDoc = std::make_unique<CServerDoc>(*m_pLoop);
    m_pMainWnd = std::make_unique<CMainFrame>();
    if (!m_pMainWnd->Create()) {
        m_pMainWnd.reset();
        m_pDoc.reset();
        return false;
    }
    // The document finds the room list as the splitter's pane (0, 0) on its first room.
    CMainFrame* frame = m_pMainWnd.get();
    // The finder keeps a bare pointer to the frame, so it must not be called once the frame is
    // gone; OnCloseDocument clears it.
    m_pDoc->SetRoomViewFinder([frame]() -> IRoomView* { return frame->GetServerView(); });

    frame->SetCommand(ID_START, {[this] { OnStart(); }, [this] { return OnUpdateStart(); }});
    frame->SetCommand(ID_APP_ABOUT, {[this] { OnAppAbout(); }});
    frame->SetCommand(ID_FILE_NEW, {[this] { OnFileNew(); }});
    frame->SetCommand(ID_FILE_OPEN, {[this] { OnFileOpen(); }});
    frame->SetCommand(ID_FILE_SAVE, {[this] { OnFileSave(); }});
    frame->SetCommand(ID_FILE_PRINT, {[this] { OnFilePrint(); }});
    frame->SetCloseHandler([this] { OnCloseDocument(); });
    frame->SetCloseQuery([this] { return QueryClose(); });

    // 5. The command line: a document to open, or a new one.
    QString document;
    bool startNow = false;
    for (int i = 1; i < args.size(); ++i) {
        const QString& arg = args[i];
        if (arg == QLatin1String("--start")) {
            startNow = true;
        } else if (arg == QLatin1String("--port") || arg.startsWith(QLatin1String("--port="))) {
            // Takes both spellings. "--port=8080" is longer than 6 characters, so the value is
            // what follows position 7, "8080"; a bare "--port" takes the next argument and moves i
            // past it. "--port=" yields an empty value, which toInt rejects below. "--listen"
            // works the same way with 8 and 9.
            const QString value = arg.size() > 6 ? arg.mid(7) : (i + 1 < args.size() ? args[++i] : QString());
            bool ok = false;
            const int port = value.toInt(&ok);
            // Port 0 is allowed and lets the system choose a free port.
            if (!ok || port < 0 || port > 65535) {
                MessageBox(QStringLiteral("Invalid port \"%1\".").arg(value));
                m_pMainWnd.reset();
                m_pDoc.reset();
                return false;
            }
            m_nStartPort = port;
        } else if (arg == QLatin1String("--listen") || arg.startsWith(QLatin1String("--listen="))) {
            const QString value = arg.size() > 8 ? arg.mid(9) : (i + 1 < args.size() ? args[++i] : QString());
            if (value.isEmpty()) {
                MessageBox(QStringLiteral("--listen needs a local address, for example 127.0.0.1."));
                m_pMainWnd.reset();
                m_pDoc.reset();
                return false;
            }
            m_strListenAddress = value.toStdString();
        } else if (arg.startsWith(QLatin1String("--"))) {
            MessageBox(QStringLiteral("Unknown option \"%1\" (VemorChatServer --help lists them).").arg(arg));
            m_pMainWnd.reset();
            m_pDoc.reset();
            return false;
        } else if (document.isEmpty() && !arg.startsWith(QLatin1Char('-'))) {
            // Only the first plain argument names the document; later ones, and arguments with a
            // single dash, are passed over.
            document = arg;
        }
    }
    if (document.isEmpty()) {
        m_pDoc->OnNewDocument();
        SetPathName(QString());
    } else if (!OpenDocumentFile(document)) {
        m_pMainWnd.reset();
        m_pDoc.reset();
        return false;
    }

    // 6. Show the window.
    frame->resize(1000, 640);
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->availableGeometry();
        // At most nine tenths of the usable screen: an area of 1024 x 600 gives 921 x 540, while
        // 1920 x 1040 leaves the full 1000 x 640.
        frame->resize(std::min(1000, area.width() * 9 / 10), std::min(640, area.height() * 9 / 10));
        frame->move(area.center() - frame->rect().center());
    }
    frame->show();
    frame->UpdateCommandUI();
    // Starting waits until the window shows, so a failure message has a visible parent. A failed
    // start does not make InitInstance fail, and the commands are refreshed because OnStart
    // changes m_bStarted.
    if (startNow) {
        OnStart();
        frame->UpdateCommandUI();
    }
    return true;
}

void CChatServerApp::OnStart() {
    CServerDoc* doc = GetServerDoc();
    if (doc == nullptr || m_bStarted) {
        return;
    }
    // Stays false when listening fails, so the guard above lets the operator try again.
    m_bStarted = doc->StartServer(m_strListenAddress, m_nStartPort);
    UpdateListenPane();
    if (!m_bStarted) {
        // Silence here left an empty window over a server that was already running.
        const std::string address = m_strListenAddress.empty() ? "0.0.0.0" : m_strListenAddress;
        MessageBox(QStringLiteral("Cannot listen on %1: %2.\n\nStart stays available: choose it again once "
                                  "the port is free, or start VemorChatServer with --port N.")
                       .arg(AddressText(address, m_nStartPort), QString::fromStdString(doc->LastError())));
    }
}

void CChatServerApp::UpdateListenPane() {
    if (m_pMainWnd == nullptr) {
        return;
    }
    // Shows the port really bound, which differs from m_nStartPort when that is 0.
    const int port = m_pDoc ? m_pDoc->ListeningPort() : 0;
    const std::string address = m_strListenAddress.empty() ? "0.0.0.0" : m_strListenAddress;
    m_pMainWnd->SetListenText(port > 0 ? QStringLiteral("Listening on ") + AddressText(address, port)
                                       : QStringLiteral("Not listening"));
}

bool CChatServerApp::QueryClose() {
    const std::size_t clients = m_pDoc ? m_pDoc->m_connections.size() : 0;
    if (clients == 0) {
        return true;
    }
    return Question(clients == 1
                        ? QStringLiteral("1 client is connected. Exit and disconnect it?")
                        : QStringLiteral("%1 clients are connected. Exit and disconnect them?").arg(clients));
}

void CChatServerApp::OnAppAbout() {
    CAboutDlg about(m_pMainWnd.get());
    about.exec();
}

void CChatServerApp::OnFileNew() {
    if (m_pDoc == nullptr) {
        return;
    }
    // The document is never modified, so there is nothing to save first.
    if (m_pDoc->OnNewDocument()) {
        SetPathName(QString());
    }
    // The reset has destroyed the listener, so the pane has to be brought up to date.
    UpdateListenPane();
}

void CChatServerApp::OnFileOpen() {
    const QString path = AskFileName(false);
    if (!path.isEmpty()) {
        OpenDocumentFile(path);
    }
}

bool CChatServerApp::OpenDocumentFile(const QString& path) {
    if (m_pDoc == nullptr) {
        return false;
    }
    // The file is checked before anything is cleared: a file that cannot be
    // read leaves the server as it was.
    QFile file(path);
    // Opened only to learn whether it can be read; its contents are not looked at.
    if (!file.open(QIODevice::ReadOnly)) {
        MessageBox(QStringLiteral("Cannot open %1.").arg(QFileInfo(path).fileName()));
        return false;
    }
    file.close();
    // Opening clears the contents; the document stores nothing to load.
    m_pDoc->DeleteContents();
    UpdateListenPane();
    // The absolute form lets AddToRecentFileList, which compares plain strings, recognise a file
    // that was first given by a relative path.
    SetPathName(QFileInfo(path).absoluteFilePath());
    AddToRecentFileList(m_strPathName);
    return true;
}

void CChatServerApp::OnFileSave() {
    QString path = m_strPathName;
    if (path.isEmpty()) {
        path = AskFileName(true);
        if (path.isEmpty()) {
            return;
        }
    }
    SaveDocumentFile(path);
}

bool CChatServerApp::SaveDocumentFile(const QString& path) {
    // The document stores nothing: an empty file, written whole or not at all.
    QSaveFile file(path);
    // Until commit() succeeds, QSaveFile leaves a file already at this path untouched.
    if (!file.open(QIODevice::WriteOnly) || !file.commit()) {
        MessageBox(QStringLiteral("Cannot save %1.").arg(QFileInfo(path).fileName()));
        return false;
    }
    SetPathName(QFileInfo(path).absoluteFilePath());
    AddToRecentFileList(m_strPathName);
    return true;
}

void CChatServerApp::OnFilePrint() {
    if (m_pMainWnd == nullptr) {
        return;
    }
    QPrinter printer;
    printer.setDocName(
        QFileInfo(m_strPathName.isEmpty() ? QString::fromLatin1(kUntitled) : m_strPathName).fileName());
    QPrintDialog dialog(&printer, m_pMainWnd.get());
    if (dialog.exec() != QDialog::Accepted) {
        return;
    }
    // The room list as it shows, scaled to the page width.
    QWidget* view = m_pMainWnd->GetServerView();
    QPainter painter;
    if (view == nullptr || !painter.begin(&printer)) {
        return;
    }
    const QRectF page = printer.pageRect(QPrinter::DevicePixel);
    // The smaller ratio keeps the whole view on the page. For a page of 4800 x 6800, a view of 800
    // x 400 gives 6 and 17, so 6; a view of 800 x 2000 gives 6 and 3.4, so 3.4.
    const qreal scale = std::min(page.width() / view->width(), page.height() / view->height());
    painter.scale(scale, scale);
    view->render(&painter);
    painter.end();
}

void CChatServerApp::OnCloseDocument() {
    // Runs from the window's close handler and again from the destructor; the second call ends
    // here.
    if (!m_pDoc) {
        return;
    }
    // Listener and connections go first, without a word to the clients; the
    // rooms then go without touching the closing views.
    m_pDoc->DeleteContents();
    m_pDoc->SetRoomViewFinder(nullptr);
    m_pDoc->SetRoomView(nullptr);
    if (m_pMainWnd && m_pMainWnd->GetServerView()) {
        // Must come before m_pDoc.reset(), which deletes the rooms the view's rows stand for.
        m_pMainWnd->GetServerView()->ForgetRooms();
    }
    m_pDoc.reset();
    // With the document gone the port counts as 0, so the pane reads "Not listening".
    UpdateListenPane();
    SaveStdProfileSettings();
}

void CChatServerApp::MessageBox(const QString& text) {
    if (m_messageBox) {
        m_messageBox(text);
        return;
    }
    QMessageBox::warning(m_pMainWnd.get(), QString::fromLatin1(kAppTitle), text, QMessageBox::Ok);
}

bool CChatServerApp::Question(const QString& text) {
    if (m_question) {
        return m_question(text);
    }
    // No is the default button, so pressing Enter by habit does not confirm. Any answer but Yes
    // counts as a refusal.
    return QMessageBox::question(m_pMainWnd.get(), QString::fromLatin1(kAppTitle), text,
                                 QMessageBox::Yes | QMessageBox::No, QMessageBox::No) == QMessageBox::Yes;
}

QString CChatServerApp::AskFileName(bool save) {
    const QString suggestion = m_strPathName.isEmpty() ? QString::fromLatin1(kUntitled) : m_strPathName;
    if (m_fileDialog) {
        return m_fileDialog(save, suggestion);
    }
    const QString filter = QStringLiteral("All Files (*)");
    // Both dialogs return an empty string when cancelled, which the callers take as "do nothing".
    // Only the save dialog is given the suggested name.
    return save
               ? QFileDialog::getSaveFileName(m_pMainWnd.get(), QStringLiteral("Save As"), suggestion, filter)
               : QFileDialog::getOpenFileName(m_pMainWnd.get(), QStringLiteral("Open"), QString(), filter);
}

void CChatServerApp::SetPathName(const QString& path) {
    m_strPathName = path;
    UpdateFrameTitle();
}

void CChatServerApp::UpdateFrameTitle() {
    if (m_pMainWnd == nullptr) {
        return;
    }
    const QString name =
        m_strPathName.isEmpty() ? QString::fromLatin1(kUntitled) : QFileInfo(m_strPathName).fileName();
    m_pMainWnd->setWindowTitle(name + QStringLiteral(" - ") + QString::fromLatin1(kAppTitle));
}

void CChatServerApp::AddToRecentFileList(const QString& path) {
    // Removing first moves a known path to the front instead of listing it twice: adding c to a,
    // b, c gives c, a, b.
    m_recentFiles.removeAll(path);
    m_recentFiles.prepend(path);
    while (m_recentFiles.size() > kMaxRecentFiles) {
        m_recentFiles.removeLast();
    }
    SaveStdProfileSettings();
}

void CChatServerApp::LoadStdProfileSettings() {
    QSettings settings = FrameworkSettings();
    settings.beginGroup(QString::fromLatin1(kRecentFileSection));
    m_recentFiles.clear();
    for (int i = 1; i <= kMaxRecentFiles; ++i) {
        const QString path = settings.value(QString::fromLatin1(kRecentFileEntry).arg(i)).toString();
        // Skips gaps and repeats in the stored list: File1 = a, File2 empty, File3 = a and File4 =
        // b load as a, b.
        if (!path.isEmpty() && !m_recentFiles.contains(path)) {
            m_recentFiles.append(path);
        }
    }
}

void CChatServerApp::SaveStdProfileSettings() {
    QSettings settings = FrameworkSettings();
    settings.beginGroup(QString::fromLatin1(kRecentFileSection));
    for (int i = 1; i <= kMaxRecentFiles; ++i) {
        const QString key = QString::fromLatin1(kRecentFileEntry).arg(i);
        if (i <= m_recentFiles.size()) {
            settings.setValue(key, m_recentFiles[i - 1]);
        } else {
            // Clears the keys beyond the list's end, so entries from an earlier, longer list do
            // not return at the next load. With two paths, File3 and up are removed.
            settings.remove(key);
        }
    }
}

}  // namespace server::console
