// The naming environment: suffixes count binders of one name along a chain,
// nonces come from one generator shared by every copy, lookups resolve
// binder indices outwards, and copies never see each other's updates.
#include "engine_rules/conversion/naming_env.h"

#include <gtest/gtest.h>

#include "ast/binder_slot_names.h"
#include "common/internal_error.h"

namespace tovelin::engine::naming_env_test {
namespace {

const Symbol kI("i");
const Symbol kJ("j");

NamingEnv seeded() { return NamingEnv::with_generator(Xoshiro256({1, 2, 3, 4})); }

TEST(NamingEnv, SuffixesCountAlongAChainAndNoncesDiffer) {
    NamingEnv root = seeded();
    NamingEnv one = root.with_name(kI);
    NamingEnv two = one.with_name(kI);
    Var a = *one.lookup_bound_var(0, 0);
    Var b = *two.lookup_bound_var(0, 0);
    EXPECT_EQ(a.suffix, 0u);
    EXPECT_EQ(b.suffix, 1u);
    EXPECT_NE(a.nonce, b.nonce);
    // The root is unchanged: binding there again gives suffix 0 and a third nonce.
    Var c = *root.with_name(kI).lookup_bound_var(0, 0);
    EXPECT_EQ(c.suffix, 0u);
    EXPECT_NE(c.nonce, a.nonce);
    EXPECT_NE(c.nonce, b.nonce);
    EXPECT_EQ(root.scope_count(), 0u);
    EXPECT_EQ(root.next_suffix(kI), 0u);
    // Other names count on their own.
    EXPECT_EQ(one.with_name(kJ).lookup_bound_var(0, 0)->suffix, 0u);
}

TEST(NamingEnv, LookupCountsScopesFromTheInside) {
    NamingEnv env = seeded().with_name(kI).with_name(kJ);
    EXPECT_EQ(env.lookup_bound_var(0, 0)->name, kJ);
    EXPECT_EQ(env.lookup_bound_var(1, 0)->name, kI);
    EXPECT_FALSE(env.lookup_bound_var(2, 0).has_value());
    EXPECT_EQ(env.scope_at(0)[0].name, kI);
    EXPECT_THROW((void)env.lookup_bound_var(0, 1), InternalError);
}

TEST(NamingEnv, CopiesDrawSuccessiveOutputsOfOneGenerator) {
    Xoshiro256 reference({1, 2, 3, 4});
    NamingEnv root = seeded();
    NamingEnv left = root;
    NamingEnv right = root;
    EXPECT_EQ(left.fresh_var(kI).nonce.value, static_cast<int64_t>(reference.next()));
    EXPECT_EQ(right.fresh_var(kI).nonce.value, static_cast<int64_t>(reference.next()));
    EXPECT_EQ(left.fresh_var(kJ).nonce.value, static_cast<int64_t>(reference.next()));
    // Counts live in each copy.
    EXPECT_EQ(left.next_suffix(kI), 1u);
    EXPECT_EQ(right.next_suffix(kI), 1u);
    EXPECT_EQ(root.next_suffix(kI), 0u);
}

TEST(NamingEnv, AFreshVariableRenamesLaterLookupsOfItsNameAndSuffix) {
    // A scope entry whose (name, suffix) was minted again reads with the newer nonce.
    NamingEnv env = seeded().push_scope({kI, kI});
    EXPECT_EQ(env.scope_at(0)[0].suffix, 0u);
    EXPECT_EQ(env.scope_at(0)[1].suffix, 1u);
    Var minted = env.fresh_var(kI);
    EXPECT_EQ(minted.suffix, 2u);
    EXPECT_EQ(env.lookup_bound_var(0, 1)->nonce, env.scope_at(0)[1].nonce);
}

TEST(NamingEnv, DeepChainsLookUpAndReleaseWithoutRecursion) {
    NamingEnv env = seeded();
    const uint64_t depth = 100000;
    for (uint64_t k = 0; k < depth; ++k) env.push_name(k == 0 ? kJ : kI);
    EXPECT_EQ(env.scope_count(), depth);
    EXPECT_EQ(env.lookup_bound_var(depth - 1, 0)->name, kJ);
    EXPECT_EQ(env.lookup_bound_var(0, 0)->suffix, depth - 2);
    for (uint64_t b : {1ull, 17ull, 4095ull, 50000ull}) EXPECT_EQ(env.lookup_bound_var(b, 0)->suffix, depth - 2 - b);
}

TEST(BinderSlotNames, EmptySlotsAreNamedX) {
    using ast::BinderSlot;
    auto named = [](const char* n) { return BinderSlot(ast::located(ast::IrrelevantName{Symbol(n)})); };
    std::vector<Symbol> out{Symbol("kept")};
    ast::binder_slot_names({named("a"), std::nullopt, named("b")}, out);
    EXPECT_EQ(out, (std::vector<Symbol>{Symbol("kept"), Symbol("a"), Symbol("x"), Symbol("b")}));
    ast::binder_slot_names({}, out);
    EXPECT_EQ(out.size(), 4u);
}

}  // namespace
}  // namespace tovelin::engine::naming_env_test
