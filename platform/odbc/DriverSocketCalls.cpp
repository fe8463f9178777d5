// connect() and getaddrinfo() as the driver reaches them: passed on to the C
// library, and told to the open under way on the calling thread.
#include "platform/odbc/DriverSocketCalls.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <netdb.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>

namespace db {

namespace {

using ConnectCall = int (*)(int, const sockaddr*, socklen_t);
using LookupCall = int (*)(const char*, const char*, const addrinfo*, addrinfo**);

thread_local OpenObserver* t_observer = nullptr;

// The next definition after ours: the C library's, or a sanitizer's or a
// preloaded library's in front of it.
template <class Call>
Call nextDefinition(const char* name) {
    return reinterpret_cast<Call>(dlsym(RTLD_NEXT, name));
}

int libraryConnect(int fd, const sockaddr* address, socklen_t length) {
    static const ConnectCall next = nextDefinition<ConnectCall>("connect");
    if (!next) return static_cast<int>(syscall(SYS_connect, fd, address, length));
    return next(fd, address, length);
}

int libraryLookup(const char* node, const char* service, const addrinfo* hints, addrinfo** result) {
    static const LookupCall next = nextDefinition<LookupCall>("getaddrinfo");
    if (!next) return EAI_SYSTEM;
    return next(node, service, hints, result);
}

bool isInternetStream(int fd, const sockaddr* address) {
    if (!address || (address->sa_family != AF_INET && address->sa_family != AF_INET6)) return false;
    int type = 0;
    socklen_t length = sizeof type;
    return getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &length) == 0 && type == SOCK_STREAM;
}

// What a caller's hints ask for, without the pointers they may carry.
addrinfo settingsOf(const addrinfo& hints) {
    addrinfo settings{};
    settings.ai_flags = hints.ai_flags;
    settings.ai_family = hints.ai_family;
    settings.ai_socktype = hints.ai_socktype;
    settings.ai_protocol = hints.ai_protocol;
    return settings;
}

// One lookup on a thread of its own, which the asking thread may leave
// behind: whichever of the two is last frees it.
struct Lookup {
    std::string node;
    std::optional<std::string> service;
    std::optional<addrinfo> hints;

    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
    bool abandoned = false;
    int code = EAI_SYSTEM;
    int error = 0;
    addrinfo* result = nullptr;

    void run() {
        addrinfo* answer = nullptr;
        const int answerCode = libraryLookup(node.c_str(), service ? service->c_str() : nullptr,
                                             hints ? &*hints : nullptr, &answer);
        const int answerError = errno;
        const std::lock_guard lock(mutex);
        if (abandoned) {
            if (answerCode == 0 && answer) freeaddrinfo(answer);
            return;
        }
        code = answerCode;
        error = answerError;
        result = answer;
        finished = true;
        done.notify_all();
    }
};

constexpr std::chrono::milliseconds kAbandonCheckInterval{10};

int lookUpAbandonably(OpenObserver& observer, const char* node, const char* service,
                      const addrinfo* hints, addrinfo** result) {
    auto lookup = std::make_shared<Lookup>();
    lookup->node = node;
    if (service) lookup->service = service;
    if (hints) lookup->hints = settingsOf(*hints);
    try {
        std::thread([lookup] { lookup->run(); }).detach();
    } catch (const std::system_error&) {
        lookup->run();  // no thread to leave behind: waits here
    }
    std::unique_lock lock(lookup->mutex);
    while (!lookup->finished) {
        if (observer.abandoned()) {
            lookup->abandoned = true;
            return EAI_AGAIN;
        }
        lookup->done.wait_for(lock, kAbandonCheckInterval);
    }
    // A stop in the last moments of the wait: its answer is not wanted either.
    if (observer.abandoned()) {
        if (lookup->code == 0 && lookup->result) freeaddrinfo(lookup->result);
        return EAI_AGAIN;
    }
    if (lookup->code != 0) observer.lookupFailed(lookup->code, lookup->error);
    *result = lookup->result;
    errno = lookup->error;
    return lookup->code;
}

// Makes `fd` a connection whose far end is gone (see DriverSocketCalls.h).
int connectToNothing(int fd) {
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0) {
        errno = ECONNABORTED;
        return -1;
    }
    close(pair[1]);
    const int status = fcntl(fd, F_GETFL);
    const int descriptor = fcntl(fd, F_GETFD);
    if (status >= 0) fcntl(pair[0], F_SETFL, status);
    const int replaced =
        dup3(pair[0], fd, descriptor >= 0 && (descriptor & FD_CLOEXEC) ? O_CLOEXEC : 0);
    close(pair[0]);
    if (replaced < 0) {
        errno = ECONNABORTED;
        return -1;
    }
    return 0;
}

}  // namespace

ObservedSocketCalls::ObservedSocketCalls(OpenObserver& observer) noexcept : m_previous(t_observer) {
    t_observer = &observer;
}

ObservedSocketCalls::~ObservedSocketCalls() { t_observer = m_previous; }

bool socketCallsObservable() {
    return dlsym(RTLD_DEFAULT, "connect") == reinterpret_cast<void*>(&::connect);
}

}  // namespace db

// Exported from the executable (see CMakeLists.txt), ahead of the C library.
extern "C" int connect(int fd, const sockaddr* address, socklen_t length) {
    db::OpenObserver* observer = db::t_observer;
    if (!observer || !db::isInternetStream(fd, address))
        return db::libraryConnect(fd, address, length);
    if (observer->abandoned()) return db::connectToNothing(fd);
    const int saved = errno;
    observer->socketConnecting(fd);
    errno = saved;
    const int result = db::libraryConnect(fd, address, length);
    const int error = errno;
    if (observer->abandoned()) {
        shutdown(fd, SHUT_RDWR);  // held on as a link: it sends nothing more either
        return db::connectToNothing(fd);
    }
    errno = error;
    return result;
}

extern "C" int getaddrinfo(const char* node, const char* service, const addrinfo* hints,
                           addrinfo** result) {
    db::OpenObserver* observer = db::t_observer;
    if (!observer || !node || !result) return db::libraryLookup(node, service, hints, result);
    // An address written out needs no lookup and cannot hang.
    addrinfo numeric{};
    if (hints)
        numeric = db::settingsOf(*hints);
    else
        numeric.ai_flags = AI_V4MAPPED | AI_ADDRCONFIG;  // the C library's default
    numeric.ai_flags |= AI_NUMERICHOST;
    const int code = db::libraryLookup(node, service, &numeric, result);
    if (code != EAI_NONAME) return code;
    try {
        return db::lookUpAbandonably(*observer, node, service, hints, result);
    } catch (...) {
        return EAI_MEMORY;  // nothing may leave a C library call as an exception
    }
}
