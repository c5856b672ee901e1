/*
 * Feeds hand-built node tables to the expression reader and checks either the exact error or the
 * tree that comes back. A table is a list of nodes that refer to one another by index, plus the
 * index of the root; children must come earlier in the list than the nodes that use them.
 * Malformed tables, faithful rebuilding, stored metadata and very large or heavily shared tables
 * are tested in turn. The read helper starts a fresh node budget per call, so the last test calls
 * decode_root_expr directly where two reads must share one.
 */
#include "protobuf/expr_reader.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "support/tree_builders.h"
#include "message_builders.h"

namespace tovelin::protobuf::expr_reader_test {
namespace {

using namespace testing;

// A new budget of 2^20, or 1048576, nodes keeps the cases independent and leaves room for the
// 200000-node chain below.
Result<ast::ExprBox<ast::UntypedPhase>, DecodeError> read(const Expr& e) {
    NodeBudget budget(1u << 20);
    return decode_root_expr(e, budget);
}

LatexMetadata with_styles(std::vector<int32_t> styles) { return LatexMetadata{std::nullopt, std::nullopt, styles}; }

TEST(ExprReader, ErrorsOfMalformedTables) {
    // The builder fills in latex, so its absence has to be made by hand; the set-style case relies
    // on this when it writes through latex.
    ExprNode no_latex = fvar("x");
    no_latex.latex.reset();
    ExprNode set_kind_0 = fvar("x");
    set_kind_0.latex->set_style = SetStyle{std::nullopt, 0};
    // The first style, 2, is valid, so the error has to come from the second entry and not from
    // the head of the list.
    ExprNode styled = fvar("x");
    styled.latex = with_styles({2, 0});
    ExprNode styled_7 = fvar("x");
    styled_7.latex = with_styles({7});
    ExprNode no_kind;
    no_kind.latex = LatexMetadata{};
    // The fields are kind, operand, axis_ids and axes. Here both axis lists are filled, whereas
    // by_float_node uses axis_ids alone to point at node 0, a 1.5 literal.
    TensorFold both{1, 0, {0}, {1}};
    TensorFold by_float_node{1, 1, {0}, {}};
    struct Case {
        const char* what;
        Expr expr;
        const char* variant;
        std::string message;
    };
    const std::string corrupt = "\n\nThe serialized model is corrupted or was produced by an incompatible Tovelin version.";
    const std::string incomplete = "\n\nThe serialized model is incomplete or corrupted.";
    // Several cases fix which error is reported first. With binary(0, 5, 6) the unset kind is
    // named, not the missing children. Table order decides among bad references: when nodes 0 and
    // 1 name each other, node 0 is met first and its child 1 is reported. Unreachable nodes are
    // checked as well, so a valid root at 0 does not hide a cycle between 1 and 2.
    const Case cases[] = {
        {"empty table", Expr{0, {}}, "InvalidExpressionReference",
         "Invalid internal expression reference (node id `0`)." + corrupt},
        {"root past the table", Expr{1, {fvar("x")}}, "InvalidExpressionReference",
         "Invalid internal expression reference (node id `1`)." + corrupt},
        {"child past the table", Expr{1, {fvar("x"), tuple({0, 2})}}, "InvalidExpressionReference",
         "Invalid internal expression reference (node id `2`)." + corrupt},
        {"latex missing", Expr{0, {no_latex}}, "MissingField",
         "The required field `latex` is missing from the `ExprNode` message." + incomplete},
        {"set style kind 0", Expr{0, {set_kind_0}}, "UnspecifiedVariant",
         "Unspecified enum value for `SetKind` in the `LatexMetadata.SetStyle` message." + incomplete},
        {"subscript styles [2, 0]", Expr{0, {styled}}, "UnspecifiedVariant",
         "Unspecified enum value for `SubscriptStyle` in the `LatexMetadata` message." + incomplete},
        {"subscript style 7", Expr{0, {styled_7}}, "UnspecifiedVariant",
         "Unspecified enum value for `SubscriptStyle` in the `LatexMetadata` message." + incomplete},
        {"kind missing", Expr{0, {no_kind}}, "MissingField",
         "The required field `kind` is missing from the `ExprNode` message." + incomplete},
        {"binary kind 0 before its children", Expr{0, {binary(0, 5, 6)}}, "UnspecifiedVariant",
         "Unspecified enum value for `kind` in the `BinaryNumeric` message." + incomplete},
        {"binary kind 9", Expr{1, {fvar("x"), binary(9, 0, 0)}}, "UnspecifiedVariant",
         "Unspecified enum value for `kind` in the `BinaryNumeric` message." + incomplete},
        {"binary_logical kind 5", Expr{1, {fvar("x"), node<ExprKindIndex::BinaryLogical>(BinaryLogical{5, 0, 0})}},
         "UnspecifiedVariant", "Unspecified enum value for `kind` in the `BinaryLogical` message." + incomplete},
        {"unary numeric kind 22", Expr{1, {fvar("x"), node<ExprKindIndex::UnaryNumeric>(UnaryNumeric{22, 0})}},
         "UnspecifiedVariant", "Unspecified enum value for `kind` in the `UnaryNumeric` message." + incomplete},
        {"right operand missing", Expr{1, {fvar("x"), binary(1, 0, std::nullopt)}}, "MissingField",
         "The required field `BinaryNumeric.right_id` is missing from the `ExprNode` message." + incomplete},
        {"literal type 3", Expr{0, {number(3, 0)}}, "UnspecifiedVariant",
         "Unspecified enum value for `type` in the `Literal.Number` message." + incomplete},
        {"NaN literal", Expr{0, {real(std::nan(""))}}, "ConversionError",
         "Could not convert value from the float `nan` to a number a model can hold"},
        {"both axis fields", Expr{1, {integer(0), node<ExprKindIndex::TensorFold>(both)}}, "ConflictingAxesFields",
         "Conflicting axes fields: both `axis_ids` and `axes` are specified.\n\nPossible fix: specify `axes` only "
         "(`axis_ids` is deprecated)."},
        {"axis node 1.5", Expr{2, {real(1.5), fvar("a"), node<ExprKindIndex::TensorFold>(by_float_node)}},
         "InvalidAxisExpression", "Invalid axis expression: expected a literal natural number, but got `1.5`"},
        {"range without stop", Expr{1, {integer(1), node<ExprKindIndex::Range>(Range{0, std::nullopt, 0})}},
         "MissingField", "The required field `Range.stop_id` is missing from the `ExprNode` message." + incomplete},
        {"range with a step and no start", Expr{1, {integer(1), node<ExprKindIndex::Range>(Range{std::nullopt, 0, 0})}},
         "InvalidProtobufMessage", "Invalid protobuf message; the bytes are corrupted or were not produced by Tovelin"},
        {"lambda pattern a literal", Expr{2, {fvar("x"), integer(1), lambda(0, 1)}}, "InvalidProtobufMessage",
         "Invalid protobuf message; the bytes are corrupted or were not produced by Tovelin"},
        {"bound variable at the root", Expr{0, {bvar(std::nullopt, std::nullopt)}}, "IllScopedExpression",
         "A variable reference in the serialized model is not bound by any enclosing scope." + corrupt},
        {"offset beyond the pattern", Expr{2, {bvar(0, 1), bvar(std::nullopt, 0), lambda(0, 1)}},
         "IllScopedExpression",
         "A variable reference in the serialized model is not bound by any enclosing scope." + corrupt},
        {"a node naming itself", Expr{0, {tuple({0})}}, "InvalidExpressionReference",
         "Invalid internal expression reference (node id `0`)." + corrupt},
        {"two nodes naming each other", Expr{1, {tuple({1}), tuple({0})}}, "InvalidExpressionReference",
         "Invalid internal expression reference (node id `1`)." + corrupt},
        {"a reference to a later node", Expr{2, {tuple({1}), fvar("x"), tuple({0})}}, "InvalidExpressionReference",
         "Invalid internal expression reference (node id `1`)." + corrupt},
        {"unreachable nodes naming each other", Expr{0, {fvar("x"), tuple({2}), tuple({1})}},
         "InvalidExpressionReference", "Invalid internal expression reference (node id `2`)." + corrupt},
    };
    for (const Case& c : cases) {
        auto r = read(c.expr);
        // ASSERT rather than EXPECT, since the lines below read error(), which needs a failed
        // result.
        ASSERT_FALSE(r.ok()) << c.what;
        EXPECT_EQ(r.error().variant_name(), c.variant) << c.what;
        EXPECT_EQ(r.error().message(), c.message) << c.what;
    }
}

TEST(ExprReader, RebuildsNodesAsWritten) {
    using ast::ComparisonOp;
    struct Case {
        const char* what;
        Expr expr;
        UExprBox expected;
    };
    // Keys and values pair up by position until the shorter list ends: a with b and b with c,
    // while key c is dropped.
    Expr dict_3_2{3, {fvar("a"), fvar("b"), fvar("c"), node<ExprKindIndex::Dict>(Dict{{0, 1, 2}, {1, 2}})}};
    // Both keys are a, with values a and b; one entry remains and the later value, b, wins.
    Expr dict_repeat{2, {fvar("a"), fvar("b"), node<ExprKindIndex::Dict>(Dict{{0, 0}, {0, 1}})}};
    // The axis is given through node 0, the integer 2, with axes left empty; the fold's operand is
    // node 1.
    Expr axis_node{2, {integer(2), fvar("a"), node<ExprKindIndex::TensorFold>(TensorFold{1, 1, {0}, {}})}};
    // A bound variable with both fields absent reads as bvar(0, 0), so inside the lambda it names
    // the pattern's one variable.
    const Case cases[] = {
        {"comparison kind 3 is Lt",
         Expr{2, {fvar("x"), fvar("y"), node<ExprKindIndex::Comparison>(Comparison{3, 0, 1})}},
         trees::cmp(ComparisonOp::Lt, trees::var("x"), trees::var("y"))},
        {"comparison kind 5 is Leq",
         Expr{2, {fvar("x"), fvar("y"), node<ExprKindIndex::Comparison>(Comparison{5, 0, 1})}},
         trees::cmp(ComparisonOp::Leq, trees::var("x"), trees::var("y"))},
        {"x + x from one shared node", Expr{1, {fvar("x"), binary(1, 0, 0)}}, trees::add(trees::var("x"), trees::var("x"))},
        {"dict of three keys and two values", dict_3_2,
         trees::dict({{trees::var("a"), trees::var("b")}, {trees::var("b"), trees::var("c")}})},
        {"dict with one key twice", dict_repeat, trees::dict({{trees::var("a"), trees::var("b")}})},
        {"unary kind 21 is Floor", Expr{1, {fvar("x"), node<ExprKindIndex::UnaryNumeric>(UnaryNumeric{21, 0})}},
         trees::unary(ast::UnaryNumericOp::Floor, trees::var("x"))},
        {"bound variable with neither field inside a lambda", Expr{2, {bvar(std::nullopt, std::nullopt),
                                                                      bvar(std::nullopt, 0), lambda(0, 1)}},
         trees::lam(trees::pvar(0), trees::bvar(0, 0))},
        {"bool literal", Expr{0, {[] {
                                 Literal l;
                                 l.lit.value.emplace<3>(true);
                                 return node<ExprKindIndex::Literal>(l);
                             }()}},
         trees::blit(true)},
        {"infinity is a float", Expr{0, {real(INFINITY)}}, trees::flit(INFINITY)},
    };
    for (const Case& c : cases) {
        auto r = read(c.expr);
        ASSERT_TRUE(r.ok()) << c.what << ": " << r.error().message();
        EXPECT_EQ((*r)->inner, c.expected->inner) << c.what;
    }
    auto axes = read(axis_node);
    ASSERT_TRUE(axes.ok());
    const auto* fold = (*axes)->inner.get_if<ast::AstExpr<ast::UntypedPhase>::FoldTensorLike>();
    ASSERT_NE(fold, nullptr);
    ASSERT_TRUE(fold->axis.has_value());
    EXPECT_EQ(fold->axis->size(), 1u);
    // The literal node has become a plain number on the fold instead of a child expression.
    EXPECT_EQ((*fold->axis)[0].inner, 2u);
}

TEST(ExprReader, StoredMetadataComesBackOnOperationNodes) {
    using U = UExpr;
    using K = ExprKindIndex;
    // The message form of meta below, field by field: the string becomes a Raw node, set kind 2 is
    // Natural and subscript style 2 is Sup. The two must be changed together.
    const LatexMetadata stored{"\\star", SetStyle{std::nullopt, 2}, {2}};
    ast::LaTeXMetadata meta;
    meta.custom_latex = ast::LatexBox(ast::LatexNode{ast::LatexNode::Raw{"\\star"}});
    meta.set_style = ast::SetStyle{std::nullopt, ast::SetKind::Natural};
    meta.subscript_styles = {ast::SubscriptStyle::Sup};
    // No stored metadata is given to f and x, so only the top node should bear it.
    UExprBox f = trees::var("f"), x = trees::var("x");
    struct Case {
        const char* what;
        ExprNode top;
        U expected;
    };
    const Case cases[] = {
        {"comparison", node<K::Comparison>(Comparison{2, 0, 1}, stored),
         U(U::OverloadedComparison{ast::Comparison<ast::UntypedPhase>{ast::located(ast::ComparisonOp::Neq), f, x, meta}})},
        {"map", node<K::ArrayApplication>(ArrayApplication{1, 0, 1}, stored), U(U::Map{f, x, meta})},
        {"flat map", node<K::ArrayApplication>(ArrayApplication{2, 0, 1}, stored), U(U::FlatMap{f, x, meta})},
        {"filter", node<K::ArrayApplication>(ArrayApplication{3, 0, 1}, stored), U(U::Filter{f, x, meta})},
        {"shape", node<K::ArrayOp>(ArrayOp{1, 1}, stored),
         U(U::OverloadedShapeOp{ast::located(ast::ShapeOp::shape()), x, meta})},
        {"rows", node<K::ArrayOp>(ArrayOp{2, 1}, stored), U(U::Rows{x, meta})},
        {"indices", node<K::ArrayOp>(ArrayOp{3, 1}, stored), U(U::Indices{x, meta})},
        {"stream", node<K::ArrayOp>(ArrayOp{4, 1}, stored), U(U::ToStream{x, meta})},
    };
    for (const Case& c : cases) {
        // The cases depend on this order: f is node 0, x is node 1 and the tested node is 2. The
        // ArrayOp cases name only node 1, which leaves f unreachable, and that is allowed.
        auto r = read(Expr{2, {fvar("f"), fvar("x"), c.top}});
        ASSERT_TRUE(r.ok()) << c.what << ": " << r.error().message();
        EXPECT_EQ((*r)->inner, c.expected) << c.what;
        // Equal trees must hash alike, or lookups in hashed containers would miss them.
        EXPECT_EQ((*r)->inner.hash(), c.expected.hash()) << c.what;
    }
}

TEST(ExprReader, HostileTablesAreReadInTimeLinearInTheTable) {
    // n nodes each naming the one before twice stand for 2^n nodes: they read
    // back as n nodes, each shared by both operands of the next.
    Expr doubling{0, {fvar("x")}};
    // Node 0 is x and nodes 1 to 79 are additions, so 80 table entries would expand to 2^79
    // leaves.
    for (uint64_t i = 1; i < 80; ++i) doubling.expr_nodes.push_back(binary(1, i - 1, i - 1));
    // The root of 0 given at the start only fills the field; it is set to 79 once the last node is
    // in place.
    doubling.root_id = doubling.expr_nodes.size() - 1;
    auto r = read(doubling);
    ASSERT_TRUE(r.ok());
    size_t depth = 0;
    for (const UExpr* e = &(*r)->inner; const auto* add = e->get_if<UExpr::OverloadedBinaryNumeric>(); e = &add->lhs->inner) {
        // Pointers are compared because two separate copies would be equal in value yet mean that
        // the operand was built twice. With both sides shared, walking down lhs alone covers the
        // whole graph.
        ASSERT_EQ(add->lhs.get(), add->rhs.get());
        ++depth;
    }
    EXPECT_EQ(depth, 79u);
    // Comparing two such reads meets each pair of nodes once.
    EXPECT_EQ((*r)->inner, (*read(doubling))->inner);

    // A chain as deep as the table is long reads without native recursion.
    Expr chain{0, {fvar("x")}};
    for (uint64_t i = 1; i < 200000; ++i)
        chain.expr_nodes.push_back(node<ExprKindIndex::UnaryNumeric>(UnaryNumeric{1, i - 1}));
    chain.root_id = chain.expr_nodes.size() - 1;
    // One call frame per node would need 200000 nested calls and could overflow the stack. The
    // temporary result is also destroyed in this statement, so releasing so deep a tree is
    // exercised too.
    EXPECT_TRUE(read(chain).ok());

    // The budget counts rebuilt nodes, and is shared by every expression of one read.
    NodeBudget small(3);
    Expr pair{1, {fvar("x"), binary(1, 0, 0)}};
    EXPECT_TRUE(decode_root_expr(pair, small).ok());
    auto second = decode_root_expr(pair, small);
    ASSERT_FALSE(second.ok());
    // Running out of budget is reported under the general variant for invalid messages.
    EXPECT_EQ(second.error().variant_name(), "InvalidProtobufMessage");
}

}  // namespace
}  // namespace tovelin::protobuf::expr_reader_test
