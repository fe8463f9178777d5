// Creation and release of the shared objects, including a start with a
// server list file that cannot be read.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "data/uDBConfig.h"
#include "data/uGlobal.h"
#include "data/uPlay.h"
#include "support/Standin.h"

namespace {

// Runs each test in a fresh working directory, where the server list file lives.
class UGlobalTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_previous = std::filesystem::current_path();
        std::filesystem::current_path(testsupport::makeTempDir());
    }
    void TearDown() override {
        FreeGlobals();
        std::filesystem::current_path(m_previous);
    }

    static void expectFreshSharedObjects() {
        ASSERT_NE(g_ServerList, nullptr);
        const auto list = g_PlayList.get();
        ASSERT_NE(list, nullptr);
        EXPECT_EQ(list->iCurIndex, -2);
        ASSERT_NE(g_Info, nullptr);
        EXPECT_TRUE(g_Info->bFinish);
        EXPECT_EQ(g_Info->iSum, 0);
        EXPECT_EQ(g_Info->iCur, 0);
        EXPECT_FALSE(g_bStop);
    }

    std::filesystem::path m_previous;
};

TEST_F(UGlobalTest, UnreadableServerListFileDoesNotStopTheRest) {
    std::ofstream("DBConfig.xls") << "not a workbook";
    g_bStop = true;
    EXPECT_FALSE(CreateGlobals());
    expectFreshSharedObjects();
    EXPECT_EQ(g_ServerList->Count(), 0);
}

TEST_F(UGlobalTest, MissingServerListFileCountsAsRead) {
    EXPECT_TRUE(CreateGlobals());
    expectFreshSharedObjects();
}

TEST_F(UGlobalTest, FreeGlobalsReleasesTheSharedObjects) {
    CreateGlobals();
    FreeGlobals();
    EXPECT_EQ(g_ServerList, nullptr);
    EXPECT_EQ(g_PlayList.get(), nullptr);
    EXPECT_EQ(g_Info, nullptr);
}

}  // namespace
