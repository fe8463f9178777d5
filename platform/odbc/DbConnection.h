// A connection to SQL Server through unixODBC and the FreeTDS driver.
//
// Threading rule: one physical connection per thread. A DbConnection and the
// queries bound to it are used by one thread at a time; each worker thread
// opens its own (see data/DBdm.h).
#pragma once

#include <memory>
#include <string>

#include "platform/odbc/DbError.h"

namespace db {

class LinkWatch;
class StatementCanceller;

// The five values that name a target, as the user configured them.
struct DbTarget {
    std::string server;
    std::string port;  // empty: the driver's default (1433)
    std::string database;
    std::string user;
    std::string password;
    bool empty() const {
        return server.empty() && port.empty() && database.empty() && user.empty() &&
               password.empty();
    }
    bool operator==(const DbTarget&) const = default;
};

class DbConnection {
public:
    DbConnection();
    ~DbConnection();
    DbConnection(const DbConnection&) = delete;
    DbConnection& operator=(const DbConnection&) = delete;

    // Sets what the next open() connects to; closes nothing by itself.
    void setTarget(const DbTarget& target);
    const DbTarget& target() const;

    // Connects (login time-out 15 s). Returns false on any failure and keeps
    // the driver's diagnostic text in lastError(); the connection stays closed.
    // Once its canceller has cancelled, it fails at once: a stopped run
    // never logs in again.
    bool open();
    void close() noexcept;  // no effect when closed
    bool connected() const;

    // The driver's text for the last failure of open() or of a statement.
    const std::string& lastError() const;

    // Null (the default) for none; must outlive the connection's statements.
    // Set before open() so that a stop also ends a login that hangs.
    void setCanceller(StatementCanceller* canceller);
    StatementCanceller* canceller() const;

    // For DbQuery: the raw ODBC connection handle (SQLHDBC), null when closed.
    void* nativeHandle() const;
    // For DbQuery: the watch over this connection's link.
    LinkWatch& watch() const;
    // For DbQuery: records a statement's failure as lastError() and closes the
    // connection when the driver reports the link dead, so that connected()
    // tells the truth afterwards. Returns the failure to report: a link
    // broken by the watch reads as the cancel (HY008) or time-out (HYT00)
    // that it ended.
    DbError statementFailed(const DbError& failure) noexcept;

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

}  // namespace db
