// typing/display_lists.cpp - texts of the lists inside type errors and frames.
#include "typing/display_lists.h"

#include <ranges>

#include <fmt/format.h>

#include "ast/print.h"

namespace tovelin::typing {

namespace {
//! An element's text with a fresh print context.
constexpr auto kText = [](const auto& x) { return ast::to_string(x); };
}  // namespace

// The elements are turned into text while the join is formatted, with no list of strings in
// between. An empty shape gives an empty string.
std::string shape_text(const ShapeEntries& shape) {
    return fmt::format("{}", fmt::join(shape | std::views::transform(kText), ", "));
}

std::string type_list_text(const std::vector<TType>& types) {
    return fmt::format("{}", fmt::join(types | std::views::transform(kText), ", "));
}

// Types stored as A, B, C come out as "C, B, A"; the vector itself is not changed.
std::string reversed_type_list_text(const std::vector<TType>& types) {
    return fmt::format("{}", fmt::join(types | std::views::reverse | std::views::transform(kText), ", "));
}

std::string expr_list_text(std::span<const TExprBox> exprs) {
    return fmt::format("{}", fmt::join(exprs | std::views::transform(kText), ", "));
}

// Entries keep the order of the vector, and repeated keys are printed as often as they occur.
std::string dict_entries_text(const std::vector<std::pair<TExprBox, TExprBox>>& entries) {
    auto texts = entries | std::views::transform([](const auto& e) {
                     return fmt::format("{}: {}", kText(e.first), kText(e.second));
                 });
    // The doubled braces print one literal brace each; the inner pair is the placeholder for the
    // joined entries.
    return fmt::format("{{{}}}", fmt::join(texts, ", "));
}

// The parentheses belong to each pair, so the list as a whole has no brackets and is empty without
// pairs.
std::string type_pairs_text(const std::vector<std::pair<TType, TType>>& pairs) {
    auto texts = pairs | std::views::transform([](const auto& p) {
                     return fmt::format("({}, {})", kText(p.first), kText(p.second));
                 });
    return fmt::format("{}", fmt::join(texts, ", "));
}

}  // namespace tovelin::typing
