// Lets another thread stop what a connection's thread does in the database:
// the running statement is cancelled, every later statement fails at once,
// and the connection is never opened again. A query registers its statement
// while it runs and withdraws it before freeing it, under the lock that
// cancel() takes, so a cancel never meets a freed handle.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>

namespace db {

class LinkWatch;

class StatementCanceller {
public:
    // From the stopping thread, again and again until the run has ended: the
    // first call stops the run; the cancel goes to the server as soon as the
    // connection can take it (LinkWatch::cancelWhenSafe). Its link is broken
    // if a call is still under way a second after the first call (see
    // LinkWatch).
    void cancel();
    bool cancelled() const;
    // How long nothing has arrived from the server of the connection.
    std::chrono::milliseconds linkSilentFor() const;

    // For the connection it serves.
    void setWatch(std::shared_ptr<LinkWatch> watch);
    // For the queries: registers a statement before it runs (false, and
    // nothing registered, when already cancelled) and withdraws it.
    bool attach(void* statement);
    void detach(void* statement);

private:
    mutable std::mutex m_mutex;
    void* m_statement = nullptr;
    bool m_cancelled = false;
    bool m_sent = false;
    std::shared_ptr<LinkWatch> m_watch;
};

}  // namespace db
