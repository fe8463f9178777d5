// Preloaded into a test process: a file system without locks, once the test
// asks for it through korvane_test_fail_flock(); every flock then fails with
// that error, as on a network share without a lock service. Until then, and
// in other processes, flock goes on to the C library unchanged.
#include <dlfcn.h>
#include <sys/file.h>

#include <atomic>
#include <cerrno>

namespace {

using FlockCall = int (*)(int, int);

std::atomic<int> g_flockError{0};

}  // namespace

extern "C" {

// 0 lets flock work again.
void korvane_test_fail_flock(int error) { g_flockError = error; }

int flock(int fd, int operation) {
    static const auto next = reinterpret_cast<FlockCall>(dlsym(RTLD_NEXT, "flock"));
    if (const int error = g_flockError; error != 0) {
        errno = error;
        return -1;
    }
    return next(fd, operation);
}

}  // extern "C"
