// Folds over a map of a lambda: the body evaluated per element, one flat term, the first failure ending the walk.
#include "compiler/eval/fused_fold.h"

#include "eval_env.h"

namespace tovelin::compiler::fused_fold_test {
namespace {

using namespace testing;
using F = ast::OverloadedFoldOp;
using N = ast::BinaryNumericOp;

// Checks folds over mapped lambdas from end to end: an untyped tree is typed, lowered and
// evaluated, and the debug text of the value or failure is compared. Further tests look at what
// that text leaves out, namely how many elements were read before a failure, which environment the
// body sees, and whether a very deep body can be evaluated. Free variables take their values from
// a TableSource by name.
std::shared_ptr<TableSource> source(std::map<std::string, EvalValue> values = {}) {
    return std::make_shared<TableSource>(std::move(values));
}

//! fold(op, map(λi. body, collection)).
UExprBox comprehension(F op, UExprBox body, UExprBox collection, UTypeBox element = u_nat()) {
    // Since the lambda is added here, bvar(0) in the body is the element, while the collection is
    // outside the lambda and does not see it.
    return fold(op, map(lam("i", std::move(body), std::move(element)), std::move(collection)));
}

struct Case {
    const char* name;
    UExprBox expr;
    std::string outcome;
};

TEST(FusedFold, FoldsTheBodyOfEveryElement) {
    const TypeTable types = {{"t", t_tensor({4}, t_int())}};
    // Empty collections differ by operation: a sum gives 0 and a product 1, but `min` has no
    // starting value and fails. For a tensor the doubled elements add up to 2 + 4 + 6 + 8 = 20. A
    // product with x stays symbolic, even 0 * x, and the terms land in one Add instead of nested
    // ones.
    const std::vector<Case> cases = {
        {"sum over a range", comprehension(F::Sum, bvar(0), range_to(lit(4))), "Function(Constant(Integer(6)))"},
        {"prod over nothing is one", comprehension(F::Prod, bvar(0), range_to(lit(0))), "Function(Constant(Integer(1)))"},
        {"sum over nothing is zero", comprehension(F::Sum, bvar(0), range_to(lit(0))), "Function(Constant(Integer(0)))"},
        {"min over one element", comprehension(F::Min, add(bvar(0), lit(7)), range_to(lit(1))), "Function(Constant(Integer(7)))"},
        {"max keeps the first of equals", comprehension(F::Max, lit(3), range_to(lit(2))), "Function(Constant(Integer(3)))"},
        {"min over nothing", comprehension(F::Min, bvar(0), range_to(lit(0))),
         "error: `min` requires a non-empty collection.\n\nPossible fix: ensure the iterated range, set, or array is non-empty."},
        {"one flat sum of terms", comprehension(F::Sum, binop(N::Mul, bvar(0), var("x")), range_to(lit(3))),
         "Function(AssocOp(Add, [Constant(Integer(0)), AssocOp(Mul, [Constant(Integer(0)), DecVar(1)]), "
         "AssocOp(Mul, [Constant(Integer(1)), DecVar(1)]), AssocOp(Mul, [Constant(Integer(2)), DecVar(1)])]))"},
        {"over a tensor's elements", comprehension(F::Sum, binop(N::Mul, bvar(0), lit(2)), to_stream(var("t")), u_int()),
         "Function(Constant(Integer(20)))"},
        {"over the pairs of a product", fold(F::Sum, map(lam2("a", "b", binop(N::Mul, bvar(0, 0), bvar(0, 1))),
                                                         to_stream(tuple({range_to(lit(2)), range_to(lit(3))})))),
         "Function(Constant(Integer(3)))"},
        {"a comprehension inside the body",
         comprehension(F::Sum, comprehension(F::Sum, bvar(1), range_to(bvar(0))), range_to(lit(4))),
         "Function(Constant(Integer(14)))"},
    };
    for (const auto& c : cases) {
        auto src = source({{"x", dec_var(1)}, {"t", int_vector({1, 2, 3, 4})}});
        EXPECT_EQ(eval_text(c.expr, src, types), c.outcome) << c.name;
    }
}

TEST(FusedFold, FirstFailingElementEndsTheWalk) {
    // The step i - 2 is zero for the third element only.
    auto reads = std::make_shared<int>(0);
    std::vector<EvalValue> data;
    for (int64_t i = 0; i < 5; ++i) data.push_back(EvalValue::integer(i));
    auto src = source({{"t", tensor_value({5}, std::move(data), reads)}});
    // A step of -2 or -1 from 0 towards 3 yields no elements, so the first two bodies are 0; the
    // element 2 makes the step 0 and fails.
    UExprBox body = fold(F::Sum, range3(lit(0), lit(3), binop(N::Sub, bvar(0), lit(2))));
    EvalResult r = lower_and_eval_expr(src, *typed(comprehension(F::Sum, std::move(body), to_stream(var("t")), u_int()),
                                                   {{"t", t_tensor({5}, t_int())}}));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().error().message(), "The step of a range cannot be zero.\n\nPossible fix: use a non-zero step.");
    EXPECT_EQ(frame_texts(r.error()),
              (std::vector<std::string>{"evaluating expression `range(0, 3, 2 - 2)`",
                                        "evaluating expression `sum(range(0, 3, 2 - 2))`",
                                        "evaluating expression `sum(stream(t).map(lambda i: sum(range(0, 3, i - 2))))`"}));
    // The counter is shared with the tensor, so it shows that the elements 3 and 4 were not read
    // after the failure.
    EXPECT_EQ(*reads, 3);
}

TEST(FusedFold, BodySeesTheFoldsEnvironment) {
    // λk. sum(map(λi. i + k, range(3))) with k = 10.
    UExprBox e = lam("k", comprehension(F::Sum, add(bvar(0), bvar(1)), range_to(lit(3))), u_nat());
    ir::LoweredModule m = ir::lower_into_module(*typed(e));
    ir::NodeId body = m.module->node(m.root.node).w1();
    // Evaluation takes a node together with its occurrence in the tree, so the occurrence of the
    // body is derived from that of the root.
    ir::OccurrenceId occ = m.module->first_child_occurrence(m.root.occurrence, body).first;
    // The pushed frame stands in for applying the outer lambda to 10. A body evaluated without it
    // could not resolve bvar(1); with it the terms are 10, 11 and 12.
    EvalResult r = eval_ir_node(make_eval_context(source(), m.module), body, occ,
                                push_env_frame(nullptr, {EvalValue::integer(10)}));
    EXPECT_EQ(outcome_text(r), "Function(Constant(Integer(33)))");
}

TEST(FusedFold, OtherFoldsTakeTheGeneralPath) {
    const TypeTable types = {{"t", t_tensor({2, 2}, t_int())}};
    auto src = source({{"t", tensor_value({2, 2}, {EvalValue::integer(1), EvalValue::integer(2), EvalValue::integer(3),
                                                  EvalValue::integer(4)})}});
    // Results stay the same when the collection is a plain tensor or the mapped function is a
    // value with no lambda in the tree: 10 * (1 + 2 + 3 + 4) = 100, and the largest of 0, 2 and 4
    // is 4.
    const std::vector<Case> cases = {
        // A map over a tensor is a tensor; the fold then reads its elements.
        {"a map over a tensor", comprehension(F::Sum, binop(N::Mul, bvar(0), lit(10)), var("t"), u_int()),
         "Function(Constant(Integer(100)))"},
        {"a map of a function value", fold(F::Max, map(var("f"), range_to(lit(3)))), "Function(Constant(Integer(4)))"},
    };
    auto with_f = std::make_shared<TableSource>(std::map<std::string, EvalValue>{
        {"t", tensor_value({2, 2}, {EvalValue::integer(1), EvalValue::integer(2), EvalValue::integer(3), EvalValue::integer(4)})},
        {"f", lambda_value([](EvalValue v) { return EvalValue::integer(v.get_if<EvalValue::Constant>()->value.as_integer() * 2); })}});
    TypeTable with_f_types = types;
    with_f_types["f"] = t_arrow(t_int(), t_int());
    for (const auto& c : cases) EXPECT_EQ(eval_text(c.expr, with_f, with_f_types), c.outcome) << c.name;

    // A symbolic collection: the lambda is made and mapped, and the fold stays symbolic.
    UExprBox e = lam("w", comprehension(F::Min, add(bvar(0), lit(1)), to_stream(bvar(0)), u_int()),
                     u_tensor({lit(2)}, u_int()));
    // The argument is a quoted variable, printed as `_0`. Its elements are unknown, so the text
    // keeps the map, the lambda and the stream unevaluated.
    EXPECT_EQ(body_text(e, quoted_var(), src, types),
              "Neutral(min(map(Lam(λi. Neutral(i + Function(Constant(Integer(1))))), stream(_0))))");
}

TEST(FusedFold, DeepBodyUsesNoThreadStack) {
    constexpr int kDepth = 100000;
    UExprBox body = bvar(0);
    // The additions nest to the left, with i at the bottom. Evaluation must reach it without a
    // native call per level; the elements 0 and 1 then give 100000 and 100001.
    for (int i = 0; i < kDepth; ++i) body = add(std::move(body), lit(1));
    EvalResult r = lower_and_eval_expr(source(), *typed(comprehension(F::Sum, std::move(body), range_to(lit(2)))));
    EXPECT_EQ(outcome_text(r), "Function(Constant(Integer(200001)))");
}

}  // namespace
}  // namespace tovelin::compiler::fused_fold_test
