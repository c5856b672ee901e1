// fuzz/problem_reader_fuzz.cpp - the problem reader on arbitrary bytes.
//
// Any input must give a problem or a coded error, never a crash, a hang or an
// internal error. A problem that reads must write again, and its bytes must
// read back into a problem that writes the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "protobuf/problem_reader.h"
#include "protobuf/problem_writer.h"

using namespace tovelin;

namespace {

[[noreturn]] void fail(const char* what, std::string_view detail) {
    std::fprintf(stderr, "%s: %.*s\n", what, static_cast<int>(detail.size()), detail.data());
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    auto problem = protobuf::deserialize_problem(bytes);
    if (!problem.ok()) {
        const protobuf::DecodeError& e = problem.error();
        // Every error renders and codes.
        if (e.message().empty() || e.code().text().empty()) fail("an error without text", e.variant_name());
        return 0;
    }
    auto written = protobuf::problem_to_bytes(*problem);
    if (!written.ok()) fail("a problem that was read does not write", written.error().message());
    auto again = protobuf::deserialize_problem(*written);
    if (!again.ok()) fail("written bytes do not read back", again.error().message());
    auto rewritten = protobuf::problem_to_bytes(*again);
    if (!rewritten.ok() || *rewritten != *written) fail("writing is not stable", problem->text());
    return 0;
}
