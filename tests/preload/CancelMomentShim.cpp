// Preloaded into a test process: slows the driver's socket at the moments a
// cancel from another thread can meet, once the test asks for it through
// korvane_test_shape_driver_socket(); until then, and in other processes,
// every call goes on to the C library unchanged.
//   readPauseUs   after each read that returned data, the reading thread
//                 pauses: it spends most of its time between two packets
//   cancelHoldMs  a cancel (an 8-byte ATTENTION packet) is held this long
//                 before it is sent, by whichever thread sends it
#include <dlfcn.h>
#include <sys/socket.h>
#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>

namespace {

using SendCall = ssize_t (*)(int, const void*, size_t, int);
using ReceiveCall = ssize_t (*)(int, void*, size_t, int);

constexpr std::uint8_t kAttentionType = 6;
constexpr size_t kAttentionSize = 8;

std::atomic<int> g_readPauseUs{0};
std::atomic<int> g_cancelHoldMs{0};

bool isAttention(const void* buffer, size_t length) {
    return length == kAttentionSize && *static_cast<const std::uint8_t*>(buffer) == kAttentionType;
}

}  // namespace

extern "C" {

void korvane_test_shape_driver_socket(int readPauseUs, int cancelHoldMs) {
    g_readPauseUs = readPauseUs;
    g_cancelHoldMs = cancelHoldMs;
}

ssize_t send(int fd, const void* buffer, size_t length, int flags) {
    static const auto next = reinterpret_cast<SendCall>(dlsym(RTLD_NEXT, "send"));
    if (const int hold = g_cancelHoldMs; hold > 0 && isAttention(buffer, length))
        std::this_thread::sleep_for(std::chrono::milliseconds(hold));
    return next(fd, buffer, length, flags);
}

ssize_t recv(int fd, void* buffer, size_t length, int flags) {
    static const auto next = reinterpret_cast<ReceiveCall>(dlsym(RTLD_NEXT, "recv"));
    const ssize_t received = next(fd, buffer, length, flags);
    if (const int pause = g_readPauseUs; pause > 0 && received > 0)
        std::this_thread::sleep_for(std::chrono::microseconds(pause));
    return received;
}

}  // extern "C"
