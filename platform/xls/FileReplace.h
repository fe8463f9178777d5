// Replaces a file whole without ever leaving it half written: the new content
// goes to a temporary file beside it, which is renamed over the old one only
// once everything has been written and flushed to disk. A replacement may be
// bound to what the file held when it was last read or written, so that what
// another program wrote there meanwhile is never dropped without a word.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <vector>

namespace xls {

// What a file held when it was read or written: its bytes, or nullopt when
// there was no file.
using FileContent = std::optional<std::vector<std::uint8_t>>;

// The whole file, through symbolic links; nullopt when there is none. Throws
// std::system_error when it cannot be read or is not a regular file of at
// most maxSize bytes.
FileContent readFile(const std::filesystem::path& path, std::size_t maxSize);

// A new file is readable and writable by its owner only; a file that already
// exists keeps its permission bits, and its owner and group where the
// process may set them (root; anyone else saves it as their own, with its
// group when they belong to it). Other hard links to the file keep the old
// contents. A symbolic link is followed, through a chain, and the file it
// names is replaced in that file's directory, so the link stays. A file that
// the user may not write is not replaced. Returns false on any failure, and
// then the previous file is as it was and no temporary file is left behind.
// A write beyond the file-size limit fails like a full disk: the signal that
// would end the process (SIGXFSZ) is ignored, unless the program handles it.
bool replaceFile(const std::filesystem::path& path, std::span<const std::uint8_t> content);

enum class ReplaceResult { Replaced, ChangedElsewhere, Busy, Unlockable, Failed };

// As replaceFile, but only while the file still holds exactly `expected`
// (or is absent, for nullopt), and the symbolic links still lead to the same
// file; otherwise ChangedElsewhere, with the file untouched. The check comes
// just before the rename, and both happen under an exclusive lock (flock)
// on the file itself, so copies of this program saving at once take turns,
// whichever users run them. A lock that another copy holds for 5 s gives
// Busy; one that cannot be taken, Unlockable. Where the file system has no
// locks at all (ENOLCK, EOPNOTSUPP, ENOSYS), the save goes on without one,
// still refused as ChangedElsewhere when the check finds another content.
ReplaceResult replaceFileIfUnchanged(const std::filesystem::path& path,
                                     std::span<const std::uint8_t> content,
                                     const FileContent& expected);

}  // namespace xls
