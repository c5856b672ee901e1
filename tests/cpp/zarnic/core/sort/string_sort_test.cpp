// The String sort's primitives.
#include <gtest/gtest.h>

#include "primitive_calls.h"

namespace tovelin::zarnic::core::string_sort_test {
namespace {

using testing::PrimitiveCalls;

// Checks joining and replacing of strings through their primitives. Joining is looked up with one
// argument sort and the result sort however many parts are passed, because find never sees the
// arguments; no parts give the empty string. Results are compared as text or as Values, since
// equal text is interned to one Value.
TEST(StringSort, ConcatenationIsVariadic) {
    PrimitiveCalls p;
    auto cat = [&](std::vector<std::string> parts) {
        std::vector<Value> args;
        for (auto& s : parts) args.push_back(p.val<std::string>(s));
        return *p.call("+", {"String", "String"}, args);
    };
    EXPECT_EQ(p.read<std::string>(cat({})), "");
    EXPECT_EQ(p.read<std::string>(cat({"ab", "cd"})), "abcd");
    EXPECT_EQ(cat({"x"}), p.val<std::string>("x"));
    EXPECT_EQ(cat({"", "x"}), p.val<std::string>("x"));
}

TEST(StringSort, Replace) {
    // The scan goes left to right and does not search the inserted text, so a to aa turns aXa into
    // aaXaa. An empty pattern inserts at every character boundary, never between the two bytes of
    // one character.
    const std::array<std::array<const char*, 4>, 8> cases = {{
        {"aaa", "aa", "b", "ba"},
        {"abc", "b", "", "ac"},
        {"abc", "x", "y", "abc"},
        {"abc", "", "-", "-a-b-c-"},
        {"", "", "x", "x"},
        {"\xC3\xA9", "", "-", "-\xC3\xA9-"},
        {"aXa", "a", "aa", "aaXaa"},
        {"", "a", "b", ""},
    }};
    PrimitiveCalls p;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c[0]) + "/" + c[1] + "/" + c[2]);
        std::optional<Value> r = p.call("replace", {"String", "String", "String", "String"},
                                        {p.val<std::string>(c[0]), p.val<std::string>(c[1]), p.val<std::string>(c[2])});
        EXPECT_EQ(p.read<std::string>(*r), c[3]);
    }
}

}  // namespace
}  // namespace tovelin::zarnic::core::string_sort_test
