// The configured database servers, their file "DBConfig.xls" and the shared
// connection opened through them.
#include "data/uDBConfig.h"

#include <algorithm>
#include <array>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string_view>

#include "data/uDB.h"
#include "data/uGlobal.h"
#include "platform/odbc/DbConnection.h"
#include "platform/odbc/DbQuery.h"
#include "platform/xls/FileReplace.h"
#include "platform/xls/Worksheet.h"
#include "platform/xls/XlsSheetReader.h"
#include "platform/xls/XlsWorkbookWriter.h"

namespace {

constexpr std::string_view kConfigFileName = "DBConfig.xls";
// Column titles for row 0, written on every save. ReadConfig does not check them and starts
// reading at row 1.
constexpr std::array<std::string_view, 5> kTitles{"序号", "服务器", "端口号", "用户名", "密码"};
// Far beyond any server list (65,535 rows of long texts take a few MiB),
// and kept in memory whole while the program runs.
constexpr std::size_t kMaxConfigFileSize = 64 * 1024 * 1024;
constexpr std::string_view kDatabaseListSql =
    "select Name from master..SysDatabases order by Name ";

// Formed anew each time: the file follows the process's current directory.
std::optional<std::filesystem::path> configPath() {
    // Uses the error_code overload, so a current directory that cannot be read gives nullopt
    // instead of throwing.
    std::error_code error;
    auto directory = std::filesystem::current_path(error);
    if (error) return std::nullopt;
    return directory / kConfigFileName;
}

bool sharedConnectionOpen() { return g_conDB != nullptr && g_conDB->connected(); }

}  // namespace

// Replaces the thread's shared connection with one to "master" on this server, which also makes
// this server and "master" the current pair. slDB is cleared first, so a failure leaves it empty.
// A failed listing query leaves the query closed, which reads as eof, so the result is true with
// an empty list.
bool TServer::LoadDBList() {
    const bool opened = OpenDB(sServer, sPort, "master", sUser, sPWD);
    slDB.clear();
    if (!opened) {
        g_qryTmp->close();
        return false;
    }
    OpenQuery(*g_qryTmp, std::string(kDatabaseListSql));
    for (; !g_qryTmp->eof(); g_qryTmp->next()) slDB.push_back(g_qryTmp->asString("Name"));
    return true;
}

std::optional<TServerList::Entries> TServerList::ReadConfig() {
    // A file that may be there but cannot even be looked at counts as unreadable.
    m_bConfigUnreadable = true;
    const auto path = configPath();
    if (!path) return std::nullopt;
    xls::FileContent file;
    try {
        file = xls::readFile(*path, kMaxConfigFileSize);
    } catch (const std::exception&) {
        return std::nullopt;
    }
    m_bConfigUnreadable = false;
    // Readable but without content: nothing counts as seen, so the next save has no earlier bytes
    // to compare against.
    if (!file) {
        m_configSeen.reset();
        return std::nullopt;
    }

    // All or nothing: the caller gets the entries only once the whole sheet has been read.
    Entries loaded;
    try {
        const auto sheet = xls::XlsSheetReader::fromDocument(*file);
        // Reading stops at the first row whose number cell is empty, so any rows after a gap are
        // ignored.
        for (std::uint32_t row = 1; !sheet.cellText(row, 0).empty(); ++row) {
            auto server = std::make_unique<TServer>();
            server->sServer = sheet.cellText(row, 1);
            server->sPort = sheet.cellText(row, 2);
            server->sUser = sheet.cellText(row, 3);
            server->sPWD = sheet.cellText(row, 4);
            loaded.push_back(std::move(server));
        }
    } catch (const std::exception&) {
        m_bConfigUnreadable = true;
        return std::nullopt;
    }
    // Keeps the exact bytes that were read. SaveServerToConfig compares the file on disk against
    // them before replacing it.
    m_configSeen = std::move(file);
    return loaded;
}

// Appends to the entries already held. iConfigCount counts only the rows from the file, not the
// whole list. ReloadServerFromConfig replaces the list instead.
bool TServerList::LoadServerFromConfig() {
    auto loaded = ReadConfig();
    if (!loaded) return false;
    iConfigCount = static_cast<std::int32_t>(loaded->size());
    std::move(loaded->begin(), loaded->end(), std::back_inserter(m_items));
    return true;
}

bool TServerList::ReloadServerFromConfig() {
    auto loaded = ReadConfig();
    if (!loaded) return false;
    iConfigCount = static_cast<std::int32_t>(loaded->size());
    m_items = std::move(*loaded);
    return true;
}

bool TServerList::SaveServerToConfig() {
    // The three flags are reset so that each one describes only this save.
    m_bConfigChangedElsewhere = false;
    m_bConfigBusy = false;
    m_bConfigUnlockable = false;
    const auto path = configPath();
    // A file that could not be read is never overwritten with a list that did not come from it.
    if (!path || m_bConfigUnreadable) return false;
    std::vector<std::uint8_t> file;
    try {
        xls::Worksheet sheet;
        for (std::uint16_t column = 0; column < kTitles.size(); ++column) {
            sheet.setText(0, column, std::string(kTitles[column]));
        }
        for (std::uint32_t i = 0; i < m_items.size(); ++i) {
            const TServer& server = *m_items[i];
            // Rows are renumbered 1..n on every save. This keeps column 0 free of gaps, so
            // ReadConfig reads every saved row.
            sheet.setNumber(i + 1, 0, i + 1);
            sheet.setText(i + 1, 1, server.sServer);
            sheet.setText(i + 1, 2, server.sPort);
            sheet.setText(i + 1, 3, server.sUser);
            sheet.setText(i + 1, 4, server.sPWD);
        }
        file = xls::workbookFile(sheet);
    } catch (const std::exception&) {
        return false;  // more servers than the sheet has rows, or no memory
    }
    switch (xls::replaceFileIfUnchanged(*path, file, m_configSeen)) {
        case xls::ReplaceResult::Replaced:
            // The bytes just written become the new reference for the next comparison.
            m_configSeen = std::move(file);
            return true;
        case xls::ReplaceResult::ChangedElsewhere:
            m_bConfigChangedElsewhere = true;
            return false;
        case xls::ReplaceResult::Busy:
            m_bConfigBusy = true;
            return false;
        case xls::ReplaceResult::Unlockable:
            m_bConfigUnlockable = true;
            return false;
        case xls::ReplaceResult::Failed:
            break;
    }
    return false;
}

bool TServerList::AddConfig(std::string sServer, std::string sPort, std::string sUser,
                            std::string sPWD) {
    auto server = std::make_unique<TServer>();
    server->sServer = std::move(sServer);
    server->sPort = std::move(sPort);
    server->sUser = std::move(sUser);
    server->sPWD = std::move(sPWD);
    server->bNew = true;
    m_items.push_back(std::move(server));
    // On a failed save the new entry is removed again, so the list stays as the file has it.
    // bModified is set only after a successful save.
    if (!SaveServerToConfig()) {
        m_items.pop_back();
        return false;
    }
    bModified = true;
    return true;
}

bool TServerList::DelConfig(const std::string& sServer) {
    const auto it = std::find_if(m_items.begin(), m_items.end(),
                                 [&](const auto& server) { return server->sServer == sServer; });
    // A name that is not found gives index == size (3 for three servers). DelConfigAt treats that
    // as absent but still saves and returns the save's result.
    return DelConfigAt(static_cast<int>(it - m_items.begin()));
}

bool TServerList::DelConfigAt(int index) {
    const bool bPresent = index >= 0 && index < Count();
    // The removed entry is held here so that a failed save can put it back at the same index.
    std::unique_ptr<TServer> removed;
    if (bPresent) {
        removed = std::move(m_items[static_cast<std::size_t>(index)]);
        m_items.erase(m_items.begin() + index);
    }
    if (!SaveServerToConfig()) {
        if (bPresent) m_items.insert(m_items.begin() + index, std::move(removed));
        return false;
    }
    if (bPresent) bModified = true;
    return true;
}

// Returns the first entry with that name, so later duplicates are never reached by name.
TServer* TServerList::FindServer(const std::string& sName) const {
    for (const auto& server : m_items) {
        if (server->sServer == sName) return server.get();
    }
    return nullptr;
}

// Leaves the out-parameters unchanged when no server has that name.
void TServerList::GetUserPWDByServer(const std::string& sServer, std::string& sPort,
                                     std::string& sUser, std::string& sPWD) const {
    if (const TServer* server = FindServer(sServer)) {
        sPort = server->sPort;
        sUser = server->sUser;
        sPWD = server->sPWD;
    }
}

bool TServerList::LoadDBFromServer(const std::string& sServer) {
    bool anyOpened = false;
    // Tries every entry with the name. Each success reopens the shared connection, so it ends on
    // the last entry that was tried.
    for (const auto& server : m_items) {
        if (server->sServer == sServer && server->LoadDBList()) anyOpened = true;
    }
    return anyOpened;
}

bool TServerList::ConnectToDB(const std::string& sServer, const std::string& sDB) {
    if (sServer.empty() || sDB.empty()) {
        // With a missing name, OpenDB with five empty values reopens the existing target. This
        // happens only when the connection is closed.
        if (!sharedConnectionOpen()) OpenDB("", "", "", "", "");
        return sharedConnectionOpen();
    }
    // The current pair is reused while open; when its connection is closed
    // (a server that was down), it gets a new attempt like any other pair.
    if (sServer == g_sCurServer && sDB == g_sCurDB && sharedConnectionOpen()) return true;
    std::string port;
    std::string user;
    std::string password;
    GetUserPWDByServer(sServer, port, user, password);
    return OpenDB(sServer, port, sDB, user, password);
}

bool TServerList::ConnectToDB(int index, const std::string& sDB) {
    if (index < 0 || index >= Count()) return false;
    const TServer& server = *Items(index);
    const db::DbTarget target{server.sServer, server.sPort, sDB, server.sUser, server.sPWD};
    // Unlike the name-based overload, this compares the whole target, including port, user and
    // password.
    if (sharedConnectionOpen() && g_conDB->target() == target) return true;
    return OpenDB(server.sServer, server.sPort, sDB, server.sUser, server.sPWD);
}

// Leaves iConfigCount and the file as they are.
void TServerList::Clear() { m_items.clear(); }
