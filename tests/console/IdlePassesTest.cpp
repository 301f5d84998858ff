// The operator window sitting idle costs no socket loop passes: before Start,
// after a Start on a port another program holds, and while listening.
#include <QAction>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

#include "server/ServerDoc.h"
#include "server/console/ChatServerApp.h"
#include "server/console/ConsoleIds.h"
#include "server/console/MainFrame.h"
#include "tests/net/IdlePasses.h"

using namespace server;
using namespace server::console;

// Each data row brings an application of its own into one state and only then counts loop passes,
// so the work of getting there stays out of the figure.
class IdlePassesTest : public QObject {
    Q_OBJECT
    QTemporaryDir m_config;

private slots:
    void initTestCase() {
        QVERIFY(m_config.isValid());
        qputenv("XDG_CONFIG_HOME", m_config.path().toUtf8());
    }

    void idleConsoleRunsNoPasses_data() {
        QTest::addColumn<QString>("state");
        QTest::newRow("before Start") << "not started";
        QTest::newRow("Start on a taken port") << "port taken";
        QTest::newRow("listening") << "listening";
        QTest::newRow("after a client came and went") << "client gone";
    }
    void idleConsoleRunsNoPasses() {
        QFETCH(QString, state);
        QTcpServer blocker;
        // The blocker listens in every row, but only the taken-port row aims at it; the others ask
        // for port 0 and get a free one.
        QVERIFY(blocker.listen(QHostAddress::AnyIPv4, 0));
        CChatServerApp app;
        // Swallows the failed Start's message, which would otherwise wait for the operator.
        app.SetMessageBoxHook([](const QString&) {});
        app.SetStartPort(state == "port taken" ? blocker.serverPort() : 0);
        QVERIFY(app.InitInstance({"VemorChatServer"}));
        if (state != "not started") {
            app.GetMainFrame()->Action(ID_START)->trigger();
            // Makes sure the row really is in the state it names before anything is measured.
            QCOMPARE(app.IsStarted(), state != "port taken");
        }
        if (state == "client gone") {
            QTcpSocket client;
            client.connectToHost(QHostAddress::LocalHost,
                                 static_cast<quint16>(app.GetServerDoc()->ListeningPort()));
            QVERIFY(client.waitForConnected(5000));
            // waitForConnected does not turn the Qt loop, so the server accepts only during this
            // retry. Waiting for 1 and then 0 proves it saw the client come and go.
            QTRY_COMPARE(app.GetServerDoc()->m_connections.size(), std::size_t(1));
            client.abort();
            QTRY_COMPARE(app.GetServerDoc()->m_connections.size(), std::size_t(0));
        }
        const uint64_t passes = nettest::PassesWhileIdle();
        QVERIFY2(passes <= nettest::kMaxIdlePassesPerSecond, qPrintable(QString::number(passes)));
    }
};

QTEST_MAIN(IdlePassesTest)
#include "IdlePassesTest.moc"
