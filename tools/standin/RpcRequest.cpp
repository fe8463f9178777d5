// RPC request parsing.
#include "RpcRequest.h"

#include "SqlLexer.h"
#include "TextCodec.h"

namespace standin {
namespace {

// A cursor over the payload. Every failed read leaves the position unchanged and reports false, so
// callers give up at the first short field.
class Reader {
public:
    explicit Reader(std::string_view data) : data_(data) {}
    bool atEnd() const { return pos_ >= data_.size(); }
    bool take(std::size_t n, std::string_view& out) {
        if (pos_ + n > data_.size()) return false;
        out = data_.substr(pos_, n);
        pos_ += n;
        return true;
    }
    bool u8(std::uint32_t& v) { return number(1, v); }
    bool u16(std::uint32_t& v) { return number(2, v); }
    bool u32(std::uint32_t& v) { return number(4, v); }

private:
    bool number(std::size_t n, std::uint32_t& v) {
        std::string_view bytes;
        if (!take(n, bytes)) return false;
        v = 0;
        // Bytes are assembled from the last one down, making the number little-endian: bytes 34 12
        // read as 0x1234.
        for (std::size_t i = n; i-- > 0;) v = (v << 8) | static_cast<unsigned char>(bytes[i]);
        return true;
    }
    std::string_view data_;
    std::size_t pos_ = 0;
};

// Maps the numeric procedure ids sent in place of a name; any id not listed here is Other.
SystemProcedure procedureById(std::uint32_t id) {
    switch (id) {
        case 10:
            return SystemProcedure::ExecuteSql;
        case 11:
            return SystemProcedure::Prepare;
        case 12:
            return SystemProcedure::Execute;
        case 13:
            return SystemProcedure::PrepExec;
        case 15:
            return SystemProcedure::Unprepare;
        default:
            return SystemProcedure::Other;
    }
}

SystemProcedure procedureByName(const std::string& name) {
    // Names compare without regard to case, so "SP_ExecuteSQL" is ExecuteSql.
    const std::string lower = toLower(name);
    if (lower == "sp_executesql") return SystemProcedure::ExecuteSql;
    if (lower == "sp_prepare") return SystemProcedure::Prepare;
    if (lower == "sp_execute") return SystemProcedure::Execute;
    if (lower == "sp_prepexec") return SystemProcedure::PrepExec;
    if (lower == "sp_unprepare") return SystemProcedure::Unprepare;
    return SystemProcedure::Other;
}

// Reads a PLP value: total length, then chunks until a zero-length chunk.
bool readPlp(Reader& r, RpcParameter& p, std::string& bytes) {
    // The eight-byte total length arrives as two little-endian halves. Only the all-ones value is
    // examined; the data read is decided by the chunk lengths alone.
    std::uint32_t low = 0, high = 0;
    if (!r.u32(low) || !r.u32(high)) return false;
    // All ones means NULL, and p.isNull keeps its default of true.
    if (low == 0xFFFFFFFF && high == 0xFFFFFFFF) return true;
    p.isNull = false;
    while (true) {
        std::uint32_t chunk = 0;
        std::string_view data;
        if (!r.u32(chunk)) return false;
        // A zero-length chunk ends the value.
        if (chunk == 0) return true;
        if (!r.take(chunk, data)) return false;
        bytes.append(data);
    }
}

// Reads a type byte, then that type's metadata and value. isNull is cleared only when a value is
// actually present, and any unlisted type fails the whole request.
bool readValue(Reader& r, RpcParameter& p) {
    std::uint32_t type = 0;
    if (!r.u8(type)) return false;
    std::string_view skip;
    std::string bytes;
    bool unicode = false;
    switch (type) {
        case 0x26:
        case 0x68:
        case 0x6D:
        case 0x6F: {  // INTN BITN FLTN DATETIMN
            std::uint32_t maxLength = 0, length = 0;
            std::string_view data;
            if (!r.u8(maxLength) || !r.u8(length) || !r.take(length, data)) return false;
            // For these types a length byte of zero means NULL.
            p.isNull = length == 0;
            if (type == 0x26 || type == 0x68) {
                p.isInteger = true;
                std::uint64_t v = 0;
                for (std::size_t i = data.size(); i-- > 0;)
                    v = (v << 8) | static_cast<unsigned char>(data[i]);
                const int bits = static_cast<int>(data.size() * 8);
                // The value is sign-extended from its own width. Two bytes FE FF give v = 0xFFFE
                // with bit 15 set, so the result is 65534 - 65536 = -2; eight bytes are cast
                // directly.
                p.integer = bits > 0 && bits < 64 && (v >> (bits - 1))
                                ? static_cast<std::int64_t>(v) - (std::int64_t{1} << bits)
                                : static_cast<std::int64_t>(v);
            }
            // FLTN and DATETIMN bytes are consumed but their value is not kept, and the early
            // return skips the text conversion below.
            return true;
        }
        case 0xE7:
        case 0xEF:
        case 0xA7:
        case 0xAF:
        case 0xA5:
        case 0xAD: {
            // Two type codes are UTF-16 and two are binary; the rest are byte text.
            unicode = type == 0xE7 || type == 0xEF;
            const bool binary = type == 0xA5 || type == 0xAD;
            std::uint32_t maxLength = 0;
            // Character types carry five bytes of collation after the maximum length, and they are
            // skipped.
            if (!r.u16(maxLength) || (!binary && !r.take(5, skip))) return false;
            // A maximum length of 0xFFFF announces a PLP value in place of a two-byte length.
            if (maxLength == 0xFFFF) {
                if (!readPlp(r, p, bytes)) return false;
            } else {
                std::uint32_t length = 0;
                std::string_view data;
                if (!r.u16(length)) return false;
                if (length != 0xFFFF) {
                    if (!r.take(length, data)) return false;
                    p.isNull = false;
                    bytes = data;
                }
            }
            p.isText = !binary;
            break;
        }
        case 0x63:
        case 0x23:
        case 0x22: {  // NTEXT TEXT IMAGE
            unicode = type == 0x63;
            std::uint32_t maxLength = 0, length = 0;
            std::string_view data;
            // Image has no collation. The other two skip it before the four-byte length, where
            // 0xFFFFFFFF means NULL.
            if (!r.u32(maxLength) || (type != 0x22 && !r.take(5, skip)) || !r.u32(length))
                return false;
            if (length != 0xFFFFFFFF) {
                if (!r.take(length, data)) return false;
                p.isNull = false;
                bytes = data;
            }
            p.isText = type != 0x22;
            break;
        }
        default:
            return false;
    }
    // Only the UTF-16 types are converted to UTF-8; other text and binary values keep their
    // received bytes.
    p.text = unicode ? utf16leToUtf8(bytes) : bytes;
    return true;
}

}  // namespace

// Reads the procedure, then the option flags, then parameters until the payload ends. Any
// malformed field discards the whole request rather than returning part of it.
std::optional<RpcRequest> parseRpc(std::string_view payload) {
    Reader r(payload);
    RpcRequest request;
    std::uint32_t nameLength = 0, flags = 0;
    if (!r.u16(nameLength)) return std::nullopt;
    // A length of 0xFFFF means a numeric procedure id follows instead of a name. procedureName
    // becomes, for example, "#13".
    if (nameLength == 0xFFFF) {
        std::uint32_t id = 0;
        if (!r.u16(id)) return std::nullopt;
        request.procedure = procedureById(id);
        request.procedureName = "#" + std::to_string(id);
    } else {
        std::string_view name;
        // The name length counts UTF-16 code units, two bytes each.
        if (!r.take(std::size_t{nameLength} * 2, name)) return std::nullopt;
        request.procedureName = utf16leToUtf8(name);
        request.procedure = procedureByName(request.procedureName);
    }
    // The option flags are read only to move past them.
    if (!r.u16(flags)) return std::nullopt;
    while (!r.atEnd()) {
        RpcParameter p;
        std::uint32_t length = 0, status = 0;  // status: output flag, not needed to answer
        std::string_view name;
        // Parameter names are also counted in UTF-16 units. The status byte is consumed and
        // ignored.
        if (!r.u8(length) || !r.take(std::size_t{length} * 2, name) || !r.u8(status))
            return std::nullopt;
        p.name = utf16leToUtf8(name);
        if (!readValue(r, p)) return std::nullopt;
        request.parameters.push_back(std::move(p));
    }
    return request;
}

}  // namespace standin
