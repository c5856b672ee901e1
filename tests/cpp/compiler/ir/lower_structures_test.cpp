// Lowering the structures of a constraint hint into one shared builder.
#include "compiler/ir/lower_structures.h"

#include "lowering_samples.h"

namespace tovelin::compiler::ir::lower_structures_test {
namespace {

using namespace testing;
using CI = TypedConstraintInstances;
using LCI = LoweredConstraintInstances;
using VS = TypedVariableSet;
using LVS = LoweredVariableSet;

template <typename T>
std::unique_ptr<const T> own(T t) {
    return std::make_unique<const T>(std::move(t));
}

TEST(LowerConstraintInstances, UnionsAndFamiliesShareCommonSubexpressions) {
    auto binding = std::make_shared<const int>(7);
    // (c1: x + 1 | a family over n with a pair pattern: c2: [x + 1, y]) | nothing
    CI family{CI::Family{{typed_pattern(2, t_nat()), typed(var("n")), binding},
                         own(CI{CI::Instance{{typed(add(var("x"), lit(1))), typed(var("y"))}, Symbol("c2")}})}};
    CI left{CI::Union{own(CI{CI::Instance{{typed(add(var("x"), lit(1)))}, Symbol("c1")}}), own(std::move(family))}};
    CI all{CI::Union{own(std::move(left)), own(CI{CI::Empty{}})}};

    IrModuleBuilder builder;
    LCI lowered = lower_constraint_instances(builder, all);
    const auto& top = std::get<LCI::Union>(lowered.node);
    EXPECT_TRUE(std::holds_alternative<LCI::Empty>(top.right->node));
    const auto& inner = std::get<LCI::Union>(top.left->node);
    const auto& c1 = std::get<LCI::Instance>(inner.left->node);
    const auto& fam = std::get<LCI::Family>(inner.right->node);
    const auto& c2 = std::get<LCI::Instance>(fam.body->node);
    EXPECT_EQ(c1.name.str(), "c1");
    EXPECT_EQ(c2.name.str(), "c2");
    ASSERT_EQ(c1.exprs.size(), 1u);
    ASSERT_EQ(c2.exprs.size(), 2u);
    EXPECT_EQ(c1.exprs[0].node, c2.exprs[0].node);
    EXPECT_EQ(fam.arity, 2u);
    EXPECT_EQ(fam.binding, binding);
    // Roots are lowered in walk order: c1, the family's domain, then its body.
    auto module = IrModule::freeze(std::move(builder));
    EXPECT_EQ(dump_nodes(*module),
              "n0 = FVar x\nn1 = Literal Integer 1\nn2 = BinaryNumericScalar Add n0 n1\nn3 = FVar n\nn4 = FVar y");
}

TEST(LowerConstraintInstances, FamilyPatternsGiveTheirBinderCount) {
    for (uint64_t count : {0u, 1u, 3u}) {
        IrModuleBuilder builder;
        CI family{CI::Family{{typed_pattern(count, t_nat()), typed(var("n")), nullptr}, own(CI{CI::Empty{}})}};
        LCI lowered = lower_constraint_instances(builder, family);
        EXPECT_EQ(std::get<LCI::Family>(lowered.node).arity, count);
    }
}

TEST(LowerVariableSet, VariablesAreNamedByTheirTextAndHaveNoSpan) {
    TExprBox element = typed(sub(var("A"), {lit(1), var("n")}));
    const auto& subscript = std::get<TExpr::Subscript>(element->inner.node());
    VS set{VS::Union{own(VS{VS::Var{Symbol("x"), with_type(t_dyn())}}),
                     own(VS{VS::Union{own(VS{VS::SubscriptedVar{Symbol("A"), subscript.subscripts.inner, subscript.ext}}),
                                      own(VS{VS::Union{own(VS{VS::Expr{element}}), own(VS{VS::FixedId{42}})}})}})}};

    IrModuleBuilder builder;
    LVS lowered = lower_variable_set(builder, set);
    const auto& top = std::get<LVS::Union>(lowered.node);
    const auto& x = std::get<LVS::Named>(top.left->node);
    const auto& rest = std::get<LVS::Union>(top.right->node);
    const auto& a = std::get<LVS::Named>(rest.left->node);
    const auto& last = std::get<LVS::Union>(rest.right->node);
    const auto& e = std::get<LVS::Expr>(last.left->node);
    EXPECT_EQ(std::get<LVS::FixedId>(last.right->node).id, 42u);
    EXPECT_EQ(x.text, "x");
    EXPECT_EQ(a.text, "A[1, n]");
    // The element built from its parts is the node of the same expression written out.
    EXPECT_EQ(a.root.node, e.root.node);
    auto module = IrModule::freeze(std::move(builder));
    EXPECT_EQ(module->occurrence_record(x.root.occurrence), ast::SourceSpan{});
    EXPECT_EQ(module->occurrence_record(a.root.occurrence), ast::SourceSpan{});
}

// Each union owns the next one, so freeing the chain would recurse once per
// level if the trees were released member by member.
TEST(LowerStructures, LongUnionChainsLowerAndAreFreedWithoutDeepRecursion) {
    constexpr int kLevels = 300000;
    CI instances{CI::Empty{}};
    VS vars{VS::FixedId{0}};
    for (int i = 0; i < kLevels; ++i) {
        instances = CI{CI::Union{own(std::move(instances)), own(CI{CI::Empty{}})}};
        vars = VS{VS::Union{own(std::move(vars)), own(VS{VS::FixedId{static_cast<uint32_t>(i + 1)}})}};
    }
    IrModuleBuilder builder;
    LCI lowered = lower_constraint_instances(builder, instances);
    LVS lowered_vars = lower_variable_set(builder, vars);

    // The deepest union of the lowered variable set still holds the first id.
    const LVS* node = &lowered_vars;
    int depth = 0;
    while (const auto* u = std::get_if<LVS::Union>(&node->node)) {
        node = u->left.get();
        ++depth;
    }
    EXPECT_EQ(depth, kLevels);
    EXPECT_EQ(std::get<LVS::FixedId>(node->node).id, 0u);
    EXPECT_TRUE(std::holds_alternative<LCI::Union>(lowered.node));
}

}  // namespace
}  // namespace tovelin::compiler::ir::lower_structures_test
