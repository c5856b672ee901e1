// zarnic/core/typecheck_command.cpp - type checking of normalized commands.
#include "zarnic/core/typecheck_command.h"

#include <variant>

#include "common/internal_error.h"
#include "common/logging.h"
#include "zarnic/core/typecheck.h"

namespace tovelin::zarnic::core {

namespace te = type_errors;

namespace {

// Both rules about global names test against this one constant, but the two warning texts further
// down spell out `$` themselves, so a change here has to be carried into them.
constexpr std::string_view global_prefix = "$";

// An empty name counts as having no prefix, while a bare "$" counts as having one.
bool has_global_prefix(const std::string& name) { return name.starts_with(global_prefix); }

// Both kinds of prefix violation share this flag, so a warning about an unprefixed global also
// silences a later one about a prefixed local. The flag belongs to the engine and is held by
// reference, so it outlasts a single CommandTypechecker.
void warn_once(CommandTypechecker& tc, const RuleSpan& span, const std::string& text) {
    if (tc.prefix_warning_given) return;
    // Set before the log level is consulted: a warning that the level filters out still counts as
    // the one given.
    tc.prefix_warning_given = true;
    if (!log_enabled(LogLevel::Warn)) return;
    log_record(LogLevel::Warn, "zarnic",
               span.to_string() + "\n" + text +
                   ". Enable `--strict-mode` to turn this warning into an error. Suppressing additional warnings "
                   "of this type.");
}

// The "$" rule for the variables of a resolved rule: the head's let names and
// every variable met, body facts first; the first violation is returned.
Result<void, TypeError> check_rule_variable_names(CommandTypechecker& tc, const ResolvedRule& rule) {
    // Holds pointers into `rule`, which stays unmodified for the whole walk. Declared outside the
    // lambda so that its buffer is reused from one root to the next; the explicit stack also keeps
    // deeply nested expressions off the call stack.
    std::vector<const ResolvedExpr*> stack;  // one for every expression of the rule
    auto check_expr = [&tc, &stack](const ResolvedExpr& root) -> Result<void, TypeError> {
        stack.assign(1, &root);
        while (!stack.empty()) {
            const ResolvedExpr* e = stack.back();
            stack.pop_back();
            if (e->is_var()) {
                TOVELIN_TRY(check_non_global_prefix(tc, e->span(), e->var_name()));
            } else if (e->is_call()) {
                // Arguments are pushed last to first so that they are popped in source order. For
                // f(a, g(b), c) the pushes are c, g(b), a and the visits run a, g(b), b, c. The
                // order decides which violation is reported. With no arguments the test 0 > 0
                // fails at once and nothing is pushed.
                for (size_t i = e->args().size(); i-- > 0;) stack.push_back(&e->args()[i]);
            }
        }
        return {};
    };
    for (const ResolvedFact& fact : rule.body) {
        if (auto* eq = std::get_if<ResolvedFact::Eq>(&fact.node)) {
            TOVELIN_TRY(check_expr(eq->left));
            TOVELIN_TRY(check_expr(eq->right));
        } else {
            TOVELIN_TRY(check_expr(std::get<ResolvedFact::Holds>(fact.node).expr));
        }
    }
    for (const ResolvedAction& action : rule.head) {
        if (auto* a = std::get_if<ResolvedAction::Let>(&action.node)) {
            // The bound name is tested before the value, so it wins when both break the rule.
            TOVELIN_TRY(check_non_global_prefix(tc, a->span, a->name));
            TOVELIN_TRY(check_expr(a->value));
        } else if (auto* a = std::get_if<ResolvedAction::Set>(&action.node)) {
            for (const ResolvedExpr& e : a->args) TOVELIN_TRY(check_expr(e));
            TOVELIN_TRY(check_expr(a->value));
        } else if (auto* a = std::get_if<ResolvedAction::Change>(&action.node)) {
            for (const ResolvedExpr& e : a->args) TOVELIN_TRY(check_expr(e));
        } else if (auto* a = std::get_if<ResolvedAction::Union>(&action.node)) {
            TOVELIN_TRY(check_expr(a->left));
            TOVELIN_TRY(check_expr(a->right));
        } else if (auto* a = std::get_if<ResolvedAction::Expr>(&action.node)) {
            TOVELIN_TRY(check_expr(a->expr));
        }
    }
    return {};
}

using Checked = Result<ResolvedNCommand, TypeError>;

// One overload per command kind, chosen by std::visit in typecheck_command. Each runs the matching
// typecheck_* function on the command's parts, adds checks that need the resolved result, and
// wraps that result in a ResolvedNCommand. The call operators are const, yet they still change
// engine state, because `tc` is a reference.
struct CommandChecker {
    CommandTypechecker& tc;

    Checked operator()(const SortCommand& c) const {
        TypeInfo& info = tc.type_info;
        // Sorts and functions may not share a name. This is tested first, before a presort
        // constructor runs or anything is entered.
        if (info.func_type(c.name)) return Err(TypeError(te::FunctionAlreadyBound{{c.name, c.span}}));
        SortRef sort;
        if (!c.presort_and_args) {
            sort = std::make_shared<EqSort>(c.name);
        } else {
            const ContainerSortDecl& presort = *c.presort_and_args;
            // A presort whose container sort is not available has no constructor: not found.
            PresortConstructor make = info.presort(presort.container);
            if (!make) return Err(TypeError(te::PresortNotFound{{presort.container, c.span}}));
            // The constructor may reject its arguments; the error then leaves before the sort is
            // registered.
            TOVELIN_TRY_ASSIGN(sort, make(info, c.name, presort.args, c.span));
        }
        // The hook replaces TypeInfo::add_sort and is expected to do that step itself; calling
        // both would enter the same name twice.
        if (tc.add_sort) {
            TOVELIN_TRY(tc.add_sort(sort, c.span));
        } else {
            TOVELIN_TRY(info.add_sort(sort, c.span));
        }
        if (!c.unionable) info.add_non_unionable(c.name);
        // Reached only once the sort has been accepted. The maps are written with
        // insert_or_assign, so recording earlier would let a declaration with a taken name
        // overwrite the entries of the existing sort.
        SortRecords& records = tc.sort_records;
        if (c.uf) {
            records.uf_constructors.insert_or_assign(c.name, c.uf->constructor);
            if (c.uf->index_function) records.uf_index_functions.insert_or_assign(c.name, *c.uf->index_function);
        }
        if (c.proof_func) records.proof_functions.insert_or_assign(c.name, *c.proof_func);
        if (c.proof_constructors) {
            const ProofConstructorNames& p = *c.proof_constructors;
            // A single slot, unlike the maps keyed by sort name: a later declaration with proof
            // constructors replaces the names held here.
            records.proof_sort_names = ProofSortNames{c.name, p.congr, p.trans, p.sym, p.normalize};
        }
        // The sort's proof table is recorded above: the rebuild primitives read it.
        if (c.container_rebuild && tc.add_container_rebuild) tc.add_container_rebuild(*c.container_rebuild, sort);
        return ResolvedNCommand(c);
    }
    Checked operator()(const FunctionDecl& c) const {
        TOVELIN_TRY_ASSIGN(ResolvedFunctionDecl decl, typecheck_function(tc.type_info, tc.symbols, c));
        // Such a function also serves as a global, whose sort is the function's output sort. The
        // lookup is dereferenced directly, so it relies on typecheck_function having accepted only
        // a registered output sort.
        if (decl.internal_let) tc.type_info.set_global_sort(decl.name, *tc.type_info.sort(decl.schema.output));
        return ResolvedNCommand(std::move(decl));
    }
    // Wrapped as it stands, without consulting the type information; the other one-line handlers
    // below do the same.
    Checked operator()(const AddRulesetCommand& c) const { return ResolvedNCommand(c); }
    Checked operator()(const UnstableCombinedRulesetCommand& c) const { return ResolvedNCommand(c); }
    Checked operator()(const NormRuleCommand& c) const {
        TOVELIN_TRY_ASSIGN(ResolvedRule rule, typecheck_rule(tc.type_info, tc.symbols, c.rule, tc.seminaive));
        // Has to follow typecheck_rule, since only resolved variables carry is_global_ref, which
        // tells a mention of a global from a local name.
        TOVELIN_TRY(check_rule_variable_names(tc, rule));
        return ResolvedNCommand(ResolvedNormRule{std::move(rule)});
    }
    Checked operator()(const CoreActionCommand& c) const {
        TOVELIN_TRY_ASSIGN(ResolvedAction action,
                           typecheck_action(tc.type_info, tc.symbols, c.action, {}, PrimitiveContext::Full));
        if (auto* let = std::get_if<Action::Let>(&c.action.node)) {
            // Runs before set_global_sort, so in strict mode a badly named global is rejected
            // without becoming visible to later commands.
            TOVELIN_TRY(check_global_name_prefix(tc, let->span, let->name));
            auto* resolved = std::get_if<ResolvedAction::Let>(&action.node);
            if (!resolved)
                throw InternalError(
                    "internal error: entered unreachable code: typechecking an Action::Let should return "
                    "ResolvedAction::Let");
            tc.type_info.set_global_sort(resolved->name.name, resolved->name.sort);
        }
        return ResolvedNCommand(ResolvedCoreAction{std::move(action)});
    }
    Checked operator()(const ExtractCommand& c) const {
        TOVELIN_TRY_ASSIGN(ResolvedExpr expr, typecheck_expr(tc.type_info, tc.symbols, c.expr, {}, PrimitiveContext::Full));
        TOVELIN_TRY_ASSIGN(ResolvedExpr count,
                           typecheck_expr(tc.type_info, tc.symbols, c.num_variants, {}, PrimitiveContext::Full));
        SortRef actual = output_sort(count);
        // Sorts are compared by name. The literal 0 is there only to supply the expected sort for
        // the error; its value plays no part.
        if (actual->name() != "i64")
            return Err(TypeError(te::Mismatch{c.num_variants, literal_sort(Literal::integer(0)), actual}));
        return ResolvedNCommand(ResolvedExtract{c.span, std::move(expr), std::move(count)});
    }
    Checked operator()(const RunScheduleCommand& c) const {
        TOVELIN_TRY_ASSIGN(ResolvedSchedule schedule, typecheck_schedule(tc.type_info, tc.symbols, c.schedule));
        return ResolvedNCommand(ResolvedRunSchedule{std::move(schedule)});
    }
    Checked operator()(const PrintOverallStatisticsCommand& c) const { return ResolvedNCommand(c); }
    Checked operator()(const CheckCommand& c) const {
        TOVELIN_TRY_ASSIGN(auto facts, typecheck_facts(tc.type_info, tc.symbols, c.facts));
        return ResolvedNCommand(ResolvedCheck{c.span, std::move(facts)});
    }
    Checked operator()(const PrintFunctionCommand& c) const { return ResolvedNCommand(c); }
    Checked operator()(const ProveExistsCommand& c) const {
        const FuncTypeRef* f = tc.type_info.func_type(c.constructor);
        if (!f) {
            // A primitive's name resolves to the primitive, which proof
            // extraction then refuses as a primitive; only an unknown name
            // is unbound.
            const std::span<const PrimitiveWithId> prims = tc.type_info.primitives(c.constructor);
            // Unit fills the sort slot because there is no call to infer one from, and the first
            // primitive of that name stands for any overloads. If Unit is not registered, the name
            // is reported as unbound too.
            const SortRef* unit = tc.type_info.sort("Unit");
            if (prims.empty() || !unit) return Err(TypeError(te::UnboundFunction{{c.constructor, c.span}}));
            return ResolvedNCommand(
                ResolvedProveExists{c.span, ResolvedCall::primitive(SpecializedPrimitive{prims.front(), {}, *unit})});
        }
        // Constructors and other non-Custom subtypes pass.
        if ((*f)->subtype == FunctionSubtype::Custom)
            return Err(TypeError(te::ProveExistsRequiresConstructor{{c.constructor, c.span}}));
        return ResolvedNCommand(ResolvedProveExists{c.span, ResolvedCall::func(*f)});
    }
    Checked operator()(const PrintSizeCommand& c) const { return ResolvedNCommand(c); }
    Checked operator()(const OutputCommand& c) const {
        TOVELIN_TRY_ASSIGN(auto exprs, typecheck_exprs(tc.type_info, tc.symbols, c.exprs));
        return ResolvedNCommand(ResolvedOutput{c.span, c.file, std::move(exprs)});
    }
    Checked operator()(const PushCommand& c) const { return ResolvedNCommand(c); }
    Checked operator()(const PopCommand& c) const { return ResolvedNCommand(c); }
    Checked operator()(const NFailCommand& c) const {
        // The wrapped command takes the normal path: declarations inside it are entered, and a
        // type error in it rejects the whole command instead of counting as the expected failure.
        TOVELIN_TRY_ASSIGN(ResolvedNCommand inner, typecheck_command(tc, *c.command));
        return ResolvedNCommand(ResolvedFail{c.span, Box<ResolvedNCommand>(std::move(inner))});
    }
    Checked operator()(const InputCommand& c) const { return ResolvedNCommand(c); }
    Checked operator()(const UserDefinedCommand& c) const { return ResolvedNCommand(c); }
};

}  // namespace

Result<ResolvedNCommand, TypeError> typecheck_command(CommandTypechecker& tc, const NCommand& command) {
    // std::visit needs an overload for each alternative of the node, so a new command kind does
    // not compile until CommandChecker handles it.
    return std::visit(CommandChecker{tc}, command.node);
}

Result<std::vector<ResolvedNCommand>, TypeError> typecheck_program(CommandTypechecker& tc,
                                                                   const std::vector<NCommand>& commands) {
    std::vector<ResolvedNCommand> out;
    out.reserve(commands.size());
    for (const NCommand& c : commands) {
        // Order matters: a global `$x` let by one command has its sort entered before the next
        // command that mentions `$x` is checked.
        TOVELIN_TRY_ASSIGN(ResolvedNCommand r, typecheck_command(tc, c));
        out.push_back(std::move(r));
    }
    return out;
}

// For the name "x", strict mode returns GlobalMissingPrefix; otherwise the call warns at most once
// and still succeeds, so the caller goes on to enter the global.
Result<void, TypeError> check_global_name_prefix(CommandTypechecker& tc, const RuleSpan& span, const std::string& name) {
    if (has_global_prefix(name)) return {};
    if (tc.strict_mode) return Err(TypeError(te::GlobalMissingPrefix{{name, span}}));
    warn_once(tc, span, "Global `" + name + "` should start with `$`");
    return {};
}

Result<void, TypeError> check_non_global_prefix(CommandTypechecker& tc, const RuleSpan& span, const ResolvedVar& var) {
    // References to globals are exempt, since their names are meant to carry the prefix. A local
    // `y` passes, while a local `$y` is an error in strict mode and a warning otherwise.
    if (var.is_global_ref || !has_global_prefix(var.name)) return {};
    if (tc.strict_mode) return Err(TypeError(te::NonGlobalPrefixed{{var.name, span}}));
    warn_once(tc, span, "Non-global `" + var.name + "` should not start with `$`");
    return {};
}

}  // namespace tovelin::zarnic::core
