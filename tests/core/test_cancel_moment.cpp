// A stop's cancel meets the connection's thread at any moment of a healthy
// server's long result: while that thread reads a packet or works between
// two, while it waits on the socket, and while the cancel itself is slow to
// go out. The statement always ends as cancelled within a second and a half
// of the stop, and the link stays up. The preloaded shim shapes the moments.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "support/ProgramState.h"
#include "support/ShimShape.h"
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

}  // namespace
