// Memberships read against the sets derived from a constraint: split per
// component when the tuple and the set list agree in length, otherwise the
// set replaced by the one derived set or by their tuple; other conditions pass.
#include "latex/membership_expansion.h"

#include <gtest/gtest.h>

#include "support/term_text.h"
#include "latex/term_codec.h"

namespace tovelin::latex::membership_expansion_test {
namespace {

ExprTermBox fv(const char* name) { return term(ExprTerm::FVar{Symbol(name)}); }
ExprTermBox tuple(std::vector<ExprTermBox> items) { return term(ExprTerm::Tuple{std::move(items)}); }
ExprTermBox one() { return term(ExprTerm::Scalar{engine::finite_float(1)}); }
// The kind is a parameter because the cases check whether it survives: a split resets it to
// General, a replaced set leaves it as it was.
CondTerm in(ExprTermBox e, ExprTermBox s, ast::SetKind kind) {
    return CondTerm{CondTerm::BelongTo{std::move(e), std::move(s), ast::Rc<ast::SetKind>(kind)}};
}
CondTerm let(ExprTermBox l, ExprTermBox r) { return CondTerm{CondTerm::Let{std::move(l), std::move(r)}}; }
CondTerm such(ExprTermBox p) { return CondTerm{CondTerm::SuchThat{std::move(p)}}; }

// Conditions are compared through their text, joined by spaces. An empty list gives an empty
// string, which is how a dropped condition is told from one that passes.
std::string text(const std::vector<CondTerm>& conditions) {
    std::string out;
    for (const CondTerm& c : conditions) out += (out.empty() ? "" : " ") + test::term_text(c);
    return out;
}

TEST(ExpandMembership, Cases) {
    using K = ast::SetKind;
    struct Case {
        const char* what;
        CondTerm condition;
        std::vector<ExprTermBox> sets;
        std::vector<CondTerm> want;
    };
    // Two elements against two sets split into i in A and j in B, while three elements against two
    // sets keep the tuple and get (A, B) as the set. The empty tuple with no sets also agrees in
    // length, 0 and 0, so it splits into no conditions at all; a lone i is not a tuple, so with no
    // sets it stays and is paired with an empty one. Natural as the starting kind makes a reset to
    // General visible.
    const Case cases[] = {
        {"split per component, each of the general kind",
         in(tuple({fv("i"), fv("j")}), fv("S"), K::Natural), {fv("A"), fv("B")},
         {in(fv("i"), fv("A"), K::General), in(fv("j"), fv("B"), K::General)}},
        {"one set: the tuple stays, with its own kind",
         in(tuple({fv("i"), fv("j")}), fv("S"), K::Natural), {fv("A")},
         {in(tuple({fv("i"), fv("j")}), fv("A"), K::Natural)}},
        {"one element, two sets: their tuple",
         in(fv("i"), fv("S"), K::General), {fv("A"), fv("B")},
         {in(fv("i"), tuple({fv("A"), fv("B")}), K::General)}},
        {"arity differs: no split",
         in(tuple({fv("i"), fv("j"), fv("k")}), fv("S"), K::General), {fv("A"), fv("B")},
         {in(tuple({fv("i"), fv("j"), fv("k")}), tuple({fv("A"), fv("B")}), K::General)}},
        {"empty tuple, no sets: dropped", in(tuple({}), fv("S"), K::General), {}, {}},
        {"no sets: the empty tuple", in(fv("i"), fv("S"), K::Natural), {}, {in(fv("i"), tuple({}), K::Natural)}},
        {"a binding passes", let(fv("k"), one()), {fv("A"), fv("B")}, {let(fv("k"), one())}},
        {"a predicate passes", such(fv("p")), {}, {such(fv("p"))}},
        {"a predicate passes", such(fv("p")), {fv("A")}, {such(fv("p"))}},
    };
    for (const Case& c : cases) EXPECT_EQ(text(expand_membership(c.condition, c.sets)), text(c.want)) << c.what;
}

}  // namespace
}  // namespace tovelin::latex::membership_expansion_test
