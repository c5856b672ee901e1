// The finite-float sort object: adding it to an e-graph, its primitive table,
// and the expressions and terms of its values.
#include "engine_rules/finite_float/finite_float_sort.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "engine_rules/terms/patterns.h"
#include "zarnic/core/egraph.h"
#include "zarnic/experimental/interface.h"
#include "zarnic/core/prelude.h"
#include "zarnic/core/term_dag.h"
#include "zarnic/core/type_error.h"
#include "zarnic/frontend/print_command.h"
#include "zarnic/relations/finite_float.h"

namespace tovelin::engine::finite_float_sort_test {
namespace {

using zarnic::core::EGraph;
using zarnic::core::PrimitiveWithId;

// The name under which the sort is looked up and by which own_entries recognises its primitives in
// a signature.
constexpr const char* F = "F64WithFinF64Ops";

// The primitives in registration order.
const std::vector<std::string> kNames = {
    "f64_with_fin_f64_ops", "f64_of_fin_ops", "+", "-", "*", "/", "%", "^", "neg", "abs", "min", "max", "<", "<=",
    ">", ">=", "neq", "bool-=", "bool-<", "bool-<=", "bool->", "bool->=", "finite", "sin", "cos", "tan", "asin",
    "acos", "atan", "sinh", "cosh", "tanh", "asinh", "acosh", "atanh", "exp", "ln", "log2", "log10", "sqrt",
    "ceil", "floor", "exact-add", "exact-sub", "exact-mul", "exact-div", "exact-pow"};

//! The entries under `name` that this sort registered (those whose signature names it).
std::vector<const PrimitiveWithId*> own_entries(const EGraph& egraph, const std::string& name) {
    // Names like "+" are shared with other sorts, so the name alone isn't enough to find an entry.
    // The result holds borrowed pointers to the e-graph's entries; use them before registering
    // more primitives or destroying the e-graph.
    std::vector<const PrimitiveWithId*> out;
    for (const PrimitiveWithId& e : egraph.type_info().primitives(name)) {
        auto* spec = dynamic_cast<const zarnic::core::SpecPrimitive*>(e.primitive.get());
        // Entries of another primitive class have no such sort list to inspect, and are passed
        // over.
        if (spec == nullptr) continue;
        for (const auto& sort : spec->sorts()) {
            if (sort->name() == F) {
                out.push_back(&e);
                // Stops at the first match. The signature of "+" names this sort three times and
                // would otherwise put the same entry into the result three times.
                break;
            }
        }
    }
    return out;
}

// The caller must hold on to the returned owner for as long as it uses a reference to the e-graph.
// EXPECT is used because ASSERT can't appear in a function that returns a value.
zarnic::core::OwnedEGraph with_sort() {
    zarnic::core::OwnedEGraph egraph_owned = zarnic::core::make_egraph();
    EGraph& egraph = *egraph_owned;
    EXPECT_TRUE(F64WithFinF64OpsSort::add_to_egraph(egraph));
    return egraph_owned;
}

TEST(FiniteFloatSort, AddingTwiceRegistersEachPrimitiveOnceInItsOrder) {
    zarnic::core::OwnedEGraph egraph_owned = zarnic::core::make_egraph();
    EGraph& egraph = *egraph_owned;
    // Counted before the sort is added, so the last check can show that exactly one "+" was added
    // by two calls and none was replaced.
    const size_t engine_sums = egraph.type_info().primitives("+").size();
    EXPECT_TRUE(F64WithFinF64OpsSort::add_to_egraph(egraph));
    EXPECT_TRUE(F64WithFinF64OpsSort::add_to_egraph(egraph));
    // Guards the list above: a primitive dropped from it would otherwise simply go unchecked.
    ASSERT_EQ(kNames.size(), 47u);
    // Kept across names and not reset, so the indices must rise over the whole list: the first
    // context of one primitive comes after the last context of the primitive before it.
    std::optional<size_t> previous;
    for (const std::string& name : kNames) {
        SCOPED_TRACE(name);
        std::vector<const PrimitiveWithId*> entries = own_entries(egraph, name);
        // Asserted because entries[0] is read next. Two entries would mean that the second add
        // registered the primitive again.
        ASSERT_EQ(entries.size(), 1u);
        // One external function per call context; registrations follow the table's order.
        for (const auto& id : entries[0]->context_ids) {
            ASSERT_TRUE(id.has_value());
            // The very first id has nothing to be compared with.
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
    zarnic::core::OwnedEGraph egraph_owned = with_sort();
    EGraph& egraph = *egraph_owned;
    // A null pointer stands for an unknown name, so it is checked before the pointer is used.
    const zarnic::core::SortRef* sort = egraph.type_info().sort(F);
    ASSERT_NE(sort, nullptr);
    EXPECT_EQ((*sort)->name(), F);
    EXPECT_EQ((*sort)->debug(), "BaseSortImpl(F64WithFinF64OpsSort)");
    EXPECT_EQ((*sort)->value_type(), std::type_index(typeid(F64WithFinF64Ops)));
    EXPECT_EQ((*sort)->column_ty(egraph.backend()),
              zarnic::bridge::ColumnTy::base_of(egraph.backend().base_values().get_ty<F64WithFinF64Ops>()));
    EXPECT_FALSE((*sort)->is_eq_sort());
    EXPECT_FALSE((*sort)->is_container_sort());
    // Lookup by C++ type must lead to the same sort object as lookup by name, since code that
    // starts from a type and code that starts from a name have to agree.
    EXPECT_EQ(egraph.get_sort_by_type(typeid(F64WithFinF64Ops)), *sort);
}

TEST(FiniteFloatSort, ANameTakenAlreadyIsLeftAsItIs) {
    zarnic::core::OwnedEGraph egraph_owned = zarnic::core::make_egraph();
    EGraph& egraph = *egraph_owned;
    // Takes the name first, for an ordinary declared sort that has nothing to do with floats.
    ASSERT_TRUE(zarnic::core::parse_and_run_program(egraph, std::nullopt, "(sort F64WithFinF64Ops)"));
    // Returns true although nothing is added, so success here doesn't mean that the float sort is
    // present. The declared sort stays an eq sort, and no conversion primitive is registered.
    EXPECT_TRUE(F64WithFinF64OpsSort::add_to_egraph(egraph));
    EXPECT_TRUE((*egraph.type_info().sort(F))->is_eq_sort());
    EXPECT_TRUE(egraph.type_info().primitives("f64_with_fin_f64_ops").empty());
}

TEST(FiniteFloatSort, PrimitivesNeedTheSortRegistered) {
    zarnic::core::OwnedEGraph egraph_owned = zarnic::core::make_egraph();
    EGraph& egraph = *egraph_owned;
    try {
        // Registration needs the sort found through its C++ type, so on an e-graph without it the
        // call throws. The sort must be added before its primitives.
        register_finite_float_primitives(egraph);
        FAIL() << "registered without the sort";
    } catch (const InternalError& e) {
        // Only the start of the message is compared, up to where the type's name would begin.
        EXPECT_TRUE(std::string(e.what()).starts_with("Expected exactly one sort for type `")) << e.what();
    }
}

TEST(FiniteFloatSort, ExpressionsOfValues) {
    EXPECT_EQ(zarnic::expr_to_string(to_expr(F64WithFinF64Ops{1.5})), "(f64_with_fin_f64_ops 1.5)");
    // The expression keeps the sign of a negative zero, even though the sort gives both zeros one
    // value.
    EXPECT_EQ(zarnic::expr_to_string(to_expr(F64WithFinF64Ops{-0.0})), "(f64_with_fin_f64_ops -0.0)");
    EXPECT_EQ(zarnic::expr_to_string(scalar_float_pattern(-1.0)), "(Scalar (f64_with_fin_f64_ops -1.0))");
    // A NaN can't be written into a pattern: the call throws instead of building one.
    try {
        (void)scalar_float_pattern(std::nan(""));
        FAIL() << "NaN pattern";
    } catch (const InternalError& e) {
        EXPECT_STREQ(e.what(), "float literal in a rule must not be NaN");
    }
}

TEST(FiniteFloatSort, ValuesRoundTripThroughTermsAndOverloadsResolveBySort) {
    zarnic::core::OwnedEGraph egraph_owned = with_sort();
    EGraph& egraph = *egraph_owned;
    // "+" has several overloads, and nothing in the call names the sort. The arguments, wrapped by
    // f64_with_fin_f64_ops, decide it, and the check on the result's sort name confirms the
    // choice. The value then goes the whole way round: 1.0 + 1.5 is evaluated, turned into a term
    // and decoded to 2.5.
    auto sum = zarnic::core::eval_expr(egraph, zarnic::core::expr_call("+", [] {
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
    auto decoded = from_term<F64WithFinF64Ops>(dag, t);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->value, 2.5);

    // Infinity is read straight from the backend's base values, which checks the evaluated value
    // without going through a term.
    auto inf = zarnic::core::eval_expr(egraph, to_expr(F64WithFinF64Ops{-std::numeric_limits<double>::infinity()}));
    ASSERT_TRUE(inf) << inf.error().display();
    EXPECT_EQ(egraph.backend().base_values().unwrap<F64WithFinF64Ops>(inf.value().second).value,
              -std::numeric_limits<double>::infinity());
}

TEST(FiniteFloatSort, AddingThroughTheConversionLayerSucceedsOnce) {
    zarnic::core::OwnedEGraph egraph_owned = zarnic::core::make_egraph();
    EGraph& egraph = *egraph_owned;
    ASSERT_TRUE(add_f64_with_fin_f64_ops_sort(egraph));
    // The repeated call succeeds too and leaves the single entry checked below.
    ASSERT_TRUE(add_f64_with_fin_f64_ops_sort(egraph));
    EXPECT_EQ(own_entries(egraph, "f64_with_fin_f64_ops").size(), 1u);
}

//! A term built by `build` in a fresh DAG, decoded.
struct DecodeCase {
    // With a value present the case must decode to it; otherwise `expected` and `actual` are the
    // two fields of the error. `build` is a plain function pointer, so the lambdas in the table
    // can't capture anything.
    const char* name;
    zarnic::TermId (*build)(zarnic::TermDag&);
    std::optional<double> value;  //!< or the error:
    const char* expected = "";
    const char* actual = "";
};

zarnic::TermId lit_float(zarnic::TermDag& d, double v) { return d.lit(zarnic::Literal::floating(v)); }
zarnic::TermId wrapped(zarnic::TermDag& d, zarnic::TermId child) { return d.app("f64_with_fin_f64_ops", {child}); }
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Two shapes are accepted: a bare float literal, and f64_with_fin_f64_ops around exactly one float
// literal. The error names the innermost term at fault. A wrapped integer 2 reports "float
// literal" for the child, while a bare 2 reports "F64WithFinF64Ops value" for the whole term.
const DecodeCase kDecodeCases[] = {
    {"float literal", [](zarnic::TermDag& d) { return lit_float(d, 2.5); }, 2.5},
    {"wrapped literal", [](zarnic::TermDag& d) { return wrapped(d, lit_float(d, 2.5)); }, 2.5},
    {"infinity", [](zarnic::TermDag& d) { return lit_float(d, kInf); }, kInf},
    {"NaN literal", [](zarnic::TermDag& d) { return lit_float(d, kNaN); }, std::nullopt, "a number", "NaN"},
    {"wrapped NaN", [](zarnic::TermDag& d) { return wrapped(d, lit_float(d, kNaN)); }, std::nullopt, "a number",
     "NaN"},
    {"wrapped integer",
     [](zarnic::TermDag& d) { return wrapped(d, d.lit(zarnic::Literal::integer(2))); }, std::nullopt,
     "float literal", "2"},
    {"integer literal", [](zarnic::TermDag& d) { return d.lit(zarnic::Literal::integer(2)); }, std::nullopt,
     "F64WithFinF64Ops value", "2"},
    {"variable", [](zarnic::TermDag& d) { return d.var("x"); }, std::nullopt, "F64WithFinF64Ops value", "x"},
    {"two children",
     [](zarnic::TermDag& d) { return d.app("f64_with_fin_f64_ops", {lit_float(d, 1.0), lit_float(d, 2.0)}); },
     std::nullopt, "F64WithFinF64Ops value", "(f64_with_fin_f64_ops 1.0 2.0)"},
    {"other head", [](zarnic::TermDag& d) { return d.app("Scalar", {lit_float(d, 1.0)}); }, std::nullopt,
     "F64WithFinF64Ops value", "(Scalar 1.0)"},
};

TEST(FiniteFloatSort, ValuesDecodeFromTheirTwoTermShapes) {
    for (const DecodeCase& c : kDecodeCases) {
        SCOPED_TRACE(c.name);
        // A new dag for each case, so no term from an earlier case is present.
        zarnic::TermDag dag;
        const zarnic::TermId t = c.build(dag);
        auto decoded = from_term<F64WithFinF64Ops>(dag, t);
        if (c.value) {
            ASSERT_TRUE(decoded) << decoded.error().debug();
            EXPECT_EQ(decoded->value, *c.value);
            continue;
        }
        // Checked first, as error() is meaningful only on a failed decode.
        ASSERT_FALSE(decoded);
        // Compares the complete error, its kind as well as both texts.
        EXPECT_EQ(decoded.error(), ZarnicConversionError(ZarnicConversionError::UnexpectedTerm{c.expected, c.actual}));
    }
}

}  // namespace
}  // namespace tovelin::engine::finite_float_sort_test
