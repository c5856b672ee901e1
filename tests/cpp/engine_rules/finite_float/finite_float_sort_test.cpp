// The finite-float sort object: adding it to an e-graph, its primitive table,
// and the expressions and terms of its values.
#include "engine_rules/finite_float/finite_float_sort.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "zarnic/core/egraph.h"
#include "zarnic/core/prelude.h"
#include "zarnic/core/term_dag.h"
#include "zarnic/core/type_error.h"
#include "zarnic/frontend/print_command.h"
#include "zarnic/relations/finite_float.h"

namespace tovelin::engine {
namespace {

using zarnic::core::EGraph;
using zarnic::core::PrimitiveWithId;

constexpr const char* F = "F64WithFinF64Ops";

// The primitives in registration order.
const std::vector<std::string> kNames = {
    "f64_with_fin_f64_ops", "f64_of_fin_ops", "+", "-", "*", "/", "%", "^", "neg", "abs", "min", "max", "<", "<=",
    ">", ">=", "neq", "bool-=", "bool-<", "bool-<=", "bool->", "bool->=", "finite", "sin", "cos", "tan", "asin",
    "acos", "atan", "sinh", "cosh", "tanh", "asinh", "acosh", "atanh", "exp", "ln", "log2", "log10", "sqrt",
    "ceil", "floor"};

//! The entries under `name` that this sort registered (those whose signature names it).
std::vector<const PrimitiveWithId*> own_entries(const EGraph& egraph, const std::string& name) {
    std::vector<const PrimitiveWithId*> out;
    for (const PrimitiveWithId& e : egraph.type_info().primitives(name)) {
        auto* spec = dynamic_cast<const zarnic::core::SpecPrimitive*>(e.primitive.get());
        if (spec == nullptr) continue;
        for (const auto& sort : spec->sorts()) {
            if (sort->name() == F) {
                out.push_back(&e);
                break;
            }
        }
    }
    return out;
}

EGraph with_sort() {
    EGraph egraph = EGraph::create();
    EXPECT_TRUE(F64WithFinF64OpsSort::add_to_egraph(egraph));
    return egraph;
}

TEST(FiniteFloatSort, AddingTwiceRegistersEachPrimitiveOnceInItsOrder) {
    EGraph egraph = EGraph::create();
    const size_t engine_sums = egraph.type_info().primitives("+").size();
    EXPECT_TRUE(F64WithFinF64OpsSort::add_to_egraph(egraph));
    EXPECT_TRUE(F64WithFinF64OpsSort::add_to_egraph(egraph));
    ASSERT_EQ(kNames.size(), 42u);
    std::optional<size_t> previous;
    for (const std::string& name : kNames) {
        SCOPED_TRACE(name);
        std::vector<const PrimitiveWithId*> entries = own_entries(egraph, name);
        ASSERT_EQ(entries.size(), 1u);
        // One external function per call context; registrations follow the table's order.
        for (const auto& id : entries[0]->context_ids) {
            ASSERT_TRUE(id.has_value());
            if (previous) {
                EXPECT_GT(id->index(), *previous);
            }
            previous = id->index();
        }
    }
    // The engine's own primitives of the same name stay beside this sort's one.
    EXPECT_EQ(egraph.type_info().primitives("+").size(), engine_sums + 1);
}

TEST(FiniteFloatSort, AnswersAsABaseSort) {
    EGraph egraph = with_sort();
    const zarnic::core::SortRef* sort = egraph.type_info().sort(F);
    ASSERT_NE(sort, nullptr);
    EXPECT_EQ((*sort)->name(), F);
    EXPECT_EQ((*sort)->debug(), "BaseSortImpl(F64WithFinF64OpsSort)");
    EXPECT_EQ((*sort)->value_type(), std::type_index(typeid(F64WithFinF64Ops)));
    EXPECT_EQ((*sort)->column_ty(egraph.backend()),
              zarnic::bridge::ColumnTy::base_of(egraph.backend().base_values().get_ty<F64WithFinF64Ops>()));
    EXPECT_FALSE((*sort)->is_eq_sort());
    EXPECT_FALSE((*sort)->is_container_sort());
    EXPECT_EQ(egraph.get_sort_by_type(typeid(F64WithFinF64Ops)), *sort);
}

TEST(FiniteFloatSort, ANameTakenAlreadyIsLeftAsItIs) {
    EGraph egraph = EGraph::create();
    ASSERT_TRUE(egraph.parse_and_run_program(std::nullopt, "(sort F64WithFinF64Ops)"));
    EXPECT_TRUE(F64WithFinF64OpsSort::add_to_egraph(egraph));
    EXPECT_TRUE((*egraph.type_info().sort(F))->is_eq_sort());
    EXPECT_TRUE(egraph.type_info().primitives("f64_with_fin_f64_ops").empty());
}

TEST(FiniteFloatSort, PrimitivesNeedTheSortRegistered) {
    EGraph egraph = EGraph::create();
    try {
        register_finite_float_primitives(egraph);
        FAIL() << "registered without the sort";
    } catch (const InternalError& e) {
        EXPECT_TRUE(std::string(e.what()).starts_with("Expected exactly one sort for type `")) << e.what();
    }
}

TEST(FiniteFloatSort, ExpressionsOfValues) {
    EXPECT_EQ(zarnic::expr_to_string(to_expr(F64WithFinF64Ops{1.5})), "(f64_with_fin_f64_ops 1.5)");
    EXPECT_EQ(zarnic::expr_to_string(to_expr(F64WithFinF64Ops{-0.0})), "(f64_with_fin_f64_ops -0.0)");
    EXPECT_EQ(zarnic::expr_to_string(scalar_float_pattern(-1.0)), "(Scalar (f64_with_fin_f64_ops -1.0))");
    try {
        (void)scalar_float_pattern(std::nan(""));
        FAIL() << "NaN pattern";
    } catch (const InternalError& e) {
        EXPECT_STREQ(e.what(), "float literal in a rule must not be NaN");
    }
}

TEST(FiniteFloatSort, ValuesRoundTripThroughTermsAndOverloadsResolveBySort) {
    EGraph egraph = with_sort();
    auto sum = egraph.eval_expr(zarnic::core::expr_call("+", [] {
        std::vector<zarnic::Expr> args;
        args.push_back(to_expr(F64WithFinF64Ops{1.0}));
        args.push_back(to_expr(F64WithFinF64Ops{1.5}));
        return args;
    }()));
    ASSERT_TRUE(sum) << sum.error().display();
    EXPECT_EQ(sum.value().first->name(), F);
    zarnic::TermDag dag;
    const zarnic::TermId t = sum.value().first->reconstruct_termdag_leaf(egraph, sum.value().second, dag);
    EXPECT_EQ(dag.to_string(t), "(f64_with_fin_f64_ops 2.5)");

    auto inf = egraph.eval_expr(to_expr(F64WithFinF64Ops{-std::numeric_limits<double>::infinity()}));
    ASSERT_TRUE(inf) << inf.error().display();
    EXPECT_EQ(egraph.backend().base_values().unwrap<F64WithFinF64Ops>(inf.value().second).value,
              -std::numeric_limits<double>::infinity());
}

}  // namespace
}  // namespace tovelin::engine
