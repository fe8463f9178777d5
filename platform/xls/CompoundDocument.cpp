// The compound document through libgsf.
#include "platform/xls/CompoundDocument.h"

#include <gsf/gsf-infile-msole.h>
#include <gsf/gsf-infile.h>
#include <gsf/gsf-input-memory.h>
#include <gsf/gsf-input-stdio.h>
#include <gsf/gsf-input.h>
#include <gsf/gsf-outfile-msole.h>
#include <gsf/gsf-outfile.h>
#include <gsf/gsf-output-memory.h>
#include <gsf/gsf-utils.h>

#include <memory>
#include <mutex>
#include <stdexcept>
#include <utility>

namespace xls {

namespace {

// Deleter for GPtr: each gsf object it holds drops its reference when the pointer leaves scope, so
// a check that throws midway still releases everything built so far.
struct GObjectUnref {
    void operator()(gpointer object) const { g_object_unref(object); }
};
template <typename T>
using GPtr = std::unique_ptr<T, GObjectUnref>;

void ignoreLogMessage(const gchar*, GLogLevelFlags, const gchar*, gpointer) {}

// libgsf reports damaged containers through GLib's log as well as through
// its results; the results are what counts, the messages only add noise.
void initGsfOnce() {
    // call_once runs gsf_init and installs the handlers once per process, even when threads make
    // their first calls together.
    static std::once_flag once;
    std::call_once(once, [] {
        gsf_init();
        // Only critical and warning messages from the two libgsf domains are dropped; other levels
        // and other domains keep their default handling.
        const auto levels = static_cast<GLogLevelFlags>(G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING);
        for (const char* domain : {"libgsf", "libgsf:msole"}) {
            g_log_set_handler(domain, levels, ignoreLogMessage, nullptr);
        }
    });
}

// Every failed step becomes a std::runtime_error whose message starts with "compound document: ".
void check(bool ok, const char* what) {
    if (!ok) throw std::runtime_error(std::string("compound document: ") + what);
}

}  // namespace

std::vector<std::uint8_t> compoundDocument(const std::string& streamName,
                                           std::span<const std::uint8_t> content) {
    initGsfOnce();
    GPtr<GsfOutput> sink(gsf_output_memory_new());
    check(sink != nullptr, "no memory sink");
    {
        GPtr<GsfOutfile> container(gsf_outfile_msole_new(sink.get()));
        check(container != nullptr, "cannot create the container");
        // FALSE makes the child a stream rather than a storage.
        GPtr<GsfOutput> stream(gsf_outfile_new_child(container.get(), streamName.c_str(), FALSE));
        check(stream != nullptr, "cannot create the stream");
        check(gsf_output_write(stream.get(), content.size(), content.data()), "write failed");
        // The stream is closed before its container, because closing the container finishes the
        // document in the sink.
        check(gsf_output_close(stream.get()), "cannot close the stream");
        check(gsf_output_close(GSF_OUTPUT(container.get())), "cannot close the container");
    }
    // Closing the container closes its sink too.
    check(gsf_output_is_closed(sink.get()) || gsf_output_close(sink.get()),
          "cannot close the sink");
    const auto size = static_cast<std::size_t>(gsf_output_size(sink.get()));
    const guint8* bytes = gsf_output_memory_get_bytes(GSF_OUTPUT_MEMORY(sink.get()));
    // An empty sink may have no buffer; a size of 0 then yields an empty vector.
    check(bytes != nullptr || size == 0, "no bytes");
    return {bytes, bytes + size};
}

namespace {

NamedStream firstStream(GsfInput* file, std::initializer_list<const char*> names,
                        std::size_t maxSize) {
    GError* error = nullptr;
    GPtr<GsfInfile> container(gsf_infile_msole_new(file, &error));
    // The GError text is dropped; the null container alone decides the failure, which the next
    // check reports.
    if (error != nullptr) g_error_free(std::exchange(error, nullptr));
    check(container != nullptr, "not a compound document");
    // Names are tried in the given order and the first one present wins: with {"Workbook", "Book"}
    // and both present, Workbook is read.
    for (const char* name : names) {
        GPtr<GsfInput> stream(gsf_infile_child_by_name(container.get(), name));
        if (stream == nullptr) continue;
        const gsf_off_t size = gsf_input_size(stream.get());
        // The declared size is checked before the buffer is allocated, so maxSize also caps that
        // allocation; a negative size fails too.
        check(size >= 0 && static_cast<std::size_t>(size) <= maxSize, "stream too large");
        NamedStream result{name, std::vector<std::uint8_t>(static_cast<std::size_t>(size))};
        check(size == 0 || gsf_input_read(stream.get(), result.content.size(),
                                          result.content.data()) != nullptr,
              "cannot read the stream");
        return result;
    }
    // Reached when names is empty or when the root holds none of them.
    throw std::runtime_error("compound document: no such stream");
}

}  // namespace

NamedStream readStream(const std::filesystem::path& path, std::initializer_list<const char*> names,
                       std::size_t maxSize) {
    initGsfOnce();
    GError* error = nullptr;
    GPtr<GsfInput> file(gsf_input_stdio_new(path.c_str(), &error));
    if (error != nullptr) g_error_free(std::exchange(error, nullptr));
    check(file != nullptr, "cannot open the file");
    return firstStream(file.get(), names, maxSize);
}

NamedStream readStream(std::span<const std::uint8_t> document,
                       std::initializer_list<const char*> names, std::size_t maxSize) {
    initGsfOnce();
    check(!document.empty(), "not a compound document");
    GPtr<GsfInput> file(
        gsf_input_memory_new(document.data(), static_cast<gsf_off_t>(document.size()), FALSE));
    check(file != nullptr, "cannot read the document");
    return firstStream(file.get(), names, maxSize);
}

}  // namespace xls
