// typing/display_lists.cpp - texts of the lists inside type errors and frames.
#include "typing/display_lists.h"

#include "ast/print.h"

namespace tovelin::typing {

namespace {
template <typename It, typename F>
std::string join(It begin, It end, F&& text) {
    std::string out;
    for (It it = begin; it != end; ++it) {
        if (it != begin) out += ", ";
        out += text(*it);
    }
    return out;
}
}  // namespace

std::string shape_text(const ShapeEntries& shape) {
    return join(shape.begin(), shape.end(), [](const Dim& d) { return ast::to_string(d); });
}

std::string type_list_text(const std::vector<TType>& types) {
    return join(types.begin(), types.end(), [](const TType& t) { return ast::to_string(t); });
}

std::string reversed_type_list_text(const std::vector<TType>& types) {
    return join(types.rbegin(), types.rend(), [](const TType& t) { return ast::to_string(t); });
}

std::string expr_list_text(const std::vector<TExprBox>& exprs) {
    return join(exprs.begin(), exprs.end(), [](const TExprBox& e) { return ast::to_string(e); });
}

std::string dict_entries_text(const std::vector<std::pair<TExprBox, TExprBox>>& entries) {
    std::string out = "{";
    bool first = true;
    for (const auto& [k, v] : entries) {
        if (!first) out += ", ";
        first = false;
        out += ast::to_string(k);
        out += ": ";
        out += ast::to_string(v);
    }
    out += "}";
    return out;
}

std::string type_pairs_text(const std::vector<std::pair<TType, TType>>& pairs) {
    return join(pairs.begin(), pairs.end(), [](const std::pair<TType, TType>& p) {
        std::string out = "(";
        out += ast::to_string(p.first);
        out += ", ";
        out += ast::to_string(p.second);
        out += ")";
        return out;
    });
}

}  // namespace tovelin::typing
