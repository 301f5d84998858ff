// A server document listening on 127.0.0.1 (an ephemeral port) on its own loop,
// for each write path, and raw wire clients that talk to it from the same thread.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "net/Loop.h"
#include "protocol/Catalogue.h"
#include "server/ServerDoc.h"
#include "tests/net/WritePaths.h"
#include "tests/server/Wire.h"

namespace servertest {

// Runs the server's loop, with every client reading, until `done` or `ms` pass.
inline bool RunServerUntil(net::CLoop& loop, std::vector<std::unique_ptr<wire::Client>>& clients,
                           const std::function<bool()>& done, int ms) {
    return loop.RunUntil(
        [&] {
            for (auto& c : clients) {
                c->Poll();
            }
            return done();
        },
        ms);
}

class ServerFixture : public ::testing::TestWithParam<net::WriteMode> {
protected:
    void SetUp() override {
        SKIP_UNLESS_WRITE_PATH(loop);
        Configure();
        ASSERT_TRUE(doc.StartServer("127.0.0.1", 0)) << doc.LastError();
        port = doc.ListeningPort();
        ASSERT_GT(port, 0);
    }
    // Settings of the document before it starts listening.
    virtual void Configure() {}

    // Runs the loop, with every client reading, until `done` or `ms` pass.
    bool Wait(const std::function<bool()>& done, int ms = 5000) {
        return RunServerUntil(loop, clients, done, ms);
    }

    // A client the server has accepted, which sent its login when `name` is
    // given (and, with `waitForName`, has been given that name).
    wire::Client& Connect(const std::string& name, bool waitForName) {
        clients.push_back(std::make_unique<wire::Client>());
        wire::Client& c = *clients.back();
        EXPECT_TRUE(c.Connect(port));
        const std::size_t before = doc.m_connections.size();
        EXPECT_TRUE(Wait([&] { return doc.m_connections.size() > before; }));
        if (!name.empty()) {
            c.Send(protocol::MSG_LOGIN, wire::Login(name));
            if (waitForName) {
                EXPECT_TRUE(
                    Wait([&] { return doc.m_connections.back()->m_chatter.m_description.userName == name; }));
            }
        }
        return c;
    }

    // Sends a room-list request from `c` (dropping what it had received) and
    // waits for its answer: everything the server sent `c` because of earlier
    // messages has arrived by then.
    bool RoomListAnswered(wire::Client& c) {
        c.TakeNew();
        c.Send(protocol::MSG_ROOM_LIST, "%%");
        return Wait([&] { return !c.received.empty() && c.received.back().id == protocol::MSG_ROOM_LIST; });
    }

    net::CLoop loop{GetParam()};
    server::CServerDoc doc{loop};
    int port = 0;
    std::vector<std::unique_ptr<wire::Client>> clients;
};

}  // namespace servertest
