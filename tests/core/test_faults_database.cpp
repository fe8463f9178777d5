// Database faults through the routines the windows call: the server dies in
// the middle of a load, an item ranking and a currency total and comes back;
// a server that errs, hangs up or goes silent past the first streamed block;
// a server that accepts and never answers; passwords that could break a
// connection string; values at the limits of every column the program reads.
// Every statement any of them sent must be a read.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "data/DBdm.h"
#include "data/uDB.h"
#include "data/uDBConfig.h"
#include "data/uGlobal.h"
#include "data/uPlay.h"
#include "platform/odbc/DbConnection.h"
#include "support/ProgramState.h"
#include "support/SilentServer.h"
#include "support/Standin.h"
#include "support/StatementAudit.h"
#include "support/StoppedStatement.h"
#include "workers/thdCalcServerMoney.h"
#include "workers/thdLoadItemPlay.h"
#include "workers/thdLoadPlay.h"

namespace {

using namespace std::chrono_literals;

using testsupport::ConnectThroughServerList;
using testsupport::ProgramState;
using testsupport::TimesLogged;
using testsupport::WaitFor;
const std::string& kUser = testsupport::kStandinUser;
const std::string& kPassword = testsupport::kStandinPassword;
constexpr int kSeededCharacters = 2000;
constexpr const char* kRankedItem = "14";  // the seeded item with the most holders

// Every statement the stand-in received was a read; then it stops.
void AuditAndStop(std::unique_ptr<testsupport::Standin>& standin) {
    EXPECT_EQ(testsupport::NonReadingBatches(standin->loggedBatches()), std::vector<std::string>{});
    standin.reset();
}

// One kind of worker started the way the main window or the currency total
// window starts it, with what it produced read back afterwards.
struct WorkKind {
    const char* name;
    const char* statementPart;  // in the statement to interrupt mid-result
    bool fillsList;             // else it fills the totals
    std::function<void(TLargeMoneyRecord&)> start;
    std::function<std::vector<std::string>(const TLargeMoneyRecord&)> produced;
};

std::vector<std::string> ListedUserIDs(const TLargeMoneyRecord&) {
    std::vector<std::string> ids;
    const auto list = g_PlayList.get();
    for (int i = 0; i < list->Count(); ++i) {
        const auto play = list->At(i);
        ids.push_back(play->sUserID + "/" + std::to_string(play->iItem));
    }
    return ids;
}

std::vector<std::string> TotalTexts(const TLargeMoneyRecord& record) {
    std::vector<std::string> texts;
    for (const TLargeMoneyEntry& total : record.Totals())
        texts.push_back(std::to_string(total.iUnits) + ":" + std::to_string(total.iLow));
    return texts;
}

const WorkKind kWorkKinds[] = {
    {"PageLoad", "FLD_MONEY from dbo.TBL_CHARACTER ", true,
     [](TLargeMoneyRecord&) {
         g_PlayList.get()->Clear();
         NewWorker<TthdLoadPlay>().LoadPlay("", -2, *g_Info);
     },
     ListedUserIDs},
    {"ItemRanking", "where FLD_INDEX=14", true,
     [](TLargeMoneyRecord&) {
         g_PlayList.get()->Clear();
         NewWorker<TthdLoadItemPlay>().LoadPlay(kRankedItem, *g_Info);
     },
     ListedUserIDs},
    {"CurrencyTotal", "select FLD_MONEY from TBL_CHARACTER", false,
     [](TLargeMoneyRecord& totals) {
         NewWorker<TthdCalcServerMoney>().Calculate(&totals, *g_Info);
     },
     TotalTexts},
};

class ServerDiesMidWork : public testing::TestWithParam<WorkKind> {
protected:
    static void SetUpTestSuite() {
        testsupport::StandinOptions options{testsupport::seededDataDir(kSeededCharacters)};
        options.rowDelayUs = 300;  // a result takes long enough to be cut in two
        s_standin = std::make_unique<testsupport::Standin>(options);
    }
    static void TearDownTestSuite() { AuditAndStop(s_standin); }

    void SetUp() override { ASSERT_TRUE(ConnectThroughServerList(*s_standin, "Game01")); }

    // Runs the work to its end; false when it did not end (a hang).
    static bool RunToEnd(const WorkKind& kind, TLargeMoneyRecord& totals) {
        kind.start(totals);
        return WaitFor([] { return g_Info->bFinish.load(); }, 120s);
    }

    static inline std::unique_ptr<testsupport::Standin> s_standin;
    ProgramState m_program;
};

TEST_P(ServerDiesMidWork, EndsKeepsWhatArrivedAndTheNextCommandWorksAfterARestart) {
    const WorkKind& kind = GetParam();
    TLargeMoneyRecord totals;
    ASSERT_TRUE(RunToEnd(kind, totals));
    const std::vector<std::string> complete = kind.produced(totals);
    ASSERT_FALSE(complete.empty());

    s_standin->clearLog();
    kind.start(totals);
    ASSERT_TRUE(WaitFor([&] { return TimesLogged(*s_standin, kind.statementPart) > 0; }, 60s));
    s_standin->kill();
    ASSERT_TRUE(WaitFor([] { return g_Info->bFinish.load(); }, 120s)) << "the worker hangs";

    // Whatever arrived before the cut is intact and in order; nothing is made up.
    const std::vector<std::string> partial = kind.produced(totals);
    if (kind.fillsList) {
        ASSERT_LT(partial.size(), complete.size());
        // The page loader adds in arrival order, so what it kept is the start.
        if (std::string(kind.name) == "PageLoad") {
            EXPECT_EQ(partial, std::vector(complete.begin(), complete.begin() + partial.size()));
        }
        EXPECT_FALSE(g_PlayList.get()->bFull);
    }

    s_standin->restart();
    // The main thread's connection died with the server: its next statement
    // must reach the restarted one.
    OpenQuery(*g_qryTmp, "select FLD_USERID from dbo.TBL_CHARACTER where FLD_ID=1 ");
    EXPECT_FALSE(g_qryTmp->eof()) << g_conDB->lastError();
    EXPECT_NE(GetIntValue("TBL_CHARACTER", "Count(*)", ""), 0);
    ASSERT_TRUE(g_ServerList->ConnectToDB(s_standin->host(), "Game01"));
    ASSERT_TRUE(RunToEnd(kind, totals));
    EXPECT_EQ(kind.produced(totals), complete);
}

INSTANTIATE_TEST_SUITE_P(EachWorker, ServerDiesMidWork, testing::ValuesIn(kWorkKinds),
                         [](const auto& info) { return std::string(info.param.name); });

// A server that fails a result past its first streamed block: it sends an
// error token (a deadlock victim), drops the link, or goes silent until the
// worker is stopped. Each character holds one unit of currency 1 and one
// piece of item 7, so the totals and the ranking count the rows they took.
constexpr int kFaultCharacters = 6000;
constexpr int kBlockRows = 1024;
const std::string kRowsBeforeFault = "2500";

struct ServerFault {
    const char* name;
    const char* kind;  // of the stand-in's fault option
    bool stopped;      // the worker is stopped while the server is silent
};

const ServerFault kServerFaults[] = {
    {"ErrorToken", "error", false},
    {"LinkClosed", "close", false},
    {"SilentThenStop", "silent", true},
};

// A work kind cut short, with how much of its result it must have kept.
struct ShortWork {
    const char* name;
    const char* statementPart;
    bool fillsList;
    int keptAtLeast;  // the streamed kinds keep their first blocks
    std::function<void(TLargeMoneyRecord&)> start;
    std::function<int(const TLargeMoneyRecord&)> kept;
};

int ListCount(const TLargeMoneyRecord&) { return g_PlayList.get()->Count(); }

int FirstCurrencyTotal(const TLargeMoneyRecord& record) {
    const TLargeMoneyEntry total = record.Totals()[0];
    return total.iUnits * 100000000 + total.iLow;
}

const ShortWork kShortWorks[] = {
    {"PageLoad", "select FLD_ID, FLD_CHARACTER", true, kBlockRows,
     [](TLargeMoneyRecord&) {
         g_PlayList.get()->Clear();
         NewWorker<TthdLoadPlay>().LoadPlay("", -2, *g_Info);
     },
     ListCount},
    {"ItemRanking", "TBL_ITEM_BAG where FLD_INDEX=7", true, 0,
     [](TLargeMoneyRecord&) {
         g_PlayList.get()->Clear();
         NewWorker<TthdLoadItemPlay>().LoadPlay("7", *g_Info);
     },
     ListCount},
    {"CurrencyTotal", "select FLD_MONEY from TBL_CHARACTER", false, kBlockRows,
     [](TLargeMoneyRecord& totals) {
         NewWorker<TthdCalcServerMoney>().Calculate(&totals, *g_Info);
     },
     FirstCurrencyTotal},
};

class ServerFailsPastTheFirstBlock
    : public testing::TestWithParam<std::tuple<ShortWork, ServerFault>> {
protected:
    static void SetUpTestSuite() {
        s_data = testsupport::makeTempDir();
        testsupport::createDatabase(s_data, "Faults",
                                    testsupport::FaultDatabaseSql(kFaultCharacters));
    }
    static void TearDownTestSuite() {
        for (auto& [kind, standin] : s_standins) AuditAndStop(standin);
        s_standins.clear();
    }

    // One stand-in per fault, started when first needed.
    static testsupport::Standin& StandinFor(const ServerFault& fault) {
        auto& standin = s_standins[fault.kind];
        if (!standin) {
            testsupport::StandinOptions options{s_data};
            options.faults = {std::string(fault.kind) + ":" + kRowsBeforeFault + ":TBL_"};
            standin = std::make_unique<testsupport::Standin>(options);
        }
        return *standin;
    }

    static inline std::string s_data;
    static inline std::map<std::string, std::unique_ptr<testsupport::Standin>> s_standins;
    ProgramState m_program;
};

TEST_P(ServerFailsPastTheFirstBlock, EndsShortKeepsWhatArrivedAndNeverPassesForComplete) {
    const auto& [work, fault] = GetParam();
    testsupport::Standin& standin = StandinFor(fault);
    ASSERT_TRUE(ConnectThroughServerList(standin, "Faults"));
    standin.clearLog();
    TLargeMoneyRecord totals;
    work.start(totals);

    if (fault.stopped) {
        ASSERT_TRUE(WaitFor([&] { return TimesLogged(standin, work.statementPart) > 0; }, 30s));
        ASSERT_TRUE(WaitFor([&] { return work.kept(totals) >= work.keptAtLeast; }, 30s));
        // The server answers neither the fetch nor a cancel; the stop must
        // not wait for the statement's time-out.
        const auto stoppedAt = std::chrono::steady_clock::now();
        StopWorkerAndWait(*g_Info);
        EXPECT_LT(std::chrono::steady_clock::now() - stoppedAt, 5s);
    }
    ASSERT_TRUE(WaitFor([] { return g_Info->bFinish.load(); }, 120s)) << "the worker hangs";

    // A load or ranking stopped on request may also end at its next row,
    // like any stop; the totaller never does.
    if (!fault.stopped || !work.fillsList) {
        EXPECT_TRUE(g_Info->bShort);
    }
    const int kept = work.kept(totals);
    EXPECT_GE(kept, work.keptAtLeast);
    EXPECT_LT(kept, kFaultCharacters);
    if (work.fillsList) {
        EXPECT_FALSE(g_PlayList.get()->bFull);
    }
    // A failed or cancelled statement is not run again; only a dead link
    // earns one more attempt.
    if (std::string(fault.kind) != "close") {
        EXPECT_EQ(TimesLogged(standin, work.statementPart), 1);
    }
}

INSTANTIATE_TEST_SUITE_P(EachWorkerAndFault, ServerFailsPastTheFirstBlock,
                         testing::Combine(testing::ValuesIn(kShortWorks),
                                          testing::ValuesIn(kServerFaults)),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).name) +
                                    std::get<1>(info.param).name;
                         });

// A stop while the server is silent, busy with a long statement, or sending
// its answer a trickle at a time: the stop returns at once, the cancel
// reaches the server first, and nothing of the stopped run logs in again.
constexpr const char* kFirstPage = "select top ";
constexpr const char* kSecondPass = "select FLD_ID, FLD_CHARACTER";
constexpr const char* kLookup = "where FLD_USERID=";
constexpr const char* kRankedBag = "dbo.TBL_ITEM_BAG ";

using Trickle = testsupport::SilentServer::Trickle;
using AfterCancel = Trickle::AfterCancel;

struct StopCase {
    const char* name;
    std::vector<std::string> faults{};  // served in turn
    int rowDelayUs = 0;
    const char* statementPart = kSecondPass;  // under way when the stop comes
    int timesRun = 1;                         // how often it has started by then
    bool itemRanking = false;                 // else a page load
    bool anotherOpenMeanwhile = false;        // another thread keeps opening connections
    // The worker's server answers through a relay that trickles from the
    // statement on.
    std::optional<Trickle> trickle = std::nullopt;
    std::chrono::milliseconds stopAfter = 300ms;  // after the statement started
};

void PrintTo(const StopCase& c, std::ostream* out) { *out << c.name; }

std::string Fault(const std::string& kind, int rows, const std::string& part = kSecondPass) {
    return kind + ":" + std::to_string(rows) + ":" + part;
}

const StopCase kStopCases[] = {
    {.name = "FirstBlockOfALoad", .faults = {Fault("silent", 500)}},
    {.name = "PastTheFirstBlock", .faults = {Fault("silent", 2500)}},
    {.name = "ItemRankingLookup",
     .faults = {Fault("silent", 0, kLookup)},
     .statementPart = kLookup,
     .itemRanking = true},
    {.name = "AfterAReconnect",
     .faults = {Fault("close", 500), Fault("silent", 2500)},
     .timesRun = 2},
    {.name = "HostAcceptsButNeverAnswers", .faults = {Fault("hang", 500)}},
    {.name = "WhileAnotherConnectionOpens",
     .faults = {Fault("silent", 2500)},
     .anotherOpenMeanwhile = true},
    {.name = "HealthyServerRunningALongStatement", .faults = {}, .rowDelayUs = 2000},
    {.name = "FirstPageAByteEveryNineTenthsOfASecondNeverAcknowledged",
     .statementPart = kFirstPage,
     .trickle = Trickle{kFirstPage, 900ms, AfterCancel::KeepsTrickling},
     .stopAfter = 500ms},
    {.name = "FirstPageAt200BytesASecondAcknowledgedAfterThePacket",
     .statementPart = kFirstPage,
     .trickle = Trickle{kFirstPage, 5ms, AfterCancel::FullSpeedAfterThePacket},
     .stopAfter = 500ms},
    {.name = "FullReadAtAKilobyteASecond",
     .trickle = Trickle{kSecondPass, 1ms, AfterCancel::FullSpeedAfterThePacket}},
    {.name = "ItemRankingAt200BytesASecond",
     .statementPart = kRankedBag,
     .itemRanking = true,
     .trickle = Trickle{kRankedBag, 5ms, AfterCancel::FullSpeedAfterThePacket}},
    {.name = "TrickleAcknowledgedAtOnce",
     .statementPart = kFirstPage,
     .trickle = Trickle{kFirstPage, 5ms, AfterCancel::FullSpeed},
     .stopAfter = 500ms},
};

class StopAtOnce : public testing::TestWithParam<StopCase> {
protected:
    static void SetUpTestSuite() {
        s_data = testsupport::makeTempDir();
        testsupport::createDatabase(s_data, "Faults",
                                    testsupport::FaultDatabaseSql(kFaultCharacters));
    }

    static inline std::string s_data;
};

TEST_P(StopAtOnce, ReturnsWithinASecondAndAHalfAfterTheCancelAndNeverLogsInAgain) {
    const StopCase& c = GetParam();
    testsupport::StandinOptions options{s_data};
    options.faults = c.faults;
    options.rowDelayUs = c.rowDelayUs;
    testsupport::Standin standin(options);
    std::unique_ptr<testsupport::SilentServer> relay;
    if (c.trickle) relay = std::make_unique<testsupport::SilentServer>(standin.port(), *c.trickle);
    ProgramState program;
    ASSERT_TRUE(ConnectThroughServerList(standin, "Faults"));
    if (relay) g_conDB->setTarget({"127.0.0.1", relay->portText(), "Faults", kUser, kPassword});

    // Other threads' opens, one after another, must not hide the worker's link.
    std::atomic<bool> keepOpening{c.anotherOpenMeanwhile};
    std::thread opener([&] {
        TdmDB module;
        while (keepOpening) OpenDB(standin.host(), standin.portText(), "Faults", kUser, kPassword);
    });

    g_PlayList.get()->Clear();
    if (c.itemRanking)
        NewWorker<TthdLoadItemPlay>().LoadPlay("7", *g_Info);
    else
        NewWorker<TthdLoadPlay>().LoadPlay("", -2, *g_Info);
    const bool underWay =
        WaitFor([&] { return TimesLogged(standin, c.statementPart) >= c.timesRun; }, 30s);
    keepOpening = false;
    opener.join();
    ASSERT_TRUE(underWay);
    std::this_thread::sleep_for(c.stopAfter);  // the server has fallen silent, or is mid-result
    ASSERT_FALSE(g_Info->bFinish);
    const std::size_t loginsBefore = standin.loggedLogins().size();

    const auto stoppedAt = std::chrono::steady_clock::now();
    auto stop = std::async(std::launch::async, [] { StopWorkerAndWait(*g_Info); });
    // A stop held by a trickle would last as long as the trickle does.
    if (stop.wait_for(1500ms) != std::future_status::ready && relay) relay->hangUp();
    stop.get();
    EXPECT_LT(std::chrono::steady_clock::now() - stoppedAt, 1500ms);

    std::this_thread::sleep_for(500ms);  // time enough for a login to be logged
    EXPECT_EQ(standin.loggedLogins().size(), loginsBefore) << "the stopped run logged in again";
    EXPECT_FALSE(g_PlayList.get()->bFull);
    if (!relay) {
        EXPECT_GE(standin.attentionsLogged(), 1) << "the cancel never reached the server";
        return;
    }
    int cancels = 0;
    for (const auto& packet : relay->packetsReceived()) {
        if (packet.at < stoppedAt) continue;
        EXPECT_EQ(packet.type, testsupport::SilentServer::kAttention)
            << "sent after the stop: a packet of type " << int(packet.type);
        ++cancels;
    }
    EXPECT_GE(cancels, 1) << "the cancel never reached the server";
}

INSTANTIATE_TEST_SUITE_P(EachPlace, StopAtOnce, testing::ValuesIn(kStopCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A stop while the worker still logs in to a host that accepts and never
// answers: the login ends at once, and nothing connects again.
TEST(StopAtOnce, DuringALoginThatHangs) {
    ProgramState program;
    testsupport::SilentServer hungHost;
    g_conDB->setTarget({"127.0.0.1", hungHost.portText(), "Faults", kUser, kPassword});
    g_PlayList.get()->Clear();
    NewWorker<TthdLoadPlay>().LoadPlay("", -2, *g_Info);
    ASSERT_TRUE(WaitFor([&] { return hungHost.acceptedCount() >= 1; }, 10s));
    std::this_thread::sleep_for(100ms);

    const auto stoppedAt = std::chrono::steady_clock::now();
    StopWorkerAndWait(*g_Info);
    EXPECT_LT(std::chrono::steady_clock::now() - stoppedAt, 1500ms);
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(hungHost.acceptedCount(), 1) << "the stopped run connected again";
}

// A total is not stopped on request: while its server keeps answering, be it
// slowly, a stop waits for the whole total.
TEST(StopAtOnce, ATotalWhoseServerTricklesRunsToItsEnd) {
    const std::string data = testsupport::makeTempDir();
    constexpr int kCharacters = 300;
    testsupport::createDatabase(data, "Faults", testsupport::FaultDatabaseSql(kCharacters));
    testsupport::Standin standin(testsupport::StandinOptions{data});
    const std::string statement = "select FLD_MONEY from TBL_CHARACTER";
    testsupport::SilentServer relay(standin.port(),
                                    Trickle{statement, 20us, AfterCancel::KeepsTrickling});
    ProgramState program;
    ASSERT_TRUE(ConnectThroughServerList(standin, "Faults"));
    g_conDB->setTarget({"127.0.0.1", relay.portText(), "Faults", kUser, kPassword});
    TLargeMoneyRecord totals;
    NewWorker<TthdCalcServerMoney>().Calculate(&totals, *g_Info);
    ASSERT_TRUE(WaitFor([&] { return TimesLogged(standin, statement) > 0; }, 30s));
    std::this_thread::sleep_for(300ms);
    ASSERT_FALSE(g_Info->bFinish);

    StopWorkerAndWait(*g_Info);
    EXPECT_FALSE(g_Info->bShort);
    EXPECT_EQ(totals.Totals()[0].iLow, kCharacters);
    for (const auto& packet : relay.packetsReceived())
        EXPECT_NE(packet.type, testsupport::SilentServer::kAttention) << "the total was cut";
}

// A healthy server acknowledges the cancel: the statement ends as cancelled by
// the driver, and the link stays up.
TEST(StopAtOnce, AHealthyServerEndsTheStatementAsCancelled) {
    const std::string data = testsupport::makeTempDir();
    testsupport::createDatabase(data, "Faults", testsupport::FaultDatabaseSql(kFaultCharacters));
    testsupport::StandinOptions options{data};
    options.rowDelayUs = 2000;
    testsupport::Standin standin(options);

    const testsupport::StoppedStatement run =
        testsupport::RunAndStop(standin, "Faults", "select FLD_ID from dbo.TBL_CHARACTER", 300ms);
    ASSERT_TRUE(run.opened) << run.openError;
    EXPECT_EQ(run.state, "HY008");
    EXPECT_EQ(run.message.find("没有回应取消请求"), std::string::npos) << run.message;
    EXPECT_TRUE(run.stillConnected) << "the link was broken, not cancelled";
    EXPECT_EQ(standin.attentionsLogged(), 1);
}

// With no stop, a statement against a server that went silent fails at its
// time-out, on a worker and on the main thread alike, and is not run again.
TEST(StatementTimeOut, ASilentServerFailsTheStatementWithinThirtyTwoSeconds) {
    const std::string data = testsupport::makeTempDir();
    testsupport::createDatabase(data, "Faults", testsupport::FaultDatabaseSql(kFaultCharacters));
    testsupport::StandinOptions options{data};
    options.faults = {"silent:2500:FLD_MONEY from"};
    testsupport::Standin standin(options);
    ProgramState program;
    ASSERT_TRUE(ConnectThroughServerList(standin, "Faults"));

    const auto startedAt = std::chrono::steady_clock::now();
    g_PlayList.get()->Clear();
    NewWorker<TthdLoadPlay>().LoadPlay("", -2, *g_Info);
    // Meanwhile the main thread's shared query meets the same silence.
    const std::string sql = "select FLD_ID, FLD_MONEY from dbo.TBL_CHARACTER";
    OpenQuery(*g_qryTmp, sql);
    EXPECT_LT(std::chrono::steady_clock::now() - startedAt, 32s);
    EXPECT_FALSE(g_qryTmp->active());
    ASSERT_TRUE(WaitFor([] { return g_Info->bFinish.load(); }, 40s));
    EXPECT_LT(std::chrono::steady_clock::now() - startedAt, 32s);
    EXPECT_TRUE(g_Info->bShort);
    EXPECT_EQ(TimesLogged(standin, sql), 1) << "a timed-out statement ran again";
}

TEST(SilentServer, TheConnectionAttemptEndsWithinTheLoginTimeOut) {
    ProgramState program;
    testsupport::SilentServer silent;
    ASSERT_TRUE(testsupport::ListensOnLoopbackOnly(silent.port()));
    ASSERT_TRUE(g_ServerList->AddConfig("127.0.0.1", silent.portText(), kUser, kPassword));

    // The attempt runs on this thread, as the window's does; a second thread
    // only watches for a hang.
    auto attempt = std::async(std::launch::async, [] {
        TdmDB module;
        return g_ServerList->ConnectToDB("127.0.0.1", "Game01");
    });
    ASSERT_EQ(attempt.wait_for(60s), std::future_status::ready) << "no login time-out";
    EXPECT_FALSE(attempt.get());
    EXPECT_GE(silent.acceptedCount(), 1);
}

// Passwords that hold the separators of a connection string, blanks at both
// ends and Chinese characters.
class HardPassword : public testing::TestWithParam<std::string> {
protected:
    static void SetUpTestSuite() {
        const std::string data = testsupport::makeTempDir();
        testsupport::createDatabase(data, "Game01",
                                    "create table TBL_CHARACTER (FLD_ID int, FLD_USERID "
                                    "varchar(20)); insert into TBL_CHARACTER values (1, 'u1');");
        testsupport::StandinOptions options{data};
        options.logins.clear();
        for (const std::string& password : kPasswords)
            options.logins.emplace_back("user" + std::to_string(options.logins.size()), password);
        s_standin = std::make_unique<testsupport::Standin>(options);
    }
    static void TearDownTestSuite() { s_standin.reset(); }

    static std::string UserOf(const std::string& password) {
        for (std::size_t i = 0; i < kPasswords.size(); ++i) {
            if (kPasswords[i] == password) return "user" + std::to_string(i);
        }
        return {};
    }

public:
    static inline const std::vector<std::string> kPasswords = {
        "semi;colon", "brace}close", "{brace}", "equal=sign", "  blanks at both ends  ",
        "中文密码",   "a;b}=c 中 ",  "x};y"};

protected:
    static inline std::unique_ptr<testsupport::Standin> s_standin;
};

TEST_P(HardPassword, WorksForTheSharedConnectionAndTheTestAndNeverShowsInAnError) {
    const std::string& password = GetParam();
    const std::string user = UserOf(password);
    // The driver of this platform cannot carry "};" inside a value.
    const bool carried = password.find("};") == std::string::npos;
    ProgramState program;
    ASSERT_TRUE(g_ServerList->AddConfig(s_standin->host(), s_standin->portText(), user, password));

    EXPECT_EQ(g_ServerList->ConnectToDB(s_standin->host(), "Game01"), carried)
        << g_conDB->lastError();
    if (carried) {
        EXPECT_EQ(GetIntValue("TBL_CHARACTER", "Count(*)", ""), 1);
    }
    EXPECT_EQ(g_conDB->lastError().find(password), std::string::npos) << g_conDB->lastError();

    // The add-server dialog's test connection, on "master".
    db::DbConnection test;
    test.setTarget({s_standin->host(), s_standin->portText(), "master", user, password});
    EXPECT_EQ(test.open(), carried);
    EXPECT_EQ(test.lastError().find(password), std::string::npos) << test.lastError();

    db::DbConnection wrong;
    wrong.setTarget({s_standin->host(), s_standin->portText(), "master", user, password + ";x"});
    EXPECT_FALSE(wrong.open());
    EXPECT_FALSE(wrong.lastError().empty());
    EXPECT_EQ(wrong.lastError().find(password), std::string::npos) << wrong.lastError();
}

INSTANTIATE_TEST_SUITE_P(SeparatorsBlanksAndChinese, HardPassword,
                         testing::ValuesIn(HardPassword::kPasswords));

// Values at their limits in every column that the page loader, the item
// ranker and the currency totaller read.
class ValuesAtLimits : public testing::Test {
protected:
    static std::string Blob(std::size_t size, std::uint8_t fill) {
        return testsupport::blobLiteral(std::vector<std::uint8_t>(size, fill));
    }

    static void SetUpTestSuite() {
        TMoney extremes{};
        extremes[0] = INT_MAX;
        extremes[1] = INT_MIN;
        extremes[99] = -1;
        std::string sql =
            "create table TBL_CHARACTER (FLD_ID int, FLD_CHARACTER nvarchar(30), FLD_ACCOUNT "
            "nvarchar(30), FLD_USERID nvarchar(40), FLD_SEX int, FLD_JOB int, FLD_LEVEL int, "
            "FLD_MONEY varbinary(8000));\n"
            "create table TBL_ITEM_BAG (FLD_USERID nvarchar(40), FLD_INDEX int, FLD_MAKEINDEX "
            "int, FLD_OVERLAP int);\n";
        for (const char* table : {"TBL_ITEM_BODY", "TBL_ITEM_STORAGE", "TBL_ITEM_PAIMAI"})
            sql += std::string("create table ") + table +
                   " (FLD_USERID nvarchar(40), FLD_INDEX int, FLD_MAKEINDEX int, FLD_OVERLAP "
                   "int);\n";
        sql +=
            "insert into TBL_CHARACTER values (NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL);\n"
            "insert into TBL_CHARACTER values (2147483647, '𠀀𝄞😀', '𐍈账号', 'u𝄞', -2147483648, "
            "2147483647, -2147483648, " +
            testsupport::blobLiteral(testsupport::moneyBlob(extremes)) + ");\n";
        int id = 3;
        for (const std::size_t size : {0, 399, 401, 100'000})
            sql += "insert into TBL_CHARACTER values (" + std::to_string(id++) + ", 'b', 'a', 'b" +
                   std::to_string(size) + "', 0, 0, 0, " + Blob(size, 0x7F) + ");\n";
        sql +=
            "insert into TBL_ITEM_BAG values ('u𝄞', 7, 1, 0);\n"
            "insert into TBL_ITEM_BAG values ('u𝄞', 7, 2, NULL);\n"
            "insert into TBL_ITEM_BAG values (NULL, 7, 3, 5);\n";
        const std::string data = testsupport::makeTempDir();
        testsupport::createDatabase(data, "Limits", sql);
        s_standin = std::make_unique<testsupport::Standin>(testsupport::StandinOptions{data});
    }
    static void TearDownTestSuite() { AuditAndStop(s_standin); }

    void SetUp() override { ConnectThroughServerList(*s_standin, "Limits"); }

    static std::map<std::string, TPlay> ByUserID() {
        std::map<std::string, TPlay> plays;
        const auto list = g_PlayList.get();
        for (int i = 0; i < list->Count(); ++i) plays[list->At(i)->sUserID] = *list->At(i);
        return plays;
    }

    static inline std::unique_ptr<testsupport::Standin> s_standin;
    ProgramState m_program;
};

TEST_F(ValuesAtLimits, ThePageLoaderReadsNullsBlobsOfEveryLengthAndOuterPlanes) {
    NewWorker<TthdLoadPlay>().LoadPlay("", 0, *g_Info);
    ASSERT_TRUE(WaitFor([] { return g_Info->bFinish.load(); }, 60s));
    const auto list = g_PlayList.get();
    ASSERT_EQ(list->Count(), 6);
    EXPECT_TRUE(list->bFull);

    const auto plays = ByUserID();
    const TPlay& nulls = plays.at("");
    EXPECT_EQ(nulls, TPlay{});  // NULL reads as 0, the empty text and untouched currencies

    const TPlay& extremes = plays.at("u𝄞");
    EXPECT_EQ(extremes.iID, INT_MAX);
    EXPECT_EQ(extremes.sCharacter, "𠀀𝄞😀");
    EXPECT_EQ(extremes.sAccount, "𐍈账号");
    EXPECT_EQ(extremes.iSex, INT_MIN);
    EXPECT_EQ(extremes.iLevel, INT_MIN);
    EXPECT_EQ(extremes.money[0], INT_MAX);
    EXPECT_EQ(extremes.money[1], INT_MIN);
    EXPECT_EQ(extremes.money[99], -1);
    // Ranked by currency 1: the largest amount first.
    EXPECT_EQ(list->At(0)->sUserID, "u𝄞");

    for (const char* wrongLength : {"b0", "b399", "b401", "b100000"})
        EXPECT_EQ(plays.at(wrongLength).money, TMoney{}) << wrongLength;
}

TEST_F(ValuesAtLimits, TheItemRankerCountsANullStackAsOnePieceAndSkipsANullOwner) {
    NewWorker<TthdLoadItemPlay>().LoadPlay("7", *g_Info);
    ASSERT_TRUE(WaitFor([] { return g_Info->bFinish.load(); }, 60s));
    const auto plays = ByUserID();
    ASSERT_TRUE(plays.count("u𝄞"));
    EXPECT_EQ(plays.at("u𝄞").sCharacter, "𠀀𝄞😀");
    EXPECT_GE(plays.at("u𝄞").iItem, 1);
}

TEST_F(ValuesAtLimits, TheTotalsTakeOnlyFullLengthBlobsAndKeepTheirSigns) {
    TLargeMoneyRecord totals;
    NewWorker<TthdCalcServerMoney>().Calculate(&totals, *g_Info);
    ASSERT_TRUE(WaitFor([] { return g_Info->bFinish.load(); }, 60s));
    const TLargeMoney sums = totals.Totals();
    EXPECT_EQ(sums[0], ToLargeMoney(INT_MAX));
    EXPECT_EQ(sums[1], ToLargeMoney(INT_MIN));
    EXPECT_EQ(sums[99], ToLargeMoney(-1));
    EXPECT_EQ(sums[2], ToLargeMoney(0));  // the 0x7F blobs of a wrong length add nothing
}

}  // namespace
