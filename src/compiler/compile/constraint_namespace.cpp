// compiler/compile/constraint_namespace.cpp - ids, component integers and conflicts of constraint definitions.
#include "compiler/compile/constraint_namespace.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <ranges>

#include <absl/container/inlined_vector.h>
#include <fmt/format.h>

#include "common/internal_error.h"
#include "compiler/eval/filter_index.h"

namespace tovelin::compiler {

namespace {

//! Combines a value into a hash so that every input bit reaches the low bits
//! (the bits a hash table looks at first).
size_t mix(size_t h, size_t v) {
    uint64_t x = h ^ (v + 0x9E3779B97F4A7C15ull + (h << 6) + (h >> 2));
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

//! Room for `extra` more elements of `v`, at least doubling what it has, so
//! that calls made again and again for a few elements each stay linear.
template <typename V>
void grow_room(V& v, size_t extra) {
    const size_t wanted = v.size() + extra;
    if (wanted > v.capacity()) v.reserve(std::max(wanted, 2 * v.capacity()));
}

//! The integer a number stands for: integers themselves, floats only when integral and in range.
std::optional<int64_t> integral_value(const model::Number& n) {
    if (n.is_integer()) return n.as_integer();
    const double x = n.as_float();
    if (!std::isfinite(x)) return std::nullopt;
    if (x < -9223372036854775808.0 || x >= 9223372036854775808.0) return std::nullopt;
    const double t = std::trunc(x);
    if (std::fabs(x - t) >= 0x1p-52) return std::nullopt;
    const auto i = static_cast<int64_t>(t);
    if (static_cast<double>(i) != x) return std::nullopt;
    return i;
}

}  // namespace

std::string SubscriptItem::text() const {
    if (const auto* n = std::get_if<model::Number>(&item)) return model::number_text(*n);
    if (const auto* s = std::get_if<std::string>(&item)) return *s;
    if (const auto* b = std::get_if<bool>(&item)) return *b ? "true" : "false";
    const auto& items = std::get<Tuple>(item).items;
    return fmt::format("{}", fmt::join(items | std::views::transform(&SubscriptItem::text), ", "));
}

model::ParameterValue SubscriptItem::static_value() const {
    if (const auto* n = std::get_if<model::Number>(&item)) return model::ParameterValue{*n};
    if (const auto* s = std::get_if<std::string>(&item)) return model::ParameterValue{*s};
    if (const auto* b = std::get_if<bool>(&item)) return model::ParameterValue{*b};
    const auto& items = std::get<Tuple>(item).items;
    model::ParameterValue::List list;
    list.reserve(items.size());
    for (const SubscriptItem& i : items) list.push_back(i.static_value());
    return model::ParameterValue{std::move(list)};
}

bool operator==(const SubscriptItem& a, const SubscriptItem& b) {
    if (a.item.index() != b.item.index()) return false;
    if (const auto* n = std::get_if<model::Number>(&a.item)) {
        return n->to_double() == std::get<model::Number>(b.item).to_double();
    }
    if (const auto* s = std::get_if<std::string>(&a.item)) return *s == std::get<std::string>(b.item);
    if (const auto* x = std::get_if<bool>(&a.item)) return *x == std::get<bool>(b.item);
    const auto& l = std::get<SubscriptItem::Tuple>(a.item).items;
    const auto& r = std::get<SubscriptItem::Tuple>(b.item).items;
    return l == r;
}

size_t SubscriptItemHash::operator()(const SubscriptItem& s) const {
    size_t h = s.item.index();
    if (const auto* n = std::get_if<model::Number>(&s.item)) {
        double d = n->to_double();
        if (d == 0.0) d = 0.0;
        return mix(h, std::bit_cast<uint64_t>(d));
    }
    if (const auto* t = std::get_if<std::string>(&s.item)) return mix(h, std::hash<std::string>{}(*t));
    if (const auto* b = std::get_if<bool>(&s.item)) return mix(h, *b ? 1 : 0);
    for (const SubscriptItem& i : std::get<SubscriptItem::Tuple>(s.item).items) h = mix(h, (*this)(i));
    return h;
}

size_t ConstraintSubscriptHash::operator()(const ConstraintSubscript& s) const {
    size_t h = s.size();
    SubscriptItemHash item;
    for (const SubscriptItem& i : s) h = mix(h, item(i));
    return h;
}

std::string subscript_text(const ConstraintSubscript& s) {
    return fmt::format("{}", fmt::join(s | std::views::transform(&SubscriptItem::text), ", "));
}

bool ConstraintOrigin::same_as(const ConstraintOrigin& other) const {
    if (origin.index() != other.origin.index()) return false;
    if (const auto* m = std::get_if<Model>(&origin)) {
        const auto& a = *m->constraint;
        const auto& b = *std::get<Model>(other.origin).constraint;
        if (&a == &b) return true;
        return a.name == b.name && a.description == b.description && model::constraint_text(a) == model::constraint_text(b);
    }
    if (const auto* o = std::get_if<DuplicatedOneHotVariables>(&origin)) {
        const auto& p = std::get<DuplicatedOneHotVariables>(other.origin);
        return o->dec_var_id == p.dec_var_id && o->constraint_id == p.constraint_id;
    }
    if (const auto* s = std::get_if<DuplicatedSos1Variables>(&origin)) {
        const auto& p = std::get<DuplicatedSos1Variables>(other.origin);
        return s->dec_var_id == p.dec_var_id && s->constraint_ids == p.constraint_ids;
    }
    return std::get<Other>(origin).source == std::get<Other>(other.origin).source;
}

std::string ConstraintOrigin::text() const {
    if (const auto* m = std::get_if<Model>(&origin)) return model::constraint_text(*m->constraint);
    if (const auto* o = std::get_if<DuplicatedOneHotVariables>(&origin)) {
        return "derived one-hot constraint for decision variable " + std::to_string(o->dec_var_id) +
               " (from constraint " + std::to_string(o->constraint_id) + ")";
    }
    if (const auto* s = std::get_if<DuplicatedSos1Variables>(&origin)) {
        return fmt::format("derived SOS1 constraint for decision variable {} (from constraints {})", s->dec_var_id,
                           fmt::join(s->constraint_ids, ", "));
    }
    return "derived constraint from " + std::get<Other>(origin).source;
}

//! The stored definitions of one name and the integers of its subscript positions.
struct ConstraintNamespace::Entry {
    //! The integers that stand for the values seen at one subscript position.
    struct PositionIndex {
        //! A value with its SubscriptItemHash, made once by the caller.
        struct Hashed {
            SubscriptItem item;
            size_t hash;
        };
        struct HashedHash {
            size_t operator()(const Hashed& h) const { return h.hash; }
        };
        struct HashedEq {
            bool operator()(const Hashed& a, const Hashed& b) const { return a.hash == b.hash && a.item == b.item; }
        };
        //! Integers given to values other than themselves: every one below
        //! `run` (values numbered in first-seen order give 0, 1, 2, ...) and `others`.
        struct Issued {
            int64_t run = 0;
            FlatHashSet<int64_t> others;

            bool empty() const { return run == 0 && others.empty(); }
            bool contains(int64_t x) const { return (x >= 0 && x < run) || (!others.empty() && others.contains(x)); }
            void insert(int64_t x) {
                if (x != run || run == INT64_MAX) {
                    if (!contains(x)) others.insert(x);
                    return;
                }
                ++run;
                while (!others.empty() && run != INT64_MAX && others.erase(run) != 0) ++run;
            }
        };
        using ValueSet = OrderedSet<Hashed, HashedHash, HashedEq>;
        ValueSet set;                                      //!< values that are not integers, first seen first
        std::vector<int64_t> set_index;                    //!< the integer of each value of `set`
        FlatHashMap<int64_t, int64_t> displaced;   //!< integers that cannot stand for themselves
        Issued issued;                             //!< integers given to values other than themselves
        bool any_integer = false;
        int64_t min_integer = 0, max_integer = 0;
        int64_t max_issued = -1;

        int64_t index_of(const model::Number& n);
        //! The integer of `item`, whose SubscriptItemHash is `hash`.
        int64_t index_of(const SubscriptItem& item, size_t hash);
        int64_t index_of(const SubscriptItem& item) { return index_of(item, SubscriptItemHash{}(item)); }

    private:
        int64_t fresh();
    };
    //! The definitions one call added: consecutive ids and positions, one origin.
    struct Group {
        uint64_t first_id = 0;
        uint64_t first = 0;
        uint64_t count = 0;
        std::shared_ptr<const ConstraintOrigin> origin;
    };
    //! A subscript to look up: `arity` components from `tags` and `bits`,
    //! others from `others` (with their hashes in `other_hashes`, when known).
    struct Probe {
        const uint8_t* tags;
        const uint64_t* bits;
        const std::vector<SubscriptItem>* others;
        const size_t* other_hashes = nullptr;
    };
    //! Hash and equality of stored definitions (by position) and probes, over their components.
    struct DefHash {
        using is_transparent = void;
        const Entry* entry;
        size_t operator()(uint64_t def) const { return hash(entry->probe(def)); }
        size_t operator()(const Probe& p) const { return hash(p); }
        size_t hash(const Probe& p) const;
    };
    struct DefEq {
        using is_transparent = void;
        const Entry* entry;
        bool operator()(uint64_t a, uint64_t b) const { return equal(entry->probe(a), entry->probe(b)); }
        bool operator()(uint64_t a, const Probe& b) const { return equal(entry->probe(a), b); }
        bool operator()(const Probe& a, uint64_t b) const { return equal(a, entry->probe(b)); }
        bool equal(const Probe& a, const Probe& b) const;
    };

    //! Definitions whose components are all integers, at their place in the
    //! smallest box (a range per position) around them, row-major: a slot
    //! holds the definition's position plus one, or 0. Only integers of at
    //! most 2^53 in magnitude are placed, so that comparing them as integers
    //! is comparing them as doubles.
    struct Box {
        std::vector<int64_t> low;
        std::vector<uint64_t> extent;
        std::vector<uint64_t> slots;

        //! The slot of `key` (one integer per position), if inside the box.
        std::optional<size_t> slot_of(const int64_t* key) const {
            size_t slot = 0;
            for (size_t i = 0; i < extent.size(); ++i) {
                // Unsigned: a key below the box wraps past every extent.
                const uint64_t offset = static_cast<uint64_t>(key[i]) - static_cast<uint64_t>(low[i]);
                if (offset >= extent[i]) return std::nullopt;
                slot = slot * extent[i] + offset;
            }
            if (slot >= slots.size()) return std::nullopt;
            return slot;
        }
    };

    //! The definitions of one call over a box of integers, not yet stored
    //! one by one: ids from `first_id` on in the box's row-major order.
    struct Pending {
        std::vector<int64_t> low;
        std::vector<uint64_t> extent;
        uint64_t first_id = 0;
        uint64_t count = 0;
        std::shared_ptr<const ConstraintOrigin> origin;

        //! The id of the definition at `key` (one integer per position), if inside the box.
        std::optional<uint64_t> id_of(const int64_t* key) const {
            uint64_t offset = 0;
            for (size_t i = 0; i < extent.size(); ++i) {
                const uint64_t at = static_cast<uint64_t>(key[i]) - static_cast<uint64_t>(low[i]);
                if (at >= extent[i]) return std::nullopt;
                offset = offset * extent[i] + at;
            }
            return first_id + offset;
        }
        //! The integers of the definition at `offset`.
        void key_of(uint64_t offset, int64_t* key) const {
            for (size_t i = extent.size(); i-- > 0;) {
                key[i] = low[i] + static_cast<int64_t>(offset % extent[i]);
                offset /= extent[i];
            }
        }
    };

    Entry() : index(0, DefHash{this}, DefEq{this}) {}
    Entry(const Entry& other)
        : pending(other.pending),
          texts_pending(other.texts_pending),
          texts_first_id(other.texts_first_id),
          texts_origin(other.texts_origin),
          arity_set(other.arity_set),
          arity(other.arity),
          groups(other.groups),
          tags(other.tags),
          bits(other.bits),
          others(other.others),
          other_hashes(other.other_hashes),
          positions(other.positions),
          boxed(other.boxed),
          box(other.box),
          hidden(other.hidden),
          index(other.index.size(), DefHash{this}, DefEq{this}) {
        for (uint64_t def : other.index) index.insert(def);
    }
    Entry& operator=(const Entry&) = delete;

    Probe probe(uint64_t def) const {
        return Probe{tags.data() + def * arity, bits.data() + def * arity, &others, other_hashes.data()};
    }
    //! The group holding the definition at position `def`.
    const Group& group_of(uint64_t def) const;
    ConstraintSubscript subscript(uint64_t def) const;
    //! The stored definition equal to `p`, if any (of equal ones, the last added).
    std::optional<uint64_t> find(const Probe& p) const;
    //! Makes the definitions at positions [first, end) findable; a later one
    //! hides an earlier equal one.
    void index_added(uint64_t first, uint64_t end);

    std::optional<Pending> pending;
    //! The definitions of one call over label subscripts, not yet stored one
    //! by one: ids from `texts_first_id` on in their order.
    std::shared_ptr<const TextSubscripts> texts_pending;
    uint64_t texts_first_id = 0;
    std::shared_ptr<const ConstraintOrigin> texts_origin;
    std::optional<size_t> arity_set;
    size_t arity = 0;
    std::vector<Group> groups;
    std::vector<uint8_t> tags;
    std::vector<uint64_t> bits;
    std::vector<SubscriptItem> others;
    //! The hash of each of `others`, made once when it is stored.
    std::vector<size_t> other_hashes;
    std::vector<PositionIndex> positions;
    //! Whether definitions are found through `box` (every one placed) rather than `index`.
    bool boxed = true;
    Box box;
    //! For a definition that hides an earlier equal one (a subscript given
    //! twice), that earlier definition.
    FlatHashMap<uint64_t, uint64_t> hidden;
    FlatHashSet<uint64_t, DefHash, DefEq> index;

private:
    //! Places the definitions [first, end) in the box, growing it; false when
    //! one cannot be placed or the box would be too sparse.
    bool place_in_box(uint64_t first, uint64_t end);
    void insert_into_index(uint64_t first, uint64_t end);
};

namespace {

using Tag = FlatSubscripts::Tag;

double cell_number(uint8_t tag, uint64_t bits) {
    return static_cast<Tag>(tag) == Tag::Integer ? static_cast<double>(std::bit_cast<int64_t>(bits))
                                                 : std::bit_cast<double>(bits);
}

bool is_number(uint8_t tag) { return static_cast<Tag>(tag) == Tag::Integer || static_cast<Tag>(tag) == Tag::Float; }

SubscriptItem cell_item(uint8_t tag, uint64_t bits, const std::vector<SubscriptItem>& others) {
    switch (static_cast<Tag>(tag)) {
        case Tag::Integer: return SubscriptItem{model::Number::integer(std::bit_cast<int64_t>(bits))};
        case Tag::Float: return SubscriptItem{model::Number::floating(std::bit_cast<double>(bits))};
        case Tag::Bool: return SubscriptItem{bits != 0};
        case Tag::Other: return others[bits];
    }
    throw InternalError("internal error: unknown subscript component tag");
}

}  // namespace

size_t ConstraintNamespace::Entry::DefHash::hash(const Probe& p) const {
    const size_t n = entry->arity;
    size_t h = n;
    for (size_t i = 0; i < n; ++i) {
        if (is_number(p.tags[i])) {
            double d = cell_number(p.tags[i], p.bits[i]);
            if (d == 0.0) d = 0.0;
            h = mix(h, mix(0, std::bit_cast<uint64_t>(d)));
        } else if (static_cast<Tag>(p.tags[i]) == Tag::Bool) {
            h = mix(h, mix(2, p.bits[i]));
        } else {
            h = mix(h, p.other_hashes != nullptr ? p.other_hashes[p.bits[i]] : SubscriptItemHash{}((*p.others)[p.bits[i]]));
        }
    }
    return h;
}

bool ConstraintNamespace::Entry::DefEq::equal(const Probe& a, const Probe& b) const {
    for (size_t i = 0; i < entry->arity; ++i) {
        const bool na = is_number(a.tags[i]), nb = is_number(b.tags[i]);
        if (na || nb) {
            if (!(na && nb) || cell_number(a.tags[i], a.bits[i]) != cell_number(b.tags[i], b.bits[i])) return false;
        } else if (a.tags[i] != b.tags[i]) {
            return false;
        } else if (static_cast<Tag>(a.tags[i]) == Tag::Bool) {
            if (a.bits[i] != b.bits[i]) return false;
        } else if (!((*a.others)[a.bits[i]] == (*b.others)[b.bits[i]])) {
            return false;
        }
    }
    return true;
}

const ConstraintNamespace::Entry::Group& ConstraintNamespace::Entry::group_of(uint64_t def) const {
    auto it = std::upper_bound(groups.begin(), groups.end(), def,
                               [](uint64_t d, const Group& g) { return d < g.first; });
    if (it == groups.begin()) throw InternalError("internal error: constraint index entry outside its groups");
    const Group& g = *(it - 1);
    if (def >= g.first + g.count) throw InternalError("internal error: constraint index entry outside its groups");
    return g;
}

namespace {

//! Integers placed in a box: at most 2^53 in magnitude, where int64 and double agree.
constexpr int64_t kBoxLimit = int64_t{1} << 53;
//! A box holds at most this many slots per definition, plus a fixed allowance.
constexpr uint64_t kBoxSlotsPerDefinition = 2;
constexpr uint64_t kBoxSlack = 4096;

//! The integer a probe component compares equal to as a double, if it is one
//! that a box can hold.
std::optional<int64_t> box_key(uint8_t tag, uint64_t bits) {
    double d = 0.0;
    switch (static_cast<Tag>(tag)) {
        case Tag::Integer: d = static_cast<double>(std::bit_cast<int64_t>(bits)); break;
        case Tag::Float: d = std::bit_cast<double>(bits); break;
        case Tag::Bool:
        case Tag::Other: return std::nullopt;
    }
    if (!(d >= -static_cast<double>(kBoxLimit) && d <= static_cast<double>(kBoxLimit)) || std::trunc(d) != d) {
        return std::nullopt;
    }
    return static_cast<int64_t>(d);
}

//! The product of `extents`, or nullopt past `limit`.
std::optional<uint64_t> volume_within(std::span<const uint64_t> extents, uint64_t limit) {
    uint64_t v = 1;
    for (uint64_t e : extents) {
        if (e != 0 && v > limit / e) return std::nullopt;
        v *= e;
    }
    if (v > limit) return std::nullopt;
    return v;
}

}  // namespace

std::optional<uint64_t> ConstraintNamespace::Entry::find(const Probe& p) const {
    if (!boxed) {
        auto found = index.find(p);
        if (found == index.end()) return std::nullopt;
        return *found;
    }
    absl::InlinedVector<int64_t, 4> key(arity);
    for (size_t i = 0; i < arity; ++i) {
        auto k = box_key(p.tags[i], p.bits[i]);
        if (!k) return std::nullopt;  // no placed integer equals it
        key[i] = *k;
    }
    const auto slot = box.slot_of(key.data());
    if (!slot || box.slots[*slot] == 0) return std::nullopt;
    return box.slots[*slot] - 1;
}

void ConstraintNamespace::Entry::index_added(uint64_t first, uint64_t end) {
    if (boxed && place_in_box(first, end)) return;
    if (boxed) {
        // From now on through the hash index, which takes every definition so far.
        boxed = false;
        box = Box();
        first = 0;
    }
    insert_into_index(first, end);
}

bool ConstraintNamespace::Entry::place_in_box(uint64_t first, uint64_t end) {
    const uint64_t limit = kBoxSlotsPerDefinition * end + kBoxSlack;
    // The range of the new definitions at each position.
    std::vector<int64_t> lo(arity, INT64_MAX), hi(arity, INT64_MIN);
    for (uint64_t def = first; def < end; ++def) {
        for (size_t i = 0; i < arity; ++i) {
            const size_t c = def * arity + i;
            if (static_cast<Tag>(tags[c]) != Tag::Integer) return false;
            const auto v = std::bit_cast<int64_t>(bits[c]);
            if (v < -kBoxLimit || v > kBoxLimit) return false;
            lo[i] = std::min(lo[i], v);
            hi[i] = std::max(hi[i], v);
        }
    }
    const bool empty = box.slots.empty();
    bool grows = empty;
    for (size_t i = 0; i < arity && !grows; ++i) {
        grows = lo[i] < box.low[i] || hi[i] > box.low[i] + static_cast<int64_t>(box.extent[i]) - 1;
    }
    if (grows) {
        // The exact box around old and new, and one that at least doubles each
        // growing range (so that definitions added a few at a time move
        // O(log n) times); the wider one when it is not too sparse.
        std::vector<int64_t> low(arity), wide_low(arity);
        std::vector<uint64_t> extent(arity), wide_extent(arity);
        for (size_t i = 0; i < arity; ++i) {
            int64_t l = lo[i], h = hi[i], wl = lo[i], wh = hi[i];
            if (!empty) {
                const int64_t old_low = box.low[i], old_high = old_low + static_cast<int64_t>(box.extent[i]) - 1;
                const auto old_extent = static_cast<int64_t>(box.extent[i]);
                l = std::min(l, old_low);
                h = std::max(h, old_high);
                wl = l;
                wh = h;
                if (h > old_high) wh = std::max(h, old_low + 2 * old_extent - 1);
                if (l < old_low) wl = std::min(l, old_high - 2 * old_extent + 1);
            }
            low[i] = l;
            extent[i] = static_cast<uint64_t>(h - l) + 1;
            wide_low[i] = wl;
            wide_extent[i] = static_cast<uint64_t>(wh - wl) + 1;
        }
        std::optional<uint64_t> volume = volume_within(wide_extent, limit);
        if (volume) {
            low.swap(wide_low);
            extent.swap(wide_extent);
        } else {
            volume = volume_within(extent, limit);
            if (!volume) return false;
        }
        box.low = std::move(low);
        box.extent = std::move(extent);
        box.slots.assign(*volume, 0);
        first = 0;  // every definition moves to its new place
    }
    std::vector<int64_t> key(arity);
    for (uint64_t def = first; def < end; ++def) {
        for (size_t i = 0; i < arity; ++i) key[i] = std::bit_cast<int64_t>(bits[def * arity + i]);
        uint64_t& slot = box.slots[*box.slot_of(key.data())];
        if (slot != 0) hidden[def] = slot - 1;
        slot = def + 1;
    }
    return true;
}

void ConstraintNamespace::Entry::insert_into_index(uint64_t first, uint64_t end) {
    index.reserve(index.size() + (end - first));
    for (uint64_t def = first; def < end; ++def) {
        auto [it, inserted] = index.insert(def);
        if (!inserted) {
            hidden[def] = *it;
            index.erase(it);
            index.insert(def);
        }
    }
}

ConstraintSubscript ConstraintNamespace::Entry::subscript(uint64_t def) const {
    ConstraintSubscript out;
    out.reserve(arity);
    const Probe p = probe(def);
    for (size_t i = 0; i < arity; ++i) out.push_back(cell_item(p.tags[i], p.bits[i], others));
    return out;
}

// Integral numbers stand for themselves. Other values are numbered by their
// first appearance at the position, unless that number is already taken by an
// integer seen there (or by another value), in which case they take a number
// above every one in use. An integer whose own number was given to another
// value takes a fresh number too. So two different values at one position
// never share a number.
int64_t ConstraintNamespace::Entry::PositionIndex::fresh() {
    int64_t top = max_issued;
    if (any_integer && max_integer > top) top = max_integer;
    if (top == INT64_MAX) throw InternalError("internal error: constraint subscript numbers exhausted");
    return top + 1;
}

int64_t ConstraintNamespace::Entry::PositionIndex::index_of(const model::Number& n) {
    if (auto i = integral_value(n)) {
        if (!issued.empty()) {
            if (auto d = displaced.find(*i); d != displaced.end()) return d->second;
            if (issued.contains(*i)) {
                const int64_t f = fresh();
                issued.insert(f);
                max_issued = std::max(max_issued, f);
                displaced.emplace(*i, f);
                return f;
            }
        }
        if (!any_integer) {
            any_integer = true;
            min_integer = max_integer = *i;
        } else {
            min_integer = std::min(min_integer, *i);
            max_integer = std::max(max_integer, *i);
        }
        return *i;
    }
    return index_of(SubscriptItem{n});
}

int64_t ConstraintNamespace::Entry::PositionIndex::index_of(const SubscriptItem& item, size_t hash) {
    if (const auto* n = std::get_if<model::Number>(&item.item)) {
        if (integral_value(*n)) return index_of(*n);
    }
    auto [it, inserted] = set.insert(Hashed{item, hash});
    const size_t pos = static_cast<size_t>(it - set.begin());
    if (!inserted) return set_index[pos];
    int64_t chosen = static_cast<int64_t>(pos);
    const bool taken_by_integer = any_integer && chosen >= min_integer && chosen <= max_integer;
    if (taken_by_integer || issued.contains(chosen)) chosen = fresh();
    issued.insert(chosen);
    max_issued = std::max(max_issued, chosen);
    set_index.push_back(chosen);
    return chosen;
}

void FlatSubscripts::clear() {
    m_count = 0;
    m_arity = 0;
    m_tags.clear();
    m_bits.clear();
    m_others.clear();
    m_label_others.clear();
    m_shared_others = false;
    m_misfit.reset();
}

void FlatSubscripts::reserve(size_t count, size_t arity, size_t others) {
    grow_room(m_tags, count * arity);
    grow_room(m_bits, count * arity);
    grow_room(m_others, others);
}

bool FlatSubscripts::accept(size_t size) {
    if (m_count == 0) m_arity = size;
    ++m_count;
    if (size == m_arity && !m_misfit) return true;
    return false;
}

void FlatSubscripts::push_item(const SubscriptItem& item) {
    if (const auto* n = std::get_if<model::Number>(&item.item)) {
        if (n->is_integer()) {
            m_tags.push_back(static_cast<uint8_t>(Tag::Integer));
            m_bits.push_back(std::bit_cast<uint64_t>(n->as_integer()));
        } else {
            m_tags.push_back(static_cast<uint8_t>(Tag::Float));
            m_bits.push_back(std::bit_cast<uint64_t>(n->as_float()));
        }
    } else if (const auto* b = std::get_if<bool>(&item.item)) {
        m_tags.push_back(static_cast<uint8_t>(Tag::Bool));
        m_bits.push_back(*b ? 1 : 0);
    } else {
        m_tags.push_back(static_cast<uint8_t>(Tag::Other));
        m_bits.push_back(m_others.size());
        m_others.push_back(item);
    }
}

void FlatSubscripts::push(const ConstraintSubscript& s) { push(std::span<const SubscriptItem>(s)); }

void FlatSubscripts::push(std::span<const SubscriptItem> s) {
    if (!accept(s.size())) {
        if (!m_misfit) m_misfit.emplace(m_count - 1, ConstraintSubscript(s.begin(), s.end()));
        return;
    }
    for (const SubscriptItem& item : s) push_item(item);
}

void FlatSubscripts::push_integers(std::span<const uint64_t> s) {
    if (!accept(s.size())) {
        if (!m_misfit) {
            ConstraintSubscript items;
            for (uint64_t i : s) items.push_back(SubscriptItem{model::Number::integer(static_cast<int64_t>(i))});
            m_misfit.emplace(m_count - 1, std::move(items));
        }
        return;
    }
    for (uint64_t i : s) {
        m_tags.push_back(static_cast<uint8_t>(Tag::Integer));
        m_bits.push_back(i);
    }
}

void FlatSubscripts::push_parts(const IndexKey* parts, size_t arity, const SharedIndexes& labels) {
    if (!accept(arity)) {
        if (!m_misfit) {
            ConstraintSubscript items;
            for (size_t i = 0; i < arity; ++i) {
                items.push_back(parts[i].label ? SubscriptItem{labels.label_text(parts[i].value)}
                                               : SubscriptItem{model::Number::integer(parts[i].value)});
            }
            m_misfit.emplace(m_count - 1, std::move(items));
        }
        return;
    }
    for (size_t i = 0; i < arity; ++i) {
        const IndexKey& part = parts[i];
        if (!part.label) {
            m_tags.push_back(static_cast<uint8_t>(Tag::Integer));
            m_bits.push_back(std::bit_cast<uint64_t>(part.value));
            continue;
        }
        const auto id = static_cast<size_t>(part.value);
        if (id >= m_label_others.size()) m_label_others.resize(id + 1, 0);
        uint64_t& other = m_label_others[id];
        if (other == 0) {
            m_others.push_back(SubscriptItem{labels.label_text(part.value)});
            other = m_others.size();
        } else {
            m_shared_others = true;
        }
        m_tags.push_back(static_cast<uint8_t>(Tag::Other));
        m_bits.push_back(other - 1);
    }
}

ConstraintSubscript FlatSubscripts::at(size_t k) const {
    if (m_misfit && k >= m_misfit->first) {
        if (k == m_misfit->first) return m_misfit->second;
        throw InternalError("internal error: subscript read after a misfit");
    }
    ConstraintSubscript out;
    out.reserve(m_arity);
    for (size_t i = 0; i < m_arity; ++i) out.push_back(cell_item(m_tags[k * m_arity + i], m_bits[k * m_arity + i], m_others));
    return out;
}

std::shared_ptr<TextSubscripts> TextSubscripts::of_parts(const IndexKey* parts, size_t count, size_t arity,
                                                         absl::FunctionRef<const std::string&(int64_t)> label_text,
                                                         bool ids_name_texts) {
    if (count == 0 || arity == 0 || count >= UINT32_MAX) return nullptr;
    auto out = std::make_shared<TextSubscripts>();
    TextSubscripts& t = *out;
    t.m_count = count;
    t.m_arity = arity;
    t.m_texts.resize(arity);
    t.m_places.resize(arity);
    t.m_indices.resize(count * arity);
    t.m_places_later = ids_name_texts;
    // The subscripts are distinct: a single label per subscript is a text of its own each.
    if (arity == 1 && !ids_name_texts) t.m_places[0].reserve(count);
    // Position by position, each label id's integer plus one (0: not met
    // yet). Two labels of one text are one component, as the namespace
    // compares texts.
    std::vector<int64_t> known;
    std::vector<uint64_t> extents(arity);
    for (size_t i = 0; i < arity; ++i) {
        known.assign(known.size(), 0);
        int64_t* ids = known.data();
        size_t ids_count = known.size();
        int64_t* out_at = t.m_indices.data() + i;
        const IndexKey* part = parts + i;
        for (size_t k = 0; k < count; ++k, part += arity, out_at += arity) {
            if (!part->label || part->value < 0) return nullptr;
            const auto id = static_cast<size_t>(part->value);
            if (id >= ids_count) {
                known.resize(std::max(id + 1, 2 * ids_count), 0);
                ids = known.data();
                ids_count = known.size();
            }
            if (ids[id] == 0 && ids_name_texts) {
                // A new id is a new text: its place is the next one.
                t.m_texts[i].push_back(label_text(part->value));
                ids[id] = static_cast<int64_t>(t.m_texts[i].size());
            } else if (ids[id] == 0) {
                const std::string& text = label_text(part->value);
                FlatHashMap<std::string_view, int64_t>& places = t.m_places[i];
                auto it = places.find(std::string_view(text));
                if (it == places.end()) {
                    // Keyed by the copy held here.
                    const auto place = static_cast<int64_t>(t.m_texts[i].size());
                    t.m_texts[i].push_back(text);
                    it = places.emplace(std::string_view(t.m_texts[i].back()), place).first;
                }
                ids[id] = it->second + 1;
            }
            *out_at = ids[id] - 1;
        }
        extents[i] = t.m_texts[i].size();
    }
    // The box: equal subscripts meet in one slot.
    uint64_t volume = 1;
    const uint64_t limit = 16 * static_cast<uint64_t>(count) + 4096;
    for (size_t i = 0; i < arity; ++i) {
        const uint64_t extent = extents[i];
        if (volume > limit / extent) return nullptr;
        volume *= extent;
    }
    t.m_box.assign(volume, 0);
    uint32_t* const box = t.m_box.data();
    const int64_t* indices = t.m_indices.data();
    for (size_t k = 0; k < count; ++k, indices += arity) {
        uint64_t slot = 0;
        for (size_t i = 0; i < arity; ++i) slot = slot * extents[i] + static_cast<uint64_t>(indices[i]);
        if (box[slot] != 0) return nullptr;
        box[slot] = static_cast<uint32_t>(k + 1);
    }
    return out;
}

const std::vector<FlatHashMap<std::string_view, int64_t>>& TextSubscripts::places() const {
    if (m_places_later) {
        std::call_once(m_places_made, [&] {
            for (size_t i = 0; i < m_arity; ++i) {
                FlatHashMap<std::string_view, int64_t>& by_text = m_places[i];
                by_text.reserve(m_texts[i].size());
                int64_t place = 0;
                for (const std::string& text : m_texts[i]) by_text.emplace(std::string_view(text), place++);
            }
        });
    }
    return m_places;
}

std::optional<size_t> TextSubscripts::find(const ConstraintSubscript& s) const {
    // Only texts equal texts: a number, a boolean or a tuple is none of them.
    if (s.size() != m_arity) return std::nullopt;
    uint64_t slot = 0;
    for (size_t i = 0; i < m_arity; ++i) {
        const auto* text = std::get_if<std::string>(&s[i].item);
        if (text == nullptr) return std::nullopt;
        const FlatHashMap<std::string_view, int64_t>& by_text = places()[i];
        auto it = by_text.find(std::string_view(*text));
        if (it == by_text.end()) return std::nullopt;
        slot = slot * m_texts[i].size() + static_cast<uint64_t>(it->second);
    }
    if (m_box[slot] == 0) return std::nullopt;
    return m_box[slot] - 1;
}

ConstraintNamespace::ConstraintNamespace() = default;
ConstraintNamespace::~ConstraintNamespace() = default;
ConstraintNamespace::ConstraintNamespace(ConstraintNamespace&&) noexcept = default;
ConstraintNamespace& ConstraintNamespace::operator=(ConstraintNamespace&&) noexcept = default;
ConstraintNamespace::ConstraintNamespace(const ConstraintNamespace& other) : m_next_id(other.m_next_id) {
    for (const auto& [name, entry] : other.m_entries) m_entries.emplace(name, std::make_unique<Entry>(*entry));
}
ConstraintNamespace& ConstraintNamespace::operator=(const ConstraintNamespace& other) {
    if (this != &other) *this = ConstraintNamespace(other);
    return *this;
}

Result<std::vector<DefinedConstraint>, ConstraintNamespaceError> ConstraintNamespace::define(
    const std::string& name, const std::vector<ConstraintSubscript>& subscripts,
    std::shared_ptr<const ConstraintOrigin> origin) {
    FlatSubscripts list;
    for (const ConstraintSubscript& s : subscripts) list.push(s);
    auto defined = define(name, list, std::move(origin));
    if (!defined.ok()) return Err(std::move(defined).error());
    std::vector<DefinedConstraint> out;
    out.reserve(defined->ids.size());
    for (size_t k = 0; k < defined->ids.size(); ++k) {
        const auto indices = defined->indices_of(k);
        out.push_back(DefinedConstraint{defined->ids[k], std::vector<int64_t>(indices.begin(), indices.end())});
    }
    return out;
}

Result<DefinedConstraints, ConstraintNamespaceError> ConstraintNamespace::define(
    const std::string& name, const FlatSubscripts& subscripts, std::shared_ptr<const ConstraintOrigin> origin) {
    auto& slot = m_entries[name];
    if (!slot) slot = std::make_unique<Entry>();
    Entry& entry = *slot;
    if (entry.pending) settle(name, entry);
    if (entry.texts_pending) settle_texts(name, entry);
    const size_t n = subscripts.size();
    size_t expected = 0;
    if (entry.arity_set) {
        expected = *entry.arity_set;
    } else if (n > 0) {
        expected = subscripts.arity();
    }
    // The first subscript whose size is not the expected one, if any.
    size_t fits = n;
    if (n > 0 && subscripts.arity() != expected) {
        fits = 0;
    } else if (subscripts.m_misfit) {
        fits = subscripts.m_misfit->first;
    }
    const size_t arity = expected;
    DefinedConstraints out;
    out.arity = arity;
    out.ids.reserve(fits);
    out.component_indices.reserve(fits * arity);
    if (entry.positions.size() < arity && fits > 0) entry.positions.resize(arity);
    // Components shared by several subscripts are numbered, and stored, once
    // per position: by their place in `m_others`, plus one (0: not yet).
    const bool shared = subscripts.m_shared_others;
    std::vector<int64_t> shared_index(shared ? subscripts.m_others.size() * arity : 0, 0);
    // Each of the other components is hashed once, for its numbering, its lookup and its storing.
    std::vector<size_t> other_hashes(subscripts.m_others.size());
    for (size_t k = 0; k < other_hashes.size(); ++k) other_hashes[k] = SubscriptItemHash{}(subscripts.m_others[k]);
    // Room for them at every position at once, rather than growing step by
    // step; a set only ever grows (a reserve below its room would shrink it).
    if (fits > 0 && !other_hashes.empty()) {
        for (size_t i = 0; i < arity; ++i) {
            Entry::PositionIndex::ValueSet& set = entry.positions[i].set;
            const size_t wanted = set.size() + std::min(other_hashes.size(), fits);
            if (static_cast<float>(wanted) > static_cast<float>(set.bucket_count()) * set.max_load_factor()) {
                set.reserve(std::max(wanted, 2 * set.size()));
            }
        }
    }
    for (size_t k = 0; k < fits; ++k) {
        for (size_t i = 0; i < arity; ++i) {
            const size_t c = k * arity + i;
            const uint64_t bits = subscripts.m_bits[c];
            int64_t index = 0;
            switch (static_cast<Tag>(subscripts.m_tags[c])) {
                case Tag::Integer: index = entry.positions[i].index_of(model::Number::integer(std::bit_cast<int64_t>(bits))); break;
                case Tag::Float: index = entry.positions[i].index_of(model::Number::floating(std::bit_cast<double>(bits))); break;
                case Tag::Bool: index = entry.positions[i].index_of(SubscriptItem{bits != 0}); break;
                case Tag::Other:
                    if (shared) {
                        int64_t& known = shared_index[bits * arity + i];
                        if (known == 0) known = entry.positions[i].index_of(subscripts.m_others[bits], other_hashes[bits]) + 1;
                        index = known - 1;
                    } else {
                        index = entry.positions[i].index_of(subscripts.m_others[bits], other_hashes[bits]);
                    }
                    break;
            }
            out.component_indices.push_back(index);
        }
    }
    if (fits < n) {
        const ConstraintSubscript s = subscripts.at(fits);
        return Err(ConstraintNamespaceError{
            ConstraintNamespaceError::SubscriptSizeError{name, expected, s.size(), subscript_text(s)}});
    }
    if (n == 0) return out;
    // Second pass: known subscripts keep their ids, new ones take the next ids.
    if (!entry.arity_set) {
        entry.arity_set = arity;
        entry.arity = arity;
    }
    uint64_t counter = m_next_id;
    Entry::Group group;
    group.first_id = m_next_id;
    group.first = entry.groups.empty() ? 0 : entry.groups.back().first + entry.groups.back().count;
    group.origin = origin;
    const ConstraintOrigin* same_checked = nullptr;
    std::vector<uint64_t> fresh;
    // The stored definitions this call has met, one flag each, made at the
    // first one met: a subscript given again in the call takes the next older
    // equal definition, so a call made again takes the ids it took before.
    std::vector<uint8_t> met;
    absl::InlinedVector<uint64_t, 4> equal;
    out.ids.resize(n);
    for (size_t k = 0; k < n; ++k) {
        const Entry::Probe probe{subscripts.m_tags.data() + k * arity, subscripts.m_bits.data() + k * arity,
                                 &subscripts.m_others, other_hashes.data()};
        std::optional<uint64_t> found = entry.find(probe);
        if (found) {
            if (met.empty()) met.assign(entry.groups.back().first + entry.groups.back().count, 0);
            // The equal definitions, newest first; the oldest one not met yet.
            equal.assign(1, *found);
            if (!entry.hidden.empty()) {
                for (auto h = entry.hidden.find(*found); h != entry.hidden.end(); h = entry.hidden.find(h->second)) {
                    equal.push_back(h->second);
                }
            }
            found.reset();
            for (auto d = equal.rbegin(); d != equal.rend(); ++d) {
                if (met[*d] == 0) {
                    met[*d] = 1;
                    found = *d;
                    break;
                }
            }
        }
        if (found) {
            const Entry::Group& g = entry.group_of(*found);
            const auto& existing = g.origin;
            if (existing.get() != same_checked) {
                if (existing.get() != origin.get() && !existing->same_as(*origin)) {
                    return Err(ConstraintNamespaceError{ConstraintNamespaceError::ConflictingDefinition{
                        name, subscript_text(subscripts.at(k)), existing->text(), origin->text()}});
                }
                same_checked = existing.get();
            }
            out.ids[k] = g.first_id + (*found - g.first);
            continue;
        }
        out.ids[k] = counter++;
        fresh.push_back(k);
    }
    if (!fresh.empty()) {
        if (counter - group.first_id != fresh.size()) {
            throw InternalError("Internal error: id_range and new_defs must have the same length! (id_range.len() == " +
                                std::to_string(counter - group.first_id) +
                                ", new_defs.len() == " + std::to_string(fresh.size()));
        }
        group.count = fresh.size();
        entry.tags.reserve(entry.tags.size() + fresh.size() * arity);
        entry.bits.reserve(entry.bits.size() + fresh.size() * arity);
        grow_room(entry.others, std::min(subscripts.m_others.size(), fresh.size() * arity));
        grow_room(entry.other_hashes, std::min(subscripts.m_others.size(), fresh.size() * arity));
        // A shared component is stored once, its place plus one by its place in `m_others`.
        std::vector<uint64_t> stored(shared ? subscripts.m_others.size() : 0, 0);
        for (size_t k : fresh) {
            for (size_t i = 0; i < arity; ++i) {
                const size_t c = k * arity + i;
                const uint8_t tag = subscripts.m_tags[c];
                uint64_t bits = subscripts.m_bits[c];
                if (static_cast<Tag>(tag) == Tag::Other) {
                    if (shared && stored[bits] != 0) {
                        bits = stored[bits] - 1;
                    } else {
                        entry.others.push_back(subscripts.m_others[bits]);
                        entry.other_hashes.push_back(other_hashes[bits]);
                        if (shared) stored[bits] = entry.others.size();
                        bits = entry.others.size() - 1;
                    }
                }
                entry.tags.push_back(tag);
                entry.bits.push_back(bits);
            }
        }
        entry.groups.push_back(std::move(group));
        // A subscript given twice in one call stays with its later definition.
        const Entry::Group& added = entry.groups.back();
        entry.index_added(added.first, added.first + added.count);
        m_next_id = counter;
    }
    return out;
}

bool ConstraintNamespace::is_undefined(const std::string& name) const {
    auto e = m_entries.find(name);
    if (e == m_entries.end()) return true;
    // A call that failed may have numbered values other than integers.
    const Entry& entry = *e->second;
    return !entry.pending && !entry.texts_pending && entry.groups.empty() && std::all_of(entry.positions.begin(), entry.positions.end(),
                                               [](const Entry::PositionIndex& p) { return p.issued.empty(); });
}

std::optional<uint64_t> ConstraintNamespace::define_box(const std::string& name, std::span<const int64_t> low,
                                                        std::span<const uint64_t> extent,
                                                        std::shared_ptr<const ConstraintOrigin> origin) {
    if (!is_undefined(name) || low.empty() || low.size() != extent.size()) return std::nullopt;
    uint64_t count = 1;
    for (size_t i = 0; i < low.size(); ++i) {
        if (extent[i] == 0 || extent[i] > static_cast<uint64_t>(2 * kBoxLimit)) return std::nullopt;
        if (low[i] < -kBoxLimit || low[i] > kBoxLimit - static_cast<int64_t>(extent[i] - 1)) return std::nullopt;
        if (count > UINT64_MAX / extent[i]) return std::nullopt;
        count *= extent[i];
    }
    if (count > UINT64_MAX - m_next_id) return std::nullopt;
    auto& slot = m_entries[name];
    if (!slot) slot = std::make_unique<Entry>();
    const uint64_t first = m_next_id;
    slot->pending = Entry::Pending{std::vector<int64_t>(low.begin(), low.end()),
                                   std::vector<uint64_t>(extent.begin(), extent.end()), first, count, std::move(origin)};
    m_next_id += count;
    return first;
}

void ConstraintNamespace::settle(const std::string& name, Entry& entry) {
    Entry::Pending box = std::move(*entry.pending);
    entry.pending.reset();
    FlatSubscripts subscripts;
    std::vector<int64_t> key(box.extent.size());
    std::vector<uint64_t> bits(box.extent.size());
    for (uint64_t k = 0; k < box.count; ++k) {
        box.key_of(k, key.data());
        for (size_t i = 0; i < key.size(); ++i) bits[i] = std::bit_cast<uint64_t>(key[i]);
        subscripts.push_integers(bits);
    }
    // Defined now, as the call over the box defined them then.
    const uint64_t next = m_next_id;
    m_next_id = box.first_id;
    auto defined = define(name, subscripts, std::move(box.origin));
    m_next_id = next;
    if (!defined.ok() || defined->ids.empty() || defined->ids.front() != box.first_id) {
        throw InternalError("internal error: a box of constraint definitions could not be stored again");
    }
}

std::optional<uint64_t> ConstraintNamespace::find_id(const std::string& name,
                                                     const ConstraintSubscript& subscript) const {
    return finder(name).find(subscript);
}

ConstraintNamespace::Finder ConstraintNamespace::finder(const std::string& name) const {
    Finder out;
    if (auto e = m_entries.find(name); e != m_entries.end()) out.m_entry = e->second.get();
    return out;
}

std::optional<uint64_t> ConstraintNamespace::define_texts(const std::string& name,
                                                          std::shared_ptr<const TextSubscripts> subscripts,
                                                          std::shared_ptr<const ConstraintOrigin> origin) {
    if (!is_undefined(name) || subscripts == nullptr || subscripts->size() == 0) return std::nullopt;
    if (subscripts->size() > UINT64_MAX - m_next_id) return std::nullopt;
    auto& slot = m_entries[name];
    if (!slot) slot = std::make_unique<Entry>();
    const uint64_t first = m_next_id;
    m_next_id += subscripts->size();
    slot->texts_first_id = first;
    slot->texts_pending = std::move(subscripts);
    slot->texts_origin = std::move(origin);
    return first;
}

void ConstraintNamespace::settle_texts(const std::string& name, Entry& entry) {
    const std::shared_ptr<const TextSubscripts> texts = std::move(entry.texts_pending);
    entry.texts_pending.reset();
    // Each position's texts once, shared by the subscripts that hold them.
    FlatSubscripts subscripts;
    const size_t arity = texts->arity();
    std::vector<uint64_t> offset(arity, 0);
    for (size_t i = 0; i < arity; ++i) {
        offset[i] = subscripts.m_others.size();
        for (const std::string& text : texts->texts(i)) subscripts.m_others.push_back(SubscriptItem{text});
    }
    subscripts.m_count = texts->size();
    subscripts.m_arity = arity;
    subscripts.m_shared_others = true;
    subscripts.m_tags.assign(texts->size() * arity, static_cast<uint8_t>(Tag::Other));
    subscripts.m_bits.resize(texts->size() * arity);
    for (size_t k = 0; k < texts->size(); ++k) {
        for (size_t i = 0; i < arity; ++i) {
            subscripts.m_bits[k * arity + i] = offset[i] + static_cast<uint64_t>(texts->indices()[k * arity + i]);
        }
    }
    // Defined now, as the call over the texts defined them then.
    const uint64_t next = m_next_id;
    m_next_id = entry.texts_first_id;
    auto defined = define(name, subscripts, std::move(entry.texts_origin));
    m_next_id = next;
    if (!defined.ok() || defined->ids.size() != texts->size() || defined->ids.front() != entry.texts_first_id ||
        defined->component_indices != texts->indices()) {
        throw InternalError("internal error: constraint definitions over labels could not be stored again");
    }
}

std::optional<uint64_t> ConstraintNamespace::Finder::find(const ConstraintSubscript& subscript) {
    if (m_entry == nullptr) return std::nullopt;
    if (const auto& texts = m_entry->texts_pending) {
        const std::optional<size_t> k = texts->find(subscript);
        if (!k) return std::nullopt;
        return m_entry->texts_first_id + *k;
    }
    if (m_entry->pending) {
        // Numbers compare as doubles: a component equals a box integer when it is that integer's value.
        const Entry::Pending& box = *m_entry->pending;
        if (subscript.size() != box.extent.size()) return std::nullopt;
        absl::InlinedVector<int64_t, 4> key(subscript.size());
        for (size_t i = 0; i < key.size(); ++i) {
            // Only numbers are box integers.
            const auto* n = std::get_if<model::Number>(&subscript[i].item);
            if (n == nullptr) return std::nullopt;
            auto k = n->is_integer() ? box_key(static_cast<uint8_t>(Tag::Integer), std::bit_cast<uint64_t>(n->as_integer()))
                                     : box_key(static_cast<uint8_t>(Tag::Float), std::bit_cast<uint64_t>(n->as_float()));
            if (!k) return std::nullopt;
            key[i] = *k;
        }
        return box.id_of(key.data());
    }
    if (!m_entry->arity_set) return std::nullopt;
    const Entry& entry = *m_entry;
    if (subscript.size() != entry.arity) return std::nullopt;
    m_probe.clear();
    m_probe.push(subscript);
    const std::optional<uint64_t> f =
        entry.find(Entry::Probe{m_probe.m_tags.data(), m_probe.m_bits.data(), &m_probe.m_others});
    if (!f) return std::nullopt;
    const Entry::Group& g = entry.group_of(*f);
    return g.first_id + (*f - g.first);
}

//! Whether the lookups of a name answer from one box of integers alone.
bool ConstraintNamespace::whole_box(const Entry& e) { return e.pending && !e.texts_pending && e.groups.empty(); }

//! The definitions of an entry that is no whole box, one by one.
uint64_t ConstraintNamespace::loose_definitions(const Entry& e) {
    uint64_t loose = 0;
    if (e.texts_pending) loose += e.texts_pending->size();
    if (e.pending) loose += e.pending->count;
    for (const Entry::Group& g : e.groups) loose += g.count;
    return loose;
}

template <class Each>
void ConstraintNamespace::each_definition(const Entry& e, Each&& each) {
    if (const auto& texts = e.texts_pending) {
        for (size_t k = 0; k < texts->size(); ++k) {
            ConstraintSubscript s;
            s.reserve(texts->arity());
            for (size_t i = 0; i < texts->arity(); ++i) s.push_back(SubscriptItem{texts->text(k, i)});
            each(std::move(s), e.texts_first_id + k, e.texts_origin);
        }
        return;
    }
    if (const auto& box = e.pending) {
        std::vector<int64_t> key(box->extent.size());
        for (uint64_t k = 0; k < box->count; ++k) {
            box->key_of(k, key.data());
            ConstraintSubscript s;
            s.reserve(key.size());
            for (int64_t v : key) s.push_back(SubscriptItem{model::Number::integer(v)});
            each(std::move(s), box->first_id + k, box->origin);
        }
        return;
    }
    for (const Entry::Group& g : e.groups) {
        for (uint64_t p = 0; p < g.count; ++p) each(e.subscript(g.first + p), g.first_id + p, g.origin);
    }
}

std::optional<std::vector<ConstraintNamespace::NameLayout>> ConstraintNamespace::layout(uint64_t most) const {
    if (loose_definitions() > most) return std::nullopt;
    return layout();
}

uint64_t ConstraintNamespace::loose_definitions() const {
    uint64_t loose = 0;
    for (const auto& [name, entry] : m_entries) {
        if (!whole_box(*entry)) loose += loose_definitions(*entry);
    }
    return loose;
}

std::vector<ConstraintNamespace::NameLayout> ConstraintNamespace::layout() const {
    // The entries are put in name order first and written out once each,
    // straight from where they are: no name is looked up again.
    std::vector<std::pair<std::string_view, const Entry*>> named;
    named.reserve(m_entries.size());
    for (const auto& [name, entry] : m_entries) named.emplace_back(name, entry.get());
    std::sort(named.begin(), named.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<NameLayout> out(named.size());
    for (size_t k = 0; k < named.size(); ++k) {
        NameLayout& layout = out[k];
        const Entry& entry = *named[k].second;
        layout.name = named[k].first;
        if (whole_box(entry)) {
            layout.low = entry.pending->low;
            layout.extent = entry.pending->extent;
            layout.first_id = entry.pending->first_id;
            continue;
        }
        const uint64_t count = loose_definitions(entry);
        layout.subscripts.reserve(count);
        layout.ids.reserve(count);
        each_definition(entry, [&](ConstraintSubscript&& subscript, uint64_t id, const auto&) {
            layout.subscripts.push_back(std::move(subscript));
            layout.ids.push_back(id);
        });
    }
    return out;
}

bool ConstraintNamespace::has_layout(const std::vector<NameLayout>& kept, uint64_t most) const {
    if (kept.size() != m_entries.size()) return false;
    uint64_t loose = 0;
    for (const auto& [name, entry] : m_entries) {
        // `kept` is sorted by name, each name once: every entry meets its own.
        auto at = std::lower_bound(kept.begin(), kept.end(), name,
                                   [](const NameLayout& l, const std::string& n) { return l.name < n; });
        if (at == kept.end() || at->name != name) return false;
        if (whole_box(*entry)) {
            const Entry::Pending& box = *entry->pending;
            if (at->low != box.low || at->extent != box.extent || at->first_id != box.first_id ||
                !at->subscripts.empty() || !at->ids.empty()) {
                return false;
            }
            continue;
        }
        loose += loose_definitions(*entry);
        if (loose > most || !at->low.empty() || !at->extent.empty() || at->first_id != 0) return false;
        if (at->ids.size() != at->subscripts.size()) return false;
        // Compared in place, in order: the entry at hand is not looked up again.
        size_t k = 0;
        bool same = true;
        each_definition(*entry, [&](ConstraintSubscript&& subscript, uint64_t id, const auto&) {
            same = same && k < at->ids.size() && at->ids[k] == id && at->subscripts[k] == subscript;
            ++k;
        });
        if (!same || k != at->ids.size()) return false;
    }
    return true;
}

Result<std::vector<ConstraintNamespace::Definition>, ConstraintNamespaceError>
ConstraintNamespace::definitions_of(const std::string& name) const {
    auto e = m_entries.find(name);
    if (e == m_entries.end()) {
        return Err(ConstraintNamespaceError{ConstraintNamespaceError::UnknownName{name}});
    }
    std::vector<Definition> out;
    each_definition(*e->second, [&](ConstraintSubscript&& subscript, uint64_t id,
                                    const std::shared_ptr<const ConstraintOrigin>& origin) {
        out.push_back(Definition{std::move(subscript), id, origin});
    });
    return out;
}

}  // namespace tovelin::compiler
