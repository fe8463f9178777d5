// Each open knows its own socket: a slow name lookup holds up no other open
// and no stop; a host with two addresses, a lookup that makes a TCP socket of
// its own, and other code opening sockets meanwhile never lend an open a
// socket that is not its own, so a stop breaks exactly its own link. A stop
// at any moment of an open ends it at once, and no login follows it.
// Run with the name-lookup shim preloaded (tests/preload/NameLookupShim.cpp).
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netdb.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "data/uGlobal.h"
#include "data/uPlay.h"
#include "platform/odbc/DbConnection.h"
#include "platform/odbc/DbQuery.h"
#include "platform/odbc/DriverSocketCalls.h"
#include "platform/odbc/LinkSpotter.h"
#include "platform/odbc/StatementCanceller.h"
#include "support/DownHosts.h"
#include "support/InstanceBrowser.h"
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

// Built like standinAt but aimed at a silent server's port, with the host name left to the caller
// so the lookup can be varied while the connect still lands on that server.
db::DbTarget hungHostAt(const testsupport::SilentServer& host, const std::string& name) {
    return {name, host.portText(), "Faults", kUser, kPassword};
}

// An open on a thread of its own, stopped the way a window stops a worker.
class Opening {
public:
    explicit Opening(const db::DbTarget& target) {
        // The canceller is attached before the thread starts, so a stop can reach the open from
        // its very first step.
        m_connection.setCanceller(&m_canceller);
        m_connection.setTarget(target);
        // The thread captures this, so the Opening must outlive the thread; the destructor joins
        // it before any member is destroyed.
        m_thread = std::thread([this] {
            m_opened = m_connection.open();
            // m_done is atomic and written after m_opened; m_opened itself is read only after the
            // join in finish, so it needs no atomic.
            m_done = true;
        });
    }
    ~Opening() {
        // A joinable thread means neither stop nor finish ran; stopping here keeps std::thread's
        // destructor from terminating the program.
        if (m_thread.joinable()) stop();
    }

    // Asks again and again until the open has ended; how long that took.
    Clock::duration stop() {
        // The clock starts before the first cancel, so the duration covers the whole wind-down of
        // the open, join included.
        const auto stoppedAt = Clock::now();
        while (!m_done) {
            // The cancel is repeated each millisecond until the thread reports done, so a cancel
            // that lands before the open reaches its next step is followed by another.
            m_canceller.cancel();
            std::this_thread::sleep_for(1ms);
        }
        m_thread.join();
        return Clock::now() - stoppedAt;
    }
    bool finish() {
        // finish cancels nothing, so it blocks for as long as the open takes.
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

// Opens on the caller's thread with no canceller; opened may be null for callers that only want
// the time.
Clock::duration timeToOpen(const db::DbTarget& target, bool* opened = nullptr) {
    db::DbConnection connection;
    connection.setTarget(target);
    const auto start = Clock::now();
    const bool ok = connection.open();
    if (opened) *opened = ok;
    return Clock::now() - start;
}

// True only when the query opens and yields a row; a DbError from a broken link counts as not
// answering instead of ending the test with an exception.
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
    // The count is taken before the open so an earlier connection to the same server cannot
    // satisfy the wait: with 3 accepted before, it waits for a 4th.
    const int acceptedBefore = host.acceptedCount();
    Opening opening(target);
    // An accepted connection means the lookup and the TCP connect are done; the 100 ms pause then
    // lets the open go on into its login, which the silent server leaves hanging.
    EXPECT_TRUE(testsupport::WaitFor([&] { return host.acceptedCount() > acceptedBefore; }, 10s));
    std::this_thread::sleep_for(100ms);
    return opening.stop();
}

TEST_F(LinkKnown, TheDriversSocketCallsReachTheProgram) {
    EXPECT_TRUE(db::socketCallsObservable());
}

TEST_F(LinkKnown, ASlowLookupHoldsUpNoOtherOpen) {
    Opening slow(standinAt("slow-8000.lookup.test"));
    // The 200 ms head start lets the slow open enter its lookup first, so the second open would
    // have to wait behind it if lookups were shared.
    std::this_thread::sleep_for(200ms);
    bool opened = false;
    // A numeric host, so this open's own lookup has nothing to wait for; it must finish within 1 s
    // while the slow lookup is still pending.
    EXPECT_LT(timeToOpen(standinAt("127.0.0.1"), &opened), 1s);
    EXPECT_TRUE(opened);
    EXPECT_LT(slow.stop(), 1500ms);
}

TEST_F(LinkKnown, AStopDuringTheLookupEndsTheRunAndNothingLogsInAfterIt) {
    testsupport::ProgramState program;
    // Logins are counted before the run so only logins made after this point can change the
    // number.
    const std::size_t loginsBefore = s_standin->loggedLogins().size();
    g_conDB->setTarget(standinAt("slow-3000.lookup.test"));
    g_PlayList.get()->Clear();
    const auto startedAt = Clock::now();
    NewWorker<TthdLoadPlay>().LoadPlay("", -2, *g_Info);
    // The stop comes while the slow lookup is still pending.
    std::this_thread::sleep_for(300ms);

    const auto stoppedAt = Clock::now();
    StopWorkerAndWait(*g_Info);
    EXPECT_LT(Clock::now() - stoppedAt, 1500ms);
    // The check below only means something once a login could have happened, so the wait is
    // measured from the start of the run, not from the stop.
    std::this_thread::sleep_until(startedAt + 3500ms);  // the lookup has answered by now
    EXPECT_EQ(s_standin->loggedLogins().size(), loginsBefore) << "the stopped run logged in";
}

struct LookupFailure {
    const char* host;
    std::string says;
};

// Each text is compared as a prefix of lastError, so an entry may give just the start of a
// message, as the last one does, and the system entry follows the C library's own wording for
// EMFILE.
const LookupFailure kLookupFailures[] = {
    {"unknown.lookup.test", "服务器名称无法解析，找不到这台主机。"},
    {"nodata.lookup.test", "服务器名称无法解析，找不到这台主机。"},
    {"again.lookup.test", "服务器名称暂时无法解析：名称服务没有回应，请稍后再试。"},
    {"memory.lookup.test", "服务器名称无法解析：内存不足。"},
    {"system.lookup.test",
     "服务器名称无法解析：系统调用出错（" + std::string(std::strerror(EMFILE)) + "）。"},
    {"fail.lookup.test",
     "服务器名称无法解析：名称服务出错（" + std::string(gai_strerror(EAI_FAIL))},
};

TEST_F(LinkKnown, ALookupThatFailsSaysWhyAtOnceNamingTheHostField) {
    // A fresh connection per host, so one failure's lastError cannot leak into the next case.
    for (const LookupFailure& failure : kLookupFailures) {
        SCOPED_TRACE(failure.host);
        db::DbConnection connection;
        connection.setTarget(standinAt(failure.host));
        const auto start = Clock::now();
        EXPECT_FALSE(connection.open());
        EXPECT_LT(Clock::now() - start, 1s);
        // rfind with position 0 can only match at the start, so this holds exactly when lastError
        // begins with the expected text.
        EXPECT_EQ(connection.lastError().rfind(failure.says, 0), 0u) << connection.lastError();
        // The message must never carry the password, whatever the failure.
        EXPECT_EQ(connection.lastError().find(kPassword), std::string::npos);
    }
}

// The first of two addresses is refused after 300 ms. Meanwhile another
// thread opens a host that never answers, whose lookup ends just after the
// second address's socket is made; then that other open is stopped.
TEST_F(LinkKnown, AnotherOpenNeverTakesTheSocketOfAHostWithTwoAddresses) {
    // One silent server serves all three rounds; stopInLogin compares against its count before
    // each round, so earlier rounds' connections do not count.
    testsupport::SilentServer hungHost;
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        Opening twoAddresses(standinAt("two.lookup.test"));
        // The 250 ms head start, together with the other host's short lookup, produces the timing
        // the comment above the test describes.
        std::this_thread::sleep_for(250ms);
        EXPECT_LT(stopInLogin(hungHostAt(hungHost, "slow-60.lookup.test"), hungHost), 1500ms);
        // ASSERT ends the round if the two-address open failed, since the query check would then
        // prove nothing.
        ASSERT_TRUE(twoAddresses.finish()) << twoAddresses.connection().lastError();
        // The query runs after the other open's stop; false here means that stop shut this
        // connection's socket.
        EXPECT_TRUE(answers(twoAddresses.connection()))
            << "the other open's stop broke this connection: "
            << twoAddresses.connection().lastError();
    }
}

// The resolver keeps its TCP connection open past the lookup; a stop that
// took it for the open's link would shut it.
TEST_F(LinkKnown, ATcpSocketOfTheNameLookupIsNeverTakenForTheConnections) {
    testsupport::SilentServer hungHost;
    // Counting before the open shows whether this lookup itself connected to the resolver.
    const int resolverAskedBefore = s_resolver->acceptedCount();
    EXPECT_LT(stopInLogin(hungHostAt(hungHost, "tcp.lookup.test"), hungHost), 1500ms);
    ASSERT_GT(s_resolver->acceptedCount(), resolverAskedBefore) << "the lookup asked nothing";
    // The wait must time out: for 300 ms not every accepted resolver connection may be closed by
    // its client, since a close within that window would be the stop's doing.
    EXPECT_FALSE(testsupport::WaitFor(
        [] { return s_resolver->closedByClients() == s_resolver->acceptedCount(); }, 300ms))
        << "the stop shut the resolver's connection";
}

using PreloginAnswer = testsupport::SilentServer::PreloginAnswer;
constexpr PreloginAnswer kLateAnswer{900ms, 0ms};
constexpr PreloginAnswer kTrickledAnswer{0ms, 400ms};
// Compared by equality below and never waited on; it marks a browser that gets no settings and so
// never answers.
constexpr auto kBrowserSilent = std::chrono::milliseconds::max();

// A moment of an open at which it is stopped, and what the open meets.
struct StopMoment {
    std::string label;
    std::string host;  // an instance's host: "browser" stands for "browser-<its port>"
    PreloginAnswer answer;
    std::chrono::milliseconds stopAfter;
    std::optional<std::chrono::milliseconds> browserAnswersAfter = std::nullopt;
    int downAddresses = 0;  // of the host, each on the port of a host that is down
};

std::vector<StopMoment> stopMoments() {
    std::vector<StopMoment> moments;
    // Stops every 2 ms from 280 to 320 ms, 21 moments, so some land before, at and just after the
    // 300 ms lookup answers.
    for (int ms = 280; ms <= 320; ms += 2)
        moments.push_back({"the end of a 300 ms lookup, at " + std::to_string(ms) + " ms",
                           "slow-300.lookup.test", kLateAnswer, std::chrono::milliseconds(ms)});
    moments.push_back({"the connect to the second of two addresses, after a refusal",
                       "two.lookup.test", kLateAnswer, 150ms});
    moments.push_back({"the connect to the first of two addresses of a host that is down",
                       "down-2.lookup.test", kLateAnswer, 2500ms, std::nullopt, 2});
    moments.push_back({"a PRELOGIN answered late", "127.0.0.1", kLateAnswer, 150ms});
    moments.push_back(
        {"a PRELOGIN answered a byte at a time", "127.0.0.1", kTrickledAnswer, 1000ms});
    moments.push_back({"an instance query that is never answered", "browser.lookup.test\\KORVANE",
                       kLateAnswer, 300ms, kBrowserSilent});
    moments.push_back({"an instance query answered late", "browser.lookup.test\\KORVANE",
                       kLateAnswer, 200ms, 500ms});
    return moments;
}

// What the table below looks for is seen when it happens.
TEST_F(LinkKnown, AServerThatAnswersThePreloginAtOnceReceivesTheLogin) {
    testsupport::SilentServer server(PreloginAnswer{0ms, 0ms});
    Opening opening(hungHostAt(server, "127.0.0.1"));
    // Within 5 s, so an empty loginsReceived in the table below means no login was sent, not that
    // none could be recorded.
    EXPECT_TRUE(testsupport::WaitFor([&] { return !server.loginsReceived().empty(); }, 5s));
}

TEST_F(LinkKnown, AStopAtAnyMomentOfAnOpenEndsItAtOnceAndNoLoginFollows) {
    for (const StopMoment& moment : stopMoments()) {
        SCOPED_TRACE(moment.label);
        testsupport::SilentServer server(moment.answer);
        std::optional<testsupport::DownHosts> down;
        // DownHosts exists only for a moment that asks for down addresses; its port then replaces
        // the server's.
        if (moment.downAddresses > 0) down.emplace(moment.downAddresses);
        std::optional<testsupport::InstanceBrowser> browser;
        std::string host = moment.host;
        if (moment.browserAnswersAfter) {
            const bool silent = *moment.browserAnswersAfter == kBrowserSilent;
            // A silent browser gets no settings and no delay; otherwise it describes the KORVANE
            // instance at the server's port and answers after the moment's delay.
            browser.emplace(silent ? std::nullopt
                                   : std::optional(testsupport::InstanceBrowser::settingsFor(
                                         "KORVANE", server.port())),
                            silent ? 0ms : *moment.browserAnswersAfter);
            // Swaps the leading "browser" for "browser-<port>": with port 5000,
            // "browser.lookup.test\KORVANE" becomes "browser-5000.lookup.test\KORVANE".
            host.replace(0, std::strlen("browser"), "browser-" + std::to_string(browser->port()));
        }

        const auto start = Clock::now();
        // With a browser the port field is empty, so the open has to ask the browser for the
        // instance's port.
        const std::string port = moment.browserAnswersAfter ? ""
                                 : down                     ? down->portText()
                                                            : server.portText();
        Opening opening({host, port, "Faults", kUser, kPassword});
        // Timed from start, taken before the Opening is built, so setup of the thread counts
        // toward the stop moment.
        std::this_thread::sleep_until(start + moment.stopAfter);
        const auto stoppedAt = Clock::now();
        EXPECT_LE(opening.stop(), 1500ms);
        if (browser) {
            EXPECT_GE(browser->requestCount(), 1) << "the instance was never asked for";
        }
        // Every connection the server accepted must be closed by the client within 2 s, so a
        // stopped open leaves no link behind.
        EXPECT_TRUE(testsupport::WaitFor(
            [&] { return server.closedByClients() == server.acceptedCount(); }, 2s));
        // Each recorded login must come strictly before the stop; one at the stop's instant or
        // later fails.
        for (const auto loginAt : server.loginsReceived())
            EXPECT_LT(loginAt - stoppedAt, Clock::duration::zero())
                << "a login reached the server after the stop";
    }
}

std::string browserHost(const testsupport::InstanceBrowser& browser, const std::string& instance) {
    // With port 5000 and instance "KORVANE" this gives "browser-5000.lookup.test\KORVANE".
    return "browser-" + std::to_string(browser.port()) + ".lookup.test\\" + instance;
}

TEST_F(LinkKnown, ANamedInstanceOpensAtThePortItsBrowserTells) {
    testsupport::InstanceBrowser browser(
        testsupport::InstanceBrowser::settingsFor("KORVANE", s_standin->port()));
    db::DbConnection connection;
    connection.setTarget({browserHost(browser, "KORVANE"), "", "Faults", kUser, kPassword});
    ASSERT_TRUE(connection.open()) << connection.lastError();
    EXPECT_TRUE(answers(connection));
    // Exactly one request: the open asks the browser once and then connects at the port it was
    // told.
    EXPECT_EQ(browser.requestCount(), 1);
}

// A port of 127.0.0.1 where nothing takes datagrams: they are refused.
int closedUdpPort() {
    // Binding to port 0 lets the system pick a free port, getsockname reads it back, and closing
    // the socket leaves that port with no listener.
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    close(fd);
    return ntohs(address.sin_port);
}

TEST_F(LinkKnown, ANamedInstanceThatCannotBeFoundFailsAtOnceNamingTheHostField) {
    // The browser's reply names the instance with a pipe entry and no tcp entry, so the open
    // learns of no TCP port.
    testsupport::InstanceBrowser withoutTcp(
        "ServerName;KORVANE;InstanceName;KORVANE;"
        "IsClustered;No;Version;15.0.2000.5;np;\\\\x\\pipe;;");
    const struct {
        std::string host;
        std::string says;
    } cases[] = {
        {browserHost(withoutTcp, "KORVANE"), "服务器的实例不接受TCP连接"},
        {"browser-" + std::to_string(closedUdpPort()) + ".lookup.test\\KORVANE",
         "服务器的实例没有得到回应"},
        {"unknown.lookup.test\\KORVANE", "服务器名称无法解析，找不到这台主机。"},
    };
    // The port field is empty in every case, so each open must go through the instance query and
    // fail within 1 s with the expected prefix.
    for (const auto& instance : cases) {
        SCOPED_TRACE(instance.host);
        db::DbConnection connection;
        connection.setTarget({instance.host, "", "Faults", kUser, kPassword});
        const auto start = Clock::now();
        EXPECT_FALSE(connection.open());
        EXPECT_LT(Clock::now() - start, 1s);
        EXPECT_EQ(connection.lastError().rfind(instance.says, 0), 0u) << connection.lastError();
    }
}

// Keeps a changing set of TCP sockets open, as other code of the process
// might, and tells at the end whether any of them was shut under it.
class OtherSockets {
public:
    // m_thread is declared last, so the listener, the deque and both flags are constructed before
    // run can touch them.
    OtherSockets() : m_thread([this] { run(); }) {}
    ~OtherSockets() { stop(); }

    // Whether every socket still open was left alone.
    bool noneShut() {
        // Joining first means m_open no longer changes while it is read.
        stop();
        for (int fd : m_open) {
            char byte = 0;
            // An open socket with nothing to read fails a non-blocking peek with EAGAIN; data, end
            // of stream or any other error counts as shut.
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
            // A failed connect closes its socket and the loop tries again without counting it.
            if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
                close(fd);
                continue;
            }
            ++m_opened;
            m_open.push_back(fd);
            // At most 20 stay open: the 21st closes the oldest, so descriptor numbers are freed
            // and reused while the opens under test run.
            if (m_open.size() > 20) {
                close(m_open.front());
                m_open.pop_front();
            }
            // The 500 µs pause caps the churn at about 2000 sockets a second; the test needs only
            // more than 100.
            std::this_thread::sleep_for(500us);
        }
    }
    void stop() {
        m_stop = true;
        // The joinable check lets stop run twice, from noneShut and again from the destructor.
        if (m_thread.joinable()) m_thread.join();
    }

    testsupport::SilentServer m_listener;
    std::deque<int> m_open;
    // Atomic because the test thread reads it through opened while run increments it.
    std::atomic<int> m_opened{0};
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

TEST_F(LinkKnown, SocketsThatOtherCodeOpensMeanwhileAreNeverTakenNorShut) {
    testsupport::SilentServer hungHost;
    OtherSockets others;
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE(round);
        // Five stopped opens while the other sockets churn; each stop may break only its own link.
        EXPECT_LT(stopInLogin(hungHostAt(hungHost, "127.0.0.1"), hungHost), 1500ms);
    }
    // Fifty full opens afterwards, so the churn also overlaps opens that reach their login.
    for (int open = 0; open < 50; ++open) {
        db::DbConnection connection;
        connection.setTarget(standinAt("127.0.0.1"));
        ASSERT_TRUE(connection.open()) << connection.lastError();
    }
    // More than 100 sockets must have been made, so the churn really ran alongside the opens.
    EXPECT_GT(others.opened(), 100);
    EXPECT_TRUE(others.noneShut());
}

TEST_F(LinkKnown, WhatIsKeptPerOpenDoesNotGrow) {
    for (int open = 0; open < 200; ++open) {
        db::DbConnection connection;
        connection.setTarget(standinAt("127.0.0.1"));
        ASSERT_TRUE(connection.open()) << connection.lastError();
    }
    // After 200 opens and closes at most 2 driver connections are still recorded, so what is kept
    // per open must be dropped when its connection goes away.
    EXPECT_LE(db::LinkSpotter::driverConnectionsKnown(), 2u);
}

}  // namespace
