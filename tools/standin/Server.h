// The listening socket on 127.0.0.1: one thread per client, until SIGTERM or SIGINT.
#pragma once

#include "Options.h"

namespace standin {

// Binds, prints "listening on 127.0.0.1:PORT", serves; returns the exit code.
int serve(const ServeOptions& options);

}  // namespace standin
