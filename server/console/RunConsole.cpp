#include "server/console/RunConsole.h"

#include <QApplication>
#include <QIcon>
#include <cstdio>
#include <cstring>

#include "server/console/AboutDlg.h"
#include "server/console/ChatServerApp.h"
#include "server/console/ConsoleIds.h"

namespace server::console {

namespace {

// Qt aborts with a terse message when it finds no display; say what to do
// instead before it gets that far.
bool DisplayAvailable(int argc, char** argv) {
    if (!qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        return true;  // a platform was chosen on purpose (offscreen, wayland, ...)
    }
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "-platform") == 0) {
            return true;
        }
    }
    return !qEnvironmentVariableIsEmpty("DISPLAY") || !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
}

}  // namespace

int RunConsole(int argc, char** argv) {
    if (!DisplayAvailable(argc, argv)) {
        std::fprintf(stderr,
                     "VemorChatServer: no display to open the operator window on (DISPLAY is not set).\n"
                     "Run \"VemorChatServer --headless\" for the server without a window.\n");
        return 1;
    }
    QApplication qapp(argc, argv);
    QApplication::setOrganizationName(QString::fromLatin1(kSettingsCompany));
    QApplication::setApplicationName(QString::fromLatin1(kAppTitle));
    QApplication::setApplicationDisplayName(QString::fromLatin1(kAppTitle));
    QApplication::setApplicationVersion(QStringLiteral("1.0"));
    // Ties the windows to the installed desktop entry (its icon, its name in the task list).
    QGuiApplication::setDesktopFileName(QStringLiteral("org.vemorchat.VemorChatServer"));
    QApplication::setWindowIcon(ProgramIcon());

    CChatServerApp app;
    if (!app.InitInstance(QApplication::arguments())) {
        return 1;
    }
    return QApplication::exec();
}

}  // namespace server::console
