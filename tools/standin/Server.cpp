// Accept loop, client threads and clean shutdown.
#include "Server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <list>
#include <memory>
#include <thread>

#include "BatchLog.h"
#include "Session.h"

namespace standin {
namespace {

// Session ids start at 51 and go up by one for each accepted connection. They are not reused
// within one call to serve.
constexpr int kFirstSpid = 51;

// A client thread and its socket; the server closes the socket after the join.
struct Client {
    int fd = -1;
    // Only the client thread sets this, after Session::run returns. The accept loop reads it in
    // reap, so it must be atomic.
    std::atomic<bool> finished{false};
    std::thread thread;
};

// Binds to the loopback address only, with a backlog of 128. If bind or listen fails, the errno
// text is copied before close, so close cannot change the reported reason.
int listenOn(int port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) throw std::runtime_error(std::string("socket: ") + std::strerror(errno));
    const int on = 1;
    // Lets a restarted server take the same port while old connections linger.
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(fd, 128) != 0) {
        const std::string message = std::strerror(errno);
        close(fd);
        throw std::runtime_error("cannot listen on 127.0.0.1:" + std::to_string(port) + ": " +
                                 message);
    }
    return fd;
}

// Reads back the port the kernel actually bound. This matters when the requested port is 0 and the
// kernel chooses one.
int boundPort(int fd) {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    return ntohs(address.sin_port);
}

// With all false, only finished threads are joined and removed. With all true, every client is
// joined. The socket is closed only after the join, so its descriptor number cannot be reused
// while the session still reads or writes it.
void reap(std::list<std::unique_ptr<Client>>& clients, bool all) {
    for (auto it = clients.begin(); it != clients.end();) {
        Client& client = **it;
        if (!all && !client.finished) {
            ++it;
            continue;
        }
        // Wakes a session blocked on its socket so that the join returns.
        if (!client.finished) shutdown(client.fd, SHUT_RDWR);
        client.thread.join();
        close(client.fd);
        it = clients.erase(it);
    }
}

}  // namespace

int serve(const ServeOptions& options) {
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    // Blocked before any thread starts, so only the signalfd sees them.
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    // A write to a client that has gone away then fails with an error instead of ending the whole
    // process.
    signal(SIGPIPE, SIG_IGN);
    const int signalFd = signalfd(-1, &stopSignals, SFD_CLOEXEC);

    BatchLog log(options.logFile);
    BatchLog loginLog(options.loginLogFile);
    FaultPlan faults(options.faults);
    ServerSettings settings{
        Catalog(options.dataDir), options.logins, options.rowDelayUs, &log, &loginLog, &faults,
        options.afterSelect};
    const int listenFd = listenOn(options.port);
    std::printf("listening on 127.0.0.1:%d\n", boundPort(listenFd));
    std::fflush(stdout);

    std::list<std::unique_ptr<Client>> clients;
    int nextSpid = kFirstSpid;
    while (true) {
        pollfd fds[2] = {{listenFd, POLLIN, 0}, {signalFd, POLLIN, 0}};
        // The one-second timeout lets finished clients be reaped even when no one connects. EINTR
        // is tolerated; any other poll error ends serving.
        if (poll(fds, 2, 1000) < 0 && errno != EINTR) break;
        // A stop signal is checked before accept, so shutdown wins over a connection that arrives
        // at the same moment.
        if (fds[1].revents & POLLIN) break;
        reap(clients, false);
        if (!(fds[0].revents & POLLIN)) continue;
        const int fd = accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        const int on = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        auto client = std::make_unique<Client>();
        client->fd = fd;
        // The Client lives in a unique_ptr inside the list, so its address stays fixed. Its node
        // is erased only after the thread is joined, so raw outlives the thread that uses it.
        Client* raw = client.get();
        const int spid = nextSpid++;
        // settings is captured by reference. It stays valid because serve returns only after
        // reap(clients, true) has joined every thread.
        client->thread = std::thread([raw, &settings, spid] {
            Session(raw->fd, settings, spid).run();
            raw->finished = true;
        });
        clients.push_back(std::move(client));
    }
    // The listening socket is closed first, so no connection can be accepted while the remaining
    // sessions are torn down.
    close(listenFd);
    reap(clients, true);
    close(signalFd);
    return 0;
}

}  // namespace standin
