/*
 * Builds models by hand from typed tree nodes, compiles them and checks ids, bounds, constraints,
 * exported instances and errors. Declarations go into a Namespace; Compiler::create takes it with
 * instance data and fixed values and gives the decision variables their ids, while from_problem
 * does the same for a whole Problem. Constraints get ids when first evaluated, and the compiler
 * keeps them, so several tests evaluate twice. The later parts test the constraint and
 * named-function namespaces alone, then the values of engine terms. Failures carry an error
 * together with a stack of compiler frames.
 */
#include "compiler/compile/compiler.h"

#include <cmath>

#include <gtest/gtest.h>

#include "compiler/compile/dvar_namespace.h"
#include "compiler/compile/engine_terms.h"
#include "compiler/eval/eval_context.h"
#include "support/tree_builders.h"
#include "vesk/instance.h"

namespace tovelin::compiler::compiler_test {
namespace {

using namespace ::tovelin::trees;
using model::DecisionVarKind;
using model::Number;
using model::PlaceholderValue;
using model::PrimitiveValue;

constexpr double kInf = std::numeric_limits<double>::infinity();

// Both bounds are single scalar expressions that hold for all elements. An empty shape makes a
// variable without subscripts, which has one element and is looked up with an empty key.
model::DecisionVariable array_var(const char* n, std::vector<TExprBox> shape, TExprBox lower, TExprBox upper,
                                  DecisionVarKind kind = DecisionVarKind::Continuous) {
    return model::DecisionVariable{Symbol(n),
                                   model::DecisionVarRepr{model::DecisionVarRepr::Array{{std::move(shape), {}}}},
                                   kind,
                                   {model::DecisionVarBound::Kind::Scalar, std::move(lower)},
                                   {model::DecisionVarBound::Kind::Scalar, std::move(upper)},
                                   {},
                                   {}};
}

// The dimensions become constant integer expressions. {} gives one element, {2, 2} gives four, and
// a zero dimension such as {0} gives none.
model::DecisionVariable free_var(const char* n, std::vector<int64_t> dims) {
    std::vector<TExprBox> shape;
    for (int64_t d : dims) shape.push_back(typed_int(d));
    return array_var(n, std::move(shape), typed_float(-kInf), typed_float(kInf));
}

model::Placeholder scalar_placeholder(const char* n) {
    return model::Placeholder{
        Symbol(n),
        model::PlaceholderRepr{model::PlaceholderRepr::Array{ast::located(uint64_t{0}), std::nullopt, false}},
        model::PlaceholderDType{model::PlaceholderDType::Scalar{ast::ScalarKind::Natural}},
        {},
        {}};
}

InstanceDataEntry data_of(PlaceholderValue v) {
    return InstanceDataEntry{std::make_shared<const ConvertedInstanceValue>(std::move(v)), {}};
}

PlaceholderValue number(int64_t n) { return PlaceholderValue{PrimitiveValue{Number::integer(n)}}; }

PlaceholderValue labels(std::vector<std::string> texts) {
    std::vector<PrimitiveValue> items;
    for (auto& t : texts) items.push_back(PrimitiveValue{model::PrimitiveKey{t}});
    // The count is read before the call below because arguments are evaluated in no fixed order,
    // and the move could empty `items` first.
    const size_t n = items.size();
    return PlaceholderValue{std::make_shared<const NdArray<PrimitiveValue>>(
        NdArray<PrimitiveValue>::from_data({n}, std::move(items)))};
}

// The result holds one variable, with a value for each listed key; elements that are not listed
// stay free.
FixedVariables fixed_map(const char* name, std::vector<std::pair<KeyTuple, double>> entries) {
    FixedValues::Map map;
    for (auto& [k, v] : entries) map.emplace(k, v);
    FixedVariables out;
    out.emplace(Symbol(name), FixedValues{std::move(map)});
    return out;
}

// ---- construction errors ----------------------------------------------------------------------

struct ConstructionCase {
    const char* label;
    // Fills the three inputs of Compiler::create, each of them empty at the start of a case.
    std::function<void(model::Namespace&, InstanceData&, FixedVariables&)> setup;
    const char* code;
    // An empty message means that only the code is checked.
    std::string message;
};

// Each case must already fail in Compiler::create, without a problem being evaluated. ASSERT_TRUE
// inside a setup leaves just that lambda, so after a failed setup the case still runs on to
// create.
TEST(CompilerConstruction, ErrorsCarryTheirCodesAndTexts) {
    const std::vector<ConstructionCase> cases = {
        {"missing category label",
         [](auto& ns, auto&, auto&) { ASSERT_TRUE(ns.add_category_label(model::CategoryLabel{Symbol("L"), {}, {}}).ok()); },
         "E-CE0003",
         "Missing value for category label `L`.\n\nPossible fix: provide its labels in the instance data or generation "
         "config."},
        {"data for an undeclared name",
         [](auto& ns, auto& data, auto&) {
             // N is declared and has its value, which leaves `z` as the one thing wrong and N as
             // the one name to suggest.
             ASSERT_TRUE(ns.add_placeholder(ast::located(scalar_placeholder("N"))).ok());
             data.emplace(Symbol("N"), data_of(number(2)));
             data.emplace(Symbol("z"), data_of(number(2)));
         },
         "E-CE0002", "Unknown instance data entry `z`; expected one of: `N`"},
        {"data for a decision variable",
         [](auto& ns, auto& data, auto&) {
             ASSERT_TRUE(ns.add_decision_variable(ast::located(free_var("x", {}))).ok());
             data.emplace(Symbol("x"), data_of(number(2)));
         },
         "E-CE0004",
         "Instance data entry `x` conflicts with an existing decision variable of the same name.\n\nOnly placeholders "
         "and category labels can receive instance data."},
        {"named expression that refers to itself",
         [](auto& ns, auto&, auto&) {
             // The body of `a` is a reference to `a`, the shortest cycle, so the message lists a
             // single name.
             ASSERT_TRUE(ns.add_named_expr(ast::located(model::NamedExpr{Symbol("a"), typed_var("a", t_int()), {}, {},
                                                                        false}))
                             .ok());
         },
         "E-CE0005",
         "Cyclic dependency between model parameters: `a`.\n\nPossible fix: break the cycle by removing one of the "
         "references forming the cycle."},
        {"fixed value for a placeholder",
         [](auto& ns, auto& data, auto& fixed) {
             // N is complete as a placeholder; the error comes from naming it among the fixed
             // variables.
             ASSERT_TRUE(ns.add_placeholder(ast::located(scalar_placeholder("N"))).ok());
             data.emplace(Symbol("N"), data_of(number(2)));
             fixed.emplace(Symbol("N"), FixedValues{1.0});
         },
         "E-CE0017",
         "Unknown decision variable(s) in `fixed_variables`: `N`.\n\nOnly variables defined in the problem can be "
         "fixed."},
        {"scalar fixed value for an array variable",
         [](auto& ns, auto&, auto& fixed) {
             // y has two elements, and a bare number does not say which of them it fixes.
             ASSERT_TRUE(ns.add_decision_variable(ast::located(free_var("y", {2}))).ok());
             fixed.emplace(Symbol("y"), FixedValues{1.0});
         },
         "E-CE0020", ""},
        // The keys below name their component type: in a generic lambda, clang 19
        // reads `KeyTuple{int64_t{2}}` as a tuple of two zeros, not as the key 2.
        {"fixed value outside the shape",
         [](auto& ns, auto&, auto& fixed) {
             // Shape {2} allows the subscripts 0 and 1, so 2 is the first one outside.
             ASSERT_TRUE(ns.add_decision_variable(ast::located(free_var("y", {2}))).ok());
             fixed = fixed_map("y", {{KeyTuple{SubscriptKey{int64_t{2}}}, 1.0}});
         },
         "E-CE0018", ""},
        {"subscripted fixed value for a scalar variable",
         [](auto& ns, auto&, auto& fixed) {
             // x takes no subscripts, so even the key (0) has one component too many.
             ASSERT_TRUE(ns.add_decision_variable(ast::located(free_var("x", {}))).ok());
             fixed = fixed_map("x", {{KeyTuple{SubscriptKey{int64_t{0}}}, 1.0}});
         },
         "E-CE0021", ""},
        {"lower bound above upper bound",
         [](auto& ns, auto&, auto&) {
             // The expressions are valid one by one; the conflict shows only when their values, 5
             // and 3, are compared.
             ASSERT_TRUE(ns.add_decision_variable(
                               ast::located(array_var("x", {typed_int(2)}, typed_float(5.0), typed_float(3.0))))
                             .ok());
         },
         "E-CE0204", "Invalid bound for a decision variable: Lower is larger than Upper: lower(5) > upper(3)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        model::Namespace ns;
        InstanceData data;
        FixedVariables fixed;
        c.setup(ns, data, fixed);
        // Data and fixed values are moved into the compiler, so each case builds its own.
        auto compiler = Compiler::create(ns, std::move(data), std::move(fixed));
        ASSERT_FALSE(compiler.ok());
        // The outer error() is the failure with its call stack; the inner one is the error that
        // holds code and message.
        EXPECT_EQ(compiler.error().error().code().text(), c.code);
        if (!c.message.empty()) { EXPECT_EQ(compiler.error().error().message(), c.message); }
    }
}

TEST(CompilerConstruction, MissingPlaceholderValueCarriesTheCheckFrame) {
    model::Namespace ns;
    ASSERT_TRUE(ns.add_placeholder(ast::located(scalar_placeholder("N"))).ok());
    auto compiler = Compiler::create(ns, {}, {});
    ASSERT_FALSE(compiler.ok());
    EXPECT_EQ(compiler.error().error().code().text(), "E-CE0001");
    // The size is asserted first so that reading frame 0 below is valid.
    ASSERT_EQ(compiler.error().call_stack().size(), 1u);
    EXPECT_TRUE(std::holds_alternative<model::CompilerFrame::CheckPlaceholderValue>(
        compiler.error().call_stack()[0].item));
}

// ---- ids, bounds, fixed values and export ------------------------------------------------------

TEST(CompilerVariables, IdsFollowRegistrationInBlocks) {
    model::Namespace ns;
    ASSERT_TRUE(ns.add_placeholder(ast::located(scalar_placeholder("N"))).ok());
    ASSERT_TRUE(ns.add_decision_variable(ast::located(free_var("x", {}))).ok());
    // The second dimension is the placeholder N. With N = 3 the shape is (2, 3), and y takes 6
    // ids.
    ASSERT_TRUE(ns.add_decision_variable(
                      ast::located(array_var("y", {typed_int(2), typed_var("N", t_nat())}, typed_float(-kInf),
                                             typed_float(kInf))))
                    .ok());
    // A variable without elements still has an entry, but its block is empty: start equals end,
    // and the next block begins at the same id.
    ASSERT_TRUE(ns.add_decision_variable(ast::located(free_var("z", {0}))).ok());
    ASSERT_TRUE(ns.add_decision_variable(ast::located(free_var("w", {4}))).ok());
    InstanceData data;
    data.emplace(Symbol("N"), data_of(number(3)));
    auto compiler = Compiler::create(ns, std::move(data), {});
    ASSERT_TRUE(compiler.ok()) << compiler.error().error().message();
    const DVarNamespace& dvars = *compiler->state().dvar_namespace;
    struct Row {
        const char* name;
        uint64_t start, end;
    };
    // Registration follows the dependency order, so ids do not depend on the order of
    // the name map; each variable owns a contiguous block.
    std::vector<Row> rows;
    for (Symbol s : dvars.names()) {
        const DVarEntry* e = *dvars.get_entry(s);
        rows.push_back({s.str().data(), e->id_start, e->id_end});
    }
    // Walks the blocks in the order of names(): the first must start at 0 and each later one where
    // the one before it ended, so there are neither gaps nor overlaps.
    uint64_t next = 0;
    for (const Row& r : rows) {
        EXPECT_EQ(r.start, next) << r.name;
        next = r.end;
    }
    // x has 1 element, y has 2 * 3 = 6, z none and w 4, which makes 11 ids.
    EXPECT_EQ(next, 1u + 6u + 0u + 4u);
    const DVarEntry* y = *dvars.get_entry(Symbol("y"));
    auto record = compiler->get_decision_variable_by_name(Symbol("y"), KeyTuple{int64_t{1}, int64_t{2}});
    ASSERT_TRUE(record.ok());
    // Elements are numbered in row-major order: (1, 2) in shape (2, 3) lies at 1 * 3 + 2 = 5 from
    // the start of the block.
    EXPECT_EQ(record->id.value, y->id_start + 5);
    EXPECT_EQ(record->subscripts, (std::vector<int64_t>{1, 2}));
    EXPECT_EQ(record->parameters.at("subscripts"), "[1,2]");
    EXPECT_EQ(record->name, "y");
    // The second subscript may be 0, 1 or 2, so 3 is one past the end. Without this check the
    // offset would be 6, the start of a neighbouring block.
    auto outside = compiler->get_decision_variable_by_name(Symbol("y"), KeyTuple{int64_t{1}, int64_t{3}});
    ASSERT_FALSE(outside.ok());
    EXPECT_EQ(outside.error().message(),
              "Subscript `(1,3)` for decision variable `y` is not covered by the variable's domain (`(2,3)`)");
    auto unknown = compiler->get_decision_variable_by_name(Symbol("nope"), {});
    ASSERT_FALSE(unknown.ok());
    EXPECT_EQ(unknown.error().code().text(), "E-CE0201");
    // next_id() is one past the last id given out, so it is the smallest id that must be refused.
    EXPECT_EQ(dvars.to_vesk_decision_variable_by_id(dvars.next_id()).error().code().text(), "E-CE0200");
}

TEST(CompilerVariables, OnlyBoundsOtherThanTheKindsDefaultAreRecorded) {
    model::Namespace ns;
    ASSERT_TRUE(ns.add_decision_variable(ast::located(
                      array_var("b", {typed_int(2)}, typed_float(0.0), typed_float(1.0), DecisionVarKind::Binary)))
                    .ok());
    ASSERT_TRUE(ns.add_decision_variable(
                      ast::located(array_var("c", {typed_int(2)}, typed_float(0.0), typed_float(10.0))))
                    .ok());
    auto compiler = Compiler::create(ns, {}, {});
    ASSERT_TRUE(compiler.ok()) << compiler.error().error().message();
    const DVarNamespace& dvars = *compiler->state().dvar_namespace;
    // Scalar bounds are one pair for the whole variable, none when it is the default.
    EXPECT_TRUE((*dvars.get_entry(Symbol("b")))->bounds.empty());
    // Both elements of c share this one pair, so the number of pairs does not follow the number of
    // elements.
    EXPECT_EQ((*dvars.get_entry(Symbol("c")))->bounds, (std::vector<std::pair<double, double>>{{0.0, 10.0}}));
    // Exporting by id must give b its binary bound although its entry records none. The loop tells
    // the variables apart by name, so it does not matter which block comes first.
    for (uint64_t id = 0; id < dvars.next_id(); ++id) {
        auto v = dvars.to_vesk_decision_variable_by_id(id);
        ASSERT_TRUE(v.ok());
        if (v->name == "b") {
            EXPECT_EQ(v->bound, vesk::Bound::of_binary());
        } else {
            EXPECT_EQ(v->bound.lower(), 0.0);
            EXPECT_EQ(v->bound.upper(), 10.0);
        }
    }
}

TEST(CompilerVariables, FixedElementsAreConstantsAndSubstitutedValues) {
    model::Namespace ns;
    ASSERT_TRUE(ns.add_decision_variable(ast::located(free_var("y", {2, 2}))).ok());
    // Fixes element (0, 1) of a 2 by 2 variable; the other three stay free.
    auto compiler = Compiler::create(ns, {}, fixed_map("y", {{KeyTuple{int64_t{0}, int64_t{1}}, 2.5}}));
    ASSERT_TRUE(compiler.ok()) << compiler.error().error().message();
    auto value = compiler->state().dvar_namespace->dvar_value(Symbol("y"));
    ASSERT_TRUE(value.ok());
    const auto& tensor = value->get_if<EvalValue::Tensor>()->array;
    model::IndexBuf fixed_at{0, 1}, free_at{1, 1};
    // The produced value is kept in a variable because get_if returns a pointer into it. A fixed
    // element comes out as a plain constant, while a free one such as (1, 1) comes out as a
    // function.
    const EvalValue fixed = tensor.produce(fixed_at);
    ASSERT_NE(fixed.get_if<EvalValue::Constant>(), nullptr);
    EXPECT_EQ(fixed.get_if<EvalValue::Constant>()->value.to_double(), 2.5);
    ASSERT_NE(tensor.produce(free_at).get_if<EvalValue::Function>(), nullptr);
    auto record = compiler->get_decision_variable_by_name(Symbol("y"), KeyTuple{int64_t{0}, int64_t{1}});
    ASSERT_TRUE(record.ok());
    // Fixing an element does not remove it: its record can still be looked up and carries the
    // fixed value.
    EXPECT_EQ(record->substituted_value, 2.5);
}

TEST(CompilerVariables, VariablesKeyedByACategoryLabelAcceptFixedValuesOfItsLabels) {
    model::Namespace ns;
    ASSERT_TRUE(ns.add_category_label(model::CategoryLabel{Symbol("Color"), {}, {}}).ok());
    // The keys of `pick` are the labels of Color, so the set of elements is known only once
    // instance data supplies those labels.
    ast::DictKeyKind kind{ast::DictKeyKind::CategoryLabel{Symbol("Color")}};
    model::DecisionVariable v{Symbol("pick"),
                              model::DecisionVarRepr{model::DecisionVarRepr::Dict{
                                  ast::DecisionVarKeys{ast::DecisionVarKeys::Type{
                                      ast::DictKeySpec<ast::DictKeyKind>{ast::DictKeySpec<ast::DictKeyKind>::Prim{kind}}}}}},
                              DecisionVarKind::Binary,
                              {model::DecisionVarBound::Kind::Scalar, typed_float(0.0)},
                              {model::DecisionVarBound::Kind::Scalar, typed_float(1.0)},
                              {},
                              {}};
    ASSERT_TRUE(ns.add_decision_variable(ast::located(std::move(v))).ok());
    InstanceData data;
    data.emplace(Symbol("Color"), data_of(labels({"red", "blue"})));
    auto accepted = Compiler::create(ns, std::move(data), fixed_map("pick", {{KeyTuple{std::string("blue")}, 1.0}}));
    ASSERT_TRUE(accepted.ok()) << accepted.error().error().message();
    auto record = accepted->get_decision_variable_by_name(Symbol("pick"), KeyTuple{std::string("blue")});
    ASSERT_TRUE(record.ok());
    // The numeric subscript is the label's position in the data: red is 0 and blue is 1. The
    // parameter text below keeps the label itself, so both forms must stay in step.
    EXPECT_EQ(record->subscripts, std::vector<int64_t>{1});
    EXPECT_EQ(record->substituted_value, 1.0);
    EXPECT_EQ(record->parameters.at("subscripts"), "[\"blue\"]");

    // The first set of data was moved into the accepted compiler, so the second attempt needs a
    // new one.
    InstanceData again;
    again.emplace(Symbol("Color"), data_of(labels({"red", "blue"})));
    auto refused = Compiler::create(ns, std::move(again), fixed_map("pick", {{KeyTuple{std::string("green")}, 1.0}}));
    ASSERT_FALSE(refused.ok());
    // An unknown label gives the same code as an index outside an array's shape.
    EXPECT_EQ(refused.error().error().code().text(), "E-CE0018");
}

// ---- problem assembly ----------------------------------------------------------------------------

TEST(CompilerAssembly, ProblemCompilesWithStableIds) {
    model::Problem p("p", model::ProblemSense::Minimize);
    ASSERT_TRUE(p.ns.add_decision_variable(ast::located(free_var("x", {}))).ok());
    ASSERT_TRUE(p.ns.add_decision_variable(ast::located(free_var("unused", {2}))).ok());
    // Objective and constraint both read x and nothing reads `unused`, so pruning has exactly one
    // variable to drop.
    p.objective = typed_var("x", t_dyn());
    model::Constraint c{"c",
                        model::SimpleComparison{ast::located(ast::ConstraintSense::LessThanEq), typed_var("x", t_dyn()),
                                                typed_float(5.0),
                                                model::ComparisonShape{model::ComparisonShape::Scalar{ast::ScalarKind::Float}}},
                        std::string("cap")};
    p.constraint_map["c"].push_back(ast::located(std::move(c)));
    p.description = "demo";
    auto compiler = Compiler::from_problem(p, {}, {});
    ASSERT_TRUE(compiler.ok()) << compiler.error().error().message();
    // The second round repeats the evaluation on the same compiler: the constraint must keep id 0
    // rather than take 1.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        auto instance = compiler->eval_problem(p, {}, /*prune_unused_dec_vars=*/false, nullptr);
        ASSERT_TRUE(instance.ok()) << instance.error().error().message();
        // Without pruning all elements are exported, one for x and two for `unused`.
        EXPECT_EQ(instance->decision_variables.size(), 3u);
        ASSERT_EQ(instance->constraints.size(), 1u);
        const vesk::Constraint& k = instance->constraints.begin()->second;
        EXPECT_EQ(k.id.value, 0u);
        EXPECT_EQ(k.name, "c");
        EXPECT_EQ(k.description, "cap");
        // The exported form compares a function with zero, so x <= 5 has its right side moved into
        // the function.
        EXPECT_EQ(k.equality, vesk::Equality::LessThanOrEqualToZero);
        ASSERT_TRUE(instance->description.has_value());
        EXPECT_EQ(instance->description->description, "demo");
    }
    // Pruning is chosen per call: the same compiler that exported three variables now exports one.
    auto pruned = compiler->eval_problem(p, {}, /*prune_unused_dec_vars=*/true, nullptr);
    ASSERT_TRUE(pruned.ok());
    ASSERT_EQ(pruned->decision_variables.size(), 1u);
    EXPECT_EQ(pruned->decision_variables.begin()->second.name, "x");
    auto bytes = encode_instance(std::move(pruned).value());
    EXPECT_FALSE(bytes.empty());
}

// ---- constraint and named-function namespaces --------------------------------------------------

std::vector<int64_t> first_components(ConstraintNamespace& ns, const std::string& name, std::vector<SubscriptItem> items) {
    std::vector<ConstraintSubscript> subscripts;
    for (auto& i : items) subscripts.push_back({i});
    // Each call makes a new origin object with the same content for the same name. Defining a
    // subscript again, as the "f" calls do with 0.5, must therefore be accepted although the
    // pointers differ.
    auto origin = std::make_shared<const ConstraintOrigin>(ConstraintOrigin{ConstraintOrigin::Other{name}});
    auto ids = ns.define(name, subscripts, origin);
    EXPECT_TRUE(ids.ok());
    std::vector<int64_t> out;
    for (const auto& d : *ids) out.push_back(d.component_indices[0]);
    return out;
}

TEST(ConstraintNamespace, ComponentIndicesNeverCollide) {
    ConstraintNamespace ns;
    auto text = [](const char* s) { return SubscriptItem{std::string(s)}; };
    auto num = [](double d) { return SubscriptItem{Number::floating(d)}; };
    auto integer = [](int64_t i) { return SubscriptItem{Number::integer(i)}; };
    // Texts take the smallest free number and integers keep their own: b gets 0, a gets 1, 3 stays
    // 3, and the second b finds 0 again. In the next call c gets 2, the first number still free.
    EXPECT_EQ(first_components(ns, "c", {text("b"), text("a"), integer(3), text("b")}),
              (std::vector<int64_t>{0, 1, 3, 0}));
    EXPECT_EQ(first_components(ns, "c", {text("c")}), std::vector<int64_t>{2});
    // 0.0 stands for itself; 0.5 must not take the same number.
    EXPECT_EQ(first_components(ns, "f", {num(0.0), num(0.5)}), (std::vector<int64_t>{0, 1}));
    // An integer whose own number went to another value takes a fresh one.
    EXPECT_EQ(first_components(ns, "f", {integer(1), num(0.5)}), (std::vector<int64_t>{2, 1}));
}

TEST(ConstraintNamespace, DerivedOriginTexts) {
    using O = ConstraintOrigin;
    struct Case {
        O origin;
        const char* text;
    };
    const Case cases[] = {
        {O{O::DuplicatedOneHotVariables{7, 3}}, "derived one-hot constraint for decision variable 7 (from constraint 3)"},
        {O{O::DuplicatedSos1Variables{7, {3, 5}}}, "derived SOS1 constraint for decision variable 7 (from constraints 3, 5)"},
        {O{O::DuplicatedSos1Variables{7, {4}}}, "derived SOS1 constraint for decision variable 7 (from constraints 4)"},
        {O{O::Other{"a hint"}}, "derived constraint from a hint"},
    };
    // The texts are compared whole, down to the separator between several source constraints and
    // the wording for a single one.
    for (const Case& c : cases) EXPECT_EQ(c.origin.text(), c.text);
}

TEST(ConstraintNamespace, SameOriginKeepsIdsAndConflictsAreRefused) {
    ConstraintNamespace ns;
    auto a = std::make_shared<const ConstraintOrigin>(ConstraintOrigin{ConstraintOrigin::Other{"a"}});
    auto b = std::make_shared<const ConstraintOrigin>(ConstraintOrigin{ConstraintOrigin::Other{"b"}});
    std::vector<ConstraintSubscript> three = {{SubscriptItem{Number::integer(1)}}, {SubscriptItem{Number::integer(2)}},
                                              {SubscriptItem{Number::integer(3)}}};
    // Three new subscripts take the ids 0, 1 and 2.
    auto first = ns.define("c", three, a);
    ASSERT_TRUE(first.ok());
    auto again = ns.define("c", three, a);
    ASSERT_TRUE(again.ok());
    // The same name, subscripts and origin lead back to the stored ids, so the third is still 2
    // and the counter stays at 3.
    EXPECT_EQ((*again)[2].id, 2u);
    EXPECT_EQ(ns.next_id(), 3u);
    // Subscript 1 already belongs to origin a. Accepting b would let two different constraints
    // share one id, so the call is refused and both origins are named.
    auto conflict = ns.define("c", {{SubscriptItem{Number::integer(1)}}}, b);
    ASSERT_FALSE(conflict.ok());
    EXPECT_EQ(conflict.error().message(),
              "Constraint `c` already has a conflicting definition for subscript 1.\n\n  existing: derived constraint "
              "from a\n  new: derived constraint from b");
    // One subscript with no components, against the single component fixed by the first
    // definition. Its text is empty, hence the "()" in the message.
    auto size = ns.define("c", {{}}, a);
    ASSERT_FALSE(size.ok());
    EXPECT_EQ(size.error().message(),
              "Constraint `c` received an inconsistent number of subscripts: expected 1, got 0 ()");
    EXPECT_EQ(ns.definitions_of("nope").error().code().text(), "E-CE0301");
}

TEST(ConstraintNamespace, SubscriptsAreFoundByValueAndKeptAsGiven) {
    ConstraintNamespace ns;
    auto a = std::make_shared<const ConstraintOrigin>(ConstraintOrigin{ConstraintOrigin::Other{"a"}});
    const SubscriptItem one{Number::integer(1)}, half{Number::floating(0.5)}, text{std::string("t")};
    // The pair is one component that holds two values, so (half, pair) still has arity 2.
    const SubscriptItem pair{SubscriptItem::Tuple{{one, text}}}, yes{true};
    FlatSubscripts list;
    list.push(ConstraintSubscript{one, text});
    list.push(ConstraintSubscript{half, pair});
    list.push(ConstraintSubscript{one, text});  // given twice in one call: two ids, the later one is found
    list.push(ConstraintSubscript{yes, text});
    auto defined = ns.define("c", list, a);
    ASSERT_TRUE(defined.ok());
    EXPECT_EQ(defined->ids, (std::vector<uint64_t>{0, 1, 2, 3}));
    EXPECT_EQ(defined->arity, 2u);
    // Two numbers per subscript, laid end to end. In the first position 1 keeps 1, 0.5 takes the
    // free 0 and true takes 2; in the second the text takes 0 and the pair 1. That gives (1,0),
    // (0,1), (1,0), (2,0).
    EXPECT_EQ(defined->component_indices, (std::vector<int64_t>{1, 0, 0, 1, 1, 0, 2, 0}));
    // Numbers compare as doubles: 1.0 finds the definition made with 1.
    EXPECT_EQ(ns.find_id("c", {SubscriptItem{Number::floating(1.0)}, text}), 2u);
    EXPECT_EQ(ns.find_id("c", {half, pair}), 1u);
    // A subscript with fewer components matches nothing; there is no lookup by prefix.
    EXPECT_EQ(ns.find_id("c", {half}), std::nullopt);
    // A copy answers on its own and changes apart from the original.
    ConstraintNamespace copy = ns;
    EXPECT_EQ(copy.find_id("c", {yes, text}), 3u);
    ASSERT_TRUE(copy.define("c", {{SubscriptItem{Number::integer(7)}, text}}, a).ok());
    // The copy goes on counting from the four ids it took over, so its new subscript gets 4, and
    // the original must not see it.
    EXPECT_EQ(copy.find_id("c", {SubscriptItem{Number::integer(7)}, text}), 4u);
    EXPECT_EQ(ns.find_id("c", {SubscriptItem{Number::integer(7)}, text}), std::nullopt);
    auto definitions = ns.definitions_of("c");
    ASSERT_TRUE(definitions.ok());
    // The subscript given twice counts as two definitions, although find_id leads to just one of
    // them.
    ASSERT_EQ(definitions->size(), 4u);
    // The text runs the pair's values into the list and so hides the nesting; the next check looks
    // at the stored item to see that the pair is still a tuple.
    EXPECT_EQ(subscript_text((*definitions)[1].subscript), "0.5, 1, t");
    EXPECT_TRUE(std::holds_alternative<SubscriptItem::Tuple>((*definitions)[1].subscript[1].item));
    EXPECT_TRUE((*definitions)[0].subscript[0] == one);
    // Lookup treats 1 and 1.0 as equal, but the stored subscript keeps the integer it was given.
    EXPECT_TRUE(std::get<Number>((*definitions)[0].subscript[0].item).is_integer());
}

TEST(ConstraintNamespace, AFlatListReportsItsFirstSubscriptOfAnotherSize) {
    auto a = std::make_shared<const ConstraintOrigin>(ConstraintOrigin{ConstraintOrigin::Other{"a"}});
    struct Case {
        const char* name;
        std::vector<std::vector<uint64_t>> before;  // defined first, in their own call
        std::vector<std::vector<uint64_t>> list;
        const char* message;
    };
    // Within a list the first subscript sets the size: {1, 2} sets 2, {5} is the first to differ,
    // and {6} after it is not reported. If the name already has definitions, their size counts
    // instead, as in the second case.
    const Case cases[] = {
        {"inside the list", {}, {{1, 2}, {3, 4}, {5}, {6}},
         "Constraint `c` received an inconsistent number of subscripts: expected 2, got 1 (5)"},
        {"against the defined ones", {{1}}, {{1, 2}},
         "Constraint `c` received an inconsistent number of subscripts: expected 1, got 2 (1, 2)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ConstraintNamespace ns;
        FlatSubscripts before, list;
        for (const auto& s : c.before) before.push_integers(s);
        for (const auto& s : c.list) list.push_integers(s);
        if (!c.before.empty()) {
            ASSERT_TRUE(ns.define("c", before, a).ok());
        }
        auto defined = ns.define("c", list, a);
        ASSERT_FALSE(defined.ok());
        EXPECT_EQ(defined.error().message(), c.message);
    }
}

TEST(NamedFunctionNamespace, RepeatedRegistrationKeepsDistinctIds) {
    NamedFunctionNamespace ns;
    auto records = [](size_t n) {
        std::vector<NamedFunctionNamespace::Record> out;
        for (size_t i = 0; i < n; ++i) out.push_back({vesk::Function(), {static_cast<int64_t>(i)}, {int64_t(i)}});
        return out;
    };
    // "cost" takes ids 0 to 2 and "__anon_1" takes 3. The second pair of calls has the same record
    // counts and must reuse those ids, which is why four functions are exported, not eight.
    ns.set_entry("cost", records(3), std::nullopt);
    ns.set_entry("__anon_1", records(1), std::nullopt);
    ns.set_entry("cost", records(3), std::nullopt);
    ns.set_entry("__anon_1", records(1), std::nullopt);
    auto exported = ns.to_vesk_named_functions();
    ASSERT_EQ(exported.size(), 4u);
    EXPECT_EQ(exported.at(vesk::NamedFunctionID(2)).name, "cost");
    // An entry registered under "__anon_1" is exported without a name, while its id is given out
    // as usual.
    EXPECT_FALSE(exported.at(vesk::NamedFunctionID(3)).name.has_value());
    EXPECT_EQ(exported.at(vesk::NamedFunctionID(1)).parameters.at("subscripts"), "[1]");
    // A different number of elements takes a fresh block; the old ids are not reused.
    ns.set_entry("cost", records(2), std::nullopt);
    auto ids = ns.ids_of("cost");
    ASSERT_TRUE(ids.has_value());
    // Ids 0 to 3 have been used, so the two new records get 4 and 5.
    EXPECT_EQ((*ids)[0].second, 4u);
    // Two new "cost" records and the unnamed one: the three earlier "cost" records are no longer
    // exported.
    EXPECT_EQ(ns.to_vesk_named_functions().size(), 3u);
    EXPECT_FALSE(ns.ids_of("never").has_value());
}

}  // namespace
}  // namespace tovelin::compiler::compiler_test

namespace tovelin::compiler::compiler_test {
namespace {

ast::Located<model::Constraint> simple_constraint(const char* name, TExprBox left, ast::ConstraintSense sense,
                                                  TExprBox right, model::ComparisonShape shape) {
    return ast::located(model::Constraint{
        name, model::SimpleComparison{ast::located(sense), std::move(left), std::move(right), std::move(shape)},
        std::nullopt});
}

TEST(CompilerConstraints, ArraySidesGiveOneConstraintPerElementInRowMajorOrder) {
    model::Namespace ns;
    ASSERT_TRUE(ns.add_decision_variable(ast::located(free_var("x", {2, 3}))).ok());
    ASSERT_TRUE(ns.add_decision_variable(ast::located(free_var("y", {3}))).ok());
    auto compiler = Compiler::create(ns, {}, {});
    ASSERT_TRUE(compiler.ok()) << compiler.error().error().message();
    const TType x_type = t_tensor({2, 3}, t_dyn());
    using S = model::ComparisonShape;
    // The right side is a scalar, so the same 1 is compared with each of the six elements of x.
    auto made = compiler->eval_constraints(simple_constraint(
        "cap", typed_var("x", x_type), ast::ConstraintSense::LessThanEq, typed_int(1),
        S{S::TensorLikeVsScalar{ast::TensorLikeSpec{}, ast::ScalarKind::Float}}));
    ASSERT_TRUE(made.ok()) << made.error().error().message();
    ASSERT_EQ(made->size(), 6u);
    const std::vector<std::vector<int64_t>> expected = {{0, 0}, {0, 1}, {0, 2}, {1, 0}, {1, 1}, {1, 2}};
    for (size_t k = 0; k < 6; ++k) {
        SCOPED_TRACE(k);
        const vesk::Constraint& c = (*made)[k];
        // Constraint ids and variable ids both run in row-major order. For k = 4 the element is
        // (1, 1), the two forall parameters are "1", and the function is "x4 - 1", with the right
        // side moved to the left.
        EXPECT_EQ(c.id.value, k);
        EXPECT_EQ(c.subscripts, expected[k]);
        EXPECT_EQ(c.parameters.at("forall.0"), std::to_string(expected[k][0]));
        EXPECT_EQ(c.parameters.at("forall.1"), std::to_string(expected[k][1]));
        EXPECT_EQ(c.equality, vesk::Equality::LessThanOrEqualToZero);
        EXPECT_EQ(c.function.text(), "x" + std::to_string(k) + " - 1");
    }
    // Evaluating the same constraint again keeps its ids.
    auto again = compiler->eval_constraints(simple_constraint(
        "cap", typed_var("x", x_type), ast::ConstraintSense::LessThanEq, typed_int(1),
        S{S::TensorLikeVsScalar{ast::TensorLikeSpec{}, ast::ScalarKind::Float}}));
    ASSERT_TRUE(again.ok());
    // Six stored definitions are found again, so the last id is still 5 and the counter stays at
    // 6.
    EXPECT_EQ(again->back().id.value, 5u);
    EXPECT_EQ(compiler->constraint_namespace().next_id(), 6u);

    // Shapes (2, 3) and (3) are not stretched to fit each other; this comparison form needs equal
    // shapes. The failure must come before ids are handed out, or the counter checked below would
    // have moved.
    auto mismatch = compiler->eval_constraints(simple_constraint(
        "pair", typed_var("x", x_type), ast::ConstraintSense::Equal, typed_var("y", t_tensor({3}, t_dyn())),
        S{S::SameTensorLike{{}, ast::ScalarKind::Float}}));
    ASSERT_FALSE(mismatch.ok());
    EXPECT_EQ(mismatch.error().error().variant_name(), "TensorError");
    EXPECT_EQ(compiler->constraint_namespace().next_id(), 6u);

    // The dictionary form is refused whatever its sides hold, so two plain zeros are enough here.
    auto dict = compiler->eval_constraints(simple_constraint(
        "d", typed_int(0), ast::ConstraintSense::Equal, typed_int(0),
        S{S::SameTotalDict{ast::type_box(t_int()), ast::type_box(t_int()), ast::ScalarKind::Float}}));
    ASSERT_FALSE(dict.ok());
    EXPECT_EQ(dict.error().error().message(),
              "Internal error: Dictionary constraints are not yet supported in VESK compiler.");
}

}  // namespace
}  // namespace tovelin::compiler::compiler_test

namespace tovelin::compiler::compiler_test {
namespace {

model::DecisionVariable function_bounded(const char* n, std::vector<TExprBox> shape) {
    // upper bound: lambda i: i (the element's index)
    auto upper = typed_binding_lambda(t_nat(), typed_bvar(0, t_nat()));
    model::DecisionVariable v = array_var(n, std::move(shape), typed_float(-kInf), std::move(upper));
    // array_var marks both bounds as scalar. The kind has to change together with the expression,
    // because it says whether the bound is a single value or a function to be called.
    v.upper_bound.kind = model::DecisionVarBound::Kind::Func;
    return v;
}

TEST(CompilerVariables, BoundFunctionsAreCalledOncePerElement) {
    model::Namespace ns;
    ASSERT_TRUE(ns.add_decision_variable(ast::located(function_bounded("v", {typed_int(3)}))).ok());
    // A variable without subscripts passes the one index its bound function is typed over: 0.
    ASSERT_TRUE(ns.add_decision_variable(ast::located(function_bounded("s", {}))).ok());
    auto compiler = Compiler::create(ns, {}, {});
    ASSERT_TRUE(compiler.ok()) << compiler.error().error().message();
    for (int64_t i = 0; i < 3; ++i) {
        auto v = compiler->get_decision_variable_by_name(Symbol("v"), KeyTuple{i});
        ASSERT_TRUE(v.ok());
        // The upper bounds are 0, 1 and 2, one per element, which shows that the function got each
        // element's own index.
        EXPECT_EQ(v->bound.upper(), static_cast<double>(i));
    }
    auto s = compiler->get_decision_variable_by_name(Symbol("s"), {});
    ASSERT_TRUE(s.ok());
    EXPECT_EQ(s->bound.upper(), 0.0);
    // The index 0 passed to the bound function does not become a subscript: the variable is still
    // exported without any.
    EXPECT_EQ(s->parameters.at("subscripts"), "[]");
}

TEST(CompilerConstruction, ShapesMustBeNaturalNumbers) {
    model::Namespace ns;
    ASSERT_TRUE(ns.add_decision_variable(ast::located(free_var("x", {}))).ok());
    // The literal is typed as a natural number although its value is -1, so the type alone does
    // not give it away and the error comes from the evaluated value.
    model::DecisionVariable bad = array_var("y", {typed_int(-1, t_nat())}, typed_float(-kInf), typed_float(kInf));
    ASSERT_TRUE(ns.add_decision_variable(ast::located(std::move(bad))).ok());
    auto compiler = Compiler::create(ns, {}, {});
    ASSERT_FALSE(compiler.ok());
    EXPECT_EQ(compiler.error().error().message(), "Internal error: Must be natural, but got Constant(Integer(-1)).");
    ASSERT_EQ(compiler.error().call_stack().size(), 1u);
    // The single frame records that an expression was being evaluated to a required kind of value.
    EXPECT_TRUE(std::holds_alternative<model::CompilerFrame::EvalExprAs>(compiler.error().call_stack()[0].item));
}

TEST(CompilerConstruction, ParametersFollowWhatTheyReferTo) {
    // y's shape reads N, declared after y: N's value is stored first whatever the declaration order.
    model::Namespace ns;
    ASSERT_TRUE(ns.add_decision_variable(
                      ast::located(array_var("y", {typed_var("N", t_nat())}, typed_float(-kInf), typed_float(kInf))))
                    .ok());
    ASSERT_TRUE(ns.add_placeholder(ast::located(scalar_placeholder("N"))).ok());
    InstanceData data;
    data.emplace(Symbol("N"), data_of(number(4)));
    auto compiler = Compiler::create(ns, std::move(data), {});
    ASSERT_TRUE(compiler.ok()) << compiler.error().error().message();
    // Four ids for y show that its shape was read after N had received the value 4.
    EXPECT_EQ(compiler->state().dvar_namespace->next_id(), 4u);

    // Two named expressions that refer to each other form one cycle.
    model::Namespace cyclic;
    ASSERT_TRUE(cyclic.add_named_expr(ast::located(model::NamedExpr{Symbol("a"), typed_var("b", t_int()), {}, {}, false}))
                    .ok());
    ASSERT_TRUE(cyclic.add_named_expr(ast::located(model::NamedExpr{Symbol("b"), typed_var("a", t_int()), {}, {}, false}))
                    .ok());
    auto failed = Compiler::create(cyclic, {}, {});
    ASSERT_FALSE(failed.ok());
    const std::string message = failed.error().error().message();
    // The cycle can be entered from either name, and no order is promised between the two, so both
    // spellings are accepted.
    EXPECT_TRUE(message.starts_with("Cyclic dependency between model parameters: `b` -> `a`.") ||
                message.starts_with("Cyclic dependency between model parameters: `a` -> `b`."))
        << message;
}

TEST(CompilerResolution, NamedExpressionsAreEvaluatedOnceAndShared) {
    model::Namespace ns;
    ASSERT_TRUE(ns.add_placeholder(ast::located(scalar_placeholder("N"))).ok());
    ASSERT_TRUE(ns.add_named_expr(ast::located(model::NamedExpr{Symbol("twice"), typed_var("N", t_nat()), {}, {}, false}))
                    .ok());
    InstanceData data;
    data.emplace(Symbol("N"), data_of(number(7)));
    auto compiler = Compiler::create(ns, std::move(data), {});
    ASSERT_TRUE(compiler.ok());
    auto source = compiler->value_source();
    // Reading the name twice must give the same value, N's 7, from the one source.
    for (int round = 0; round < 2; ++round) {
        auto v = source->free_variable_value(Symbol("twice"));
        ASSERT_TRUE(v.ok());
        EXPECT_EQ(v->get_if<EvalValue::Constant>()->value.as_integer(), 7);
    }
    auto unknown = source->free_variable_value(Symbol("nowhere"));
    ASSERT_FALSE(unknown.ok());
    // A name without a declaration is an error here, with the same code as an undeclared name in
    // an objective.
    EXPECT_EQ(unknown.error().error().code().text(), "E-MD0100");
}

}  // namespace
}  // namespace tovelin::compiler::compiler_test

#include "compiler/compile/value_source.h"

namespace tovelin::compiler::compiler_test {
namespace {

TEST(CompilerResolution, StoredDictionariesAreKeyedByKeyTuples) {
    using model::DictKey;
    using model::PrimitiveKey;
    model::ValueMap stored;
    auto value = [](int64_t v) { return PrimitiveValue{Number::integer(v)}; };
    stored.insert_or_assign(DictKey::prim(PrimitiveKey{int64_t{3}}), value(1));
    stored.insert_or_assign(DictKey::prim(PrimitiveKey{std::string("1")}), value(2));
    stored.insert_or_assign(DictKey::tuple({}), value(3));
    stored.insert_or_assign(DictKey::prim(PrimitiveKey{int64_t{1}}), value(4));
    stored.insert_or_assign(DictKey::tuple({PrimitiveKey{int64_t{3}}}), value(5));
    auto map = build_key_tuple_map(stored);
    // The single key 3 and the one-component tuple (3) are one key tuple: first place, later value.
    ASSERT_EQ(map.size(), 4u);
    // The result keeps insertion order. Key 3 comes first with value 1, then "1", the empty tuple
    // and the integer 1; the tuple (3) then replaces the first value by 5 without moving it. The
    // text "1" and the integer 1 remain two keys.
    EXPECT_EQ(map.begin()->first, KeyTuple{int64_t{3}});
    EXPECT_EQ(map.begin()->second, value(5));
    EXPECT_EQ((map.begin() + 1)->first, KeyTuple{std::string("1")});
    EXPECT_TRUE((map.begin() + 2)->first.empty());
    EXPECT_EQ((map.begin() + 3)->first, KeyTuple{int64_t{1}});
}

}  // namespace
}  // namespace tovelin::compiler::compiler_test

namespace tovelin::compiler::compiler_test {
namespace {

TEST(CompilerAssembly, ObjectiveFailuresCarryTheirFramesOutermostLast) {
    model::Problem p("p", model::ProblemSense::Maximize);
    // The name is not declared anywhere. Building the compiler still succeeds, because the
    // objective is evaluated only by eval_problem.
    p.objective = typed_var("missing", t_dyn());
    auto compiler = Compiler::from_problem(p, {}, {});
    ASSERT_TRUE(compiler.ok());
    auto instance = compiler->eval_problem(p, {}, false, nullptr);
    ASSERT_FALSE(instance.ok());
    EXPECT_EQ(instance.error().error().code().text(), "E-MD0100");
    const auto& frames = instance.error().call_stack();
    // Evaluation may add inner frames of its own, so the size is a lower bound and the known
    // frames are counted from the back, where the outermost one sits.
    ASSERT_GE(frames.size(), 3u);
    using F = model::CompilerFrame;
    EXPECT_TRUE(std::holds_alternative<F::EvalAsFunction>(frames[frames.size() - 3].item));
    EXPECT_TRUE(std::holds_alternative<F::EvalObjective>(frames[frames.size() - 2].item));
    EXPECT_TRUE(std::holds_alternative<F::EvalProblem>(frames.back().item));
}

}  // namespace
}  // namespace tovelin::compiler::compiler_test

namespace tovelin::compiler::compiler_test {
namespace {

// ---- the instance assembled straight into bytes --------------------------------------------------

model::Problem two_constraint_problem() {
    // The model has seven constraints, six from the 2 by 3 comparison "cap" and one from "a". The
    // variable "unused" appears in none of them, nor in the objective, so pruning always has
    // something to remove.
    model::Problem p("p", model::ProblemSense::Maximize);
    // EXPECT is used because ASSERT returns without a value and cannot be used in a function that
    // returns a Problem.
    EXPECT_TRUE(p.ns.add_decision_variable(ast::located(free_var("x", {2, 3}))).ok());
    EXPECT_TRUE(p.ns.add_decision_variable(ast::located(free_var("s", {}))).ok());
    EXPECT_TRUE(p.ns.add_decision_variable(ast::located(free_var("unused", {2}))).ok());
    p.objective = typed_var("s", t_dyn());
    using S = model::ComparisonShape;
    p.constraint_map["cap"].push_back(simple_constraint("cap", typed_var("x", t_tensor({2, 3}, t_dyn())),
                                                        ast::ConstraintSense::LessThanEq, typed_int(1),
                                                        S{S::TensorLikeVsScalar{ast::TensorLikeSpec{}, ast::ScalarKind::Float}}));
    p.constraint_map["a"].push_back(simple_constraint("a", typed_var("s", t_dyn()), ast::ConstraintSense::GreaterThanEq,
                                                      typed_float(2.5), S{S::Scalar{ast::ScalarKind::Float}}));
    p.description = "two constraints";
    return p;
}

TEST(CompilerAssembly, BytesAreTheEncodingOfTheInstance) {
    struct Case {
        const char* name;
        bool prune;
        bool cap_first;       // "cap" takes its ids before the problem is assembled, so they come out of order
        bool cap_twice;       // the same constraint twice: one id, the last definition stays
        bool kinds = false;   // bounded binary and integer variables, and a fixed element of "unused"
    };
    const Case cases[] = {
        {"plain", false, false, false},
        {"pruned", true, false, false},
        {"ids out of order", false, true, false},
        {"repeated constraint", true, true, true},
        {"kinds, bounds and a fixed element", false, false, false, true},
        {"kinds, bounds and a fixed element, pruned", true, false, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        model::Problem p = two_constraint_problem();
        // The copy has the same name and subscripts, so it leads to the same ids and the instance
        // still has seven constraints.
        if (c.cap_twice) p.constraint_map["cap"].push_back(p.constraint_map["cap"].front());
        FixedVariables fixed;
        if (c.kinds) {
            ASSERT_TRUE(p.ns.add_decision_variable(ast::located(array_var("b", {typed_int(2)}, typed_float(0.0),
                                                                          typed_float(1.0), DecisionVarKind::Binary)))
                            .ok());
            ASSERT_TRUE(p.ns.add_decision_variable(ast::located(array_var("n", {typed_int(3)}, typed_float(-1.5),
                                                                          typed_float(7.5), DecisionVarKind::Integer)))
                            .ok());
            // Fixes the second element of a variable that nothing reads, which makes its export
            // depend on pruning.
            fixed = fixed_map("unused", {{KeyTuple{int64_t{1}}, -2.5}});
        }
        auto compiler = Compiler::from_problem(p, {}, std::move(fixed));
        ASSERT_TRUE(compiler.ok()) << compiler.error().error().message();
        if (c.cap_first) {
            // "cap" takes ids 0 to 5 at this point, which leaves 6 for "a" whatever order the
            // problem is assembled in.
            ASSERT_TRUE(compiler->eval_constraints(p.constraint_map["cap"].front()).ok());
        }
        // In the second round all constraint ids already exist, so both ways of assembling must
        // also agree when they reuse ids.
        for (int round = 0; round < 2; ++round) {
            auto bytes = compiler->eval_problem_bytes(p, {}, c.prune, nullptr);
            ASSERT_TRUE(bytes.ok()) << bytes.error().error().message();
            auto instance = compiler->eval_problem(p, {}, c.prune, nullptr);
            ASSERT_TRUE(instance.ok());
            EXPECT_EQ(instance->constraints.size(), 7u);
            size_t substituted = 0;
            for (const auto& [id, v] : instance->decision_variables) substituted += v.substituted_value.has_value();
            // The one fixed element belongs to "unused": it is exported with its value when
            // pruning is off and disappears with its variable when pruning is on.
            EXPECT_EQ(substituted, c.kinds && !c.prune ? 1u : 0u);
            // The direct path must give the same bytes as building the instance and then encoding
            // it. This comes last in the round because the move gives the instance away.
            EXPECT_EQ(*bytes, encode_instance(std::move(instance).value()));
        }
    }
}

TEST(CompilerAssembly, BytesFailWithTheInstancesErrors) {
    model::Problem p = two_constraint_problem();
    // The left side names an undeclared variable, so the failure arises while a constraint is
    // evaluated, not when the compiler is built.
    p.constraint_map["b"].push_back(simple_constraint("b", typed_var("missing", t_dyn()), ast::ConstraintSense::Equal,
                                                      typed_int(0),
                                                      model::ComparisonShape{model::ComparisonShape::Scalar{ast::ScalarKind::Float}}));
    auto compiler = Compiler::from_problem(p, {}, {});
    ASSERT_TRUE(compiler.ok());
    auto bytes = compiler->eval_problem_bytes(p, {}, false, nullptr);
    auto instance = compiler->eval_problem(p, {}, false, nullptr);
    ASSERT_FALSE(bytes.ok());
    ASSERT_FALSE(instance.ok());
    EXPECT_EQ(bytes.error().error().message(), instance.error().error().message());
    // Equal depth, besides the equal message, shows that both paths add as many frames on the way
    // out.
    EXPECT_EQ(bytes.error().call_stack().size(), instance.error().call_stack().size());
}

// ---- values of engine terms ------------------------------------------------------------------

namespace engine_terms {

using engine::MathBinOp;
using ETerm = engine::TVExpr<engine::PlainExt>;
using EBox = engine::TVExprBox<engine::PlainExt>;

EBox name(const char* n) { return engine::term<engine::PlainExt>(ETerm::FVar{Symbol(n)}); }
EBox num(double x) { return engine::term<engine::PlainExt>(ETerm::Scalar{engine::finite_float(x)}); }
// A term with no counterpart among model expressions; it serves to make the conversion itself
// fail.
EBox nothing() { return engine::term<engine::PlainExt>(ETerm::Nothing{}); }

}  // namespace engine_terms

TEST(EngineTerms, EvaluateInOrderUntilTheFirstFailure) {
    using namespace engine_terms;
    model::Namespace ns;
    ASSERT_TRUE(ns.add_placeholder(ast::located(scalar_placeholder("N"))).ok());
    InstanceData data;
    data.emplace(Symbol("N"), data_of(number(3)));
    auto compiler = Compiler::create(ns, std::move(data), {});
    ASSERT_TRUE(compiler.ok()) << compiler.error().error().message();

    // An empty list gives an empty result, not an error.
    EXPECT_TRUE(eval_engine_terms({}, *compiler)->empty());

    // N + 1, and the pair ("a", N > 2).
    std::vector<EBox> terms = {
        engine::term<engine::PlainExt>(ETerm::Bin{name("N"), MathBinOp::Add, num(1)}),
        engine::term<engine::PlainExt>(ETerm::Tuple{{engine::term<engine::PlainExt>(ETerm::Str{"a"}),
                                                     engine::term<engine::PlainExt>(ETerm::Bin{name("N"), MathBinOp::Gt, num(2)})}}),
    };
    auto values = eval_engine_terms(terms, *compiler);
    ASSERT_TRUE(values.ok()) << values.error().error().message();
    ASSERT_EQ(values->size(), 2u);
    // N is 3, so the sum is 4.
    EXPECT_EQ((*values)[0], SubscriptItem{Number::integer(4)});
    // 3 > 2 becomes a boolean component, and the pair stays one nested subscript item instead of
    // turning into two values.
    EXPECT_EQ((*values)[1], (SubscriptItem{SubscriptItem::Tuple{{SubscriptItem{std::string("a")}, SubscriptItem{true}}}}));

    struct Case {
        const char* what;
        std::vector<EBox> terms;
        const char* variant;
        std::string message;
        size_t frames;  //!< at least this many
    };
    const std::vector<Case> cases = {
        // The second term names an undeclared M: its type error, with its typing
        // frames; the third, which has no model form, is never converted.
        {"an unbound name", {num(1), name("M"), nothing()}, "TypeError", "", 1},
        {"a term without model form", {nothing()}, "ConstraintDetectionError",
         "Internal error: an empty optional term appeared where an expression was required during constraint "
         "detection.",
         0},
        {"a value without a subscript form",
         {engine::term<engine::PlainExt>(ETerm::List{{num(1)}})}, "ConversionError", "", 0},
    };
    for (const Case& c : cases) {
        auto r = eval_engine_terms(c.terms, *compiler);
        ASSERT_FALSE(r.ok()) << c.what;
        EXPECT_EQ(r.error().error().variant_name(), c.variant) << c.what << ": " << r.error().error().message();
        if (!c.message.empty()) {
            EXPECT_EQ(r.error().error().message(), c.message);
        }
        // Zero asks for an empty stack, since such failures arise outside the steps that add
        // frames. Any other number is a minimum.
        if (c.frames == 0) {
            EXPECT_TRUE(r.error().call_stack().empty()) << c.what;
        } else {
            EXPECT_GE(r.error().call_stack().size(), c.frames) << c.what;
        }
    }
    // The table compares just the variant's name; this looks inside the type error to see that it
    // is the unbound name, and that the innermost frame is the typing one.
    auto unbound = eval_engine_terms(std::vector<EBox>{name("M")}, *compiler);
    ASSERT_FALSE(unbound.ok());
    const auto* type_error = std::get_if<typing::TypeErrorMessage>(&unbound.error().error().error);
    ASSERT_NE(type_error, nullptr);
    EXPECT_NE(type_error->get_if<typing::te::UnboundVariable>(), nullptr);
    EXPECT_TRUE(std::holds_alternative<model::CompilerFrame::Typing>(unbound.error().call_stack()[0].item));
}

}  // namespace
}  // namespace tovelin::compiler::compiler_test
