// engine_rules/finite_float/finite_float_sort.h - the engine sort of floats
// that are never NaN.
//
// Float constants of modelling terms live in the rule engine as values of the
// base sort "F64WithFinF64Ops": doubles that are never NaN (infinities and both
// zeros are values; 0.0 and -0.0 are one value). The sort brings 47 primitives
// whose arithmetic and elementary functions yield no value where an argument or
// the result would not be finite, so a rule that computes one does not fire for
// that match; the exact forms of arithmetic ("exact-add" and its kin) yield none
// where the result had to be rounded either. Every e-graph for modelling terms
// carries the sort.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <typeindex>

#include "common/finite_float.h"
#include "common/result.h"
#include "engine_rules/terms/term_codec.h"
#include "ast/zarnic_conversion_error.h"
#include "zarnic/core/sort.h"
#include "zarnic/core/term_dag.h"
#include "zarnic/frontend/expr.h"

namespace tovelin::zarnic::core {
class TypeError;  // zarnic/core/type_error.h
}

namespace tovelin::engine {

//! The primitive that makes a value of the sort from an f64; values print as
//! its call on their float literal.
inline constexpr std::string_view kF64WithFinF64OpsConstructor = "f64_with_fin_f64_ops";

//! The sort object: no state of its own, shared by the e-graph that holds it.
class F64WithFinF64OpsSort final : public zarnic::core::Sort {
public:
    //! Adds the sort with its primitives. An e-graph that has a sort of this
    //! name already is left as it is; otherwise the engine's refusal comes back
    //! unchanged.
    static Result<void, zarnic::core::TypeError> add_to_egraph(zarnic::core::EGraph& egraph);

    //! "F64WithFinF64Ops".
    std::string_view name() const override;
    zarnic::bridge::ColumnTy column_ty(const zarnic::bridge::BackendEGraph& backend) const override;
    void register_type(zarnic::bridge::BackendEGraph& backend) const override;
    std::optional<std::type_index> value_type() const override;
    void register_primitives(const zarnic::core::SortRef& self, zarnic::core::EGraph& egraph) const override;
    //! (f64_with_fin_f64_ops <float literal>) of a stored value.
    zarnic::TermId reconstruct_termdag_leaf(const zarnic::core::EGraph& egraph, zarnic::Value value,
                                            zarnic::TermDag& dag) const override;
    //! "BaseSortImpl(F64WithFinF64OpsSort)".
    std::string debug() const override;
};

//! Adds the sort as F64WithFinF64OpsSort::add_to_egraph does; a refusal comes
//! back as `ZarnicError` with the type error's message.
Result<void, ZarnicConversionError> add_f64_with_fin_f64_ops_sort(zarnic::core::EGraph& egraph);

//! Registers the sort's 47 primitives, each in every call context, in their
//! fixed order. The sorts f64, bool, Unit and F64WithFinF64Ops must be present.
void register_finite_float_primitives(zarnic::core::EGraph& egraph);

// The sort's values are written and read by TermCodec<F64WithFinF64Ops>
// (engine_rules/terms/term_codec.h), defined with the sort in
// finite_float_sort.cpp: (f64_with_fin_f64_ops <float literal>).

// Numbers inside rule patterns, (Scalar (f64_with_fin_f64_ops x)), are built
// by scalar_float_pattern (engine_rules/terms/patterns.h).

}  // namespace tovelin::engine
