// engine_rules/conversion/to_term.h - model expressions and types as engine terms.
//
// The forward road into the rule engine: a model expression becomes a TVExpr
// whose bound variables are named by a NamingEnv (naming_env.h), a model type
// a TVType, a lambda's pattern a term over the variables its scope minted, and
// a stream built from maps, filters and flat maps over lambdas a comprehension
// with named conditions. The conversions are total: they never fail on a well
// scoped expression, and a bound variable that no binder covers becomes the
// variable "__dangling_bvar_<offset>" with suffix and nonce 0.
//
// One routine serves every pairing of input phase (typed, untyped) and term
// extension; the LaTeX extension's instances (latex/to_term.h) add the nodes'
// presentation data. A typed conversion may record, in a TypeTable, the type
// of every node it converted against the node's term.
//
// Every walk moves to a fresh stack segment when the current one runs low
// (common/stack_room.h), so arbitrarily deep expressions convert.
#pragma once

#include <bit>
#include <cstdint>
#include <optional>
#include <vector>

#include "ast/expr.h"
#include "common/flat_hash.h"
#include "common/ordered.h"
#include "engine_rules/conversion/naming_env.h"
#include "engine_rules/rules/comprehension.h"
#include "engine_rules/terms/tv_expr.h"
#include "zarnic/frontend/tree.h"

namespace tovelin::engine {

//! The model type recorded for a term (joined over every node that converted
//! to it) and that type as a type term. Both are shared: the entries of terms
//! recorded alike (the subscripts of one variable in every constraint) hold
//! one box of each, and a type left as the node's annotation is that box.
template <typename X>
struct TypeTableEntry {
    ast::Rc<TType> type;
    TVTypeBox<X> type_term;
};

//! A term with a hash of its whole tree and, as a table's key, the number of
//! its box among the boxes that table hashed (TypeTable::box_number).
template <typename X>
struct HashedTerm {
    TVExprBox<X> term;
    size_t hash = 0;
    uint32_t box = 0;
};

//! Terms and their recorded types, in the order the terms were first met.
//! Terms are keyed by a hash of their whole tree, each box's hash computed
//! once (its sub-terms' hashes taken from the boxes met before), so that a
//! chain of terms that differ only deep down (the partial sums of a long sum)
//! is told apart without comparing the chain.
template <typename X>
class TypeTable {
public:
    struct KeyHash {
        size_t operator()(const HashedTerm<X>& t) const { return t.hash; }
    };
    struct KeyEq {
        bool operator()(const HashedTerm<X>& a, const HashedTerm<X>& b) const {
            return a.hash == b.hash && *a.term == *b.term;
        }
    };
    using Entries = OrderedMap<HashedTerm<X>, TypeTableEntry<X>, KeyHash, KeyEq>;

    const TypeTableEntry<X>* find(const TVExprBox<X>& term);
    //! Sets the entry of `term`; an entry already present keeps its position.
    void set(const TVExprBox<X>& term, TypeTableEntry<X> entry);
    //! find() and set() given the term's hash_of().
    const TypeTableEntry<X>* find(const TVExprBox<X>& term, size_t hash);
    void set(const TVExprBox<X>& term, size_t hash, TypeTableEntry<X> entry);
    size_t size() const { return m_entries.size(); }
    //! How many boxes the table has hashed (hashed()).
    size_t boxes() const { return m_hashes.size(); }
    const Entries& entries() const { return m_entries; }
    //! Drops the entries past the first `size` (those of a conversion given up).
    //! What recording those entries took is forgotten with them.
    void truncate(size_t size) {
        if (m_entries.size() > size) {
            m_recordings.clear();
            m_recording_heads.clear();
            ++m_changes;
        }
        while (m_entries.size() > size) m_entries.pop_back();
    }

    //! What recording a node's type took: the type recorded (the join with the
    //! term's entry, or the node's own type), its type term, and the
    //! expression nodes the type term's conversion converted.
    struct Recording {
        ast::Rc<TType> type;
        TVTypeBox<X> type_term;
        uint64_t nodes = 0;
        //! Whether `type` is the type of the entry it was recorded over
        //! (set by remember()): such a recording leaves the entry as it is.
        bool keeps_known = false;
    };
    //! The recording of a node of type `node` over an entry of type `known`
    //! (null: a term without one; else the type of an entry of this table)
    //! kept by remember(), if any. A node whose annotation is the box a kept
    //! recording was made or last found from, and an entry that held the
    //! recording's known type when last met, no entry rewritten since, are
    //! matched without comparing the types.
    const Recording* recorded(const TType* known, const ast::Rc<TType>& node) const;
    //! Keeps what recording `node` over `known` took, for a type whose type
    //! term reads nothing but the type: no bound variable, no name minted, no
    //! entry recorded but those of its leaves, which recording again leaves
    //! as they are. The leaves' entries must stay in the table for as long as
    //! the recording is kept (truncate() forgets it).
    void remember(const TType* known, const ast::Rc<TType>& node, Recording recording);

    //! The hash by which the table keys `term`.
    size_t hash_of(const TVExprBox<X>& term) { return tree_hash(term); }

    //! A box met by the table: its tree hash and, once recording a node's
    //! type over its entry left the table as it was, that node's type box and
    //! the expression nodes the recording counted.
    struct HashedBox {
        TVExprBox<X> box;
        size_t hash = 0;
        ast::Rc<TType> unchanged_by;
        uint64_t unchanged_at = 0;  //!< the table's changes() then, plus one; 0: never
        uint64_t nodes = 0;
    };
    //! The box of `term` as the table keeps it, hashed first when new. The
    //! reference holds until a box is hashed anew.
    HashedBox& hashed(const TVExprBox<X>& term);
    //! The number of the box at `node` among those hashed(), which numbers
    //! them from 0 as it meets them; none for a box it has not met. The
    //! table holds every box it numbered, so a number names one box for as
    //! long as the table lives (a copy numbers its boxes alike).
    std::optional<uint32_t> box_number(const TVExpr<X>* node) const {
        if (m_box_slots.empty()) return std::nullopt;
        const uint64_t word = m_box_slots[box_slot(node, box_tag(node))];
        if (word == 0) return std::nullopt;
        return static_cast<uint32_t>(word) - 1;
    }
    //! Whether recording a node annotated by `node` over the box's entry
    //! leaves the table as it is: the last recording of the box did, for a
    //! node of that annotation, and no entry was rewritten or dropped since.
    bool leaves_unchanged(const HashedBox& box, const ast::Rc<TType>& node) const {
        return box.unchanged_at == m_changes + 1 && box.unchanged_by.get() == node.get() && !node->has_nan();
    }
    //! Notes that recording `node` over the box's entry, `nodes` nodes
    //! counted, left the table as it was.
    void note_unchanged(HashedBox& box, const ast::Rc<TType>& node, uint64_t nodes) {
        if (box.unchanged_by.get() != node.get()) box.unchanged_by = node;
        box.unchanged_at = m_changes + 1;
        box.nodes = nodes;
    }

    //! The Scalar term of the number `v`: one box per value (told apart by its
    //! bits) for every literal that the conversions recording into this table
    //! meet, so that a number met again is hashed, found and encoded by its box.
    TVExprBox<X> number_term(double v);
    //! The FVar term of the name `name`, one box per name, as number_term's
    //! (a decision variable met in every constraint is hashed once).
    TVExprBox<X> fvar_term(Symbol name);

    //! Room for `terms` entries and `boxes` hashed boxes in all: recording up
    //! to that many moves and rehashes nothing already kept.
    void reserve(size_t terms, size_t boxes);

private:
    //! The tree hash of `term`, kept by box (the box held, so that its address
    //! names it for as long as the table lives).
    size_t tree_hash(const TVExprBox<X>& term);

    Entries m_entries;
    //! The boxes met, in the order they were first hashed, and the place of
    //! each by its address: the index's slots stay small, so that looking a
    //! box up reaches few cache lines however many boxes the table has met.
    std::vector<HashedBox> m_hashes;
    //! The place of each box in m_hashes by its address: open addressing
    //! with linear probing over one word per slot, the place plus one in the
    //! low half (0: a free slot) and 32 bits of the address's hash in the
    //! high half, which also pick the first slot. A probe reads one cache
    //! line of slots and, only when the tag agrees, the box's record (which
    //! its caller reads next); growing reads no record. At most three
    //! quarters of the slots are taken.
    std::vector<uint64_t> m_box_slots;
    static uint32_t box_tag(const TVExpr<X>* node) {
        return static_cast<uint32_t>((reinterpret_cast<uintptr_t>(node) * 0x9e3779b97f4a7c15ull) >> 32);
    }
    //! The slot of the box at `node` (of tag `tag`), or the free slot that
    //! ends its probe; the slots must exist.
    size_t box_slot(const TVExpr<X>* node, uint32_t tag) const {
        const size_t mask = m_box_slots.size() - 1;
        const int shift = 32 - std::countr_zero(m_box_slots.size());
        for (size_t at = tag >> shift;; at = (at + 1) & mask) {
            const uint64_t word = m_box_slots[at];
            if (word == 0) return at;
            if (static_cast<uint32_t>(word >> 32) == tag && m_hashes[static_cast<uint32_t>(word) - 1].box.get() == node)
                return at;
        }
    }
    //! Slots for `count` boxes at most three quarters full.
    void make_box_room(size_t count);
    //! Kept recordings, chained by the hash of their pair of types.
    //! The entry whose type was last found equal to a recording's known
    //! type, and the count of rewritten entries then. Entries keep their
    //! addresses until truncate() drops them (and the recordings with them),
    //! so while no entry is rewritten that entry still holds that type. A
    //! copy forgets it: the copied table's entries live elsewhere.
    struct SeenKnown {
        const TType* at = nullptr;
        uint64_t rewrites = 0;
        SeenKnown() = default;
        SeenKnown(const SeenKnown&) {}
        SeenKnown(SeenKnown&&) noexcept = default;
        SeenKnown& operator=(const SeenKnown&) {
            at = nullptr;
            return *this;
        }
        SeenKnown& operator=(SeenKnown&&) noexcept = default;
    };
    struct KeptRecording {
        std::optional<TType> known;
        mutable SeenKnown seen;
        TType node;
        //! An annotation equal to `node`, held so that its address names it.
        mutable ast::Rc<TType> node_box;
        Recording recording;
        uint32_t next;
    };
    std::vector<KeptRecording> m_recordings;
    FlatHashMap<uint64_t, uint32_t> m_recording_heads;
    //! How many times set() rewrote an entry already present.
    uint64_t m_rewrites = 0;
    //! How many times an entry was rewritten or entries were dropped: a box
    //! known to be left unchanged by a recording is known so only while this
    //! stays. A dropped entry must be made again; a rewritten one, widened,
    //! still holds the join, but recording over it converts its wider type
    //! term, whose nodes the node budget counts.
    uint64_t m_changes = 0;
    //! number_term's boxes, by the bits of their number.
    FlatHashMap<uint64_t, TVExprBox<X>> m_numbers;
    //! fvar_term's boxes, by the id of their name.
    FlatHashMap<uint32_t, TVExprBox<X>> m_fvars;
};

//! The seam through which stream comprehensions are simplified on the rule
//! engine: given the comprehension, an equivalent comprehension, or nothing
//! when simplification failed (the comprehension then stays as it is). By
//! default it is `simplify_comprehension` (engine_rules/rules/comprehension.h)
//! without facts: none of its rule sets reads the types of terms, so the
//! type table is not written into its engine. Null leaves every
//! comprehension unchanged.
template <typename X>
using ComprehensionSimplifier = std::optional<Comprehension<X>> (*)(const Comprehension<X>& comprehension);
template <typename X>
ComprehensionSimplifier<X>& comprehension_simplifier();

//! The conversion of model expressions of phase P into terms of extension X.
//! `table`, when given (typed phase only), receives the type of every node.
template <typename P, typename X>
TVExprBox<X> expression_to_tv_expr(const ast::AstExpr<P>& expr, NamingEnv env, TypeTable<X>* table = nullptr);
template <typename P, typename X>
TVType<X> type_to_tv_type(const ast::AstType<P>& type, NamingEnv env, TypeTable<X>* table = nullptr);
//! A lambda's pattern under the environment that env_push_pattern_scope
//! returned for it.
template <typename P, typename X>
TVExprBox<X> pattern_to_tv_expr(const ast::Pattern<P>& pattern, NamingEnv env, TypeTable<X>* table = nullptr);
//! The comprehension of a stream written with lambdas (maps, filters, flat
//! maps, products of streams, stream conversions of those), simplified; none
//! for any other node.
template <typename P, typename X>
std::optional<Comprehension<X>> stream_to_comprehension(const ast::AstExpr<P>& stream, const NamingEnv& env,
                                                        TypeTable<X>* table = nullptr);
//! Appends the conversion of each expression, each with its own copy of `env`.
template <typename P, typename X>
void convert_argument_list(const std::vector<ast::ExprBox<P>>& exprs, const NamingEnv& env, TypeTable<X>* table,
                           std::vector<TVExprBox<X>>& out);

//! One fact (set (type_of t) τ) per table entry, in table order.
template <typename X>
std::vector<zarnic::Action> collect_typing_facts(const TypeTable<X>& table);

//! The names that the elements of a stream are bound to.
struct NameTree {
    std::optional<Var> leaf;        //!< a single variable
    std::vector<NameTree> children;  //!< otherwise a tuple of trees
};

//! What binding a lambda's pattern gives: the names of its variables, the
//! environment for the combinator's source (which does not see them, and whose
//! counts are past them) and the one for the lambda's body.
struct BoundScope {
    NameTree names;
    NamingEnv outer;
    NamingEnv inner;
};
template <typename P>
BoundScope bind_scope_variable(const NamingEnv& env, const ast::Pattern<P>& pattern);
//! `env` with the count of each of the pattern's names that is free in `body`
//! raised past 0, so that the lambda's variable of that name does not take
//! suffix 0 and read like the free variable (a display concern: the LaTeX
//! extension binds through it, the plain terms do not).
template <typename P>
NamingEnv env_apart_from_free_names(const NamingEnv& env, const ast::Pattern<P>& pattern, const ast::AstExpr<P>& body);
//! The same for one variable named `name`.
BoundScope bind_hint_variable(const NamingEnv& env, Symbol name);

//! The term of bound names: a leaf's variable, or the tuple of the children's terms.
template <typename X>
TVExprBox<X> name_tree_to_tv_expr(const NameTree& names);

//! The conditions that bind the elements of `stream` to `names`.
template <typename P, typename X>
std::vector<Condition<X>> stream_conditions(const ast::AstExpr<P>& stream, const NameTree& names,
                                            const NamingEnv& env, TypeTable<X>* table = nullptr);

#define TOVELIN_TO_TERM_EXTERN(P, X)                                                                              \
    extern template TVExprBox<X> expression_to_tv_expr<P, X>(const ast::AstExpr<P>&, NamingEnv, TypeTable<X>*); \
    extern template TVType<X> type_to_tv_type<P, X>(const ast::AstType<P>&, NamingEnv, TypeTable<X>*);         \
    extern template TVExprBox<X> pattern_to_tv_expr<P, X>(const ast::Pattern<P>&, NamingEnv, TypeTable<X>*);    \
    extern template std::optional<Comprehension<X>> stream_to_comprehension<P, X>(                              \
        const ast::AstExpr<P>&, const NamingEnv&, TypeTable<X>*);                                               \
    extern template void convert_argument_list<P, X>(const std::vector<ast::ExprBox<P>>&, const NamingEnv&,     \
                                                     TypeTable<X>*, std::vector<TVExprBox<X>>&);               \
    extern template std::vector<Condition<X>> stream_conditions<P, X>(const ast::AstExpr<P>&, const NameTree&, \
                                                                      const NamingEnv&, TypeTable<X>*);
#define TOVELIN_TYPE_TABLE_EXTERN(X)                                                   \
    extern template class TypeTable<X>;                                                \
    extern template ComprehensionSimplifier<X>& comprehension_simplifier<X>();         \
    extern template std::vector<zarnic::Action> collect_typing_facts<X>(const TypeTable<X>&); \
    extern template TVExprBox<X> name_tree_to_tv_expr<X>(const NameTree&);

TOVELIN_TYPE_TABLE_EXTERN(PlainExt)
TOVELIN_TO_TERM_EXTERN(ast::TypedPhase, PlainExt)
extern template BoundScope bind_scope_variable(const NamingEnv&, const ast::Pattern<ast::TypedPhase>&);
extern template BoundScope bind_scope_variable(const NamingEnv&, const ast::Pattern<ast::UntypedPhase>&);
extern template NamingEnv env_apart_from_free_names(const NamingEnv&, const ast::Pattern<ast::TypedPhase>&,
                                                    const ast::AstExpr<ast::TypedPhase>&);
extern template NamingEnv env_apart_from_free_names(const NamingEnv&, const ast::Pattern<ast::UntypedPhase>&,
                                                    const ast::AstExpr<ast::UntypedPhase>&);

}  // namespace tovelin::engine
