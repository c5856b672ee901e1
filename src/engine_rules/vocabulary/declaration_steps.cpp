// engine_rules/vocabulary/declaration_steps.cpp - declaring a vocabulary's
// sorts, constructors, cost tables and universe rules in an engine.
#include "engine_rules/vocabulary/declaration_steps.h"

#include <string>
#include <utility>
#include <vector>

#include "common/builder_span.h"
#include "common/internal_error.h"
#include "common/rule_span.h"
#include "engine_rules/rule_helpers.h"
#include "engine_rules/variable_names.h"
#include "zarnic/experimental/interface.h"
#include "zarnic/core/engine_error.h"
#include "zarnic/core/prelude.h"

namespace tovelin::engine {

namespace {

namespace core = zarnic::core;

// The file that spans of built items name; the line is the builder's own.
constexpr BuilderFile kStepsFile("engine_rules/vocabulary/declaration_steps.cpp");
// A builder line's span is made once, and everything built there shares it.
template <uint32_t Line> const RuleSpan& steps_here() { return builder_span<kStepsFile, Line>(); }

//! Drops the outputs of a declaration and converts its error.
DeclarationResult done(Result<std::vector<core::CommandOutput>, core::EngineError> result) {
    return command_done(std::move(result));
}

// An absent cost is handed on as it is, which leaves the choice of the default to the engine. The
// final `false` keeps the constructor extractable.
DeclarationResult declare_constructor(core::EGraph& egraph, const Constructor& c) {
    return done(core::add_constructor(egraph, c.name, zarnic::Schema{c.inputs, c.output}, c.cost, false));
}

//! The container sort `name`, the engine's `presort` over `element`.
DeclarationResult declare_container_sort(core::EGraph& egraph, const std::string& name, std::string_view presort,
                                         const std::string& element) {
    // The sort is declared through a command run as a small program, equal to `(sort Exprs_Base
    // (Vec Expr))` for the base `Exprs_Base` over `Expr`. The element goes in as a variable
    // expression holding the sort's name, and that sort has to be declared already.
    zarnic::SortCommand command;
    command.span = steps_here<__LINE__>();
    command.name = name;
    std::vector<zarnic::Expr> args;
    args.push_back(core::expr_var(element));
    command.presort_and_args = zarnic::ContainerSortDecl{std::string(presort), std::move(args)};
    std::vector<zarnic::Command> commands;
    commands.emplace_back(std::move(command));
    return done(zarnic::core::run_program(egraph, std::move(commands)));
}

// Guards the steps that are tied to one kind of type. The declaration is tested as well because
// `kind` defaults to Enum, so a set or a built-in sort would otherwise pass for an enumeration.
void expect_kind(const CatalogueType& type, ast::ItemKind kind) {
    if (type.declaration != SortDeclaration::Plain || type.kind != kind) {
        throw InternalError("internal error: entered unreachable code");
    }
}

//! (= t (C ?_x0 ... ?_x{n-1})) => (R t)
DeclarationResult add_universe_rule(core::EGraph& egraph, const Constructor& c, const std::string& relation) {
    // One distinct variable per input lets the rule match a term of this constructor whatever its
    // arguments are. With two inputs the rule reads `(= t (C ?_x0 ?_x1)) => (R t)`.
    std::vector<zarnic::Expr> args = pattern_vars(0, c.inputs.size());
    std::vector<zarnic::Fact> facts;
    // The equality binds `t` to the matched term, and the action below uses that same name to put
    // the term into the relation.
    facts.push_back(zarnic::Fact::eq(steps_here<__LINE__>(), core::expr_var("t"), core::expr_call(c.name, std::move(args))));
    std::vector<zarnic::Expr> target;
    target.push_back(core::expr_var("t"));
    std::vector<zarnic::Action> actions;
    actions.push_back(zarnic::Action{zarnic::Action::Expr{steps_here<__LINE__>(), core::expr_call(relation, std::move(target))}});
    // The rule names the rule set, the constructor and the relation, so all three must exist by
    // now; add_universe_variants sees to that order.
    return done(core::add_rule(egraph, kUniverseRuleset, std::move(facts), std::move(actions)));
}

}  // namespace

DeclarationResult declare_sort(core::EGraph& egraph, std::string_view name) {
    return done(core::add_sort(egraph, name));
}

DeclarationResult declare_vec_sort(core::EGraph& egraph, const CatalogueList& list) {
    // The container comes first so that a refusal here leaves the list sort undeclared. Both are
    // needed before declare_vec_constructor, whose constructor goes from one to the other.
    if (auto r = declare_container_sort(egraph, list.base(), "Vec", list.element); !r.ok()) return r;
    return declare_sort(egraph, list.name);
}

DeclarationResult declare_vec_constructor(core::EGraph& egraph, const CatalogueList& list) {
    if (list.form != ListForm::Vector) throw InternalError("internal error: entered unreachable code");
    return declare_constructors(egraph, list.constructors);
}

// Expects the list's own sort to be declared beforehand, since `Cons<L>` takes L as an input as
// well as giving it. This step adds constructors only.
DeclarationResult declare_cons_list(core::EGraph& egraph, const CatalogueList& list) {
    if (list.form != ListForm::Cons) throw InternalError("internal error: entered unreachable code");
    return declare_constructors(egraph, list.constructors);
}

DeclarationResult declare_constraint_sources_sort(core::EGraph& egraph, const CatalogueType& type) {
    if (type.declaration != SortDeclaration::Set) throw InternalError("internal error: entered unreachable code");
    // The element sort has to be in place first, which the vocabulary's order provides:
    // ConstraintSource precedes ConstraintSources.
    return declare_container_sort(egraph, type.sort, "Set", type.set_element);
}

// Shared by the struct, variant, option and list steps. An empty span succeeds without running a
// command.
DeclarationResult declare_constructors(core::EGraph& egraph, std::span<const Constructor> constructors) {
    for (const Constructor& c : constructors) {
        if (auto r = declare_constructor(egraph, c); !r.ok()) return r;
    }
    return {};
}

DeclarationResult add_struct_constructor(core::EGraph& egraph, const CatalogueType& type) {
    expect_kind(type, ast::ItemKind::Struct);
    return declare_constructors(egraph, type.constructors);
}

DeclarationResult add_variants(core::EGraph& egraph, const CatalogueType& type) {
    expect_kind(type, ast::ItemKind::Enum);
    return declare_constructors(egraph, type.constructors);
}

DeclarationResult declare_option_constructors(core::EGraph& egraph, const CatalogueType& type) {
    expect_kind(type, ast::ItemKind::Option);
    return declare_constructors(egraph, type.constructors);
}

// The costs are not set here but come with the catalogue's constructors, so a change to them
// belongs in the type's declaration.
DeclarationResult declare_fold_range_hint_constructors(core::EGraph& egraph, const CatalogueType& type) {
    expect_kind(type, ast::ItemKind::Option);
    return declare_constructors(egraph, type.constructors);
}

// The order matters: the rules at the end refer to the constructors, the relation and the rule
// set, which are therefore declared before them. A refusal midway leaves the earlier declarations
// in the engine.
DeclarationResult add_universe_variants(core::EGraph& egraph, const CatalogueType& type) {
    expect_kind(type, ast::ItemKind::Enum);
    if (auto r = declare_constructors(egraph, type.constructors); !r.ok()) return r;
    const std::string relation = type.universe_relation();
    if (auto r = done(core::add_relation(egraph, relation, {type.sort})); !r.ok()) return r;
    // The rule set is shared by the universe types of an engine, so a later type finds it already
    // there and must not fail on that.
    if (auto r = done(add_ruleset_if_absent(egraph, kUniverseRuleset)); !r.ok()) return r;
    for (const Constructor& c : type.constructors) {
        if (auto r = add_universe_rule(egraph, c, relation); !r.ok()) return r;
    }
    return {};
}

DeclarationResult declare_cost_tables(core::EGraph& egraph, const CatalogueType& type) {
    // Without custom costs the catalogue leaves cost_table_inputs empty, and the functions would
    // be declared with no inputs at all.
    if (!type.custom_cost) throw InternalError("internal error: cost tables of a type without custom costs");
    for (const Constructor& c : type.constructors) {
        // The key sorts come from cost_table_inputs, not inputs, so a payload field is keyed by
        // its bound type's sort. The empty last argument means no merge expression is given for
        // two values under one key.
        auto declared = core::add_function(egraph, cost_table_name(c), zarnic::Schema{c.cost_table_inputs, "i64"},
                                           std::nullopt);
        if (auto r = done(std::move(declared)); !r.ok()) return r;
    }
    return {};
}

// Adds the struct check to the general step and otherwise declares the table in the same way.
DeclarationResult declare_var_cost_table(core::EGraph& egraph, const CatalogueType& type) {
    expect_kind(type, ast::ItemKind::Struct);
    return declare_cost_tables(egraph, type);
}

}  // namespace tovelin::engine
