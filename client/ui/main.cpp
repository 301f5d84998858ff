// VemorChat: the chat client.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QApplication>
#include <QSocketNotifier>

#include "ChatClientApp.h"
#include "MainFrame.h"

namespace {

// Links the signal handler to the Qt event loop: OnTerminate writes to [1], and the notifier made
// in main watches [0], so the window is closed by ordinary event code and not inside a signal
// handler.
int s_signalPipe[2] = {-1, -1};

// Only write() is called here because it is async-signal-safe. A failed write on a full pipe loses
// nothing, since the bytes already waiting wake the notifier.
void OnTerminate(int) {
    const char byte = 1;
    [[maybe_unused]] ssize_t n = ::write(s_signalPipe[1], &byte, 1);
}

}  // namespace

int main(int argc, char** argv) {
    QApplication qapp(argc, argv);
    client::CChatClientApp app;
    client::CChatClientApp::Options options;
    options.initEncoder = !QCoreApplication::arguments().contains(QStringLiteral("--no-encoder"));
    if (!app.InitInstance(QCoreApplication::arguments(), options)) {
        return 1;
    }

    // Ctrl+C or a termination request closes the window as Exit does, so the
    // connection is ended in order and the broadcast stopped.
    std::unique_ptr<QSocketNotifier> notifier;
    if (::pipe2(s_signalPipe, O_CLOEXEC | O_NONBLOCK) == 0) {
        notifier = std::make_unique<QSocketNotifier>(s_signalPipe[0], QSocketNotifier::Read);
        QObject::connect(notifier.get(), &QSocketNotifier::activated, [&app] {
            char buf[16];
            // O_NONBLOCK ends this loop once the pipe is empty; bytes left behind would fire the
            // notifier again.
            while (::read(s_signalPipe[0], buf, sizeof buf) > 0) {
            }
            if (app.Frame() != nullptr) {
                app.Frame()->close();
            }
        });
        struct sigaction sa = {};
        sa.sa_handler = OnTerminate;
        sigemptyset(&sa.sa_mask);
        // Installed only after the pipe exists; if pipe2 fails, both signals keep their previous
        // action.
        sigaction(SIGINT, &sa, nullptr);
        sigaction(SIGTERM, &sa, nullptr);
    }
    return app.Run();
}
