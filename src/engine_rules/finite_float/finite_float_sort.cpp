// engine_rules/finite_float/finite_float_sort.cpp - the finite-float sort object,
// its registration and the expressions of its values.
#include "engine_rules/finite_float/finite_float_sort.h"

#include <cmath>
#include <memory>
#include <utility>
#include <vector>

#include "common/builder_span.h"
#include "zarnic/bridge/backend.h"
#include "zarnic/experimental/interface.h"
#include "zarnic/core/prelude.h"
#include "zarnic/core/term_dag.h"
#include "zarnic/core/type_error.h"
#include "zarnic/relations/finite_float.h"

namespace tovelin::engine {

namespace {

// Defines an engine sort whose values are non-NaN doubles, and translates those values to and from
// terms. Installing it goes through add_to_egraph, which hands a stateless sort object to the
// e-graph; the object's overrides tie the sort to the C++ type F64WithFinF64Ops and bring in its
// primitives. Values leave as a constructor call on a float literal, built either in a term DAG or
// as an expression, and from_term reads that same shape back. The constructor name is therefore
// shared by both writers and the reader.
constexpr std::string_view kSortName = "F64WithFinF64Ops";
constexpr std::string_view kConstructor = kF64WithFinF64OpsConstructor;
constexpr BuilderFile kFloatSortFile("engine_rules/finite_float/finite_float_sort.cpp");
// A builder line's span is made once, and everything built there shares it.
template <uint32_t Line> const RuleSpan& float_sort_here() { return builder_span<kFloatSortFile, Line>(); }

}  // namespace

Result<void, zarnic::core::TypeError> F64WithFinF64OpsSort::add_to_egraph(zarnic::core::EGraph& egraph) {
    // Asking first makes repeated calls succeed: for a name already present, add_arcsort is not
    // reached and no second sort object is made.
    if (zarnic::core::has_sort(egraph, kSortName)) return {};
    return zarnic::core::add_arcsort(egraph, std::make_shared<F64WithFinF64OpsSort>(), float_sort_here<__LINE__>());
}

Result<void, ZarnicConversionError> add_f64_with_fin_f64_ops_sort(zarnic::core::EGraph& egraph) {
    auto added = F64WithFinF64OpsSort::add_to_egraph(egraph);
    if (!added.ok()) return Err(ZarnicConversionError::from(std::move(added).error()));
    return {};
}

std::string_view F64WithFinF64OpsSort::name() const { return kSortName; }

zarnic::bridge::ColumnTy F64WithFinF64OpsSort::column_ty(const zarnic::bridge::BackendEGraph& backend) const {
    return zarnic::bridge::ColumnTy::base_of(backend.base_values().get_ty<F64WithFinF64Ops>());
}

// column_ty looks up the same C++ type in this registry, so registration has to come first.
// value_type and the unwrap in reconstruct_termdag_leaf name that type too, and all four must
// change together.
void F64WithFinF64OpsSort::register_type(zarnic::bridge::BackendEGraph& backend) const {
    backend.base_values().register_type<F64WithFinF64Ops>();
}

std::optional<std::type_index> F64WithFinF64OpsSort::value_type() const {
    return std::type_index(typeid(F64WithFinF64Ops));
}

void F64WithFinF64OpsSort::register_primitives(const zarnic::core::SortRef&, zarnic::core::EGraph& egraph) const {
    register_finite_float_primitives(egraph);
}

zarnic::TermId F64WithFinF64OpsSort::reconstruct_termdag_leaf(const zarnic::core::EGraph& egraph, zarnic::Value value,
                                                              zarnic::TermDag& dag) const {
    const double v = zarnic::core::backend(egraph).base_values().unwrap<F64WithFinF64Ops>(value).value;
    const zarnic::TermId literal = dag.lit(zarnic::Literal::floating(v));
    return dag.app(kConstructor, {literal});
}

std::string F64WithFinF64OpsSort::debug() const { return "BaseSortImpl(F64WithFinF64OpsSort)"; }

zarnic::Expr TermCodec<F64WithFinF64Ops>::to_expr(const F64WithFinF64Ops& value) {
    const RuleSpan& span = float_sort_here<__LINE__>();
    std::vector<zarnic::Expr> args;
    args.push_back(zarnic::Expr::lit(span, zarnic::Literal::floating(value.value)));
    return zarnic::core::expr_call(kConstructor, std::move(args));
}

namespace {

//! A float literal's value, or the error of a NaN.
Result<F64WithFinF64Ops, ZarnicConversionError> from_float(double value) {
    // NaN is the one value refused here; infinities pass.
    if (std::isnan(value)) return Err(ZarnicConversionError(ZarnicConversionError::UnexpectedTerm{"a number", "NaN"}));
    return F64WithFinF64Ops{value};
}

// The kind is tested before the literal is read, since other terms carry none. An integer literal
// does not count: 2 is refused where 2.0 is accepted.
bool is_float_literal(const zarnic::TermDag& dag, zarnic::TermId term) {
    return dag.kind(term) == zarnic::TermDag::Kind::Lit && dag.literal(term).kind() == zarnic::Literal::Kind::Float;
}

}  // namespace

// A float literal, or (f64_with_fin_f64_ops <float literal>). Otherwise
// `UnexpectedTerm`: expected "a number" with "NaN" for a NaN literal, "float
// literal" with the printed child for another child, "F64WithFinF64Ops value"
// with the printed term for any other term.
Result<F64WithFinF64Ops, ZarnicConversionError> TermCodec<F64WithFinF64Ops>::from_term(const zarnic::TermDag& dag,
                                                                                        zarnic::TermId term) {
    if (is_float_literal(dag, term)) return from_float(dag.literal(term).as_float());
    // The child count is checked before front() is called, so a constructor with no children, or
    // with two, falls through to the last error. With one child, (f64_with_fin_f64_ops 1.5) yields
    // 1.5, while a nested constructor call is refused as a child that is not a float literal.
    if (dag.kind(term) == zarnic::TermDag::Kind::App && dag.name(term) == kConstructor &&
        dag.children(term).size() == 1) {
        const zarnic::TermId child = dag.children(term).front();
        if (is_float_literal(dag, child)) return from_float(dag.literal(child).as_float());
        return Err(unexpected_term("float literal", dag, child));
    }
    return Err(unexpected_term("F64WithFinF64Ops value", dag, term));
}

}  // namespace tovelin::engine
