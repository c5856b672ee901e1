// Folds over a map of a lambda: the body evaluated per element, one flat term, the first failure ending the walk.
#include "compiler/eval/folds.h"

#include "eval_env.h"

namespace tovelin::compiler::folds_test {
namespace {

using namespace testing;
using F = ast::OverloadedFoldOp;
using N = ast::BinaryNumericOp;

// Builds expression trees for folds over mapped lambdas and filtered ranges, types and lowers
// them, and compares the debug text of the result. A free variable is matched by name between its
// type and its value in a TableSource. Where the text cannot show how a result was reached, a
// shared counter of tensor element reads does: it tells an early stop from a full walk, and an
// index from a scan. Bound variables are written by position, with bvar(0) belonging to the
// innermost lambda.
std::shared_ptr<TableSource> source(std::map<std::string, EvalValue> values = {}) {
    return std::make_shared<TableSource>(std::move(values));
}

//! fold(op, map(λi. body, collection)).
UExprBox comprehension(F op, UExprBox body, UExprBox collection, UTypeBox element = u_nat()) {
    // The body is wrapped in a lambda here, so a caller writes bvar(0) for the element and counts
    // one further for a variable bound outside. The default element type fits ranges; callers that
    // walk an integer tensor pass u_int().
    return fold(op, map(lam("i", std::move(body), std::move(element)), std::move(collection)));
}

struct Case {
    const char* name;
    UExprBox expr;
    std::string outcome;
};

TEST(FusedFold, FoldsTheBodyOfEveryElement) {
    const TypeTable types = {{"t", t_tensor({4}, t_int())}};
    // In the nested case the inner range sits outside the inner lambda, so its bvar(0) is the
    // outer i, which the inner body reaches as bvar(1). Each i is added i times: 0 + 1 + 4 + 9 =
    // 14. The pairs give 1 * (0 + 1 + 2) = 3. With symbolic terms the sum keeps its starting 0 as
    // the first term.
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
    // The elements 0, 1 and 2 give the steps -2, -1 and 0. The first two make empty ranges, which
    // sum to 0, so the walk gets past two good elements before it fails.
    UExprBox body = fold(F::Sum, range3(lit(0), lit(3), binop(N::Sub, bvar(0), lit(2))));
    EvalResult r = lower_and_eval_expr(src, *typed(comprehension(F::Sum, std::move(body), to_stream(var("t")), u_int()),
                                                   {{"t", t_tensor({5}, t_int())}}));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().error().message(), "The step of a range cannot be zero.\n\nPossible fix: use a non-zero step.");
    // Innermost first: the two inner frames show the element's value, 2 - 2, while the outermost
    // shows the whole fold with i still a name.
    EXPECT_EQ(frame_texts(r.error()),
              (std::vector<std::string>{"evaluating expression `range(0, 3, 2 - 2)`",
                                        "evaluating expression `sum(range(0, 3, 2 - 2))`",
                                        "evaluating expression `sum(stream(t).map(lambda i: sum(range(0, 3, i - 2))))`"}));
    // Five elements are stored; a count of 5 would mean the tensor was read in full before
    // folding.
    EXPECT_EQ(*reads, 3);
}

TEST(FusedFold, BodySeesTheFoldsEnvironment) {
    // λk. sum(map(λi. i + k, range(3))) with k = 10.
    UExprBox e = lam("k", comprehension(F::Sum, add(bvar(0), bvar(1)), range_to(lit(3))), u_nat());
    // The lambda over k is not applied: its body is taken out of the lowered module and evaluated
    // directly, so the frame that holds k must be pushed by hand.
    ir::LoweredModule m = ir::lower_into_module(*typed(e));
    ir::NodeId body = m.module->node(m.root.node).w1();
    ir::OccurrenceId occ = m.module->first_child_occurrence(m.root.occurrence, body).first;
    // Inside the fold bvar(0) is i, and bvar(1) reaches past it to the pushed frame: 10 + 11 + 12
    // = 33.
    EvalResult r = eval_ir_node(make_eval_context(source(), m.module), body, occ,
                                push_env_frame(nullptr, {EvalValue::integer(10)}));
    EXPECT_EQ(outcome_text(r), "Function(Constant(Integer(33)))");
}

TEST(FusedFold, OtherFoldsTakeTheGeneralPath) {
    const TypeTable types = {{"t", t_tensor({2, 2}, t_int())}};
    auto src = source({{"t", tensor_value({2, 2}, {EvalValue::integer(1), EvalValue::integer(2), EvalValue::integer(3),
                                                  EvalValue::integer(4)})}});
    const std::vector<Case> cases = {
        // A map over a tensor is a tensor; the fold then reads its elements.
        {"a map over a tensor", comprehension(F::Sum, binop(N::Mul, bvar(0), lit(10)), var("t"), u_int()),
         "Function(Constant(Integer(100)))"},
        {"a map of a function value", fold(F::Max, map(var("f"), range_to(lit(3)))), "Function(Constant(Integer(4)))"},
    };
    // The function f reads its argument as a constant without a check, so it may be mapped over
    // constant integers only. Here it doubles 0, 1 and 2, and the maximum is 4.
    auto with_f = std::make_shared<TableSource>(std::map<std::string, EvalValue>{
        {"t", tensor_value({2, 2}, {EvalValue::integer(1), EvalValue::integer(2), EvalValue::integer(3), EvalValue::integer(4)})},
        {"f", lambda_value([](EvalValue v) { return EvalValue::integer(v.get_if<EvalValue::Constant>()->value.as_integer() * 2); })}});
    TypeTable with_f_types = types;
    with_f_types["f"] = t_arrow(t_int(), t_int());
    for (const auto& c : cases) EXPECT_EQ(eval_text(c.expr, with_f, with_f_types), c.outcome) << c.name;

    // A symbolic collection: the lambda is made and mapped, and the fold stays symbolic.
    UExprBox e = lam("w", comprehension(F::Min, add(bvar(0), lit(1)), to_stream(bvar(0)), u_int()),
                     u_tensor({lit(2)}, u_int()));
    // The size of w is known to be 2 but its elements are not, so `min` has nothing to compare and
    // is kept as a neutral term.
    EXPECT_EQ(body_text(e, quoted_var(), src, types),
              "Neutral(min(map(Lam(λi. Neutral(i + Function(Constant(Integer(1))))), stream(_0))))");
}

TEST(FusedFold, DeepBodyUsesNoThreadStack) {
    constexpr int kDepth = 100000;
    UExprBox body = bvar(0);
    // Each step wraps the previous tree, so i ends up 100000 levels deep, where one native call
    // per level could exhaust the stack. The two elements give 100000 + 100001 = 200001.
    for (int i = 0; i < kDepth; ++i) body = add(std::move(body), lit(1));
    EvalResult r = lower_and_eval_expr(source(), *typed(comprehension(F::Sum, std::move(body), range_to(lit(2)))));
    EXPECT_EQ(outcome_text(r), "Function(Constant(Integer(200001)))");
}

// gen_array(λv. sum(a * x for a in filter(pred, range(n))), [groups]): in the
// predicate, bvar(0) is the element a and bvar(1) the outer v.
UExprBox per_group_sums(UExprBox pred, int64_t n, int64_t groups, bool as_stream = false) {
    UExprBox kept = filter(lam("a", std::move(pred)), range_to(lit(n)));
    if (as_stream) kept = to_stream(std::move(kept));
    // Gives one row for each v from 0 to groups - 1. As x can stay symbolic, the terms of a row
    // name the kept elements and their order.
    return gen_array(lam("v", fold(F::Sum, map(lam("a", binop(N::Mul, bvar(0), var("x"))), std::move(kept)))),
                     {lit(groups)});
}

// When one side of the equality is the bare outer v and the other does not read v, the keys can be
// computed once and looked up per row. The counts tell the ways apart: 6 reads of h for an index,
// 6 * 4 = 24 for a scan in each of four rows.
TEST(FusedFold, KeyedFiltersReadAnIndexBuiltOnce) {
    using C = ast::ComparisonOp;
    // h = [2, 0, 2, 1, 0, 2]: the rows of v = 0..3 keep {1, 4}, {3}, {0, 2, 5} and nothing.
    auto h = [] { return sub(var("h"), {bvar(0)}); };
    // Holds directly under the filter's lambda; one more binder in between would make v bvar(2).
    auto v = [] { return bvar(1); };
    // The same selection written so that no index can serve it: the scan.
    const auto scanned = per_group_sums(cmp(C::Eql, add(h(), lit(1)), add(v(), lit(1))), 6, 4);
    struct Keyed {
        const char* name;
        UExprBox expr;
        int key_reads;  // elements of h read for all four rows together
    };
    // The last key, (h[a] + v) - v, always equals h[a] but still reads v, so it is computed again
    // for each row. All six forms must select the same elements.
    const std::vector<Keyed> cases = {
        {"key == v", per_group_sums(cmp(C::Eql, h(), v()), 6, 4), 6},
        {"v == key", per_group_sums(cmp(C::Eql, v(), h()), 6, 4), 6},
        {"a stream of the filter", per_group_sums(cmp(C::Eql, h(), v()), 6, 4, true), 6},
        {"an arithmetic key", per_group_sums(cmp(C::Eql, binop(N::Sub, add(h(), lit(1)), lit(1)), v()), 6, 4), 6},
        {"not a plain outer variable: scanned", per_group_sums(cmp(C::Eql, add(h(), lit(1)), add(v(), lit(1))), 6, 4), 24},
        {"a key reading v: scanned", per_group_sums(cmp(C::Eql, v(), binop(N::Sub, add(h(), v()), v())), 6, 4), 24},
    };
    const TypeTable types = {{"h", t_tensor({6}, t_int())}};
    // Each call makes a new tensor, so a case can count with its own counter; nullptr is passed
    // where the reads do not matter.
    auto data = [](std::shared_ptr<int> reads) {
        std::vector<EvalValue> xs;
        for (int64_t k : {2, 0, 2, 1, 0, 2}) xs.push_back(EvalValue::integer(k));
        return source({{"h", tensor_value({6}, std::move(xs), std::move(reads))}, {"x", dec_var(1)}});
    };
    // The scan is the reference for the cases below. Two of its rows are also compared with
    // literal text, so a mistake common to both ways would still show.
    const std::vector<std::string> expected = elements_of(scanned, data(nullptr), types);
    ASSERT_EQ(expected.size(), 4u);
    EXPECT_EQ(expected[1], "Function(AssocOp(Add, [Constant(Integer(0)), AssocOp(Mul, [Constant(Integer(3)), DecVar(1)])]))");
    EXPECT_EQ(expected[3], "Function(Constant(Integer(0)))");
    for (const auto& c : cases) {
        auto reads = std::make_shared<int>(0);
        EXPECT_EQ(elements_of(c.expr, data(reads), types), expected) << c.name;
        EXPECT_EQ(*reads, c.key_reads) << c.name;
    }

    // The element itself as the key, and a predicate of another form.
    auto src = data(nullptr);
    // Here the element is its own key, so row v keeps a = v alone. Adding 0 to both sides keeps
    // the values but hides the bare variable, which forces the scan on the right.
    EXPECT_EQ(elements_of(per_group_sums(cmp(C::Eql, bvar(0), v()), 3, 3), src, types),
              elements_of(per_group_sums(cmp(C::Eql, add(bvar(0), lit(0)), add(v(), lit(0))), 3, 3), src, types));
    // An inequality keeps the elements of several keys: v = 0 drops positions 1 and 4, and v = 1
    // drops position 3.
    EXPECT_EQ(elements_of(per_group_sums(cmp(C::Neq, h(), v()), 6, 2), src, types),
              (std::vector<std::string>{
                  "Function(AssocOp(Add, [Constant(Integer(0)), AssocOp(Mul, [Constant(Integer(0)), DecVar(1)]), AssocOp(Mul, "
                  "[Constant(Integer(2)), DecVar(1)]), AssocOp(Mul, [Constant(Integer(3)), DecVar(1)]), AssocOp(Mul, "
                  "[Constant(Integer(5)), DecVar(1)])]))",
                  "Function(AssocOp(Add, [Constant(Integer(0)), AssocOp(Mul, [Constant(Integer(0)), DecVar(1)]), AssocOp(Mul, "
                  "[Constant(Integer(1)), DecVar(1)]), AssocOp(Mul, [Constant(Integer(2)), DecVar(1)]), AssocOp(Mul, "
                  "[Constant(Integer(4)), DecVar(1)]), AssocOp(Mul, [Constant(Integer(5)), DecVar(1)])]))"}));
}

TEST(FusedFold, KeyedFiltersThatNoIndexServesAreScanned) {
    using C = ast::ComparisonOp;
    auto h = [] { return sub(var("h"), {bvar(0)}); };
    // Float keys, and a key that fails past the end of h (range(7) over six
    // elements): the scan's outcome, failure included.
    auto floats = source({{"h", tensor_value({6}, {EvalValue::floating(2), EvalValue::floating(0), EvalValue::floating(2),
                                                  EvalValue::integer(1), EvalValue::floating(0.5), EvalValue::floating(2)})},
                          {"x", dec_var(1)}});
    const TypeTable float_types = {{"h", t_tensor({6}, t_float())}};
    EXPECT_EQ(elements_of(per_group_sums(cmp(C::Eql, h(), bvar(1)), 6, 3), floats, float_types),
              elements_of(per_group_sums(cmp(C::Eql, add(h(), lit(0)), add(bvar(1), lit(0))), 6, 3), floats, float_types));
    auto ints = source({{"h", int_vector({2, 0, 2, 1, 0, 2})}, {"x", dec_var(1)}});
    const TypeTable int_types = {{"h", t_tensor({6}, t_int())}};
    // Each row is the failure, with the frames of the scan.
    const std::vector<std::string> failed = elements_of(per_group_sums(cmp(C::Eql, h(), bvar(1)), 7, 3), ints, int_types);
    ASSERT_EQ(failed.size(), 3u);
    // The frames carry the row's own v, here `h[6] == 2`, so one failure text cannot stand for all
    // rows.
    EXPECT_EQ(failed[2], "Error(Error {message: Index 6 is out of bounds for axis 0, which has size 6, call_stack: "
                         "[evaluating expression `h[6]`, evaluating expression `h[6] == 2`, evaluating expression "
                         "`<error> * x`, evaluating expression `sum(range(7).filter(lambda a: h[a] == 2).map(lambda a: "
                         "a * x))`]})");
}

}  // namespace
}  // namespace tovelin::compiler::folds_test
