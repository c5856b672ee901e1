// model/problem/namespace.h - the declarations of a problem by name.
//
// Four maps, one name space: a name is declared at most once across them.
// Maps keep declaration order, so everything derived from them (the node
// numbering of the dependency graph included) is the same in every run.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "ast/binders.h"
#include "common/ordered.h"
#include "common/result.h"
#include "model/parameters/declarations.h"
#include "model/problem/errors.h"

namespace tovelin::model {

//! The kind and (except for category labels) declared type of a name,
//! located at its declaration.
struct NameLookup {
    DeclarationKind kind;
    std::optional<ast::Located<TType>> type_;
};

//! The names one declaration refers to, one per free-variable occurrence, in
//! walk order (or, with `Names`, each name at least once, in the order of its
//! first occurrence, and a part shared in several places walked once).
//! Walked lazily over the declaration's expressions.
class ReferenceWalk {
public:
    using Occurrences = ast::FreeVars<ast::TypedPhase>::Occurrences;
    explicit ReferenceWalk(std::vector<const TExpr*> roots, Occurrences which = Occurrences::All)
        : m_roots(std::move(roots)), m_which(which) {}
    std::optional<Symbol> next();
    //! Discards up to `n` names; returns how many could not be discarded.
    uint64_t advance_by(uint64_t n);

private:
    std::vector<const TExpr*> m_roots;
    Occurrences m_which;
    size_t m_next_root = 0;
    std::optional<ast::FreeVars<ast::TypedPhase>> m_current;
};

//! Shape part, then element type.
ReferenceWalk placeholder_references(const Placeholder& p);
//! Shape part (dimensions or keys), then lower bound, then upper bound: each
//! name at least once, in the order of its first occurrence (`Names`). Only
//! placeholders and named expressions, which the dependency graph orders
//! before every decision variable, are named there, so no order that callers
//! keep depends on how often a name occurs.
ReferenceWalk decision_variable_references(const DecisionVariable& v);

//! The weight of a dependency-graph node.
struct ParameterId {
    enum class Kind : uint32_t { DecisionVar = 0, Placeholder = 1, NamedExpr = 2 };
    Kind kind;
    Symbol name;
    friend bool operator==(const ParameterId&, const ParameterId&) = default;
};

//! A directed graph with 32-bit indices: nodes and edges in insertion order,
//! parallel edges allowed, each new edge at the front of its two lists.
class DependencyGraph {
public:
    static constexpr uint32_t kEnd = UINT32_MAX;
    struct Edge {
        uint32_t source, target;
        uint32_t next_out, next_in;
    };

    uint32_t add_node(ParameterId weight);
    uint32_t add_edge(uint32_t source, uint32_t target);

    size_t node_count() const { return m_nodes.size(); }
    size_t edge_count() const { return m_edges.size(); }
    const ParameterId& node(uint32_t i) const { return m_nodes[i].weight; }
    const Edge& edge(uint32_t i) const { return m_edges[i]; }
    //! Targets of the node's outgoing edges, newest edge first.
    std::vector<uint32_t> targets(uint32_t node) const;

private:
    struct Node {
        ParameterId weight;
        uint32_t first_out = kEnd, first_in = kEnd;
    };
    std::vector<Node> m_nodes;
    std::vector<Edge> m_edges;
};

class Namespace {
public:
    OrderedMap<Symbol, ast::Located<DecisionVariable>> decision_vars;
    OrderedMap<Symbol, ast::Located<Placeholder>> placeholders;
    OrderedMap<Symbol, ast::Located<NamedExpr>> named_exprs;
    OrderedMap<Symbol, CategoryLabel> category_labels;

    //! Placeholders, then decision variables, then named expressions, then labels.
    Result<NameLookup, NamespaceError> type_of(Symbol name) const;
    //! Success when no declaration holds the name, else ConflictingName.
    Result<void, NamespaceError> check_name_free(Symbol name) const;
    //! UndefinedParameter for `name`, listing every declared name.
    NamespaceError undefined_name_error(Symbol name) const;
    bool declares(Symbol name) const;

    //! Check, then insert; a name in use is refused and nothing changes.
    Result<void, NamespaceError> add_placeholder(ast::Located<Placeholder> p);
    Result<void, NamespaceError> add_decision_variable(ast::Located<DecisionVariable> v);
    Result<void, NamespaceError> add_named_expr(ast::Located<NamedExpr> e);
    Result<void, NamespaceError> add_category_label(CategoryLabel c);

    //! Nodes: placeholders, then named expressions, then decision variables;
    //! one edge from each declaration to each name it uses.
    DependencyGraph dependency_graph() const;
};

}  // namespace tovelin::model
