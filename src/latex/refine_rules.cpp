// latex/refine_rules.cpp - the rule sets of the refinement before printing.
#include <utility>
#include <vector>

#include "ast/scalar.h"
#include "engine_rules/rule_helpers.h"
#include "engine_rules/rules/constant_folding.h"
#include "engine_rules/rules/typing_rules.h"
#include "engine_rules/terms/math_ops.h"
#include "engine_rules/terms/term_heads.h"
#include "latex/refine.h"
#include "latex/term_codec.h"
#include "zarnic/core/prelude.h"

namespace tovelin::latex {

namespace {

using engine::ZarnicConversionError;
using zarnic::Action;
using zarnic::Expr;
using zarnic::Fact;
using zarnic::core::expr_call;
using zarnic::core::expr_var;
using Done = Result<void, ZarnicConversionError>;

// Makes a pattern variable. The same name used twice within one rule stands for the same value,
// which is how the parts of a match are carried into its result.
Expr v(std::string_view name) { return expr_var(name); }

//! (type_of e).
Expr type_of(Expr e) { return expr_call(engine::kTypeOf, engine::moved_list<Expr>(std::move(e))); }

//! (FoldRangeHint_some dims).
Expr hint_some(Expr dims) {
    // Picks the head by position, so this relies on the constructor with dimensions staying second
    // among the heads of FoldRangeHint.
    return expr_call(engine::term_heads(engine::TermHeadsOf::FoldRangeHint).heads[1],
                     engine::moved_list<Expr>(std::move(dims)));
}

Done rule(zarnic::core::EGraph& egraph, std::string_view ruleset, std::vector<Fact> query,
          std::vector<Action> actions) {
    return engine::command_done(zarnic::core::add_rule(egraph, ruleset, std::move(query), std::move(actions)));
}

// The conditions come last here so that they can be omitted, but the engine helper takes them
// before the two sides. The right side joins the class of the left one, which stays available to
// extraction.
Done rewrite(zarnic::core::EGraph& egraph, std::string_view ruleset, Expr lhs, Expr rhs,
             std::vector<Fact> conditions = {}) {
    return engine::command_done(
        engine::add_rewrite_to_ruleset(egraph, ruleset, std::move(conditions), std::move(lhs), std::move(rhs)));
}

// A rule set has to be declared before rules are added to it, so each builder that owns one starts
// with this call.
Done declare(zarnic::core::EGraph& egraph, std::string_view ruleset) {
    return engine::command_done(zarnic::core::add_ruleset(egraph, ruleset));
}

// ---------------------------------------------------------------------------
// Fold ranges.

//! (Fold operator conditions body ext) with the hint `ext`.
Expr fold_with(Expr ext) { return engine::fold_node_pattern(v("operator"), v("conditions"), v("body"), std::move(ext)); }

//! The fold matched as t, whose body's type is `body_type`, equals the fold with the hint `dims`.
Done fold_rule(zarnic::core::EGraph& egraph, Expr body_type, Expr dims) {
    // `ext` matches whatever hint the fold has, and only that part is replaced. The hinted fold
    // matches again, but with the same dimensions it yields itself, so the rule adds nothing the
    // second time.
    return rule(egraph, kFoldRules,
                engine::moved_list<Fact>(engine::eq_fact(v("t"), fold_with(v("ext"))),
                                         engine::eq_fact(type_of(v("body")), std::move(body_type))),
                engine::moved_list<Action>(engine::union_action(v("t"), fold_with(hint_some(std::move(dims))))));
}

// ---------------------------------------------------------------------------
// Constant combining.

//! (Scalar x), x a payload variable.
Expr scalar(std::string_view x) { return engine::scalar_pattern(v(x)); }
//! (Bin lhs op rhs).
Expr bin(Expr lhs, engine::MathBinOp op, Expr rhs) { return engine::bin_pattern(op, std::move(lhs), std::move(rhs)); }
//! (= r (primitive c1 c2)) over the finite-float payloads.
Fact computed(std::string_view r, std::string_view primitive, Expr a, Expr b) {
    // Used as a condition, this binds `r` to the computed constant, which the right side of the
    // rewrite can then use.
    return engine::eq_fact(v(r), expr_call(primitive, engine::moved_list<Expr>(std::move(a), std::move(b))));
}
//! (< c1 0.0) and (= pos_c1 (neg c1)): c1 is negative and pos_c1 its magnitude.
std::vector<Fact> negative_c1() {
    // The comparison is strict, so zero does not match. For c1 = -3, pos_c1 is bound to 3; as the
    // rewritten form holds the positive value, the same rule does not fire on it again. c1 itself
    // must be bound by the rule's left side.
    return engine::moved_list<Fact>(
        engine::holds_fact(expr_call("<", engine::moved_list<Expr>(v("c1"), engine::payload_literal_pattern(0.0)))),
        engine::eq_fact(v("pos_c1"), expr_call("neg", engine::moved_list<Expr>(v("c1")))));
}

}  // namespace

Done build_fold_rules(zarnic::core::EGraph& egraph) {
    TOVELIN_TRY(declare(egraph, kFoldRules));
    using engine::array_like_ty_pattern;
    // A tensor fold over a non-jagged array runs over the array's shape.
    {
        // Both patterns share the operator, tensor and axis variables, so the two folds differ in
        // the hint alone. The hint is the full shape, whatever the axis.
        Expr matched = engine::tensor_fold_pattern(v("operator"), v("tensor"), v("axis"), v("ext"));
        Expr hinted = engine::tensor_fold_pattern(v("operator"), v("tensor"), v("axis"), hint_some(v("sh")));
        // The `false` restricts the match to non-jagged arrays; a fold over a jagged one gains no
        // hint from this rule.
        auto query = engine::moved_list<Fact>(
            engine::eq_fact(v("t"), std::move(matched)),
            engine::eq_fact(type_of(v("tensor")), array_like_ty_pattern(v("elt"), v("sh"), false)));
        TOVELIN_TRY(rule(egraph, kFoldRules, std::move(query),
                          engine::moved_list<Action>(engine::union_action(v("t"), std::move(hinted)))));
    }
    // A fold over a non-jagged array: the array's shape.
    TOVELIN_TRY(fold_rule(egraph, array_like_ty_pattern(v("elt"), v("sh"), false), v("sh")));
    // Over a total dictionary: its keys.
    TOVELIN_TRY(fold_rule(egraph, engine::total_dict_ty_pattern(v("elt"), v("keys")),
                           engine::array_dims_pattern(engine::moved_list<Expr>(v("keys")))));
    // Over a partial dictionary: its key type, then the keys it holds.
    Expr held = engine::element_of_ty_pattern(engine::prim_call_pattern(engine::MathPrimOp::DictKeys, Symbol("body")));
    return fold_rule(egraph, engine::partial_dict_ty_pattern(v("elt"), v("keys")),
                     engine::array_dims_pattern(engine::moved_list<Expr>(v("keys"), std::move(held))));
}

Done build_membership_rules(zarnic::core::EGraph& egraph) {
    using engine::MathBinOp;
    using engine::MathPrimOp;
    TOVELIN_TRY(declare(egraph, kMembershipRules));
    {
        // Keeps the element and the set of the matched membership and changes only its kind. The
        // test is on the type of the set, whatever kind the membership had before.
        Expr natural = engine::belong_to_condition_pattern(v("elt"), v("set"), engine::to_expr(ast::SetKind::Natural));
        auto query = engine::moved_list<Fact>(
            engine::eq_fact(v("t"), engine::belong_to_condition_pattern(v("elt"), v("set"), v("kind"))),
            engine::holds_fact(expr_call(engine::kIsNatural, engine::moved_list<Expr>(type_of(v("set"))))));
        TOVELIN_TRY(rule(egraph, kMembershipRules, std::move(query),
                          engine::moved_list<Action>(engine::union_action(v("t"), std::move(natural)))));
    }
    const Symbol a("a");
    const Symbol b("b");
    // Both loops below share these pairs: the first asks for operands typed as streams, the second
    // recognises explicit stream conversions.
    const std::pair<MathBinOp, MathBinOp> kSetOps[] = {{MathBinOp::And, MathBinOp::Intersect},
                                                       {MathBinOp::Or, MathBinOp::Union}};
    // Of two operands typed as streams.
    for (const auto& [logical, set_op] : kSetOps) {
        // Both operands must be streams, otherwise a plain logical "and" of two conditions would
        // gain an intersection. The element types have separate variables, so they may differ.
        auto streams = engine::moved_list<Fact>(
            engine::eq_fact(type_of(v("a")), engine::stream_ty_pattern(v("elem_a"))),
            engine::eq_fact(type_of(v("b")), engine::stream_ty_pattern(v("elem_b"))));
        TOVELIN_TRY(rewrite(egraph, kMembershipRules, engine::bin_pattern_vars(logical, a, b),
                             engine::bin_pattern_vars(set_op, a, b), std::move(streams)));
    }
    // Of two stream conversions: the converted values themselves.
    for (const auto& [logical, set_op] : kSetOps) {
        // No type condition is needed, as the conversions themselves show that both operands are
        // streams. The result drops them: Stream(a) and Stream(b) becomes a intersect b.
        Expr lhs = engine::bin_pattern(logical, engine::prim_call_pattern(MathPrimOp::Stream, a),
                                       engine::prim_call_pattern(MathPrimOp::Stream, b));
        TOVELIN_TRY(rewrite(egraph, kMembershipRules, std::move(lhs), engine::bin_pattern_vars(set_op, a, b)));
    }
    return {};
}

Done build_approx_membership_rules(zarnic::core::EGraph& egraph) {
    {
        // Here the kind is part of the match: an element of a membership of the natural kind is
        // typed as a static natural number, without consulting the type of the set.
        Expr natural = engine::belong_to_condition_pattern(v("elt"), v("sets"), engine::to_expr(ast::SetKind::Natural));
        Expr static_natural = engine::scalar_ty_pattern(ast::ScalarKind::Natural, ast::Stage::Static);
        TOVELIN_TRY(rule(egraph, engine::kApproxTypingRuleset,
                          engine::moved_list<Fact>(engine::eq_fact(v("t"), std::move(natural))),
                          engine::moved_list<Action>(engine::set_action(engine::kTypeOf, engine::moved_list<Expr>(v("elt")),
                                                                        std::move(static_natural)))));
    }
    // This rule accepts any kind and takes the element's type from the type of the set, so it
    // needs a set that has been typed.
    auto query = engine::moved_list<Fact>(
        engine::eq_fact(v("t"), engine::belong_to_condition_pattern(v("elt"), v("sets"), v("kind"))),
        engine::eq_fact(v("el_type"), expr_call(engine::kElementOf, engine::moved_list<Expr>(type_of(v("sets"))))));
    return rule(egraph, engine::kApproxTypingRuleset, std::move(query),
                engine::moved_list<Action>(
                    engine::set_action(engine::kTypeOf, engine::moved_list<Expr>(v("elt")), v("el_type"))));
}

Done build_constant_combining_rules(zarnic::core::EGraph& egraph) {
    using engine::MathBinOp;
    TOVELIN_TRY(declare(egraph, kConstantCombiningRules));
    const std::string_view rs = kConstantCombiningRules;
    // (a op1 c1) op2 c2 = a op3 (c1 combine c2).
    struct Merge {
        MathBinOp inner;
        MathBinOp outer;
        MathBinOp result;
        std::string_view combine;
    };
    // Traced by row: (a - 2) - 3 = a - 5, (a + 2) + 3 = a + 5, (a + 5) - 3 = a + 2 and (a - 5) + 3
    // = a - 2. The difference may be negative: (a + 2) - 5 gives a + (-3), which the sign rules
    // below turn into a - 3.
    constexpr Merge kMerges[] = {{MathBinOp::Sub, MathBinOp::Sub, MathBinOp::Sub, "+"},
                                 {MathBinOp::Add, MathBinOp::Add, MathBinOp::Add, "+"},
                                 {MathBinOp::Add, MathBinOp::Sub, MathBinOp::Add, "-"},
                                 {MathBinOp::Sub, MathBinOp::Add, MathBinOp::Sub, "-"}};
    for (const Merge& m : kMerges) {
        // The constants are matched as right operands only.
        Expr lhs = bin(bin(v("a"), m.inner, scalar("c1")), m.outer, scalar("c2"));
        // The second condition withholds the merge when the combined constant would not be held
        // exactly, so that combining never prints a rounded number.
        TOVELIN_TRY(rewrite(egraph, rs, std::move(lhs), bin(v("a"), m.result, scalar("r")),
                             engine::moved_list<Fact>(computed("r", m.combine, v("c1"), v("c2")),
                                                      engine::held_exactly(Symbol("r")))));
    }
    // a + (-b) = a - b; a - (-b) = a + b.
    const Symbol b("b");
    // These two rules deal with negated operands; negative literals have rules of their own
    // further down.
    TOVELIN_TRY(rewrite(egraph, rs, bin(v("a"), MathBinOp::Add, engine::prim_call_pattern(engine::MathPrimOp::Neg, b)),
                         bin(v("a"), MathBinOp::Sub, v("b"))));
    TOVELIN_TRY(rewrite(egraph, rs, bin(v("a"), MathBinOp::Sub, engine::prim_call_pattern(engine::MathPrimOp::Neg, b)),
                         bin(v("a"), MathBinOp::Add, v("b"))));
    // (-1) a = -a.
    TOVELIN_TRY(rewrite(egraph, rs,
                         bin(engine::scalar_pattern(engine::payload_literal_pattern(-1.0)), MathBinOp::Mul, v("a")),
                         engine::neg_pattern(v("a"))));
    // A negative literal is dear to print.
    {
        auto query = engine::moved_list<Fact>(
            engine::eq_fact(v("t"), scalar("c1")),
            engine::holds_fact(expr_call("<", engine::moved_list<Expr>(v("c1"), engine::payload_literal_pattern(0.0)))));
        // The cost is recorded for the payload, so it applies wherever that literal occurs. In a +
        // (-3) it makes a - 3 the cheaper choice, but a negative literal without another form is
        // still extracted. The table is named by a string that has to agree with the engine's name
        // for it.
        auto cost = engine::set_action("cost_table_Scalar", engine::moved_list<Expr>(v("c1")),
                                       zarnic::core::expr_int(1000));
        TOVELIN_TRY(rule(egraph, rs, std::move(query), engine::moved_list<Action>(std::move(cost))));
    }
    // For c1 < 0: c1 a = -(|c1| a), a + c1 = a - |c1|, a - c1 = a + |c1|.
    TOVELIN_TRY(rewrite(egraph, rs, bin(scalar("c1"), MathBinOp::Mul, v("a")),
                         engine::neg_pattern(bin(scalar("pos_c1"), MathBinOp::Mul, v("a"))), negative_c1()));
    // With c1 = -3, a + (-3) gains a - 3, and the next rule gives a + 3 for a - (-3).
    TOVELIN_TRY(rewrite(egraph, rs, bin(v("a"), MathBinOp::Add, scalar("c1")),
                         bin(v("a"), MathBinOp::Sub, scalar("pos_c1")), negative_c1()));
    TOVELIN_TRY(rewrite(egraph, rs, bin(v("a"), MathBinOp::Sub, scalar("c1")),
                         bin(v("a"), MathBinOp::Add, scalar("pos_c1")), negative_c1()));
    // a + (x - y) = (a + x) - y; a - (x - y) = (a - x) + y.
    TOVELIN_TRY(rewrite(egraph, rs, bin(v("a"), MathBinOp::Add, bin(v("x"), MathBinOp::Sub, v("y"))),
                         bin(bin(v("a"), MathBinOp::Add, v("x")), MathBinOp::Sub, v("y"))));
    // The subtraction flips both inner signs: a - (x - 2) becomes (a - x) + 2.
    return rewrite(egraph, rs, bin(v("a"), MathBinOp::Sub, bin(v("x"), MathBinOp::Sub, v("y"))),
                   bin(bin(v("a"), MathBinOp::Sub, v("x")), MathBinOp::Add, v("y")));
}

}  // namespace tovelin::latex
