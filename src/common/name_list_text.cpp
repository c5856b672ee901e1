// common/name_list_text.cpp - sorted, backquoted name lists.
#include "common/name_list_text.h"

#include <algorithm>
#include <vector>

#include <fmt/format.h>

namespace tovelin::engine {

// Sorts the finished texts rather than the symbols, so the result depends on spelling and not on
// the order of `names`; duplicates are kept.
std::string format_name_list(std::span<const Symbol> names) {
    std::vector<std::string> texts;
    texts.reserve(names.size());
    for (Symbol s : names) texts.push_back(fmt::format("`{}`", s.str()));
    std::sort(texts.begin(), texts.end());
    return fmt::format("{}", fmt::join(texts, ", "));
}

}  // namespace tovelin::engine
