// fuzz/protobuf_wire_fuzz.cpp - the protobuf wire reader on arbitrary bytes.
//
// Reads the input as a message body and every length-delimited field again as a
// nested body (from a work list, as a decoder of nested messages would), and
// reads each field as a repeated integer and a repeated double field too. Every
// field read is written back with the writer and read again: the second reading
// must give the same field.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "common/protobuf_wire.h"

using namespace tovelin::wire;

namespace {

[[noreturn]] void fail(const char* what, const WireField& f) {
    std::fprintf(stderr, "%s: field %u, wire type %d\n", what, f.number, static_cast<int>(f.type));
    std::abort();
}

//! Writes `f` alone and reads it back; groups and 32-bit fields have no writer.
void check_rewrite(const WireField& f) {
    size_t len = 0;
    switch (f.type) {
        case WireType::Varint: len = key_len(f.number) + varint_len(f.varint); break;
        case WireType::Fixed64: len = key_len(f.number) + 8; break;
        case WireType::LengthDelimited: len = delimited_len(f.number, f.bytes.size()); break;
        case WireType::StartGroup:
        case WireType::EndGroup:
        case WireType::Fixed32: return;
    }
    std::vector<uint8_t> buf(len);
    WireWriter w(buf.data());
    switch (f.type) {
        case WireType::Varint: w.varint_field(f.number, f.varint); break;
        case WireType::Fixed64: w.double_field(f.number, f.as_double()); break;
        case WireType::LengthDelimited: w.bytes_field(f.number, f.bytes); break;
        case WireType::StartGroup:
        case WireType::EndGroup:
        case WireType::Fixed32: return;
    }
    if (w.position() != buf.data() + buf.size()) fail("written length differs from the computed one", f);
    WireReader r(std::string_view(reinterpret_cast<const char*>(buf.data()), buf.size()));
    auto again = r.next();
    if (!again.ok()) fail("a written field does not read back", f);
    const WireField& g = again.value();
    if (g.number != f.number || g.type != f.type || g.varint != f.varint || g.bytes != f.bytes)
        fail("a written field reads back differently", f);
    if (!r.at_end()) fail("a written field leaves bytes behind", f);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<std::string_view> bodies{std::string_view(reinterpret_cast<const char*>(data), size)};
    std::vector<uint64_t> ints;
    std::vector<double> doubles;
    // Bounds the work on inputs whose bodies nest many levels deep.
    for (size_t done = 0; !bodies.empty() && done < 4096; ++done) {
        std::string_view body = bodies.back();
        bodies.pop_back();
        WireReader reader(body);
        while (!reader.at_end()) {
            auto field = reader.next();
            if (!field.ok()) break;
            const WireField& f = field.value();
            if (f.number == 0 || f.number > kMaxFieldNumber) fail("field number out of range", f);
            if (f.type == WireType::LengthDelimited) {
                if (f.bytes.data() < body.data() || f.bytes.data() + f.bytes.size() > body.data() + body.size())
                    fail("a field body lies outside its message", f);
                bodies.push_back(f.bytes);
            }
            ints.clear();
            doubles.clear();
            (void)read_repeated_varints(f, ints);
            (void)read_repeated_doubles(f, doubles);
            (void)expect_type(f, WireType::Varint);
            check_rewrite(f);
        }
    }
    return 0;
}
