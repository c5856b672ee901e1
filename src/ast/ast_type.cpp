// ast/ast_type.cpp - construction of types: structural hash and NaN flag.
#include "ast/ast_type.h"

#include "ast/expr.h"

namespace tovelin::ast {

Variants::Variants(const std::vector<Symbol>& list) {
    for (Symbol s : list) {
        bool seen = false;
        for (Symbol t : names) seen = seen || t == s;
        if (!seen) names.push_back(s);
    }
}

namespace {

template <typename P>
struct TypeNan {
    static bool of(const TypeBox<P>& t) { return t->inner.has_nan(); }
    static bool of(const ExprBox<P>& e) { return e->inner.has_nan(); }
    static bool of(const std::vector<TypeBox<P>>& v) {
        for (const auto& t : v)
            if (of(t)) return true;
        return false;
    }
    static bool of(const std::deque<DimensionSpec<P>>& shape) {
        for (const auto& d : shape)
            if (auto* s = std::get_if<Specified<P>>(&d); s && of(s->type)) return true;
        return false;
    }
    static bool of(const TensorSpec<P>& s) { return of(s.shape) || of(s.element); }
    static bool of(const JaggedSpec<P>& s) { return of(s.shape) || of(s.element); }
    template <typename T>
    static bool of(const T&) {
        return false;
    }
};

}  // namespace

template <typename P>
AstType<P>::AstType(Node node) : m_node(std::move(node)) {
    m_hash = hash_of(m_node);
    m_has_nan = std::visit(
        [](const auto& v) { return std::apply([](const auto&... f) { return (TypeNan<P>::of(f) || ...); }, v.fields()); },
        m_node);
}

template class AstType<UntypedPhase>;
template class AstType<TypedPhase>;

}  // namespace tovelin::ast
