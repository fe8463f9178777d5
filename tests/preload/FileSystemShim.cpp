// Preloaded into a test process: a file system that misbehaves on purpose,
// once the test asks for it through korvane_test_shape_file_system(); until
// then, and in other processes, every call goes on to the C library
// unchanged.
//   flockError   every flock fails with this error, as on a network share
//                without a lock service
//   closeErrno   a close that succeeds leaves errno set to this, as the C
//                library may: only a failed call sets it for its caller
#include <dlfcn.h>
#include <sys/file.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace {

using FlockCall = int (*)(int, int);
using CloseCall = int (*)(int);

std::atomic<int> g_flockError{0};
std::atomic<int> g_closeErrno{0};

}  // namespace

extern "C" {

void korvane_test_shape_file_system(int flockError, int closeErrno) {
    g_flockError = flockError;
    g_closeErrno = closeErrno;
}

int flock(int fd, int operation) {
    static const auto next = reinterpret_cast<FlockCall>(dlsym(RTLD_NEXT, "flock"));
    if (const int error = g_flockError; error != 0) {
        errno = error;
        return -1;
    }
    return next(fd, operation);
}

int close(int fd) {
    static const auto next = reinterpret_cast<CloseCall>(dlsym(RTLD_NEXT, "close"));
    const int result = next(fd);
    if (const int error = g_closeErrno; error != 0 && result == 0) errno = error;
    return result;
}

}  // extern "C"
