// common/protobuf_wire.cpp - the wire reader.
#include "common/protobuf_wire.h"

#include <fmt/format.h>

namespace tovelin::wire {
namespace {

// Decodes the protobuf wire format from a byte range, checks UTF-8 and expands repeated fields.
// Each read moves one shared cursor towards the end of the input and checks the remaining bytes
// first, so a short body becomes an error rather than an overrun. A field starts with a key, whose
// low bits choose how its payload is read or skipped. Byte payloads are returned as views into the
// input, so the buffer must outlive the fields. After an error the cursor is not rewound.
WireError truncated() { return WireError{"unexpected end of input"}; }

}  // namespace

// Each byte adds seven bits, lowest group first, and a clear high bit ends the number. For example
// AC 02 gives 0x2c | (2 << 7) = 300.
Result<uint64_t, WireError> WireReader::read_varint() {
    uint64_t value = 0;
    for (int shift = 0; shift < 64; shift += 7) {
        if (m_pos == m_end) return Err(truncated());
        auto byte = static_cast<uint8_t>(*m_pos++);
        // The tenth byte may only carry the top bit of the value.
        if (shift == 63 && byte > 1) return Err(WireError{"varint overflows 64 bits"});
        value |= static_cast<uint64_t>(byte & 0x7f) << shift;
        if ((byte & 0x80) == 0) return value;
    }
    return Err(WireError{"varint overflows 64 bits"});
}

Result<uint64_t, WireError> WireReader::read_fixed(size_t size) {
    if (static_cast<size_t>(m_end - m_pos) < size) return Err(truncated());
    uint64_t value = 0;
    // Assembling by shifts makes the first byte the lowest on any host byte order and needs no
    // alignment.
    for (size_t i = 0; i < size; ++i) value |= static_cast<uint64_t>(static_cast<uint8_t>(m_pos[i])) << (8 * i);
    m_pos += size;
    return value;
}

auto WireReader::read_key() -> Result<Key, WireError> {
    uint64_t key = 0;
    TOVELIN_TRY_ASSIGN(key, read_varint());
    uint64_t number = key >> 3;
    // The range is checked on the 64-bit number, before the cast below could cut a huge one down
    // to a valid-looking value.
    if (number == 0 || number > kMaxFieldNumber)
        return Err(WireError{fmt::format("invalid field number {}", number)});
    return Key{static_cast<uint32_t>(number), static_cast<uint32_t>(key & 7)};
}

Result<std::string_view, WireError> WireReader::read_delimited() {
    uint64_t len = 0;
    TOVELIN_TRY_ASSIGN(len, read_varint());
    // Compared as a 64-bit count before the pointer moves, so an enormous length can neither wrap
    // nor push the cursor past the end.
    if (len > static_cast<uint64_t>(m_end - m_pos)) return Err(truncated());
    std::string_view body(m_pos, static_cast<size_t>(len));
    m_pos += len;
    return body;
}

Result<Unit, WireError> WireReader::skip_group(uint32_t number, size_t depth_limit) {
    // Open groups are tracked by their field numbers; an end tag must close
    // the innermost one.
    std::vector<uint32_t> open{number};
    while (!open.empty()) {
        Key key{};
        TOVELIN_TRY_ASSIGN(key, read_key());
        // End tags are exempt, so an empty group passes even with a limit of 0. With a limit of 2,
        // fields directly inside the outer group pass, but those of a group nested in it fail.
        if (key.type != 4 && open.size() >= depth_limit) return Err(WireError{"groups nested too deeply"});
        switch (key.type) {
            case 0: TOVELIN_TRY(read_varint()); break;
            case 1: TOVELIN_TRY(read_fixed(8)); break;
            case 5: TOVELIN_TRY(read_fixed(4)); break;
            case 2: TOVELIN_TRY(read_delimited()); break;
            case 3: open.push_back(key.number); break;
            case 4:
                if (open.back() != key.number)
                    return Err(WireError{"end-group tag does not match its start-group tag"});
                open.pop_back();
                break;
            default: return Err(WireError{fmt::format("invalid wire type {}", key.type)});
        }
    }
    return Unit{};
}

Result<WireField, WireError> WireReader::next() { return next(SIZE_MAX); }

Result<WireField, WireError> WireReader::next(size_t group_depth_limit) {
    Key key{};
    TOVELIN_TRY_ASSIGN(key, read_key());
    WireField field;
    field.number = key.number;
    field.type = static_cast<WireType>(key.type);
    switch (key.type) {
        case 0: {
            uint64_t v = 0;
            TOVELIN_TRY_ASSIGN(v, read_varint());
            field.varint = v;
            return field;
        }
        case 1:
        case 5: {
            uint64_t v = 0;
            // A 4-byte value is zero-extended into the 64-bit slot, so its upper half is 0.
            TOVELIN_TRY_ASSIGN(v, read_fixed(key.type == 1 ? 8 : 4));
            field.varint = v;
            return field;
        }
        case 2: {
            std::string_view body;
            TOVELIN_TRY_ASSIGN(body, read_delimited());
            field.bytes = body;
            return field;
        }
        // The group's contents are checked and dropped; the field keeps just its number and type.
        case 3: TOVELIN_TRY(skip_group(field.number, group_depth_limit)); return field;
        case 4: return Err(WireError{"end-group tag without a start-group tag"});
        default: return Err(WireError{fmt::format("invalid wire type {}", key.type)});
    }
}

bool is_valid_utf8(std::string_view s) {
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    const auto* end = p + s.size();
    while (p < end) {
        unsigned char c = *p;
        if (c < 0x80) {
            ++p;
            continue;
        }
        size_t n = 0;
        uint32_t cp = 0;
        uint32_t min = 0;
        if ((c & 0xe0) == 0xc0) {
            n = 1, cp = c & 0x1f, min = 0x80;
        } else if ((c & 0xf0) == 0xe0) {
            n = 2, cp = c & 0x0f, min = 0x800;
        } else if ((c & 0xf8) == 0xf0) {
            n = 3, cp = c & 0x07, min = 0x10000;
        } else {
            return false;
        }
        // The lead byte and its n continuation bytes must all be present before p[i] is read.
        if (static_cast<size_t>(end - p) <= n) return false;
        for (size_t i = 1; i <= n; ++i) {
            if ((p[i] & 0xc0) != 0x80) return false;
            cp = (cp << 6) | (p[i] & 0x3f);
        }
        // The minimum rejects overlong forms: C0 80 decodes to 0, below the 0x80 a two-byte form
        // must reach.
        if (cp < min || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) return false;
        p += n + 1;
    }
    return true;
}

Result<Unit, WireError> expect_type(const WireField& field, WireType type) {
    if (field.type == type) return Unit{};
    return Err(WireError{fmt::format("field {} has wire type {}, expected {}", field.number,
                                       static_cast<int>(field.type), static_cast<int>(type))});
}

// Elements are appended as they are decoded, so those before a malformed one stay in `out` on
// failure. An empty packed body adds nothing.
Result<Unit, WireError> read_repeated_varints(const WireField& field, std::vector<uint64_t>& out) {
    if (field.type == WireType::Varint) {
        out.push_back(field.varint);
        return Unit{};
    }
    TOVELIN_TRY(expect_type(field, WireType::LengthDelimited));
    WireReader body(field.bytes);
    while (!body.at_end()) {
        uint64_t v = 0;
        TOVELIN_TRY_ASSIGN(v, body.read_varint());
        out.push_back(v);
    }
    return Unit{};
}

Result<Unit, WireError> read_repeated_doubles(const WireField& field, std::vector<double>& out) {
    if (field.type == WireType::Fixed64) {
        out.push_back(field.as_double());
        return Unit{};
    }
    TOVELIN_TRY(expect_type(field, WireType::LengthDelimited));
    // Checked before the loop, which reads eight bytes per step without further bounds checks; a
    // bad length therefore leaves `out` unchanged.
    if (field.bytes.size() % 8 != 0)
        return Err(WireError{fmt::format("packed doubles of field {} are not a multiple of 8 bytes", field.number)});
    for (size_t i = 0; i < field.bytes.size(); i += 8) {
        uint64_t bits = 0;
        for (size_t b = 0; b < 8; ++b) bits |= static_cast<uint64_t>(static_cast<uint8_t>(field.bytes[i + b])) << (8 * b);
        out.push_back(std::bit_cast<double>(bits));
    }
    return Unit{};
}

}  // namespace tovelin::wire
