// zarnic/core/term_dag.h - the store of concrete terms.
//
// Every term that leaves the e-graph (an extracted term, a function row shown as
// a term) is built in a TermDag. The store is hash-consed: a node equal to a
// stored node is never stored twice, so a term is a small integer and shared
// subterms are stored once. Ids are issued from 0 in insertion order; a child id
// is always smaller than its parent's. The store only grows.
//
// Nodes live in flat arrays: one fixed-size record per node, the children of all
// applications in one arena, names interned once. Float literals compare as
// numbers with every NaN equal: 0.0 and -0.0 are one node (the first one stored
// is the one kept), and so are all NaNs.
//
// Walks (compare, print, conversion) keep their own stacks, since terms can be
// as deep as the models they come from (long cons lists).
#pragma once

#include <compare>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/rule_span.h"
#include "zarnic/frontend/expr.h"
#include "zarnic/frontend/literal.h"
#include "zarnic/frontend/term_print.h"

namespace tovelin::zarnic {

using TermId = uint32_t;

class TermDag {
public:
    enum class Kind : uint8_t { Lit, Var, App };

    TermDag();
    ~TermDag();
    TermDag(TermDag&&) noexcept;
    TermDag& operator=(TermDag&&) noexcept;
    TermDag(const TermDag&) = delete;
    TermDag& operator=(const TermDag&) = delete;

    //! Interning: the id of the stored node equal to the new one, or the id of
    //! the node appended for it (the number of nodes stored before).
    TermId lit(Literal literal);
    TermId var(std::string_view name);
    TermId app(std::string_view head, std::span<const TermId> children);
    TermId app(std::string_view head, std::initializer_list<TermId> children) {
        return app(head, std::span<const TermId>(children.begin(), children.size()));
    }
    //! A head interned once for many applications: app_named(head_name(h), c)
    //! is app(h, c).
    uint32_t head_name(std::string_view head);
    TermId app_named(uint32_t head, std::span<const TermId> children);

    //! The id of a stored node equal to the one described, if any; nothing is added.
    std::optional<TermId> find_lit(const Literal& literal) const;
    std::optional<TermId> find_var(std::string_view name) const;
    std::optional<TermId> find_app(std::string_view head, std::span<const TermId> children) const;

    size_t size() const;
    //! Room for `nodes` nodes in all: adding up to that many moves and
    //! rehashes nothing already stored.
    void reserve(size_t nodes);

    //! Readers of one node. An id the store never issued is a broken invariant
    //! (InternalError).
    Kind kind(TermId id) const;
    const Literal& literal(TermId id) const;           //!< a Lit's literal
    std::string_view name(TermId id) const;            //!< a Var's name or an App's head
    std::span<const TermId> children(TermId id) const; //!< an App's children (empty otherwise)
    //! The node as the shared-subterm printer (term_print.h) reads it.
    TermView<TermId> view(TermId id) const;

    //! Total order of terms: literals before variables before applications;
    //! literals by kind (Int, Float, String, Bool, Unit) then value (floats
    //! numerically, NaN above every number); names by bytes; applications by
    //! head, then child count, then children from the left. Within one store two
    //! ids compare equal exactly when they are the same id.
    std::strong_ordering compare_terms(TermId a, TermId b) const;

    //! The one-line s-expression of the term; shared subterms are written out in
    //! full at every occurrence.
    std::string to_string(TermId id) const;

    //! The term as a rule-language expression, every node carrying `span`. A
    //! shared subterm is converted once per occurrence, so the result is a tree.
    Expr term_to_expr(TermId id, const RuleSpan& span) const;

    //! Interns an expression: variables become Var nodes, calls App nodes.
    TermId expr_to_term(const Expr& e);

private:
    struct Data;
    std::unique_ptr<Data> m_data;
};

//! The term with shared subterms of tree size 4 or more bound by let lines
//! (names from `symbols` with base "t"), laid out to 80 columns.
std::string term_text_with_lets(const TermDag& dag, SymbolGen& symbols, TermId root);

//! The name base of a binding in a proof's text: "prop" for an equation ("="),
//! "prf" for the proof steps (Sym, Fiat, Rule, Eval, Merge, Trans, Congr,
//! ContainerNormalize), "t" for every other head.
std::string proof_name_prefix(std::string_view head);

//! Several lists of terms, one per requested expression: "(" on a line, each
//! list as an indented bracketed block with one term per line, then ")".
std::string term_lists_text(const TermDag& dag, std::span<const std::vector<TermId>> lists);

//! The diagnostic form: TermDag { nodes: [...] }, each node Lit(...), Var("...")
//! or App("head", [children]).
std::string debug_text(const TermDag& dag);

}  // namespace tovelin::zarnic

namespace tovelin::zarnic::core {

//! The cheapest term of one value, in a TermDag of its own, and its cost
//! (extraction, zarnic/core/extract.h).
struct CheapestTerm {
    TermDag dag;
    TermId term = 0;
    uint64_t cost = 0;
};

}  // namespace tovelin::zarnic::core
