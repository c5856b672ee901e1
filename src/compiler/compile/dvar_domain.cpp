// compiler/compile/dvar_domain.cpp - element order, membership, positions and texts of domains.
#include "compiler/compile/dvar_domain.h"

#include <algorithm>
#include <array>
#include <mutex>
#include <ranges>
#include <stdexcept>
#include <utility>

#include <fmt/format.h>

#include "common/flat_hash.h"
#include "common/hash.h"
#include "common/huge_pages.h"
#include "common/internal_error.h"
#include "model/containers/parameter_value.h"

namespace tovelin::compiler {

namespace {

//! a * b, or nothing when it overflows.
std::optional<uint64_t> checked_mul(uint64_t a, uint64_t b) {
    if (a != 0 && b > UINT64_MAX / a) return std::nullopt;
    return a * b;
}

uint64_t product_or_stop(uint64_t a, uint64_t b) {
    auto p = checked_mul(a, b);
    // More elements than 64-bit positions can count: a limit of the system, not a fault.
    if (!p) throw std::overflow_error("decision variable domain is too large");
    return *p;
}

}  // namespace

// ---- shapes ---------------------------------------------------------------------------------

uint64_t ShapeDomain::size() const {
    uint64_t n = 1;
    for (uint64_t d : dims) {
        if (d == 0) return 0;
    }
    for (uint64_t d : dims) n = product_or_stop(n, d);
    return n;
}

std::optional<std::vector<uint64_t>> ShapeDomain::multi_index(uint64_t j) const {
    if (j >= size()) return std::nullopt;
    std::vector<uint64_t> out(dims.size());
    for (size_t axis = dims.size(); axis-- > 0;) {
        out[axis] = j % dims[axis];
        j /= dims[axis];
    }
    return out;
}

std::optional<KeyTuple> ShapeDomain::keys_at(uint64_t j) const {
    auto index = multi_index(j);
    if (!index) return std::nullopt;
    KeyTuple out;
    out.reserve(index->size());
    for (uint64_t i : *index) out.emplace_back(static_cast<int64_t>(i));
    return out;
}

std::optional<uint64_t> ShapeDomain::offset_of(const KeyTuple& k) const {
    if (k.size() != dims.size()) return std::nullopt;
    uint64_t offset = 0;
    for (size_t axis = 0; axis < dims.size(); ++axis) {
        const auto* i = std::get_if<int64_t>(&k[axis]);
        if (!i || *i < 0 || static_cast<uint64_t>(*i) >= dims[axis]) return std::nullopt;
        offset = offset * dims[axis] + static_cast<uint64_t>(*i);
    }
    return offset;
}

std::string ShapeDomain::text() const { return fmt::format("({})", fmt::join(dims, ",")); }

// ---- key domains ----------------------------------------------------------------------------

uint64_t DictKeysDomain::Axis::size() const {
    if (const auto* r = std::get_if<RangeNat>(&axis)) return r->n;
    if (const auto* v = std::get_if<Variants>(&axis)) return v->texts.size();
    return std::get<CatLabel>(axis).labels->labels.size();
}

DictKeysDomain DictKeysDomain::product(std::vector<Axis> axes) {
    DictKeysDomain d;
    d.m_by_position.assign(axes.size(), 0);
    for (size_t i = 0; i < axes.size(); ++i) {
        const auto* labels = std::get_if<Axis::CatLabel>(&axes[i].axis);
        if (labels == nullptr) continue;
        bool integers = false, texts = false;
        for (const model::PrimitiveKey& label : labels->labels->labels) {
            (std::holds_alternative<int64_t>(label.value) ? integers : texts) = true;
            if (integers && texts) break;
        }
        d.m_by_position[i] = integers && texts;
    }
    d.m_product = std::move(axes);
    return d;
}

namespace {

//! The key part that a part held by its label's position stands for (the
//! part itself without labels).
SubscriptKey held_part(const model::CategoryLabelDef* labels, int64_t part) {
    if (labels == nullptr) return part;
    const model::PrimitiveKey& label = *(labels->labels.begin() + static_cast<ptrdiff_t>(part));
    if (const auto* i = std::get_if<int64_t>(&label.value)) return *i;
    return std::get<std::string>(label.value);
}

}  // namespace

DictKeysDomain DictKeysDomain::from_key_tuples(OrderedSet<KeyTuple, KeyTupleHash> tuples) {
    DictKeysDomain d;
    if (!tuples.empty()) {
        const KeyTuple& first = *tuples.begin();
        d.m_position_index.resize(first.size());
        // A position where any key has a text numbers its parts by first
        // occurrence; one where every key has an integer keeps the integers.
        for (const KeyTuple& t : tuples) {
            for (size_t i = 0; i < t.size() && i < d.m_position_index.size(); ++i) {
                if (!d.m_position_index[i] && std::holds_alternative<std::string>(t[i])) d.m_position_index[i].emplace();
            }
        }
        // Each tuple's subscripts found as its components are numbered: the
        // numbers vesk_subscripts_of finds for it later.
        const size_t arity = first.size();
        bool even = true;
        d.m_subscripts.reserve(tuples.size() * arity);
        for (const KeyTuple& t : tuples) {
            even = even && t.size() == arity;
            for (size_t i = 0; i < t.size() && i < d.m_position_index.size(); ++i) {
                if (d.m_position_index[i]) {
                    auto [at, _] = d.m_position_index[i]->insert(t[i]);
                    if (even) d.m_subscripts.push_back(static_cast<int64_t>(at - d.m_position_index[i]->begin()));
                } else if (even) {
                    d.m_subscripts.push_back(std::get<int64_t>(t[i]));
                }
            }
        }
        if (!even) d.m_subscripts = {};
    }
    d.m_tuples = std::move(tuples);
    return d;
}

namespace {

//! Marks in `repeated` (one per tuple) the tuples of the `count` of `arity`
//! integers at `parts` that an earlier one equals, or leaves it empty when
//! none does, told without hashing where each position's integers lie in a
//! short range (node numbers, labels by their positions): the tuples are
//! counted into groups by their first part, then each group, in tuple
//! order, marks off the second parts it has met. False where it cannot tell
//! so (a long range, or more than two parts).
bool repeats_in_short_ranges(uint32_t arity, const int64_t* parts, size_t count, std::vector<uint8_t>& repeated) {
    if (arity == 0 || arity > 2 || count == 0) return false;
    int64_t low[2] = {parts[0], arity > 1 ? parts[1] : 0};
    int64_t high[2] = {low[0], low[1]};
    for (size_t i = 0; i < count; ++i) {
        for (uint32_t k = 0; k < arity; ++k) {
            const int64_t v = parts[i * arity + k];
            low[k] = std::min(low[k], v);
            high[k] = std::max(high[k], v);
        }
    }
    uint64_t span[2] = {0, 0};
    for (uint32_t k = 0; k < arity; ++k) {
        span[k] = static_cast<uint64_t>(high[k]) - static_cast<uint64_t>(low[k]);
        // Offsets and group numbers are 32-bit.
        if (span[k] > 2 * static_cast<uint64_t>(count) + 1024 || span[k] >= UINT32_MAX - 1) return false;
    }
    auto offset = [&](size_t i, uint32_t k) {
        return static_cast<size_t>(static_cast<uint64_t>(parts[i * arity + k]) - static_cast<uint64_t>(low[k]));
    };
    repeated.clear();
    auto mark = [&](size_t i) {
        if (repeated.empty()) repeated.assign(count, 0);
        repeated[i] = 1;
    };
    if (arity == 1) {
        std::vector<uint8_t> seen(static_cast<size_t>(span[0]) + 1, 0);
        for (size_t i = 0; i < count; ++i) {
            uint8_t& s = seen[offset(i, 0)];
            if (s != 0) mark(i);
            s = 1;
        }
        return true;
    }
    // The tuples grouped by their first part, in tuple order within a group, each with its second part.
    std::vector<uint32_t> starts(static_cast<size_t>(span[0]) + 2, 0);
    for (size_t i = 0; i < count; ++i) ++starts[offset(i, 0) + 1];
    for (size_t g = 1; g < starts.size(); ++g) starts[g] += starts[g - 1];
    struct Placed {
        uint32_t tuple;
        uint32_t second;
    };
    std::vector<Placed> order(count);
    {
        std::vector<uint32_t> next(starts.begin(), starts.end() - 1);
        for (size_t i = 0; i < count; ++i) {
            order[next[offset(i, 0)]++] = Placed{static_cast<uint32_t>(i), static_cast<uint32_t>(offset(i, 1))};
        }
    }
    // The group that last met each second part.
    std::vector<uint32_t> met(static_cast<size_t>(span[1]) + 1, UINT32_MAX);
    for (size_t g = 0; g + 1 < starts.size(); ++g) {
        for (uint32_t at = starts[g]; at < starts[g + 1]; ++at) {
            uint32_t& m = met[order[at].second];
            if (m == g) mark(order[at].tuple);
            m = static_cast<uint32_t>(g);
        }
    }
    return true;
}

}  // namespace

//! The distinct tuples in first-occurrence order, `arity` integers each, and
//! a hash set of their positions (see keep_distinct for when it is made).
struct DictKeysDomain::IntegerKeys {
    uint32_t arity = 0;
    uint64_t count = 0;
    //! The kept tuples' integers: `parts`, or the given ones themselves
    //! where all are kept and `owner` keeps them.
    std::span<const int64_t> kept;
    std::vector<int64_t> parts;
    std::shared_ptr<const void> owner;

    const int64_t* at(uint32_t position) const { return kept.data() + static_cast<size_t>(position) * arity; }
    //! A tuple's hash from its integers: the same for a stored tuple and a probe.
    static size_t hash(const int64_t* tuple, uint32_t arity) {
        WordMix h(arity);
        for (uint32_t i = 0; i < arity; ++i) h.add(static_cast<uint64_t>(tuple[i]));
        return static_cast<size_t>(h.finish());
    }
    //! A tuple looked up by its integers.
    struct Probe {
        const int64_t* tuple;
    };
    struct Hash {
        using is_transparent = void;
        const IntegerKeys* keys;
        size_t operator()(uint32_t position) const { return hash(keys->at(position), keys->arity); }
        size_t operator()(const Probe& p) const { return hash(p.tuple, keys->arity); }
    };
    struct Eq {
        using is_transparent = void;
        const IntegerKeys* keys;
        bool operator()(uint32_t a, uint32_t b) const {
            return std::equal(keys->at(a), keys->at(a) + keys->arity, keys->at(b));
        }
        bool operator()(uint32_t a, const Probe& p) const { return std::equal(p.tuple, p.tuple + keys->arity, keys->at(a)); }
        bool operator()(const Probe& p, uint32_t a) const { return (*this)(a, p); }
    };
    KeyTuple tuple(uint64_t j) const {
        const int64_t* t = at(static_cast<uint32_t>(j));
        return KeyTuple(t, t + arity);
    }

    //! Keeps the distinct tuples of `given` (`arity` set), each at its first
    //! occurrence. Where counting tells the repeats, the others are taken in
    //! their order and their set is made on the first lookup (a compile that
    //! reads the keys by position never makes it); any other tuples are put
    //! into the set one by one, a repeated one taken back. Where `given_owner`
    //! keeps `given` and no tuple repeats, the tuples are read where they are.
    void keep_distinct(std::span<const int64_t> given, std::shared_ptr<const void> given_owner = nullptr) {
        const size_t n = given.size() / arity;
        std::vector<uint8_t> repeated;
        if (repeats_in_short_ranges(arity, given.data(), n, repeated)) {
            count = n;
            if (repeated.empty() && given_owner) {
                owner = std::move(given_owner);
                kept = given;
                return;
            }
            // A long list's fresh buffer is filled front to back: huge pages fault far less.
            parts.reserve(given.size());
            advise_huge_pages(parts.data(), given.size() * sizeof(int64_t));
            if (repeated.empty()) {
                parts.assign(given.begin(), given.end());
            } else {
                for (size_t i = 0; i < n; ++i) {
                    if (!repeated[i]) parts.insert(parts.end(), given.begin() + i * arity, given.begin() + (i + 1) * arity);
                }
            }
            count = parts.size() / arity;
            kept = parts;
            return;
        }
        parts.assign(given.begin(), given.end());
        kept = parts;
        std::call_once(m_hashed, [&] {
            m_positions.reserve(n);
            size_t distinct = 0;
            for (size_t i = 0; i < n; ++i) {
                // Moved down to the next key's place, which is at or before its own.
                if (distinct != i) std::copy_n(parts.data() + i * arity, arity, parts.data() + distinct * arity);
                if (m_positions.insert(static_cast<uint32_t>(distinct)).second) ++distinct;
            }
            count = distinct;
            parts.resize(distinct * arity);
        });
        kept = parts;
    }
    //! The set of positions, made once.
    const FlatHashSet<uint32_t, Hash, Eq>& positions() const {
        // Domains are read from several threads.
        std::call_once(m_hashed, [&] {
            m_positions.reserve(static_cast<size_t>(count));
            for (uint64_t k = 0; k < count; ++k) m_positions.insert(static_cast<uint32_t>(k));
        });
        return m_positions;
    }

private:
    mutable std::once_flag m_hashed;
    mutable FlatHashSet<uint32_t, Hash, Eq> m_positions{0, Hash{this}, Eq{this}};
};

DictKeysDomain DictKeysDomain::from_integer_tuples(uint32_t arity, std::span<const int64_t> parts) {
    auto keys = std::make_shared<IntegerKeys>();
    keys->arity = arity;
    const size_t count = arity == 0 ? 0 : parts.size() / arity;
    // Positions are 32-bit: a longer list keeps the general form.
    if (arity == 0 || count == 0 || count >= UINT32_MAX) {
        OrderedSet<KeyTuple, KeyTupleHash> tuples;
        for (size_t i = 0; i < count; ++i) tuples.insert(KeyTuple(parts.data() + i * arity, parts.data() + (i + 1) * arity));
        return from_key_tuples(std::move(tuples));
    }
    keys->keep_distinct(parts);
    DictKeysDomain d;
    // Every position holds integers: their subscripts are the integers themselves.
    d.m_position_index.resize(arity);
    d.m_integers = std::move(keys);
    return d;
}

//! The labels of one category label as JSON texts put end to end: label
//! `p` is text[ends[p - 1], ends[p]) (from 0 for the first).
struct DictKeysDomain::LabelJson {
    std::vector<uint32_t> ends;
    std::string text;
    uint32_t longest = 0;

    //! Null when the texts do not fit 32-bit offsets.
    static std::shared_ptr<const LabelJson> of(const model::CategoryLabelDef& labels) {
        auto out = std::make_shared<LabelJson>();
        out->ends.reserve(labels.labels.size());
        // Each label written where it is held, in position order.
        for (const model::PrimitiveKey& label : labels.labels) {
            if (const auto* i = std::get_if<int64_t>(&label.value)) {
                append_key_part_json(*i, out->text);
            } else {
                model::append_json_string(std::get<std::string>(label.value), out->text);
            }
            if (out->text.size() > UINT32_MAX) return nullptr;
            const uint32_t begin = out->ends.empty() ? 0 : out->ends.back();
            out->ends.push_back(static_cast<uint32_t>(out->text.size()));
            out->longest = std::max(out->longest, out->ends.back() - begin);
        }
        return out;
    }
    std::string_view at(int64_t position) const {
        const auto p = static_cast<size_t>(position);
        const uint32_t begin = p == 0 ? 0 : ends[p - 1];
        return std::string_view(text).substr(begin, ends[p] - begin);
    }
};

DictKeysDomain DictKeysDomain::from_label_tuples(const model::IntegerTuples& held, std::shared_ptr<const void> owner) {
    const uint32_t arity = held.arity();
    const size_t count = held.size();
    const std::vector<int64_t>& parts = held.parts();
    // Positions are 32-bit: a longer list keeps the general form.
    if (count == 0 || count >= UINT32_MAX) {
        OrderedSet<KeyTuple, KeyTupleHash> tuples;
        for (size_t i = 0; i < count; ++i) {
            KeyTuple key(arity);
            for (uint32_t k = 0; k < arity; ++k) key[k] = held_part(held.labels_of(k), parts[i * arity + k]);
            tuples.insert(std::move(key));
        }
        return from_key_tuples(std::move(tuples));
    }
    // The distinct tuples by their held parts, each at its first occurrence.
    auto keys = std::make_shared<IntegerKeys>();
    keys->arity = arity;
    keys->keep_distinct(parts, std::move(owner));
    const std::span<const int64_t> kept = keys->kept;
    DictKeysDomain d;
    d.m_label_defs = held.label_defs();
    d.m_position_index.resize(arity);
    // A position where any key has a text numbers its parts by first
    // occurrence, each label numbered once by its position among its labels;
    // one where every key has an integer keeps the integers.
    std::vector<std::vector<int64_t>>& numbers = d.m_label_numbers;
    numbers.resize(arity);
    for (uint32_t k = 0; k < arity; ++k) {
        const model::CategoryLabelDef* labels = held.labels_of(k);
        if (labels == nullptr) continue;
        std::vector<bool> text(labels->labels.size());
        size_t at = 0;
        for (const model::PrimitiveKey& label : labels->labels) text[at++] = std::holds_alternative<std::string>(label.value);
        for (size_t i = k; i < kept.size(); i += arity) {
            if (!text[static_cast<size_t>(kept[i])]) continue;
            numbers[k].assign(labels->labels.size(), -1);
            break;
        }
    }
    std::vector<int64_t> met(arity, 0);
    d.m_subscripts.reserve(kept.size());
    advise_huge_pages(d.m_subscripts.data(), kept.size() * sizeof(int64_t));
    // Each position's numbering table (null where the integers are kept),
    // read through pointers taken once: the loop's stores of integers cannot
    // then make it read the tables' places again.
    std::vector<int64_t*> numbering(arity, nullptr);
    for (uint32_t k = 0; k < arity; ++k) {
        if (!numbers[k].empty()) numbering[k] = numbers[k].data();
    }
    // Appended in order into the room reserved: written once, never zeroed first.
    std::vector<int64_t>& out = d.m_subscripts;
    const int64_t* const from = kept.data();
    const size_t total = kept.size();
    size_t i = 0;
    if (arity == 2 && numbering[0] != nullptr && numbering[1] != nullptr) {
        // Pairs numbered at both positions (an edge list's): the two tables
        // and counters held in registers, the numbers of a pair appended together.
        int64_t* const first = numbering[0];
        int64_t* const second = numbering[1];
        int64_t met_first = met[0];
        int64_t met_second = met[1];
        // Made a block at a time on the stack and appended block by block.
        constexpr size_t kBlock = 512;
        int64_t block[kBlock];
        while (i < total) {
            const size_t end = std::min(total, i + kBlock);
            size_t n = 0;
            for (; i < end; i += 2) {
                int64_t& a = first[static_cast<size_t>(from[i])];
                if (a < 0) a = met_first++;
                block[n++] = a;
                int64_t& b = second[static_cast<size_t>(from[i + 1])];
                if (b < 0) b = met_second++;
                block[n++] = b;
            }
            out.insert(out.end(), block, block + n);
        }
        met[0] = met_first;
        met[1] = met_second;
    }
    for (; i < total; i += arity) {
        for (uint32_t k = 0; k < arity; ++k) {
            const int64_t part = from[i + k];
            if (numbering[k] == nullptr) {
                out.push_back(std::get<int64_t>(held_part(held.labels_of(k), part)));
                continue;
            }
            int64_t& number = numbering[k][static_cast<size_t>(part)];
            if (number < 0) number = met[k]++;
            out.push_back(number);
        }
    }
    // Each category label's texts, once for the positions that hold it.
    d.m_label_json.resize(arity);
    for (uint32_t k = 0; k < arity; ++k) {
        const model::CategoryLabelDef* labels = held.labels_of(k);
        if (labels == nullptr) continue;
        for (uint32_t other = 0; other < k && !d.m_label_json[k]; ++other) {
            if (held.labels_of(other) == labels) d.m_label_json[k] = d.m_label_json[other];
        }
        if (!d.m_label_json[k]) d.m_label_json[k] = LabelJson::of(*labels);
        // Texts too long for the table: the keys are written from their tuples.
        if (!d.m_label_json[k]) {
            d.m_label_json.clear();
            break;
        }
    }
    d.m_label_keys = std::move(keys);
    return d;
}

KeyTuple DictKeysDomain::label_tuple(uint64_t j) const {
    const int64_t* at = m_label_keys->at(static_cast<uint32_t>(j));
    KeyTuple out(m_label_keys->arity);
    for (uint32_t k = 0; k < m_label_keys->arity; ++k) out[k] = held_part(m_label_defs[k].get(), at[k]);
    return out;
}

uint64_t DictKeysDomain::size() const {
    if (m_integers) return m_integers->count;
    if (m_label_keys) return m_label_keys->count;
    if (!m_product) return m_tuples.size();
    uint64_t n = 1;
    for (const Axis& a : *m_product) {
        if (a.size() == 0) return 0;
    }
    for (const Axis& a : *m_product) n = product_or_stop(n, a.size());
    return n;
}

size_t DictKeysDomain::arity() const {
    if (m_integers) return m_integers->arity;
    if (m_label_keys) return m_label_keys->arity;
    if (m_product) return m_product->size();
    return m_tuples.empty() ? 0 : m_tuples.begin()->size();
}

namespace {

//! The digit of one component on one axis, or nothing when the axis does not hold it.
std::optional<uint64_t> axis_digit(const DictKeysDomain::Axis& a, const SubscriptKey& c) {
    using Axis = DictKeysDomain::Axis;
    if (const auto* r = std::get_if<Axis::RangeNat>(&a.axis)) {
        const auto* i = std::get_if<int64_t>(&c);
        if (!i || *i < 0 || static_cast<uint64_t>(*i) >= r->n) return std::nullopt;
        return static_cast<uint64_t>(*i);
    }
    if (const auto* v = std::get_if<Axis::Variants>(&a.axis)) {
        const auto* s = std::get_if<std::string>(&c);
        if (!s) return std::nullopt;
        auto it = v->texts.find(*s);
        if (it == v->texts.end()) return std::nullopt;
        return static_cast<uint64_t>(it - v->texts.begin());
    }
    // A category label holds integers and texts; the component must equal one of them.
    const auto& labels = std::get<Axis::CatLabel>(a.axis).labels->labels;
    model::PrimitiveKey key{std::holds_alternative<int64_t>(c) ? model::PrimitiveKey{std::get<int64_t>(c)}
                                                                : model::PrimitiveKey{std::get<std::string>(c)}};
    auto it = labels.find(key);
    if (it == labels.end()) return std::nullopt;
    return static_cast<uint64_t>(it - labels.begin());
}

SubscriptKey axis_component(const DictKeysDomain::Axis& a, uint64_t digit) {
    using Axis = DictKeysDomain::Axis;
    if (std::holds_alternative<Axis::RangeNat>(a.axis)) return static_cast<int64_t>(digit);
    if (const auto* v = std::get_if<Axis::Variants>(&a.axis)) return *(v->texts.begin() + static_cast<ptrdiff_t>(digit));
    const auto& label = *(std::get<Axis::CatLabel>(a.axis).labels->labels.begin() + static_cast<ptrdiff_t>(digit));
    if (const auto* i = std::get_if<int64_t>(&label.value)) return *i;
    return std::get<std::string>(label.value);
}

}  // namespace

std::optional<uint64_t> DictKeysDomain::index_of(const KeyTuple& k) const {
    if (k.size() != arity()) return std::nullopt;
    if (m_integers) {
        std::array<int64_t, 16> small{};
        std::vector<int64_t> large;
        int64_t* probe = k.size() <= small.size() ? small.data() : (large.resize(k.size()), large.data());
        for (size_t i = 0; i < k.size(); ++i) {
            const auto* n = std::get_if<int64_t>(&k[i]);
            if (n == nullptr) return std::nullopt;
            probe[i] = *n;
        }
        auto it = m_integers->positions().find(IntegerKeys::Probe{probe});
        if (it == m_integers->positions().end()) return std::nullopt;
        return *it;
    }
    if (m_label_keys) {
        // Each label by its position among its labels, then the tuple of positions.
        std::array<int64_t, 16> small{};
        std::vector<int64_t> large;
        int64_t* probe = k.size() <= small.size() ? small.data() : (large.resize(k.size()), large.data());
        for (size_t i = 0; i < k.size(); ++i) {
            const model::CategoryLabelDef* labels = m_label_defs[i].get();
            const auto* n = std::get_if<int64_t>(&k[i]);
            if (labels == nullptr) {
                if (n == nullptr) return std::nullopt;
                probe[i] = *n;
                continue;
            }
            const model::PrimitiveKey label = n != nullptr ? model::PrimitiveKey{*n}
                                                           : model::PrimitiveKey{std::get<std::string>(k[i])};
            auto it = labels->labels.find(label);
            if (it == labels->labels.end()) return std::nullopt;
            probe[i] = static_cast<int64_t>(it - labels->labels.begin());
        }
        auto it = m_label_keys->positions().find(IntegerKeys::Probe{probe});
        if (it == m_label_keys->positions().end()) return std::nullopt;
        return *it;
    }
    if (!m_product) {
        auto it = m_tuples.find(k);
        if (it == m_tuples.end()) return std::nullopt;
        return static_cast<uint64_t>(it - m_tuples.begin());
    }
    uint64_t offset = 0;
    for (size_t i = 0; i < k.size(); ++i) {
        const Axis& a = (*m_product)[i];
        auto digit = axis_digit(a, k[i]);
        if (!digit) return std::nullopt;
        offset = offset * a.size() + *digit;
    }
    return offset;
}

std::optional<KeyTuple> DictKeysDomain::keys_at(uint64_t j) const {
    if (j >= size()) return std::nullopt;
    if (m_integers) return m_integers->tuple(j);
    if (m_label_keys) return label_tuple(j);
    if (!m_product) return *(m_tuples.begin() + static_cast<ptrdiff_t>(j));
    KeyTuple out(m_product->size());
    for (size_t axis = m_product->size(); axis-- > 0;) {
        const Axis& a = (*m_product)[axis];
        out[axis] = axis_component(a, j % a.size());
        j /= a.size();
    }
    return out;
}

std::optional<std::vector<int64_t>> DictKeysDomain::vesk_subscripts(uint64_t j) const {
    auto keys = keys_at(j);
    if (!keys) return std::nullopt;
    std::vector<int64_t> out;
    if (!vesk_subscripts_of(*keys, out)) return std::nullopt;
    return out;
}

bool DictKeysDomain::element_at(uint64_t j, KeyTuple& keys, std::vector<int64_t>& out) const {
    if (j >= size()) return false;
    if (m_integers) {
        const int64_t* at = m_integers->at(static_cast<uint32_t>(j));
        keys.assign(at, at + m_integers->arity);
        out.assign(at, at + m_integers->arity);
        return true;
    }
    if (m_label_keys) {
        keys = label_tuple(j);
        const int64_t* at = m_subscripts.data() + j * m_label_keys->arity;
        out.assign(at, at + m_label_keys->arity);
        return true;
    }
    if (m_product || m_subscripts.empty()) {
        std::optional<KeyTuple> k = keys_at(j);
        if (!k || !vesk_subscripts_of(*k, out)) return false;
        keys = std::move(*k);
        return true;
    }
    keys = *(m_tuples.begin() + static_cast<ptrdiff_t>(j));
    const size_t n = keys.size();
    const int64_t* at = m_subscripts.data() + j * n;
    out.assign(at, at + n);
    return true;
}

bool DictKeysDomain::vesk_subscripts_of(const KeyTuple& keys, std::vector<int64_t>& out) const {
    out.clear();
    out.reserve(keys.size());
    for (size_t i = 0; i < keys.size(); ++i) {
        const SubscriptKey& c = keys[i];
        if (m_product) {
            // An integer gives its own value, a text its position on its axis;
            // on an axis of labels mixing both, every component its position.
            if (i >= m_product->size()) return false;
            const auto* n = std::get_if<int64_t>(&c);
            if (n != nullptr && m_by_position[i] == 0) {
                out.push_back(*n);
                continue;
            }
            auto digit = axis_digit((*m_product)[i], c);
            if (!digit) return false;
            out.push_back(static_cast<int64_t>(*digit));
            continue;
        }
        if (m_label_keys) {
            // A label by its position among its labels, then that position's number for it.
            if (i >= m_label_numbers.size()) return false;
            const auto* n = std::get_if<int64_t>(&c);
            if (m_label_numbers[i].empty()) {
                if (!n) return false;
                out.push_back(*n);
                continue;
            }
            const model::CategoryLabelDef& labels = *m_label_defs[i];
            auto it = labels.labels.find(n != nullptr ? model::PrimitiveKey{*n} : model::PrimitiveKey{std::get<std::string>(c)});
            if (it == labels.labels.end()) return false;
            const int64_t number = m_label_numbers[i][static_cast<size_t>(it - labels.labels.begin())];
            if (number < 0) return false;
            out.push_back(number);
            continue;
        }
        if (i >= m_position_index.size()) return false;
        if (!m_position_index[i]) {
            const auto* n = std::get_if<int64_t>(&c);
            if (!n) return false;
            out.push_back(*n);
            continue;
        }
        auto it = m_position_index[i]->find(c);
        if (it == m_position_index[i]->end()) return false;
        out.push_back(static_cast<int64_t>(it - m_position_index[i]->begin()));
    }
    return true;
}

const std::vector<int64_t>* DictKeysDomain::integer_parts() const {
    return m_integers ? &m_integers->parts : nullptr;
}

bool DictKeysDomain::label_parts(std::span<const int64_t>& parts,
                                 std::span<const std::shared_ptr<const model::CategoryLabelDef>>& labels) const {
    if (!m_label_keys) return false;
    parts = m_label_keys->kept;
    labels = m_label_defs;
    return true;
}

const std::vector<int64_t>* DictKeysDomain::label_subscripts() const {
    return m_label_keys && !m_label_json.empty() ? &m_subscripts : nullptr;
}

std::string_view DictKeysDomain::label_part_json(uint64_t j, uint32_t k) const {
    const LabelJson* texts = m_label_json[k].get();
    if (texts == nullptr) return {};
    return texts->at(m_label_keys->at(static_cast<uint32_t>(j))[k]);
}

bool DictKeysDomain::label_texts(uint32_t k, LabelTexts& out) const {
    if (!m_label_keys || k >= m_label_json.size() || m_label_json[k] == nullptr) return false;
    const LabelJson& texts = *m_label_json[k];
    out.held = m_label_keys->kept.data();
    out.ends = texts.ends.data();
    out.text = texts.text.data();
    out.longest = texts.longest;
    return true;
}

void DictKeysDomain::append_label_key_json(uint64_t j, std::string& out) const {
    const int64_t* subscripts = m_subscripts.data() + j * m_label_keys->arity;
    out.push_back('[');
    for (uint32_t k = 0; k < m_label_keys->arity; ++k) {
        if (k) out.push_back(',');
        const std::string_view text = label_part_json(j, k);
        if (text.empty()) {
            append_key_part_json(subscripts[k], out);
        } else {
            out.append(text);
        }
    }
    out.push_back(']');
}

std::vector<KeyKind> DictKeysDomain::derive_key_kinds() const {
    std::vector<KeyKind> out;
    if (m_product) {
        for (const Axis& a : *m_product) {
            if (std::holds_alternative<Axis::RangeNat>(a.axis)) {
                out.push_back({KeyKind::Kind::Integer, {}});
            } else if (std::holds_alternative<Axis::Variants>(a.axis)) {
                out.push_back({KeyKind::Kind::Text, {}});
            } else {
                out.push_back({KeyKind::Kind::CategoryLabel, std::get<Axis::CatLabel>(a.axis).labels->name});
            }
        }
        return out;
    }
    if (m_integers) return std::vector<KeyKind>(m_integers->arity, KeyKind{KeyKind::Kind::Integer, {}});
    const KeyTuple first = m_label_keys ? label_tuple(0) : m_tuples.empty() ? KeyTuple{} : *m_tuples.begin();
    if (!m_label_keys && m_tuples.empty()) return out;
    for (const SubscriptKey& c : first) {
        out.push_back({std::holds_alternative<int64_t>(c) ? KeyKind::Kind::Integer : KeyKind::Kind::Text, {}});
    }
    return out;
}

std::string DictKeysDomain::text() const {
    if (m_product) {
        auto axes = *m_product | std::views::transform([](const Axis& a) {
                        if (const auto* r = std::get_if<Axis::RangeNat>(&a.axis)) return std::to_string(r->n);
                        if (const auto* v = std::get_if<Axis::Variants>(&a.axis))
                            return fmt::format("{{{}}}", fmt::join(v->texts, ", "));
                        return fmt::format("`{}`", std::get<Axis::CatLabel>(a.axis).labels->name.str());
                    });
        return fmt::format("({})", fmt::join(axes, ", "));
    }
    // The first three tuples, then an ellipsis for the rest.
    if (m_integers) {
        std::vector<std::string> first;
        for (uint64_t j = 0; j < std::min<uint64_t>(3, m_integers->count); ++j) first.push_back(key_tuple_text(m_integers->tuple(j)));
        return fmt::format("[{}{}]", fmt::join(first, ", "), m_integers->count > 3 ? ", ..." : "");
    }
    if (m_label_keys) {
        std::vector<std::string> first;
        for (uint64_t j = 0; j < std::min<uint64_t>(3, m_label_keys->count); ++j) first.push_back(key_tuple_text(label_tuple(j)));
        return fmt::format("[{}{}]", fmt::join(first, ", "), m_label_keys->count > 3 ? ", ..." : "");
    }
    auto shown = m_tuples | std::views::take(3) |
                 std::views::transform([](const KeyTuple& t) { return key_tuple_text(t); });
    return fmt::format("[{}{}]", fmt::join(shown, ", "), m_tuples.size() > 3 ? ", ..." : "");
}

// ---- either -----------------------------------------------------------------------------------

const DictKeysDomain* Domain::as_dict() const {
    const auto* d = std::get_if<std::shared_ptr<const DictKeysDomain>>(&domain);
    return d ? d->get() : nullptr;
}

uint64_t Domain::size() const { return as_shape() ? as_shape()->size() : as_dict()->size(); }

std::optional<uint64_t> Domain::offset_of(const KeyTuple& k) const {
    return as_shape() ? as_shape()->offset_of(k) : as_dict()->index_of(k);
}

std::optional<KeyTuple> Domain::keys_at(uint64_t j) const {
    return as_shape() ? as_shape()->keys_at(j) : as_dict()->keys_at(j);
}

std::string Domain::text() const { return as_shape() ? as_shape()->text() : as_dict()->text(); }

FixedValueDomain Domain::message_domain() const {
    if (const auto* s = as_shape()) return FixedValueDomain{FixedValueDomain::Shape{s->dims}};
    return FixedValueDomain{FixedValueDomain::Keys{as_dict()->text()}};
}

}  // namespace tovelin::compiler
