// zarnic/database/container_contents.cpp - hashing and rebuilding of container contents.
#include "zarnic/database/container_contents.h"

#include <algorithm>

namespace tovelin::zarnic {

namespace {

// Implements lookup, editing, hashing and canonicalising for the five container contents types,
// which ContainerStore uses to intern them. Sets, maps and multisets live in sorted vectors, so
// lookups are binary searches and equal containers have identical sequences, which lets them
// compare and hash alike. Every edit and rebuild must therefore restore the order. When
// rebuild_contents returns true, the store files the contents again under their new hash; on false
// it leaves the entry where it was, so a change must never go unreported.
void sort_unique(std::vector<Value>& v) {
    std::sort(v.begin(), v.end());
    v.erase(std::unique(v.begin(), v.end()), v.end());
}

}  // namespace

// Covers the same fields as the defaulted ==, flag included, so equal vectors hash alike. Element
// order counts: [1, 2] and [2, 1] are different vectors.
uint64_t VecContents::hash() const {
    DbHasher h;
    h.write_word(holds_ids);
    h.write_word(elements.size());
    for (Value v : elements) h.write_value(v);
    return h.finish();
}

// Order and repeats carry meaning in a vector, so canonicalising in place is enough and no sorting
// follows.
bool VecContents::rebuild_contents(const Canonicaliser& c) {
    if (!holds_ids) return false;
    return c.rebuild_slice(elements);
}

SetContents SetContents::of(bool holds_ids, std::vector<Value> values) {
    // The constructor-like path must normalise here, since contains, hash and == rely on
    // ascending, distinct elements: {5, 2, 5} is kept as {2, 5}.
    sort_unique(values);
    return SetContents{holds_ids, std::move(values)};
}

bool SetContents::contains(Value v) const { return std::binary_search(elements.begin(), elements.end(), v); }

uint64_t SetContents::hash() const {
    DbHasher h;
    h.write_word(holds_ids);
    h.write_word(elements.size());
    for (Value v : elements) h.write_value(v);
    return h.finish();
}

bool SetContents::rebuild_contents(const Canonicaliser& c) {
    if (!holds_ids) return false;
    bool changed = c.rebuild_slice(elements);
    // New ids can break the order or coincide: {2, 5, 9} with 9 mapped to 2 becomes {2, 5, 2},
    // then {2, 5}. With no change this leaves the elements as they were.
    sort_unique(elements);
    return changed;
}

// The pointer leads into the entries vector, so a later insert, remove or rebuild may invalidate
// it.
const std::pair<Value, Value>* MapContents::find(Value key) const {
    auto it = std::lower_bound(entries.begin(), entries.end(), key,
                               [](const std::pair<Value, Value>& e, Value k) { return e.first < k; });
    return it != entries.end() && it->first == key ? &*it : nullptr;
}

void MapContents::insert(Value key, Value value) {
    auto it = std::lower_bound(entries.begin(), entries.end(), key,
                               [](const std::pair<Value, Value>& e, Value k) { return e.first < k; });
    if (it != entries.end() && it->first == key) {
        it->second = value;
    } else {
        // The iterator from lower_bound is the first entry with a larger key, or the end, so
        // inserting there keeps the keys ascending.
        entries.insert(it, {key, value});
    }
}

bool MapContents::remove(Value key) {
    auto it = std::lower_bound(entries.begin(), entries.end(), key,
                               [](const std::pair<Value, Value>& e, Value k) { return e.first < k; });
    if (it == entries.end() || it->first != key) return false;
    entries.erase(it);
    return true;
}

uint64_t MapContents::hash() const {
    DbHasher h;
    h.write_word(key_ids);
    h.write_word(value_ids);
    h.write_word(entries.size());
    for (const auto& [k, v] : entries) {
        h.write_value(k);
        h.write_value(v);
    }
    return h.finish();
}

bool MapContents::rebuild_contents(const Canonicaliser& c) {
    bool changed = false;
    if (key_ids) {
        for (auto& e : entries) {
            Value k = c.rebuild_val(e.first);
            if (k != e.first) changed = true;
            e.first = k;
        }
        // Stability matters: entries were ascending by old key, so those that now share a key stay
        // in that order. Keys 2, 5, 9 with 9 mapped to 2 sort to 2 (old 2), 2 (old 9), 5, and the
        // entry of old 9 is kept.
        std::stable_sort(entries.begin(), entries.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
        // Of a run of equal keys the last one (the largest old key) survives.
        std::vector<std::pair<Value, Value>> kept;
        kept.reserve(entries.size());
        for (size_t i = 0; i < entries.size(); ++i) {
            if (i + 1 < entries.size() && entries[i + 1].first == entries[i].first) continue;
            kept.push_back(entries[i]);
        }
        entries = std::move(kept);
    }
    // Runs after the keys are merged, so values of dropped entries are not visited. Values don't
    // affect the order, hence no second sort.
    if (value_ids) {
        for (auto& e : entries) {
            Value v = c.rebuild_val(e.second);
            if (v != e.second) changed = true;
            e.second = v;
        }
    }
    return changed;
}

uint64_t MultiSetContents::count(Value v) const {
    auto it = std::lower_bound(counts.begin(), counts.end(), v,
                               [](const std::pair<Value, uint64_t>& e, Value k) { return e.first < k; });
    return it != counts.end() && it->first == v ? it->second : 0;
}

void MultiSetContents::add(Value v, uint64_t n) {
    auto it = std::lower_bound(counts.begin(), counts.end(), v,
                               [](const std::pair<Value, uint64_t>& e, Value k) { return e.first < k; });
    if (it != counts.end() && it->first == v) {
        it->second += n;
    } else {
        counts.insert(it, {v, n});
    }
    size += n;
}

void MultiSetContents::remove(Value v, uint64_t n) {
    auto it = std::lower_bound(counts.begin(), counts.end(), v,
                               [](const std::pair<Value, uint64_t>& e, Value k) { return e.first < k; });
    if (it == counts.end() || it->first != v) return;
    // Capped at what is present, because the counts are unsigned: removing 5 of 3 takes 3 from
    // both the entry and size instead of wrapping round.
    uint64_t taken = std::min(n, it->second);
    it->second -= taken;
    size -= taken;
    // An entry with count zero would make this multiset unequal to one that never held the
    // element.
    if (it->second == 0) counts.erase(it);
}

uint64_t MultiSetContents::hash() const {
    DbHasher h;
    h.write_word(holds_ids);
    h.write_word(counts.size());
    for (const auto& [v, n] : counts) {
        h.write_value(v);
        h.write_word(n);
    }
    h.write_word(size);
    return h.finish();
}

bool MultiSetContents::rebuild_contents(const Canonicaliser& c) {
    if (!holds_ids) return false;
    // Every occurrence of an element maps alike, so the distinct elements stand
    // for the whole sequence; counts of elements that became equal add up.
    std::vector<Value> elements;
    elements.reserve(counts.size());
    for (const auto& [v, n] : counts) elements.push_back(v);
    bool changed = c.rebuild_slice(elements);
    // The ids were rebuilt in a copy, so counts is still intact and sorted here.
    if (!changed) return false;
    std::vector<std::pair<Value, uint64_t>> merged;
    merged.reserve(counts.size());
    for (size_t i = 0; i < counts.size(); ++i) merged.emplace_back(elements[i], counts[i].second);
    std::sort(merged.begin(), merged.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    counts.clear();
    // Sorting put equal elements side by side, so comparing with the last one suffices. Counts
    // {2:1, 5:3, 9:2} with 9 mapped to 2 become {2:3, 5:3}; size stays 6, as occurrences are only
    // regrouped.
    for (const auto& [v, n] : merged) {
        if (!counts.empty() && counts.back().first == v) {
            counts.back().second += n;
        } else {
            counts.emplace_back(v, n);
        }
    }
    return true;
}

uint64_t PairContents::hash() const {
    DbHasher h;
    h.write_word(first_ids);
    h.write_word(second_ids);
    h.write_value(first);
    h.write_value(second);
    return h.finish();
}

// The two sides are positional and carry separate flags, so each is canonicalised on its own and
// they are never swapped.
bool PairContents::rebuild_contents(const Canonicaliser& c) {
    bool changed = false;
    if (first_ids) {
        Value v = c.rebuild_val(first);
        changed = changed || v != first;
        first = v;
    }
    if (second_ids) {
        Value v = c.rebuild_val(second);
        changed = changed || v != second;
        second = v;
    }
    return changed;
}

// The header declares these instantiations extern, so the store code for each contents type is
// generated here.
template class ContainerStore<VecContents>;
template class ContainerStore<SetContents>;
template class ContainerStore<MapContents>;
template class ContainerStore<MultiSetContents>;
template class ContainerStore<PairContents>;

}  // namespace tovelin::zarnic
