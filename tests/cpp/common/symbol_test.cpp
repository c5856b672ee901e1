/*
 * Checks that equal texts intern to one id, that ids lead back to their texts, and that threads
 * interning the same names at once agree.
 */
#include "common/symbol.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

namespace tovelin::symbol_test {
namespace {

TEST(Symbol, InterningGivesOneIdPerText) {
    // The text of a2 is put together at run time, so equality cannot come from sharing a literal's
    // address.
    Symbol a("alpha"), b("beta"), a2(std::string("alp") + "ha");
    EXPECT_EQ(a, a2);
    EXPECT_NE(a, b);
    EXPECT_EQ(a.str(), "alpha");
    EXPECT_NE(a.id(), 0u);
    EXPECT_FALSE(Symbol().valid());
    EXPECT_EQ(Symbol().str(), "");
    EXPECT_EQ(Symbol::from_id(b.id()).str(), "beta");
    EXPECT_NE(Symbol(""), Symbol());  // the empty string is a real name
}

// Ids are kept in chunks that double in size; names interned across the
// first chunks' ends read back by their ids.
TEST(Symbol, IdsAcrossChunkEndsReadBack) {
    std::vector<std::pair<uint32_t, std::string>> made;
    for (int i = 0; i < 9000; ++i) {
        std::string text = "chunked_" + std::to_string(i);
        made.emplace_back(Symbol(text).id(), std::move(text));
    }
    for (const auto& [id, text] : made) EXPECT_EQ(Symbol::from_id(id).str(), text);
    // The ids must be consecutive, which needs 9000 new names and no other interning in between.
    EXPECT_EQ(made.back().first - made.front().first, 8999u);
}

TEST(Symbol, ConcurrentInterningAgrees) {
    constexpr int kThreads = 8, kNames = 2000;
    std::vector<std::vector<uint32_t>> ids(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kNames; ++i) {
                // 7 and 2000 share no factor, so each thread meets all 2000 names, in an order
                // shifted by t.
                Symbol s("concurrent_" + std::to_string((i * 7 + t) % kNames));
                EXPECT_EQ(s.str(), "concurrent_" + std::to_string((i * 7 + t) % kNames));
                // The outer vector is sized beforehand and each thread appends to its own element,
                // so no lock is needed.
                ids[t].push_back(Symbol("concurrent_" + std::to_string(i)).id());
            }
        });
    }
    for (auto& th : threads) th.join();
    for (int t = 1; t < kThreads; ++t) EXPECT_EQ(ids[t], ids[0]);
    EXPECT_EQ(std::set<uint32_t>(ids[0].begin(), ids[0].end()).size(), size_t{kNames});
}

}  // namespace
}  // namespace tovelin::symbol_test
