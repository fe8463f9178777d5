// The TDS conversation with one client.
#include "Session.h"

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <iostream>
#include <thread>

#include "Login.h"
#include "RowEncoder.h"
#include "RpcRequest.h"

namespace standin {
namespace {

// The login reply goes out in 4096-byte packets. The client's chosen size applies only after that
// reply.
constexpr std::uint32_t kLoginPacketSize = 4096;
constexpr std::uint32_t kDefaultPacketSize = 4096;
// With no row delay, the socket is checked for an attention every 256 rows rather than after each
// row.
constexpr std::uint64_t kAttentionCheckRows = 256;

// These are the TDS ENVCHANGE type codes for database, language and packet size.
enum EnvChangeType : std::uint8_t { kDatabase = 1, kLanguage = 2, kPacketSize = 4 };

// The version LOGINACK reports: the client's, capped at 7.4.
std::uint32_t negotiatedVersion(std::uint32_t requested) {
    // Clamps to the 7.1–7.4 range. A request below 7.1 is answered as 7.1, one above 7.4 as 7.4,
    // and anything between is echoed back.
    if (requested < kTds71) return kTds71;
    return requested > kTds74 ? kTds74 : requested;
}

// Releases the statement on every way out of a select.
struct StatementGuard {
    sqlite3_stmt* stmt = nullptr;
    ~StatementGuard() { sqlite3_finalize(stmt); }
};

}  // namespace

// Faults are used in order, and next_ advances only in served. Past the end of the list, the last
// fault stays in force: with three faults and next_ at 7, index min(7, 2) = 2 is used. A text that
// does not contain the fault's match string gets a default Fault.
Fault FaultPlan::armedFor(std::string_view text) const {
    const std::lock_guard lock(mutex_);
    if (faults_.empty()) return {};
    const Fault& fault = faults_[std::min(next_, faults_.size() - 1)];
    return text.find(fault.match) != std::string_view::npos ? fault : Fault{};
}

// hung_ is sticky. Once any session serves a Hang, every later session sees hostHung and stays
// mute from its start.
void FaultPlan::served(const Fault& fault) {
    const std::lock_guard lock(mutex_);
    ++next_;
    hung_ = hung_ || fault.kind == Fault::Kind::Hang;
}

bool FaultPlan::hostHung() const {
    const std::lock_guard lock(mutex_);
    return hung_;
}

Session::Session(int fd, const ServerSettings& settings, int spid)
    : wire_(fd), settings_(settings), spid_(spid) {}

void Session::run() {
    try {
        // After a Hang has been served, new connections are read but never answered, not even at
        // login.
        if (settings_.faults && settings_.faults->hostHung()) stayMute();
        if (!login()) return;
        while (true) {
            Message message = wire_.readMessage();
            switch (message.type) {
                case PacketType::SqlBatch:
                    handleBatch(message.payload);
                    break;
                case PacketType::Attention:
                    // Nothing runs any more: acknowledge the cancel at once.
                    logAttention();
                    writeDone(wire_.out(), done::kAttention, 0, 0, tdsVersion_);
                    wire_.endMessage();
                    break;
                // Transaction manager requests are acknowledged with a plain final DONE; nothing
                // is done with them.
                case PacketType::TransactionManager:
                    writeDone(wire_.out(), done::kFinal, 0, 0, tdsVersion_);
                    wire_.endMessage();
                    break;
                case PacketType::Rpc:
                    handleRpc(message.payload);
                    break;
                // Any other packet type ends the session without a reply.
                default:
                    return;
            }
        }
    } catch (const ConnectionLost&) {
        // The client left; the session simply ends.
    } catch (const std::exception& e) {
        std::cerr << "korvane-standin: session " << spid_ << " ended: " << e.what() << '\n';
    }
}

// PRELOGIN is optional: a client may send LOGIN7 straight away. Returns false, and so ends the
// session, on a bad or refused login.
bool Session::login() {
    Message message = wire_.readMessage();
    if (message.type == PacketType::PreLogin) {
        wire_.out() = preLoginResponse();
        wire_.endMessage();
        message = wire_.readMessage();
    }
    if (message.type != PacketType::Login7) return false;
    const auto request = parseLogin7(message.payload);
    if (!request) return false;
    if (settings_.loginLog) settings_.loginLog->append(loginRecord(*request));
    tdsVersion_ = negotiatedVersion(request->tdsVersion);
    // Login replies use the fixed size. The packet-size ENVCHANGE below reports it as the old
    // value.
    wire_.setPacketSize(kLoginPacketSize);

    const ServerMessage loginFailed{18456, 1, 14, "Login failed for user '" + request->user + "'."};
    bool known = false;
    // User names match case-insensitively and passwords exactly. The loop does not stop early, but
    // the first match keeps known true.
    for (const auto& [user, password] : settings_.logins)
        known = known || (equalsIgnoringCase(user, request->user) && password == request->password);
    if (!known) {
        refuseLogin({loginFailed});
        return false;
    }
    // An empty database in the login means master. canonicalName yields the catalog's own
    // spelling, which is used in every later message.
    const std::string wanted = request->database.empty() ? "master" : request->database;
    const auto database = settings_.catalog.canonicalName(wanted);
    if (!database) {
        refuseLogin(
            {{4060, 1, 11,
              "Cannot open database \"" + wanted + "\" requested by the login. The login failed."},
             loginFailed});
        return false;
    }
    database_ = std::make_unique<SessionDatabase>(settings_.catalog, *database);

    // A size of 0 means the default 4096. Otherwise the size is clamped to 512–32767: 100 becomes
    // 512, and 65535 becomes 32767.
    const std::uint32_t packetSize =
        request->packetSize == 0 ? kDefaultPacketSize
                                 : std::clamp<std::uint32_t>(request->packetSize, 512, 32767);
    // The whole login reply is built in one buffer and sent as one message: database change,
    // language, LOGINACK, packet size, then the final DONE.
    std::string& out = wire_.out();
    writeEnvChange(out, kDatabase, *database, "master");
    writeMessage(out, false, {5701, 2, 0, "Changed database context to '" + *database + "'."},
                 tdsVersion_);
    writeCollationChange(out);
    writeEnvChange(out, kLanguage, "us_english", "");
    writeMessage(out, false, {5703, 1, 0, "Changed language setting to us_english."}, tdsVersion_);
    writeLoginAck(out, tdsVersion_);
    writeEnvChange(out, kPacketSize, std::to_string(packetSize), std::to_string(kLoginPacketSize));
    writeDone(out, done::kFinal, 0, 0, tdsVersion_);
    wire_.endMessage();
    // The new size is applied only after the reply has gone out at the login size.
    wire_.setPacketSize(packetSize);
    return true;
}

// Each error is sent as an ERROR token, followed by one DONE with the error flag.
void Session::refuseLogin(const std::vector<ServerMessage>& errors) {
    for (const auto& error : errors) writeMessage(wire_.out(), true, error, tdsVersion_);
    writeDone(wire_.out(), done::kError, 0, 0, tdsVersion_);
    wire_.endMessage();
}

void Session::writeError(const SqlFailure& failure) {
    writeMessage(wire_.out(), true, {failure.number(), 1, failure.severity(), failure.what()},
                 tdsVersion_);
}

// ALL_HEADERS is only stripped from TDS 7.2 on. Bodies shorter than four bytes are returned
// unchanged.
std::string_view Session::withoutAllHeaders(std::string_view body) const {
    if (tdsVersion_ >= kTds72 && body.size() >= 4) {
        // ALL_HEADERS: its first four bytes give its whole length.
        std::uint32_t headers = 0;
        // The length is little-endian. The bytes 0x16 0x00 0x00 0x00 give 22, so the first 22
        // bytes are removed.
        for (int i = 3; i >= 0; --i) headers = (headers << 8) | static_cast<unsigned char>(body[i]);
        // A length below 4 or beyond the body is ignored, and the whole body is kept.
        if (headers >= 4 && headers <= body.size()) body.remove_prefix(headers);
    }
    return body;
}

void Session::handleBatch(const std::string& payload) {
    // A batch is the whole request, so its last statement ends with a final DONE.
    executeText(utf16leToUtf8(withoutAllHeaders(payload)), DoneToken::Done, false);
    wire_.endMessage();
}

// Every path ends with doneProc, which sends the message. Execution inside a procedure uses
// DONEINPROC with the more flag set, so the closing DONEPROC is the last token.
void Session::handleRpc(const std::string& payload) {
    const auto request = parseRpc(withoutAllHeaders(payload));
    std::string& out = wire_.out();
    // Return status 0 means success and 1 means failure. Nothing is written once cancelled,
    // because the attention acknowledgement already ended the reply.
    auto returnStatus = [&](Outcome outcome) {
        if (outcome == Outcome::Cancelled) return;
        writeReturnStatus(out, outcome == Outcome::Completed ? 0 : 1);
    };
    auto doneProc = [&](Outcome outcome) {
        if (outcome != Outcome::Cancelled)
            writeDone(out, outcome == Outcome::Completed ? done::kFinal : done::kError, 0, 0,
                      tdsVersion_, DoneToken::DoneProc);
        // The message is ended even when cancelled, so the already-written attention DONE is sent.
        wire_.endMessage();
    };
    auto fail = [&](const SqlFailure& failure) {
        writeError(failure);
        doneProc(Outcome::Failed);
    };
    if (!request) {
        fail(SqlFailure(8016,
                        "The incoming tabular data stream (TDS) remote procedure call (RPC) "
                        "protocol stream is incorrect."));
        return;
    }
    const auto& p = request->parameters;
    // A missing parameter, or one that is not text, reads as an empty string.
    auto textAt = [&](std::size_t i) {
        return i < p.size() && p[i].isText ? p[i].text : std::string();
    };
    // Parameter 1 carries the parameter declarations. Any non-empty text there means the statement
    // takes parameters, which are refused.
    auto hasParameterDeclarations = [&](std::size_t i) { return !textAt(i).empty(); };
    switch (request->procedure) {
        case SystemProcedure::PrepExec:
        case SystemProcedure::Prepare: {
            // The layout is parameter 0 for the handle output, 1 for the declarations and 2 for
            // the statement text. Fewer than three parameters is refused the same way.
            if (p.size() < 3 || hasParameterDeclarations(1)) {
                fail(SqlFailure(8180, "Statements with parameters are not supported."));
                return;
            }
            // The text is stored under a new handle from the session's counter. Handles are per
            // session, since prepared_ is a member.
            const std::int32_t handle = nextHandle_++;
            prepared_[handle] = textAt(2);
            Outcome outcome = Outcome::Completed;
            if (request->procedure == SystemProcedure::PrepExec)
                outcome = executeText(prepared_[handle], DoneToken::DoneInProc, true);
            returnStatus(outcome);
            // The handle is returned in the output parameter under the name the client gave it.
            if (outcome != Outcome::Cancelled)
                writeReturnValue(out, 0, p[0].name, handle, tdsVersion_);
            doneProc(outcome);
            return;
        }
        case SystemProcedure::Execute: {
            // A missing or non-integer handle parameter is treated as an unknown handle.
            const auto found = p.empty() || !p[0].isInteger
                                   ? prepared_.end()
                                   : prepared_.find(static_cast<std::int32_t>(p[0].integer));
            if (found == prepared_.end()) {
                fail(SqlFailure(8179, "Could not find prepared statement with handle " +
                                          std::to_string(p.empty() ? 0 : p[0].integer) + "."));
                return;
            }
            const Outcome outcome = executeText(found->second, DoneToken::DoneInProc, true);
            returnStatus(outcome);
            doneProc(outcome);
            return;
        }
        case SystemProcedure::ExecuteSql: {
            if (p.empty() || hasParameterDeclarations(1)) {
                fail(SqlFailure(8180, "Statements with parameters are not supported."));
                return;
            }
            const Outcome outcome = executeText(textAt(0), DoneToken::DoneInProc, true);
            returnStatus(outcome);
            doneProc(outcome);
            return;
        }
        case SystemProcedure::Unprepare:
            // Erasing an unknown handle does nothing, so unprepare always reports success.
            if (!p.empty()) prepared_.erase(static_cast<std::int32_t>(p[0].integer));
            returnStatus(Outcome::Completed);
            doneProc(Outcome::Completed);
            return;
        case SystemProcedure::Other:
            fail(SqlFailure(2812,
                            "Could not find stored procedure '" + request->procedureName + "'."));
            return;
    }
}

// Returns Completed, Failed at the first failing statement, or Cancelled when an attention arrived
// during a select.
Session::Outcome Session::executeText(const std::string& text, DoneToken token, bool moreAfter) {
    if (settings_.log) settings_.log->append(text);
    // A fault is armed per request text, so every select in a matching text can trigger it.
    armed_ = settings_.faults ? settings_.faults->armedFor(text) : Fault{};
    try {
        const auto statements = splitStatements(tokenize(text));
        for (std::size_t i = 0; i < statements.size(); ++i) {
            // Example: a batch of three statements with moreAfter false ends the first two with
            // the more flag and the third as final. Inside an RPC, every statement gets the more
            // flag because DONEPROC follows.
            const bool more = moreAfter || i + 1 < statements.size();
            const auto translated = translate(statements[i], {database_->name(), spid_});
            switch (translated.kind) {
                case TranslatedStatement::Kind::Set:
                    // SET statements are only acknowledged; they change nothing.
                    writeDone(wire_.out(), more ? done::kMore : done::kFinal, 0, 0, tdsVersion_,
                              token);
                    break;
                case TranslatedStatement::Kind::Use:
                    useDatabase(translated.useDatabase, token, more);
                    break;
                case TranslatedStatement::Kind::Select:
                    if (const Outcome outcome = runSelect(translated, token, more);
                        outcome != Outcome::Completed)
                        return outcome;
                    // This runs only after a select that completed; failed or cancelled texts
                    // return above.
                    changeAfterSelect(text);
                    break;
            }
        }
        // Empty text still gets exactly one DONE, so the client sees an end.
        if (statements.empty())
            writeDone(wire_.out(), moreAfter ? done::kMore : done::kFinal, 0, 0, tdsVersion_,
                      token);
    } catch (const SqlFailure& failure) {
        // The text stops at its first failing statement, as after a compile error.
        writeError(failure);
        // The failing statement is reported as a select with count 0. Statements after it are
        // skipped.
        writeDone(wire_.out(), done::kError | (moreAfter ? done::kMore : done::kFinal),
                  kSelectCommand, 0, tdsVersion_, token);
        return Outcome::Failed;
    }
    return Outcome::Completed;
}

// An unknown name throws 911, which executeText reports as that statement's failure.
void Session::useDatabase(const std::string& name, DoneToken token, bool moreFollows) {
    const auto canonical = settings_.catalog.canonicalName(name);
    if (!canonical)
        throw SqlFailure(911,
                         "Database '" + name +
                             "' does not exist. Make sure that the name is entered correctly.");
    // The old name is copied before the replacement, because the ENVCHANGE needs it as the old
    // value.
    const std::string previous = database_->name();
    database_ = std::make_unique<SessionDatabase>(settings_.catalog, *canonical);
    writeEnvChange(wire_.out(), kDatabase, *canonical, previous);
    writeMessage(wire_.out(), false,
                 {5701, 1, 0, "Changed database context to '" + *canonical + "'."}, tdsVersion_);
    writeDone(wire_.out(), moreFollows ? done::kMore : done::kFinal, 0, 0, tdsVersion_, token);
}

void Session::changeAfterSelect(const std::string& text) {
    const AfterSelect& change = settings_.afterSelect;
    // An empty sql disables the change. match is searched in the whole request text.
    if (change.sql.empty() || text.find(change.match) == std::string::npos) return;
    // settings_ is shared by all sessions, so the exchange lets only the first matching select in
    // the whole server apply the change.
    if (settings_.afterSelectRan.exchange(true)) return;
    // Before the reply is flushed: the client's next statement sees the change.
    database_->change(change.sql);
}

Session::Outcome Session::serveFault(DoneToken token, bool moreFollows, std::uint64_t rows) {
    // Marking the fault served first moves the plan on to the next fault and records a Hang for
    // hostHung.
    settings_.faults->served(armed_);
    switch (armed_.kind) {
        case Fault::Kind::Error:
            // What a deadlock victim sees: rows already sent, then the error,
            // in the words of the server's language when they are given.
            writeError(SqlFailure(1205,
                                  !armed_.message.empty()
                                      ? armed_.message
                                      : "Transaction (Process ID " + std::to_string(spid_) +
                                            ") was deadlocked on lock resources with another "
                                            "process and has been chosen as the deadlock victim. "
                                            "Rerun the transaction.",
                                  13));
            // The DONE carries the rows already sent, as the count.
            writeDone(wire_.out(), done::kError | (moreFollows ? done::kMore : done::kFinal),
                      kSelectCommand, rows, tdsVersion_, token);
            return Outcome::Failed;
        case Fault::Kind::Silent:
        case Fault::Kind::Hang:
            // The rows so far are flushed before the session goes silent.
            wire_.flushNow();
            stayMute();
        case Fault::Kind::Close:
        case Fault::Kind::None:
            break;
    }
    // Close and None flush what was written and drop the connection. ConnectionLost makes run end
    // quietly.
    wire_.flushNow();
    wire_.hangUp();
    throw ConnectionLost("the connection was closed on purpose");
}

// Reads and discards every request, logging attentions, without ever replying.
void Session::stayMute() {
    for (;;)
        if (wire_.readMessage().type == PacketType::Attention) logAttention();
}

void Session::logAttention() {
    if (settings_.log) settings_.log->append(kAttentionLogLine);
}

Session::Outcome Session::runSelect(const TranslatedStatement& statement, DoneToken token,
                                    bool moreFollows) {
    // A statement naming another database gets that database attached before it is prepared.
    if (!statement.otherDatabase.empty())
        database_->attach(statement.otherDatabase, statement.objectAsWritten);
    if (statement.readsDatabaseList) database_->refreshDatabaseList();

    sqlite3* db = database_->handle();
    StatementGuard guard;
    if (sqlite3_prepare_v2(db, statement.sql.c_str(), -1, &guard.stmt, nullptr) != SQLITE_OK)
        throw failureFromSqlite(sqlite3_errmsg(db), statement);
    // One step runs before the metadata is written, so describeColumns knows whether a first row
    // exists, and a failing first step sends no metadata.
    int rc = sqlite3_step(guard.stmt);
    if (rc != SQLITE_ROW && rc != SQLITE_DONE)
        throw failureFromSqlite(sqlite3_errmsg(db), statement);

    const auto columns = describeColumns(guard.stmt, rc == SQLITE_ROW);
    writeColumnMetadata(wire_.out(), columns, tdsVersion_);
    RowEncoder encoder(cp936_);
    std::uint64_t rows = 0;
    while (rc == SQLITE_ROW) {
        // The fault replaces row afterRows. With afterRows 2, rows 0 and 1 are sent and then the
        // fault is served.
        if (armed_.kind != Fault::Kind::None && rows == armed_.afterRows)
            return serveFault(token, moreFollows, rows);
        encoder.appendRow(wire_.out(), guard.stmt, columns);
        ++rows;
        // With a delay, every row is flushed at once, so a slow reader sees rows arrive one by
        // one.
        if (settings_.rowDelayUs > 0) {
            wire_.flushNow();
            std::this_thread::sleep_for(std::chrono::microseconds(settings_.rowDelayUs));
        } else {
            wire_.flushIfLarge();
        }
        // With a delay, attention is checked after each row. Otherwise it is checked after rows
        // 256, 512 and so on.
        if ((settings_.rowDelayUs > 0 || rows % kAttentionCheckRows == 0) &&
            wire_.attentionArrived()) {
            logAttention();
            // The acknowledgement ends the reply; nothing after it is sent.
            writeDone(wire_.out(), done::kAttention, 0, 0, tdsVersion_);
            return Outcome::Cancelled;
        }
        rc = sqlite3_step(guard.stmt);
    }
    // A step error after some rows keeps those rows sent, then reports the error with count 0.
    if (rc != SQLITE_DONE) {
        writeError(failureFromSqlite(sqlite3_errmsg(db), statement));
        writeDone(wire_.out(), done::kError | (moreFollows ? done::kMore : done::kFinal),
                  kSelectCommand, 0, tdsVersion_, token);
        return Outcome::Failed;
    }
    // The DONE carries the row count and the count flag.
    writeDone(wire_.out(), done::kCount | (moreFollows ? done::kMore : done::kFinal),
              kSelectCommand, rows, tdsVersion_, token);
    return Outcome::Completed;
}

}  // namespace standin
