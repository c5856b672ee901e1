// The kind-list visits: which case each kind reaches, and what the checks accept.
#include "ast/visit.h"

#include <gtest/gtest.h>

#include <string>

#include "ast/expr.h"

namespace tovelin::ast::testing::visit_test {
namespace {

using Lit = AstLiteral<UntypedPhase>;

// A typed case, a group case and Otherwise: the first two win over Otherwise
// for their kinds, whatever the order in which they are written.
std::string reached(const Lit& lit) {
    return visit_literal(lit, Overloaded{
                                  Otherwise{[](const auto&) { return std::string("otherwise"); }},
                                  [](const Lit::Integer&) { return std::string("integer"); },
                                  [](const OneOf<Lit::Float, Lit::String> auto&) { return std::string("group"); },
                              });
}

TEST(VisitTest, EachKindReachesItsCase) {
    struct Row {
        Lit literal;
        std::string expected;
    };
    const Row rows[] = {
        {Lit(Lit::Integer{located<int64_t>(1), {}}), "integer"},
        {Lit(Lit::Float{located(1.5), {}}), "group"},
        {Lit(Lit::String{located(std::string("a")), {}}), "group"},
        {Lit(Lit::Bool{located(true), {}}), "otherwise"},
    };
    for (const Row& row : rows) EXPECT_EQ(reached(row.literal), row.expected);
}

// The checks behind the static_asserts: a visitor has a case for a kind, and a
// case that takes any type without being written as Otherwise is recognised.
using PerKind = decltype(Overloaded{[](const Lit::Integer&) {}, [](const Lit::Float&) {}});
using WithOtherwise = decltype(Overloaded{[](const Lit::Integer&) {}, Otherwise{[](const auto&) {}}});
using Silent = decltype(Overloaded{[](const Lit::Integer&) {}, [](const auto&) {}});
static_assert(detail::kHasCase<PerKind, Lit::Float>);
static_assert(!detail::kHasCase<PerKind, Lit::Bool>);
static_assert(detail::kHasCase<WithOtherwise, Lit::Bool>);
static_assert(!detail::kHasSilentCatchAll<PerKind>);
static_assert(!detail::kHasSilentCatchAll<WithOtherwise>);
static_assert(detail::kHasSilentCatchAll<Silent>);

}  // namespace
}  // namespace tovelin::ast::testing::visit_test
