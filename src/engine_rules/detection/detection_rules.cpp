// engine_rules/detection/detection_rules.cpp - the detection relations, the
// propagation rules and the detection schedule.
#include "engine_rules/detection/detection_rules.h"

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "ast/operators.h"
#include "ast/scalar.h"
#include "engine_rules/rule_helpers.h"
#include "engine_rules/rules/algebraic_rules.h"
#include "engine_rules/rules/constant_folding.h"
#include "engine_rules/rules/facts.h"
#include "engine_rules/rules/shape_rules.h"
#include "engine_rules/rules/typing_rules.h"
#include "engine_rules/terms/patterns.h"
#include "engine_rules/vocabulary/declaration_steps.h"
#include "zarnic/core/prelude.h"

namespace tovelin::engine {

namespace {

namespace core = zarnic::core;
using zarnic::Action;
using zarnic::Expr;
using zarnic::Fact;

// Builds the rules that find one-hot and SOS1 structures as queries and actions over a shared
// engine, and hands them to an e-graph one command at a time. Facts flow upwards: types and free
// variables yield variable sets for sums, the sets are shown to be binary, and a comparison with 1
// over such a set becomes a hint. For SOS1 a second chain walks the same binary set and collects
// the big-M constraints that allow bounded variables to replace it. Relations have to be declared
// before the rules that use them, and the schedule built at the end decides how often each rule
// set fires.
Expr det_var(std::string_view name) { return core::expr_var(name); }

Expr det_call(std::string_view head, std::vector<Expr> args) { return core::expr_call(head, std::move(args)); }

//! (relation args...) as a query atom.
Fact holds(std::string_view relation, std::vector<Expr> args) { return holds_fact(det_call(relation, std::move(args))); }

//! (type_of e).
Expr type_of(Expr e) { return det_call(kTypeOf, expr_list(std::move(e))); }

//! (ScalarTy (Binary) (Dynamic)): the type of a binary decision variable.
Expr binary_decision_type() { return scalar_ty_pattern(ast::ScalarKind::Binary, ast::Stage::Dynamic); }

// Stands for an empty condition list in a fold, so that a query can ask for a sum taken directly
// over a collection.
Expr det_nil_conditions() { return det_call("NilConditions", {}); }

// One rule waiting to be added: when every atom of `query` matches, `action` runs with the
// variables the query bound. The name is a view, so its text must outlive the rule; the builders
// below pass string literals.
struct PropagationRule {
    std::string_view name;
    std::vector<Fact> query;
    Action action;
};

// The rules that add_constraint_propagation_rules adds ahead of its stream rewrite. A Symbol given
// to a pattern helper and a det_var of the same text are one pattern variable: `bs_l` in the union
// pattern below is the `bs_l` that the all_binary_vars atom tests. Renaming one spelling alone
// would cut that join.
std::vector<PropagationRule> rules_before_rewrite() {
    const Symbol vs("v");
    const Symbol subs("subs");
    const Symbol bs_l("bs_l");
    const Symbol bs_r("bs_r");
    std::vector<PropagationRule> rules;
    rules.reserve(7);
    // A registered constraint holds.
    rules.push_back({"constraint_source_to_have", fact_list(eq_fact(det_var("sources"), det_call(kConstraintSources, expr_list(det_var("c"))))),
                     insert_action(kHave, expr_list(det_var("c")))});
    // Collections are set-like over their elements, whatever their shape or keys.
    rules.push_back({"set_like_of_set", fact_list(eq_fact(det_var("t"), stream_ty_pattern(det_var("ty")))),
                     insert_action(kSetLikeOf, expr_list(det_var("t"), det_var("ty")))});
    // The three rules from here differ from the first one just in the type pattern. The shape
    // variables `spec`, `j` and `k` are bound but left out of the fact, so later rules can ask for
    // an element type without knowing the container.
    rules.push_back({"set_like_of_array_like", fact_list(eq_fact(det_var("t"), array_like_ty_pattern(det_var("ty"), det_var("spec"), det_var("j")))),
                     insert_action(kSetLikeOf, expr_list(det_var("t"), det_var("ty")))});
    rules.push_back({"set_like_of_total_dict", fact_list(eq_fact(det_var("t"), total_dict_ty_pattern(det_var("ty"), det_var("k")))),
                     insert_action(kSetLikeOf, expr_list(det_var("t"), det_var("ty")))});
    rules.push_back({"set_like_of_partial_dict", fact_list(eq_fact(det_var("t"), partial_dict_ty_pattern(det_var("ty"), det_var("k")))),
                     insert_action(kSetLikeOf, expr_list(det_var("t"), det_var("ty")))});
    // A binary decision variable, bare or directly subscripted, is a set of binary variables.
    rules.push_back({"all_binary_vars_single_var",
                     fact_list(eq_fact(det_var("t"), fvar_pattern(vs)), eq_fact(type_of(det_var("t")), binary_decision_type())),
                     insert_action(kAllBinaryVars, expr_list(vars_var_exprs_pattern(vs, {})))});
    // The type is asked of the whole subscripted term, not of the variable under it. For a
    // two-dimensional binary x, x[i, j] has the scalar type and matches, while x[i] is still a
    // collection and does not.
    rules.push_back({"all_binary_vars_subscript_of_single_var",
                     fact_list(eq_fact(det_var("t"), subscript_pattern_var(fvar_pattern(vs), subs)),
                           eq_fact(type_of(det_var("t")), binary_decision_type())),
                     insert_action(kAllBinaryVars, expr_list(vars_var_pattern(vs, subs)))});
    // The union term must already exist, which sum_of_vars_add sees to; this rule builds no new
    // sets. Both halves have to be known as binary, so one integer variable on either side keeps
    // the whole union out of the relation.
    rules.push_back({"all_binary_vars_union",
                     fact_list(eq_fact(det_var("var"), vars_union_pattern(bs_l, bs_r)), holds(kAllBinaryVars, expr_list(det_var("bs_l"))),
                           holds(kAllBinaryVars, expr_list(det_var("bs_r")))),
                     insert_action(kAllBinaryVars, expr_list(det_var("var")))});
    return rules;
}

// The rules added after the stream rewrite. They lift the binary test to families and whole
// collections, and compute sum_of_vars bottom up: scalar variables give the leaves, then folds and
// additions combine the values of their operands.
std::vector<PropagationRule> rules_after_rewrite() {
    const Symbol vs("v");
    const Symbol subs("subs");
    const Symbol conds("conds");
    const Symbol x("x");
    const Symbol ext("ext");
    const Symbol bs_l("bs_l");
    const Symbol bs_r("bs_r");
    std::vector<PropagationRule> rules;
    rules.reserve(7);
    // The conditions play no part in the test: they select which instances occur, and the body `x`
    // already stands for each of them.
    rules.push_back({"all_binary_vars_family",
                     fact_list(eq_fact(det_var("var"), vars_family_pattern(conds, x)), holds(kAllBinaryVars, expr_list(det_var("x")))),
                     insert_action(kAllBinaryVars, expr_list(det_var("var")))});
    // A variable whose type is a collection of binary decision scalars.
    rules.push_back({"all_binary_vars_set",
                     fact_list(eq_fact(det_var("t"), fvar_pattern(vs)),
                           holds(kSetLikeOf, expr_list(type_of(det_var("t")), binary_decision_type()))),
                     insert_action(kAllBinaryVars, expr_list(vars_stream_pattern(vs)))});
    // Sums of global decision variables of any kind, each with coefficient one.
    rules.push_back({"sum_of_vars_single_var",
                     fact_list(eq_fact(det_var("var"), fvar_pattern(vs)),
                           eq_fact(type_of(det_var("var")), scalar_ty_pattern(det_var("kind"), ast::Stage::Dynamic))),
                     set_action(kSumOfVars, expr_list(det_var("var")), vars_var_exprs_pattern(vs, {}))});
    // The subscripts are carried into the set as they stand, so y[i] and y[j] give different
    // leaves even though the variable is the same.
    rules.push_back({"sum_of_vars_subscript_of_single_var",
                     fact_list(eq_fact(det_var("var"), subscript_pattern_var(fvar_pattern(vs), subs)),
                           eq_fact(type_of(det_var("var")), scalar_ty_pattern(det_var("kind"), ast::Stage::Dynamic))),
                     set_action(kSumOfVars, expr_list(det_var("var")), vars_var_pattern(vs, subs))});
    // Needs the body's own sum_of_vars first, then wraps it in the fold's conditions. For the sum
    // of y[i] over i in I, the body gives the set of y at [i], and the fold gives the family of
    // that set under the condition i in I.
    rules.push_back({"sum_of_vars_sum",
                     fact_list(eq_fact(det_var("e"), fold_pattern_with_conditions(ast::OverloadedFoldOp::Sum, det_var("conds"), x, ext)),
                           eq_fact(det_var("bs"), det_call(kSumOfVars, expr_list(det_var("x"))))),
                     set_action(kSumOfVars, expr_list(det_var("e")), vars_family_pattern(conds, Symbol("bs")))});
    // Covers a sum over a collection variable without conditions. Its body `x` has a collection
    // type, so sum_of_vars_single_var, which asks for a scalar type, supplies no value for
    // sum_of_vars_sum to build on. The first two atoms share `x`, which forces the folded body to
    // be the bare variable itself.
    rules.push_back({"sum_of_vars_set_like",
                     fact_list(eq_fact(det_var("x"), fvar_pattern(vs)),
                           eq_fact(det_var("e"), fold_pattern_with_conditions(ast::OverloadedFoldOp::Sum, det_nil_conditions(), x, ext)),
                           holds(kSetLikeOf, expr_list(type_of(det_var("x")), dynamic_scalar_ty_pattern()))),
                     set_action(kSumOfVars, expr_list(det_var("e")), vars_stream_pattern(vs))});
    // Both operands need a value. For (x + y) + z the inner addition gives union(x, y) and the
    // outer one union(union(x, y), z). Products and constants have no sum_of_vars rule here, which
    // is what keeps every coefficient at one.
    rules.push_back({"sum_of_vars_add",
                     fact_list(eq_fact(det_var("e"), bin_pattern_vars(MathBinOp::Add, Symbol("l"), Symbol("r"))),
                           eq_fact(det_var("bs_l"), det_call(kSumOfVars, expr_list(det_var("l")))),
                           eq_fact(det_var("bs_r"), det_call(kSumOfVars, expr_list(det_var("r"))))),
                     set_action(kSumOfVars, expr_list(det_var("e")), vars_union_pattern(bs_l, bs_r))});
    return rules;
}

// Takes the rules by value and moves each query and action into its engine command, so the vector
// is spent afterwards. Every rule goes into DETECTION_PREDICATES, whichever builder it came from.
Result<void, ZarnicConversionError> add_rules(core::EGraph& egraph, std::vector<PropagationRule> rules) {
    for (PropagationRule& rule : rules) {
        std::vector<Action> actions;
        actions.push_back(std::move(rule.action));
        auto added = add_rule_to_ruleset(egraph, rule.name, kDetectionPredicatesRuleset, std::move(rule.query),
                                         std::move(actions));
        if (auto r = command_done(std::move(added)); !r.ok()) return r;
    }
    return {};
}

//! (Scalar (f64_with_fin_f64_ops 1.0)) compared with the pattern variable `lhs`.
Expr sum_compared_with_one(MathBinOp op) { return bin_pattern_lit_rhs(op, det_var("lhs"), 1.0); }

//! The four atoms of a sum of binary variables compared with 1: the
//! constraint's sources, its comparison, the sum's variables bs, all binary.
std::vector<Fact> binary_sum_query(MathBinOp op) {
    // The atoms join on shared names: `c` ties the comparison to its sources, `lhs` ties it to its
    // variable set and `bs` ties that set to the binary test. A comparison without
    // constraint_sources does not match even if it has the right form. Actions may use `sources`,
    // `bs`, `c` and `lhs`, so those names are part of the contract with the callers.
    return fact_list(eq_fact(det_var("sources"), det_call(kConstraintSources, expr_list(det_var("c")))),
                 eq_fact(det_var("c"), sum_compared_with_one(op)), eq_fact(det_var("bs"), det_call(kSumOfVars, expr_list(det_var("lhs")))),
                 holds(kAllBinaryVars, expr_list(det_var("bs"))));
}

//! (partial_sos1_candidate b c).
Expr sos1_candidate(Expr binary, Expr bounded) { return det_call(kPartialSos1Candidate, expr_list(std::move(binary), std::move(bounded))); }

//! The first five atoms of a leaf candidate: bs is the binary variable's set
//! (given), all binary; the big-M comparison `bounded` <= ?M * `binary` has
//! sources; 0 <= `bounded` and `bounded` <= ?M are known.
std::vector<Fact> big_m_leaf_query(Expr binary_set, const std::function<Expr()>& bounded,
                                   const std::function<Expr()>& binary) {
    // `?M` occurs in both the big-M comparison and the upper bound, so the two must agree. For c
    // <= 5 * x the known facts have to include 0 <= c and c <= 5; knowing just c <= 7 does not
    // match. `bounded` is a factory because the pattern is needed three times, each as an
    // expression of its own. Callers append the atom that picks a constraint out of `sources`.
    return fact_list(eq_fact(det_var("bs"), std::move(binary_set)), holds(kAllBinaryVars, expr_list(det_var("bs"))),
                 eq_fact(det_var("sources"), det_call(kConstraintSources,
                                            expr_list(bin_pattern(MathBinOp::Leq, bounded(),
                                                              bin_pattern(MathBinOp::Mul, det_var("?M"), binary()))))),
                 holds_fact(have_pattern(bin_pattern_lit_lhs(MathBinOp::Leq, bounded(), 0.0))),
                 holds_fact(have_pattern(bin_pattern(MathBinOp::Leq, bounded(), det_var("?M")))));
}

// The first rule reports the binary hint, the next three make candidates for single variables, the
// union and family rules combine candidates along the shape of the binary set, and the last joins
// the result to the hint. The candidate's two sets therefore have the same union and family
// structure, with each binary leaf replaced by its bounded partner.
std::vector<PropagationRule> sos1_rules() {
    const Symbol x("x");
    const Symbol c("c");
    const Symbol is("is");
    const Symbol js("js");
    auto scalar_c = [&] { return fvar_pattern(c); };
    auto scalar_x = [&] { return fvar_pattern(x); };
    auto subscripted_c = [&] { return subscript_pattern_var(fvar_pattern(c), js); };
    auto subscripted_x = [&] { return subscript_pattern_var(fvar_pattern(x), is); };
    // Candidates are written with set_action because the relation is a function: the two variable
    // sets are the key and the constraint instances are the value.
    auto set_candidate = [](Expr binary, Expr bounded, Expr instances) {
        return set_action(kPartialSos1Candidate, expr_list(std::move(binary), std::move(bounded)), std::move(instances));
    };
    std::vector<PropagationRule> rules;
    rules.reserve(7);
    // Puts the empty instance set in the second field. sos1-from-candidate looks for exactly that
    // mark to tell this hint from those with bounded variables.
    rules.push_back({"sos1-binary", binary_sum_query(MathBinOp::Leq),
                     insert_action(kHintDetected,
                                   expr_list(sos1_hint_pattern(det_var("sources"), constrs_empty_pattern(), det_var("bs"))))});
    {
        // For a bare pair c and x whose constraint comes from an indexed family: the source's
        // domain is instantiated, and its `insts` become the subscripts of the recorded constraint
        // instance.
        std::vector<Fact> query = big_m_leaf_query(vars_var_exprs_pattern(x, {}), scalar_c, scalar_x);
        query.push_back(holds_fact(det_call("set-contains", expr_list(det_var("sources"), constraint_source_pattern(
                                                                                 det_var("name"), instantiated_domain_pattern(det_var("insts")))))));
        rules.push_back({"sos1-candidate-single-var-instance", std::move(query),
                         set_candidate(det_var("bs"), vars_var_exprs_pattern(c, {}),
                                       constrs_instance_pattern(constraint_instance_pattern(det_var("name"), det_var("insts"))))});
    }
    {
        // The same pair for a constraint stated once. Its domain carries no subscripts, so the
        // recorded instance gets an empty list. The two rules are split by the kind of domain, and
        // a source with a family domain matches neither.
        std::vector<Fact> query = big_m_leaf_query(vars_var_exprs_pattern(x, {}), scalar_c, scalar_x);
        query.push_back(holds_fact(
            det_call("set-contains", expr_list(det_var("sources"), constraint_source_pattern(det_var("name"), single_domain_pattern())))));
        rules.push_back({"sos1-candidate-single-var-single", std::move(query),
                         set_candidate(det_var("bs"), vars_var_exprs_pattern(c, {}),
                                       constrs_instance_pattern(constraint_instance_pattern(det_var("name"), exprs_list_pattern({}))))});
    }
    {
        // `is` and `js` are separate variables, so x and c may be subscripted differently, as in
        // c[j] <= M * x[i, j]. Each list goes into the set of its own variable, while the
        // constraint's subscripts come from `insts`.
        std::vector<Fact> query = big_m_leaf_query(vars_var_pattern(x, is), subscripted_c, subscripted_x);
        // Matching the source term as `inst_target` binds `name` and `insts`; the membership test
        // after it then ties that source to this comparison.
        query.push_back(
            eq_fact(det_var("inst_target"), constraint_source_pattern(det_var("name"), instantiated_domain_pattern(det_var("insts")))));
        query.push_back(holds_fact(det_call("set-contains", expr_list(det_var("sources"), det_var("inst_target")))));
        rules.push_back({"sos1-candidate-single-var-subscripted", std::move(query),
                         set_candidate(det_var("bs"), vars_var_pattern(c, js),
                                       constrs_instance_pattern(constraint_instance_pattern(det_var("name"), det_var("insts"))))});
    }
    // Both halves must have a candidate. If x1 is paired with y1 by constraint A and x2 with y2 by
    // constraint B, then union(x1, x2) is paired with union(y1, y2) and the value is the union of
    // the two instances. A binary variable without a partner leaves the whole union without a
    // candidate.
    rules.push_back({"sos1-candidate-union",
                     fact_list(eq_fact(det_var("bs"), vars_union_pattern(Symbol("bs_l"), Symbol("bs_r"))),
                           eq_fact(det_var("insts_l"), sos1_candidate(det_var("bs_l"), det_var("cs_l"))),
                           eq_fact(det_var("insts_r"), sos1_candidate(det_var("bs_r"), det_var("cs_r")))),
                     set_candidate(det_var("bs"), vars_union_pattern(Symbol("cs_l"), Symbol("cs_r")),
                                   constrs_union_pattern(det_var("insts_l"), det_var("insts_r")))});
    // The same conditions wrap the bounded set and the constraint instances, so one candidate for
    // the body covers every member of the family.
    rules.push_back({"sos1-candidate-family",
                     fact_list(eq_fact(det_var("bs"), vars_family_pattern(Symbol("conds"), Symbol("body"))),
                           eq_fact(det_var("insts"), sos1_candidate(det_var("body"), det_var("cs")))),
                     set_candidate(det_var("bs"), vars_family_pattern(Symbol("conds"), Symbol("cs")),
                                   constrs_family_pattern(det_var("conds"), det_var("insts")))});
    // The shared `bs` requires the candidate to cover exactly the set of the binary hint.
    // Requiring `empty` keeps derived hints from serving as input: candidate values are built from
    // instances, unions and families, not from the empty set. The binary hint stays in place
    // beside the new one.
    rules.push_back({"sos1-from-candidate",
                     fact_list(holds(kHintDetected, expr_list(sos1_hint_pattern(det_var("bin_srcs"), det_var("empty"), det_var("bs")))),
                           eq_fact(det_var("empty"), constrs_empty_pattern()),
                           eq_fact(det_var("big_m_insts"), sos1_candidate(det_var("bs"), det_var("cs")))),
                     insert_action(kHintDetected,
                                   expr_list(sos1_hint_pattern(det_var("bin_srcs"), det_var("big_m_insts"), det_var("cs"))))});
    return rules;
}

// Adds what is absent, so the declaring and the rule-adding entry points can both call it on one
// e-graph.
Result<void, ZarnicConversionError> ensure_detection_rulesets(core::EGraph& egraph) {
    for (std::string_view ruleset : {kConstraintPropagationRuleset, kDetectionPredicatesRuleset}) {
        if (auto r = command_done(add_ruleset_if_absent(egraph, ruleset)); !r.ok()) return r;
    }
    return {};
}

SchedulePlan run(std::string_view ruleset) { return SchedulePlan{SchedulePlan::Run{std::string(ruleset), std::nullopt}}; }

SchedulePlan saturate(std::string_view ruleset) {
    return SchedulePlan{SchedulePlan::Saturate{Box<SchedulePlan>(run(ruleset))}};
}

}  // namespace

Result<void, ZarnicConversionError> declare_detection_relations(core::EGraph& egraph) {
    if (auto r = ensure_detection_rulesets(egraph); !r.ok()) return r;
    const std::string expr_sort = tv_expr_sort_name();
    const std::string type_sort = tv_type_sort_name();
    if (auto r = command_done(core::add_relation(egraph, kHintDetected, {std::string(kConstraintHintSort)})); !r.ok())
        return r;
    // The merge keeps every origin when one comparison is recorded twice: sources {A} and {B} for
    // the same x + y <= 1 become {A, B}, and a hint on it then names both constraints.
    auto sources = core::add_function(egraph, kConstraintSources,
                                      zarnic::Schema{{expr_sort}, std::string(kConstraintSourcesSort)},
                                      det_call("set-union", expr_list(det_var("old"), det_var("new"))));
    if (auto r = command_done(std::move(sources)); !r.ok()) return r;
    // Equal sums can be read as different set terms, for instance union(x, y) from x + y and
    // union(y, x) from y + x. With `new` as the merge the later value replaces the earlier one
    // instead of being a conflict.
    auto sums = core::add_function(egraph, kSumOfVars, zarnic::Schema{{expr_sort}, std::string(kVariablesSort)}, det_var("new"));
    if (auto r = command_done(std::move(sums)); !r.ok()) return r;
    if (auto r = command_done(core::add_relation(egraph, kAllBinaryVars, {std::string(kVariablesSort)})); !r.ok())
        return r;
    return command_done(core::add_relation(egraph, kSetLikeOf, {type_sort, type_sort}));
}

Result<void, ZarnicConversionError> declare_hint_relations(core::EGraph& egraph, HintKind kind) {
    switch (kind) {
        case HintKind::OneHot:
            return {};
        case HintKind::Sos1: {
            // The key holds both sets, so one binary set may have several rows. If c1 and c2 are
            // each tied to x, both pairs stand side by side, and the `old` merge matters just for
            // a repeated pair.
            const std::string variables(kVariablesSort);
            auto added = core::add_function(egraph, kPartialSos1Candidate,
                                            zarnic::Schema{{variables, variables}, std::string(kConstraintInstancesSort)},
                                            det_var("old"));
            return command_done(std::move(added));
        }
    }
    return {};
}

Result<void, ZarnicConversionError> add_hint_rules(core::EGraph& egraph, HintKind kind) {
    switch (kind) {
        case HintKind::OneHot: {
            if (auto r = command_done(add_ruleset_if_absent(egraph, kDetectionPredicatesRuleset)); !r.ok()) return r;
            std::vector<PropagationRule> rules;
            // Shares its query with sos1-binary and differs in the operator: x + y == 1 is matched
            // here, x + y <= 1 there.
            rules.push_back({"one-hot-rule", binary_sum_query(MathBinOp::Eql),
                             insert_action(kHintDetected, expr_list(one_hot_hint_pattern(det_var("sources"), det_var("bs"))))});
            return add_rules(egraph, std::move(rules));
        }
        case HintKind::Sos1:
            return add_rules(egraph, sos1_rules());
    }
    return {};
}

Result<void, ZarnicConversionError> add_constraint_propagation_rules(core::EGraph& egraph) {
    if (auto r = ensure_detection_rulesets(egraph); !r.ok()) return r;
    if (auto r = add_rules(egraph, rules_before_rewrite()); !r.ok()) return r;
    // A family without conditions over one bare variable is that variable's stream.
    const Symbol x("x");
    // A factory because the pattern is needed twice, in the query and as the left side of the
    // rewrite.
    auto family = [&] { return vars_family_conditions_pattern({}, vars_var_exprs_pattern(x, {})); };
    // Makes the two spellings of a whole collection equal in the engine. An all_binary_vars fact
    // found for the stream then also holds for the condition-free family, and rules that ask for
    // either form meet.
    auto rewrite = add_rewrite_to_ruleset(egraph, kDetectionPredicatesRuleset, fact_list(eq_fact(det_var("t"), family())), family(),
                                          vars_stream_pattern(x));
    if (auto r = command_done(std::move(rewrite)); !r.ok()) return r;
    return add_rules(egraph, rules_after_rewrite());
}

// Has to be kept in step with build_detection_schedule by hand: a rule set added there is missing
// here until it is listed. The array is static, so the returned span stays valid.
std::span<const std::string_view> detection_schedule_rulesets() {
    static constexpr std::string_view kRulesets[] = {
        kUniverseRuleset,       kModelAnalysisRuleset,         kShapeComputationRuleset, kPropagationRuleset,
        kConstraintPropagationRuleset, kConstantFoldingRuleset, kDetectionPredicatesRuleset};
    return kRulesets;
}

// build_detection_schedule loops over this list, so an entry added here is also run through the
// scheduler.
std::span<const std::string_view> detection_scheduled_rulesets() {
    static constexpr std::string_view kRulesets[] = {kBasicAlgebraicRuleset};
    return kRulesets;
}

// Builds the plan from the inside out: one pass, then the loop around it with its preparation,
// then the root that introduces the scheduler. Shape computation is part of the preparation alone
// and is not repeated in the passes.
SchedulePlan build_detection_schedule(std::string_view scheduler, const BackOffSettings& settings,
                                      std::optional<uint64_t> max_iter) {
    SchedulePlan::Seq pass;
    pass.plans.reserve(7);
    for (std::string_view ruleset : {kUniverseRuleset, kModelAnalysisRuleset, kPropagationRuleset,
                                     kConstraintPropagationRuleset, kConstantFoldingRuleset}) {
        pass.plans.push_back(saturate(ruleset));
    }
    for (std::string_view ruleset : detection_scheduled_rulesets()) {
        pass.plans.push_back(SchedulePlan{SchedulePlan::RunWith{Symbol(scheduler), std::string(ruleset), std::nullopt}});
    }
    // A single step, placed last so that it sees what the other rule sets derived in this pass.
    // Longer derivations thus spread over passes. If a step finds its matches before applying
    // them, x + y <= 1 needs four: the leaves, their union, the union's binary fact, then the
    // hint. A small `max_iter` can therefore end the run before a deeply nested sum is reported.
    pass.plans.push_back(run(kDetectionPredicatesRuleset));

    SchedulePlan::Seq body;
    body.plans.reserve(4);
    body.plans.push_back(saturate(kUniverseRuleset));
    body.plans.push_back(saturate(kModelAnalysisRuleset));
    body.plans.push_back(saturate(kShapeComputationRuleset));
    SchedulePlan loop{std::move(pass)};
    // Tests whether a limit was given, not its value: a `max_iter` of 0 asks for zero passes and
    // does not fall through to saturation.
    if (max_iter) {
        body.plans.push_back(SchedulePlan{SchedulePlan::Repeat{Box<SchedulePlan>(std::move(loop)), *max_iter}});
    } else {
        body.plans.push_back(SchedulePlan{SchedulePlan::Saturate{Box<SchedulePlan>(std::move(loop))}});
    }

    SchedulePlan::Seq root;
    root.plans.reserve(2);
    // The scheduler has to be introduced before the body, because the run-with step inside the
    // loop refers to it by this name.
    root.plans.push_back(SchedulePlan{SchedulePlan::LetScheduler{std::string(scheduler), settings}});
    root.plans.push_back(SchedulePlan{std::move(body)});
    return SchedulePlan{std::move(root)};
}

}  // namespace tovelin::engine
