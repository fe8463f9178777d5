// A stop's cancel meets the connection's thread at any moment of a healthy
// server's long result: while that thread reads a packet or works between
// two, while it waits on the socket, and while the cancel itself is slow to
// go out. The statement always ends as cancelled within a second and a half
// of the stop, and the link stays up. The preloaded shim shapes the moments.
// A cancel that holds a socket's arrivals lets go of them, also on a link
// dropped while it goes out.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "platform/odbc/ConnectionLink.h"
#include "platform/odbc/LinkWatch.h"
#include "support/ProgramState.h"
#include "support/ShimShape.h"
#include "support/SilentServer.h"
#include "support/Standin.h"
#include "support/StoppedStatement.h"

namespace {

using namespace std::chrono_literals;

struct CancelMoment {
    const char* name;
    int convertPauseUs;  // after each text value the driver converts
    int cancelHoldMs;    // before the cancel goes out
};

void PrintTo(const CancelMoment& m, std::ostream* out) { *out << m.name; }

const CancelMoment kMoments[] = {
    {"BetweenTwoPacketsWhileTheCancelIsSlow", 3000, 50},
    {"BetweenTwoPackets", 3000, 0},
    {"OnTheSocketWhileTheCancelIsSlow", 0, 50},
};

// Shapes the driver through the preloaded shim for as long as it lives.
class ShapedDriver : public testsupport::ShimShape {
public:
    ShapedDriver(int convertPauseUs, int cancelHoldMs)
        : ShimShape("korvane_test_shape_driver", convertPauseUs, cancelHoldMs) {}
};

class CancelMeetsTheConnectionsThread : public testing::TestWithParam<CancelMoment> {
protected:
    static void SetUpTestSuite() {
        s_data = testsupport::makeTempDir();
        testsupport::createDatabase(s_data, "Faults", testsupport::FaultDatabaseSql(6000));
    }

    static inline std::string s_data;
};

TEST_P(CancelMeetsTheConnectionsThread, TheStatementEndsCancelledWithinASecondAndAHalf) {
    testsupport::StandinOptions options{s_data};
    options.rowDelayUs = 2000;  // a packet every 2 ms, as long as the result lasts
    testsupport::Standin standin(options);
    const ShapedDriver shaped(GetParam().convertPauseUs, GetParam().cancelHoldMs);
    ASSERT_TRUE(shaped.shaped()) << "the driver shim is not preloaded";
    const testsupport::StoppedStatement run = testsupport::RunAndStop(
        standin, "Faults", "select FLD_ID, FLD_CHARACTER from dbo.TBL_CHARACTER", 300ms);
    ASSERT_TRUE(run.opened) << run.openError;
    EXPECT_LT(run.stopToEnd, 1500ms);
    EXPECT_EQ(run.state, "HY008") << run.message;
    EXPECT_TRUE(run.stillConnected) << "the link was broken, not cancelled";
    EXPECT_EQ(standin.attentionsLogged(), 1);
}

INSTANTIATE_TEST_SUITE_P(EachMoment, CancelMeetsTheConnectionsThread, testing::ValuesIn(kMoments),
                         [](const auto& info) { return std::string(info.param.name); });

int readableFrom(int fd) {
    int bytes = 0;
    socklen_t length = sizeof bytes;
    getsockopt(fd, SOL_SOCKET, SO_RCVLOWAT, &bytes, &length);
    return bytes;
}

// The driver's socket outlives a connection's link when the connection goes
// back to the pool; a hold left on it would keep its next statement waiting.
TEST(CancelHold, ALinkDroppedWhileTheCancelGoesOutIsLetGo) {
    testsupport::SilentServer server;
    const int socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(server.port()));
    ASSERT_EQ(::connect(socket, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    const auto watch = db::LinkWatch::create();
    watch->addLink(std::make_unique<db::ConnectionLink>(::dup(socket)));

    // A call that waits in poll(), as the driver's does, until woken.
    int wake[2];
    ASSERT_EQ(::pipe2(wake, O_CLOEXEC), 0);
    std::promise<void> inCall;
    auto call = std::async(std::launch::async, [&] {
        const db::LinkWatch::Waiting waiting(*watch);
        inCall.set_value();
        pollfd woken{wake[0], POLLIN, 0};
        ::poll(&woken, 1, -1);
    });
    inCall.get_future().wait();
    // The connection closes while its cancel goes out.
    while (!watch->cancelWhenSafe([&] { watch->dropLink(); })) {
    }
    ASSERT_EQ(::write(wake[1], "", 1), 1);
    call.get();
    EXPECT_EQ(readableFrom(socket), 1) << "the dropped link's arrivals are still held";
    for (const int fd : {socket, wake[0], wake[1]}) ::close(fd);
}

}  // namespace
