// Each open knows its own socket: a slow name lookup holds up no other open
// and no stop; a host with two addresses, a lookup that makes a TCP socket of
// its own, and other code opening sockets meanwhile never lend an open a
// socket that is not its own, so a stop breaks exactly its own link.
// Run with the name-lookup shim preloaded (tests/preload/NameLookupShim.cpp).
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <memory>
#include <string>
#include <thread>

#include "data/uGlobal.h"
#include "data/uPlay.h"
#include "platform/odbc/DbConnection.h"
#include "platform/odbc/DbQuery.h"
#include "platform/odbc/DriverSocketCalls.h"
#include "platform/odbc/LinkSpotter.h"
#include "platform/odbc/StatementCanceller.h"
#include "support/ProgramState.h"
#include "support/SilentServer.h"
#include "support/Standin.h"
#include "workers/Worker.h"
#include "workers/thdLoadPlay.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const std::string& kUser = testsupport::kStandinUser;
const std::string& kPassword = testsupport::kStandinPassword;

// Where the shim's lookup of tcp.lookup.test connects, set before any thread
// of the test reads the environment.
testsupport::SilentServer* const s_resolver = [] {
    auto* resolver = new testsupport::SilentServer;
    setenv("KORVANE_TEST_RESOLVER_PORT", resolver->portText().c_str(), 1);
    return resolver;
}();

class LinkKnown : public testing::Test {
protected:
    static void SetUpTestSuite() {
        s_data = testsupport::makeTempDir();
        testsupport::createDatabase(s_data, "Faults", testsupport::FaultDatabaseSql(20));
        s_standin = std::make_unique<testsupport::Standin>(testsupport::StandinOptions{s_data});
    }
    static void TearDownTestSuite() { s_standin.reset(); }

    static db::DbTarget standinAt(const std::string& host) {
        return {host, s_standin->portText(), "Faults", kUser, kPassword};
    }

    static inline std::string s_data;
    static inline std::unique_ptr<testsupport::Standin> s_standin;
};

db::DbTarget hungHostAt(const testsupport::SilentServer& host, const std::string& name) {
    return {name, host.portText(), "Faults", kUser, kPassword};
}

// An open on a thread of its own, stopped the way a window stops a worker.
class Opening {
public:
    explicit Opening(const db::DbTarget& target) {
        m_connection.setCanceller(&m_canceller);
        m_connection.setTarget(target);
        m_thread = std::thread([this] {
            m_opened = m_connection.open();
            m_done = true;
        });
    }
    ~Opening() {
        if (m_thread.joinable()) stop();
    }

    // Asks again and again until the open has ended; how long that took.
    Clock::duration stop() {
        const auto stoppedAt = Clock::now();
        while (!m_done) {
            m_canceller.cancel();
            std::this_thread::sleep_for(1ms);
        }
        m_thread.join();
        return Clock::now() - stoppedAt;
    }
    bool finish() {
        m_thread.join();
        return m_opened;
    }
    db::DbConnection& connection() { return m_connection; }

private:
    db::StatementCanceller m_canceller;
    db::DbConnection m_connection;
    std::atomic<bool> m_done{false};
    bool m_opened = false;
    std::thread m_thread;
};

Clock::duration timeToOpen(const db::DbTarget& target, bool* opened = nullptr) {
    db::DbConnection connection;
    connection.setTarget(target);
    const auto start = Clock::now();
    const bool ok = connection.open();
    if (opened) *opened = ok;
    return Clock::now() - start;
}

bool answers(db::DbConnection& connection) {
    db::DbQuery query;
    query.setConnection(&connection);
    query.setSql("select Count(FLD_USERID) from dbo.TBL_CHARACTER");
    try {
        query.open();
        return !query.eof();
    } catch (const db::DbError&) {
        return false;
    }
}

// Stops an open that hangs in its login to `host`; how long the stop took.
Clock::duration stopInLogin(const db::DbTarget& target, const testsupport::SilentServer& host) {
    const int acceptedBefore = host.acceptedCount();
    Opening opening(target);
    EXPECT_TRUE(testsupport::WaitFor([&] { return host.acceptedCount() > acceptedBefore; }, 10s));
    std::this_thread::sleep_for(100ms);
    return opening.stop();
}

TEST_F(LinkKnown, TheDriversSocketCallsReachTheProgram) {
    EXPECT_TRUE(db::socketCallsObservable());
}

TEST_F(LinkKnown, ASlowLookupHoldsUpNoOtherOpen) {
    Opening slow(standinAt("slow-8000.lookup.test"));
    std::this_thread::sleep_for(200ms);
    bool opened = false;
    EXPECT_LT(timeToOpen(standinAt("127.0.0.1"), &opened), 1s);
    EXPECT_TRUE(opened);
    EXPECT_LT(slow.stop(), 1500ms);
}

TEST_F(LinkKnown, AStopDuringTheLookupEndsTheRunAndNothingLogsInAfterIt) {
    testsupport::ProgramState program;
    const std::size_t loginsBefore = s_standin->loggedLogins().size();
    g_conDB->setTarget(standinAt("slow-3000.lookup.test"));
    g_PlayList.get()->Clear();
    const auto startedAt = Clock::now();
    NewWorker<TthdLoadPlay>().LoadPlay("", -2, *g_Info);
    std::this_thread::sleep_for(300ms);

    const auto stoppedAt = Clock::now();
    StopWorkerAndWait(*g_Info);
    EXPECT_LT(Clock::now() - stoppedAt, 1500ms);
    std::this_thread::sleep_until(startedAt + 3500ms);  // the lookup has answered by now
    EXPECT_EQ(s_standin->loggedLogins().size(), loginsBefore) << "the stopped run logged in";
}

TEST_F(LinkKnown, AnUnknownNameFailsAtOnceNamingTheHostField) {
    db::DbConnection connection;
    connection.setTarget(standinAt("unknown.lookup.test"));
    const auto start = Clock::now();
    EXPECT_FALSE(connection.open());
    EXPECT_LT(Clock::now() - start, 1s);
    EXPECT_NE(connection.lastError().find("服务器"), std::string::npos) << connection.lastError();
    EXPECT_EQ(connection.lastError().find(kPassword), std::string::npos);
}

// The first of two addresses is refused after 300 ms. Meanwhile another
// thread opens a host that never answers, whose lookup ends just after the
// second address's socket is made; then that other open is stopped.
TEST_F(LinkKnown, AnotherOpenNeverTakesTheSocketOfAHostWithTwoAddresses) {
    testsupport::SilentServer hungHost;
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        Opening twoAddresses(standinAt("two.lookup.test"));
        std::this_thread::sleep_for(250ms);
        EXPECT_LT(stopInLogin(hungHostAt(hungHost, "slow-60.lookup.test"), hungHost), 1500ms);
        ASSERT_TRUE(twoAddresses.finish()) << twoAddresses.connection().lastError();
        EXPECT_TRUE(answers(twoAddresses.connection()))
            << "the other open's stop broke this connection: "
            << twoAddresses.connection().lastError();
    }
}

TEST_F(LinkKnown, ATcpSocketOfTheNameLookupIsNeverTakenForTheConnections) {
    testsupport::SilentServer hungHost;
    EXPECT_LT(stopInLogin(hungHostAt(hungHost, "tcp.lookup.test"), hungHost), 1500ms);
    EXPECT_GE(s_resolver->acceptedCount(), 1) << "the lookup asked nothing over TCP";
}

// Keeps a changing set of TCP sockets open, as other code of the process
// might, and tells at the end whether any of them was shut under it.
class OtherSockets {
public:
    OtherSockets() : m_thread([this] { run(); }) {}
    ~OtherSockets() { stop(); }

    // Whether every socket still open was left alone.
    bool noneShut() {
        stop();
        for (int fd : m_open) {
            char byte = 0;
            if (recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT) >= 0 || errno != EAGAIN) return false;
        }
        return true;
    }
    int opened() const { return m_opened; }

private:
    void run() {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(m_listener.port()));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        while (!m_stop) {
            const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
                close(fd);
                continue;
            }
            ++m_opened;
            m_open.push_back(fd);
            if (m_open.size() > 20) {
                close(m_open.front());
                m_open.pop_front();
            }
            std::this_thread::sleep_for(500us);
        }
    }
    void stop() {
        m_stop = true;
        if (m_thread.joinable()) m_thread.join();
    }

    testsupport::SilentServer m_listener;
    std::deque<int> m_open;
    std::atomic<int> m_opened{0};
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

TEST_F(LinkKnown, SocketsThatOtherCodeOpensMeanwhileAreNeverTakenNorShut) {
    testsupport::SilentServer hungHost;
    OtherSockets others;
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE(round);
        EXPECT_LT(stopInLogin(hungHostAt(hungHost, "127.0.0.1"), hungHost), 1500ms);
    }
    for (int open = 0; open < 50; ++open) {
        db::DbConnection connection;
        connection.setTarget(standinAt("127.0.0.1"));
        ASSERT_TRUE(connection.open()) << connection.lastError();
    }
    EXPECT_GT(others.opened(), 100);
    EXPECT_TRUE(others.noneShut());
}

TEST_F(LinkKnown, WhatIsKeptPerOpenDoesNotGrow) {
    for (int open = 0; open < 200; ++open) {
        db::DbConnection connection;
        connection.setTarget(standinAt("127.0.0.1"));
        ASSERT_TRUE(connection.open()) << connection.lastError();
    }
    EXPECT_LE(db::LinkSpotter::driverConnectionsKnown(), 2u);
}

}  // namespace
