// The compound document (the OLE2 container of legacy Office files), through
// libgsf: one stream wrapped into a new document, or one stream taken out.
#pragma once

#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <span>
#include <string>
#include <vector>

namespace xls {

// The bytes of a compound document whose root holds one stream of that name.
// Throws std::runtime_error when libgsf fails.
std::vector<std::uint8_t> compoundDocument(const std::string& streamName,
                                           std::span<const std::uint8_t> content);

struct NamedStream {
    std::string name;
    std::vector<std::uint8_t> content;
};

// The first of the named streams that the document's root holds. Throws
// std::runtime_error when the file is no compound document, holds none of
// them, or the stream is larger than maxSize.
NamedStream readStream(const std::filesystem::path& path, std::initializer_list<const char*> names,
                       std::size_t maxSize);
// The same from a document's bytes, read whole beforehand.
NamedStream readStream(std::span<const std::uint8_t> document,
                       std::initializer_list<const char*> names, std::size_t maxSize);

}  // namespace xls
