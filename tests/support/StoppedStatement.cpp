// Runs a statement and stops it the way the stopping thread does.
#include "support/StoppedStatement.h"

#include <atomic>
#include <future>
#include <thread>

#include "platform/odbc/DbConnection.h"
#include "platform/odbc/DbError.h"
#include "platform/odbc/DbQuery.h"
#include "platform/odbc/StatementCanceller.h"
#include "support/ProgramState.h"

namespace testsupport {

// On a failed open it returns at once with the error, before any stop thread starts.
StoppedStatement RunAndStop(const Standin& standin, const std::string& db, const std::string& sql,
                            std::chrono::milliseconds stopAfter) {
    StoppedStatement outcome;
    db::StatementCanceller canceller;
    db::DbConnection connection;
    // The stop thread works only through this canceller, which is set on the connection before it
    // opens.
    connection.setCanceller(&canceller);
    connection.setTarget({standin.host(), standin.portText(), db, kStandinUser, kStandinPassword});
    outcome.opened = connection.open();
    if (!outcome.opened) {
        outcome.openError = connection.lastError();
        return outcome;
    }
    db::DbQuery query;
    query.setConnection(&connection);
    query.setCursor(db::Cursor::ForwardOnly);
    query.setSql(sql);

    std::atomic<bool> ended{false};
    std::chrono::steady_clock::time_point stoppedAt;
    auto stop = std::async(std::launch::async, [&] {
        std::this_thread::sleep_for(stopAfter);
        stoppedAt = std::chrono::steady_clock::now();
        // Cancels repeat every millisecond until the reading ends, so a cancel that lands before
        // the statement is under way is followed by more.
        while (!ended) {
            canceller.cancel();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    try {
        query.open();
        while (!query.eof()) query.next();
    } catch (const db::DbError& e) {
        outcome.state = e.sqlState();
        outcome.message = e.what();
    }
    // Taken before ended is set, so the stop thread's last sleep is not counted; if the reading
    // ends before stopAfter, no cancel is sent and stopToEnd comes out negative.
    const auto endedAt = std::chrono::steady_clock::now();
    ended = true;
    // Joins the stop thread, which orders the read of stoppedAt after its write.
    stop.get();
    outcome.stopToEnd = endedAt - stoppedAt;
    outcome.stillConnected = connection.connected();
    return outcome;
}

}  // namespace testsupport
