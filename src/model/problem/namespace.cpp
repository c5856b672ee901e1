// model/problem/namespace.cpp - name lookup, declaration walks and the dependency graph.
#include "model/problem/namespace.h"

#include "common/flat_hash.h"

#include "common/internal_error.h"
#include "common/visit.h"

namespace tovelin::model {

// ---- reference walks ---------------------------------------------------------------------

std::optional<Symbol> ReferenceWalk::next() {
    // Loops because a root may hold no references: when the current iterator runs dry, the next
    // root is opened and asked in turn. Roots with 2, 0 and 1 references yield three names and
    // then nullopt, and further calls keep returning nullopt. Names found under different roots
    // are not compared, so one name can come up more than once.
    for (;;) {
        if (m_current) {
            if (auto fv = m_current->next()) return fv->name;
            m_current.reset();
        }
        if (m_next_root >= m_roots.size()) return std::nullopt;
        // The index moves on as the root is opened, so each root is walked once. The roots are
        // plain pointers into a declaration, which must outlive the walk.
        m_current.emplace(*m_roots[m_next_root++], m_which);
    }
}

// Returns how many steps could not be made, so 0 means full success. With 3 names left,
// advance_by(5) fails at i = 3 and returns 2.
uint64_t ReferenceWalk::advance_by(uint64_t n) {
    for (uint64_t i = 0; i < n; ++i) {
        if (!next()) return n - i;
    }
    return 0;
}

namespace {

// Collects the bounds inside an element type, going down into tuples in component order. The last
// handler names the kinds without expressions one by one, so a new kind stops the build and is not
// silently skipped.
void dtype_roots(const PlaceholderDType& d, std::vector<const TExpr*>& out) {
    using D = PlaceholderDType;
    std::visit(Overloaded{
                   [&](const D::RangeNat& r) { out.push_back(&r.upper_bound->inner); },
                   [&](const D::Tuple& t) {
                       for (const auto& c : t.components) dtype_roots(c, out);
                   },
                   [](const OneOf<D::Scalar, D::CategoryLabel> auto&) {},
               },
               d.dtype);
}

//! The bound of a range key; other keys hold no expression.
void key_bound_roots(const TotalKeyType& k, std::vector<const TExpr*>& out) {
    using K = TotalKeyType;
    std::visit(Overloaded{
                   [&](const K::RangeNat& r) { out.push_back(&r.bound->inner); },
                   [](const OneOf<K::Literal, K::CategoryLabel> auto&) {},
               },
               k.kind);
}
void key_bound_roots(const PartialKeyType& k, std::vector<const TExpr*>& out) {
    using K = PartialKeyType;
    std::visit(Overloaded{
                   [&](const K::RangeNat& r) { out.push_back(&r.bound->inner); },
                   [](const OneOf<K::Scalar, K::String, K::Literal, K::CategoryLabel> auto&) {},
               },
               k.type);
}

// Shared by total and partial keys; the call to key_bound_roots picks the overload for `K`. A
// tuple adds the bounds of its components from left to right, and components without a bound add
// nothing.
template <typename K>
void key_type_roots(const KeyTypeSpec<K>& spec, std::vector<const TExpr*>& out) {
    using Spec = KeyTypeSpec<K>;
    std::visit(Overloaded{
                   [&](const typename Spec::Prim& p) { key_bound_roots(p.kind, out); },
                   [&](const typename Spec::Tuple& t) {
                       for (const K& k : t.kinds) key_bound_roots(k, out);
                   },
               },
               spec.spec);
}

// Keys given by an expression make that whole expression a root; keys given by a type contribute
// just their range bounds.
void key_roots(const TotalKeySpec& keys, std::vector<const TExpr*>& out) {
    std::visit(Overloaded{
                   [&](const TotalKeySpec::Expr& e) { out.push_back(&e.keys->inner.expr->inner); },
                   [&](const TotalKeySpec::Type& t) { key_type_roots(t.spec, out); },
               },
               keys.keys);
}

void key_roots(const PartialKeySpec& keys, std::vector<const TExpr*>& out) {
    std::visit(Overloaded{
                   [&](const PartialKeySpec::Expr& e) { out.push_back(&e.keys->inner.expr->inner); },
                   [&](const PartialKeySpec::Type& t) { key_type_roots(t.spec, out); },
               },
               keys.keys);
}

}  // namespace

// Gathers shape or key expressions first and the element type's bounds last, which fixes the order
// in which names come out. An array with axes N, unset, M and elements bounded by K gives N, M, K.
// The roots point into `p`, so the walk must not outlive it.
ReferenceWalk placeholder_references(const Placeholder& p) {
    std::vector<const TExpr*> roots;
    if (const auto* a = std::get_if<PlaceholderRepr::Array>(&p.repr.repr)) {
        // Both the shape and each axis are optional; an absent one holds no expression and must be
        // skipped before it is dereferenced.
        if (a->shape) {
            for (const auto& axis : *a->shape)
                if (axis) roots.push_back(&(*axis)->inner);
        }
    } else if (const auto* t = std::get_if<PlaceholderRepr::TotalDict>(&p.repr.repr)) {
        key_roots(t->spec, roots);
    } else {
        key_roots(std::get<PlaceholderRepr::PartialDict>(p.repr.repr).spec, roots);
    }
    dtype_roots(p.dtype, roots);
    return ReferenceWalk(std::move(roots));
}

// Walks shape or keys, then the lower and the upper bound. Unlike the placeholder walk, it asks
// for Occurrences::Names and not the default. Each dimension is dereferenced without a test, so
// all must be set.
ReferenceWalk decision_variable_references(const DecisionVariable& v) {
    std::vector<const TExpr*> roots;
    if (const auto* a = std::get_if<DecisionVarRepr::Array>(&v.repr.repr)) {
        for (const auto& dim : a->shape.inner) roots.push_back(&dim->inner);
    } else {
        key_roots(std::get<DecisionVarRepr::Dict>(v.repr.repr).keys, roots);
    }
    roots.push_back(&v.lower_bound.expr->inner);
    roots.push_back(&v.upper_bound.expr->inner);
    return ReferenceWalk(std::move(roots), ReferenceWalk::Occurrences::Names);
}

// ---- the graph ---------------------------------------------------------------------------

uint32_t DependencyGraph::add_node(ParameterId weight) {
    // Ids are indexes into m_nodes and kEnd marks the end of an edge list, so the check keeps an
    // id from reaching that value.
    if (m_nodes.size() >= kEnd) throw InternalError("internal error: the graph cannot hold more nodes");
    m_nodes.push_back(Node{weight});
    return static_cast<uint32_t>(m_nodes.size() - 1);
}

uint32_t DependencyGraph::add_edge(uint32_t source, uint32_t target) {
    if (m_edges.size() >= kEnd) throw InternalError("internal error: the graph cannot hold more edges");
    if (source >= m_nodes.size() || target >= m_nodes.size()) throw InternalError("internal error: no such node");
    uint32_t id = static_cast<uint32_t>(m_edges.size());
    // The edge joins two linked lists, the source's outgoing and the target's incoming edges, at
    // the head of each. It must copy the old heads before the next lines overwrite them, or the
    // earlier edges would be lost. After edge 0 (A to B) and edge 1 (A to C), A's first_out is 1
    // and edge 1's next_out is 0.
    m_edges.push_back(Edge{source, target, m_nodes[source].first_out, m_nodes[target].first_in});
    m_nodes[source].first_out = id;
    m_nodes[target].first_in = id;
    return id;
}

// Follows the outgoing list from its head, so the newest edge comes first: A to B, then A to C
// gives C, B. Parallel edges are kept, so a target can repeat. `node` must be an existing id; it
// is not checked here.
std::vector<uint32_t> DependencyGraph::targets(uint32_t node) const {
    std::vector<uint32_t> out;
    for (uint32_t e = m_nodes[node].first_out; e != kEnd; e = m_edges[e].next_out) out.push_back(m_edges[e].target);
    return out;
}

// Adds all nodes before any edge, since a declaration may refer to one from a map visited later.
// Ids follow the maps: 2 placeholders, 1 named expression and 3 decision variables get 0-1, 2 and
// 3-5. Edges run from a declaration to what it refers to.
DependencyGraph Namespace::dependency_graph() const {
    DependencyGraph g;
    // Keyed by name alone, which relies on the add_ methods keeping a name unique across the maps;
    // a name in two maps would leave its first node unreachable through the index.
    FlatHashMap<Symbol, uint32_t> index;
    index.reserve(placeholders.size() + named_exprs.size() + decision_vars.size());
    for (const auto& [name, _] : placeholders) index[name] = g.add_node({ParameterId::Kind::Placeholder, name});
    for (const auto& [name, _] : named_exprs) index[name] = g.add_node({ParameterId::Kind::NamedExpr, name});
    for (const auto& [name, _] : decision_vars) index[name] = g.add_node({ParameterId::Kind::DecisionVar, name});
    auto node_of = [&](Symbol s) {
        auto it = index.find(s);
        // Category labels get no node, so a reference to one would end here just like an
        // undeclared name.
        if (it == index.end()) throw InternalError("no entry found for key");
        return it->second;
    };
    auto add_edges = [&](uint32_t from, ReferenceWalk walk) {
        while (auto name = walk.next()) g.add_edge(from, node_of(*name));
    };
    for (const auto& [name, p] : placeholders) add_edges(node_of(name), placeholder_references(p.inner));
    for (const auto& [name, e] : named_exprs) add_edges(node_of(name), ReferenceWalk({&e.inner.definition->inner}));
    for (const auto& [name, v] : decision_vars) add_edges(node_of(name), decision_variable_references(v.inner));
    return g;
}

// ---- lookup ------------------------------------------------------------------------------

Result<NameLookup, NamespaceError> Namespace::type_of(Symbol name) const {
    // With names unique across the maps, the order of these lookups does not affect the result.
    // Each hit pairs the type with the span of the declaration.
    if (auto it = placeholders.find(name); it != placeholders.end()) {
        return NameLookup{DeclarationKind::Placeholder, ast::located(it->second.inner.to_type(), it->second.source_span)};
    }
    if (auto it = decision_vars.find(name); it != decision_vars.end()) {
        return NameLookup{DeclarationKind::DecisionVariable,
                          ast::located(it->second.inner.to_type(), it->second.source_span)};
    }
    if (auto it = named_exprs.find(name); it != named_exprs.end()) {
        // A named expression declares no type; it is read from the annotation on its definition.
        return NameLookup{DeclarationKind::NamedExpr,
                          ast::located(typing::type_annotation(it->second.inner.definition->inner), it->second.source_span)};
    }
    // A category label is found but has no type, so callers must be ready for an ok result with an
    // empty type.
    if (category_labels.contains(name)) return NameLookup{DeclarationKind::CategoryLabel, std::nullopt};
    return Err(undefined_name_error(name));
}

// Covers the same four maps as type_of but builds neither a type nor an error, so a new kind of
// declaration has to be added to both.
bool Namespace::declares(Symbol name) const {
    return placeholders.contains(name) || decision_vars.contains(name) || named_exprs.contains(name) ||
           category_labels.contains(name);
}

// Copies every declared name, grouped by kind, into the error, so its cost grows with the size of
// the namespace.
NamespaceError Namespace::undefined_name_error(Symbol name) const {
    NamespaceError::UndefinedParameter u{name, {}, {}, {}, {}};
    for (const auto& [k, _] : decision_vars) u.decision_vars.push_back(k);
    for (const auto& [k, _] : placeholders) u.placeholders.push_back(k);
    for (const auto& [k, _] : named_exprs) u.named_exprs.push_back(k);
    for (const auto& [k, _] : category_labels) u.category_labels.push_back(k);
    return NamespaceError{std::move(u)};
}

Result<void, NamespaceError> Namespace::check_name_free(Symbol name) const {
    auto found = type_of(name);
    // The sense is reversed here: a failed lookup means the name is free, and the undefined-name
    // error is dropped. A hit becomes a conflict that carries the kind and, except for category
    // labels, the type of the existing declaration.
    if (!found.ok()) return {};
    return Err(NamespaceError{NamespaceError::ConflictingName{name, found->kind, std::move(found->type_)}});
}

Result<void, NamespaceError> Namespace::add_placeholder(ast::Located<Placeholder> p) {
    // The name is copied out first because `p` is moved into the map below.
    Symbol name = p.inner.name;
    // Must come before the insert, which would notice a duplicate in its own map only. On a
    // conflict the error is returned and the map stays unchanged.
    TOVELIN_TRY(check_name_free(name));
    placeholders.insert({name, std::move(p)});
    return {};
}

Result<void, NamespaceError> Namespace::add_decision_variable(ast::Located<DecisionVariable> v) {
    Symbol name = v.inner.name;
    TOVELIN_TRY(check_name_free(name));
    decision_vars.insert({name, std::move(v)});
    return {};
}

// Checked against all four maps, so an expression cannot take the name of a placeholder, a
// decision variable or a label.
Result<void, NamespaceError> Namespace::add_named_expr(ast::Located<NamedExpr> e) {
    Symbol name = e.inner.name;
    TOVELIN_TRY(check_name_free(name));
    named_exprs.insert({name, std::move(e)});
    return {};
}

// Labels share the one set of names with the other declarations but carry no source span, so the
// label is taken without Located.
Result<void, NamespaceError> Namespace::add_category_label(CategoryLabel c) {
    Symbol name = c.name;
    TOVELIN_TRY(check_name_free(name));
    category_labels.insert({name, std::move(c)});
    return {};
}

}  // namespace tovelin::model
