// zarnic/planning/shared_scans.cpp - shared start scans and sorted column indexes.
#include "zarnic/planning/shared_scans.h"

#include <algorithm>

#include <absl/container/inlined_vector.h>

#include "common/flat_hash.h"
#include "zarnic/planning/query_builder.h"
#include "zarnic/relations/db_hash.h"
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

//! An atom's key as the numbering reads it: its table and its sorted
//! constraints, wherever they are kept.
struct KeyView {
    TableId table;
    std::span<const ColumnConstraint> constraints;
};

uint64_t hash_of(const KeyView& k) {
    DbHasher h;
    h.write_word(k.table.rep);
    h.write_constraints(k.constraints);
    return h.finish();
}

//! Atoms stand for their keys in the numbering: each key is hashed once, and
//! none is copied into the table.
struct AtomKeyHash {
    const uint64_t* hashes;
    size_t operator()(uint32_t atom) const { return static_cast<size_t>(hashes[atom]); }
};
template <typename KeyAt>
struct AtomKeyEq {
    const KeyAt* key_at;
    bool operator()(uint32_t a, uint32_t b) const {
        const KeyView x = (*key_at)(a), y = (*key_at)(b);
        return x.table == y.table && std::ranges::equal(x.constraints, y.constraints);
    }
};

//! count_shared_scans over the `n` keys that key_at(a) reads.
template <typename KeyAt>
SharedScans number_shared_scans(size_t n, const KeyAt& key_at) {
    // Each distinct key is numbered in the order of its first atom: one
    // lookup per atom; the shared keys then take their places in that order.
    std::vector<uint64_t> hashes(n);
    for (size_t a = 0; a < n; ++a) hashes[a] = hash_of(key_at(a));
    FlatHashMap<uint32_t, uint32_t, AtomKeyHash, AtomKeyEq<KeyAt>> numbers(n, AtomKeyHash{hashes.data()},
                                                                           AtomKeyEq<KeyAt>{&key_at});
    // Per atom its key's number, then per number its atom count and its first
    // atom (two words per number, in one vector).
    std::vector<uint32_t> number_of(n);
    std::vector<uint32_t> per_number;
    per_number.reserve(2 * n);
    for (size_t a = 0; a < n; ++a) {
        auto [it, inserted] = numbers.try_emplace(static_cast<uint32_t>(a), static_cast<uint32_t>(per_number.size() / 2));
        if (inserted) {
            per_number.push_back(0);
            per_number.push_back(static_cast<uint32_t>(a));
        }
        ++per_number[2 * size_t(it->second)];
        number_of[a] = it->second;
    }
    SharedScans out;
    const size_t numbers_made = per_number.size() / 2;
    // Counts become slots in place: kUnshared for a key of one atom.
    for (size_t k = 0; k < numbers_made; ++k) {
        uint32_t& slot = per_number[2 * k];
        if (slot < 2) {
            slot = StartSubsetCache::kUnshared;
            continue;
        }
        slot = static_cast<uint32_t>(out.keys.size());
        const KeyView key = key_at(per_number[2 * k + 1]);
        out.keys.push_back(StartSubsetKey{key.table, ConstraintList(key.constraints.begin(), key.constraints.end())});
    }
    if (out.keys.empty()) return out;
    out.atom_slots.reserve(n);
    for (uint32_t k : number_of) out.atom_slots.push_back(per_number[2 * size_t(k)]);
    return out;
}

}  // namespace

SharedScans count_shared_scans(std::span<const StartSubsetKey> atom_keys) {
    const auto key_at = [atom_keys](size_t a) {
        const StartSubsetKey& k = atom_keys[a];
        return KeyView{k.table, std::span<const ColumnConstraint>(k.constraints.data(), k.constraints.size())};
    };
    return number_shared_scans(atom_keys.size(), key_at);
}

namespace {

//! The word an atom's key is told apart by when it needs no list of
//! constraints: no group at all (its table), or two or three groups found
//! through the set's records of start rows (their numbers in increasing
//! order, packed under a tag of the count). None (0) when the key must be
//! read from its constraints.
uint64_t key_word(TableId table, std::span<const ConstraintGroup* const> groups, uint32_t keys) {
    const size_t n = groups.size();
    if (n == 0) return uint64_t(1) << 62 | table.rep;
    if (n > 3) return 0;
    // Numbers of 31 bits each for two groups, of 20 for three.
    const uint32_t bits = n == 2 ? 31 : 20;
    uint32_t k[3] = {0, 0, 0};
    for (size_t i = 0; i < n; ++i) {
        k[i] = groups[i]->rows_key;
        if (k[i] >= keys || k[i] >= uint32_t(1) << bits) return 0;
    }
    if (k[1] < k[0]) std::swap(k[0], k[1]);
    if (n == 3) {
        if (k[2] < k[1]) std::swap(k[1], k[2]);
        if (k[1] < k[0]) std::swap(k[0], k[1]);
    }
    uint64_t word = uint64_t(n) << 62;
    for (size_t i = 0; i < n; ++i) word |= uint64_t(k[i]) << (bits * (n - 1 - i));
    return word;
}

}  // namespace

// Most atoms of a run have one group found through the set's records of start
// rows, so their keys are numbered by the record's number in a flat array;
// atoms without groups, or with two or three such groups, by one word in a
// hash table; only the rest by their sorted constraints. Atoms over equal
// constraints that are told apart so (groups split otherwise, constraints
// kept in another order) each find their rows on their own: the same rows.
std::shared_ptr<StartSubsetCache> start_subset_cache(const RuleSet& rules, std::vector<size_t>& first) {
    constexpr uint32_t kNone = UINT32_MAX;
    const uint32_t keys = rules.start_rows_keys;
    std::vector<uint32_t> by_record(keys, kNone);
    FlatHashMap<uint64_t, uint32_t> by_word;
    FlatHashMap<StartSubsetKey, uint32_t, StartRowsHash, StartRowsEq> by_constraints;
    // Per number its atom count (then its slot); per atom its key's number.
    // The run's atoms find their subsets by slot alone, so the shared keys
    // themselves are not made.
    std::vector<uint32_t> numbers;
    std::vector<uint32_t> number_of;
    size_t atoms = 0, shared = 0;
    for (const CompiledRule& rule : rules.rules) atoms += rule.plan.atoms->size();
    number_of.reserve(atoms);
    first.clear();
    first.reserve(rules.rules.size() + 1);
    first.push_back(0);
    for (const CompiledRule& rule : rules.rules) {
        const AtomList& list = *rule.plan.atoms;
        const GroupsByAtom groups(rule.plan.prefilters, list.size());
        for (size_t i = 0; i < list.size(); ++i) {
            if (!list[i] || !list[i]->has_table()) continue;
            const TableId table = list[i]->table;
            const std::span<const ConstraintGroup* const> own = groups.of(i);
            uint32_t* slot = nullptr;
            if (own.size() == 1 && own[0]->rows_key < keys) {
                slot = &by_record[own[0]->rows_key];
            } else if (const uint64_t word = key_word(table, own, keys); word != 0) {
                slot = &by_word.try_emplace(word, kNone).first->second;
            } else {
                StartSubsetKey key = StartSubsetKey::of(table, own);
                slot = &by_constraints.try_emplace(std::move(key), kNone).first->second;
            }
            if (*slot == kNone) {
                *slot = static_cast<uint32_t>(numbers.size());
                numbers.push_back(0);
            }
            if (++numbers[*slot] == 2) ++shared;
            number_of.push_back(*slot);
        }
        first.push_back(number_of.size());
    }
    if (shared == 0) return nullptr;
    // The shared keys take their slots in the order of their first atoms
    // (that of the numbers); a key of one atom has none (kUnshared).
    uint32_t slots = 0;
    for (uint32_t& n : numbers) n = n < 2 ? StartSubsetCache::kUnshared : slots++;
    std::vector<uint32_t> atom_slots;
    atom_slots.reserve(number_of.size());
    for (uint32_t k : number_of) atom_slots.push_back(numbers[k]);
    return std::make_shared<StartSubsetCache>(slots, std::move(atom_slots));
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
