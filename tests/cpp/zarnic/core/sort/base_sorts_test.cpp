// What the base sorts tell about themselves: names, value types, no inner sorts.
#include "zarnic/core/sort/base_sorts.h"

#include <gtest/gtest.h>

#include <set>

#include "common/internal_error.h"
#include "zarnic/core/egraph.h"

namespace tovelin::zarnic::core::base_sorts_test {
namespace {

TEST(BaseSorts, OneDistinctValueTypeEachAndNoInnerSorts) {
    EGraph eg = EGraph::create();
    std::set<std::type_index> types;
    for (const char* name : {"Unit", "String", "bool", "i64", "f64", "BigInt", "BigRat"}) {
        const SortRef* sort = eg.type_info().sort(name);
        ASSERT_NE(sort, nullptr) << name;
        EXPECT_EQ((*sort)->name(), name);
        EXPECT_EQ((*sort)->name_string(Value(0)), name);
        std::optional<std::type_index> type = (*sort)->value_type();
        ASSERT_TRUE(type.has_value()) << name;
        types.insert(*type);
        // The typed lookup finds the sort by its value type.
        EXPECT_EQ(eg.get_sort_by_type(*type)->name(), name);
        try {
            (void)(*sort)->inner_sorts();
            ADD_FAILURE() << name << " answered inner_sorts";
        } catch (const InternalError& e) {
            EXPECT_EQ(std::string(e.what()), "inner_sort called on non-container sort: " + std::string(name));
        }
    }
    EXPECT_EQ(types.size(), 7u);
}

}  // namespace
}  // namespace tovelin::zarnic::core::base_sorts_test
