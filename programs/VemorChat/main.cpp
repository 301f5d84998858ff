// VemorChat: the chat client.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QApplication>
#include <QSocketNotifier>
#include <cstdio>
#include <cstring>

#include "client/ui/ChatClientApp.h"
#include "client/ui/MainFrame.h"

namespace {

// Read end, then write end. Both are set before the handlers that write to the pipe are installed.
int s_signalPipe[2] = {-1, -1};

constexpr const char* kVersion = "VemorChat 1.0";

void PrintUsage() {
    std::printf(
        "Usage: VemorChat [--no-encoder] [FILE]\n"
        "\n"
        "  --no-encoder  do not set up the camera and microphone broadcast\n"
        "  FILE          open FILE as the (empty) document\n"
        "  --help        show this text\n"
        "  --version     show the version\n"
        "\n"
        "Environment: VEMOR_BROADCAST_PORT (broadcast port, default 7070), VEMOR_MEDIA_TEST_SOURCES=1\n"
        "(test picture and tone instead of camera and microphone), VEMOR_SETTINGS_DIR (settings store).\n"
        "Qt's own options (-platform, -display, ...) are accepted as well.\n");
}

// Runs in signal context, where only async-signal-safe calls such as write are allowed, so it just
// passes a byte to the event loop. If the non-blocking pipe is full the byte is dropped, which
// loses nothing: the unread ones already wake the notifier.
void OnTerminate(int) {
    const char byte = 1;
    [[maybe_unused]] ssize_t n = ::write(s_signalPipe[1], &byte, 1);
}

}  // namespace

int main(int argc, char** argv) {
    // Answered before any window system is needed.
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--help") || !std::strcmp(argv[i], "-h")) {
            PrintUsage();
            return 0;
        }
        if (!std::strcmp(argv[i], "--version")) {
            std::printf("%s\n", kVersion);
            return 0;
        }
    }
    // Takes the Qt options it knows out of argv, so arguments() below returns what is left.
    QApplication qapp(argc, argv);
    // Ties the windows to the installed desktop entry (its icon, its name in the task list).
    QGuiApplication::setDesktopFileName(QStringLiteral("org.vemorchat.VemorChat"));
    // Declared after qapp and before the notifier, so it is destroyed before the first and after
    // the second, whose handler refers to it.
    client::ui::CChatClientApp app;
    client::ui::CChatClientApp::Options options;
    options.initEncoder = !QCoreApplication::arguments().contains(QStringLiteral("--no-encoder"));
    if (!app.InitInstance(QCoreApplication::arguments(), options)) {
        return 1;
    }

    // Ctrl+C or a termination request closes the window as Exit does, so the
    // connection is ended in order and the broadcast stopped.
    std::unique_ptr<QSocketNotifier> notifier;
    // Without a pipe no handler is installed, and both signals keep the action they had.
    if (::pipe2(s_signalPipe, O_CLOEXEC | O_NONBLOCK) == 0) {
        notifier = std::make_unique<QSocketNotifier>(s_signalPipe[0], QSocketNotifier::Read);
        QObject::connect(notifier.get(), &QSocketNotifier::activated, [&app] {
            char buf[16];
            // Reads until the empty pipe makes read return -1. Bytes left behind would fire the
            // notifier again, and several signals waiting together lead to one close.
            while (::read(s_signalPipe[0], buf, sizeof buf) > 0) {
            }
            if (app.Frame() != nullptr) {
                app.Frame()->close();
            }
        });
        struct sigaction sa = {};
        sa.sa_handler = OnTerminate;
        sigemptyset(&sa.sa_mask);
        sigaction(SIGINT, &sa, nullptr);
        sigaction(SIGTERM, &sa, nullptr);
    }
    return app.Run();
}
