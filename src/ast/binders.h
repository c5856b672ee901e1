// ast/binders.h - opening and closing binders, and the free-variable walk.
//
// Variables are locally nameless: a bound variable names its binder by level
// (the number of Lam nodes in between) and a variable of that binder's pattern
// by offset. Instantiation replaces the bound variables of one level by
// expressions; abstraction turns named free variables into bound variables of
// one level. Neither enters types, patterns or annotations. Both leave
// untouched subtrees shared with their input.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "common/flat_hash.h"

#include "ast/expr.h"

namespace tovelin::ast {

//! `e` with every BVar of `level` replaced by `args[var_offset]` (inserted
//! unchanged, with its own span and annotation). A var_offset beyond the
//! arguments throws InternalError naming the offset and the argument count.
template <typename P>
ExprBox<P> instantiate(const ExprBox<P>& e, uint64_t level, std::span<const ExprBox<P>> args);

//! `e` with every FVar named in `names` replaced by BVar{level (+ Lam depth),
//! position of the first equal name}, keeping the FVar's annotation and span.
template <typename P>
ExprBox<P> abstract_vars(const ExprBox<P>& e, uint64_t level, std::span<const Symbol> names);

//! The same operations on the payloads of Slice and Range nodes.
template <typename P>
SliceSpec<P> instantiate(const SliceSpec<P>& s, uint64_t level, std::span<const ExprBox<P>> args);
template <typename P>
RangeSpec<P> instantiate(const RangeSpec<P>& r, uint64_t level, std::span<const ExprBox<P>> args);
template <typename P>
RangeSpec<P> abstract_vars(const RangeSpec<P>& r, uint64_t level, std::span<const Symbol> names);

// The element steps of abstraction, for callers that close parts of a node
// over a binder; each part keeps its span.
//! Every expression of `exprs`, in order, written back into the vector's own storage.
template <typename P>
std::vector<ExprBox<P>> rewrite_located_exprs(std::vector<ExprBox<P>> exprs, uint64_t level,
                                              std::span<const Symbol> names);
//! One located expression.
template <typename P>
ExprBox<P> rewrite_located_expr(ExprBox<P> e, uint64_t level, std::span<const Symbol> names);
//! One located slice specification: each of start, stop and step that is present.
template <typename P>
Located<SliceSpec<P>> rewrite_located_slice(Located<SliceSpec<P>> s, uint64_t level, std::span<const Symbol> names);

//! One occurrence of a free variable: its name and a copy of its annotation.
template <typename P>
struct FreeVar {
    Symbol name;
    typename P::Ext ext;
};

//! The free-variable occurrences of an expression, depth first, left to right,
//! repeated names included. A lazy single-pass sequence: next() advances the
//! walk; the expression must outlive it.
template <typename P>
class FreeVars {
public:
    //! Every occurrence, or (`Names`) the occurrences below a node held in
    //! several places only the first time it is met: each name still comes at
    //! least once, and a tree that shares its parts is walked in linear time.
    enum class Occurrences : uint8_t { All, Names };
    explicit FreeVars(const AstExpr<P>& e, Occurrences which = Occurrences::All) : m_which(which) {
        m_stack.push_back(&e);
    }
    std::optional<FreeVar<P>> next();

private:
    Occurrences m_which;
    std::vector<const AstExpr<P>*> m_stack;
    FlatHashSet<const AstExpr<P>*> m_seen_shared;
};

template <typename P>
FreeVars<P> free_vars(const AstExpr<P>& e, typename FreeVars<P>::Occurrences which = FreeVars<P>::Occurrences::All) {
    return FreeVars<P>(e, which);
}
//! All occurrences at once.
template <typename P>
std::vector<FreeVar<P>> collect_free_vars(const AstExpr<P>& e);

}  // namespace tovelin::ast
