// Lowering typed expressions: expression -> node dump, sharing, occurrences and deep spines.
#include <cmath>
#include <limits>

#include "lowering_samples.h"

namespace tovelin::compiler::ir::lower_test {
namespace {

using namespace testing;
using ast::BinaryNumericOp;
using ast::ComparisonOp;
using ast::OverloadedFoldOp;

// A row of the table below, brace-initialised, so the field order must match the order in which
// the rows are written.
struct LowerCase {
    const char* name;
    // Still untyped: `lowered_nodes` has the checker type it in the environment of `sample_env`,
    // so a free name used here must be declared there. The declared type also steers the result:
    // `x` gives the scalar node kinds, while the array `A` gives kinds that carry a dictionary
    // index.
    UExprBox expr;
    // The complete `dump_nodes` text, lines joined by a newline and none at the end. Operands are
    // numbered before the node that uses them: for x + 2 the variable is n0, the literal n1 and
    // the sum n2.
    std::string nodes;
};

// Each row is lowered into a module of its own, so node ids and side-table indexes start again
// from 0 in every expected text. Changing the order in which children are lowered would renumber
// most of the larger rows.
TEST(Lower, NodesOfEachKind) {
    // Some rows fix rules of sharing rather than a node's layout. Equal operands collapse to one
    // id, 1 and 1.0 stay apart because their literal kinds differ, 0.0 and -0.0 meet in one node,
    // and two NaN literals get two nodes. The last row shows that an ascription adds no node: only
    // the literal below it is dumped.
    const std::vector<LowerCase> cases = {
        {"integer", lit(3), "n0 = Literal Integer 3"},
        {"float", flit(2.5), "n0 = Literal Float 2.5"},
        {"bool", blit(true), "n0 = Literal Bool true"},
        {"string", slit("a"), "n0 = Literal String strings[0]=\"a\""},
        {"free variable", var("x"), "n0 = FVar x"},
        {"scalar sum", add(var("x"), lit(2)),
         "n0 = FVar x\nn1 = Literal Integer 2\nn2 = BinaryNumericScalar Add n0 n1"},
        {"operands written twice are one node", add(var("x"), var("x")),
         "n0 = FVar x\nn1 = BinaryNumericScalar Add n0 n0"},
        {"integer 1 and float 1.0 differ", tuple({lit(1), flit(1.0)}),
         "n0 = Literal Integer 1\nn1 = Literal Float 1\nn2 = Tuple (n0, n1)"},
        {"0.0 and -0.0 are one node", tuple({flit(0.0), flit(-0.0)}),
         "n0 = Literal Float 0\nn1 = Tuple (n0, n0)"},
        {"NaN literals are never shared",
         tuple({flit(std::numeric_limits<double>::quiet_NaN()), flit(std::numeric_limits<double>::quiet_NaN())}),
         "n0 = Literal Float NaN\nn1 = Literal Float NaN\nn2 = Tuple (n0, n1)"},
        {"empty tuple", tuple({}), "n0 = Tuple ()"},
        {"list keeps its type", list({lit(1), lit(2)}),
         "n0 = Literal Integer 1\nn1 = Literal Integer 2\nn2 = List list_types[0] (n0, n1)"},
        {"dict entries alternate keys and values", dict({{lit(1), flit(1.5)}, {lit(2), flit(0.5)}}),
         "n0 = Literal Integer 1\nn1 = Literal Float 1.5\nn2 = Literal Integer 2\nn3 = Literal Float 0.5\n"
         "n4 = Dict (n0, n1, n2, n3)"},
        {"slice with a start only", slice(lit(1), std::nullopt), "n0 = Literal Integer 1\nn1 = Slice n0 _ _"},
        {"lambda keeps arity and name hints", lam("i", add(bvar(0), lit(1)), u_nat()),
         "n0 = BVar bvar(0, 0)\nn1 = Literal Integer 1\nn2 = BinaryNumericScalar Add n0 n1\n"
         "n3 = Lam n2 lam_dicts[0] arity=1 name_hints[0]=[i]"},
        {"pair pattern", app(lam2("a", "b", bvar(0, 1)), tuple({lit(1), flit(0.5)})),
         "n0 = BVar bvar(0, 1)\nn1 = Lam n0 lam_dicts[0] arity=2 name_hints[0]=[a, b]\nn2 = Literal Integer 1\n"
         "n3 = Literal Float 0.5\nn4 = Tuple (n2, n3)\nn5 = App n1 n4"},
        {"application", app(lam("i", bvar(0)), lit(2)),
         "n0 = BVar bvar(0, 0)\nn1 = Lam n0 lam_dicts[0] arity=1 name_hints[0]=[i]\nn2 = Literal Integer 2\n"
         "n3 = App n1 n2"},
        {"subscript", sub(var("A"), {lit(1), lit(2)}),
         "n0 = FVar A\nn1 = Literal Integer 1\nn2 = Literal Integer 2\nn3 = Subscript n0 subscript_dicts[0] (n1, n2)"},
        {"category labels", labels("Color"), "n0 = IterCategoryLabels Color"},
        {"category label count", label_count("Color"), "n0 = CategoryLabelCount Color"},
        {"shape", shape(var("A")), "n0 = FVar A\nn1 = ShapeQuery shape n0 shape_query_dicts[0]"},
        {"len_at", len_at(var("A"), 1), "n0 = FVar A\nn1 = ShapeQuery len_at(1) n0 shape_query_dicts[0]"},
        {"scalar negation", neg(var("x")), "n0 = FVar x\nn1 = UnaryNumericScalar Neg Float n0"},
        {"array negation", neg(var("A")),
         "n0 = FVar A\nn1 = UnaryNumeric Neg n0 unary_numeric_dicts[0]"},
        {"array plus scalar", add(var("A"), lit(1)),
         "n0 = FVar A\nn1 = Literal Integer 1\nn2 = BinaryNumeric Add n0 n1 binary_numeric_dicts[0]"},
        {"logic", and_(blit(true), not_(blit(false))),
         "n0 = Literal Bool true\nn1 = Literal Bool false\nn2 = UnaryLogical Not n1 unary_logical_dicts[0]\n"
         "n3 = BinaryLogical And n0 n2 binary_logical_dicts[0]"},
        {"comparison", cmp(ComparisonOp::Leq, var("x"), lit(1)),
         "n0 = FVar x\nn1 = Literal Integer 1\nn2 = Compare Leq n0 n1 compare_dicts[0]"},
        {"sum over a range", fold(OverloadedFoldOp::Sum, range_to(lit(3))),
         "n0 = Literal Integer 3\nn1 = RangeTo n0\nn2 = NumericFold Sum n1 numeric_fold_dicts[0]"},
        {"tensor fold along an axis", fold_axes(OverloadedFoldOp::Max, var("A"), std::vector<uint64_t>{0}),
         "n0 = FVar A\nn1 = FoldTensorLike Max n0 fold_tensor_like_dicts[0]"},
        {"map over a range", map(lam("i", bvar(0)), range_to(lit(3))),
         "n0 = BVar bvar(0, 0)\nn1 = Lam n0 lam_dicts[0] arity=1 name_hints[0]=[i]\nn2 = Literal Integer 3\n"
         "n3 = RangeTo n2\nn4 = Map n1 n3 map_dicts[0]"},
        {"roll without an axis", roll(var("A"), lit(1), std::nullopt),
         "n0 = FVar A\nn1 = Literal Integer 1\nn2 = Roll n0 n1 axis=none"},
        {"roll along an axis", roll(var("A"), lit(1), 1),
         "n0 = FVar A\nn1 = Literal Integer 1\nn2 = Roll n0 n1 axis=1"},
        {"rows", rows(var("A")), "n0 = FVar A\nn1 = Rows n0 rows_dicts[0]"},
        {"indices", indices(var("A")), "n0 = FVar A\nn1 = Indices n0 indices_dicts[0]"},
        {"ndenumerate", ndenumerate(var("A")), "n0 = FVar A\nn1 = NDEnumerate n0 nd_enumerate_dicts[0]"},
        {"unique", unique(range_to(lit(2))),
         "n0 = Literal Integer 2\nn1 = RangeTo n0\nn2 = Unique n1 unique_dicts[0]"},
        {"enumerate", enumerate(range_to(lit(2))),
         "n0 = Literal Integer 2\nn1 = RangeTo n0\nn2 = Enumerate n1 enumerate_dicts[0]"},
        {"keys", dict_op(ast::DictOpKind::Keys, var("d")), "n0 = FVar d\nn1 = DictOp Keys n0"},
        {"range with a step", range3(lit(0), lit(4), lit(2)),
         "n0 = Literal Integer 0\nn1 = Literal Integer 4\nn2 = Literal Integer 2\nn3 = RangeFromToStep n0 n1 n2"},
        {"generated array", gen_array(lam("i", bvar(0)), {lit(3)}),
         "n0 = BVar bvar(0, 0)\nn1 = Lam n0 lam_dicts[0] arity=1 name_hints[0]=[i]\nn2 = Literal Integer 3\n"
         "n3 = GenArray n1 (n2)"},
        {"ascription is looked through", sig(lit(1), u_float()), "n0 = Literal Integer 1"},
    };
    // A non-fatal check, so one wrong row is reported by its name and the remaining rows still
    // run.
    for (const auto& c : cases) EXPECT_EQ(lowered_nodes(c.expr), c.nodes) << c.name;
}

// `keys` is one box used at two places, so its range is lowered to n1 once and the generated
// dictionary refers back to it. The numbering runs: literal 3 is n0, the range n1, the stream n2,
// the bound variable n3, the lambda n4, which explains the operands n1 and n4 expected below.
TEST(Lower, StreamsShareOneDictionaryTable) {
    // to_stream and a generated dictionary both carry a stream instance: table 12 holds it once.
    auto keys = range_to(lit(3));
    auto e = tuple({to_stream(keys), gen_dict(keys, lam("i", bvar(0)))});
    LoweredModule m = lower_into_module(*typed(e));
    // Two nodes need a stream instance, yet the table has one entry, so both must use index 0.
    EXPECT_EQ(m.module->side_tables().stream_dicts.size(), 1u);
    // Only this one node is searched for, which leaves the rest of the dump free to change. The
    // whole dump is printed on failure because a missing substring alone would say little.
    EXPECT_NE(dump_nodes(*m.module).find("GenDict n1 n4 stream_dicts[0]"), std::string::npos) << dump_nodes(*m.module);
}

// The two lists hold different literals and are therefore different nodes. The single `list_types`
// entry thus comes from sharing the payload itself, not from sharing the node that carries it.
TEST(Lower, RepeatedPayloadsAreStoredOnce) {
    // The same string written twice, the same list type at two places.
    auto e = tuple({slit("a"), slit("a"), list({lit(2)}), list({lit(3)})});
    LoweredModule m = lower_into_module(*typed(e));
    EXPECT_EQ(m.module->side_tables().strings.size(), 1u);
    EXPECT_EQ(m.module->side_tables().list_types.size(), 1u);
}

// The second A[1, 2] sits inside a sum, so sharing has to work across levels of the tree and not
// just between neighbouring children.
TEST(Lower, EqualChildListsShareOneRange) {
    // The subscripts (1, 2) of A[1, 2] written twice are one range; the empty list is (0, 0).
    auto e = tuple({sub(var("A"), {lit(1), lit(2)}), add(sub(var("A"), {lit(1), lit(2)}), lit(0)), tuple({})});
    LoweredModule m = lower_into_module(*typed(e));
    const IrModule& mod = *m.module;
    // Collects one range per node, not per place in the source, which is why two written
    // subscripts are expected to leave a single entry.
    std::vector<ChildRange> subscript_ranges;
    for (const IrNode& n : mod.nodes()) {
        // Words 3 and 4 of a subscript node hold its child range. A tuple keeps its range in words
        // 1 and 2 instead, so the word numbers depend on the kind and must be read only after
        // checking it.
        if (n.kind == IrNodeKind::Subscript) subscript_ranges.push_back({n.w3(), n.w4()});
        // The outer tuple has three children, so a zero second word picks out the empty one. Its
        // first word must be 0 as well, giving empty lists a single form whatever children were
        // stored before.
        if (n.kind == IrNodeKind::Tuple && n.w2() == 0) {
            EXPECT_EQ(n.w1(), 0u);
        }
    }
    ASSERT_EQ(subscript_ranges.size(), 1u) << "one node for the subscript written twice";
}

// Nodes say what is computed and occurrences say where it was written. The operands differ only in
// their column, 0 against 4, so they must meet in one node and still keep separate source
// positions.
TEST(Lower, OccurrencesTellPlacesApart) {
    // x + x with the operands at two places: one node, two occurrences.
    auto e = binop(BinaryNumericOp::Add, var("x", span(1, 0)), var("x", span(1, 4)));
    LoweredModule m = lower_into_module(*typed(e));
    const Occurrences& occ = m.module->occurrences();
    // The variable and the sum. This is fatal because the lines below index the occurrence arrays
    // directly.
    ASSERT_EQ(m.module->node_count(), 2u);
    // Operands get their occurrence ids before the root does, from left to right, and the root
    // lists them in operand order.
    EXPECT_EQ(occ.children_of(m.root.occurrence), (std::vector<OccurrenceId>{0, 1}));
    EXPECT_EQ(occ.nodes[0], occ.nodes[1]);
    // Occurrence 1 is the right operand, so column 4 shows that its own span survived the sharing
    // of the node.
    EXPECT_EQ(occ.span_of(1).range()->start.column, 4u);

    // With equal spans the two operands are one occurrence, listed twice.
    auto same = binop(BinaryNumericOp::Add, var("x", span(1, 0)), var("x", span(1, 0)));
    LoweredModule m2 = lower_into_module(*typed(same));
    // Node and span both agree, so the second operand gets the id of the first. It is still
    // listed, which keeps one child entry for each operand position.
    EXPECT_EQ(m2.module->occurrences().children_of(m2.root.occurrence), (std::vector<OccurrenceId>{0, 0}));
}

// Two ascriptions surround a literal at column 5, and the outer one has its own span at column 0.
// Finding column 5 at the root shows that the literal's position is kept and the ascription's is
// dropped.
TEST(Lower, SigHasNoOccurrenceOfItsOwn) {
    auto e = sig(sig(lit(1, span(2, 5)), u_float()), u_float(), span(2, 0));
    LoweredModule m = lower_into_module(*typed(e));
    const Occurrences& occ = m.module->occurrences();
    // One occurrence for three nested expressions; had each ascription recorded its own, there
    // would be three.
    ASSERT_EQ(occ.size(), 1u);
    EXPECT_EQ(occ.span_of(m.root.occurrence).range()->start.column, 5u);
}

TEST(Lower, OccurrenceDump) {
    // Leaves have no children; nodes without a span share one span id; a Slice
    // with absent parts has only the children it has.
    auto e = tuple({var("x", span(3)), slice(std::nullopt, lit(2)), var("y")});
    LoweredModule m = lower_into_module(*typed(e));
    // The slice prints its absent parts as underscores in the node section but lists just o1 among
    // its children in the occurrence section, so child positions there do not match slice
    // positions.
    EXPECT_EQ(dump_module(*m.module),
              "nodes:\n"
              "  n0 = FVar x depth=0\n"
              "  n1 = Literal Integer 2 depth=0\n"
              "  n2 = Slice _ n1 _ depth=0\n"
              "  n3 = FVar y depth=0\n"
              "  n4 = Tuple (n0, n2, n3) depth=0\n"
              "occurrences:\n"
              "  o0 = n0 span0\n"
              "  o1 = n1 span1\n"
              "  o2 = n2 span1 (o1)\n"
              "  o3 = n3 span1\n"
              "  o4 = n4 span1 (o0, o2, o3)\n"
              "spans:\n"
              "  span0 = model.py:3:0-3:1\n"
              "  span1 = none\n");
}

// Lowering into a builder that already holds the expression must be idempotent, for nodes as well
// as for occurrences. Roots handed out earlier stay valid because later calls add entries without
// renumbering the old ones.
TEST(Lower, SessionsShareOneBuilder) {
    // Two sessions lowering the same expression return the same root and add nothing.
    TExprBox e = typed(add(var("x", span(1)), lit(2)));
    // The same builder goes to every call below; with a fresh one each time, equal roots would
    // prove nothing about sharing.
    IrModuleBuilder b;
    LoweredRoot first = lower_root(b, *e);
    // Taken after the first call and before the second, so any entry added by the repeat shows up
    // as a difference.
    size_t nodes = b.node_count(), occurrences = b.occurrences().occurrence_count();
    LoweredRoot second = lower_root(b, *e);
    // Compares the whole root, node id and occurrence id together.
    EXPECT_EQ(first, second);
    EXPECT_EQ(b.node_count(), nodes);
    EXPECT_EQ(b.occurrences().occurrence_count(), occurrences);

    // The new variable comes first, so the builder grows before `e` is lowered again. The second
    // root must still equal `first`, and the results must follow the order of the input list.
    std::vector<TExprBox> list{typed(var("y")), e};
    auto roots = lower_expr_list(b, list);
    ASSERT_EQ(roots.size(), 2u);
    EXPECT_EQ(roots[1], first);
    // An empty list is valid input and gives no roots.
    EXPECT_TRUE(lower_expr_list(b, std::vector<TExprBox>{}).empty());
}

// The depth of a node is how many enclosing binders it still needs. The variable points one binder
// past the nearest, so it needs 2; each lambda supplies one, giving 1 for the inner and 0 for the
// outer, which is closed.
TEST(Lower, FreeDepths) {
    // Inner lambda of λi. λj. i: its body refers one binder further out than the lambda
    // itself binds. Both lambdas bind one natural number: one entry of lam_dicts.
    LoweredModule m = lower_into_module(*typed(lam("i", lam("j", bvar(1), u_nat()), u_nat())));
    // Cuts the dump before its occurrence section, since depths are printed with the nodes. The
    // two hint lists differ, [j] and [i], so they take two entries although the binder type takes
    // one.
    EXPECT_EQ(dump_module(*m.module).substr(0, dump_module(*m.module).find("occurrences:")),
              "nodes:\n"
              "  n0 = BVar bvar(1, 0) depth=2\n"
              "  n1 = Lam n0 lam_dicts[0] arity=1 name_hints[0]=[j] depth=1\n"
              "  n2 = Lam n1 lam_dicts[0] arity=1 name_hints[1]=[i] depth=0\n");
}

// A walk that visited every place would need about 2^60 steps and never finish, so the test passes
// only if work is done once per shared box, in the checker as well as in lowering.
TEST(Lower, SharedSubTreesAreLoweredOnce) {
    // 2^60 leaves in 61 shared nodes: as many IR nodes, and the occurrences that
    // lowering each place apart would record (one per level, each listing its child twice).
    UExprBox e = var("y", span(1));
    // Each round uses the same box for both operands, so the tree gains one box per level while
    // the number of written places doubles.
    for (int i = 0; i < 60; ++i) e = add(e, e);
    LoweredModule m = lower_into_module(*typed(e));
    // The variable plus sixty sums.
    EXPECT_EQ(m.module->node_count(), 61u);
    const Occurrences& occ = m.module->occurrences();
    ASSERT_EQ(occ.size(), 61u);
    // The variable is occurrence 0 and the sums are 1 to 60, so the root, 60, lists its operand 59
    // twice.
    EXPECT_EQ(occ.children_of(m.root.occurrence), (std::vector<OccurrenceId>{59, 59}));
    // A small shared tree lowers to what the unshared tree gives.
    UExprBox y = var("y", span(2));
    // Three ways of building (y + 1) + (y + 1): here just the variable's box is shared, in `apart`
    // nothing is, and in `once` the whole inner sum is. The variable has the same span in all of
    // them, since a different span would give a different occurrence.
    UExprBox shared = add(add(y, lit(1)), add(y, lit(1)));
    UExprBox apart = add(add(var("y", span(2)), lit(1)), add(var("y", span(2)), lit(1)));
    UExprBox once = add(y, lit(1));
    // Compares whole dumps, so occurrences and spans have to agree along with the nodes.
    EXPECT_EQ(dump_module(*lower_into_module(*typed(add(once, once))).module),
              dump_module(*lower_into_module(*typed(apart)).module));
    EXPECT_EQ(dump_module(*lower_into_module(*typed(shared)).module),
              dump_module(*lower_into_module(*typed(apart)).module));
}

// Guards against recursion along the left operand: a stack frame per level would mean a hundred
// thousand nested calls.
TEST(Lower, DeepLeftSpine) {
    // p += x, 10^5 times: a left spine as deep as the loop is long.
    constexpr int kDepth = 100000;
    UExprBox e = var("x");
    // Every round creates a fresh box for y, unlike the shared boxes above, so here equal nodes
    // are found by content.
    for (int i = 0; i < kDepth; ++i) e = add(e, var("y"));
    LoweredModule m = lower_into_module(*typed(e));
    // One node per sum, plus one each for x and y: 100002.
    EXPECT_EQ(m.module->node_count(), static_cast<size_t>(kDepth) + 2);
    // Every y is written without a span: one occurrence serves them all.
    EXPECT_EQ(m.module->occurrences().size(), static_cast<size_t>(kDepth) + 2);
    // Ids start at 0 and the outermost sum is added last, so the root has the highest id, 100001.
    EXPECT_EQ(m.root.node, static_cast<NodeId>(kDepth + 1));
}

}  // namespace
}  // namespace tovelin::compiler::ir::lower_test
