// zarnic/core/sort/lifted_primitive.h - one computation, run on Values and on terms.
//
// A base primitive is written once as a plain function over C++ values
// (int64_t, double, bool, const std::string&), whose result is one of those,
// `Unit` for a comparison that holds, or an optional of either for a primitive
// that may yield nothing. `lifted_body<Op>` runs it on database Values (the
// primitive's body) and `lifted_validator<Op>` on literal terms (its
// validator), so the two cannot disagree. Include only from the base sorts'
// sources: the templates are instantiated there.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>

#include "zarnic/core/primitive.h"
#include "zarnic/core/term_dag.h"
#include "zarnic/core/term_validators.h"
#include "zarnic/relations/base_values.h"

namespace tovelin::zarnic::core::lifted {

template <typename F>
struct OpTraits;
template <typename R, typename... A>
struct OpTraits<R (*)(A...)> {
    using Args = std::tuple<std::remove_cvref_t<A>...>;
    static constexpr size_t arity = sizeof...(A);
};

// -- arguments --------------------------------------------------------------------

template <typename T>
decltype(auto) from_value(ExecutionState& s, Value v) {
    if constexpr (std::is_same_v<T, bool>) {
        return v.rep != 0;  // any non-zero Value reads as true
    } else {
        return s.base_values().unwrap<T>(v);
    }
}

template <typename T>
constexpr Literal::Kind literal_kind() {
    if constexpr (std::is_same_v<T, int64_t>) return Literal::Kind::Int;
    if constexpr (std::is_same_v<T, double>) return Literal::Kind::Float;
    if constexpr (std::is_same_v<T, bool>) return Literal::Kind::Bool;
    if constexpr (std::is_same_v<T, std::string>) return Literal::Kind::String;
}

template <typename T>
decltype(auto) from_literal(const Literal& l) {
    if constexpr (std::is_same_v<T, int64_t>) return l.as_int();
    if constexpr (std::is_same_v<T, double>) return l.as_float();
    if constexpr (std::is_same_v<T, bool>) return l.as_bool();
    if constexpr (std::is_same_v<T, std::string>) return l.as_string();
}

// -- results ----------------------------------------------------------------------

template <typename R>
std::optional<Value> to_value(ExecutionState& s, R r) {
    if constexpr (std::is_same_v<R, bool>) {
        return Value(r ? 1 : 0);
    } else if constexpr (std::is_same_v<R, Unit>) {
        return Value(0);
    } else {
        return s.base_values().intern<R>(std::move(r));
    }
}

template <typename R>
std::optional<Value> to_value(ExecutionState& s, std::optional<R> r) {
    if (!r) return std::nullopt;
    return to_value<R>(s, std::move(*r));
}

template <typename R>
std::optional<TermId> to_term(TermDag& dag, R r) {
    if constexpr (std::is_same_v<R, bool>) {
        return dag.lit(Literal::boolean(r));
    } else if constexpr (std::is_same_v<R, Unit>) {
        return dag.lit(Literal::unit());
    } else if constexpr (std::is_same_v<R, int64_t>) {
        return dag.lit(Literal::integer(r));
    } else if constexpr (std::is_same_v<R, double>) {
        return dag.lit(Literal::floating(r));
    } else {
        return dag.lit(Literal::string(std::move(r)));
    }
}

template <typename R>
std::optional<TermId> to_term(TermDag& dag, std::optional<R> r) {
    if (!r) return std::nullopt;
    return to_term<R>(dag, std::move(*r));
}

// -- the two faces of an operation ------------------------------------------------

//! The primitive's body over database Values (the arity is checked by the caller).
template <auto Op>
std::optional<Value> lifted_body(ExecutionState& s, std::span<const Value> args) {
    using T = OpTraits<decltype(Op)>;
    return [&]<size_t... I>(std::index_sequence<I...>) {
        return to_value(s, Op(from_value<std::tuple_element_t<I, typename T::Args>>(s, args[I])...));
    }(std::make_index_sequence<T::arity>{});
}

//! The validator: the same operation on literal terms. Arguments are read in
//! order and the first that is not a literal of its type gives none; ids past
//! the arity are ignored, and too few ids give none.
template <auto Op>
std::optional<TermId> lifted_validator(TermDag& dag, std::span<const TermId> args) {
    using T = OpTraits<decltype(Op)>;
    if (args.size() < T::arity) return std::nullopt;
    return [&]<size_t... I>(std::index_sequence<I...>) -> std::optional<TermId> {
        const Literal* lits[T::arity > 0 ? T::arity : 1] = {};
        const bool all_literals =
            (((lits[I] = literal_term(dag, args[I], literal_kind<std::tuple_element_t<I, typename T::Args>>())) !=
              nullptr) &&
             ...);
        if (!all_literals) return std::nullopt;
        return to_term(dag, Op(from_literal<std::tuple_element_t<I, typename T::Args>>(*lits[I])...));
    }(std::make_index_sequence<T::arity>{});
}

//! A primitive record whose body is `Op`, with the validator of `Op`.
struct LiftedSpec {
    PrimitiveSpec spec;
    PrimitiveValidator::Fn validator;
};

template <auto Op>
constexpr LiftedSpec lift(std::string_view name) {
    return {{name, OpTraits<decltype(Op)>::arity, lifted_body<Op>}, lifted_validator<Op>};
}

}  // namespace tovelin::zarnic::core::lifted
