// The libuv loop driven by Qt's loop: socket events, work queued from Qt code,
// and libuv timers all arrive without anyone calling the loop by hand.
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>
#include <QtTest>
#include <memory>
#include <string>
#include <vector>

#include "net/ListenSocket.h"
#include "net/Loop.h"
#include "net/StreamSocket.h"
#include "net/qt/QtLoopBridge.h"
#include "tests/net/IdlePasses.h"
#include "tests/net/LineFramer.h"
#include "tests/net/PlainListener.h"

namespace {

using nettest::LineFramer;

class Socket : public net::CStreamSocket {
public:
    explicit Socket(net::CLoop& loop) : CStreamSocket(loop) { SetFramer(&framer); }
    LineFramer framer;
    std::vector<std::string> lines;
    int closeStatus = 1;

protected:
    void OnDataArrived(int) override { lines.push_back(framer.Pop()); }
    void OnPeerClosed(int status) override { closeStatus = status; }
};

class Listener : public net::CListenSocket {
public:
    explicit Listener(net::CLoop& loop) : CListenSocket(loop), m_loop(loop) {}
    std::vector<std::unique_ptr<Socket>> accepted;
    uint32_t deadlineMs = 0;

protected:
    void OnConnectionPending(int status) override {
        if (status == 0) {
            auto s = std::make_unique<Socket>(m_loop);
            s->SetUnitDeadline(deadlineMs);
            if (Accept(*s)) {
                accepted.push_back(std::move(s));
            }
        }
    }

private:
    net::CLoop& m_loop;
};

}  // namespace

class QtLoopBridgeTest : public QObject {
    Q_OBJECT
private slots:
    void conversationRunsInsideQtLoop() {
        net::CLoop loop;
        auto bridge = std::make_unique<net::CQtLoopBridge>(loop);
        Listener listener(loop);
        QCOMPARE(listener.Listen("127.0.0.1", 0, 16), 0);
        Socket client(loop);
        int status = 1;
        // Started from Qt code, outside any loop pass.
        QVERIFY(client.Connect("localhost", listener.BoundPort(), [&](int s) { status = s; }));
        QVERIFY(QTest::qWaitFor([&] { return status == 0 && listener.accepted.size() == 1; }, 5000));

        // A send from a Qt timer slot is flushed without further events.
        QTimer::singleShot(0, [&] { client.Send(std::string_view("from qt\n")); });
        QVERIFY(QTest::qWaitFor([&] { return listener.accepted[0]->lines.size() == 1; }, 5000));
        QCOMPARE(listener.accepted[0]->lines[0], std::string("from qt"));
        listener.accepted[0]->Send(std::string_view("reply\n"));
        QVERIFY(QTest::qWaitFor([&] { return client.lines.size() == 1; }, 5000));
        QCOMPARE(client.lines[0], std::string("reply"));

        // Connected and quiet: nothing to do, so no passes.
        QVERIFY2(nettest::PassesWhileIdle() <= nettest::kMaxIdlePassesPerSecond, "spins while connected");

        listener.accepted.clear();
        QVERIFY(QTest::qWaitFor([&] { return client.closeStatus == 0; }, 5000));
        bridge.reset();
    }

    // With nothing to wait for, libuv reports a timeout of 0, which is not
    // work: the bridge must not run pass after pass then.
    void idleLoopCostsNoPasses_data() {
        QTest::addColumn<QString>("state");
        QTest::newRow("bare loop") << "bare";
        QTest::newRow("listening") << "listening";
        QTest::newRow("after a connection ended") << "ended";
        QTest::newRow("after a refused connect") << "refused";
    }
    void idleLoopCostsNoPasses() {
        QFETCH(QString, state);
        net::CLoop loop;
        net::CQtLoopBridge bridge(loop);
        auto listener = std::make_unique<Listener>(loop);
        Socket client(loop);
        if (state != "bare") {
            QCOMPARE(listener->Listen("127.0.0.1", 0, 16), 0);
        }
        if (state == "ended" || state == "refused") {
            const int port = listener->BoundPort();
            if (state == "refused") {
                listener.reset();
            }
            int status = 1;
            QVERIFY(client.Connect("127.0.0.1", port, [&](int s) { status = s; }));
            QVERIFY(QTest::qWaitFor([&] { return status != 1; }, 5000));
            if (state == "ended") {
                QCOMPARE(status, 0);
                QVERIFY(QTest::qWaitFor([&] { return listener->accepted.size() == 1; }, 5000));
                listener.reset();
                QVERIFY(QTest::qWaitFor([&] { return client.closeStatus == 0; }, 5000));
            }
        }
        const uint64_t passes = nettest::PassesWhileIdle();
        QVERIFY2(passes <= nettest::kMaxIdlePassesPerSecond, qPrintable(QString::number(passes)));
        QVERIFY(bridge.Passes() > 0);  // it did run while there was work

        // Work that comes later still wakes it.
        if (state == "bare") {
            QCOMPARE(listener->Listen("127.0.0.1", 0, 16), 0);
            int status = 1;
            QVERIFY(client.Connect("127.0.0.1", listener->BoundPort(), [&](int s) { status = s; }));
            QVERIFY(QTest::qWaitFor([&] { return status == 0 && listener->accepted.size() == 1; }, 5000));
        }
    }

    // A handler that runs a nested Qt loop (as a modal dialog does) neither
    // re-enters libuv nor makes the bridge spin while bytes wait meanwhile.
    void nestedQtLoopInsideAHandlerDoesNotSpin() {
        net::CLoop loop;
        net::CQtLoopBridge bridge(loop);
        // The peer is a plain socket, so that its bytes arrive while libuv is busy.
        nettest::PlainListener plain(1);
        QVERIFY(plain.Port() != 0);

        struct Nesting : Socket {
            using Socket::Socket;
            int peer = -1;
            double cpuShare = -1;

        protected:
            void OnDataArrived(int s) override {
                Socket::OnDataArrived(s);
                if (cpuShare >= 0) {
                    return;
                }
                (void)!::write(peer, "during\n", 7);
                rusage before, after;
                getrusage(RUSAGE_SELF, &before);
                QEventLoop nested;
                QTimer::singleShot(300, &nested, &QEventLoop::quit);
                nested.exec();
                getrusage(RUSAGE_SELF, &after);
                cpuShare = ((after.ru_utime.tv_sec - before.ru_utime.tv_sec) +
                            (after.ru_utime.tv_usec - before.ru_utime.tv_usec) / 1e6 +
                            (after.ru_stime.tv_sec - before.ru_stime.tv_sec) +
                            (after.ru_stime.tv_usec - before.ru_stime.tv_usec) / 1e6) /
                           0.3;
            }
        } nesting(loop);
        int status = 1;
        QVERIFY(nesting.Connect("127.0.0.1", plain.Port(), [&](int s) { status = s; }));
        nesting.peer = plain.Accept();
        QVERIFY(QTest::qWaitFor([&] { return status == 0; }, 5000));
        QCOMPARE(::write(nesting.peer, "first\n", 6), 6);
        QVERIFY(QTest::qWaitFor([&] { return nesting.cpuShare >= 0; }, 5000));
        QVERIFY2(nesting.cpuShare < 0.5, qPrintable(QString::number(nesting.cpuShare)));
        // What came meanwhile is delivered once the handler is done.
        QVERIFY(QTest::qWaitFor([&] { return nesting.lines.size() == 2; }, 5000));
        ::close(nesting.peer);
    }

    void libuvTimersFireUnderQt() {
        net::CLoop loop;
        net::CQtLoopBridge bridge(loop);
        Listener listener(loop);
        listener.deadlineMs = 100;
        QCOMPARE(listener.Listen("127.0.0.1", 0, 16), 0);
        Socket client(loop);
        client.Connect("127.0.0.1", listener.BoundPort(), [](int) {});
        QVERIFY(QTest::qWaitFor([&] { return listener.accepted.size() == 1; }, 5000));
        client.Send(std::string_view("unfinished"));
        QVERIFY(QTest::qWaitFor([&] { return listener.accepted[0]->closeStatus == net::kStatusUnitDeadline; },
                                5000));
    }
};

QTEST_GUILESS_MAIN(QtLoopBridgeTest)
#include "QtLoopBridgeTest.moc"
