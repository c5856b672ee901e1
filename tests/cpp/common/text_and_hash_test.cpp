/*
 * Checks the small text helpers, the fixed hash, the load-time registry and the printed form of
 * error codes, each on its own.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "common/debug_text.h"
#include "common/error_code.h"
#include "common/hash.h"
#include "common/registry.h"

namespace tovelin::text_and_hash_test {
namespace {

TEST(DebugText, QuotesAndOptions) {
    EXPECT_EQ(debug_quote("plain"), "\"plain\"");
    EXPECT_EQ(debug_quote("a\"b\\c\n\t\r"), "\"a\\\"b\\\\c\\n\\t\\r\"");
    // The explicit length 4 keeps the embedded zero byte, at which a plain literal would end.
    EXPECT_EQ(debug_quote(std::string("x\0y\x01", 4)), "\"x\\0y\\u{1}\"");
    EXPECT_EQ(debug_quote("caf\xc3\xa9"), "\"caf\xc3\xa9\"");
    auto fmt = [](int v) { return std::to_string(v); };
    EXPECT_EQ(debug_option(std::optional<int>(2), fmt), "Some(2)");
    EXPECT_EQ(debug_option(std::optional<int>(), fmt), "None");
}

TEST(FxHash, IsFixedAndSeparatesStrings) {
    // The hash is part of observable output order: these values must never change.
    EXPECT_EQ(fx_hash_u64(0), 0u);
    EXPECT_EQ(fx_hash_u64(1), FxHasher::kSeed);
    FxHasher h;
    h.add_u64(1);
    h.add_u64(2);
    // One step rotates the state by 5, xors the word in and multiplies by the seed. From state 0,
    // adding 1 gives kSeed, and adding 2 gives this expression.
    EXPECT_EQ(h.finish(), ((std::rotl(FxHasher::kSeed, 5) ^ 2) * FxHasher::kSeed));
    EXPECT_NE(fx_hash_str("ab"), fx_hash_str("a"));
    FxHasher split;
    split.add_str("a");
    split.add_str("b");
    // Where one string ends counts: "a" then "b" must not hash like "ab".
    EXPECT_NE(split.finish(), fx_hash_str("ab"));
    EXPECT_EQ(fx_hash_str("hello world, long"), fx_hash_str(std::string("hello world, ") + "long"));
}

struct TestRecord {
    const char* code;
    int rank;
};
// Within one source file, registration follows the order of these lines, which the test relies on.
TOVELIN_REGISTER(TestRecord, {"T1", 1});
TOVELIN_REGISTER(TestRecord, {"T2", 2});

TEST(StaticRegistry, HoldsRecordsRegisteredAtLoadTime) {
    const auto& all = StaticRegistry<TestRecord>::all();
    ASSERT_EQ(all.size(), 2u);
    EXPECT_STREQ(all[0].code, "T1");
    EXPECT_EQ(all[1].rank, 2);
}

TEST(ErrorCode, TextForm) {
    EXPECT_EQ((ErrorCode{"TE", 501, Severity::Error}).text(), "E-TE0501");
    EXPECT_EQ((ErrorCode{"MD", 0, Severity::Error}).text(), "E-MD0000");
    // Four digits is a minimum width, so a longer number is printed whole.
    EXPECT_EQ((ErrorCode{"CE", 12345, Severity::Warning}).text(), "W-CE12345");
}

}  // namespace
}  // namespace tovelin::text_and_hash_test
