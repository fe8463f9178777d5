// Tells which TCP socket a connection's open made: the driver does not hand
// out its socket, so the open observes its own thread's connect() calls (see
// DriverSocketCalls.h). Every socket the open connects is the connection's
// link while it opens, so that a stop can break a connect or a login that
// hangs; once open, the link is the one socket the driver kept.
//
// With the driver manager's connection pooling on (odbcinst.ini), an open may
// reuse a pooled connection and connect nothing; its socket is then the one
// the driver kept when that connection was first made.
#pragma once

#include <sql.h>
#include <sys/types.h>

#include <cstddef>
#include <optional>
#include <vector>

#include "platform/odbc/DriverSocketCalls.h"
#include "platform/odbc/LinkWatch.h"

namespace db {

class LinkSpotter final : public OpenObserver {
public:
    // Observes this thread's socket calls until destruction. A stop asked
    // for on the watch abandons the open's name lookup.
    explicit LinkSpotter(LinkWatch& watch);
    ~LinkSpotter() override;
    LinkSpotter(const LinkSpotter&) = delete;
    LinkSpotter& operator=(const LinkSpotter&) = delete;

    // After a successful open of `dbc`, on the thread that opened it: settles
    // the watch's link, or none where it cannot be told for sure.
    void finish(SQLHDBC dbc);

    // How the lookup of the host's name failed, if it did.
    struct LookupFailure {
        int code;   // getaddrinfo()'s
        int error;  // errno, for EAI_SYSTEM
    };
    const std::optional<LookupFailure>& lookupFailure() const { return m_lookupFailure; }

    // How many of the driver's connections are remembered for the pool.
    static std::size_t driverConnectionsKnown();

private:
    struct Connected {
        int driverFd;
        ino_t inode;
        const ConnectionLink* link;  // owned by the watch
    };

    void socketConnecting(int fd) noexcept override;
    bool abandoned() const noexcept override;
    void lookupFailed(int code, int error) noexcept override;
    // The socket the driver kept: the last one the server spoke on.
    const Connected* keptSocket() const;

    LinkWatch& m_watch;
    std::vector<Connected> m_connected;
    std::optional<LookupFailure> m_lookupFailure;
    ObservedSocketCalls m_observing;  // last: observes once the rest is set
};

}  // namespace db
