// Subscript and slice nodes: evaluation order, the in-place read of cached instance data, and the general path.
#include "compiler/eval/subscripts.h"

#include "eval_env.h"

namespace tovelin::compiler::subscripts_test {
namespace {

using namespace testing;

// Element [i, j] of d is 3 * i + j, so an expected value can be worked out from its subscript. The
// jagged array has rows of length 2 and 1, which makes [1, 1] a path that would exist in the first
// row only.
std::shared_ptr<TableSource> data() {
    std::vector<EvalValue> six;
    for (int64_t i = 0; i < 6; ++i) six.push_back(EvalValue::integer(i));
    return source({{"d", tensor_value({2, 3}, six)}, {"j", int_rows({{1, 2}, {3}})}, {"n", EvalValue::integer(1)},
                   {"neg", EvalValue::integer(-1)}});
}

// "missing", "i0" and "i1" have types here but no values in data(). Expressions with them get
// through typing and then fail when the value is read, which is what the tests of order and frames
// rely on.
const TypeTable& types() {
    static const TypeTable table = {
        {"d", t_tensor({2, 3}, t_int())},
        {"j", t_jagged_dims({open_dim(), open_dim()}, t_int())},
        {"missing", t_tensor({2, 3}, t_int())},
        {"neg", t_nat()},
        {"i0", t_nat()},
        {"i1", t_nat()},
    };
    return table;
}

// Types and lowers the expression anew on each call but evaluates against the given source, so two
// calls with the same source share the values it has already computed.
EvalResult eval_with(const UExprBox& e, const std::shared_ptr<TableSource>& src) {
    return lower_and_eval_expr(src, *typed(e, types()));
}

// Checks both single elements read straight from instance data and subscripts that need an
// intermediate row, slice or tuple.
TEST(Subscripts, ElementsOfInstanceData) {
    // Bounds are checked for each axis on its own: [1, 3] is refused although its flat position 3
    // * 1 + 3 = 6 is not the reason given, the message names axis 1. The slice d[0:2, 1] holds 1
    // and 4, so its element 1 is 4.
    const std::vector<ExprCase> cases = {
        {"tensor element", sub(var("d"), {lit(1), lit(2)}), "Constant(Integer(5))"},
        {"index past the first axis", sub(var("d"), {lit(2), lit(0)}),
         "error: Index 2 is out of bounds for axis 0, which has size 2"},
        {"index past the second axis", sub(var("d"), {lit(1), lit(3)}),
         "error: Index 3 is out of bounds for axis 1, which has size 3"},
        {"negative index", sub(var("d"), {var("neg"), lit(0)}),
         "error: Could not convert value from negative integer -1 to usize"},
        {"jagged element", sub(var("j"), {lit(1), lit(0)}), "Constant(Integer(3))"},
        {"path outside a jagged array", sub(var("j"), {lit(1), lit(1)}),
         "error: Subscript [1, 1] is out of bounds for the jagged array"},
        {"a row takes the general path", sub(sub(var("d"), {lit(1)}), {lit(0)}), "Constant(Integer(3))"},
        {"a slice takes the general path", sub(sub(var("d"), {slice(lit(0), lit(2)), lit(1)}), {lit(1)}),
         "Constant(Integer(4))"},
        {"a subscripted tuple", sub(tuple({lit(7), var("n")}), {lit(1)}), "Constant(Integer(1))"},
    };
    // data() is called for each case, so no case finds d or j already computed.
    for (const auto& c : cases) EXPECT_EQ(outcome_text(eval_with(c.expr, data())), c.outcome) << c.name;
}

// Three reads of d in one expression must compute it once. A second computation would leave the
// elements right, so only the count at the end shows it.
TEST(Subscripts, PlaceholderIsComputedOnceAndReadInPlace) {
    auto src = data();
    // By 3 * i + j the three elements are 0, 4 and 2.
    UExprBox e = tuple({sub(var("d"), {lit(0), lit(0)}), sub(var("d"), {lit(1), lit(1)}), sub(var("d"), {lit(0), lit(2)})});
    EXPECT_EQ(outcome_text(eval_with(e, src)),
              "Tuple(Tuple([Constant(Integer(0)), Constant(Integer(4)), Constant(Integer(2))]))");
    EXPECT_EQ(src->computed["d"], 1);
}

TEST(Subscripts, ArithmeticOfReadDataGivesTheValuesAndFramesOfItsTasks) {
    // The first subscript computes d; the others read it from the cache in one go.
    auto src = data();
    // Shortens the expressions below. The name d is the helper here, while the variable it reads
    // is the "d" of the source.
    auto d = [](int64_t i, int64_t j) { return sub(var("d"), {lit(i), lit(j)}); };
    // The second item is 5 * 2 + 1 = 11 and the third is 1 - 3 = -2. Arithmetic results come
    // wrapped as functions, while the plain element stays a constant, so reading in one go must
    // keep this difference.
    EXPECT_EQ(outcome_text(eval_with(tuple({d(0, 0), add(binop(ast::BinaryNumericOp::Mul, d(1, 2), lit(2)), d(0, 1)),
                                            binop(ast::BinaryNumericOp::Sub, var("n"), d(1, 0))}),
                                     src)),
              "Tuple(Tuple([Constant(Integer(0)), Function(Constant(Integer(11))), Function(Constant(Integer(-2)))]))");
    // The same source is used again below, where d is already in the cache.
    EXPECT_EQ(src->computed["d"], 1);
    // A failing step is evaluated again by tasks, which add their frames.
    EvalResult r = eval_with(tuple({d(0, 0), binop(ast::BinaryNumericOp::Mul, d(5, 0), lit(2))}), src);
    // The error is read right after this, so the test has to stop here if the evaluation
    // succeeded.
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().error().message(), "Index 5 is out of bounds for axis 0, which has size 2");
    // The frames run from the failing subscript out to the whole tuple. The product in between has
    // its own frame, just as if the step had been evaluated by tasks from the start.
    EXPECT_EQ(frame_texts(r.error()), (std::vector<std::string>{"evaluating expression `d[5, 0]`",
                                                                "evaluating expression `d[5, 0] * 2`",
                                                                "evaluating expression `(d[0, 0], d[5, 0] * 2)`"}));
}

TEST(Subscripts, SubscriptsBeforeTheSubscriptedValue) {
    // The first subscript fails: neither the second nor the base is evaluated.
    auto src = data();
    // None of i0, i1 can be read, so the message tells which one was tried first.
    EvalResult r = eval_with(sub(var("d"), {var("i0"), var("i1")}), src);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().error().message(), "Internal error: i0 has no value.");
    // Uses count() and not the subscript operator, which would add an entry for the name it looks
    // up.
    EXPECT_EQ(src->computed.count("i1"), 0u);
    EXPECT_EQ(src->computed.count("d"), 0u);

    // A placeholder without a value names itself in the frames.
    EvalResult missing = eval_with(tuple({sub(var("missing"), {lit(0), lit(1)})}), src);
    ASSERT_FALSE(missing.ok());
    // The innermost frame is the variable itself, before the subscript that reads it. A tuple of
    // one item is printed with a comma after it.
    EXPECT_EQ(frame_texts(missing.error()), (std::vector<std::string>{"evaluating expression `missing`",
                                                                      "evaluating expression `missing[0, 1]`",
                                                                      "evaluating expression `(missing[0, 1], )`"}));
}

// With an unknown index the element cannot be chosen, so the result has to keep the whole tensor
// and the full list of subscripts, including the known 0.
TEST(Subscripts, SymbolicIndexGivesASymbolicSubscript) {
    // The environment holds one value, a quoted variable, and bvar(0) in the body refers to it. It
    // prints as _0 in the result.
    EvalEnv env = frame({EvalValue::Neutral{NeutralTerm{NeutralTerm::QuotedVar{0}}}});
    EXPECT_EQ(outcome_text(eval_body(lam("i", sub(var("d"), {bvar(0), lit(0)}), u_nat()), env, data(), 1, types())),
              "Neutral(Tensor(DelayedArray(shape=[2, 3], [[Constant(Integer(0)), Constant(Integer(1)), "
              "Constant(Integer(2))], [Constant(Integer(3)), Constant(Integer(4)), Constant(Integer(5))]], "
              "shape=[2, 3], strides=[3, 1], layout=C, dynamic ndim=2))[Neutral(_0), Constant(Integer(0))])");
}

// A slice with only a stop must not shift its parts: the stop stays the stop, and start and step
// are reported as absent.
TEST(Subscripts, SliceKeepsThePartsPresent) {
    auto src = data();
    // Lowers the expression without evaluating it, so that the slice node can be picked out of the
    // module and evaluated by itself.
    ir::LoweredModule m = ir::lower_into_module(*typed(sub(var("d"), {slice(std::nullopt, var("n")), lit(0)}), types()));
    // The slice node is the first subscript; its only part is under child occurrence 0.
    const ir::IrNode& node = m.module->node(m.root.node);
    // The words w3 and w4 of the subscript node give the start and length of its list of
    // subscripts in the module.
    const ir::NodeId slice_node = m.module->children(ir::ChildRange{node.w3(), node.w4()})[0];
    // The children of the occurrence begin with the subscripted value, so the first subscript is
    // at 1 here, while it is at 0 in the node's own list. The node and the occurrence have to name
    // the same place in the expression.
    const ir::OccurrenceId slice_occ = m.module->occurrences().children_of(m.root.occurrence)[1];
    EXPECT_EQ(outcome_text(eval_ir_node(make_eval_context(src, m.module), slice_node, slice_occ, nullptr)),
              "Slice(Slice { start: None, stop: Some(Constant(Integer(1))), step: None })");
    // The same slice through the whole path: d[:1, 0] keeps only row 0, giving a vector with the
    // single element 0.
    EXPECT_EQ(outcome_text(eval_with(sub(sub(var("d"), {slice(std::nullopt, var("n")), lit(0)}), {lit(0)}), src)),
              "Constant(Integer(0))");
}

}  // namespace
}  // namespace tovelin::compiler::subscripts_test
