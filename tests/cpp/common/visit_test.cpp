/*
 * Checks that a run-time index selects a variant alternative by type alone, with no variant value
 * at hand, and that an index beyond the last alternative is an error. The handlers receive a
 * type_identity tag, from which `decoded` picks its text.
 */
#include "common/visit.h"

#include <gtest/gtest.h>

#include <string>
#include <variant>

#include "common/internal_error.h"

namespace tovelin::visit_test {
namespace {

struct Leaf {};
struct Pair {};
struct Triple {};
using Node = std::variant<Leaf, Pair, Triple>;

//! The name and arity a decoder reads for the alternative at `index`; the
//! pair and the triple share one case.
std::string decoded(size_t index) {
    // Leaf has its own handler; the constrained template takes Pair and Triple and tells them
    // apart at compile time.
    return visit_alternative<Node>(index, Overloaded{
                                              [](std::type_identity<Leaf>) { return std::string("leaf/0"); },
                                              []<typename A>(std::type_identity<A>)
                                                  requires OneOf<A, Pair, Triple>
                                              { return std::string(std::is_same_v<A, Pair> ? "pair/2" : "triple/3"); },
                                          });
}

TEST(VisitAlternative, EachIndexReachesItsAlternative) {
    const struct {
        size_t index;
        const char* expected;
    } cases[] = {{0, "leaf/0"}, {1, "pair/2"}, {2, "triple/3"}};
    for (const auto& c : cases) EXPECT_EQ(decoded(c.index), c.expected) << c.index;
}

TEST(VisitAlternative, IndexPastTheVariantIsAnInternalError) {
    // 3 is the first index past the end, and ~size_t{0} is the largest, so the check must hold
    // without wrapping or narrowing.
    for (size_t index : {size_t{3}, size_t{255}, ~size_t{0}}) EXPECT_THROW(decoded(index), InternalError) << index;
}

}  // namespace
}  // namespace tovelin::visit_test
