// zarnic/relations/query_columns.cpp - column lists of query atoms.
#include "zarnic/relations/query_columns.h"

namespace tovelin::zarnic {

// Turns an atom's column map into per-variable flags, which extend_unbound_columns then reads to
// leave out variables already bound, while the other helpers append without filtering.
std::vector<uint8_t> bound_variable_flags(const DenseIdMap<ColumnId, Variable>& columns) {
    std::vector<uint8_t> flags;
    columns.for_each([&](ColumnId, Variable v) {
        // Grows only as far as the highest variable seen: variables 1 and 4 give {0, 1, 0, 0, 1}.
        if (v.index() >= flags.size()) flags.resize(v.index() + 1, 0);
        flags[v.index()] = 1;
    });
    return flags;
}

void extend_column_pairs(ColumnPairs& out, std::span<const uint32_t> elements, size_t s) {
    for (size_t j = 0; j < elements.size(); ++j) out.emplace_back(ColumnId::from_index(s + j), elements[j]);
}

void extend_unbound_columns(ColumnPairs& out, std::span<const uint32_t> elements, size_t s,
                            std::span<const uint8_t> flags) {
    for (size_t j = 0; j < elements.size(); ++j) {
        uint32_t e = elements[j];
        ColumnId col = ColumnId::from_index(s + j);
        // Elements past the end of `flags` count as unbound. With s = 2, elements {5, 7} and only
        // 5 flagged, just (3, 7) is appended.
        if (e < flags.size() && flags[e] != 0) continue;
        out.emplace_back(col, e);
    }
}

void extend_repeated_column(ColumnList& out, std::span<const uint32_t> elements, size_t p) {
    for (size_t j = 0; j < elements.size(); ++j) out.push_back(ColumnId::from_index(p));
}

}  // namespace tovelin::zarnic
