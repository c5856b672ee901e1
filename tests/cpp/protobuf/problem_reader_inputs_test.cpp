// Every file under tests/data/problem_reader_inputs (hostile inputs written by
// hand and every input the fuzzer found a fault with) must read into a problem
// that writes and reads back, or fail with a coded error; none may crash.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "protobuf/problem_reader.h"
#include "protobuf/problem_writer.h"

namespace tovelin::protobuf::problem_reader_inputs_test {
namespace {

TEST(ReaderInputs, EachReadsOrFailsWithItsCode) {
    // The code each hand-written input fails with; fuzzer finds need none
    // (one whose code tells the fault apart has it).
    const std::map<std::string, std::string> expected = {
        // Its objective doubles a name 2^n times in n nodes: read as n shared nodes,
        // it is refused for what it says (the name is not declared).
        {"doubling_objective.bin", "E-TE0005"},
        {"doubling_pattern.bin", "E-PE0007"},
        {"deep_groups.bin", "E-PE0007"},
        // Its objective is a pair of parts doubled 26 times, which the type
        // error would quote in more than 64 MiB of text: the error of that limit.
        {"fuzz-3817171285b0.bin", "E-TE0511"},
    };
    const char* root = std::getenv("TOVELIN_SOURCE_DIR");
    ASSERT_NE(root, nullptr);
    std::filesystem::path dir = std::filesystem::path(root) / "tests/data/problem_reader_inputs";
    size_t seen = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        std::ifstream in(entry.path(), std::ios::binary);
        std::stringstream bytes;
        bytes << in.rdbuf();
        std::string name = entry.path().filename().string();
        auto r = deserialize_problem(bytes.str());
        if (auto it = expected.find(name); it != expected.end()) {
            ++seen;
            ASSERT_FALSE(r.ok()) << name;
            EXPECT_EQ(r.error().code().text(), it->second) << name;
        }
        if (!r.ok()) {
            // Every refusal renders its text.
            EXPECT_FALSE(r.error().message().empty()) << name;
            continue;
        }
        auto written = problem_to_bytes(*r);
        ASSERT_TRUE(written.ok()) << name;
        auto again = deserialize_problem(*written);
        ASSERT_TRUE(again.ok()) << name;
    }
    EXPECT_EQ(seen, expected.size());
}

}  // namespace
}  // namespace tovelin::protobuf::problem_reader_inputs_test
