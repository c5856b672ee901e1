// engine_rules/rules/algebraic_rules.cpp - the algebraic rewrites, in the order they are issued.
#include "engine_rules/rules/algebraic_rules.h"

#include <limits>
#include <utility>
#include <vector>

#include "ast/operators.h"
#include "common/symbol.h"
#include "engine_rules/rule_helpers.h"
#include "engine_rules/rules/sign_relations.h"
#include "engine_rules/rules/typing_rules.h"
#include "engine_rules/terms/math_ops.h"
#include "engine_rules/terms/patterns.h"
#include "zarnic/core/prelude.h"

namespace tovelin::engine {

namespace {

using zarnic::Expr;
using zarnic::Fact;
using B = MathBinOp;
using Fold = ast::OverloadedFoldOp;
using Facts = std::vector<Fact>;
using Done = Result<void, ZarnicConversionError>;

// Infinity serves `extrema` twice: as the identity element (inf for min, -inf for max) and, with
// the sign swapped, as the value that absorbs every operand.
constexpr double kInf = std::numeric_limits<double>::infinity();

//! The pattern variables, interned once, and the rewrites of the rule set.
class Algebra {
public:
    // Keeps a reference and declares nothing, so the engine must outlive this object, and the rule
    // set has to be in the engine before any of the rule methods runs.
    explicit Algebra(zarnic::core::EGraph& egraph) : m_egraph(egraph) {}

    // Equality is its own mirror, so one rewrite swaps its sides, while Leq/Geq and Lt/Gt are tied
    // together in pairs. The loop then issues eight rules per operator: moving a term across,
    // cancelling a common term, and six guarded forms that add a term to both sides. The first
    // failure ends the method, and no rule already added is taken back.
    Done comparisons() {
        TOVELIN_TRY(rewrite({}, bin_pattern_vars(B::Eql, l, r), bin_pattern_vars(B::Eql, r, l)));
        TOVELIN_TRY(birewrite({}, bin_pattern_vars(B::Leq, l, r), bin_pattern_vars(B::Geq, r, l)));
        TOVELIN_TRY(birewrite({}, bin_pattern_vars(B::Lt, l, r), bin_pattern_vars(B::Gt, r, l)));
        for (B op : {B::Lt, B::Gt, B::Eql, B::Geq, B::Leq}) {
            // a + b op c  <=>  a op c - b
            TOVELIN_TRY(birewrite({}, bin_pattern_var_rhs(op, bin_pattern_vars(B::Add, a, b), c),
                                  bin_pattern_var_lhs(op, a, sub_pattern_var_rhs(v(c), b))));
            // a + c op b + c  =>  a op b
            TOVELIN_TRY(rewrite({}, bin_pattern(op, add_pattern_var_rhs(v(a), c), add_pattern_var_rhs(v(b), c)),
                                bin_pattern_vars(op, a, b)));
            // a op b  =>  a + c op b + c, for a scalar c that one side subtracts
            for (Symbol side : {a, b}) {
                // Worked through for x - y <= 0.0 with y a scalar: the left side has the form d -
                // c, so c is y and the comparison gains x - y + y <= 0.0 + y. The sum rules reduce
                // y's two occurrences on the left to 0.0, which leaves x <= y.
                for (Facts& guard : subtracted_by(side)) {
                    // The left side a op b does not mention c, so the guard must bind it before
                    // the right side can use it. Each guard serves one rule only, which is why it
                    // can be moved out of the list.
                    TOVELIN_TRY(rewrite(std::move(guard), bin_pattern_vars(op, a, b),
                                        bin_pattern(op, add_pattern_var_rhs(v(a), c), add_pattern_var_rhs(v(b), c))));
                }
            }
        }
        return {};
    }

    // Rules whose result still contains a need no guard, since the shape of the term is kept.
    // Those that replace a term by a plain number, or that match a bare a, ask for a scalar first.
    Done sums_and_products() {
        // One direction is enough here, because the swapped sum matches the same pattern again.
        // Associativity below changes the shape and so needs both directions.
        TOVELIN_TRY(rewrite({}, bin_pattern_vars(B::Add, a, b), bin_pattern_vars(B::Add, b, a)));
        TOVELIN_TRY(birewrite({}, bin_pattern_var_rhs(B::Add, bin_pattern_vars(B::Add, a, b), c),
                              bin_pattern_var_lhs(B::Add, a, bin_pattern_vars(B::Add, b, c))));
        TOVELIN_TRY(rewrite({}, bin_pattern_lit_rhs(B::Add, v(a), 0.0), v(a)));
        TOVELIN_TRY(rewrite({}, bin_pattern_lit_lhs(B::Add, v(a), 0.0), v(a)));
        // The left side is a bare variable, so the guard alone decides which terms match. The sum
        // joins the class of a itself, so repeating the rule adds no new class.
        TOVELIN_TRY(rewrite(scalar_guard(a), v(a), bin_pattern_lit_rhs(B::Add, v(a), 0.0)));
        // A term and its negation cancel to the scalar zero: only where the
        // term is a scalar, or an array would become equal to a number.
        TOVELIN_TRY(rewrite(scalar_guard(a), bin_pattern_var_lhs(B::Add, a, neg_pattern(v(a))), scalar_float_pattern(0.0)));
        TOVELIN_TRY(rewrite(scalar_guard(a), bin_pattern_var_rhs(B::Add, neg_pattern(v(a)), a), scalar_float_pattern(0.0)));
        TOVELIN_TRY(rewrite({}, neg_pattern(neg_pattern(v(a))), v(a)));
        TOVELIN_TRY(rewrite({}, neg_pattern(bin_pattern_vars(B::Add, a, b)),
                            bin_pattern(B::Add, neg_pattern(v(a)), neg_pattern(v(b)))));
        // Ties subtraction to the sum rules, which know only addition and negation: a - a becomes
        // a + -a and, for a scalar, 0.0.
        TOVELIN_TRY(birewrite({}, bin_pattern_vars(B::Sub, a, b), bin_pattern_var_lhs(B::Add, a, neg_pattern(v(b)))));

        TOVELIN_TRY(rewrite({}, bin_pattern_vars(B::Mul, a, b), bin_pattern_vars(B::Mul, b, a)));
        TOVELIN_TRY(birewrite({}, bin_pattern_var_rhs(B::Mul, bin_pattern_vars(B::Mul, a, b), c),
                              bin_pattern_var_lhs(B::Mul, a, bin_pattern_vars(B::Mul, b, c))));
        TOVELIN_TRY(rewrite({}, bin_pattern_lit_rhs(B::Mul, v(a), 1.0), v(a)));
        TOVELIN_TRY(rewrite({}, bin_pattern_lit_lhs(B::Mul, v(a), 1.0), v(a)));
        // Gives a lone term the factor that factoring needs: x + x*y is also x*1.0 + x*y, which
        // the distributive rule turns into x*(1.0 + y).
        TOVELIN_TRY(rewrite(scalar_guard(a), v(a), bin_pattern_lit_rhs(B::Mul, v(a), 1.0)));
        // Lets a negated term take part in factoring: y*x + -x is also y*x + -1.0*x, which becomes
        // (y + -1.0)*x.
        TOVELIN_TRY(birewrite({}, bin_pattern_lit_lhs(B::Mul, v(a), -1.0), neg_pattern(v(a))));
        TOVELIN_TRY(birewrite({}, bin_pattern_lit_rhs(B::Mul, v(a), -1.0), neg_pattern(v(a))));
        // Zero absorbs a scalar factor (an array times zero stays an array).
        TOVELIN_TRY(rewrite(scalar_guard(a), bin_pattern_lit_rhs(B::Mul, v(a), 0.0), scalar_float_pattern(0.0)));
        TOVELIN_TRY(rewrite(scalar_guard(a), bin_pattern_lit_lhs(B::Mul, v(a), 0.0), scalar_float_pattern(0.0)));
        // Both ways: a*(b+c) <=> a*b + a*c also factors a*b + a*c back.
        TOVELIN_TRY(birewrite({}, bin_pattern_var_lhs(B::Mul, a, bin_pattern_vars(B::Add, b, c)),
                              bin_pattern(B::Add, bin_pattern_vars(B::Mul, a, b), bin_pattern_vars(B::Mul, a, c))));
        TOVELIN_TRY(birewrite({}, bin_pattern_var_rhs(B::Mul, bin_pattern_vars(B::Add, a, b), c),
                              bin_pattern(B::Add, bin_pattern_vars(B::Mul, a, c), bin_pattern_vars(B::Mul, b, c))));
        // Only the right factor is matched; a negated left factor gets here through the
        // commutative rule.
        TOVELIN_TRY(rewrite({}, bin_pattern_var_lhs(B::Mul, a, neg_pattern(v(b))),
                            neg_pattern(bin_pattern_vars(B::Mul, a, b))));
        TOVELIN_TRY(rewrite({}, bin_pattern_vars(B::Add, a, a), bin_pattern_lit_lhs(B::Mul, v(a), 2.0)));
        TOVELIN_TRY(rewrite({}, bin_pattern_vars(B::Mul, a, a), pow_pattern_var_int(a, 2)));
        return {};
    }

    Done reciprocals_folds_and_powers() {
        // Only the divisor must be known to be nonzero; a may be zero.
        TOVELIN_TRY(birewrite(signs(kNonZero, {b}), bin_pattern_vars(B::Div, a, b),
                              bin_pattern_var_lhs(B::Mul, a, reciprocal_var_pattern(b))));
        TOVELIN_TRY(rewrite(signs(kNonZero, {a, b}), bin_pattern_lit_rhs(B::Pow, bin_pattern_vars(B::Mul, a, b), -1.0),
                            bin_pattern(B::Mul, reciprocal_var_pattern(a), reciprocal_var_pattern(b))));
        // Without the guard, a zero a would make 0 * (1/0) equal to 1.0.
        TOVELIN_TRY(rewrite(signs(kNonZero, {a}), bin_pattern_var_lhs(B::Mul, a, reciprocal_var_pattern(a)),
                            scalar_float_pattern(1.0)));
        TOVELIN_TRY(rewrite(signs(kNonZero, {a}), bin_pattern_lit_rhs(B::Pow, reciprocal_var_pattern(a), -1.0), v(a)));

        // The factor moves into the body while the conditions and the extension are carried over
        // unchanged: 2 * (x + y) as a fold becomes the fold of 2*x and 2*y.
        TOVELIN_TRY(rewrite({}, bin_pattern_var_lhs(B::Mul, a, fold_pattern_vars<PlainExt>(Fold::Sum, v(conds), b, ext)),
                            fold_body_pattern(Fold::Sum, conds, bin_pattern_vars(B::Mul, a, b), ext)));
        // (prod b)^a = prod (b^a) needs positive factors, as for a product of two.
        TOVELIN_TRY(rewrite(signs(kPositive, {b}),
                            bin_pattern_var_rhs(B::Pow, fold_pattern_vars<PlainExt>(Fold::Prod, v(conds), b, ext), a),
                            fold_body_pattern(Fold::Prod, conds, bin_pattern_vars(B::Pow, b, a), ext)));
        // The body alone decides the result, whatever the conditions select. An empty fold agrees,
        // as an empty sum is 0 and an empty product is 1.
        TOVELIN_TRY(rewrite({}, fold_pattern_lit_body(Fold::Sum, conds, ext, 0.0), scalar_float_pattern(0.0)));
        TOVELIN_TRY(rewrite({}, fold_pattern_lit_body(Fold::Prod, conds, ext, 1.0), scalar_float_pattern(1.0)));

        TOVELIN_TRY(rewrite({}, pow_pattern_var_int(a, 1), v(a)));
        TOVELIN_TRY(rewrite({}, pow_pattern_int_var(1, a), scalar_float_pattern(1.0)));
        // The exponent must be positive: 0^0 is not 0, and a negative exponent would divide by
        // zero.
        TOVELIN_TRY(rewrite(signs(kPositive, {a}), pow_pattern_int_var(0, a), scalar_float_pattern(0.0)));
        // With a = 0, b = 1 and c = -1 the left side is 0^0 but the right side holds 0^-1, so a
        // zero base must be kept out.
        TOVELIN_TRY(birewrite(signs(kPositive, {a}), bin_pattern_var_lhs(B::Pow, a, bin_pattern_vars(B::Add, b, c)),
                              bin_pattern(B::Mul, bin_pattern_vars(B::Pow, a, b), bin_pattern_vars(B::Pow, a, c))));
        // A negative base breaks this: ((-1)^2)^0.5 is 1, but (-1)^(2*0.5) is -1.
        TOVELIN_TRY(birewrite(signs(kPositive, {a}), bin_pattern_var_rhs(B::Pow, bin_pattern_vars(B::Pow, a, b), c),
                              bin_pattern_var_lhs(B::Pow, a, bin_pattern_vars(B::Mul, b, c))));
        // Both factors need the guard: for a = b = -1 and c = 0.5 the product gives 1, while each
        // separate root is not a real number.
        TOVELIN_TRY(birewrite(signs(kPositive, {a, b}), bin_pattern_var_rhs(B::Pow, bin_pattern_vars(B::Mul, a, b), c),
                              bin_pattern(B::Mul, bin_pattern_vars(B::Pow, a, c), bin_pattern_vars(B::Pow, b, c))));
        TOVELIN_TRY(rewrite(signs(kPositive, {a}), pow_pattern_var_int(a, 0), scalar_float_pattern(1.0)));

        // Applying abs, ceil or floor a second time changes nothing, so the nested call joins the
        // class of the inner one: floor(floor(2.7)) is floor(2.7), that is 2.
        TOVELIN_TRY(rewrite({}, abs_pattern(abs_var_pattern(a)), abs_var_pattern(a)));
        TOVELIN_TRY(rewrite({}, ceil_pattern(ceil_var_pattern(a)), ceil_var_pattern(a)));
        return rewrite({}, floor_pattern(floor_var_pattern(a)), floor_var_pattern(a));
    }

    Done extrema() {
        // Each extremum with its identity element. The identity rule carries
        // no condition: max(a, -inf) = a and min(a, inf) = a for every a.
        const std::pair<B, double> ops[] = {{B::Max, -kInf}, {B::Min, kInf}};
        for (const auto& [op, identity] : ops) {
            TOVELIN_TRY(rewrite({}, bin_pattern_lit_rhs(op, v(a), identity), v(a)));
            TOVELIN_TRY(rewrite({}, bin_pattern_vars(op, a, b), bin_pattern_vars(op, b, a)));
            TOVELIN_TRY(birewrite({}, bin_pattern_var_rhs(op, bin_pattern_vars(op, a, b), c),
                                  bin_pattern_var_lhs(op, a, bin_pattern_vars(op, b, c))));
            TOVELIN_TRY(rewrite({}, bin_pattern_vars(op, a, a), v(a)));
        }
        // Min and max distribute over each other. With a = 2, b = 1, c = 5: min(2, max(1, 5)) is
        // 2, and max(min(2, 1), min(2, 5)) is max(1, 2), also 2.
        TOVELIN_TRY(birewrite({}, bin_pattern_var_lhs(B::Min, a, bin_pattern_vars(B::Max, b, c)),
                              bin_pattern(B::Max, bin_pattern_vars(B::Min, a, b), bin_pattern_vars(B::Min, a, c))));
        TOVELIN_TRY(birewrite({}, bin_pattern_var_lhs(B::Max, a, bin_pattern_vars(B::Min, b, c)),
                              bin_pattern(B::Min, bin_pattern_vars(B::Max, a, b), bin_pattern_vars(B::Max, a, c))));
        // Absorption drops b whichever operand is larger: for a = 3, b = 7 gives min(3, 7) = 3 and
        // b = 1 gives min(3, 3) = 3.
        TOVELIN_TRY(rewrite({}, bin_pattern_var_lhs(B::Min, a, bin_pattern_vars(B::Max, a, b)), v(a)));
        TOVELIN_TRY(rewrite({}, bin_pattern_var_lhs(B::Max, a, bin_pattern_vars(B::Min, a, b)), v(a)));
        TOVELIN_TRY(rewrite({}, bin_pattern_lit_rhs(B::Min, v(a), -kInf), scalar_float_pattern(-kInf)));
        return rewrite({}, bin_pattern_lit_rhs(B::Max, v(a), kInf), scalar_float_pattern(kInf));
    }

    Done logic() {
        // De Morgan's laws run both ways, so a negation can be pushed inward or collected again
        // outside.
        TOVELIN_TRY(birewrite({}, not_pattern(bin_pattern_vars(B::And, a, b)),
                              bin_pattern(B::Or, not_pattern(v(a)), not_pattern(v(b)))));
        TOVELIN_TRY(birewrite({}, not_pattern(bin_pattern_vars(B::Or, a, b)),
                              bin_pattern(B::And, not_pattern(v(a)), not_pattern(v(b)))));
        TOVELIN_TRY(rewrite({}, bin_pattern_var_lhs(B::And, a, not_pattern(v(a))), bool_pattern(false)));
        TOVELIN_TRY(rewrite({}, not_pattern(not_pattern(v(a))), v(a)));
        TOVELIN_TRY(rewrite({}, bin_pattern_vars(B::Xor, a, a), bool_pattern(false)));
        TOVELIN_TRY(rewrite({}, xor_bool_pattern(v(a), false), v(a)));
        TOVELIN_TRY(rewrite({}, bin_pattern_vars(B::Xor, a, b), bin_pattern_vars(B::Xor, b, a)));
        // Regrouping brings equal operands together: (a xor b) xor b becomes a xor (b xor b), then
        // a xor false, then a.
        return birewrite({}, bin_pattern_var_rhs(B::Xor, bin_pattern_vars(B::Xor, a, b), c),
                         bin_pattern_var_lhs(B::Xor, a, bin_pattern_vars(B::Xor, b, c)));
    }

private:
    // Returns a new expression on each call, so a caller can move it into a pattern and still name
    // the same variable again elsewhere in the rule.
    Expr v(Symbol s) const { return char_var(s); }

    //! (= (type_of x) (ScalarTy n stage)): x is a scalar term of any kind and stage.
    Facts scalar_guard(Symbol x) const {
        Facts facts;
        // n and stage are bound here and constrained nowhere else, so they accept any scalar type.
        // `subtracted_by` relies on this being the only fact in the list.
        facts.push_back(eq_fact(zarnic::core::expr_call(kTypeOf, {v(x)}), scalar_ty_pattern(v(n), v(stage))));
        return facts;
    }

    //! The guards that bind c to a scalar term that `side` subtracts: side is
    //! (d - c), (d + -c) or -c. Adding such a c to both sides of a comparison
    //! is what lets a subtracted term cancel; a c taken from anywhere else
    //! would pair every comparison with every scalar term of the model.
    std::vector<Facts> subtracted_by(Symbol side) const {
        // The facts of one rule must all hold together, so three alternative shapes need three
        // guards and thereby three separate rules.
        std::vector<Facts> guards;
        guards.reserve(3);
        // Taken by value because the elements of a braced list are const; the copy can then be
        // moved into the fact.
        for (Expr form : {bin_pattern_vars(B::Sub, d, c), bin_pattern_var_lhs(B::Add, d, neg_pattern(v(c))),
                          neg_pattern(v(c))}) {
            Facts facts;
            facts.push_back(eq_fact(v(side), std::move(form)));
            facts.push_back(scalar_guard(c).front());
            guards.push_back(std::move(facts));
        }
        return guards;
    }

    //! (relation x) for each x, in order.
    Facts signs(std::string_view relation, std::initializer_list<Symbol> xs) const {
        Facts facts;
        facts.reserve(xs.size());
        // The facts are joined, so {a, b} demands the relation of both terms.
        for (Symbol x : xs) facts.push_back(holds_fact(zarnic::core::expr_call(relation, {v(x)})));
        return facts;
    }

    // Turns the engine's error into the conversion error that TOVELIN_TRY passes up, and fixes the
    // rule set, so that no rule of this class can land in another one.
    Done rewrite(Facts conditions, Expr lhs, Expr rhs) {
        return command_done(add_rewrite_to_ruleset(m_egraph, kBasicAlgebraicRuleset, std::move(conditions),
                                                   std::move(lhs), std::move(rhs)));
    }
    // The conditions guard both directions. Each side is in turn the pattern and the result, so a
    // variable found on one side only would have to be bound by the conditions.
    Done birewrite(Facts conditions, Expr lhs, Expr rhs) {
        return command_done(add_birewrite_to_ruleset(m_egraph, kBasicAlgebraicRuleset, std::move(conditions),
                                                     std::move(lhs), std::move(rhs)));
    }

    zarnic::core::EGraph& m_egraph;
    const Symbol l{"l"}, r{"r"}, a{"a"}, b{"b"}, c{"c"}, d{"d"};
    // Names kept apart from the operands above: a guard that shared a name with an operand of the
    // same rule would force the two to be equal.
    const Symbol conds{"conds"}, ext{"ext"}, n{"n"}, stage{"stage"};
};

}  // namespace

// Does not declare the rule set, so it has to exist already; `basic_algebraic_rules` calls this
// after declaring it.
Result<void, ZarnicConversionError> basic_algebraic_rules_per_op(zarnic::core::EGraph& egraph) {
    return Algebra(egraph).extrema();
}

// The rule set is declared first because every later command names it. A second call on the same
// engine fails at that step, since a name already taken is refused. After a failure the rules
// added so far stay in the engine.
Result<void, ZarnicConversionError> basic_algebraic_rules(zarnic::core::EGraph& egraph) {
    TOVELIN_TRY(command_done(zarnic::core::add_ruleset(egraph, kBasicAlgebraicRuleset)));
    Algebra algebra(egraph);
    TOVELIN_TRY(algebra.comparisons());
    TOVELIN_TRY(algebra.sums_and_products());
    TOVELIN_TRY(algebra.reciprocals_folds_and_powers());
    TOVELIN_TRY(basic_algebraic_rules_per_op(egraph));
    return algebra.logic();
}

}  // namespace tovelin::engine
