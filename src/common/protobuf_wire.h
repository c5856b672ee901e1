// common/protobuf_wire.h - the protocol-buffers wire format: writer and reader.
//
// A small hand-written layer over the standard wire encoding (varints, keys,
// fixed 64-bit values, length-delimited records, packed lists). Writers work on
// a buffer whose exact size the caller has computed beforehand with the *_len
// helpers, so a message is written in one pass without re-encoding anything.
// The reader walks one message body field by field and skips what its caller
// does not know; it never recurses, so hostile input cannot exhaust the stack.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/internal_error.h"
#include "common/result.h"

namespace tovelin::wire {

enum class WireType : uint8_t {
    Varint = 0,
    Fixed64 = 1,
    LengthDelimited = 2,
    StartGroup = 3,
    EndGroup = 4,
    Fixed32 = 5,
};

//! Largest field number the format allows.
inline constexpr uint32_t kMaxFieldNumber = (1u << 29) - 1;

// ---------------------------------------------------------------------------
// Lengths

//! Bytes of the varint of `v`: 1 for 0, otherwise (9 * highest set bit + 73) / 64.
constexpr size_t varint_len(uint64_t v) {
    return v == 0 ? 1 : (9 * static_cast<size_t>(63 - std::countl_zero(v)) + 73) / 64;
}
//! Bytes of the key of field `number`.
constexpr size_t key_len(uint32_t number) { return varint_len(static_cast<uint64_t>(number) << 3); }
//! Bytes of a length-delimited record of `number` whose body has `body` bytes.
constexpr size_t delimited_len(uint32_t number, size_t body) { return key_len(number) + varint_len(body) + body; }
//! Bytes of the varints of every element (the body of a packed integer list).
inline size_t packed_varints_body_len(std::span<const uint64_t> values) {
    size_t n = 0;
    for (uint64_t v : values) n += varint_len(v);
    return n;
}
//! Signed integers are written as the varint of their two's-complement pattern.
inline size_t packed_varints_body_len(std::span<const int64_t> values) {
    size_t n = 0;
    for (int64_t v : values) n += varint_len(static_cast<uint64_t>(v));
    return n;
}

// ---------------------------------------------------------------------------
// Writing

//! Writes into a buffer sized in advance; every call advances the cursor. The
//! caller guarantees the room (lengths come from the helpers above).
//! Writes the varint of `v` at `p`; returns its end. It works on a local
//! cursor: stores through a byte pointer may alias a member cursor, which
//! would otherwise be reloaded and stored for every byte.
inline uint8_t* put_varint(uint8_t* p, uint64_t v) {
    while (v >= 0x80) {
        *p++ = static_cast<uint8_t>(v) | 0x80;
        v >>= 7;
    }
    *p++ = static_cast<uint8_t>(v);
    return p;
}

class WireWriter {
public:
    explicit WireWriter(uint8_t* begin) : m_pos(begin) {}

    uint8_t* position() const { return m_pos; }

    void varint(uint64_t v) { m_pos = put_varint(m_pos, v); }
    void key(uint32_t number, WireType type) {
        varint((static_cast<uint64_t>(number) << 3) | static_cast<uint64_t>(type));
    }
    void fixed64(uint64_t v) {
        if constexpr (std::endian::native != std::endian::little) v = byteswap64(v);
        std::memcpy(m_pos, &v, 8);
        m_pos += 8;
    }
    void float64(double v) { fixed64(std::bit_cast<uint64_t>(v)); }
    void raw(const void* data, size_t size) {
        if (size == 0) return;
        std::memcpy(m_pos, data, size);
        m_pos += size;
    }

    // Whole records.
    void varint_field(uint32_t number, uint64_t v) {
        key(number, WireType::Varint);
        varint(v);
    }
    void double_field(uint32_t number, double v) {
        key(number, WireType::Fixed64);
        float64(v);
    }
    //! Key and length prefix of a length-delimited record; the body follows.
    void delimited_header(uint32_t number, size_t body) {
        key(number, WireType::LengthDelimited);
        varint(body);
    }
    void bytes_field(uint32_t number, std::string_view s) {
        delimited_header(number, s.size());
        raw(s.data(), s.size());
    }
    //! A packed list whose body length `body` the caller has computed.
    void packed_varints(uint32_t number, std::span<const uint64_t> values, size_t body) {
        delimited_header(number, body);
        varints(values);
    }
    void packed_varints(uint32_t number, std::span<const int64_t> values, size_t body) {
        delimited_header(number, body);
        varints(values);
    }
    //! The varints of `values` one after another (a packed list's body).
    void varints(std::span<const uint64_t> values) {
        uint8_t* p = m_pos;
        for (uint64_t v : values) p = put_varint(p, v);
        m_pos = p;
    }
    void varints(std::span<const int64_t> values) {
        uint8_t* p = m_pos;
        for (int64_t v : values) p = put_varint(p, static_cast<uint64_t>(v));
        m_pos = p;
    }
    void packed_doubles(uint32_t number, std::span<const double> values) {
        delimited_header(number, values.size() * 8);
        if constexpr (std::endian::native == std::endian::little) {
            raw(values.data(), values.size() * 8);
        } else {
            for (double v : values) float64(v);
        }
    }

private:
    static uint64_t byteswap64(uint64_t v) {
        uint64_t r = 0;
        for (int i = 0; i < 8; ++i) r = (r << 8) | ((v >> (8 * i)) & 0xff);
        return r;
    }

    uint8_t* m_pos;
};

// ---------------------------------------------------------------------------
// Reading

//! Why a byte string is not a well-formed message body.
struct WireError {
    std::string message;
    friend bool operator==(const WireError&, const WireError&) = default;
};

//! One field read from the wire. `varint` holds varint values and the raw
//! bits of fixed values; `bytes` the body of a length-delimited field.
struct WireField {
    uint32_t number = 0;
    WireType type = WireType::Varint;
    uint64_t varint = 0;
    std::string_view bytes;

    double as_double() const { return std::bit_cast<double>(varint); }
};

//! Reads the fields of one message body in order. Groups (a legacy form) are
//! skipped whole, nesting tracked on an explicit stack rather than by recursion.
class WireReader {
public:
    explicit WireReader(std::string_view body) : m_pos(body.data()), m_end(body.data() + body.size()) {}

    bool at_end() const { return m_pos == m_end; }

    //! The next field; call only when !at_end(). Group fields come back with
    //! an empty body.
    Result<WireField, WireError> next();
    //! As next(), but a group is refused when any field inside it lies
    //! `group_depth_limit` or more groups deep (0 refuses every field of a
    //! group): nesting budgets count the levels of skipped groups too.
    Result<WireField, WireError> next(size_t group_depth_limit);

    //! Reads a varint at the cursor.
    Result<uint64_t, WireError> read_varint();

private:
    struct Key {
        uint32_t number;
        uint32_t type;  //!< the low three bits, not yet checked
    };
    //! A field key whose number is within the format's range.
    Result<Key, WireError> read_key();
    Result<uint64_t, WireError> read_fixed(size_t size);
    //! A length prefix and the body it announces.
    Result<std::string_view, WireError> read_delimited();
    Result<Unit, WireError> skip_group(uint32_t number, size_t depth_limit);

    const char* m_pos;
    const char* m_end;
};

//! Appends the elements of a repeated integer field: a packed body or one
//! unpacked varint element, as a standard reader accepts both.
Result<Unit, WireError> read_repeated_varints(const WireField& field, std::vector<uint64_t>& out);
//! Appends the elements of a repeated double field, packed or unpacked.
Result<Unit, WireError> read_repeated_doubles(const WireField& field, std::vector<double>& out);
//! Whether `s` is well-formed UTF-8 (no overlong forms, surrogates or code
//! points above U+10FFFF), as string fields must be.
bool is_valid_utf8(std::string_view s);
//! Fails unless `field` has wire type `type` (a field of a known number with
//! the wrong type is malformed).
Result<Unit, WireError> expect_type(const WireField& field, WireType type);

}  // namespace tovelin::wire
