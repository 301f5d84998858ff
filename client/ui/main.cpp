// VemorChat: the chat client.
#include <QApplication>

#include "ChatClientApp.h"

int main(int argc, char** argv) {
    QApplication qapp(argc, argv);
    client::CChatClientApp app;
    client::CChatClientApp::Options options;
    options.initEncoder = !QCoreApplication::arguments().contains(QStringLiteral("--no-encoder"));
    if (!app.InitInstance(QCoreApplication::arguments(), options)) {
        return 1;
    }
    return app.Run();
}
