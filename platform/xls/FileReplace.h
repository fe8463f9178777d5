// Replaces a file whole without ever leaving it half written: the new content
// goes to a temporary file beside it, which is renamed over the old one only
// once everything has been written and flushed to disk.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>

namespace xls {

// A new file is readable and writable by its owner only; a file that already
// exists keeps its permission bits, and its owner and group where the
// process may set them (root; anyone else saves it as their own, with its
// group when they belong to it). Other hard links to the file keep the old
// contents. A symbolic link is followed, through a chain, and the file it
// names is replaced in that file's directory, so the link stays. A file that
// the user may not write is not replaced. Returns false on any failure, and
// then the previous file is as it was and no temporary file is left behind.
bool replaceFile(const std::filesystem::path& path, std::span<const std::uint8_t> content);

}  // namespace xls
