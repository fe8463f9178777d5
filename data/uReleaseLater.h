// Frees large objects on a background thread, so that dropping a list of a
// million characters does not stall the window that dropped it.
#pragma once

#include <memory>

// Takes the last reference to `object`; it is destroyed soon on the release
// thread, and at the latest when the program exits.
void ReleaseLater(std::shared_ptr<void> object);
