/*
 * Checks the protobuf wire format from both sides: what WireWriter puts in a buffer is compared
 * byte for byte, and byte strings built by hand go through WireReader. The writer gets a bare
 * pointer, so each test sizes its buffer first and takes the written length from position().
 * Reading is a loop of next() until at_end(), which ends early at the first error. The helpers for
 * repeated scalars then take the fields that next() returned and append to a vector that the
 * caller keeps.
 */
#include "common/protobuf_wire.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "hex_bytes.h"

namespace tovelin::wire::protobuf_wire_test {
namespace {

using testing::hex;

// Takes ints so that bytes above 0x7f can be listed without a cast, and keeps zero bytes, since
// the length comes from the list.
std::string bytes_of(std::initializer_list<int> values) {
    std::string s;
    for (int v : values) s.push_back(static_cast<char>(v));
    return s;
}

TEST(ProtobufWire, VarintLengthMatchesWrittenBytes) {
    // Most values sit on either side of a step in length, at seven payload bits a byte: 127 takes
    // one byte and 128 two, 2^35 - 1 takes five and 2^35 six, 2^63 - 1 takes nine and 2^63 ten.
    const uint64_t values[] = {0, 1, 127, 128, 16383, 16384, (1ull << 35) - 1, 1ull << 35,
                               (1ull << 63) - 1, 1ull << 63, std::numeric_limits<uint64_t>::max()};
    for (uint64_t v : values) {
        std::vector<uint8_t> buf(10);
        WireWriter w(buf.data());
        w.varint(v);
        EXPECT_EQ(static_cast<size_t>(w.position() - buf.data()), varint_len(v)) << v;
        // The reader sees just varint_len(v) bytes, so a length that is too short fails the read
        // as well.
        WireReader r(std::string_view(reinterpret_cast<const char*>(buf.data()), varint_len(v)));
        auto back = r.read_varint();
        ASSERT_TRUE(back.ok());
        EXPECT_EQ(*back, v);
    }
    EXPECT_EQ(varint_len(std::numeric_limits<uint64_t>::max()), 10u);
    // A key is the field number shifted left by three, plus the wire type: 15 gives at most 127,
    // which fits one byte, and 16 gives at least 128.
    EXPECT_EQ(key_len(15), 1u);
    EXPECT_EQ(key_len(16), 2u);
}

TEST(ProtobufWire, RecordsHaveStandardBytes) {
    // A negative varint is written as its 64-bit two's complement, so -1 takes ten bytes; with one
    // byte for 2 the packed body is 11 bytes long, the 0b after key 2a.
    const int64_t subscripts[] = {-1, 2};
    const double values[] = {2.0};
    std::vector<uint8_t> buf(64);
    WireWriter w(buf.data());
    w.varint_field(1, 7);
    w.double_field(1, 2.5);
    w.bytes_field(4, "x");
    w.packed_varints(5, std::span<const int64_t>(subscripts), packed_varints_body_len(std::span<const int64_t>(subscripts)));
    w.packed_doubles(3, values);
    // A field number with a two-byte key: 100 * 8 + 0 = 800, written as a0 06.
    w.varint_field(100, 1);
    buf.resize(static_cast<size_t>(w.position() - buf.data()));
    EXPECT_EQ(hex(buf),
              "08 07 09 00 00 00 00 00 00 04 40 22 01 78 2a 0b ff ff ff ff ff ff ff ff ff 01 02 "
              "1a 08 00 00 00 00 00 00 00 40 a0 06 01");
}

TEST(ProtobufWire, ReaderYieldsFieldsAndSkipsGroups) {
    // 1: varint 150; 9: group holding a nested group; 2: fixed64 1.0; 3: "ab"; 4: fixed32.
    std::string body = bytes_of({0x08, 0x96, 0x01, 0x4b, 0x08, 0x01, 0x53, 0x12, 0x00, 0x54, 0x4c, 0x11, 0, 0, 0, 0,
                                 0, 0, 0xf0, 0x3f, 0x1a, 0x02, 'a', 'b', 0x25, 1, 0, 0, 0});
    WireReader r(body);
    std::vector<uint32_t> numbers;
    std::vector<WireField> fields;
    // One next() consumes a group up to its matching end tag, so the fields inside group 9 and its
    // nested group 10 are not reported, and the loop yields five fields.
    while (!r.at_end()) {
        auto f = r.next();
        ASSERT_TRUE(f.ok()) << f.error().message;
        fields.push_back(*f);
    }
    ASSERT_EQ(fields.size(), 5u);
    EXPECT_EQ(fields[0].varint, 150u);
    EXPECT_EQ(fields[1].type, WireType::StartGroup);
    EXPECT_EQ(fields[2].as_double(), 1.0);
    EXPECT_EQ(fields[3].bytes, "ab");
    EXPECT_EQ(fields[4].type, WireType::Fixed32);
    // A fixed32 value arrives in the varint member too.
    EXPECT_EQ(fields[4].varint, 1u);
}

TEST(ProtobufWire, MalformedInputIsAnError) {
    struct Case {
        std::string body;
        const char* message;
    };
    // The tenth byte of a varint has room for bit 63 alone, so 0x02 there overflows. The tags
    // split as number * 8 + type: 0x0e is field 1 with type 6, and 0x0b 0x14 opens group 1 but
    // closes group 2.
    const Case cases[] = {
        {bytes_of({0x08}), "unexpected end of input"},
        {bytes_of({0x08, 0x80}), "unexpected end of input"},
        {bytes_of({0x12, 0x05, 'a'}), "unexpected end of input"},
        {bytes_of({0x09, 1, 2, 3}), "unexpected end of input"},
        {bytes_of({0x08, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x02}), "varint overflows 64 bits"},
        {bytes_of({0x00, 0x01}), "invalid field number 0"},
        {bytes_of({0x0e}), "invalid wire type 6"},
        {bytes_of({0x0c}), "end-group tag without a start-group tag"},
        {bytes_of({0x0b, 0x14}), "end-group tag does not match its start-group tag"},
        {bytes_of({0x0b, 0x08, 0x01}), "unexpected end of input"},
        // Inside a skipped group the same checks hold.
        {bytes_of({0x0b, 0x00, 0x01}), "invalid field number 0"},
        {bytes_of({0x0b, 0x0f}), "invalid wire type 7"},
        {bytes_of({0x0b, 0x12, 0x05, 'a'}), "unexpected end of input"},
    };
    for (const auto& c : cases) {
        WireReader r(c.body);
        std::string got;
        while (!r.at_end()) {
            auto f = r.next();
            if (!f.ok()) {
                got = f.error().message;
                break;
            }
        }
        // A body that parses to its end leaves got empty, which matches none of the messages.
        EXPECT_EQ(got, c.message);
    }
}

TEST(ProtobufWire, DeeplyNestedGroupsAreSkippedWithoutRecursion) {
    std::string body;
    // 0x0b opens group 1 and 0x0c closes it. At this depth, a call per level could exhaust the
    // stack.
    const int depth = 200000;
    for (int i = 0; i < depth; ++i) body.push_back(0x0b);
    for (int i = 0; i < depth; ++i) body.push_back(0x0c);
    WireReader r(body);
    auto f = r.next();
    ASSERT_TRUE(f.ok()) << f.error().message;
    EXPECT_TRUE(r.at_end());
}

TEST(ProtobufWire, RepeatedScalarsAcceptPackedAndUnpacked) {
    std::vector<uint64_t> ids;
    std::vector<double> values;
    // Field 1 comes first packed, three bytes holding 1 and 150, then as a single varint 5; both
    // forms must append to the same vector in order. The doubles below do the same with 4.0 and
    // 1.0.
    std::string packed_ids = bytes_of({0x0a, 0x03, 0x01, 0x96, 0x01, 0x08, 0x05});
    std::string packed_values = bytes_of({0x1a, 0x08, 0, 0, 0, 0, 0, 0, 0x10, 0x40, 0x19, 0, 0, 0, 0, 0, 0, 0xf0, 0x3f});
    for (const std::string* body : {&packed_ids, &packed_values}) {
        WireReader r(*body);
        while (!r.at_end()) {
            auto f = r.next();
            ASSERT_TRUE(f.ok());
            auto done = f->number == 1 ? read_repeated_varints(*f, ids) : read_repeated_doubles(*f, values);
            ASSERT_TRUE(done.ok());
        }
    }
    EXPECT_EQ(ids, (std::vector<uint64_t>{1, 150, 5}));
    EXPECT_EQ(values, (std::vector<double>{4.0, 1.0}));

    // Three bytes are not a whole number of eight-byte doubles.
    WireField odd{3, WireType::LengthDelimited, 0, "abc"};
    EXPECT_FALSE(read_repeated_doubles(odd, values).ok());
    // A fixed32 field is neither a single varint nor a packed run of them.
    WireField wrong{1, WireType::Fixed32, 0, {}};
    EXPECT_FALSE(read_repeated_varints(wrong, ids).ok());
}

}  // namespace
}  // namespace tovelin::wire::protobuf_wire_test
