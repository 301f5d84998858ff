// The client program: start-up in the usual order, the single document with
// its main frame and video wall, the commands handled outside the document
// (New, Open, Save, Print Setup, About), and shut-down.
#pragma once

#include <QString>
#include <QStringList>
#include <functional>
#include <map>
#include <memory>
#include <optional>

#include "client/core/ChatDoc.h"
#include "client/core/ClientUi.h"

namespace net {
class CLoop;
class CQtLoopBridge;
}  // namespace net

namespace client::media {
class CEncoderImpl;
}  // namespace client::media

namespace client::ui {

class CChatOptions;
class CDesktopNotifier;
class CMainFrame;
class CQtChatWindowFactory;

// The program's side of the commands: the real dialogs and boxes, each of
// which can be replaced (tests script them).
class CClientUi : public core::IClientUi {
public:
    explicit CClientUi(net::CLoop& loop);
    ~CClientUi() override;

    core::MsgBoxResult MessageBox(const std::string& text, core::MsgBoxButtons buttons) override;
    bool RunLoginDialog(core::LoginValues& values) override;
    bool RunCreateRoomDialog(std::string& name) override;
    void RunEncoderOptions() override;
    void SetStatusPane(int pane, uint32_t id, const std::string& text) override;
    bool WaitUntil(const std::function<bool()>& done, int timeoutMs) override;
    void SetTimer(int id, int ms, std::function<void()> fn) override;
    void KillTimer(int id) override;
    void ShowReconnectState(const std::string& text) override;
    void SetSessionTitle(const std::string& text) override;

    std::function<core::MsgBoxResult(const std::string&, core::MsgBoxButtons)> m_messageBoxFn;
    std::function<bool(core::LoginValues&)> m_loginFn;
    std::function<bool(std::string&)> m_createRoomFn;

    CMainFrame* m_pFrame = nullptr;                   // not owned
    media::CEncoderImpl* m_pEncoderDriver = nullptr;  // not owned; the options window's
    // Once the window has gone, waiting runs the socket loop alone.
    bool m_bShuttingDown = false;
    // The main window is closing: a wait under way gives up and no more
    // questions are asked (each gets its negative answer).
    bool m_bClosing = false;

private:
    struct Timer;
    net::CLoop& m_loop;
    std::map<int, std::unique_ptr<Timer>> m_timers;
};

// The encoder as the commands see it, over the program's encoder driver.
class CEncoderControl : public core::IEncoderControl {
public:
    explicit CEncoderControl(media::CEncoderImpl& driver) : m_driver(driver) {}
    bool IsAvailable() const override;
    int32_t GetRunState() const override;
    int32_t GetBroadcastPort() override;
    void StartEncoding() override;
    void StopEncoding() override;
    void SetViewerAddresses(const std::vector<std::string>& addresses) override;
    bool StartsInRoom() const override;
    std::string UnavailableNotice() const override;

private:
    media::CEncoderImpl& m_driver;
};

class CChatClientApp {
public:
    struct Options {
        bool initEncoder = true;  // set up the camera and microphone broadcast
        bool showWindow = true;
    };

    CChatClientApp();
    ~CChatClientApp();
    CChatClientApp(const CChatClientApp&) = delete;
    CChatClientApp& operator=(const CChatClientApp&) = delete;

    // Start-up; false when the program cannot start.
    bool InitInstance(const QStringList& args, const Options& options);
    // Runs the window's event loop until the main window closes, then shuts down.
    int Run();
    // Closes the document: frame, connection drain, document.
    void ExitInstance();

    // Commands handled here.
    void OnFileNew();
    void OnFileOpen();
    bool OpenDocumentFile(const QString& path);
    void OnFileSave();
    bool SaveDocumentFile(const QString& path);
    void OnFilePrintSetup();
    void OnAppAbout();

    core::CChatDoc* Doc() const { return m_pDoc.get(); }
    CMainFrame* Frame() const { return m_pFrame; }
    CClientUi* Ui() const { return m_pUi.get(); }
    CChatOptions* ChatOptions() const { return m_pOptions.get(); }
    // The program's encoder driver: there from start-up to the end (its encoder only
    // when set up).
    media::CEncoderImpl* EncoderDriver() const { return m_pEncoderDriver.get(); }
    net::CLoop& Loop() const { return *m_pLoop; }

private:
    void InstallCommands();

    std::unique_ptr<net::CLoop> m_pLoop;
    std::unique_ptr<net::CQtLoopBridge> m_pBridge;
    std::unique_ptr<CClientUi> m_pUi;
    std::unique_ptr<media::CEncoderImpl> m_pEncoderDriver;
    std::unique_ptr<CEncoderControl> m_pEncoder;
    std::unique_ptr<CChatOptions> m_pOptions;
    std::unique_ptr<CDesktopNotifier> m_pNotifier;
    std::unique_ptr<CQtChatWindowFactory> m_pWindows;
    std::unique_ptr<core::CChatDoc> m_pDoc;
    CMainFrame* m_pFrame = nullptr;  // owned, deleted by ExitInstance
    QString m_strPathName;           // the document's file, empty when untitled
    bool m_bEncoderSetUp = false;
};

}  // namespace client::ui
