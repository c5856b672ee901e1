// zarnic/experimental/fresh_macro.cpp - the fresh-name rewrite of rules.
//
// All walks keep their own stacks (expressions may nest deeply) and visit one
// order: actions in list order, within an action its expressions in field
// order (let: value; set: arguments, then value; delete/subsume: arguments;
// union: left, then right; expression), each expression bottom-up with the
// arguments of a call left to right before the call itself. Finding and
// replacing share that order, so the k-th occurrence found gets the index k.
#include "zarnic/experimental/fresh_macro.h"

#include <concepts>
#include <type_traits>
#include <utility>

#include "common/visit.h"
#include "zarnic/core/typecheck.h"

namespace tovelin::zarnic::experimental {

using core::EngineError;

namespace {

constexpr std::string_view kFreshHead = "unstable-fresh!";

// A variant alternative, read or written.
template <typename T, typename U>
concept node_of = std::same_as<std::remove_const_t<T>, U>;

// The actions' expressions, read (`Actions` const) or to be rewritten.
template <typename Actions, typename E>
void expressions_of(Actions& actions, std::vector<E*>& out) {
    using Act = GenericAction<std::string, std::string>;
    for (auto& action : actions) {
        std::visit(
            Overloaded{
                [&](node_of<Act::Let> auto& a) { out.push_back(&a.value); },
                [&](node_of<Act::Set> auto& a) {
                    for (auto& e : a.args) out.push_back(&e);
                    out.push_back(&a.value);
                },
                [&](node_of<Act::Change> auto& a) {
                    for (auto& e : a.args) out.push_back(&e);
                },
                [&](node_of<Act::Union> auto& a) {
                    out.push_back(&a.left);
                    out.push_back(&a.right);
                },
                [&](node_of<Act::Expr> auto& a) { out.push_back(&a.expr); },
                [](node_of<Act::Panic> auto&) {},
            },
            action.node);
    }
}

//! Whether the actions call "unstable-fresh!" anywhere.
bool calls_fresh(const std::vector<Action>& actions) {
    std::vector<const Expr*> stack;
    expressions_of(actions, stack);
    while (!stack.empty()) {
        const Expr* e = stack.back();
        stack.pop_back();
        if (!e->is_call()) continue;
        if (e->head() == kFreshHead) return true;
        for (const Expr& arg : e->args()) stack.push_back(&arg);
    }
    return false;
}

//! Every call of "unstable-fresh!" in the actions, in walk order.
std::vector<Expr*> fresh_calls(std::vector<Action>& actions) {
    std::vector<Expr*> roots;
    expressions_of(actions, roots);
    std::vector<Expr*> found;
    std::vector<std::pair<Expr*, bool>> stack;
    for (Expr* root : roots) {
        stack.emplace_back(root, false);
        while (!stack.empty()) {
            auto [e, expanded] = stack.back();
            stack.pop_back();
            if (!e->is_call()) continue;
            if (expanded) {
                if (e->head() == kFreshHead) found.push_back(e);
                continue;
            }
            stack.emplace_back(e, true);
            auto& args = e->args();
            for (size_t i = args.size(); i-- > 0;) stack.emplace_back(&args[i], false);
        }
    }
    return found;
}

//! The variables of type-checked facts with their sorts' names, each once, in
//! order of first appearance.
std::vector<std::pair<std::string, std::string>> query_variables(const std::vector<core::ResolvedFact>& facts) {
    std::vector<std::pair<std::string, std::string>> vars;
    FlatHashSet<std::string> seen;
    std::vector<const core::ResolvedExpr*> stack;
    auto walk = [&](const core::ResolvedExpr& root) {
        stack.push_back(&root);
        while (!stack.empty()) {
            const core::ResolvedExpr* e = stack.back();
            stack.pop_back();
            if (e->is_var()) {
                if (seen.insert(e->var_name().name).second)
                    vars.emplace_back(e->var_name().name, std::string(e->var_name().sort->name()));
            } else if (e->is_call()) {
                const auto& args = e->args();
                for (size_t i = args.size(); i-- > 0;) stack.push_back(&args[i]);
            }
        }
    };
    for (const auto& fact : facts) {
        if (auto* eq = std::get_if<core::ResolvedFact::Eq>(&fact.node)) {
            walk(eq->left);
            walk(eq->right);
        } else {
            walk(std::get<core::ResolvedFact::Holds>(fact.node).expr);
        }
    }
    return vars;
}

class FreshMacro final : public core::CommandTransformer {
public:
    bool keeps(const Command& command) const override {
        const auto* rule_command = std::get_if<RuleCommand>(&command.node);
        return rule_command == nullptr || !calls_fresh(rule_command->rule.head);
    }
    bool keeps_every_action() const override { return true; }

    Result<std::vector<Command>, EngineError> transform(Command command, Parser& parser,
                                                        const core::TypeInfo& type_info) const override {
        std::vector<Command> out;
        auto* rule_command = std::get_if<RuleCommand>(&command.node);
        if (rule_command == nullptr) {
            out.push_back(std::move(command));
            return out;
        }
        Rule& rule = rule_command->rule;
        std::vector<Expr*> calls = fresh_calls(rule.head);
        if (calls.empty()) {
            out.push_back(std::move(command));
            return out;
        }
        std::vector<FreshSpec> specs;
        specs.reserve(calls.size());
        for (Expr* call : calls) {
            auto spec = parse_fresh_options(call->span(), call->args());
            if (!spec) return Err(EngineError(std::move(spec).error()));
            specs.push_back(std::move(spec).value());
        }
        auto facts = core::typecheck_facts(type_info, parser.symbol_gen, rule.body);
        if (!facts) return Err(EngineError(std::move(facts).error()));
        const auto vars = query_variables(facts.value());

        const FreshSpec& first = specs.front();
        ConstructorCommand table;
        table.span = rule.span;
        table.name = parser.fresh_symbol("GeneratedFreshTable");
        for (const auto& [name, sort] : vars) table.schema.input.push_back(sort);
        table.schema.input.push_back("i64");
        table.schema.output = first.sort;
        table.cost = static_cast<uint64_t>(first.cost);
        table.unextractable = first.unextractable;

        // Calls nested in an occurrence come before it in walk order, so each
        // is replaced before the occurrence that holds it drops it.
        for (size_t k = 0; k < calls.size(); ++k) {
            Expr& call = *calls[k];
            const RuleSpan span = call.span();
            std::vector<Expr> args;
            args.reserve(vars.size() + 1);
            for (const auto& [name, sort] : vars) args.push_back(Expr::var(span, name));
            args.push_back(Expr::lit(span, Literal::integer(static_cast<int64_t>(k))));
            call = Expr::call(span, table.name, std::move(args));
        }
        out.push_back(Command(std::move(table)));
        out.push_back(std::move(command));
        return out;
    }
};

}  // namespace

Result<FreshSpec, ParseError> parse_fresh_options(const RuleSpan& span, const std::vector<Expr>& args) {
    if (args.empty()) return Err(ParseError{span, "unstable-fresh! requires at least 1 argument (the sort name)"});
    if (!args[0].is_var()) return Err(ParseError{span, "unstable-fresh! first argument must be a sort name"});
    FreshSpec spec;
    spec.sort = args[0].var_name();
    for (size_t i = 1; i < args.size(); ++i) {
        const Expr& option = args[i];
        if (!option.is_var()) return Err(ParseError{span, "expected keyword argument (:cost or :unextractable)"});
        const std::string& key = option.var_name();
        if (key == ":unextractable") {
            spec.unextractable = true;
        } else if (key == ":cost") {
            if (i + 1 == args.size()) return Err(ParseError{option.span(), ":cost requires a value"});
            const Expr& value = args[++i];
            if (!value.is_lit() || value.literal().kind() != Literal::Kind::Int)
                return Err(ParseError{option.span(), ":cost value must be an integer"});
            // A declared cost is never negative; refused here rather than wrapped.
            if (value.literal().as_int() < 0)
                return Err(ParseError{value.span(), "expected cost to be a nonnegative integer literal"});
            spec.cost = value.literal().as_int();
        } else {
            return Err(ParseError{option.span(), "unknown option: " + key});
        }
    }
    return spec;
}

std::shared_ptr<const core::CommandTransformer> make_fresh_macro() { return std::make_shared<FreshMacro>(); }

}  // namespace tovelin::zarnic::experimental
