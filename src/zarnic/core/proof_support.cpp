// zarnic/core/proof_support.cpp - the checks of proof-mode command support.
//
// Expressions are walked with an explicit stack, so deep terms cost heap, not
// call depth.
#include "zarnic/core/proof_support.h"

#include <algorithm>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include "common/visit.h"

namespace tovelin::zarnic::core {
namespace {

using Reason = UnsupportedProofReason;

//! Whether `pred` holds for `root` or any expression below it.
template <typename Pred>
bool any_subexpr(const ResolvedExpr& root, Pred&& pred) {
    // The stack borrows pointers into the tree of `root`, so the tree must stay unchanged during
    // the walk. Starting with the root means that `pred` sees the whole expression as well as its
    // parts.
    std::vector<const ResolvedExpr*> stack{&root};
    while (!stack.empty()) {
        const ResolvedExpr* e = stack.back();
        stack.pop_back();
        // Stops at the first hit. Arguments are pushed in order and popped from the back, so (f a
        // b) is tested as f, b, a; that order is harmless for a yes-or-no answer but would matter
        // to a `pred` with side effects.
        if (pred(*e)) return true;
        if (e->is_call())
            for (const ResolvedExpr& a : e->args()) stack.push_back(&a);
    }
    return false;
}

//! Calls f on every expression a fact holds (both sides of an equality).
template <typename F>
bool any_fact_expr(const ResolvedFact& fact, F&& f) {
    using Fact = ResolvedFact;
    // `f` gets the top expression of each side, not the parts below it; a caller that needs those
    // passes an `f` built on any_subexpr. The right side is skipped once the left one answers yes.
    if (const auto* eq = std::get_if<Fact::Eq>(&fact.node)) return f(eq->left) || f(eq->right);
    // A fact that is not an equality must be a Holds here: std::get throws on any other
    // alternative, so a new kind of fact needs its own branch above.
    return f(std::get<Fact::Holds>(fact.node).expr);
}

//! Calls f on every expression an action holds; the function named by a set
//! or a change is not one.
template <typename F>
bool any_action_expr(const ResolvedAction& action, F&& f) {
    using A = ResolvedAction;
    // One handler per kind of action and no catch-all, so a new kind does not compile until
    // someone decides which of its expressions count.
    return std::visit(
        Overloaded{
            [&](const A::Let& a) -> bool { return f(a.value); },
            [&](const A::Set& a) -> bool {
                for (const ResolvedExpr& x : a.args)
                    if (f(x)) return true;
                return f(a.value);
            },
            [&](const A::Change& a) -> bool {
                for (const ResolvedExpr& x : a.args)
                    if (f(x)) return true;
                return false;
            },
            [&](const A::Union& a) -> bool { return f(a.left) || f(a.right); },
            [&](const A::Panic&) -> bool { return false; },
            [&](const A::Expr& a) -> bool { return f(a.expr); },
        },
        action.node);
}

// Calls f on both sides of equalities and on plain facts in the `until` conditions of a schedule,
// at any depth of nesting. Schedules nest like expressions, so this walk also uses an explicit
// stack.
template <typename F>
bool any_schedule_until_expr(const ResolvedSchedule& root, F&& f) {
    using S = ResolvedSchedule;
    std::vector<const S*> stack{&root};
    while (!stack.empty()) {
        const S* s = stack.back();
        stack.pop_back();
        const bool found = std::visit(Overloaded{
                                          [&](const S::Run& run) {
                                              // The condition is optional; a run without one
                                              // contributes nothing.
                                              if (run.config.until)
                                                  for (const ResolvedFact& fact : *run.config.until)
                                                      if (any_fact_expr(fact, f)) return true;
                                              return false;
                                          },
                                          [&](const S::Sequence& seq) {
                                              for (const S& item : seq.items) stack.push_back(&item);
                                              return false;
                                          },
                                          [&](const OneOf<S::Saturate, S::Repeat> auto& wrapped) {
                                              // Saturate and Repeat are treated alike: the walk
                                              // goes on to the schedule they wrap.
                                              stack.push_back(&*wrapped.inner);
                                              return false;
                                          },
                                      },
                                      s->node);
        if (found) return true;
    }
    return false;
}

// The wider of two sort tests used below. The check of naive rules takes both kinds of sort, while
// the check for containers built in a query asks for is_eq_container_sort alone.
bool eq_or_eq_container(const SortRef& sort) { return sort->is_eq_sort() || sort->is_eq_container_sort(); }

// The order matters: variables and literals drop out at is_call before their head is asked for. A
// head that is no function is taken to be a primitive, and callers read head().primitive() on the
// strength of this test.
bool is_primitive_call(const ResolvedExpr& e) { return e.is_call() && !e.head().is_func(); }

// Finds the first reason why proof mode cannot take a command. `check` runs the tests that cut
// across kinds of command, then hands over to `per_kind`, which calls `check` again for the
// command inside a fail. No state is kept from one command to the next.
class Checker {
public:
    explicit Checker(const TypeInfo& type_info) : m_types(type_info) {}

    // The first test that objects gives the answer, so the order of the tests decides which reason
    // a command with several problems reports; none means that no test objected.
    std::optional<Reason> check(const ResolvedNCommand& command) const;

private:
    //! A call of a function of `subtype` that is no global (a function
    //! bearing a global variable's name reads the global).
    bool calls(const ResolvedExpr& e, FunctionSubtype subtype) const {
        // func_type() is dereferenced next, so calls of primitives must leave here together with
        // expressions that are no calls.
        if (!e.is_call() || !e.head().is_func()) return false;
        const FuncType& f = *e.head().func_type();
        return f.subtype == subtype && !m_types.is_global(f.name);
    }
    //! A call that reads a custom function's output.
    bool is_lookup(const ResolvedExpr& e) const { return calls(e, FunctionSubtype::Custom); }
    //! A call of a constructor (a global is read, not built).
    bool builds_term(const ResolvedExpr& e) const { return calls(e, FunctionSubtype::Constructor); }
    // Looks through the whole expression: with a custom function f and a constructor C, (C (f x))
    // has a lookup although its outermost call is none.
    bool has_lookup(const ResolvedExpr& e) const {
        return any_subexpr(e, [&](const ResolvedExpr& x) { return is_lookup(x); });
    }

    //! Calls f on every expression of the command that the validator check visits.
    template <typename F>
    bool any_checked_expr(const ResolvedNCommand& command, F&& f) const;
    //! Calls f on every action the lookup check visits.
    template <typename F>
    bool any_checked_action(const ResolvedNCommand& command, F&& f) const;

    std::optional<Reason> per_kind(const ResolvedNCommand& command) const;

    // Borrowed: the type information must outlive the checker.
    const TypeInfo& m_types;
};

template <typename F>
bool Checker::any_checked_expr(const ResolvedNCommand& command, F&& f) const {
    const ResolvedNCommand* c = &command;
    // A failing command's expressions are those of the command it wraps.
    while (const auto* fail = std::get_if<ResolvedFail>(&c->node)) c = &*fail->command;
    // A declaration without a merge has no expression to visit, and `&&` keeps the empty optional
    // from being dereferenced.
    if (const auto* decl = std::get_if<ResolvedFunctionDecl>(&c->node)) return decl->merge && f(*decl->merge);
    // Both halves of a rule are visited, body first; any_checked_action below sees the head alone.
    if (const auto* rule = std::get_if<ResolvedNormRule>(&c->node)) {
        for (const ResolvedFact& fact : rule->rule.body)
            if (any_fact_expr(fact, f)) return true;
        for (const ResolvedAction& action : rule->rule.head)
            if (any_action_expr(action, f)) return true;
        return false;
    }
    if (const auto* action = std::get_if<ResolvedCoreAction>(&c->node)) return any_action_expr(action->action, f);
    if (const auto* extract = std::get_if<ResolvedExtract>(&c->node)) return f(extract->expr) || f(extract->num_variants);
    // The stop conditions are the only expressions of a schedule visited here.
    if (const auto* run = std::get_if<ResolvedRunSchedule>(&c->node)) return any_schedule_until_expr(run->schedule, f);
    if (const auto* check = std::get_if<ResolvedCheck>(&c->node)) {
        for (const ResolvedFact& fact : check->facts)
            if (any_fact_expr(fact, f)) return true;
        return false;
    }
    if (const auto* output = std::get_if<ResolvedOutput>(&c->node)) {
        for (const ResolvedExpr& e : output->exprs)
            if (f(e)) return true;
        return false;
    }
    // The remaining kinds, such as sort declarations, offer no expression to this check. Input and
    // user-defined commands also end here, and per_kind refuses them outright.
    return false;
}

// Narrower than any_checked_expr: merges, rule bodies, checks, outputs and `until` conditions are
// left out, so a lookup in those is not reported through this walk. The expressions of an extract
// are no action either and get their own lookup test in per_kind.
template <typename F>
bool Checker::any_checked_action(const ResolvedNCommand& command, F&& f) const {
    const ResolvedNCommand* c = &command;
    while (const auto* fail = std::get_if<ResolvedFail>(&c->node)) c = &*fail->command;
    if (const auto* rule = std::get_if<ResolvedNormRule>(&c->node)) {
        for (const ResolvedAction& action : rule->rule.head)
            if (f(action)) return true;
        return false;
    }
    if (const auto* action = std::get_if<ResolvedCoreAction>(&c->node)) return f(action->action);
    return false;
}

std::optional<Reason> Checker::check(const ResolvedNCommand& command) const {
    // Null for a fail, even one that wraps a rule. The wrapped rule meets the rule tests when
    // per_kind calls `check` on it, after the validator and lookup tests have already run from
    // outside. So an unsafe-seminaive rule with a validator-less primitive reports UnsafeSeminaive
    // on its own, but PrimitiveWithoutValidator inside a fail.
    const auto* rule = std::get_if<ResolvedNormRule>(&command.node);
    if (rule && rule->rule.eval_mode == EvalMode::UnsafeSeminaive) return Reason::UnsafeSeminaive;
    if (rule && rule->rule.eval_mode == EvalMode::Naive) {
        // The output sort of the primitive decides; the sorts of its arguments play no part. Only
        // the body is searched, since the reason concerns results of facts.
        auto eq_primitive = [](const ResolvedExpr& e) {
            return any_subexpr(e, [](const ResolvedExpr& x) {
                return is_primitive_call(x) && eq_or_eq_container(x.head().primitive().output);
            });
        };
        for (const ResolvedFact& fact : rule->rule.body)
            if (any_fact_expr(fact, eq_primitive)) return Reason::NaiveEqSortPrimitive;
    }

    // The validator of a registration may be null, which is harmless elsewhere but not for proofs.
    // Nested calls count: in (p (q x)) a missing validator of q is enough, even when p has one.
    auto without_validator = [](const ResolvedExpr& e) {
        return any_subexpr(e, [](const ResolvedExpr& x) {
            return is_primitive_call(x) && x.head().primitive().prim_with_id.validator == nullptr;
        });
    };
    if (any_checked_expr(command, without_validator)) return Reason::PrimitiveWithoutValidator;

    auto lookup = [&](const ResolvedExpr& e) { return has_lookup(e); };
    // The target of a set is not handed to `lookup`, only its arguments and value are. With custom
    // functions f and g, (set (f x) 1) passes, while (set (f x) (g x)) and (set (f (g x)) 1) are
    // refused.
    if (any_checked_action(command, [&](const ResolvedAction& a) { return any_action_expr(a, lookup); }))
        return Reason::FunctionLookupInAction;

    if (rule) {
        // Variables that the body binds to a container built by a primitive.
        std::vector<std::string> built;
        // The whole body is read before the head is looked at, because any fact may bind a
        // variable that the actions use.
        for (const ResolvedFact& fact : rule->rule.body) {
            const auto* eq = std::get_if<ResolvedFact::Eq>(&fact.node);
            if (eq == nullptr) continue;
            // Tests the outermost call only, unlike the searches above: a container-building
            // primitive nested inside another call does not make the variable on the other side a
            // built container.
            auto builds = [](const ResolvedExpr& e) {
                return is_primitive_call(e) && e.head().primitive().output->is_eq_container_sort();
            };
            // An equality may be written either way round, so both sides are tried. For a
            // primitive p that gives an eq-container, (= v (p x)) and (= (p x) v) both record v.
            if (eq->left.is_var() && builds(eq->right)) built.push_back(eq->left.var_name().name);
            if (eq->right.is_var() && builds(eq->left)) built.push_back(eq->right.var_name().name);
        }
        if (!built.empty()) {
            // Compares variables by name at any depth, so the action (union y (C v)) is refused
            // once v has been recorded.
            auto mentions = [&](const ResolvedExpr& e) {
                return any_subexpr(e, [&](const ResolvedExpr& x) {
                    return x.is_var() && std::find(built.begin(), built.end(), x.var_name().name) != built.end();
                });
            };
            for (const ResolvedAction& action : rule->rule.head)
                if (any_action_expr(action, mentions)) return Reason::QueryContainerInAction;
        }
    }
    return per_kind(command);
}

std::optional<Reason> Checker::per_kind(const ResolvedNCommand& command) const {
    if (const auto* sort = std::get_if<SortCommand>(&command.node)) {
        // A sort with a presort is accepted only if the type information already holds it as a
        // container sort; a name it does not know is refused like a custom presort. This branch
        // returns either way, so the annotation tests below concern sorts without a presort.
        if (sort->presort_and_args) {
            const SortRef* found = m_types.sort(sort->name);
            if (found == nullptr || !(*found)->is_container_sort()) return Reason::CustomPresort;
            return std::nullopt;
        }
        if (sort->uf) return Reason::InternalUfAnnotation;
        if (sort->proof_func) return Reason::InternalProofFuncAnnotation;
        return std::nullopt;
    }
    // Two separate tests: whether a merge is there, which custom functions other than globals
    // need, and what it contains, which is tested for any declaration that has one.
    if (const auto* decl = std::get_if<ResolvedFunctionDecl>(&command.node)) {
        // Constructors (and the relations declared as constructors) take no merge.
        if (decl->subtype == FunctionSubtype::Custom && !decl->merge && !m_types.is_global(decl->name))
            return Reason::MissingMerge;
        // The encoding keeps a merged row's old term; a merge that makes a new
        // one would need that term and its proof written as the merge runs.
        if (decl->merge && any_subexpr(*decl->merge, [&](const ResolvedExpr& x) { return builds_term(x); }))
            return Reason::MergeBuildsTerm;
        // Reached, for instance, by a constructor without a merge, or by a custom function whose
        // merge only calls primitives.
        return std::nullopt;
    }
    if (const auto* action = std::get_if<ResolvedCoreAction>(&command.node)) {
        using A = ResolvedAction;
        // This concerns top-level lets; one in the head of a rule is not a core action and never
        // gets here. A let of an integer is refused, since its sort is no eq-sort. The test is
        // is_eq_sort alone, not the wider eq_or_eq_container.
        if (const auto* let = std::get_if<A::Let>(&action->action.node)) {
            if (!output_sort(let->value)->is_eq_sort()) return Reason::PrimitiveLetBinding;
        } else if (const auto* set = std::get_if<A::Set>(&action->action.node)) {
            // Setting a global gives it a value just as a let does, so the same rule applies. For
            // other functions (set (f x) 1) is fine.
            if (m_types.is_global(set->table.name()) && !output_sort(set->value)->is_eq_sort())
                return Reason::PrimitiveLetBinding;
        }
        return std::nullopt;
    }
    // The lookup test in `check` covers actions only, so both expressions of an extract are
    // searched here and report the same reason.
    if (const auto* extract = std::get_if<ResolvedExtract>(&command.node)) {
        if (has_lookup(extract->expr) || has_lookup(extract->num_variants)) return Reason::FunctionLookupInAction;
        return std::nullopt;
    }
    if (std::holds_alternative<InputCommand>(command.node)) return Reason::InputCommand;
    if (std::holds_alternative<UserDefinedCommand>(command.node)) return Reason::UserDefinedCommand;
    // Goes back to `check`, not per_kind, so that a wrapped rule also gets the tests that need
    // `rule`. Nested fails recurse once per level.
    if (const auto* fail = std::get_if<ResolvedFail>(&command.node)) return check(*fail->command);
    // Rules, checks, schedules and outputs, among others, have no test of their own here; passing
    // those in `check` is enough.
    return std::nullopt;
}

}  // namespace

// The views point at string literals, so they stay valid for the whole run. There is no default
// case, which lets a compiler that warns about unhandled enumerators point out a missing one.
std::string_view message(UnsupportedProofReason reason) {
    switch (reason) {
        case Reason::PrimitiveWithoutValidator:
            return "primitive operation lacks a validator function";
        case Reason::FunctionLookupInAction:
            return "action contains a function lookup. Finding the output of a function is only supported in "
                   "queries.";
        case Reason::QueryContainerInAction:
            return "a container constructed in the query (a container-producing primitive result) is used in the "
                   "actions. A query-built container is a side condition with no carryable proof, so it cannot be "
                   "carried into an action.";
        case Reason::CustomPresort:
            return "sort has a presort (custom sort container implementation). Custom sorts are not supported by "
                   "proof encoding.";
        case Reason::InternalUfAnnotation:
            return "sort has a :internal-uf annotation. The :internal-uf annotation is used internally by term "
                   "encoding and cannot be specified manually in proof mode.";
        case Reason::InternalProofFuncAnnotation:
            return "sort has a :internal-proof-func annotation. The :internal-proof-func annotation is used "
                   "internally by proof encoding and cannot be specified manually in proof mode.";
        case Reason::UserDefinedCommand:
            return "user-defined commands are not supported.";
        case Reason::InputCommand:
            return "input commands are not supported.";
        case Reason::MissingMerge:
            return "missing merge function. All functions need to specify a :merge function.";
        case Reason::PrimitiveLetBinding:
            return "let binding with a primitive in the body. For silly internal reasons, we don't support "
                   "primitive bindings for proofs at the moment, sorry.";
        case Reason::UnsafeSeminaive:
            return "rule uses `:unsafe-seminaive`. Arbitrary RHS database reads are not representable by the "
                   "term/proof encoding.";
        case Reason::NaiveEqSortPrimitive:
            return "rule uses `:naive` with an eq-sort primitive in the body. Proof encoding can only look up proofs "
                   "for primitive eq-sort fact results under seminaive-safe query evaluation.";
        case Reason::MergeBuildsTerm:
            return "the function's :merge builds a term (it calls a constructor). A :merge that builds a term is "
                   "not supported with proofs.";
    }
    // Reached only by a value that none of the cases names; the caller then gets an empty view.
    return {};
}

// Gives the enumerator's own spelling. A new reason needs a case here as well as in `message`.
std::string_view reason_name(UnsupportedProofReason reason) {
    switch (reason) {
        case Reason::PrimitiveWithoutValidator:
            return "PrimitiveWithoutValidator";
        case Reason::FunctionLookupInAction:
            return "FunctionLookupInAction";
        case Reason::QueryContainerInAction:
            return "QueryContainerInAction";
        case Reason::CustomPresort:
            return "CustomPresort";
        case Reason::InternalUfAnnotation:
            return "InternalUfAnnotation";
        case Reason::InternalProofFuncAnnotation:
            return "InternalProofFuncAnnotation";
        case Reason::UserDefinedCommand:
            return "UserDefinedCommand";
        case Reason::InputCommand:
            return "InputCommand";
        case Reason::MissingMerge:
            return "MissingMerge";
        case Reason::PrimitiveLetBinding:
            return "PrimitiveLetBinding";
        case Reason::UnsafeSeminaive:
            return "UnsafeSeminaive";
        case Reason::NaiveEqSortPrimitive:
            return "NaiveEqSortPrimitive";
        case Reason::MergeBuildsTerm:
            return "MergeBuildsTerm";
    }
    return {};
}

std::optional<UnsupportedProofReason> unsupported_proof_reason(const ResolvedNCommand& command,
                                                               const TypeInfo& type_info) {
    // The checker is a temporary: it borrows `type_info` for this call, and the reason it returns
    // refers to neither.
    return Checker(type_info).check(command);
}

// Returns the first offending change in action order, or null when there is none. The pointer
// leads into `command` itself, through any fails around it, so it is valid only while that command
// lives unchanged.
const ResolvedAction::Change* subsume_of_merged_function(const ResolvedNCommand& command) {
    const ResolvedNCommand* c = &command;
    while (const auto* fail = std::get_if<ResolvedFail>(&c->node)) c = &*fail->command;
    auto refused = [](const ResolvedAction& action) -> const ResolvedAction::Change* {
        const auto* change = std::get_if<ResolvedAction::Change>(&action.node);
        // The order of the tests matters: `change` is null for other actions, and func_type() is
        // dereferenced below only once is_func has held. Changes other than Subsume are let
        // through.
        if (change == nullptr || change->change != ChangeKind::Subsume || !change->table.is_func()) return nullptr;
        // Only constructors can be subsumed; every custom function has a merge here.
        return change->table.func_type()->subtype == FunctionSubtype::Custom ? change : nullptr;
    };
    if (const auto* rule = std::get_if<ResolvedNormRule>(&c->node)) {
        for (const ResolvedAction& action : rule->rule.head)
            if (const auto* found = refused(action)) return found;
        return nullptr;
    }
    if (const auto* action = std::get_if<ResolvedCoreAction>(&c->node)) return refused(action->action);
    // The other kinds of command carry no action that this search looks at.
    return nullptr;
}

}  // namespace tovelin::zarnic::core
