// A stop's cancel meets the connection's thread at any moment of a healthy
// server's long result: while that thread reads a packet or works between
// two, while it waits on the socket, and while the cancel itself is slow to
// go out. The statement always ends as cancelled within a second and a half
// of the stop, and the link stays up. The preloaded shim shapes the moments.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>

#include "platform/odbc/DbConnection.h"
#include "platform/odbc/DbError.h"
#include "platform/odbc/DbQuery.h"
#include "platform/odbc/StatementCanceller.h"
#include "support/ProgramState.h"
#include "support/Standin.h"

namespace {

using namespace std::chrono_literals;

struct CancelMoment {
    const char* name;
    int readPauseUs;   // after each read of the driver's thread
    int cancelHoldMs;  // before the cancel goes out
};

void PrintTo(const CancelMoment& m, std::ostream* out) { *out << m.name; }

const CancelMoment kMoments[] = {
    {"BetweenTwoPacketsWhileTheCancelIsSlow", 3000, 50},
    {"BetweenTwoPackets", 3000, 0},
    {"OnTheSocketWhileTheCancelIsSlow", 0, 50},
};

using ShapeCall = void (*)(int, int);

// Shapes the driver's socket through the preloaded shim for as long as it lives.
class ShapedDriverSocket {
public:
    ShapedDriverSocket(int readPauseUs, int cancelHoldMs)
        : m_shape(reinterpret_cast<ShapeCall>(
              dlsym(RTLD_DEFAULT, "korvane_test_shape_driver_socket"))) {
        if (m_shape) m_shape(readPauseUs, cancelHoldMs);
    }
    ~ShapedDriverSocket() {
        if (m_shape) m_shape(0, 0);
    }
    ShapedDriverSocket(const ShapedDriverSocket&) = delete;
    ShapedDriverSocket& operator=(const ShapedDriverSocket&) = delete;

    bool shaped() const { return m_shape != nullptr; }

private:
    ShapeCall m_shape;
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
    db::StatementCanceller canceller;
    db::DbConnection connection;
    connection.setCanceller(&canceller);
    connection.setTarget({standin.host(), standin.portText(), "Faults", testsupport::kStandinUser,
                          testsupport::kStandinPassword});
    ASSERT_TRUE(connection.open()) << connection.lastError();
    db::DbQuery query;
    query.setConnection(&connection);
    query.setCursor(db::Cursor::ForwardOnly);
    query.setSql("select FLD_ID, FLD_MONEY from dbo.TBL_CHARACTER");

    const ShapedDriverSocket shaped(GetParam().readPauseUs, GetParam().cancelHoldMs);
    ASSERT_TRUE(shaped.shaped()) << "the socket shim is not preloaded";
    // As the stopping thread does: again until the statement has ended.
    std::atomic<bool> ended{false};
    std::chrono::steady_clock::time_point stoppedAt;
    auto stop = std::async(std::launch::async, [&] {
        std::this_thread::sleep_for(300ms);
        stoppedAt = std::chrono::steady_clock::now();
        while (!ended) {
            canceller.cancel();
            std::this_thread::sleep_for(1ms);
        }
    });
    std::string state;
    try {
        query.open();
        while (!query.eof()) query.next();
    } catch (const db::DbError& e) {
        state = e.sqlState();
    }
    const auto endedAt = std::chrono::steady_clock::now();
    ended = true;
    stop.get();
    EXPECT_LT(endedAt - stoppedAt, 1500ms);
    EXPECT_EQ(state, "HY008");
    EXPECT_TRUE(connection.connected());
    EXPECT_EQ(standin.attentionsLogged(), 1);
}

INSTANTIATE_TEST_SUITE_P(EachMoment, CancelMeetsTheConnectionsThread, testing::ValuesIn(kMoments),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
