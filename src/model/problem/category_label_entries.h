// model/problem/category_label_entries.h - the category labels of a namespace as plain entries.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "model/problem/namespace.h"

namespace tovelin::model {

//! One declared category label: its name text and its optional texts.
struct CategoryLabelEntry {
    std::string name;
    std::optional<std::string> description;
    std::optional<std::string> custom_latex;
    friend bool operator==(const CategoryLabelEntry&, const CategoryLabelEntry&) = default;
};

//! One entry per category label, in the namespace's order.
std::vector<CategoryLabelEntry> category_label_entries(const Namespace& ns);

}  // namespace tovelin::model
