#include "RunConsole.h"

#include <QApplication>
#include <QIcon>

#include "ChatServerApp.h"
#include "ConsoleIds.h"

namespace server::console {

int RunConsole(int argc, char** argv) {
    QApplication qapp(argc, argv);
    QApplication::setOrganizationName(QString::fromLatin1(kSettingsCompany));
    QApplication::setApplicationName(QString::fromLatin1(kAppTitle));
    QApplication::setApplicationDisplayName(QString::fromLatin1(kAppTitle));
    QApplication::setApplicationVersion(QStringLiteral("1.0"));
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/server/icons/vemorchatserver-256.png")));

    CChatServerApp app;
    if (!app.InitInstance(QApplication::arguments())) {
        return 1;
    }
    return QApplication::exec();
}

}  // namespace server::console
