#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "zarnic/execution/first_keys.h"
#include "zarnic/relations/parallel_settings.h"
#include "zarnic/relations/thread_pool.h"

namespace tovelin::zarnic::first_keys_test {
namespace {

constexpr int kSkip = -1;         //!< a row whose key is held elsewhere
constexpr int64_t kNot = -1;      //!< not the first row of its key

//! Rows by part: each row a key, or kSkip.
using Parts = std::vector<std::vector<int>>;
using Numbers = std::vector<std::vector<int64_t>>;

//! Hashes that spread the keys, and hashes that all collide.
enum class Hashing { Spread, Colliding };

Numbers number(const Parts& parts, Hashing hashing) {
    std::vector<int> keys;
    std::vector<uint64_t> hashes;
    std::vector<uint8_t> skip;
    std::vector<size_t> ends;
    for (const std::vector<int>& part : parts) {
        for (int key : part) {
            keys.push_back(key);
            const uint64_t k = static_cast<uint64_t>(key < 0 ? 0 : key);
            hashes.push_back(hashing == Hashing::Spread ? (k + 1) * 0x9e3779b97f4a7c15ull : 42);
            skip.push_back(key == kSkip);
        }
        ends.push_back(keys.size());
    }
    std::vector<uint32_t> out(keys.size(), 7);
    const size_t firsts = number_first_keys(hashes, ends, skip, [&](size_t i, size_t j) { return keys[i] == keys[j]; },
                                            out);
    Numbers numbers;
    size_t i = 0, seen = 0;
    for (const std::vector<int>& part : parts) {
        numbers.emplace_back();
        for (size_t r = 0; r < part.size(); ++r, ++i) {
            numbers.back().push_back(out[i] == kNotFirstKey ? kNot : int64_t(out[i]));
            seen += out[i] != kNotFirstKey;
        }
    }
    EXPECT_EQ(firsts, seen);
    return numbers;
}

struct Case {
    std::string name;
    Parts parts;
    Numbers want;
};

const std::vector<Case>& cases() {
    static const std::vector<Case> all = {
        {"new keys", {{3, 1, 2}, {5, 4}}, {{0, 1, 2}, {3, 4}}},
        {"repeats within a part", {{5, 5, 6, 5, 6, 7}}, {{0, kNot, 1, kNot, kNot, 2}}},
        {"repeats across parts", {{1, 2}, {2, 3}, {1, 3, 4}}, {{0, 1}, {kNot, 2}, {kNot, kNot, 3}}},
        {"one part", {{9, 8, 9, 7}}, {{0, 1, kNot, 2}}},
        {"empty parts", {{}, {7, 7}, {}, {}, {8, 7}, {}}, {{}, {0, kNot}, {}, {}, {1, kNot}, {}}},
        {"only empty parts", {{}, {}}, {{}, {}}},
        {"no parts", {}, {}},
        {"a part of repeats only", {{4, 5}, {5, 4, 5}, {6}}, {{0, 1}, {kNot, kNot, kNot}, {2}}},
        {"rows held elsewhere", {{kSkip, 1}, {kSkip, kSkip}, {1, 2}}, {{kNot, 0}, {kNot, kNot}, {kNot, 1}}},
    };
    return all;
}

// Every case gives the numbers that a walk of the rows in order gives: on the
// calling thread, and on pools of two and four workers with every cut-off at
// zero (the walk of hash ranges), with hashes that spread the keys and with
// hashes that all collide.
TEST(FirstKeys, NumbersTheFirstRowOfEachKeyInSerialOrder) {
    const ScopedParallelCutoffs all_parallel(cutoffs_at(0));
    for (size_t workers : {0, 2, 4}) {
        std::optional<ThreadPool> pool;
        if (workers != 0) pool.emplace(workers);
        InstalledPool installed(pool ? &*pool : static_cast<ThreadPool*>(nullptr));
        for (Hashing hashing : {Hashing::Spread, Hashing::Colliding})
            for (const Case& c : cases())
                EXPECT_EQ(number(c.parts, hashing), c.want)
                    << c.name << ", " << workers << " workers, "
                    << (hashing == Hashing::Spread ? "spread" : "colliding") << " hashes";
    }
}

// Many rows over many hash ranges and parts of uneven sizes: the numbers are
// the first-seen ranks of the keys, whatever the pool.
TEST(FirstKeys, ManyRowsOnAPoolGetTheSerialNumbers) {
    Parts parts;
    uint64_t x = 1;
    for (size_t k = 0; k < 37; ++k) {
        parts.emplace_back();
        for (size_t r = 0; r < (k * 97) % 1500; ++r) {
            x = x * 6364136223846793005ull + 1442695040888963407ull;
            parts.back().push_back(static_cast<int>((x >> 33) % 9000));
        }
    }
    Numbers want;
    std::map<int, int64_t> rank;
    for (const std::vector<int>& part : parts) {
        want.emplace_back();
        for (int key : part) {
            const bool first = rank.try_emplace(key, int64_t(rank.size())).second;
            want.back().push_back(first ? rank[key] : kNot);
        }
    }
    const ScopedParallelCutoffs all_parallel(cutoffs_at(0));
    for (size_t workers : {1, 3, 8}) {
        ThreadPool pool(workers);
        InstalledPool installed(pool);
        EXPECT_EQ(number(parts, Hashing::Spread), want) << workers << " workers";
    }
}

}  // namespace
}  // namespace tovelin::zarnic::first_keys_test
