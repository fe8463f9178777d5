// A shim preloaded into a test process, shaped through the function it
// exports (two values, both 0 for its plain behaviour) while this object
// lives; absent when the shim was not preloaded.
#pragma once

#include <dlfcn.h>

namespace testsupport {

class ShimShape {
public:
    ShimShape(const char* function, int first, int second)
        : m_shape(reinterpret_cast<ShapeCall>(dlsym(RTLD_DEFAULT, function))) {
        if (m_shape) m_shape(first, second);
    }
    ~ShimShape() {
        if (m_shape) m_shape(0, 0);
    }
    ShimShape(const ShimShape&) = delete;
    ShimShape& operator=(const ShimShape&) = delete;

    bool shaped() const { return m_shape != nullptr; }

private:
    using ShapeCall = void (*)(int, int);
    ShapeCall m_shape;
};

}  // namespace testsupport
