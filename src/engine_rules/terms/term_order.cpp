// engine_rules/terms/term_order.cpp - the total order on engine-facing expressions.
#include "engine_rules/terms/term_order.h"

#include <optional>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "common/stack_room.h"

namespace tovelin::engine {

namespace {

using Ord = std::strong_ordering;

// Compares two terms by mutual recursion between order, which picks a strategy from the static
// type, and the order_values overloads, which handle leaves, boxes, containers and variants. The
// public term_order functions enter through order_values, and the first unequal part found decides
// the result. The declaration of order stands ahead of the overloads because they call it on their
// elements before its definition appears.
template <typename T>
Ord order(const T& a, const T& b);

Ord order_values(Symbol a, Symbol b) { return a.id() <=> b.id(); }
Ord order_values(const F64WithFinF64Ops& a, const F64WithFinF64Ops& b) {
    // NaN never occurs in a term (finite_float refuses it).
    if (a.value < b.value) return Ord::less;
    // Two tests with < replace <=>, which on doubles yields a partial ordering that does not
    // convert to Ord.
    if (b.value < a.value) return Ord::greater;
    return Ord::equal;
}
Ord order_values(const std::string& a, const std::string& b) { return a.compare(b) <=> 0; }
Ord order_values(const ast::NoExt&, const ast::NoExt&) { return Ord::equal; }
Ord order_values(const VarCantHappen&, const VarCantHappen&) { return Ord::equal; }

template <typename T>
Ord order_values(const ast::Rc<T>& a, const ast::Rc<T>& b) {
    // Boxes that share one node are equal without a walk through it, which saves work on shared
    // sub-terms.
    if (a.get() == b.get()) return Ord::equal;
    if (a.empty() || b.empty()) return a.empty() ? Ord::less : Ord::greater;
    return order(*a, *b);
}

template <typename T>
Ord order_values(const std::vector<T>& a, const std::vector<T>& b) {
    const size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        if (Ord c = order(a[i], b[i]); c != 0) return c;
    }
    // Reached when the common prefix is equal: {1, 2} against {1, 2, 3} compares two elements,
    // then 2 <=> 3 gives less.
    return a.size() <=> b.size();
}

template <typename T>
Ord order_values(const std::optional<T>& a, const std::optional<T>& b) {
    if (!a || !b) return a.has_value() <=> b.has_value();
    return order(*a, *b);
}

template <typename... T>
Ord order_values(const std::variant<T...>& a, const std::variant<T...>& b) {
    // The index decides before any payload is read, so an FVar (index 1) precedes a Scalar (index
    // 2) whatever they hold. Past this line both hold the same alternative, which std::get relies
    // on below.
    if (a.index() != b.index()) return a.index() <=> b.index();
    return std::visit(
        [&b](const auto& x) -> Ord {
            using V = std::decay_t<decltype(x)>;
            return order(x, std::get<V>(b));
        },
        a);
}

template <typename X>
Ord order_values(const TVExpr<X>& a, const TVExpr<X>& b) {
    if (&a == &b) return Ord::equal;
    // Sub-expressions nest as deep as the model's expressions do.
    return with_stack_room([&] { return order(a.node(), b.node()); });
}

// An overload of order_values takes precedence over the field-by-field fallback, so a type without
// one must offer fields().
template <typename T>
Ord order(const T& a, const T& b) {
    if constexpr (std::is_enum_v<T> || std::is_arithmetic_v<T>) {
        return a <=> b;
    } else if constexpr (requires { order_values(a, b); }) {
        return order_values(a, b);
    } else {
        // A record: its fields in declaration order.
        const auto fa = a.fields();
        const auto fb = b.fields();
        Ord result = Ord::equal;
        // Folds over the fields from left to right; once result is unequal, later fields are not
        // compared. For two Vars of one name with suffixes 1 and 2, the suffix gives less and the
        // nonce is skipped.
        [&]<size_t... I>(std::index_sequence<I...>) {
            ((result = result != 0 ? result : order(std::get<I>(fa), std::get<I>(fb))), ...);
        }(std::make_index_sequence<std::tuple_size_v<decltype(fa)>>{});
        return result;
    }
}

}  // namespace

template <typename X>
std::strong_ordering term_order(const TVExpr<X>& a, const TVExpr<X>& b) {
    return order_values(a, b);
}

// Same scheme as the vector overload, for callers that hold a span of boxes.
template <typename X>
std::strong_ordering term_order(std::span<const TVExprBox<X>> a, std::span<const TVExprBox<X>> b) {
    const size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        if (Ord c = order_values(a[i], b[i]); c != 0) return c;
    }
    return a.size() <=> b.size();
}

// The template bodies live in this source file, so another extension needs its own instantiations
// here to link.
template std::strong_ordering term_order<ConstraintDetection>(const TVExpr<ConstraintDetection>&,
                                                              const TVExpr<ConstraintDetection>&);
template std::strong_ordering term_order<ConstraintDetection>(std::span<const TVExprBox<ConstraintDetection>>,
                                                              std::span<const TVExprBox<ConstraintDetection>>);

}  // namespace tovelin::engine
