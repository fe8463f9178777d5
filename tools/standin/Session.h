// One client connection: login, then SQL batches answered from SQLite until
// the client leaves. Runs on its own thread.
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "BatchLog.h"
#include "Catalog.h"
#include "Options.h"
#include "SessionDatabase.h"
#include "SqlTranslator.h"
#include "TdsWire.h"
#include "TextCodec.h"
#include "TokenWriter.h"

namespace standin {

// The faults to serve, in turn, shared by every session.
class FaultPlan {
public:
    explicit FaultPlan(std::vector<Fault> faults) : faults_(std::move(faults)) {}
    // The fault to serve in a select with this text; of kind None when the
    // armed fault is not for it.
    Fault armedFor(std::string_view text) const;
    // The armed fault was served: the next one is armed, and after a hang no
    // new connection is answered.
    void served(const Fault& fault);
    bool hostHung() const;

private:
    const std::vector<Fault> faults_;
    mutable std::mutex mutex_;
    std::size_t next_ = 0;
    bool hung_ = false;
};

struct ServerSettings {
    Catalog catalog;
    std::vector<std::pair<std::string, std::string>> logins;
    int rowDelayUs = 0;
    BatchLog* log = nullptr;
    BatchLog* loginLog = nullptr;
    FaultPlan* faults = nullptr;
    AfterSelect afterSelect;
    mutable std::atomic<bool> afterSelectRan{false};  // the change runs once per server
};

class Session {
public:
    Session(int fd, const ServerSettings& settings, int spid);
    // Serves the client until it disconnects; never throws.
    void run();

private:
    enum class Outcome { Completed, Failed, Cancelled };

    bool login();
    void refuseLogin(const std::vector<ServerMessage>& errors);
    void handleBatch(const std::string& payload);
    void handleRpc(const std::string& payload);
    // Logs and runs every statement of the text, each closed by a token of the
    // given kind; the last is final unless more of the reply follows.
    Outcome executeText(const std::string& text, DoneToken token, bool moreAfter);
    Outcome runSelect(const TranslatedStatement& statement, DoneToken token, bool moreFollows);
    void useDatabase(const std::string& name, DoneToken token, bool moreFollows);
    void writeError(const SqlFailure& failure);
    // The configured fault, served in place of the rest of a result.
    Outcome serveFault(DoneToken token, bool moreFollows, std::uint64_t rows);
    // Reads and drops everything the client sends, a cancel too (logged),
    // until it leaves.
    [[noreturn]] void stayMute();
    void logAttention();
    // The configured change, when this text is the first to call for it.
    void changeAfterSelect(const std::string& text);
    std::string_view withoutAllHeaders(std::string_view payload) const;

    TdsWire wire_;
    const ServerSettings& settings_;
    int spid_;
    std::uint32_t tdsVersion_ = kTds74;
    std::unique_ptr<SessionDatabase> database_;
    Cp936Encoder cp936_;
    std::map<std::int32_t, std::string> prepared_;
    std::int32_t nextHandle_ = 1;
    Fault armed_;  // for the text being run
};

}  // namespace standin
