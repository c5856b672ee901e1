// ast/ast_type.cpp - construction of types: structural hash and NaN flag.
#include "ast/ast_type.h"

#include "ast/expr.h"
#include "ast/iterative_node_ops.h"
#include "ast/type_fields.h"

namespace tovelin::ast {

// Computes a type's hash and NaN flag once, from its node, and defines how types are copied,
// assigned, compared and released. The default and per-kind constructors end in the Node
// constructor, which reads the flags already stored in nested types and expressions instead of
// walking down into them. Comparison and teardown use explicit work lists through shared helpers,
// so a deep type does not need a deep call stack.
Variants::Variants(const std::vector<Symbol>& list) {
    for (Symbol s : list) {
        bool seen = false;
        for (Symbol t : names) seen = seen || t == s;
        if (!seen) names.push_back(s);
    }
}

namespace {

// Tells whether one field holds a NaN by asking the boxes in it for their stored flags. The last
// overload answers false for field types not named here, so a new field type that can contain
// types or expressions needs its own overload, or its NaN goes unseen.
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
    // A kind without fields gives an empty fold, which is false.
    m_has_nan = std::visit(
        [](const auto& v) { return std::apply([](const auto&... f) { return (TypeNan<P>::of(f) || ...); }, v.fields()); },
        m_node);
}

template <typename P>
AstType<P>::AstType() : AstType(Node(std::in_place_type<Bottom>)) {}

#define TOVELIN_TYPE_CONSTRUCTOR(K) \
    template <typename P>           \
    AstType<P>::AstType(K node) : AstType(Node(std::in_place_type<K>, std::move(node))) {}
TOVELIN_TYPE_KINDS(TOVELIN_TYPE_CONSTRUCTOR)
#undef TOVELIN_TYPE_CONSTRUCTOR

template <typename P>
AstType<P>::AstType(const AstType&) = default;
template <typename P>
AstType<P>::AstType(AstType&&) noexcept = default;

template <typename P>
AstType<P>& AstType<P>::operator=(const AstType& other) {
    // Copying first lets `other` be a part of this type's own tree.
    AstType copy(other);
    return *this = std::move(copy);
}

template <typename P>
AstType<P>& AstType<P>::operator=(AstType&& other) noexcept {
    if (this == &other) return *this;
    // The former node stays alive in `old` until return, so replacing m_node cannot free anything
    // that `other` still depends on.
    AstType old(std::move(*this));
    m_node = std::move(other.m_node);
    m_hash = other.m_hash;
    m_has_nan = other.m_has_nan;
    return *this;
}

template <typename P>
void AstType<P>::take_children(std::vector<std::shared_ptr<const LocatedType<P>>>& out) {
    std::visit([&](auto& v) { std::apply([&](auto&... f) { (TypeFieldOps<P>::take(f, out), ...); }, v.fields()); },
               m_node);
}

// Nested types that this type alone owns are emptied before release, so deep
// types are released without nested destructor calls.
template <typename P>
AstType<P>::~AstType() {
    std::vector<std::shared_ptr<const LocatedType<P>>> stack;
    take_children(stack);
    release_without_recursion(stack);
}

template <typename P>
bool AstType<P>::equal(const AstType& a, const AstType& b) {
    return equal_without_recursion<TypeFieldOps<P>>(a, b);
}

template class AstType<UntypedPhase>;
template class AstType<TypedPhase>;

}  // namespace tovelin::ast
