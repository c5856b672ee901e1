// ast/pattern.h - the binding patterns of lambdas.
//
// A pattern numbers its bound variables by offset; the user's names are kept
// only as display hints, which never take part in comparisons.
#pragma once

#include <cstdint>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

#include "ast/annotations.h"
#include "ast/expr_fwd.h"

namespace tovelin::ast {

template <typename P>
class Pattern;
template <typename P>
using PatternBox = Rc<Located<Pattern<P>>>;

template <typename P>
class Pattern {
public:
    using Ext = typename P::Ext;
    struct BVar {
        uint64_t var_offset = 0;
        std::optional<Located<IrrelevantName>> name_hint;
        Ext ext;
        //! Name hints take no part.
        friend bool operator==(const BVar& a, const BVar& b) {
            return a.var_offset == b.var_offset && a.ext == b.ext;
        }
    };
    struct FVar {
        Symbol var;
        Ext ext;
        TOVELIN_FIELDS(var, ext)
        TOVELIN_FIELDS_EQ(FVar)
    };
    struct Tuple {
        std::vector<PatternBox<P>> patterns;
        Ext ext;
        TOVELIN_FIELDS(patterns, ext)
        TOVELIN_FIELDS_EQ(Tuple)
    };
    using Node = std::variant<BVar, FVar, Tuple>;

    Pattern() = default;
    Pattern(Node node) : m_node(std::move(node)) {}
    template <typename V>
        requires std::is_constructible_v<Node, V&&> && (!std::is_same_v<std::decay_t<V>, Node>) &&
                 (!std::is_same_v<std::decay_t<V>, Pattern>)
    Pattern(V&& v) : m_node(std::forward<V>(v)) {}

    const Node& node() const { return m_node; }
    template <typename V>
    const V* get_if() const {
        return std::get_if<V>(&m_node);
    }
    const Ext& ext() const {
        return std::visit([](const auto& n) -> const Ext& { return n.ext; }, m_node);
    }

    //! One more than the largest bound-variable offset; 0 without bound variables.
    uint64_t binder_count() const;
    //! The (offset, hint) of each BVar leaf, depth first, left to right.
    std::vector<std::pair<uint64_t, std::optional<Located<IrrelevantName>>>> bound_vars() const;
    //! binder_count() entries; entry i is the hint of the variable with offset i.
    std::vector<std::optional<Located<IrrelevantName>>> collect_vars() const;
    //! The pattern with the free variables named in `names` bound, numbered
    //! after the pattern's own offsets (the first occurrence of a name decides).
    Pattern abstract_names(const std::vector<Symbol>& names) const
        requires(!P::kTyped);

    friend bool operator==(const Pattern&, const Pattern&) = default;

private:
    Node m_node;
};

template <typename P>
void hash_into(FxHasher& h, const Pattern<P>& p);

extern template class Pattern<UntypedPhase>;
extern template class Pattern<TypedPhase>;
extern template void hash_into(FxHasher&, const Pattern<UntypedPhase>&);
extern template void hash_into(FxHasher&, const Pattern<TypedPhase>&);

}  // namespace tovelin::ast
