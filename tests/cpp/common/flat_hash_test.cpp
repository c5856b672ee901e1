// Failed insertions, growths and copies of FlatHashMap and FlatHashSet leave the
// table as it was, usable and destructible. Two seams make them fail: an
// allocator that refuses the n-th backing array, and a key whose copy throws on
// the n-th copy (a key copy that cannot allocate). Each operation is run with
// the failure at every step it takes, until it succeeds.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <new>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/flat_hash.h"

namespace tovelin::flat_hash_test {
namespace {

//! Steps left before a seam fails (negative: never).
long g_arrays_left = -1;
long g_copies_left = -1;

bool step(long& left) {
    if (left < 0) return false;
    return left-- == 0;
}

template <typename T>
struct RefusingAllocator {
    using value_type = T;
    RefusingAllocator() = default;
    template <typename U>
    RefusingAllocator(const RefusingAllocator<U>&) {}
    T* allocate(size_t n) {
        if (step(g_arrays_left)) throw std::bad_alloc();
        return std::allocator<T>().allocate(n);
    }
    void deallocate(T* p, size_t n) { std::allocator<T>().deallocate(p, n); }
    friend bool operator==(const RefusingAllocator&, const RefusingAllocator&) { return true; }
};

//! A key that owns heap memory and whose copy may fail; moves never do.
struct Key {
    std::string text;
    explicit Key(std::string t) : text(std::move(t)) {}
    Key(const Key& o) : text(o.text) {
        if (step(g_copies_left)) throw std::bad_alloc();
    }
    Key(Key&&) noexcept = default;
    Key& operator=(const Key&) = default;
    Key& operator=(Key&&) noexcept = default;
    bool operator==(const Key& o) const { return text == o.text; }
    template <typename H>
    friend H AbslHashValue(H h, const Key& k) {
        return H::combine(std::move(h), k.text);
    }
};

using Map = FlatHashMap<Key, std::string, absl::Hash<Key>, std::equal_to<Key>,
                        RefusingAllocator<std::pair<const Key, std::string>>>;
using Set = FlatHashSet<Key, absl::Hash<Key>, std::equal_to<Key>, RefusingAllocator<Key>>;

Key key(int i) { return Key("key number " + std::to_string(i) + " long enough to live on the heap"); }

std::map<std::string, std::string> contents(const Map& m) {
    std::map<std::string, std::string> out;
    for (const auto& [k, v] : m) out.emplace(k.text, v);
    return out;
}
std::map<std::string, std::string> contents(const Set& s) {
    std::map<std::string, std::string> out;
    for (const Key& k : s) out.emplace(k.text, "");
    return out;
}

void add(Map& m, int i) { m.try_emplace(key(i), "value " + std::to_string(i)); }
void add(Set& s, int i) { s.insert(key(i)); }

Map filled_map(int n) {
    Map m;
    for (int i = 0; i < n; ++i) m.try_emplace(key(i), "value " + std::to_string(i));
    return m;
}
Set filled_set(int n) {
    Set s;
    for (int i = 0; i < n; ++i) s.insert(key(i));
    return s;
}

//! Runs `op` on `table` with the given seam failing at its 0th, 1st, ... step
//! until the operation succeeds; after each failure the table holds what it
//! held and finds it, and after a failed growth it keeps its capacity (an
//! element that failed after a growth may leave the table grown).
template <typename Table>
void fails_cleanly_at_every_step(const char* name, long& seam, Table table, const std::function<void(Table&)>& op) {
    SCOPED_TRACE(name);
    auto before = contents(table);
    size_t capacity = table.capacity();
    int failures = 0;
    for (long n = 0;; ++n) {
        seam = n;
        try {
            op(table);
            seam = -1;
            break;
        } catch (const std::bad_alloc&) {
            seam = -1;
            ++failures;
        }
        ASSERT_EQ(contents(table), before) << "failure at step " << n;
        if (&seam == &g_arrays_left) {
            ASSERT_EQ(table.capacity(), capacity) << "failure at step " << n;
        }
        for (const auto& [k, v] : before) ASSERT_TRUE(table.contains(Key(k))) << k;
    }
    EXPECT_GT(failures, 0) << "the seam never failed the operation";
    // A table that survived its failures grows and copies normally.
    for (int i = 1000; i < 1100; ++i) add(table, i);
    Table copy = table;
    EXPECT_EQ(contents(copy), contents(table));
}

TEST(FlatHashMap, FailedGrowthsAndConstructionsLeaveTheTableAsItWas) {
    struct Case {
        const char* name;
        long* seam;
        int size;  // elements before the operation (7 fills a table of 8 slots)
        std::function<void(Map&)> op;
    };
    const std::vector<Case> cases = {
        {"operator[] growing an empty table", &g_arrays_left, 0, [](Map& m) { m[key(50)] = "x"; }},
        {"operator[] growing a full table", &g_arrays_left, 7, [](Map& m) { m[key(50)] = "x"; }},
        {"operator[] copying its key", &g_copies_left, 7, [](Map& m) {
             const Key k = key(50);
             m[k] = "x";
         }},
        {"try_emplace growing", &g_arrays_left, 7, [](Map& m) { m.try_emplace(key(50), "x"); }},
        {"try_emplace copying its key", &g_copies_left, 3, [](Map& m) {
             const Key k = key(50);
             m.try_emplace(k, "x");
         }},
        {"insert of a copied pair", &g_copies_left, 7, [](Map& m) {
             const std::pair<const Key, std::string> v(key(50), "x");
             m.insert(v);
         }},
        {"emplace copying", &g_copies_left, 7, [](Map& m) {
             const Key k = key(50);
             m.emplace(k, "x");
         }},
        {"insert_or_assign growing", &g_arrays_left, 7, [](Map& m) { m.insert_or_assign(key(50), "x"); }},
        {"insert of a range", &g_copies_left, 5, [](Map& m) {
             std::vector<std::pair<const Key, std::string>> more;
             for (int i = 50; i < 70; ++i) more.emplace_back(key(i), "x");
             Map fresh(m);
             fresh.insert(more.begin(), more.end());
             m = fresh;
         }},
        {"reserve", &g_arrays_left, 7, [](Map& m) { m.reserve(100); }},
        {"rehash", &g_arrays_left, 7, [](Map& m) { m.rehash(0); }},
        {"copy construction (array)", &g_arrays_left, 20, [](Map& m) { Map copy(m); }},
        {"copy construction (keys)", &g_copies_left, 20, [](Map& m) { Map copy(m); }},
        {"copy assignment (keys)", &g_copies_left, 20, [](Map& m) {
             Map other = filled_map(3);
             other = m;
             m = other;
         }},
    };
    for (const Case& c : cases) fails_cleanly_at_every_step<Map>(c.name, *c.seam, filled_map(c.size), c.op);
}

TEST(FlatHashSet, FailedGrowthsAndConstructionsLeaveTheTableAsItWas) {
    struct Case {
        const char* name;
        long* seam;
        int size;
        std::function<void(Set&)> op;
    };
    const std::vector<Case> cases = {
        {"insert growing an empty table", &g_arrays_left, 0, [](Set& s) { s.insert(key(50)); }},
        {"insert growing a full table", &g_arrays_left, 7, [](Set& s) { s.insert(key(50)); }},
        {"insert copying its key", &g_copies_left, 7, [](Set& s) {
             const Key k = key(50);
             s.insert(k);
         }},
        {"emplace copying", &g_copies_left, 7, [](Set& s) {
             const Key k = key(50);
             s.emplace(k);
         }},
        {"reserve", &g_arrays_left, 7, [](Set& s) { s.reserve(100); }},
        {"copy construction (array)", &g_arrays_left, 20, [](Set& s) { Set copy(s); }},
        {"copy construction (keys)", &g_copies_left, 20, [](Set& s) { Set copy(s); }},
        {"copy assignment (keys)", &g_copies_left, 20, [](Set& s) {
             Set other = filled_set(3);
             other = s;
         }},
    };
    for (const Case& c : cases) fails_cleanly_at_every_step<Set>(c.name, *c.seam, filled_set(c.size), c.op);
}

TEST(FlatHashMap, SizesPastWhatATableCanAddressAreALengthError) {
    Map m = filled_map(5);
    auto before = contents(m);
    EXPECT_THROW(m.reserve(size_t(1) << 62), std::length_error);
    EXPECT_THROW(m.rehash(~size_t(0)), std::length_error);
    EXPECT_EQ(contents(m), before);
    Set s = filled_set(5);
    EXPECT_THROW(s.reserve(~size_t(0)), std::length_error);
    EXPECT_EQ(s.size(), 5u);
}

TEST(FlatHashMap, LookupsAndInsertionsBehaveAsAbsls) {
    FlatHashMap<std::string, int> m;
    EXPECT_TRUE(m.try_emplace("a", 1).second);
    EXPECT_FALSE(m.try_emplace("a", 2).second);
    EXPECT_EQ(m["a"], 1);
    m["b"] += 5;
    EXPECT_FALSE(m.insert_or_assign("b", 7).second);
    EXPECT_TRUE(m.emplace("c", 3).second);
    EXPECT_FALSE(m.insert({"c", 9}).second);
    EXPECT_EQ(m.at("b"), 7);
    EXPECT_EQ(m.at("c"), 3);
    FlatHashMap<std::string, int> copy = m;
    EXPECT_EQ(copy, m);
    FlatHashSet<std::string> s = {"x", "y"};
    EXPECT_FALSE(s.insert("x").second);
    EXPECT_TRUE(s.emplace("z").second);
    EXPECT_EQ(s.size(), 3u);
}

//! The tables above are the only hash tables the sources use: absl's own,
//! with the faults they close, are named only by common/flat_hash.h.
TEST(FlatHashMap, NoSourceUsesAbslTablesDirectly) {
    const char* root = std::getenv("TOVELIN_SOURCE_DIR");
    ASSERT_NE(root, nullptr);
    std::vector<std::string> offenders;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(std::filesystem::path(root) / "src")) {
        auto ext = entry.path().extension();
        if (ext != ".h" && ext != ".cpp") continue;
        if (entry.path().filename() == "flat_hash.h") continue;
        std::ifstream in(entry.path());
        std::stringstream text;
        text << in.rdbuf();
        const std::string s = text.str();
        if (s.find("absl::flat_hash_map") != std::string::npos || s.find("absl::flat_hash_set") != std::string::npos ||
            s.find("absl::node_hash_") != std::string::npos || s.find("absl/container/flat_hash") != std::string::npos)
            offenders.push_back(std::filesystem::relative(entry.path(), root).string());
    }
    EXPECT_TRUE(offenders.empty()) << "use FlatHashMap / FlatHashSet (common/flat_hash.h) in: "
                                   << ::testing::PrintToString(offenders);
}

}  // namespace
}  // namespace tovelin::flat_hash_test
