// The TCP socket of one open connection, held through a descriptor of our
// own. The driver does not hand out its socket, and it closes its descriptor
// on its own (end of file, time-out), after which the number may name another
// connection's socket; our descriptor keeps naming this one until we close it.
#pragma once

#include <chrono>

namespace db {

class ConnectionLink {
public:
    explicit ConnectionLink(int ownDescriptor) : m_fd(ownDescriptor) {}
    ~ConnectionLink();
    ConnectionLink(const ConnectionLink&) = delete;
    ConnectionLink& operator=(const ConnectionLink&) = delete;

    // How long nothing has arrived from the server.
    std::chrono::milliseconds silentFor() const;
    // Whether anything at all has arrived from the server.
    bool hasReceived() const;
    // Ends every wait on the socket at once, in every thread.
    void shutDown() const noexcept;
    // While held, a wait on the socket does not end for data that arrives
    // (it still ends at the end of the stream or an error); released, it
    // ends at once for what arrived meanwhile.
    void holdArrivals() const noexcept;
    void releaseArrivals() const noexcept;

private:
    int m_fd;
};

}  // namespace db
