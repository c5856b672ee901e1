/*
 * Checks that category labels are listed as plain entries with their optional texts, and that an
 * empty namespace gives an empty list.
 */
#include "model/problem/category_label_entries.h"

#include <gtest/gtest.h>

namespace tovelin::model::category_label_entries_test {
namespace {

TEST(CategoryLabelEntries, OneEntryPerLabelInNamespaceOrder) {
    Namespace ns;
    EXPECT_TRUE(category_label_entries(ns).empty());
    // Size goes in before Colour, so a list sorted by name would fail the comparison.
    ASSERT_TRUE(ns.add_category_label(CategoryLabel{Symbol("Size"), std::nullopt, std::nullopt}).ok());
    ASSERT_TRUE(ns.add_category_label(CategoryLabel{Symbol("Colour"), "paint", "\\mathcal{C}"}).ok());
    std::vector<CategoryLabelEntry> expected = {{"Size", std::nullopt, std::nullopt},
                                                {"Colour", "paint", "\\mathcal{C}"}};
    EXPECT_EQ(category_label_entries(ns), expected);
}

}  // namespace
}  // namespace tovelin::model::category_label_entries_test
