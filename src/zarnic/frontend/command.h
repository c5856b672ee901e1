// zarnic/frontend/command.h - commands of the rule language and their records.
//
// A program is a list of Command values, read from text by the parser or built
// in code. Each command kind is its own struct; Command holds one of them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "common/box.h"
#include "zarnic/frontend/tree.h"

namespace tovelin::zarnic {

// Plain records for the commands of the rule language, holding names and expressions as written
// and no links to engine objects. Each command kind is a struct, and `Command` wraps exactly one
// of them in a variant, so code that handles commands picks its case by type, as
// assign_ruleset_to_commands does with std::get_if. Smaller records such as `Schema` and `Variant`
// are shared building blocks. Optional fields tell "not given" apart from an empty or zero value.
struct Schema {
    std::vector<std::string> input;  //!< input sort names
    std::string output;              //!< output sort name
};

//! One variant of a datatype.
struct Variant {
    RuleSpan span;
    std::string name;
    std::vector<std::string> types;  //!< argument sort names
    std::optional<uint64_t> cost;
    bool unextractable = false;
};

//! A container sort applied to argument expressions, e.g. (Vec i64).
struct ContainerSortDecl {
    std::string container;
    std::vector<Expr> args;
};

// The first name is required once a spec is present, while the second may be missing on its own. A
// sort without a spec leaves the whole optional in SortCommand empty.
struct ContainerRebuildSpec {
    std::string internal_rebuild_prim;
    std::optional<std::string> internal_rebuild_proof_prim;
};

// The four names travel as a unit: SortCommand makes the group optional, not the single names.
struct ProofConstructorNames {
    std::string congr;
    std::string trans;
    std::string sym;
    std::string normalize;
};

//! The union-find constructor of a sort and its optional index function.
struct UnionFindNames {
    std::string constructor;
    std::optional<std::string> index_function;
};

// function_effect and compile_body test for Constructor and treat any other value as a table that
// is only read, so a new enumerator would silently take the Custom path there.
enum class FunctionSubtype : uint8_t { Constructor, Custom };
enum class PrintFunctionMode : uint8_t { Default, CSV };

//! A function or constructor declaration, as desugaring builds it.
template <typename Head, typename Leaf>
struct GenericFunctionDecl {
    std::string name;
    FunctionSubtype subtype = FunctionSubtype::Custom;
    Schema schema;
    // The only field that depends on Head and Leaf; `FunctionDecl` uses plain strings for both.
    std::optional<GenericExpr<Head, Leaf>> merge;
    std::optional<uint64_t> cost;
    bool unextractable = false;
    bool internal_hidden = false;
    bool internal_let = false;
    RuleSpan span;
    std::optional<std::string> term_constructor;
};
using FunctionDecl = GenericFunctionDecl<std::string, std::string>;

// Declared early because FailCommand refers to Command, whose variant in turn needs FailCommand
// complete.
struct Command;

struct SortCommand {
    RuleSpan span;
    std::string name;
    std::optional<ContainerSortDecl> presort_and_args;
    std::optional<UnionFindNames> uf;
    std::optional<std::string> proof_func;
    std::optional<ContainerRebuildSpec> container_rebuild;
    std::optional<ProofConstructorNames> proof_constructors;
    bool unionable = true;
};
struct DatatypeCommand {
    RuleSpan span;
    std::string name;
    std::vector<Variant> variants;
};
//! One item of `datatype*`: either variants or a container sort.
struct DatatypeItem {
    RuleSpan span;
    std::string name;
    // The alternative held tells the two kinds of item apart; a default-made item holds an empty
    // variant list.
    std::variant<std::vector<Variant>, ContainerSortDecl> body;
};
struct DatatypesCommand {
    RuleSpan span;
    std::vector<DatatypeItem> datatypes;
};
// Unlike FunctionCommand it has a cost and no merge expression.
struct ConstructorCommand {
    RuleSpan span;
    std::string name;
    Schema schema;
    std::optional<uint64_t> cost;
    bool unextractable = false;
    bool internal_hidden = false;
    bool internal_let = false;
    std::optional<std::string> term_constructor;
};
struct RelationCommand {
    RuleSpan span;
    std::string name;
    std::vector<std::string> inputs;
};
struct FunctionCommand {
    RuleSpan span;
    std::string name;
    Schema schema;
    std::optional<Expr> merge;  //!< absent: no merge function
    std::optional<std::string> term_constructor;
    bool internal_hidden = false;
    bool internal_let = false;
    bool unextractable = false;
};
struct AddRulesetCommand {
    RuleSpan span;
    std::string name;
};
struct UnstableCombinedRulesetCommand {
    RuleSpan span;
    std::string name;
    std::vector<std::string> subrulesets;
};
// Has no span or ruleset of its own; both are reached through `rule`.
struct RuleCommand {
    Rule rule;
};
struct RewriteCommand {
    RuleSpan span;
    Expr lhs;
    Expr rhs;
    std::vector<Fact> conditions;
    std::string name;
    // Empty when the rewrite names no ruleset, which `with-ruleset` requires before it fills the
    // field in.
    std::string ruleset;
    bool subsume = false;
};
struct BiRewriteCommand {
    RuleSpan span;
    Expr lhs;
    Expr rhs;
    std::vector<Fact> conditions;
    std::string name;
    std::string ruleset;
};
struct ActionCommand {
    Action action;
};
struct ExtractCommand {
    RuleSpan span;
    Expr expr;
    // An expression, not a number, so the count is not known from the record alone.
    Expr num_variants;
};
struct RunScheduleCommand {
    Schedule schedule;
};
struct PrintOverallStatisticsCommand {
    RuleSpan span;
    std::optional<std::string> file;
};
struct CheckCommand {
    RuleSpan span;
    std::vector<Fact> facts;
};
struct ProveCommand {
    RuleSpan span;
    std::vector<Fact> facts;
};
struct ProveExistsCommand {
    RuleSpan span;
    std::string constructor;
};
struct PrintFunctionCommand {
    RuleSpan span;
    std::string name;
    // Absent and 0 are different values, so test for presence before reading the number.
    std::optional<size_t> rows;
    std::optional<std::string> file;
    PrintFunctionMode mode = PrintFunctionMode::Default;
};
struct PrintSizeCommand {
    RuleSpan span;
    std::optional<std::string> name;
};
struct InputCommand {
    RuleSpan span;
    std::string name;
    std::string file;
};
struct OutputCommand {
    RuleSpan span;
    std::string file;
    std::vector<Expr> exprs;
};
// Carries no span, unlike PopCommand, so an error about a push has no position to take from this
// record.
struct PushCommand {
    size_t count = 1;
};
struct PopCommand {
    RuleSpan span;
    size_t count = 1;
};
struct FailCommand {
    RuleSpan span;
    // Boxed because Command contains FailCommand by value; a direct member would give the type
    // infinite size.
    Box<Command> command;
};
struct IncludeCommand {
    RuleSpan span;
    std::string file;
};
struct UserDefinedCommand {
    RuleSpan span;
    std::string name;
    // Kept as expressions, with no check here on their number or form. That is left to the
    // handler, as define_primitive does when it insists on four arguments.
    std::vector<Expr> args;
};

struct Command {
    using Node = std::variant<SortCommand, DatatypeCommand, DatatypesCommand, ConstructorCommand, RelationCommand,
                              FunctionCommand, AddRulesetCommand, UnstableCombinedRulesetCommand, RuleCommand,
                              RewriteCommand, BiRewriteCommand, ActionCommand, ExtractCommand, RunScheduleCommand,
                              PrintOverallStatisticsCommand, CheckCommand, ProveCommand, ProveExistsCommand,
                              PrintFunctionCommand, PrintSizeCommand, InputCommand, OutputCommand, PushCommand,
                              PopCommand, FailCommand, IncludeCommand, UserDefinedCommand>;
    Node node;

    // Implicit, so a command struct converts directly, as in `out.push_back(RuleCommand{...})`.
    // The constraint keeps Command itself out of the template and leaves copies and moves to the
    // implicit constructors. A type that is not one of the alternatives, and does not convert to
    // one, fails to compile.
    template <typename T>
        requires(!std::is_same_v<std::decay_t<T>, Command>)
    Command(T value) : node(std::move(value)) {}
};

}  // namespace tovelin::zarnic
