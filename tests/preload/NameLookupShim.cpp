// Preloaded into a test process: a name service and a network that behave
// badly on purpose, for names under "lookup.test" only; every other call goes
// on to the C library unchanged.
//   slow-<ms>.lookup.test     answers 127.0.0.1 after <ms> milliseconds
//   two.lookup.test           answers 127.0.0.2, then 127.0.0.1; a connect to
//                             127.0.0.2 is refused after 300 ms
//   tcp.lookup.test           asks over TCP, as a resolver does for a long
//                             answer: connects a socket to 127.0.0.1, port
//                             $KORVANE_TEST_RESOLVER_PORT, waits 100 ms, then
//                             answers 127.0.0.1; the socket stays open for
//                             the next question, until the next such lookup
//   browser-<port>.lookup.test
//                             answers 127.0.0.1; asked for service 1434 (the
//                             SQL Server Browser's), with port <port>
//   down-<n>.lookup.test      answers <n> addresses, 127.0.0.3 onwards
//   unknown.lookup.test       no such name, after 50 ms; so do other names
//   nodata|again|memory|system|fail.lookup.test
//                             EAI_NODATA, EAI_AGAIN, EAI_MEMORY, EAI_SYSTEM
//                             (errno EMFILE) or EAI_FAIL, after 50 ms
#include <arpa/inet.h>
#include <dlfcn.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

using ConnectCall = int (*)(int, const sockaddr*, socklen_t);
using LookupCall = int (*)(const char*, const char*, const addrinfo*, addrinfo**);

int nextConnect(int fd, const sockaddr* address, socklen_t length) {
    static const auto next = reinterpret_cast<ConnectCall>(dlsym(RTLD_NEXT, "connect"));
    return next(fd, address, length);
}

int nextLookup(const char* node, const char* service, const addrinfo* hints, addrinfo** result) {
    static const auto next = reinterpret_cast<LookupCall>(dlsym(RTLD_NEXT, "getaddrinfo"));
    return next(node, service, hints, result);
}

bool endsWith(const std::string& text, const std::string& end) {
    return text.size() >= end.size() &&
           text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// The numeric answers for `addresses`, chained in that order.
int answer(const std::vector<std::string>& addresses, const char* service, const addrinfo* hints,
           addrinfo** result) {
    addrinfo numeric{};
    if (hints) numeric = *hints;
    numeric.ai_flags |= AI_NUMERICHOST;
    numeric.ai_family = AF_INET;
    addrinfo** tail = result;
    *result = nullptr;
    for (const std::string& address : addresses) {
        const int code = nextLookup(address.c_str(), service, &numeric, tail);
        if (code != 0) return code;
        while (*tail) tail = &(*tail)->ai_next;
    }
    return 0;
}

// The resolver's connection, kept for its next question.
int s_resolverConnection = -1;

void askOverTcp() {
    const char* port = std::getenv("KORVANE_TEST_RESOLVER_PORT");
    if (!port) return;
    if (s_resolverConnection >= 0) close(s_resolverConnection);
    sockaddr_in resolver{};
    resolver.sin_family = AF_INET;
    resolver.sin_port = htons(static_cast<uint16_t>(std::atoi(port)));
    resolver.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Through the process's own connect(), as a resolver library would call it.
    if (connect(fd, reinterpret_cast<const sockaddr*>(&resolver), sizeof resolver) == 0)
        std::this_thread::sleep_for(100ms);
    s_resolverConnection = fd;
}

// The failures of names such as "again.lookup.test", with the errno each sets.
struct Failure {
    const char* name;
    int code;
    int error;
};
constexpr Failure kFailures[] = {{"nodata.lookup.test", EAI_NODATA, 0},
                                 {"again.lookup.test", EAI_AGAIN, 0},
                                 {"memory.lookup.test", EAI_MEMORY, 0},
                                 {"system.lookup.test", EAI_SYSTEM, EMFILE},
                                 {"fail.lookup.test", EAI_FAIL, 0}};

int failureFor(const std::string& name) {
    std::this_thread::sleep_for(50ms);
    for (const Failure& failure : kFailures)
        if (name == failure.name) {
            errno = failure.error;
            return failure.code;
        }
    return EAI_NONAME;
}

bool isRefusedLate(const sockaddr* address) {
    if (!address || address->sa_family != AF_INET) return false;
    const auto* in = reinterpret_cast<const sockaddr_in*>(address);
    return in->sin_addr.s_addr == inet_addr("127.0.0.2");
}

}  // namespace

extern "C" int getaddrinfo(const char* node, const char* service, const addrinfo* hints,
                           addrinfo** result) {
    const std::string name = node ? node : "";
    if (!endsWith(name, ".lookup.test")) return nextLookup(node, service, hints, result);
    if (hints && (hints->ai_flags & AI_NUMERICHOST)) return EAI_NONAME;
    if (name.rfind("slow-", 0) == 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(name.c_str() + 5)));
        return answer({"127.0.0.1"}, service, hints, result);
    }
    if (name == "two.lookup.test")
        return answer({"127.0.0.2", "127.0.0.1"}, service, hints, result);
    if (name == "tcp.lookup.test") {
        askOverTcp();
        return answer({"127.0.0.1"}, service, hints, result);
    }
    if (name.rfind("down-", 0) == 0) {
        std::vector<std::string> addresses;
        for (int host = 3; host < 3 + std::atoi(name.c_str() + 5); ++host)
            addresses.push_back("127.0.0." + std::to_string(host));
        return answer(addresses, service, hints, result);
    }
    if (name.rfind("browser-", 0) == 0) {
        const std::string browser = std::to_string(std::atoi(name.c_str() + 8));
        const bool asksBrowser = service && std::string(service) == "1434";
        return answer({"127.0.0.1"}, asksBrowser ? browser.c_str() : service, hints, result);
    }
    return failureFor(name);
}

extern "C" int connect(int fd, const sockaddr* address, socklen_t length) {
    if (isRefusedLate(address)) {
        std::this_thread::sleep_for(300ms);
        errno = ECONNREFUSED;
        return -1;
    }
    return nextConnect(fd, address, length);
}
