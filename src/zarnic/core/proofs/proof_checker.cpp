// zarnic/core/proofs/proof_checker.cpp - evaluation on terms, validation, checking.
#include "zarnic/core/proofs/proof_checker.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "common/internal_error.h"
#include "zarnic/core/proofs/post_order.h"
#include "zarnic/core/term_validators.h"
#include "zarnic/frontend/print_tree.h"
#include "zarnic/frontend/symbol_gen.h"

namespace tovelin::zarnic::core {

namespace {

using Kind = ProofCheckErrorKind;

// Used where a precondition of the checker does not hold, as opposed to a proof that is merely
// wrong. It throws and so skips the CheckResult path: callers that handle just the error result
// will not see these.
[[noreturn]] void broken(const std::string& message) { throw InternalError(message); }

// Wraps the error so that it converts to any CheckResult<T>, which lets functions with different
// value types share one way to return a failure. The fields must follow the order given for the
// kind in the error list.
Err<ProofCheckError> fail(Kind kind, std::vector<std::string> fields) {
    return Err{ProofCheckError(kind, std::move(fields))};
}

// For plain integers such as term ids, sizes and child indexes. Proof ids are a class type and
// take the overload below, which prints their index.
template <typename T>
std::string num(T v) {
    return std::to_string(v);
}
std::string num(ProofId id) { return std::to_string(id.index()); }

// Prints the fact as written in the rule, with its variables unreplaced. Messages that need the
// values show the substitution or the evaluated terms next to it.
std::string fact_text(const ResolvedFact& fact) {
    std::string out;
    print_fact(out, fact);
    return out;
}

// True for a function of subtype Custom, as opposed to a constructor. The difference matters
// because a custom function's row is represented as a term with the output as its last child, so a
// call in a rule body has one argument fewer than the term it matches.
bool is_custom_call(const ResolvedExpr& e) {
    return e.is_call() && e.head().is_func() && e.head().func_type()->subtype == FunctionSubtype::Custom;
}

//! A call of a primitive that builds a container of an eq-container sort.
bool is_container_call(const ResolvedExpr& e) {
    return e.is_call() && !e.head().is_func() && e.head().output()->is_eq_container_sort();
}

// One container call at the top of either side is enough. Such a fact is evaluated during the
// check and not backed by a premise proof, though it still occupies a slot in the premise list, so
// facts and premises keep the same positions.
bool is_side_condition(const ResolvedFact& fact) {
    if (const auto* eq = std::get_if<ResolvedFact::Eq>(&fact.node))
        return is_container_call(eq->left) || is_container_call(eq->right);
    return is_container_call(std::get<ResolvedFact::Holds>(fact.node).expr);
}

//! The rule named `name`; `at`, when given, receives the position of its command.
const ResolvedRule* find_rule(ProofProgram program, std::string_view name, size_t* at = nullptr) {
    // Scans the commands in order and takes the first match. The position written to `at` is later
    // compared with the positions of globals, so it must be the index in the whole program and not
    // a count of rules. With no match `at` is left untouched. The returned pointer refers into the
    // program, which must outlive it.
    for (size_t i = 0; i < program.size(); ++i)
        if (const auto* r = std::get_if<ResolvedNormRule>(&program[i].node); r != nullptr && r->rule.name == name) {
            if (at != nullptr) *at = i;
            return &r->rule;
        }
    return nullptr;
}

// Sorted so that the message does not depend on the map's iteration order. The views point at the
// keys of `subst`, which stays unchanged until the text is joined.
std::string available_names(const Substitution& subst) {
    std::vector<std::string_view> names;
    names.reserve(subst.size());
    for (const auto& [name, term] : subst) names.push_back(name);
    std::sort(names.begin(), names.end());
    return fmt::format("{}", fmt::join(names, ", "));
}

//! Adds (t, t) for every term reachable from `root`, each visited once.
void add_reflexive_pairs(const TermDag& dag, TermId root, EstablishedSet& out) {
    // Terms share subterms, so one may be reached by several paths. The failed insert of (t, t)
    // doubles as the visited test and keeps the walk linear. It also stops at a term whose pair
    // was already in `out`, which relies on that term's children having been added along with it.
    std::vector<TermId> stack{root};
    while (!stack.empty()) {
        const TermId t = stack.back();
        stack.pop_back();
        if (!out.emplace(t, t).second) continue;
        for (TermId c : dag.children(t)) stack.push_back(c);
    }
}

// Tells eval_expr which rules apply. A query must not contain a custom function call, since body
// facts handle those separately, and a missing validator there is an ordinary error. An action may
// call functions, and a missing validator there is an internal error.
enum class Side : uint8_t { Query, Action };

//! Evaluates `e` bottom-up on an explicit stack (rule expressions can be deep).
CheckResult<TermId> eval_expr(ProofStore& store, std::string_view rule_name, const ResolvedExpr& e,
                              const Substitution& subst, Side side) {
    TermDag& dag = store.termdag;
    // Operand stack. A node takes its arguments off the end and pushes one result, so a finished
    // walk leaves exactly the root's value. For (f 1 (g x)) it holds [1], then [1, x], then [1,
    // g(x)], and last [f(1, g(x))].
    std::vector<TermId> values;
    std::optional<ProofCheckError> error;
    visit_expr_post_order(e, [&](const ResolvedExpr& node) {
        // The visitor has no way to end the walk, so after a failure the remaining nodes are
        // skipped here. Without this a parent would take arguments that were never pushed.
        if (error) return;
        switch (node.kind()) {
            case ResolvedExpr::Kind::Var: {
                auto it = subst.find(node.var_name().name);
                if (it == subst.end()) {
                    error = ProofCheckError(Kind::UnboundVariable,
                                            {std::string(rule_name), node.var_name().name, available_names(subst)});
                    return;
                }
                values.push_back(it->second);
                return;
            }
            case ResolvedExpr::Kind::Lit: values.push_back(dag.lit(node.literal())); return;
            case ResolvedExpr::Kind::Call: break;
        }
        const size_t n = node.args().size();
        // The arguments sit at the end in left-to-right order, because post-order pushed them that
        // way. They are copied out before the stack is shortened.
        const std::vector<TermId> args(values.end() - static_cast<ptrdiff_t>(n), values.end());
        values.resize(values.size() - n);
        const ResolvedCall& head = node.head();
        if (head.is_func()) {
            // Reaching this means the rule is not in proof normal form. A custom call at the top
            // left of an equality is taken apart by check_premise_fact and does not get here, only
            // its arguments do.
            if (side == Side::Query && head.func_type()->subtype == FunctionSubtype::Custom)
                broken(fmt::format("Custom function {} should not appear in expression evaluation during proof "
                                   "checking. Functions should be in proof normal form: (= (function args...) "
                                   "output_var)",
                                   head.name()));
            // The call is not looked up anywhere: its value is simply the application term. For a
            // constructor that is the term itself, and for a Set action it is the function's row.
            values.push_back(dag.app(head.name(), args));
            return;
        }
        const ValidatorRef& validator = head.primitive().prim_with_id.validator;
        if (validator == nullptr) {
            if (side == Side::Action) broken("Expected primitive to have validator since proof mode is enabled");
            error = ProofCheckError(Kind::PrimitiveNoValidator, {std::string(head.name())});
            return;
        }
        // The validator computes the primitive's result on terms. An empty result means it rejects
        // these arguments, and the proof fails with the primitive's name.
        const std::optional<TermId> result = (*validator)(dag, args);
        if (!result) {
            error = ProofCheckError(Kind::PrimitiveValidatorFailed, {std::string(head.name())});
            return;
        }
        values.push_back(*result);
    });
    if (error) return Err{std::move(*error)};
    return values.back();
}

}  // namespace

// Adds nothing to an established set: the terms of a query have to be justified by premise proofs,
// so merely evaluating them must not count as evidence.
CheckResult<TermId> eval_query_expr(ProofStore& store, std::string_view rule_name, const ResolvedExpr& e,
                                    const Substitution& subst) {
    return eval_expr(store, rule_name, e, subst, Side::Query);
}

// An action creates the terms it mentions, so the result and its subterms become provable as t =
// t. The pairs are added only after evaluation succeeds, so a failing expression contributes none.
CheckResult<TermId> eval_action_expr(ProofStore& store, std::string_view rule_name, const ResolvedExpr& e,
                                     const Substitution& subst, EstablishedSet& established) {
    TOVELIN_TRY_ASSIGN(const TermId t, eval_expr(store, rule_name, e, subst, Side::Action));
    add_reflexive_pairs(store.termdag, t, established);
    return t;
}

// Runs the actions in order and records what they make true. `subst` and `established` are updated
// in place, so a failure leaves the effects of the earlier actions behind; the callers here give
// up on the whole check in that case.
CheckResult<void> eval_actions(ProofStore& store, std::string_view rule_name, Substitution& subst,
                               std::span<const ResolvedAction> actions, EstablishedSet& established) {
    for (const ResolvedAction& action : actions) {
        if (const auto* let = std::get_if<ResolvedAction::Let>(&action.node)) {
            TOVELIN_TRY_ASSIGN(const TermId t, eval_action_expr(store, rule_name, let->value, subst, established));
            // Bound after the value is evaluated, so the value sees the earlier binding of the
            // same name, if there is one. Later actions see the new term.
            subst[let->name.name] = t;
        } else if (const auto* set = std::get_if<ResolvedAction::Set>(&action.node)) {
            // Turns the assignment into a call with the output appended. Setting f(1, 2) to 5
            // evaluates f(1, 2, 5) and establishes that term as equal to itself, the same row
            // shape that function facts and merge steps compare with. The arguments are copied
            // because the action is const.
            std::vector<ResolvedExpr> args = set->args;
            args.push_back(set->value);
            const ResolvedExpr call = ResolvedExpr::call(set->span, set->table, std::move(args));
            TOVELIN_TRY(eval_action_expr(store, rule_name, call, subst, established));
        } else if (const auto* u = std::get_if<ResolvedAction::Union>(&action.node)) {
            TOVELIN_TRY_ASSIGN(const TermId a, eval_action_expr(store, rule_name, u->left, subst, established));
            TOVELIN_TRY_ASSIGN(const TermId b, eval_action_expr(store, rule_name, u->right, subst, established));
            // Both directions are recorded, since a proof may claim either one. There is no
            // closure over several unions: from a = b and b = c the set does not hold (a, c),
            // which takes a Trans step to prove.
            established.emplace(a, b);
            established.emplace(b, a);
        } else if (const auto* x = std::get_if<ResolvedAction::Expr>(&action.node)) {
            TOVELIN_TRY(eval_action_expr(store, rule_name, x->expr, subst, established));
        } else if (const auto* c = std::get_if<ResolvedAction::Change>(&action.node)) {
            // A delete or subsume builds its arguments as any call does, and a
            // subsume of a constructor the term itself, which it then marks.
            if (c->change == ChangeKind::Subsume && c->table.is_func() &&
                c->table.func_type()->subtype == FunctionSubtype::Constructor) {
                const ResolvedExpr call = ResolvedExpr::call(c->span, c->table, c->args);
                TOVELIN_TRY(eval_action_expr(store, rule_name, call, subst, established));
            } else {
                for (const ResolvedExpr& arg : c->args)
                    TOVELIN_TRY(eval_action_expr(store, rule_name, arg, subst, established));
            }
        }
        // A panic establishes nothing.
    }
    return {};
}

// Finds the function's declaration and evaluates its merge expression with `old` and `new` bound
// to the two output terms. Those are the only names in scope, so a merge expression that reads
// another variable fails as unbound. A function declared without a merge expression ends in the
// same error as an unknown one.
CheckResult<TermId> eval_merge(ProofStore& store, ProofProgram program, std::string_view function, TermId old_out,
                               TermId new_out, EstablishedSet& established) {
    for (const ResolvedNCommand& c : program) {
        const auto* decl = std::get_if<ResolvedFunctionDecl>(&c.node);
        if (decl == nullptr || decl->name != function) continue;
        if (!decl->merge) break;
        const Substitution subst{{"old", old_out}, {"new", new_out}};
        return eval_action_expr(store, "merge_function", *decl->merge, subst, established);
    }
    return fail(Kind::FunctionNotFound, {std::string(function)});
}

// Looks for nesting that the evaluator cannot justify: a container-building primitive directly
// inside a function call, or a function call directly inside a primitive. Both have to be split
// out into facts of their own, which give the inner value a variable. Variables and literals can
// appear anywhere. Returns the first offender in left-to-right order, or nothing.
std::optional<ProofCheckError> find_normal_form_violation(const ResolvedExpr& root, std::string_view rule_name) {
    std::vector<const ResolvedExpr*> stack{&root};
    while (!stack.empty()) {
        const ResolvedExpr& e = *stack.back();
        stack.pop_back();
        if (!e.is_call()) continue;
        const bool func_head = e.head().is_func();
        for (const ResolvedExpr& arg : e.args()) {
            if (func_head && is_container_call(arg))
                return ProofCheckError(Kind::ContainerPrimitiveNotSideCondition, {std::string(rule_name), expr_text(arg)});
            if (!func_head && arg.is_call() && arg.head().is_func())
                return ProofCheckError(Kind::PrimitiveNonNormalArg, {std::string(rule_name), expr_text(arg)});
        }
        // Arguments are searched left to right: the first one is popped first.
        for (auto it = e.args().rbegin(); it != e.args().rend(); ++it) stack.push_back(&*it);
    }
    return std::nullopt;
}

// Creates a new symbol generator per call, so the let names in the text do not depend on terms
// printed earlier.
std::string term_to_let_string(const ProofStore& store, TermId term) {
    SymbolGen symbols("");
    return term_text_with_lets(store.termdag, symbols, term);
}

// Sorted by name, so the same substitution gives the same text each time, for example "x -> 1, y
// -> 2". An empty substitution gives an empty string.
std::string substitution_to_string(const ProofStore& store, const Substitution& subst) {
    std::vector<std::pair<std::string_view, TermId>> entries(subst.begin(), subst.end());
    std::sort(entries.begin(), entries.end());
    std::string out;
    for (const auto& [name, term] : entries) {
        if (!out.empty()) out += ", ";
        out += fmt::format("{} -> {}", name, term_to_let_string(store, term));
    }
    return out;
}

// ---- Validation ----

//! Each global's place in the program: the position of the command that binds it.
FlatHashMap<std::string, size_t> global_positions(ProofProgram program) {
    FlatHashMap<std::string, size_t> out;
    // Commands other than lets still advance the position, since rules are compared on the same
    // scale. If a name is bound twice, emplace keeps the first position.
    for (size_t i = 0; i < program.size(); ++i)
        if (const auto* a = std::get_if<ResolvedCoreAction>(&program[i].node))
            if (const auto* let = std::get_if<ResolvedAction::Let>(&a->action.node)) out.emplace(let->name.name, i);
    return out;
}

// Replays the top-level actions in program order over one shared substitution, so a global's value
// can use the globals before it. What the actions establish is thrown away here;
// make_check_context replays them when that is needed.
CheckResult<Substitution> gather_globals(ProofProgram program, ProofStore& store) {
    Substitution subst;
    EstablishedSet ignored;
    for (const ResolvedNCommand& c : program)
        if (const auto* a = std::get_if<ResolvedCoreAction>(&c.node))
            TOVELIN_TRY(eval_actions(store, "global_action", subst, std::span(&a->action, 1), ignored));
    return subst;
}

namespace {

// The first binding is kept, and a repeat must agree with it. Matching (f x x) against f(1, 1)
// binds x once, while f(1, 2) throws because x cannot be both 1 and 2.
void bind_variable(const TermDag& dag, Substitution& subst, const std::string& name, TermId term) {
    auto [it, inserted] = subst.emplace(name, term);
    if (!inserted && it->second != term)
        broken(fmt::format("conflicting substitutions for variable {}: {} vs {}", name, debug_text(dag, it->second),
                           debug_text(dag, term)));
}

//! The globals a rule reads: those bound before the rule, by name. A later
//! global of the same name as one of the rule's variables is not one of them.
struct RuleGlobals {
    const Substitution& globals;
    const FlatHashMap<std::string, size_t>& declared_at;
    size_t rule_at;
    bool contains(const std::string& name) const {
        auto it = declared_at.find(name);
        return it != declared_at.end() && it->second < rule_at && globals.contains(name);
    }
};

// Walks the pattern and the term side by side and binds the variables it meets. It assumes the
// term has the pattern's shape and throws when it does not.
void match_pattern(const TermDag& dag, const ResolvedExpr& root, TermId root_term, Substitution& subst,
                   const RuleGlobals& globals) {
    std::vector<std::pair<const ResolvedExpr*, TermId>> stack{{&root, root_term}};
    while (!stack.empty()) {
        auto [e, term] = stack.back();
        stack.pop_back();
        if (e->is_var()) {
            // A global the rule names is not one of its variables.
            if (!globals.contains(e->var_name().name)) bind_variable(dag, subst, e->var_name().name, term);
            continue;
        }
        // Literals and primitive calls bind nothing, since a primitive's arguments cannot be read
        // back from its result. Whether they agree with the term is tested later, when
        // check_premise_fact evaluates the fact.
        if (!e->is_call() || !e->head().is_func()) continue;
        const std::string_view name = e->head().name();
        if (dag.kind(term) != TermDag::Kind::App)
            broken(fmt::format("expected function application term for call {}, got {}. Conversion from raw proofs "
                               "assumes valid proofs with respect to the program.",
                               name, debug_text(dag, term)));
        if (dag.name(term) != name)
            broken(fmt::format("function call head mismatch: expected {}, got {}", name, dag.name(term)));
        const auto children = dag.children(term);
        if (children.size() != e->args().size())
            broken(fmt::format("function call arity mismatch for {}: expected {}, got {}", name, e->args().size(),
                               children.size()));
        // Pushed from the last to the first, so that the leftmost argument is matched first. The
        // sizes were compared above, so children[i] exists for each argument.
        for (size_t i = e->args().size(); i-- > 0;) stack.emplace_back(&e->args()[i], children[i]);
    }
}

//! The substitution of a rule step recovered from its premise proofs.
Substitution rule_substitution(const ProofStore& store, const ResolvedRule& rule, std::span<const ProofId> premises,
                               const RuleGlobals& globals) {
    const TermDag& dag = store.termdag;
    Substitution subst;
    // The same index is used for the body and the premises, which requires both to have the same
    // length; store_raw tests that before the call.
    for (size_t i = 0; i < rule.body.size(); ++i) {
        const ResolvedFact& fact = rule.body[i];
        // Nothing can be read from the premise of a side condition. A variable bound just by such
        // a fact is therefore missing from the result and gets its value in continue_rule_check.
        if (is_side_condition(fact)) continue;
        const Proof& p = store.get(premises[i]);
        if (const auto* holds = std::get_if<ResolvedFact::Holds>(&fact.node)) {
            match_pattern(dag, holds->expr, p.rhs, subst, globals);
            continue;
        }
        const auto& eq = std::get<ResolvedFact::Eq>(fact.node);
        if (is_custom_call(eq.left) && eq.right.is_var()) {
            const std::string_view name = eq.left.head().name();
            if (dag.kind(p.rhs) != TermDag::Kind::App || dag.name(p.rhs) != name)
                broken("expected function application term in proof rhs");
            const auto children = dag.children(p.rhs);
            // The row has one child more than the call has arguments. For (= (f a b) out) against
            // f(1, 2, 9) k is 3: out is bound to the last child 9, then a to 1 and b to 2.
            const size_t k = eq.left.args().size() + 1;
            if (children.size() != k)
                broken(fmt::format("function call arity mismatch for {}: expected {}, got {}", name, k, children.size()));
            if (!globals.contains(eq.right.var_name().name))
                bind_variable(dag, subst, eq.right.var_name().name, children.back());
            for (size_t j = 0; j + 1 < k; ++j) match_pattern(dag, eq.left.args()[j], children[j], subst, globals);
            continue;
        }
        // The sides are not interchangeable: the left pattern is matched with the proof's left
        // term and the right pattern with its right term.
        match_pattern(dag, eq.left, p.lhs, subst, globals);
        match_pattern(dag, eq.right, p.rhs, subst, globals);
    }
    return subst;
}

//! The sub-proofs of a raw proof, left to right.
void raw_children(const RawProof& r, std::vector<RawProofId>& out) {
    // The order matters to the conversion, which stores sub-proofs in this order. Fiat and Eval
    // are leaves, so the walk ends at them.
    switch (r.step) {
        case ProofStep::Rule: out.insert(out.end(), r.premises.begin(), r.premises.end()); break;
        case ProofStep::Merge:
        case ProofStep::Trans:
        case ProofStep::Congr:
            out.push_back(r.first);
            out.push_back(r.second);
            break;
        case ProofStep::Sym:
        case ProofStep::ContainerNormalize: out.push_back(r.first); break;
        case ProofStep::Fiat:
        case ProofStep::Eval: break;
    }
}

//! The position in container term `base` of the child a congruence step
//! replaces. Container rebuilds number a container's elements in the order the
//! container holds them, while its term lists them in term order (sets,
//! multisets and maps sort them): the child is the one holding the replaced
//! element's old term, at `index` when it is there, else the first such child.
//! Any other application keeps `index`.
uint64_t term_child_index(const ProofStore& store, TermId base, uint64_t index, TermId old_child) {
    const TermDag& dag = store.termdag;
    if (dag.kind(base) != TermDag::Kind::App || !store.container_normalizers.contains(std::string(dag.name(base)))) return index;
    const auto children = dag.children(base);
    // Keeping a matching `index` matters when equal children occur more than once. With children
    // [10, 20] and old term 20, index 0 does not fit and the search gives 1; with [20, 20] and
    // index 1 the position stays 1.
    if (index < children.size() && children[index] == old_child) return index;
    for (size_t j = 0; j < children.size(); ++j)
        if (children[j] == old_child) return j;
    return index;
}

//! Stores raw proof `r` whose sub-proofs are all stored.
ProofId store_raw(ProofStore& store, ProofProgram program, const Substitution& globals,
                  const FlatHashMap<std::string, size_t>& declared_at, const RawProof& r) {
    auto sub = [&](RawProofId id) {
        const ProofId* p = store.converted.get(id);
        if (p == nullptr) broken(fmt::format("raw proof {} was not validated before its user", id.index()));
        return *p;
    };
    Proof proof;
    proof.kind.step = r.step;
    switch (r.step) {
        case ProofStep::Fiat:
            proof.lhs = unwrap_ast(store.termdag, r.lhs);
            proof.rhs = unwrap_ast(store.termdag, r.rhs);
            break;
        case ProofStep::Rule: {
            // Converted first, because rule_substitution reads the stored premises through these
            // ids.
            for (RawProofId p : r.premises) proof.kind.premises.push_back(sub(p));
            size_t rule_at = 0;
            const ResolvedRule* rule = find_rule(program, r.name, &rule_at);
            if (rule == nullptr) broken("could not find rule with name " + r.name);
            // Side conditions count as well: a body of two ordinary facts and one side condition
            // needs three premise proofs.
            if (rule->body.size() != r.premises.size())
                broken(fmt::format("rule {} has {} premises, but got {} premise proofs", r.name, rule->body.size(),
                                   r.premises.size()));
            proof.kind.substitution =
                rule_substitution(store, *rule, proof.kind.premises, RuleGlobals{globals, declared_at, rule_at});
            proof.kind.name = r.name;
            proof.lhs = unwrap_ast(store.termdag, r.lhs);
            proof.rhs = unwrap_ast(store.termdag, r.rhs);
            break;
        }
        case ProofStep::Merge:
            proof.kind.name = r.name;
            proof.kind.first = sub(r.first);
            proof.kind.second = sub(r.second);
            // A merge step proves that the merged row exists, stated as the row being equal to
            // itself, so the one raw term fills both sides.
            proof.lhs = proof.rhs = unwrap_ast(store.termdag, r.lhs);
            break;
        case ProofStep::Trans: {
            proof.kind.first = sub(r.first);
            proof.kind.second = sub(r.second);
            const Proof& left = store.get(proof.kind.first);
            const Proof& right = store.get(proof.kind.second);
            // Joins 4 = 7 and 7 = 9 into 4 = 9. With different middle terms there is no conclusion
            // to store, so the conversion stops here rather than leave it to the checker.
            if (left.rhs != right.lhs)
                broken(fmt::format("transitivity requires matching middle terms ({} vs {})", left.rhs, right.lhs));
            proof.lhs = left.lhs;
            proof.rhs = right.rhs;
            break;
        }
        case ProofStep::Sym: {
            proof.kind.first = sub(r.first);
            const Proof& inner = store.get(proof.kind.first);
            proof.lhs = inner.rhs;
            proof.rhs = inner.lhs;
            break;
        }
        case ProofStep::Congr: {
            proof.kind.first = sub(r.first);
            proof.kind.second = sub(r.second);
            // From base a = f(1, 2) and child 2 = 5 at index 1 the step concludes a = f(1, 5). The
            // index is corrected before the replacement, and the corrected value is stored, so
            // that check_step later rebuilds the same term.
            const TermId base_lhs = store.get(proof.kind.first).lhs, base_rhs = store.get(proof.kind.first).rhs;
            const Proof& child = store.get(proof.kind.second);
            proof.kind.index = term_child_index(store, base_rhs, r.index, child.lhs);
            proof.lhs = base_lhs;
            proof.rhs = replace_child(store, base_rhs, proof.kind.index, child.rhs);
            break;
        }
        case ProofStep::ContainerNormalize: {
            proof.kind.first = sub(r.first);
            const TermId lhs = store.get(proof.kind.first).lhs, rhs = store.get(proof.kind.first).rhs;
            proof.lhs = lhs;
            proof.rhs = normalize_term(store.termdag, store.container_normalizers, rhs);
            break;
        }
        // An Eval step fills the premise slot of a side condition and proves no equality. Its two
        // sides are a fixed marker term, there so that the proof has valid term ids.
        case ProofStep::Eval: proof.lhs = proof.rhs = store.termdag.app("@side-condition", {}); break;
    }
    return store.push_proof(std::move(proof));
}

}  // namespace

// Converts the raw proof below `root` into stored proofs and returns the id of the root. This
// settles shape and substitutions; whether the proof is right is decided by check_proof.
// Conversions are kept in the store, so a second root that shares sub-proofs with an earlier one
// reuses them.
ProofId validate_proof_term(ProofStore& store, ProofProgram program, const Substitution& globals,
                            const RawProofTable& table, RawProofId root) {
    table.get(root);
    // The store remembers conversions by raw id, and an id has meaning only within its own table.
    // The first call therefore ties the store to a table, and a different one is refused.
    if (store.source == nullptr) store.source = &table;
    if (store.source != &table) broken("a proof store takes the raw proofs of one table only");
    const FlatHashMap<std::string, size_t> declared_at = global_positions(program);
    // Post-order guarantees that a step's sub-proofs are in `converted` before store_raw asks for
    // them. An already converted step is not entered again.
    memo_post_order(
        root, [&store](RawProofId id) { return store.converted.contains(id); },
        [&table](RawProofId id, std::vector<RawProofId>& children) { raw_children(table.get(id), children); },
        [&](RawProofId id) {
            store.converted.insert(id, store_raw(store, program, globals, declared_at, table.get(id)));
        });
    return *store.converted.get(root);
}

CheckResult<void> remove_globals_from_proof(ProofStore& store, ProofProgram program) {
    TOVELIN_TRY_ASSIGN(const Substitution globals, gather_globals(program, store));
    TermDag& dag = store.termdag;
    // Taken after gather_globals, which may itself add terms. Terms created by the rewriting below
    // get ids from `count` upwards and are not visited again.
    const size_t count = dag.size();
    // rewrite[t] is t's replacement; children precede parents, so one pass suffices.
    std::vector<TermId> rewrite(count);
    std::vector<TermId> children;
    for (TermId t = 0; t < count; ++t) {
        rewrite[t] = t;
        if (dag.kind(t) != TermDag::Kind::App) continue;
        const std::string head(dag.name(t));
        // A global shows up as an application without arguments under the global's name. An
        // application with arguments is not a global, even if its head has the same name.
        if (dag.children(t).empty()) {
            if (auto g = globals.find(head); g != globals.end()) {
                // A value with a smaller id already has its final replacement. For a larger one
                // the slot is not filled yet, so the value itself is used.
                rewrite[t] = g->second < t ? rewrite[g->second] : g->second;
                continue;
            }
        }
        children.assign(dag.children(t).begin(), dag.children(t).end());
        bool changed = false;
        for (TermId& c : children) {
            changed |= rewrite[c] != c;
            c = rewrite[c];
        }
        // An unchanged term keeps its id, so a new term is built only when something below it was
        // replaced.
        if (changed) rewrite[t] = dag.app(head, children);
    }
    // Ids past the snapshot have no entry in `rewrite` and are returned as they are, which also
    // keeps the lookup within bounds.
    auto apply = [&](TermId t) { return t < count ? rewrite[t] : t; };
    store.proofs.for_each_mut([&](ProofId, Proof& p) {
        p.lhs = apply(p.lhs);
        p.rhs = apply(p.rhs);
        for (auto& [name, value] : p.kind.substitution) value = apply(value);
    });
    return {};
}

// ---- Checking ----

CheckResult<CheckContext> make_check_context(ProofStore& store, ProofProgram program) {
    // Rule names are compared before anything is evaluated. Rule steps refer to their rule by name
    // and find_rule takes the first match, so a duplicate would make that reference ambiguous.
    FlatHashSet<std::string_view> names;
    for (const ResolvedNCommand& c : program)
        if (const auto* r = std::get_if<ResolvedNormRule>(&c.node); r != nullptr && !names.insert(r->rule.name).second)
            return fail(Kind::DuplicateRuleName, {r->rule.name});
    CheckContext ctx;
    for (const ResolvedNCommand& c : program) {
        if (const auto* a = std::get_if<ResolvedCoreAction>(&c.node)) {
            // Unlike gather_globals this keeps the established pairs: they are what a Fiat step
            // may cite. The commands run in program order, so a global has to be bound before it
            // is read.
            TOVELIN_TRY(eval_actions(store, "global_actions", ctx.globals, std::span(&a->action, 1), ctx.established));
        } else if (const auto* x = std::get_if<ResolvedExtract>(&c.node)) {
            // An extract makes the term it is given, as an action would.
            TOVELIN_TRY(eval_action_expr(store, "global_actions", x->expr, ctx.globals, ctx.established));
        } else if (const auto* decl = std::get_if<ResolvedFunctionDecl>(&c.node)) {
            // The names of declared functions let is_value_term tell a function application from a
            // term built by primitives.
            ctx.tables.insert(decl->name);
        }
    }
    ctx.declared_at = global_positions(program);
    return ctx;
}

namespace {

// Checks that the equality proved by a premise, pl = pr, is what the fact says under the
// substitution. Terms are compared by id, which relies on the dag giving equal terms the same id.
CheckResult<void> check_premise_fact(ProofStore& store, const ResolvedFact& fact, TermId pl, TermId pr,
                                     const Substitution& subst, std::string_view rule_name) {
    const std::string rule(rule_name);
    if (const auto* holds = std::get_if<ResolvedFact::Holds>(&fact.node)) {
        TOVELIN_TRY_ASSIGN(const TermId t, eval_query_expr(store, rule_name, holds->expr, subst));
        if (t == pr) return {};
        return fail(Kind::FactMismatch, {rule, fact_text(fact), substitution_to_string(store, subst),
                                         term_to_let_string(store, pr), term_to_let_string(store, t)});
    }
    // Custom functions cannot go through eval_query_expr, so the expected row is put together by
    // hand: the evaluated arguments followed by the value of the output variable.
    const auto& eq = std::get<ResolvedFact::Eq>(fact.node);
    if (is_custom_call(eq.left) && eq.right.is_var()) {
        auto v = subst.find(eq.right.var_name().name);
        if (v == subst.end())
            return fail(Kind::UnboundVariable, {rule, eq.right.var_name().name, available_names(subst)});
        std::vector<TermId> args;
        for (const ResolvedExpr& a : eq.left.args()) {
            TOVELIN_TRY_ASSIGN(const TermId t, eval_query_expr(store, rule_name, a, subst));
            args.push_back(t);
        }
        args.push_back(v->second);
        const TermId t = store.termdag.app(eq.left.head().name(), args);
        // A function fact states that a row exists, so the premise must prove that row equal to
        // itself; a proof that the row equals some other term is refused.
        if (pr == t && pl == t) return {};
        return fail(Kind::FunctionFactMismatch, {rule, term_to_let_string(store, t), term_to_let_string(store, pl),
                                                 term_to_let_string(store, pr)});
    }
    TOVELIN_TRY_ASSIGN(const TermId ta, eval_query_expr(store, rule_name, eq.left, subst));
    TOVELIN_TRY_ASSIGN(const TermId tb, eval_query_expr(store, rule_name, eq.right, subst));
    // Direction counts. With x -> 4 and y -> 7 the fact (= x y) accepts a premise proving 4 = 7,
    // but one proving 7 = 4 needs a Sym step first.
    if (ta == pl && tb == pr) return {};
    return fail(Kind::EqualityFactMismatch, {rule, fact_text(fact), store.termdag.to_string(ta),
                                             store.termdag.to_string(tb), term_to_let_string(store, pl),
                                             term_to_let_string(store, pr)});
}

//! One side of a container side condition: a variable's binding (none when
//! unbound) or the side's value.
CheckResult<std::optional<TermId>> side_value(ProofStore& store, std::string_view rule_name, const ResolvedExpr& e,
                                              const Substitution& subst) {
    if (e.is_var()) {
        auto it = subst.find(e.var_name().name);
        if (it == subst.end()) return std::optional<TermId>();
        return std::optional<TermId>(it->second);
    }
    // The pairs are dropped on purpose: building a term to test a condition must not count as the
    // rule having produced it.
    EstablishedSet dropped;
    TOVELIN_TRY_ASSIGN(const TermId t, eval_action_expr(store, rule_name, e, subst, dropped));
    return std::optional<TermId>(t);
}

//! A rule step under check: its rule, the working substitution and the next
//! body fact. The step's premises are checked fact by fact, each after the
//! fact's own normal-form and side-condition checks.
struct RuleCheck {
    const ResolvedRule* rule = nullptr;
    Substitution subst;
    size_t fact = 0;
    //! The normal form of fact `fact` is checked and its premise is awaited.
    bool awaiting_premise = false;
};

//! Starts checking rule step `id`: finds its rule and builds the working substitution.
CheckResult<void> start_rule_check(ProofStore& store, ProofProgram program, const CheckContext& ctx, ProofId id,
                                   RuleCheck& out) {
    const Proof& p = store.get(id);
    const std::string& rule_name = p.kind.name;
    size_t rule_at = 0;
    const ResolvedRule* rule = find_rule(program, rule_name, &rule_at);
    if (rule == nullptr) return fail(Kind::RuleNotFound, {rule_name});
    if (rule->body.size() != p.kind.premises.size())
        return fail(Kind::RulePremiseCountMismatch,
                    {num(id), rule_name, num(rule->body.size()), num(p.kind.premises.size())});
    // The rule sees the globals declared before it; a later global of the same
    // name as one of its variables does not shadow that variable.
    out.rule = rule;
    // The lookup in declared_at succeeds for each name here, because both maps are filled from the
    // same top-level lets. Globals go in first and the proof's own substitution is written over
    // them, so on a shared name the proof's value wins.
    for (const auto& [name, term] : ctx.globals)
        if (ctx.declared_at.at(name) < rule_at) out.subst.emplace(name, term);
    for (const auto& [name, value] : p.kind.substitution) out.subst[name] = value;
    return {};
}

//! Advances the check of rule step `id` up to the first premise not yet
//! checked, returned in `premise`; with none left, checks the rule's head.
CheckResult<void> continue_rule_check(ProofStore& store, const CheckContext& ctx, ProofId id, RuleCheck& rc,
                                      std::optional<ProofId>& premise) {
    const Proof& p = store.get(id);
    const std::string& rule_name = p.kind.name;
    const ResolvedRule& rule = *rc.rule;
    Substitution& subst = rc.subst;
    premise.reset();
    for (; rc.fact < rule.body.size(); ++rc.fact) {
        const ResolvedFact& fact = rule.body[rc.fact];
        // Skipped when the check resumes at a fact it paused on, as the normal form was already
        // examined before the pause.
        if (!rc.awaiting_premise) {
            if (const auto* eq = std::get_if<ResolvedFact::Eq>(&fact.node)) {
                if (auto v = find_normal_form_violation(eq->left, rule_name)) return Err{std::move(*v)};
                if (auto v = find_normal_form_violation(eq->right, rule_name)) return Err{std::move(*v)};
            } else if (auto v = find_normal_form_violation(std::get<ResolvedFact::Holds>(fact.node).expr, rule_name)) {
                return Err{std::move(*v)};
            }
            if (is_side_condition(fact)) {
                const auto* eq = std::get_if<ResolvedFact::Eq>(&fact.node);
                if (eq == nullptr) continue;
                TOVELIN_TRY_ASSIGN(const std::optional<TermId> a, side_value(store, rule_name, eq->left, subst));
                TOVELIN_TRY_ASSIGN(const std::optional<TermId> b, side_value(store, rule_name, eq->right, subst));
                // A side has no value only if it is an unbound variable, so the branches below may
                // read var_name() of the empty side. With one side known the other is bound to it,
                // which makes the variable available to later facts and to the head.
                if (!a && !b) return fail(Kind::SideConditionUnbound, {rule_name, fact_text(fact)});
                if (!b) {
                    subst[eq->right.var_name().name] = *a;
                } else if (!a) {
                    subst[eq->left.var_name().name] = *b;
                } else if (*a != *b) {
                    return fail(Kind::SideConditionMismatch, {rule_name, fact_text(fact), num(*a), num(*b)});
                }
                continue;
            }
        }
        const ProofId sub = p.kind.premises[rc.fact];
        auto proved = ctx.memo.find(sub);
        // The premise is handed to the caller, which proves it and calls again. `fact` is not
        // advanced, so the next call lands on the same fact and finds the result in the memo.
        if (proved == ctx.memo.end()) {
            rc.awaiting_premise = true;
            premise = sub;
            return {};
        }
        rc.awaiting_premise = false;
        const auto [pl, pr] = proved->second;
        TOVELIN_TRY(check_premise_fact(store, fact, pl, pr, subst, rule_name));
    }
    // Starts empty: the claim has to follow from this rule's own head, and neither the globals'
    // pairs nor the premises' are mixed in. The head runs on the working substitution, including
    // what the side conditions bound.
    EstablishedSet established;
    TOVELIN_TRY(eval_actions(store, rule_name, subst, rule.head, established));
    const Proof& q = store.get(id);
    // The claimed pair must be one the head produced directly: the two sides of a union in either
    // order, or a created term with itself.
    if (established.contains(std::pair(q.lhs, q.rhs))) return {};
    return fail(Kind::RuleHeadMismatch, {rule_name, term_to_let_string(store, q.lhs), term_to_let_string(store, q.rhs),
                                         substitution_to_string(store, q.kind.substitution)});
}

//! True when `root` is built from literals by primitives alone (a vector of
//! numbers, a big number): it names no function, constructor or global, so it
//! stands for the same value wherever it is read and needs no e-graph row.
bool is_value_term(const TermDag& dag, const CheckContext& ctx, TermId root) {
    if (dag.kind(root) == TermDag::Kind::Lit) return true;
    FlatHashSet<TermId> seen;
    std::vector<TermId> stack{root};
    while (!stack.empty()) {
        const TermId t = stack.back();
        stack.pop_back();
        // Literals end a branch, and any other kind that is not an application, such as a
        // variable, makes the answer no.
        if (dag.kind(t) != TermDag::Kind::App) {
            if (dag.kind(t) == TermDag::Kind::Lit) continue;
            return false;
        }
        // Shared subterms are examined once, which keeps the walk linear in the number of distinct
        // terms.
        if (!seen.insert(t).second) continue;
        const std::string name(dag.name(t));
        if (ctx.tables.contains(name) || ctx.globals.contains(name)) return false;
        for (TermId c : dag.children(t)) stack.push_back(c);
    }
    return true;
}

//! Checks the step `id` whose sub-proofs are all checked (in `ctx.memo`).
CheckResult<void> check_step(ProofStore& store, ProofProgram program, CheckContext& ctx, ProofId id) {
    TermDag& dag = store.termdag;
    const Proof p = store.get(id);
    const TermId L = p.lhs, R = p.rhs;
    auto proved = [&](ProofId sub) { return ctx.memo.at(sub); };
    switch (p.kind.step) {
        case ProofStep::Fiat:
            // Two ways to pass: a plain value equal to itself, such as 5 = 5, or a pair
            // established by the program's top-level commands. 5 = 6 passes only through the
            // second.
            if ((L == R && is_value_term(dag, ctx, L)) || ctx.established.contains(std::pair(L, R))) return {};
            return fail(Kind::InvalidFiat, {num(id), num(L), num(R)});
        // check_proof does not send rule steps here, so the case exists to keep the switch
        // complete.
        case ProofStep::Rule: break;  // checked fact by fact (continue_rule_check)
        case ProofStep::Merge: {
            const auto [ol, orr] = proved(p.kind.first);
            const auto [nl, nr] = proved(p.kind.second);
            if (ol != orr) return fail(Kind::MergeFnNotReflexive, {num(id), "old", num(ol), num(orr)});
            if (nl != nr) return fail(Kind::MergeFnNotReflexive, {num(id), "new", num(nl), num(nr)});
            if (dag.kind(ol) != TermDag::Kind::App || dag.kind(nl) != TermDag::Kind::App)
                return fail(Kind::MergeFnNotApp, {num(id), num(ol), num(nl)});
            const std::string head(dag.name(ol));
            if (head != dag.name(nl))
                return fail(Kind::MergeFnFunctionMismatch, {num(id), head, std::string(dag.name(nl))});
            // Copied because the last entry is replaced by the merged output further down.
            std::vector<TermId> old_children(dag.children(ol).begin(), dag.children(ol).end());
            const auto new_children = dag.children(nl);
            // Both lists are tested for emptiness first, since the comparison below excludes the
            // last child and an empty list has none to exclude.
            if (old_children.empty()) return fail(Kind::MergeFnEmptyArgs, {num(id), "old"});
            if (new_children.empty()) return fail(Kind::MergeFnEmptyArgs, {num(id), "new"});
            // The last child is the output and may differ; the inputs before it must agree. f(1,
            // 2, 10) and f(1, 2, 7) belong to the same key, f(1, 2, 10) and f(1, 3, 7) do not. The
            // size test comes first, so the comparison cannot run past the shorter list.
            if (old_children.size() != new_children.size() ||
                !std::equal(old_children.begin(), old_children.end() - 1, new_children.begin()))
                return fail(Kind::MergeFnInputMismatch, {num(id)});
            const TermId new_out = new_children.back();
            EstablishedSet established;
            TOVELIN_TRY_ASSIGN(const TermId m,
                               eval_merge(store, program, p.kind.name, old_children.back(), new_out, established));
            // Rebuilds the row with the merged output. If the outputs are 10 and 7 and the merge
            // takes the larger, t is f(1, 2, 10), and the step may claim t = t. The pairs created
            // by the merge expression itself are accepted as well.
            old_children.back() = m;
            const TermId t = dag.app(head, old_children);
            established.emplace(t, t);
            if (established.contains(std::pair(L, R))) return {};
            return fail(Kind::MergeFnResultMismatch,
                        {num(id), term_to_let_string(store, L), term_to_let_string(store, R)});
        }
        case ProofStep::Trans: {
            const auto [ll, lr] = proved(p.kind.first);
            const auto [rl, rr] = proved(p.kind.second);
            if (lr != rl) return fail(Kind::TransitivityMismatch, {num(id), num(lr), num(rl)});
            // The sides stored with the step are compared with those that follow from the
            // sub-proofs, so a step cannot claim more than it derives.
            if (ll != L || rr != R) return fail(Kind::TermMismatch, {num(id), num(L), num(R), num(ll), num(rr)});
            return {};
        }
        case ProofStep::Sym: {
            const auto [pl, pr] = proved(p.kind.first);
            if (pr != L || pl != R) return fail(Kind::TermMismatch, {num(id), num(L), num(R), num(pr), num(pl)});
            return {};
        }
        case ProofStep::Congr: {
            const auto [bl, br] = proved(p.kind.first);
            const auto [cl, cr] = proved(p.kind.second);
            if (dag.kind(br) != TermDag::Kind::App) return fail(Kind::CongruenceBaseNotApp, {num(id)});
            std::vector<TermId> children(dag.children(br).begin(), dag.children(br).end());
            // Tested before the child is read. With 2 children the valid indexes are 0 and 1, so
            // index 2 is refused.
            if (p.kind.index >= children.size())
                return fail(Kind::CongruenceChildIndexOutOfBounds, {num(id), num(p.kind.index), num(children.size())});
            if (cl != children[p.kind.index])
                return fail(Kind::CongruenceChildMismatch,
                            {num(id), num(cl), num(children[p.kind.index]), num(p.kind.index)});
            // Rebuilds the base's right term with the one child replaced. The result must be the
            // claimed right side, and the left side must carry over unchanged from the base proof.
            children[p.kind.index] = cr;
            const std::string head(dag.name(br));
            const TermId t = dag.app(head, children);
            if (t != R) return fail(Kind::CongruenceResultMismatch, {num(id), num(R), num(t)});
            if (bl != L) return fail(Kind::CongruenceLhsMismatch, {num(id)});
            return {};
        }
        case ProofStep::ContainerNormalize: {
            const auto [pl, pr] = proved(p.kind.first);
            // Normalizes the proven right side again instead of relying on the stored one, then
            // requires the same term id. The left side passes through untouched.
            const TermId z = normalize_term(dag, store.container_normalizers, pr);
            if (pl == L && z == R) return {};
            return fail(Kind::ContainerNormalizeMismatch, {num(id), num(pr), num(z), num(R), pl == L ? "true" : "false"});
        }
        // continue_rule_check does not look up the premise of a side condition, so an Eval marker
        // there is not reached. Arriving here means the marker is used as a proof, which it cannot
        // be.
        case ProofStep::Eval: return fail(Kind::EvalOutsideSideCondition, {num(id)});
    }
    return {};
}

}  // namespace

// Checks `root` and what it depends on with an explicit stack, so deep proofs do not exhaust the
// call stack. Returns the proved pair. The memo in `ctx` outlives the call, so later roots reuse
// checked steps. After a failure it holds just the steps that passed.
CheckResult<std::pair<TermId, TermId>> check_proof(ProofStore& store, ProofProgram program, CheckContext& ctx,
                                                   ProofId root) {
    if (auto it = ctx.memo.find(root); it != ctx.memo.end()) return it->second;
    // A rule step checks its premises one by one as its facts ask for them
    // (its frame keeps its place); any other step has its sub-proofs checked
    // before itself.
    struct Frame {
        ProofId id;
        bool expanded = false;
        // Held through a pointer, so frames stay small and cheap to move when the stack grows; it
        // is set for rule steps only.
        std::unique_ptr<RuleCheck> rule;
    };
    std::vector<Frame> stack;
    stack.push_back(Frame{root, false, nullptr});
    std::vector<ProofId> children;
    while (!stack.empty()) {
        const ProofId id = stack.back().id;
        // The same sub-proof can be pushed twice before its first check. The second frame then
        // finds the result and is simply removed.
        if (ctx.memo.contains(id)) {
            stack.pop_back();
            continue;
        }
        const Proof& p = store.get(id);
        if (p.kind.step == ProofStep::Rule) {
            if (!stack.back().expanded) {
                stack.back().expanded = true;
                stack.back().rule = std::make_unique<RuleCheck>();
                TOVELIN_TRY(start_rule_check(store, program, ctx, id, *stack.back().rule));
            }
            std::optional<ProofId> premise;
            TOVELIN_TRY(continue_rule_check(store, ctx, id, *stack.back().rule, premise));
            if (premise) {
                // The rule's frame stays below the new one. Once the premise is proved and popped,
                // the loop comes back to the rule and resumes at the fact it paused on.
                stack.push_back(Frame{*premise, false, nullptr});
                continue;
            }
        } else if (!stack.back().expanded) {
            stack.back().expanded = true;
            children.clear();
            sub_proofs(p, children);
            // Pushed in reverse so that the leftmost sub-proof is checked first, which also
            // decides which error is reported when several are wrong.
            for (auto it = children.rbegin(); it != children.rend(); ++it) stack.push_back(Frame{*it, false, nullptr});
            continue;
        } else {
            TOVELIN_TRY(check_step(store, program, ctx, id));
        }
        stack.pop_back();
        const Proof& done = store.get(id);
        // Reached only after the step passed, so membership in the memo means the stored sides are
        // proved. Parents read their sub-results from here.
        ctx.memo.emplace(id, std::pair(done.lhs, done.rhs));
    }
    return ctx.memo.at(root);
}

}  // namespace tovelin::zarnic::core
