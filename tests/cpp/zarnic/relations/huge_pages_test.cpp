// Large row storage and key-index arrays lie in memory the kernel may back with huge pages.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "common/huge_pages.h"
#include "zarnic/relations/row_buffer.h"
#include "zarnic/relations/row_hash_table.h"

namespace tovelin::zarnic::huge_pages_test {
namespace {

//! The kernel's transparent huge page mode ("always", "madvise", "never"), or none.
std::optional<std::string> thp_mode() {
    std::ifstream in("/sys/kernel/mm/transparent_hugepage/enabled");
    std::string line;
    if (!in || !std::getline(in, line)) return std::nullopt;
    size_t open = line.find('['), close = line.find(']');
    if (open == std::string::npos || close == std::string::npos || close < open) return std::nullopt;
    return line.substr(open + 1, close - open - 1);
}

//! Whether the kernel may back the mapping holding `p` with huge pages
//! (its "THPeligible" line in /proc/self/smaps), or none when unknown.
std::optional<bool> thp_eligible(const void* p) {
    std::ifstream in("/proc/self/smaps");
    const auto at = reinterpret_cast<uintptr_t>(p);
    bool inside = false;
    std::string line;
    while (std::getline(in, line)) {
        uintptr_t begin = 0, end = 0;
        char dash = 0;
        std::istringstream head(line);
        if (head >> std::hex >> begin >> dash >> end && dash == '-' && line.find(':') > line.find(' ')) {
            inside = begin <= at && at < end;
            continue;
        }
        if (inside && line.rfind("THPeligible:", 0) == 0) return line.find('1') != std::string::npos;
    }
    return std::nullopt;
}

//! Skips the test where huge pages cannot be asked for or seen.
#define SKIP_WITHOUT_ADVISED_HUGE_PAGES()                                                         \
    do {                                                                                           \
        std::optional<std::string> mode = thp_mode();                                              \
        if (!mode || *mode != "madvise") GTEST_SKIP() << "transparent huge pages are not advised"; \
    } while (0)

TEST(HugePages, AdviceCoversOnlyLargeArrays) {
    SKIP_WITHOUT_ADVISED_HUGE_PAGES();
    struct Case {
        size_t bytes;
        bool advised;
    };
    for (const Case& c : {Case{kHugePageBytes * 4, true}, Case{kHugePageBytes / 8, false}}) {
        std::vector<char> storage;
        storage.reserve(c.bytes);
        advise_huge_pages(storage.data(), c.bytes);
        std::optional<bool> eligible = thp_eligible(storage.data() + c.bytes / 2);
        if (!eligible) GTEST_SKIP() << "the kernel does not report huge page eligibility";
        EXPECT_EQ(*eligible, c.advised) << c.bytes << " bytes";
    }
}

TEST(HugePages, LargeRowStorageIsAdvisedAndKeepsItsRows) {
    SKIP_WITHOUT_ADVISED_HUGE_PAGES();
    RowBuffer rows(3);
    for (uint32_t i = 0; i < 1000; ++i) rows.add_row(std::vector<Value>{Value(i), Value(i + 1), Value(i + 2)});
    const size_t more = 4 * kHugePageBytes / (3 * sizeof(Value));
    rows.reserve_rows(more);
    const Value* base = rows.values().data();
    std::optional<bool> eligible = thp_eligible(base + 3 * more / 2);
    if (!eligible) GTEST_SKIP() << "the kernel does not report huge page eligibility";
    EXPECT_TRUE(*eligible);
    ASSERT_EQ(rows.size(), 1000u);
    for (uint32_t i : {0u, 517u, 999u})
        EXPECT_EQ(rows.get_row(i)[2], Value(i + 2)) << "row " << i;
}

TEST(HugePages, AGrownKeyIndexFindsEveryEntry) {
    // Growing past the advice size rebuilds the slots in fresh, advised storage.
    RowHashTable index;
    const uint32_t n = uint32_t(kHugePageBytes / sizeof(RowHashTable::Entry));
    for (uint32_t r = 0; r < n; ++r) index.insert(uint64_t(r) * 0x9e3779b97f4a7c15ull + 7, r);
    ASSERT_GE(index.memory_bytes(), kHugePageBytes);
    for (uint32_t r : {0u, n / 3, n - 1}) {
        const RowHashTable::Entry* e =
            index.find(uint64_t(r) * 0x9e3779b97f4a7c15ull + 7, [&](uint32_t row) { return row == r; });
        ASSERT_NE(e, nullptr) << "row " << r;
        EXPECT_EQ(e->row, r);
    }
}

TEST(HugePages, GrownPagesKeepTheirContentsAndAddZeroedOnes) {
    // Large (moved where the system can) and small (copied), aligned or not.
    for (size_t bytes : {2 * kHugePageBytes, size_t(12288)}) {
        auto* data = static_cast<uint32_t*>(map_pages(bytes, true));
        const size_t words = bytes / sizeof(uint32_t);
        for (size_t i = 0; i < words; ++i) data[i] = uint32_t(i * 2654435761u);
        auto* grown = static_cast<uint32_t*>(grow_pages(data, bytes, 2 * bytes, true));
        size_t wrong = 0;
        for (size_t i = 0; i < words; ++i) wrong += grown[i] != uint32_t(i * 2654435761u);
        for (size_t i = words; i < 2 * words; ++i) wrong += grown[i] != 0;
        EXPECT_EQ(wrong, 0u) << bytes << " bytes";
        unmap_pages(grown, 2 * bytes);
    }
}

}  // namespace
}  // namespace tovelin::zarnic::huge_pages_test
