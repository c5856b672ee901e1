// zarnic/experimental/set_cost.cpp - the forms with-dynamic-cost and set-cost.
#include "zarnic/experimental/set_cost.h"

#include "common/internal_error.h"
#include "zarnic/experimental/dynamic_cost_extract.h"

#include <utility>
#include <vector>

namespace tovelin::zarnic::experimental {

namespace {

// Takes its name from cost_table_name, the same function SetCostMacro uses, so the table declared
// here is the one that set-cost later writes to. A variant Add over (Math Math) yields a function
// cost_table_Add from (Math Math) to i64. The span is the variant's or constructor's own, so the
// table is located where its constructor was written.
Command cost_table_declaration(const RuleSpan& span, std::string_view constructor, std::vector<std::string> inputs) {
    FunctionCommand table;
    table.span = span;
    table.name = cost_table_name(constructor);
    table.schema.input = std::move(inputs);
    table.schema.output = "i64";
    return Command(std::move(table));  // no merge: a second, different cost is an illegal merge
}

class WithDynamicCostMacro final : public CommandMacro {
public:
    std::string name() const override { return "with-dynamic-cost"; }
    // Works in two passes: it parses every argument, then derives tables from the parsed commands.
    // With no arguments it returns an empty list.
    Result<std::vector<Command>, ParseError> parse(const Sexp* args, size_t count, const RuleSpan& span,
                                                   Parser& parser) const override {
        std::vector<Command> commands;
        for (size_t i = 0; i < count; ++i) {
            // One argument may parse to several commands, so the results are flattened into one
            // list.
            TOVELIN_TRY_ASSIGN(std::vector<Command> parsed, parser.parse_command(args[i]));
            for (Command& c : parsed) commands.push_back(std::move(c));
        }
        // Tables are collected apart from commands because appending to commands while the loop
        // below walks it could invalidate the iteration.
        std::vector<Command> tables;
        auto add_variants = [&](const std::vector<Variant>& variants) {
            for (const Variant& v : variants) tables.push_back(cost_table_declaration(v.span, v.name, v.types));
        };
        for (const Command& c : commands) {
            if (auto* datatype = std::get_if<DatatypeCommand>(&c.node)) {
                add_variants(datatype->variants);
            } else if (auto* group = std::get_if<DatatypesCommand>(&c.node)) {
                for (const DatatypeItem& item : group->datatypes) {
                    // A group item whose body is not a list of variants stays in the output but
                    // gets no table.
                    if (auto* variants = std::get_if<std::vector<Variant>>(&item.body)) add_variants(*variants);
                }
            } else if (auto* constructor = std::get_if<ConstructorCommand>(&c.node)) {
                // An unextractable constructor is accepted and still declared, just without a
                // table.
                if (!constructor->unextractable)
                    tables.push_back(cost_table_declaration(constructor->span, constructor->name,
                                                            constructor->schema.input));
            } else {
                // One unsuitable command rejects the whole form, including declarations already
                // accepted, and the error spans the form.
                return Err(ParseError{span, "Expect a datatype declaration"});
            }
        }
        // Tables go last because their input sorts may be declared by any of the commands before
        // them.
        for (Command& t : tables) commands.push_back(std::move(t));
        return commands;
    }
};

class SetCostMacro final : public ActionMacro {
public:
    std::string name() const override { return "set-cost"; }
    // Expands (set-cost (Add a b) 5) into four actions: let v1 a, let v2 b, the call (Add v1 v2),
    // and a set of (cost_table_Add v1 v2) to 5.
    Result<std::vector<Action>, ParseError> parse(const Sexp* args, size_t count, const RuleSpan& span,
                                                  Parser& parser) const override {
        if (count != 2) return Err(ParseError{span, "usage: (set-cost (<table name> <expr>*) <expr>)"});
        TOVELIN_TRY_ASSIGN(CallView lookup, expect_call(args[0], "table lookup"));
        std::vector<Expr> inputs;
        inputs.reserve(lookup.count);
        for (size_t i = 0; i < lookup.count; ++i) {
            TOVELIN_TRY_ASSIGN(Expr e, parser.parse_expr(lookup.args[i]));
            inputs.push_back(std::move(e));
        }
        TOVELIN_TRY_ASSIGN(Expr cost, parser.parse_expr(args[1]));
        // Each argument is bound once, so the call and the set see the same values.
        std::vector<Action> actions;
        std::vector<Expr> vars;
        vars.reserve(inputs.size());
        for (Expr& input : inputs) {
            // Fresh names keep these lets from clashing with variables already used around the
            // action.
            std::string var = parser.fresh_symbol("set_cost_var");
            // The name is copied here before the next line moves it into the let.
            vars.push_back(Expr::var(span, var));
            actions.push_back(Action{Action::Let{span, std::move(var), std::move(input)}});
        }
        // This call still copies vars; only the set after it may move them.
        actions.push_back(Action{Action::Expr{span, Expr::call(span, lookup.head, vars)}});
        actions.push_back(Action{Action::Set{span, cost_table_name(lookup.head), std::move(vars), std::move(cost)}});
        return actions;
    }
};

}  // namespace

std::string cost_table_name(std::string_view constructor) {
    std::string name = "cost_table_";
    name += constructor;
    return name;
}

std::shared_ptr<const CommandMacro> make_with_dynamic_cost_macro() {
    return std::make_shared<const WithDynamicCostMacro>();
}
std::shared_ptr<const ActionMacro> make_set_cost_macro() { return std::make_shared<const SetCostMacro>(); }

// The macros are added first, so they are already in the parser if registering extract fails and
// throws.
void install_set_cost(core::EGraph& egraph) {
    egraph.parser().add_command_macro(make_with_dynamic_cost_macro());
    egraph.parser().add_action_macro(make_set_cost_macro());
    auto added = egraph.add_command("extract", make_dynamic_cost_extract_command());
    if (!added) throw InternalError("cannot register the command extract: " + added.error().display());
}

}  // namespace tovelin::zarnic::experimental
