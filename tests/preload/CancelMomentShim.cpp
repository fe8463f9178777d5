// Preloaded into a test process: slows the driver at the moments a cancel
// from another thread can meet, once the test asks for it through
// korvane_test_shape_driver(); until then, and in other processes, every
// call goes on to the C library unchanged.
//   convertPauseUs  after each conversion of text (the driver converts a
//                   row's text for the caller once it has read the row), the
//                   converting thread pauses: the driver's thread then
//                   spends most of its time between two packets
//   cancelHoldMs    a cancel (an 8-byte ATTENTION packet) is held this long
//                   before it is sent, by whichever thread sends it
#include <dlfcn.h>
#include <iconv.h>
#include <sys/socket.h>
#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>

namespace {

using SendCall = ssize_t (*)(int, const void*, size_t, int);
using ConvertCall = size_t (*)(iconv_t, char**, size_t*, char**, size_t*);

constexpr std::uint8_t kAttentionType = 6;
constexpr size_t kAttentionSize = 8;

std::atomic<int> g_convertPauseUs{0};
std::atomic<int> g_cancelHoldMs{0};

bool isAttention(const void* buffer, size_t length) {
    return length == kAttentionSize && *static_cast<const std::uint8_t*>(buffer) == kAttentionType;
}

}  // namespace

extern "C" {

void korvane_test_shape_driver(int convertPauseUs, int cancelHoldMs) {
    g_convertPauseUs = convertPauseUs;
    g_cancelHoldMs = cancelHoldMs;
}

ssize_t send(int fd, const void* buffer, size_t length, int flags) {
    static const auto next = reinterpret_cast<SendCall>(dlsym(RTLD_NEXT, "send"));
    if (const int hold = g_cancelHoldMs; hold > 0 && isAttention(buffer, length))
        std::this_thread::sleep_for(std::chrono::milliseconds(hold));
    return next(fd, buffer, length, flags);
}

size_t iconv(iconv_t converter, char** in, size_t* inLeft, char** out, size_t* outLeft) {
    static const auto next = reinterpret_cast<ConvertCall>(dlsym(RTLD_NEXT, "iconv"));
    const size_t converted = next(converter, in, inLeft, out, outLeft);
    if (const int pause = g_convertPauseUs; pause > 0)
        std::this_thread::sleep_for(std::chrono::microseconds(pause));
    return converted;
}

}  // extern "C"
