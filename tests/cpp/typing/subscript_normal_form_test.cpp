// The normal form of subscript types: every natural range is a natural number.
#include <gtest/gtest.h>

#include "typing/subscript_normal_form.h"
#include "support/tree_builders.h"
#include "typing/infer.h"
#include "typing/typed_node.h"

namespace tovelin::typing::subscript_normal_form_test {
namespace {

using namespace ::tovelin::trees;

TEST(SubscriptNormalForm, RangesBecomeNaturalsAndElementsTheirSetsElements) {
    TypingEnv env;
    env.types.emplace(Symbol("n"), t_nat());
    env.types.emplace(Symbol("floats"), t_stream(t_float()));
    // A range type holds a typed expression, so the bound is inferred in env before it is wrapped.
    // Each bound used below must therefore infer without error.
    auto range = [&](UExprBox bound) { return TType(TType::RangeNat{*infer(env, bound)}); };
    struct Case {
        const char* name;
        TType input;
        std::string normal;
    };
    // A range below 2 holds just 0 and 1, hence binary, while 3 or the unknown n gives natural.
    // The rewrite reaches into tuple components but leaves array elements alone: Array[2; 3] still
    // prints the bound 3 where a tuple would show natural.
    const std::vector<Case> cases = {
        {"range of three", range(lit(3)), "natural"},
        {"range of a placeholder", range(var("n")), "natural"},
        {"range of two is binary", range(lit(2)), "binary"},
        {"element of a float set", TType(TType::ElementOf{*infer(env, var("floats"))}), "float"},
        {"element of the naturals below two", TType(TType::ElementOf{*infer(env, to_stream(lit(2)))}), "binary"},
        {"inside a tuple", t_tuple({range(lit(3)), t_float()}), "Tuple[natural, float]"},
        {"array elements are kept", t_tensor({2}, range(lit(3))), "Array[2; 3]"},
    };
    for (const auto& c : cases) EXPECT_EQ(type_text(normalize_subscript_type(c.input)), c.normal) << c.name;
}

}  // namespace
}  // namespace tovelin::typing::subscript_normal_form_test
