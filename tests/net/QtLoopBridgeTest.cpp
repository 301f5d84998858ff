// The libuv loop driven by Qt's loop: socket events, work queued from Qt code,
// and libuv timers all arrive without anyone calling the loop by hand.
#include <QCoreApplication>
#include <QTimer>
#include <QtTest>
#include <memory>
#include <string>
#include <vector>

#include "ListenSocket.h"
#include "Loop.h"
#include "QtLoopBridge.h"
#include "StreamSocket.h"

namespace {

class LineFramer : public net::IStreamFramer {
public:
    bool Feed(const char* d, std::size_t n) override {
        m_buf.append(d, n);
        return true;
    }
    bool HasUnit() const override { return m_buf.find('\n') != std::string::npos; }
    bool InPartialUnit() const override { return !m_buf.empty() && m_buf.back() != '\n'; }
    std::size_t Buffered() const override { return m_buf.size(); }
    std::string Pop() {
        const auto end = m_buf.find('\n');
        std::string line = m_buf.substr(0, end);
        m_buf.erase(0, end + 1);
        return line;
    }

private:
    std::string m_buf;
};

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

        listener.accepted.clear();
        QVERIFY(QTest::qWaitFor([&] { return client.closeStatus == 0; }, 5000));
        bridge.reset();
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
