// engine_rules/finite_float/finite_float_sort.cpp - the finite-float sort object,
// its registration and the expressions of its values.
#include "engine_rules/finite_float/finite_float_sort.h"

#include <memory>
#include <vector>

#include "engine_rules/terms/tv_expr.h"
#include "zarnic/bridge/backend.h"
#include "zarnic/core/egraph.h"
#include "zarnic/core/prelude.h"
#include "zarnic/core/term_dag.h"
#include "zarnic/core/type_error.h"
#include "zarnic/relations/finite_float.h"

namespace tovelin::engine {

namespace {

constexpr std::string_view kSortName = "F64WithFinF64Ops";
constexpr std::string_view kConstructor = "f64_with_fin_f64_ops";
constexpr std::string_view kFile = "engine_rules/finite_float/finite_float_sort.cpp";

RuleSpan here(uint32_t line) { return RuleSpan::host(std::string(kFile), line, 5); }

}  // namespace

Result<void, zarnic::core::TypeError> F64WithFinF64OpsSort::add_to_egraph(zarnic::core::EGraph& egraph) {
    if (egraph.type_info().sort(kSortName) != nullptr) return {};
    return egraph.add_arcsort(std::make_shared<F64WithFinF64OpsSort>(), here(__LINE__));
}

std::string_view F64WithFinF64OpsSort::name() const { return kSortName; }

zarnic::bridge::ColumnTy F64WithFinF64OpsSort::column_ty(const zarnic::bridge::BackendEGraph& backend) const {
    return zarnic::bridge::ColumnTy::base_of(backend.base_values().get_ty<F64WithFinF64Ops>());
}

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
    const double v = egraph.backend().base_values().unwrap<F64WithFinF64Ops>(value).value;
    const zarnic::TermId literal = dag.lit(zarnic::Literal::floating(v));
    return dag.app(kConstructor, {literal});
}

std::string F64WithFinF64OpsSort::debug() const { return "BaseSortImpl(F64WithFinF64OpsSort)"; }

zarnic::Expr to_expr(F64WithFinF64Ops value) {
    std::vector<zarnic::Expr> args;
    args.push_back(zarnic::Expr::lit(here(__LINE__), zarnic::Literal::floating(value.value)));
    return zarnic::core::expr_call(kConstructor, std::move(args));
}

zarnic::Expr scalar_float_pattern(double x) {
    std::vector<zarnic::Expr> args;
    args.push_back(to_expr(finite_float(x)));
    return zarnic::core::expr_call("Scalar", std::move(args));
}

}  // namespace tovelin::engine
