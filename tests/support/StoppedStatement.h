// A forward-only statement run on a connection of its own and stopped from
// another thread as a stop does it, with what came of it.
#pragma once

#include <chrono>
#include <string>

#include "support/Standin.h"

namespace testsupport {

struct StoppedStatement {
    bool opened = false;
    std::string openError;  // when not opened
    std::string state;      // SQLSTATE of the failure that ended the reading
    std::string message;
    std::chrono::steady_clock::duration stopToEnd{};  // from the first cancel
    bool stillConnected = false;
};

// Reads `sql` on database `db` to its end; `stopAfter` into the run, another
// thread cancels again every millisecond until the reading has ended.
StoppedStatement RunAndStop(const Standin& standin, const std::string& db, const std::string& sql,
                            std::chrono::milliseconds stopAfter);

}  // namespace testsupport
