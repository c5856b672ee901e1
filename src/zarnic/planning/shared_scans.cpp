// zarnic/planning/shared_scans.cpp - shared start scans and sorted column indexes.
#include "zarnic/planning/shared_scans.h"

#include <algorithm>

#include "common/flat_hash.h"

namespace tovelin::zarnic {

std::vector<StartSubsetKey> atom_scan_keys(const RuleSet& rules) {
    std::vector<StartSubsetKey> keys;
    for (const CompiledRule& r : rules.rules) {
        const AtomList& atoms = *r.plan.atoms;
        for (size_t i = 0; i < atoms.size(); ++i) {
            if (!atoms[i] || !atoms[i]->has_table()) continue;
            absl::InlinedVector<const ConstraintGroup*, 2> groups;
            for (const ConstraintGroup& g : r.plan.prefilters)
                if (g.atom.index() == i) groups.push_back(&g);
            keys.push_back(StartSubsetKey::of(atoms[i]->table, groups));
        }
    }
    return keys;
}

std::vector<StartSubsetKey> count_shared_scans(const RuleSet& rules) {
    FlatHashMap<StartSubsetKey, size_t, StartSubsetKeyHash> counts;
    std::vector<StartSubsetKey> order;
    for (StartSubsetKey& k : atom_scan_keys(rules))
        if (++counts[k] == 2) order.push_back(std::move(k));
    return order;
}

SortedColumnIndex build_sorted_column_index(std::vector<std::pair<Value, RowId>> pairs) {
    if (pairs.size() >= 64)
        std::stable_sort(pairs.begin(), pairs.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    else
        std::sort(pairs.begin(), pairs.end());
    SortedColumnIndex out;
    out.offsets.reserve(pairs.size());
    for (size_t i = 0; i < pairs.size(); ++i) {
        if (i == 0 || pairs[i].first != pairs[i - 1].first)
            out.keys.emplace_back(pairs[i].first, static_cast<uint32_t>(out.offsets.size()));
        out.offsets.push_back(pairs[i].second);
    }
    out.keys.emplace_back(Value(0), static_cast<uint32_t>(out.offsets.size()));
    return out;
}

}  // namespace tovelin::zarnic
