// Cancelling a connection's statements from another thread.
#include "platform/odbc/StatementCanceller.h"

#include <sql.h>

#include <utility>

#include "platform/odbc/LinkWatch.h"

namespace db {

// The first call marks the canceller cancelled and tells the watch. Every call then tries to send
// SQLCancel once, while a statement is attached and has not been sent yet, so repeated calls keep
// retrying until the send is accepted.
void StatementCanceller::cancel() {
    const std::lock_guard lock(m_mutex);
    if (!m_cancelled) {
        m_cancelled = true;
        if (m_watch) m_watch->cancelRequested();
    }
    // With nothing attached, or with the cancel already sent, later calls stop here.
    if (m_sent || !m_statement) return;
    // The driver may wait for the acknowledgement on this thread; the watch
    // breaks the link if none comes.
    const auto send = [statement = m_statement] { SQLCancel(statement); };
    if (!m_watch) {
        send();
        m_sent = true;
    } else {
        // A false result leaves m_sent clear, so the next cancel() call offers the send again.
        m_sent = m_watch->cancelWhenSafe(send);
    }
}

bool StatementCanceller::cancelled() const {
    const std::lock_guard lock(m_mutex);
    return m_cancelled;
}

std::chrono::milliseconds StatementCanceller::linkSilentFor() const {
    const std::lock_guard lock(m_mutex);
    return m_watch ? m_watch->silentFor() : std::chrono::milliseconds(0);
}

void StatementCanceller::setWatch(std::shared_ptr<LinkWatch> watch) {
    const std::lock_guard lock(m_mutex);
    m_watch = std::move(watch);
    // A watch set after cancel() still learns of the request.
    if (m_cancelled && m_watch) m_watch->cancelRequested();
}

bool StatementCanceller::attach(void* statement) {
    const std::lock_guard lock(m_mutex);
    // Once cancelled, no statement is registered, so every later query fails before it runs.
    if (m_cancelled) return false;
    m_statement = statement;
    return true;
}

void StatementCanceller::detach(void* statement) {
    const std::lock_guard lock(m_mutex);
    // A detach for a handle other than the current one is ignored.
    if (m_statement == statement) m_statement = nullptr;
}

}  // namespace db
