// CChatServerApp: the operator window's application object. Starts the socket
// layer and the single document with its frame and views, and carries the
// commands that act on the document: Start, New, Open, Save, Print, About.
//
// The server core runs on the window's own thread: net::CQtLoopBridge drives
// the socket layer's loop from Qt's event loop, so socket events and window
// events never race.
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <string>

namespace net {
class CLoop;
class CQtLoopBridge;
}  // namespace net

namespace server {
class CServerDoc;
}  // namespace server

namespace server::console {

class CMainFrame;

class CChatServerApp : public QObject {
    Q_OBJECT
public:
    explicit CChatServerApp(QObject* parent = nullptr);
    ~CChatServerApp() override;

    // Start-up. `args` are the program's arguments after Qt has taken its own
    // (the first is the program name): optionally one document to open,
    // --port N for the port Start listens on (7069 by default), --listen
    // ADDRESS for the local address (every IPv4 interface by default) and
    // --start to run Start at once. False when start-up fails; the program
    // then ends.
    bool InitInstance(const QStringList& args);

    // File, Start: listens on the start port (7069 unless set) and seeds the
    // rooms; the status bar then says where. A failure says where and why and
    // leaves Start enabled.
    void OnStart();
    bool OnUpdateStart() const { return !m_bStarted; }
    void OnAppAbout();
    void OnFileNew();
    void OnFileOpen();
    void OnFileSave();
    void OnFilePrint();
    // The document steps behind Open and Save, without their file dialogs.
    bool OpenDocumentFile(const QString& path);
    bool SaveDocumentFile(const QString& path);
    // Closes the document: every connection goes without a word, then the
    // document itself. Runs when the window closes.
    void OnCloseDocument();

    CServerDoc* GetServerDoc() const { return m_pDoc.get(); }
    CMainFrame* GetMainFrame() const { return m_pMainWnd.get(); }
    net::CLoop* GetLoop() const { return m_pLoop.get(); }
    bool IsStarted() const { return m_bStarted; }
    QString GetPathName() const { return m_strPathName; }
    QStringList RecentFiles() const { return m_recentFiles; }

    // For tests and tools: the port Start listens on (0 for any free port).
    void SetStartPort(int port) { m_nStartPort = port; }
    // How modal message boxes are shown; tests replace it.
    using MessageBoxHook = std::function<void(const QString& text)>;
    void SetMessageBoxHook(MessageBoxHook hook) { m_messageBox = std::move(hook); }
    // How yes/no questions are asked (true for yes); tests replace it.
    using QuestionHook = std::function<bool(const QString& text)>;
    void SetQuestionHook(QuestionHook hook) { m_question = std::move(hook); }
    // How the socket layer is started; returns null when it cannot start.
    using LoopFactory = std::function<std::unique_ptr<net::CLoop>()>;
    void SetLoopFactory(LoopFactory factory) { m_loopFactory = std::move(factory); }
    // How file names are asked for; tests replace them. An empty result cancels.
    using FileDialogHook = std::function<QString(bool save, const QString& suggestion)>;
    void SetFileDialogHook(FileDialogHook hook) { m_fileDialog = std::move(hook); }

    static std::unique_ptr<net::CLoop> StartSocketLayer();

private:
    void MessageBox(const QString& text);
    bool Question(const QString& text);
    // Whether the window may close: with clients connected the operator is asked.
    bool QueryClose();
    void UpdateListenPane();
    QString AskFileName(bool save);
    void SetPathName(const QString& path);
    void UpdateFrameTitle();
    void AddToRecentFileList(const QString& path);
    void LoadStdProfileSettings();
    void SaveStdProfileSettings();

    int m_nStartPort;
    std::string m_strListenAddress;  // empty: every IPv4 interface
    bool m_bStarted = false;         // true once a Start has succeeded; never reset
    QString m_strPathName;           // the document's file; empty while untitled
    QStringList m_recentFiles;
    MessageBoxHook m_messageBox;
    QuestionHook m_question;
    LoopFactory m_loopFactory;
    FileDialogHook m_fileDialog;

    // Destroyed bottom-up: frame, document, bridge, loop.
    std::unique_ptr<net::CLoop> m_pLoop;
    std::unique_ptr<net::CQtLoopBridge> m_pBridge;
    std::unique_ptr<CServerDoc> m_pDoc;
    std::unique_ptr<CMainFrame> m_pMainWnd;
};

}  // namespace server::console
