// model/problem/category_label_entries.cpp - the category labels of a namespace as plain entries.
#include "model/problem/category_label_entries.h"

namespace tovelin::model {

std::vector<CategoryLabelEntry> category_label_entries(const Namespace& ns) {
    std::vector<CategoryLabelEntry> out;
    out.reserve(ns.category_labels.size());
    for (const auto& [name, label] : ns.category_labels)
        out.push_back(CategoryLabelEntry{std::string(name.str()), label.description, label.custom_latex});
    return out;
}

}  // namespace tovelin::model
