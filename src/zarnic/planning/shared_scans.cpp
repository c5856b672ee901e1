// zarnic/planning/shared_scans.cpp - shared start scans and sorted column indexes.
#include "zarnic/planning/shared_scans.h"

#include <algorithm>

#include <absl/container/inlined_vector.h>

#include "common/flat_hash.h"
#include "zarnic/relations/radix_sort.h"

namespace tovelin::zarnic {

AtomScanKeys atom_scan_keys(const RuleSet& rules) {
    AtomScanKeys out;
    size_t atoms = 0;
    for (const CompiledRule& rule : rules.rules) atoms += rule.plan.atoms->size();
    out.keys.reserve(atoms);
    out.first.reserve(rules.rules.size() + 1);
    out.first.push_back(0);
    for (const CompiledRule& rule : rules.rules) {
        const AtomList& list = *rule.plan.atoms;
        // Each atom's prefilter groups, in plan order.
        const GroupsByAtom groups(rule.plan.prefilters, list.size());
        for (size_t i = 0; i < list.size(); ++i) {
            if (!list[i] || !list[i]->has_table()) continue;
            out.keys.push_back(StartSubsetKey::of(list[i]->table, groups.of(i)));
        }
        out.first.push_back(out.keys.size());
    }
    return out;
}

namespace {

//! Atoms stand for their keys in the numbering: each key is hashed once, and
//! none is copied into the table.
struct AtomKeyHash {
    const uint64_t* hashes;
    size_t operator()(uint32_t atom) const { return static_cast<size_t>(hashes[atom]); }
};
struct AtomKeyEq {
    const StartSubsetKey* keys;
    bool operator()(uint32_t a, uint32_t b) const { return keys[a] == keys[b]; }
};

}  // namespace

SharedScans count_shared_scans(std::span<const StartSubsetKey> atom_keys) {
    // Each distinct key is numbered in the order of its first atom: one
    // lookup per atom; the shared keys then take their places in that order.
    std::vector<uint64_t> hashes(atom_keys.size());
    for (size_t a = 0; a < atom_keys.size(); ++a) hashes[a] = StartSubsetKeyHash{}(atom_keys[a]);
    FlatHashMap<uint32_t, uint32_t, AtomKeyHash, AtomKeyEq> numbers(atom_keys.size(), AtomKeyHash{hashes.data()},
                                                                    AtomKeyEq{atom_keys.data()});
    std::vector<uint32_t> number_of;  // per atom
    number_of.reserve(atom_keys.size());
    std::vector<uint32_t> atoms_of;   // per number
    std::vector<uint32_t> first_of;   // per number, its first atom
    for (size_t a = 0; a < atom_keys.size(); ++a) {
        auto [it, inserted] = numbers.try_emplace(static_cast<uint32_t>(a), static_cast<uint32_t>(atoms_of.size()));
        if (inserted) {
            atoms_of.push_back(0);
            first_of.push_back(static_cast<uint32_t>(a));
        }
        ++atoms_of[it->second];
        number_of.push_back(it->second);
    }
    SharedScans out;
    std::vector<uint32_t> slot_of(atoms_of.size(), StartSubsetCache::kUnshared);
    for (size_t n = 0; n < atoms_of.size(); ++n) {
        if (atoms_of[n] < 2) continue;
        slot_of[n] = static_cast<uint32_t>(out.keys.size());
        out.keys.push_back(atom_keys[first_of[n]]);
    }
    if (out.keys.empty()) return out;
    out.atom_slots.reserve(number_of.size());
    for (uint32_t n : number_of) out.atom_slots.push_back(slot_of[n]);
    return out;
}

std::shared_ptr<StartSubsetCache> start_subset_cache(const RuleSet& rules, std::vector<size_t>& first) {
    AtomScanKeys atoms = atom_scan_keys(rules);
    first = std::move(atoms.first);
    SharedScans shared = count_shared_scans(atoms.keys);
    if (shared.keys.empty()) return nullptr;
    return std::make_shared<StartSubsetCache>(std::move(shared.keys), std::move(shared.atom_slots));
}

void build_sorted_column_index(std::span<std::pair<Value, RowId>> pairs,
                               std::vector<std::pair<Value, RowId>>& scratch, SortedColumnIndex& out) {
    // From this many pairs on the values are sorted by their bytes.
    constexpr size_t kRadixPairs = 64;
    std::span<const std::pair<Value, RowId>> sorted = pairs;
    if (pairs.size() >= kRadixPairs) {
        sorted = radix_sort_by_key(pairs, scratch, [](const std::pair<Value, RowId>& p) { return p.first.rep; });
    } else {
        std::sort(pairs.begin(), pairs.end());
    }
    // Room for a key per pair and the closing entry, trimmed to the keys met.
    const size_t n = sorted.size();
    out.keys.resize(n + 1);
    out.offsets.resize(n);
    const std::pair<Value, RowId>* const pair_at = sorted.data();
    std::pair<Value, uint32_t>* const key_at = out.keys.data();
    RowId* const offset_at = out.offsets.data();
    size_t keys = 0;
    for (size_t i = 0; i < n; ++i) {
        if (i == 0 || pair_at[i].first != pair_at[i - 1].first)
            key_at[keys++] = {pair_at[i].first, static_cast<uint32_t>(i)};
        offset_at[i] = pair_at[i].second;
    }
    key_at[keys++] = {Value(0), static_cast<uint32_t>(n)};
    out.keys.resize(keys);
}

}  // namespace tovelin::zarnic
