// Families of constraints: a domain of constraint subscripts and a comparison
// function over one of its elements.
#include <gtest/gtest.h>

#include "ast/print.h"
#include "support/tree_builders.h"
#include "typing/typed.h"
#include "typing/infer.h"
#include "typing/typed_node.h"
#include "typing/newtypes/stream.h"

namespace tovelin::typing::stream_test {
namespace {

using ast::ComparisonOp;

// Runs type_comparison_family on a domain and a lambda over one of its elements, against an
// environment that the fixture fills before each test. The accepted cases look at the types
// written on the returned domain and body, the refused ones at the error and its location. The
// environment offers an array of decision variables, a plain float array and a stream of streams,
// so a test can vary the element type while keeping the same body.
class ComparisonFamily : public ::testing::Test {
protected:
    ComparisonFamily() {
        env.types.emplace(Symbol("x"), trees::t_dyn());
        env.types.emplace(Symbol("vars"), trees::t_tensor_dims({trees::open_dim()}, trees::t_dyn()));
        env.types.emplace(Symbol("costs"), trees::t_tensor_dims({trees::open_dim()}, trees::t_float()));
        env.types.emplace(Symbol("ranges"), trees::t_stream(trees::t_stream(trees::t_nat())));
    }
    //! i -> vars[i] `op` 1
    static UExprBox body(ComparisonOp op) {
        // bvar(0) refers to the binder of the innermost enclosing lambda by position; the name `i`
        // matters when the lambda is printed.
        return trees::lam("i", trees::cmp(op, trees::sub(trees::var("vars"), {trees::bvar(0)}), trees::lit(1)));
    }
    TypingEnv env;
};

TEST_F(ComparisonFamily, TypesDomainAndBody) {
    auto r = type_comparison_family(env, trees::range_to(trees::lit(3)), body(ComparisonOp::Leq));
    ASSERT_TRUE(r.ok()) << r.error().error().message();
    EXPECT_EQ(ast::to_string(r->domain), "range(3)");
    EXPECT_NE(type_annotation(r->domain).get_if<TType::Stream>(), nullptr);
    // The body must come back typed as a function, since its argument type is what ties it to the
    // domain.
    const auto* arrow = type_annotation(r->body).get_if<TType::Arrow>();
    ASSERT_NE(arrow, nullptr);
    // The body takes one element of the typed domain itself.
    const auto* element_of = arrow->domain->inner.get_if<TType::ElementOf>();
    ASSERT_NE(element_of, nullptr);
    EXPECT_EQ(ast::to_string(element_of->set), "range(3)");
    EXPECT_EQ(ast::to_string(r->body), "lambda i: vars[i] <= 1");

    // An array domain is iterated through its elements.
    auto over_array = type_comparison_family(env, trees::var("costs"), trees::lam("c", trees::cmp(ComparisonOp::Geq, trees::var("x"), trees::bvar(0))));
    // `costs` is an array of floats, not a stream, and its element `c` is compared with the
    // decision variable `x`.
    ASSERT_TRUE(over_array.ok()) << over_array.error().error().message();
}

TEST_F(ComparisonFamily, Refusals) {
    // A recognisable position for the domain expression, looked for again in the reported error
    // below.
    ast::SourceSpan at = trees::span(4, 2);
    struct Case {
        const char* what;
        UExprBox domain;
        UExprBox body;
        const char* code;
        const char* message;
    };
    const Case cases[] = {
        {"elements with decision variables", trees::var("vars", at), body(ComparisonOp::Eql), "E-TE0014",
         "`Constraint subscript` is not supported for type `float!`"},
        {"stream elements", trees::var("ranges", at), body(ComparisonOp::Eql), "E-TE0014",
         "`Constraint subscript` is not supported for type `Stream[natural]`"},
        {"strict comparison", trees::range_to(trees::lit(3)), body(ComparisonOp::Lt), "E-TE0504",
         "Invalid comparison for a constraint: expected one of `<=`, `>=`, or `==`, but got `<`"},
        {"not iterable", trees::var("x"), body(ComparisonOp::Eql), nullptr, nullptr},
    };
    // The strict comparison case uses range(3), a domain accepted in the test above, so the
    // operator is what gets it refused. The first two cases use `==`, which is allowed, so there
    // the element type of the domain is at fault.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto r = type_comparison_family(env, c.domain, c.body);
        ASSERT_FALSE(r.ok());
        // A case without a code asserts just the refusal; its message is null as well and must not
        // be compared.
        if (!c.code) continue;
        EXPECT_EQ(r.error().error().code().text(), c.code);
        EXPECT_EQ(r.error().error().message(), c.message);
    }
    // Repeats the first case to look inside the error: it points at the domain, not at the lambda,
    // and carries no call frames.
    auto refused = type_comparison_family(env, trees::var("vars", at), body(ComparisonOp::Eql));
    const auto* nf = refused.error().error().get_if<te::InstanceNotFound>();
    ASSERT_NE(nf, nullptr);
    EXPECT_EQ(nf->loc, at);
    EXPECT_TRUE(refused.error().call_stack().empty());
}

}  // namespace
}  // namespace tovelin::typing::stream_test
