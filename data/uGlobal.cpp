// The shared objects of the program and their creation and release.
#include "data/uGlobal.h"

#include <exception>
#include <filesystem>
#include <system_error>

#include "data/uDBConfig.h"
#include "data/uPlay.h"

thread_local std::string g_sCurServer;
thread_local std::string g_sCurDB;

constinit thread_local db::DbConnection* g_conDB = nullptr;
constinit thread_local db::DbQuery* g_qryTmp = nullptr;
constinit thread_local db::DbQuery* g_qryTmp2 = nullptr;

std::unique_ptr<TServerList> g_ServerList;
PlayListHolder g_PlayList;
std::unique_ptr<TInfo> g_Info;
std::atomic<bool> g_bStop{false};

namespace {
const char* const kServerListFile = "DBConfig.xls";
}

bool CreateGlobals() {
    g_ServerList = std::make_unique<TServerList>();
    bool read = true;
    try {
        // The error_code overload of exists does not throw; when it cannot tell whether the file
        // is there, the load is still tried, so the load decides whether the file counts as read.
        std::error_code ec;
        // A missing file is a first start, not a failure.
        if (std::filesystem::exists(kServerListFile, ec) || ec)
            read = g_ServerList->LoadServerFromConfig();
    } catch (const std::exception&) {
        // A throwing load counts as unread, yet the character list and progress record below are
        // still created.
        read = false;
    }

    auto list = std::make_shared<TPlayList>();
    // The same value TPlayList::Clear leaves.
    list->iCurIndex = -2;
    g_PlayList.set(std::move(list));

    g_Info = std::make_unique<TInfo>();
    g_Info->bFinish = true;

    g_bStop = false;
    return read;
}

void FreeGlobals() {
    if (g_ServerList) {
        g_ServerList->Clear();
        g_ServerList.reset();
    }
    // Clear hands the records to ReleaseLater, so they are not freed on this thread when the
    // holder drops its reference.
    if (auto list = g_PlayList.get()) list->Clear();
    g_PlayList.set(nullptr);
    g_Info.reset();
}
