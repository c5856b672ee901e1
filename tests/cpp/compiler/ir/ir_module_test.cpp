// The module builder, node identity, free depths, side tables and the session protocol.
#include <cmath>
#include <functional>
#include <limits>

#include <gtest/gtest.h>

#include "ast/expr.h"
#include "common/internal_error.h"
#include "compiler/ir/ir_dump.h"
#include "compiler/ir/ir_module.h"

namespace tovelin::compiler::ir::ir_module_test {
namespace {

// Builds a raw node with the words that are not given set to zero, as is the fifth word. The
// meaning of each word depends on the kind, so callers fill in just those that matter to them.
IrNode node(IrNodeKind kind, uint32_t w1 = 0, uint32_t w2 = 0, uint32_t w3 = 0, uint32_t w4 = 0) {
    IrNode n;
    n.kind = kind;
    n.w = {w1, w2, w3, w4, 0};
    return n;
}

// Turns a stop into its message so that tests can compare texts. When nothing is thrown the result
// is "no error", which then shows up in the failed comparison. Exceptions of other types pass
// through and fail the test.
std::string internal_error_text(const std::function<void()>& f) {
    try {
        f();
    } catch (const InternalError& e) {
        return e.what();
    }
    return "no error";
}

// Two nodes are the same if they agree in the words that carry meaning for their kind. Interning
// must disregard the others, or equal expressions would get different ids.
TEST(IrModuleBuilder, NodeIdentityIgnoresUnusedWords) {
    IrModuleBuilder b;
    NodeId a = b.intern_node(node(IrNodeKind::FVar, 7));
    NodeId one = b.intern_node(literal_int_node(1));
    // A Roll without an axis: w4 carries no meaning.
    NodeId r1 = b.intern_node(node(IrNodeKind::Roll, a, one, 0, 5));
    // The third word tells whether an axis is given and the fourth holds it. With 0 in the third,
    // the 5 and the 9 must make no difference.
    NodeId r2 = b.intern_node(node(IrNodeKind::Roll, a, one, 0, 9));
    EXPECT_EQ(r1, r2);
    // With an axis it does.
    EXPECT_NE(b.intern_node(node(IrNodeKind::Roll, a, one, 1, 5)), b.intern_node(node(IrNodeKind::Roll, a, one, 1, 9)));
    // ShapeQuery for Shape is one node whatever w4 holds; for LenAt the axis tells them apart.
    EXPECT_EQ(b.intern_node(node(IrNodeKind::ShapeQuery, a, 0, 0, 1)), b.intern_node(node(IrNodeKind::ShapeQuery, a, 0, 0, 2)));
    // The third word selects the query: 0 is the shape, 1 the length along the axis in the fourth
    // word.
    EXPECT_NE(b.intern_node(node(IrNodeKind::ShapeQuery, a, 0, 1, 1)), b.intern_node(node(IrNodeKind::ShapeQuery, a, 0, 1, 2)));
    // Words past those a kind uses are ignored (an FVar uses only w1).
    EXPECT_EQ(b.intern_node(node(IrNodeKind::FVar, 7, 3, 3)), a);
}

// Identity follows numeric equality and not the bits. Zero and minus zero compare equal and share
// a node, while NaN is unequal to itself, so interning it twice gives two nodes.
TEST(IrModuleBuilder, FloatLiteralsCompareAsNumbers) {
    IrModuleBuilder b;
    NodeId zero = b.intern_node(literal_float_node(0.0));
    EXPECT_EQ(b.intern_node(literal_float_node(-0.0)), zero);
    double nan = std::numeric_limits<double>::quiet_NaN();
    NodeId n1 = b.intern_node(literal_float_node(nan));
    NodeId n2 = b.intern_node(literal_float_node(nan));
    EXPECT_NE(n1, n2);
    // The kind of a literal is part of its identity, so the integer 1 and the float 1.0 stay apart
    // even though they are equal as numbers.
    EXPECT_NE(b.intern_node(literal_int_node(1)), b.intern_node(literal_float_node(1.0)));
    EXPECT_NE(b.intern_node(literal_bool_node(true)), b.intern_node(literal_bool_node(false)));
}

// The free depth tells how many binders must surround a node to close it: 0 for a closed node, and
// index + 1 for a bound variable, so BVar 2 has depth 3.
TEST(IrModuleBuilder, FreeDepth) {
    IrModuleBuilder b;
    NodeId v0 = b.intern_node(node(IrNodeKind::BVar, 0, 0));
    NodeId v1 = b.intern_node(node(IrNodeKind::BVar, 1, 0));
    NodeId v2 = b.intern_node(node(IrNodeKind::BVar, 2, 0));
    NodeId lit = b.intern_node(literal_int_node(4));
    EXPECT_EQ(b.free_depth(v0), 1u);
    // A lambda takes one off the depth of its body, so 1 becomes 0 and the node is closed.
    EXPECT_EQ(b.free_depth(b.intern_node(node(IrNodeKind::Lam, v0))), 0u);
    NodeId lam_v1 = b.intern_node(node(IrNodeKind::Lam, v1, 0, 1, 0));
    // The body refers one binder further out: its depth is 2, this lambda leaves 1, and the second
    // lambda around it brings it to 0.
    EXPECT_EQ(b.free_depth(lam_v1), 1u);
    EXPECT_EQ(b.free_depth(b.intern_node(node(IrNodeKind::Lam, lam_v1, 0, 1, 0))), 0u);
    NodeId pair[] = {v2, lit};
    // The list goes into the builder first, because the tuple node stores only its start and
    // length.
    ChildRange r = b.push_ir_children(pair);
    // A node with several children has the largest depth among them: 3 from BVar 2, and 0 from the
    // literal.
    EXPECT_EQ(b.free_depth(b.intern_node(node(IrNodeKind::Tuple, r.start, r.len))), 3u);
    // A Slice without parts has no children.
    NodeId empty_slice = b.intern_node(node(IrNodeKind::Slice, NO_NODE, NO_NODE, NO_NODE));
    EXPECT_EQ(b.free_depth(empty_slice), 0u);
    // Only the third part is present. The other two are NO_NODE, which must be skipped and not
    // looked up as a node id, and BVar 1 gives depth 2.
    EXPECT_EQ(b.free_depth(b.intern_node(node(IrNodeKind::Slice, NO_NODE, NO_NODE, v1))), 2u);
}

TEST(IrModuleBuilder, ChildLists) {
    IrModuleBuilder b;
    NodeId x = b.intern_node(node(IrNodeKind::FVar, 1));
    NodeId y = b.intern_node(node(IrNodeKind::FVar, 2));
    NodeId xy[] = {x, y};
    NodeId yx[] = {y, x};
    ChildRange r1 = b.push_ir_children(xy);
    // An equal list is found again and nothing is appended, so the next new list starts at 2,
    // right after the two entries of the first.
    EXPECT_EQ(b.push_ir_children(xy), r1);
    // The order of the children counts: the same two nodes swapped are a different list.
    EXPECT_EQ(b.push_ir_children(yx), (ChildRange{2, 2}));
    // The empty list has the fixed range 0, 0, whatever was stored before it.
    EXPECT_EQ(b.push_ir_children({}), (ChildRange{0, 0}));
    EXPECT_EQ(b.children(ChildRange{2, 2})[0], y);
}

// Reading with an id or range that the module does not hold must stop with an internal error and
// not touch memory outside its tables.
TEST(IrModule, ReadersStopOutsideTheModule) {
    IrModuleBuilder b;
    b.intern_node(node(IrNodeKind::FVar, 1));
    // Freezing takes over the builder's contents, so b is not used after this.
    auto m = IrModule::freeze(std::move(b));
    // The module has one node, with id 0, so 1 is the first id out of bounds.
    EXPECT_EQ(internal_error_text([&] { m->node(1); }), "internal error: IR node index out of bounds");
    // In 32 bits, 0xFFFFFFFF + 2 wraps round to 1. A check of the end alone in that width would
    // see a small number, so this range tells whether the check copes with overflow.
    EXPECT_EQ(internal_error_text([&] { m->children(ChildRange{0xFFFFFFFFu, 2}); }),
              "internal error: IR child range out of bounds");
    EXPECT_EQ(internal_error_text([&] { m->side_tables().strings.get(0); }),
              "internal error: IR side table index out of bounds");
}

// Ids are handed out from 0 upwards, and a value seen before gets its old id back without the
// table growing.
TEST(SideTable, IdsInFirstInsertionOrder) {
    SideTable<std::string> t;
    EXPECT_EQ(t.intern_value("a"), 0u);
    EXPECT_EQ(t.intern_value("b"), 1u);
    EXPECT_EQ(t.intern_value("a"), 0u);
    EXPECT_EQ(t.size(), 2u);
    SideTable<NameHints> hints;
    // A separate table with another payload type: an empty value and one that holds a single 0
    // must not be merged.
    EXPECT_NE(hints.intern_value({}), hints.intern_value({0}));
}

// Shared payloads are compared by what they hold, with the address playing no part in the result
// in either direction.
TEST(SideTable, SharedPayloadsAndNaN) {
    using ast::TypedPhase;
    // A dictionary whose stream bound holds NaN is never found again, even by its address.
    auto nan = ast::box<TypedPhase>(ast::AstExpr<TypedPhase>::Literal{
        ast::located(ast::AstLiteral<TypedPhase>(ast::AstLiteral<TypedPhase>::Float{
            ast::located(std::numeric_limits<double>::quiet_NaN()), {}})),
        {}});
    auto with_nan = std::make_shared<const ast::ToStreamDict>(ast::ToStreamDict{ast::ToStreamDict::RangeNat{nan}});
    auto plain = std::make_shared<const ast::ToStreamDict>(ast::ToStreamDict{ast::ToStreamDict::FromNatural{}});
    SideTable<ast::ToStreamDict> t;
    EXPECT_EQ(t.intern(plain), 0u);
    // A copy at another address has equal contents, so it gets the id of the first.
    EXPECT_EQ(t.intern(std::make_shared<const ast::ToStreamDict>(*plain)), 0u);
    EXPECT_EQ(t.intern(with_nan), 1u);
    // The very same pointer gets a new id, since its contents are unequal to themselves. A
    // shortcut that took equal addresses for equal values would return 1 here.
    EXPECT_EQ(t.intern(with_nan), 2u);
    // The entries with NaN do not keep the table from finding others.
    EXPECT_EQ(t.intern(plain), 0u);
}

// The calls must come in this order: begin a session, open frames, close each of them, finish with
// exactly one root, then freeze. Each line below breaks one step and expects the message for it.
TEST(Occurrences, SessionProtocolStops) {
    // Gives each check a fresh builder, so the state left by one broken sequence cannot change the
    // message of the next.
    auto text = [](const std::function<void(OccurrenceBuilder&)>& f) {
        OccurrenceBuilder b;
        return internal_error_text([&] { f(b); });
    };
    EXPECT_EQ(text([](auto& b) { b.open_occurrence_frame(); }),
              "internal error: occurrence frame opened outside a lowering session");
    // Neither a session nor a frame is open here, and the missing session is what gets reported.
    EXPECT_EQ(text([](auto& b) { b.occurrence_frame(0, {}); }),
              "internal error: occurrence interning attempted outside a lowering session");
    // The comma operator runs the calls from left to right, so the session is open by the time the
    // second one fails.
    EXPECT_EQ(text([](auto& b) { b.begin_lowering_session(), b.occurrence_frame(0, {}); }),
              "internal error: occurrence interning attempted without an open occurrence frame");
    EXPECT_EQ(text([](auto& b) { b.begin_lowering_session(), b.begin_lowering_session(); }),
              "internal error: occurrence lowering started while another lowering session is active");
    EXPECT_EQ(text([](auto& b) { b.finish_lowering_session(); }),
              "internal error: occurrence lowering finished outside a lowering session");
    // There is no root here either, but the open frame is reported first.
    EXPECT_EQ(text([](auto& b) { b.begin_lowering_session(), b.open_occurrence_frame(), b.finish_lowering_session(); }),
              "internal error: occurrence lowering finished with unclosed occurrence frames");
    // With all frames closed, a session that produced nothing still fails, because zero roots are
    // as wrong as two.
    EXPECT_EQ(text([](auto& b) { b.begin_lowering_session(), b.finish_lowering_session(); }),
              "internal error: occurrence lowering must produce exactly one root");
    EXPECT_EQ(text([](auto& b) { b.begin_lowering_session(), std::move(b).freeze_occurrences(); }),
              "internal error: cannot freeze occurrences during an active lowering session");
    // A failed finish still ends the session.
    OccurrenceBuilder b;
    b.begin_lowering_session();
    // The finish fails for lack of a root, yet it has to leave the builder outside a session,
    // which the next line checks.
    EXPECT_THROW(b.finish_lowering_session(), InternalError);
    EXPECT_FALSE(b.session_active());
}

TEST(Occurrences, DeepNestingWorksPastTheInlineFrames) {
    // 200 nested frames, each closed in turn; every level is one occurrence with one child.
    OccurrenceBuilder b;
    b.begin_lowering_session();
    // All frames are opened before any is closed, so 200 of them are open at once.
    for (int i = 0; i < 200; ++i) b.open_occurrence_frame();
    OccurrenceId last = 0;
    // Each call closes the innermost open frame, and the new occurrence becomes a child in the
    // frame around it. The first one closed is thus the deepest and gets id 0.
    for (int i = 0; i < 200; ++i) last = b.occurrence_frame(static_cast<NodeId>(i), {});
    // Only the outermost occurrence is left without a parent, so it is the single root, and it was
    // closed last.
    EXPECT_EQ(b.finish_lowering_session(), last);
    Occurrences occ = std::move(b).freeze_occurrences();
    // The lines below read occurrence 199, so the test stops here if fewer were made.
    ASSERT_EQ(occ.size(), 200u);
    EXPECT_TRUE(occ.children_of(0).empty());
    // Occurrence 199 is the outermost and has the one closed just before it as its only child,
    // while occurrence 0 has none.
    EXPECT_EQ(occ.children_of(199), std::vector<OccurrenceId>{198});
}

}  // namespace
}  // namespace tovelin::compiler::ir::ir_module_test
