// typing/newtypes/function.h - typed functions, comparison functions and the
// display names of bound variables.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "common/flat_hash.h"

#include "ast/latex_node.h"
#include "typing/type_error.h"
#include "typing/typing_env.h"

namespace tovelin::typing {

//! A typed expression whose type is an arrow.
class FunctionExpression {
public:
    //! `expr` checked against `domain -> codomain`.
    static TypingResult<FunctionExpression> make(TypingEnv& env, const UExprBox& expr, TLocatedType domain,
                                                 TLocatedType codomain);

    //! A typed expression known to have an arrow type (any other type throws).
    static FunctionExpression wrap(TExprBox expr);

    const TExprBox& expr() const { return m_expr; }
    //! The arrow's codomain; any other type breaks the invariant and throws.
    const TType& codomain() const;
    //! This function when it is a comparison function: its codomain is below the
    //! constraint comparison type, it is a lambda, and its body is a comparison
    //! with `==`, `<=` or `>=`.
    static TypingResult<FunctionExpression> into_comparison_function(FunctionExpression f);

private:
    explicit FunctionExpression(TExprBox expr) : m_expr(std::move(expr)) {}
    TExprBox m_expr;
};

//! `Comparison{float!, float!}`: what the body of a constraint family returns.
TType constraint_comparison_type();

//! `expr` checked as a function from `domain` to the constraint comparison
//! type, then required to be a comparison function.
TypingResult<FunctionExpression> check_comparison_function(TypingEnv& env, const UExprBox& expr, TLocatedType domain);

//! The display name of a bound variable: a base letter and an optional suffix ("i", "i_1").
struct BinderName {
    std::optional<uint64_t> suffix;
    std::string base;

    std::string text() const;
    Symbol to_symbol() const;
    ast::LatexNode to_latex() const;
    friend bool operator==(const BinderName&, const BinderName&) = default;
};

//! i, j, k, l, m, n, i_1, ..., n_1, i_2, ...
std::vector<BinderName> fresh_binder_name(size_t n);

//! The names made distinct from `avoid` and from each other, in order: a name
//! that is taken gets the suffix 0, then the next suffix, until it is free.
std::vector<BinderName> unique_symbols(std::vector<BinderName> names, const FlatHashSet<Symbol>& avoid);

//! The binders of one binding site: a single item or a list of groups.
template <typename T>
struct BinderGroup {
    std::variant<T, std::vector<BinderGroup>> group;
};

//! The items of a binder group, depth first, expanded lazily.
template <typename T>
class BinderGroupItems {
public:
    explicit BinderGroupItems(const BinderGroup<T>& g) { m_stack.push_back({&g, 0}); }
    //! The next item, or nullptr at the end.
    const T* next() {
        while (!m_stack.empty()) {
            auto& [g, pos] = m_stack.back();
            if (const T* item = std::get_if<T>(&g->group)) {
                m_stack.pop_back();
                return item;
            }
            const auto& list = std::get<std::vector<BinderGroup<T>>>(g->group);
            if (pos == list.size()) {
                m_stack.pop_back();
                continue;
            }
            const BinderGroup<T>* child = &list[pos++];
            m_stack.push_back({child, 0});
        }
        return nullptr;
    }

private:
    std::vector<std::pair<const BinderGroup<T>*, size_t>> m_stack;
};

template <typename T>
std::unique_ptr<BinderGroupItems<T>> binder_group_items(const BinderGroup<T>& g) {
    return std::make_unique<BinderGroupItems<T>>(g);
}

}  // namespace tovelin::typing
