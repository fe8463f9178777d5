// Checks that hold for every test that talks to a database: the program sends
// nothing but reads, and every server the tests start is reachable only from
// this machine.
#pragma once

#include <string>
#include <vector>

namespace testsupport {

// The logged batches that neither begin with "select" (ignoring case and
// leading blanks) nor are a connection set-up statement of the driver
// ("set ...", "use ..."). Empty when the program only read.
std::vector<std::string> NonReadingBatches(const std::vector<std::string>& batches);

// Whether something listens on this TCP port, and only on 127.0.0.1 (no
// other IPv4 address, no IPv6 socket).
bool ListensOnLoopbackOnly(int port);

}  // namespace testsupport
