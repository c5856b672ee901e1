/*
 * Evaluates container primitives and "or" directly on terms of a TermDag, so a result is built as
 * another term in the same dag. Each primitive is a plain function that checks the argument count
 * and shapes, reads container children into local sorted buffers where order matters, and builds
 * its answer in canonical form; it gives no result when the arguments do not fit. The canonical
 * builders are shared by these functions and by outside callers, which is what makes equal
 * containers come out as the same term. Two lookup functions map a primitive's or constructor's
 * name to its validator through tables built on first use.
 */
#include "zarnic/core/term_validators.h"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "common/flat_hash.h"
#include <absl/container/inlined_vector.h>

#include "common/internal_error.h"

namespace tovelin::zarnic::core {

namespace {

using Terms = absl::InlinedVector<TermId, 8>;
using Entries = std::vector<std::pair<TermId, TermId>>;
using TermArgs = std::span<const TermId>;
using TermOut = std::optional<TermId>;

// These heads are matched when reading a term and written when building one. The lookup tables at
// the end spell the constructor names again as literals, so a renamed head has to change in both
// places.
constexpr std::string_view kSetOf = "set-of";
constexpr std::string_view kMapOf = "map-of";
constexpr std::string_view kMultisetOf = "multiset-of";
constexpr std::string_view kPair = "pair";
constexpr std::string_view kVecOf = "vec-of";
constexpr std::string_view kVecEmpty = "vec-empty";

// The kind is tested first, so the name is read from application nodes only.
bool is_app(const TermDag& dag, TermId t, std::string_view head) {
    return dag.kind(t) == TermDag::Kind::App && dag.name(t) == head;
}

bool less(const TermDag& dag, TermId a, TermId b) { return dag.compare_terms(a, b) < 0; }

// Sorted by the order of terms, each term once (equal terms are one node).
void sort_unique(const TermDag& dag, Terms& terms) {
    // The sort puts equal terms side by side, which std::unique needs because it drops only
    // adjacent repeats. For example b a b becomes a b b and then a b.
    std::stable_sort(terms.begin(), terms.end(), [&dag](TermId a, TermId b) { return less(dag, a, b); });
    terms.erase(std::unique(terms.begin(), terms.end()), terms.end());
}

// Needs `sorted` in the order of `less`, as sort_unique leaves it; on an unsorted list the binary
// search could miss a term that is there.
bool contains(const TermDag& dag, const Terms& sorted, TermId t) {
    return std::binary_search(sorted.begin(), sorted.end(), t, [&dag](TermId a, TermId b) { return less(dag, a, b); });
}

// The elements of a set argument, sorted and without repeats.
bool read_set(const TermDag& dag, TermId t, Terms& out) {
    // Children are sorted again even if the term is already canonical, so a set term built
    // elsewhere with repeats or in another order still reads correctly.
    if (!is_app(dag, t, kSetOf)) return false;
    auto children = dag.children(t);
    out.assign(children.begin(), children.end());
    sort_unique(dag, out);
    return true;
}

// The entries of key-value children sorted by key; of equal keys the later wins.
void sort_entries(const TermDag& dag, Entries& entries) {
    // Stability matters here: entries with equal keys must keep their incoming order, or "the
    // later wins" would not hold in the loop below.
    std::stable_sort(entries.begin(), entries.end(),
                     [&dag](const auto& a, const auto& b) { return less(dag, a.first, b.first); });
    Entries kept;
    kept.reserve(entries.size());
    for (const auto& e : entries) {
        if (!kept.empty() && kept.back().first == e.first) {
            // Overwriting the value keeps the last one of a run of equal keys. Entries (k2,a)
            // (k1,b) (k2,c) sort to (k1,b) (k2,a) (k2,c) and end as (k1,b) (k2,c).
            kept.back().second = e.second;
        } else {
            kept.push_back(e);
        }
    }
    entries = std::move(kept);
}

// Pairs up a flat key, value list in its given order, without sorting or merging keys. An odd
// length is refused before `out` is touched, which also keeps the i + 1 read in range.
bool entries_of(TermArgs keys_and_values, Entries& out) {
    if (keys_and_values.size() % 2 != 0) return false;
    out.clear();
    for (size_t i = 0; i < keys_and_values.size(); i += 2) out.emplace_back(keys_and_values[i], keys_and_values[i + 1]);
    return true;
}

// On success the entries have strictly increasing keys, as find_key and map_term require.
bool read_map(const TermDag& dag, TermId t, Entries& out) {
    if (!is_app(dag, t, kMapOf) || !entries_of(dag.children(t), out)) return false;
    sort_entries(dag, out);
    return true;
}

// Entries must be sorted by key. The lower bound is the first key not less than the one sought, so
// an id comparison then tells a hit from the next larger key; a miss gives end().
Entries::iterator find_key(const TermDag& dag, Entries& entries, TermId key) {
    auto it = std::lower_bound(entries.begin(), entries.end(), key,
                               [&dag](const auto& e, TermId k) { return less(dag, e.first, k); });
    return it != entries.end() && it->first == key ? it : entries.end();
}

// Flattens entries back into key, value children in the order given. It does not sort, so callers
// run sort_entries first to get the canonical term.
TermId map_term(TermDag& dag, const Entries& entries) {
    Terms children;
    children.reserve(entries.size() * 2);
    for (const auto& [k, v] : entries) {
        children.push_back(k);
        children.push_back(v);
    }
    return dag.app(kMapOf, children);
}

TermId unit(TermDag& dag) { return dag.lit(Literal::unit()); }
TermId count(TermDag& dag, size_t n) { return dag.lit(Literal::integer(static_cast<int64_t>(n))); }

// -- literals -------------------------------------------------------------------

TermOut v_or(TermDag& dag, TermArgs args) {
    bool any = false;
    // There is no early exit on true: every argument must be a Bool literal, so true followed by a
    // non-literal gives no result. With no arguments the result is false.
    for (TermId a : args) {
        const Literal* l = literal_term(dag, a, Literal::Kind::Bool);
        if (l == nullptr) return std::nullopt;
        any = any || l->as_bool();
    }
    return dag.lit(Literal::boolean(any));
}

// -- maps -------------------------------------------------------------------------

TermOut v_map_get(TermDag& dag, TermArgs args) {
    Entries e;
    if (args.size() != 2 || !read_map(dag, args[0], e)) return std::nullopt;
    auto it = find_key(dag, e, args[1]);
    // A missing key gives no result, just as a malformed map does; callers cannot tell the two
    // apart.
    if (it == e.end()) return std::nullopt;
    return it->second;
}

TermOut v_map_insert(TermDag& dag, TermArgs args) {
    Entries e;
    if (args.size() != 3 || !read_map(dag, args[0], e)) return std::nullopt;
    // Appending puts the new pair after any old pair with the same key, so the stable sort and
    // merge replace the old value. Inserting (k1,c) into (map-of k1 a k2 b) gives (map-of k1 c k2
    // b).
    e.emplace_back(args[1], args[2]);
    sort_entries(dag, e);
    return map_term(dag, e);
}

TermOut v_map_length(TermDag& dag, TermArgs args) {
    Entries e;
    if (args.size() != 1 || !read_map(dag, args[0], e)) return std::nullopt;
    return count(dag, e.size());
}

// One body serves both the positive and the negated test. A test that holds yields the unit
// literal and one that does not yields no result, rather than true or false. The negated form
// still needs a well-formed map.
template <bool Present>
TermOut v_map_contains(TermDag& dag, TermArgs args) {
    Entries e;
    if (args.size() != 2 || !read_map(dag, args[0], e)) return std::nullopt;
    if ((find_key(dag, e, args[1]) != e.end()) != Present) return std::nullopt;
    return unit(dag);
}

// -- sets ---------------------------------------------------------------------------

TermOut v_set_empty(TermDag& dag, TermArgs) { return dag.app(kSetOf, {}); }

TermOut v_set_of(TermDag& dag, TermArgs args) { return canonical_set_term(dag, args); }

TermOut v_set_insert(TermDag& dag, TermArgs args) {
    Terms s;
    if (args.size() != 2 || !read_set(dag, args[0], s)) return std::nullopt;
    s.push_back(args[1]);
    // Moves the new element from the end to its sorted place, and drops it if the set already had
    // it.
    sort_unique(dag, s);
    return dag.app(kSetOf, s);
}

TermOut v_set_remove(TermDag& dag, TermArgs args) {
    Terms s;
    if (args.size() != 2 || !read_set(dag, args[0], s)) return std::nullopt;
    // Erasing keeps the remaining elements in order, so no new sort is needed. Removing an element
    // that is absent gives the same set back.
    s.erase(std::remove(s.begin(), s.end(), args[1]), s.end());
    return dag.app(kSetOf, s);
}

TermOut v_set_length(TermDag& dag, TermArgs args) {
    Terms s;
    if (args.size() != 1 || !read_set(dag, args[0], s)) return std::nullopt;
    // Counts after repeats are dropped, so a term (set-of a a b) has length 2.
    return count(dag, s.size());
}

template <bool Present>
TermOut v_set_contains(TermDag& dag, TermArgs args) {
    Terms s;
    if (args.size() != 2 || !read_set(dag, args[0], s)) return std::nullopt;
    if (contains(dag, s, args[1]) != Present) return std::nullopt;
    return unit(dag);
}

TermOut v_set_union(TermDag& dag, TermArgs args) {
    Terms a;
    Terms b;
    if (args.size() != 2 || !read_set(dag, args[0], a) || !read_set(dag, args[1], b)) return std::nullopt;
    // Simple concatenation is enough, since sort_unique restores the order and removes the
    // elements common to both sets.
    a.insert(a.end(), b.begin(), b.end());
    sort_unique(dag, a);
    return dag.app(kSetOf, a);
}

// The elements of the first set that are (Keep) or are not (!Keep) in the second.
template <bool Keep>
TermOut v_set_filter(TermDag& dag, TermArgs args) {
    Terms a;
    Terms b;
    if (args.size() != 2 || !read_set(dag, args[0], a) || !read_set(dag, args[1], b)) return std::nullopt;
    Terms out;
    // Walking `a` in order leaves `out` sorted and without repeats, so it is canonical as it
    // stands. With a = {1,2,3} and b = {2,4}, Keep gives {2} and !Keep gives {1,3}.
    for (TermId t : a)
        if (contains(dag, b, t) == Keep) out.push_back(t);
    return dag.app(kSetOf, out);
}

// -- vectors ------------------------------------------------------------------------
// A vector term is (vec-empty) or (vec-of e...), its elements in order.

bool is_vec(const TermDag& dag, TermId t) { return is_app(dag, t, kVecEmpty) || is_app(dag, t, kVecOf); }

TermOut v_vec_empty(TermDag& dag, TermArgs) { return dag.app(kVecEmpty, {}); }

// An empty argument list must become (vec-empty), not a childless (vec-of), or the empty vector
// would have two different terms.
TermOut v_vec_of(TermDag& dag, TermArgs args) { return args.empty() ? dag.app(kVecEmpty, {}) : dag.app(kVecOf, args); }

TermOut v_vec_length(TermDag& dag, TermArgs args) {
    if (args.size() != 1) return std::nullopt;
    if (is_app(dag, args[0], kVecEmpty)) return count(dag, 0);
    if (!is_app(dag, args[0], kVecOf)) return std::nullopt;
    return count(dag, dag.children(args[0]).size());
}

TermOut v_vec_get(TermDag& dag, TermArgs args) {
    // An empty vector is turned away here along with non-vectors, as no index into it could be in
    // range.
    if (args.size() != 2 || !is_app(dag, args[0], kVecOf)) return std::nullopt;
    const Literal* index = literal_term(dag, args[1], Literal::Kind::Int);
    // The sign is checked before the cast below, which would turn a negative index into a huge
    // unsigned one.
    if (index == nullptr || index->as_int() < 0) return std::nullopt;
    const auto children = dag.children(args[0]);
    // Valid indexes run from 0 to size - 1: for three elements index 2 gives the last one and
    // index 3 gives no result.
    if (static_cast<uint64_t>(index->as_int()) >= children.size()) return std::nullopt;
    return children[static_cast<size_t>(index->as_int())];
}

template <bool Present>
TermOut v_vec_contains(TermDag& dag, TermArgs args) {
    if (args.size() != 2 || !is_vec(dag, args[0])) return std::nullopt;
    auto children = dag.children(args[0]);
    // Vector elements are in no sorted order, so this is a linear scan by term id; equal terms
    // share one id.
    bool found = std::find(children.begin(), children.end(), args[1]) != children.end();
    if (found != Present) return std::nullopt;
    return unit(dag);
}

// -- pairs and multisets ------------------------------------------------------------

TermOut v_pair(TermDag& dag, TermArgs args) {
    if (args.size() != 2) return std::nullopt;
    return dag.app(kPair, args);
}

template <size_t Index>
TermOut v_pair_part(TermDag& dag, TermArgs args) {
    // The child count is checked as well as the head, so that reading child Index, 0 or 1, stays
    // in range.
    if (args.size() != 1 || !is_app(dag, args[0], kPair) || dag.children(args[0]).size() != 2) return std::nullopt;
    return dag.children(args[0])[Index];
}

TermOut v_multiset_of(TermDag& dag, TermArgs args) { return canonical_multiset_term(dag, args); }

TermOut v_multiset_length(TermDag& dag, TermArgs args) {
    if (args.size() != 1 || !is_app(dag, args[0], kMultisetOf)) return std::nullopt;
    // Repeats count: (multiset-of a a b) has length 3.
    return count(dag, dag.children(args[0]).size());
}

template <bool Present>
TermOut v_multiset_contains(TermDag& dag, TermArgs args) {
    if (args.size() != 2 || !is_app(dag, args[0], kMultisetOf)) return std::nullopt;
    auto children = dag.children(args[0]);
    // The scan compares ids and does not rely on the children being sorted.
    bool found = std::find(children.begin(), children.end(), args[1]) != children.end();
    if (found != Present) return std::nullopt;
    return unit(dag);
}

}  // namespace

// The node kind is tested before the literal is read, so any term may be passed, including an
// application.
const Literal* literal_term(const TermDag& dag, TermId t, Literal::Kind kind) {
    if (dag.kind(t) != TermDag::Kind::Lit) return nullptr;
    const Literal& l = dag.literal(t);
    return l.kind() == kind ? &l : nullptr;
}

ValidatorRef make_validator(PrimitiveValidator::Fn fn) { return std::make_shared<const PrimitiveValidator>(fn); }

TermId canonical_set_term(TermDag& dag, std::span<const TermId> elements) {
    Terms s(elements.begin(), elements.end());
    sort_unique(dag, s);
    return dag.app(kSetOf, s);
}

TermId canonical_multiset_term(TermDag& dag, std::span<const TermId> elements) {
    Terms s(elements.begin(), elements.end());
    // Repeats are kept, unlike in canonical_set_term: b a b becomes (multiset-of a b b).
    std::stable_sort(s.begin(), s.end(), [&dag](TermId a, TermId b) { return less(dag, a, b); });
    return dag.app(kMultisetOf, s);
}

TermId canonical_map_term(TermDag& dag, std::span<const TermId> keys_and_values) {
    Entries e;
    // An odd count is treated as a caller's error and throws. Validators that must answer "no
    // result" instead have to check the count before calling.
    if (!entries_of(keys_and_values, e)) throw InternalError("internal error: a map term needs a value for every key");
    sort_entries(dag, e);
    return map_term(dag, e);
}

// Each call returns the entry of one static table, built on the first call and never destroyed, so
// it stays usable during program exit.
ValidatorRef container_normalizer_validator(std::string_view head) {
    // Vectors and pairs keep their order: their terms are canonical as built
    // (an empty vector is (vec-empty)). Each constructor's normaliser is its
    // validator.
    static const auto* const table = new FlatHashMap<std::string_view, ValidatorRef>{
        {"vec-of", make_validator(v_vec_of)},
        {"pair", make_validator(v_pair)},
        {"set-of", make_validator(v_set_of)},
        {"multiset-of", make_validator(v_multiset_of)},
        {"map-of", make_validator([](TermDag& dag, TermArgs args) -> TermOut {
             // Checked here so that an odd argument list gives no result instead of the
             // InternalError that canonical_map_term throws.
             if (args.size() % 2 != 0) return std::nullopt;
             return canonical_map_term(dag, args);
         })},
    };
    auto it = table->find(head);
    return it == table->end() ? nullptr : it->second;
}

ValidatorRef container_validator(std::string_view name) {
    // Keys are views of string literals, which live as long as the program. The paired tests and
    // the two set filters differ only in their template argument: set-diff keeps elements not
    // found in the second set, set-intersect those found.
    static const auto* const table = new FlatHashMap<std::string_view, ValidatorRef>{
        {"map-get", make_validator(v_map_get)},
        {"map-insert", make_validator(v_map_insert)},
        {"map-length", make_validator(v_map_length)},
        {"map-contains", make_validator(v_map_contains<true>)},
        {"map-not-contains", make_validator(v_map_contains<false>)},
        {"set-empty", make_validator(v_set_empty)},
        {"set-of", make_validator(v_set_of)},
        {"set-insert", make_validator(v_set_insert)},
        {"set-remove", make_validator(v_set_remove)},
        {"set-length", make_validator(v_set_length)},
        {"set-contains", make_validator(v_set_contains<true>)},
        {"set-not-contains", make_validator(v_set_contains<false>)},
        {"set-union", make_validator(v_set_union)},
        {"set-diff", make_validator(v_set_filter<false>)},
        {"set-intersect", make_validator(v_set_filter<true>)},
        {"vec-empty", make_validator(v_vec_empty)},
        {"vec-of", make_validator(v_vec_of)},
        {"vec-length", make_validator(v_vec_length)},
        {"vec-contains", make_validator(v_vec_contains<true>)},
        {"vec-not-contains", make_validator(v_vec_contains<false>)},
        {"vec-get", make_validator(v_vec_get)},
        {"pair", make_validator(v_pair)},
        {"pair-first", make_validator(v_pair_part<0>)},
        {"pair-second", make_validator(v_pair_part<1>)},
        {"multiset-of", make_validator(v_multiset_of)},
        {"multiset-length", make_validator(v_multiset_length)},
        {"multiset-contains", make_validator(v_multiset_contains<true>)},
        {"multiset-not-contains", make_validator(v_multiset_contains<false>)},
    };
    auto it = table->find(name);
    return it == table->end() ? nullptr : it->second;
}

ValidatorRef or_validator() {
    // Built once on the first call; later calls hand out the same validator.
    static const ValidatorRef v = make_validator(v_or);
    return v;
}

}  // namespace tovelin::zarnic::core
