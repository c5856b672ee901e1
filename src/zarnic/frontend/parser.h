// zarnic/frontend/parser.h - the parser of the rule language.
//
// One Parser lives as long as its engine: it owns the fresh-name generator, the
// tables of parser extensions (command, action and expression macros) and the
// names of user-defined commands. parse_program reads a whole program text;
// the other entries parse single pieces.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/flat_hash.h"

#include "common/result.h"
#include "zarnic/frontend/command.h"
#include "zarnic/frontend/sexp.h"
#include "zarnic/frontend/symbol_gen.h"

namespace tovelin::zarnic {

class Parser;

//! A keyword that expands one s-expression into commands.
class CommandMacro {
public:
    virtual ~CommandMacro() = default;
    virtual std::string name() const = 0;
    //! `args` are the items after the keyword; `span` is the whole list's.
    virtual Result<std::vector<Command>, ParseError> parse(const Sexp* args, size_t count, const RuleSpan& span,
                                                           Parser& parser) const = 0;
};

//! A head that expands one action s-expression into actions.
class ActionMacro {
public:
    virtual ~ActionMacro() = default;
    virtual std::string name() const = 0;
    virtual Result<std::vector<Action>, ParseError> parse(const Sexp* args, size_t count, const RuleSpan& span,
                                                          Parser& parser) const = 0;
};

//! A call head that expands into one expression.
class ExprMacro {
public:
    virtual ~ExprMacro() = default;
    virtual std::string name() const = 0;
    virtual Result<Expr, ParseError> parse(const Sexp* args, size_t count, const RuleSpan& span,
                                           Parser& parser) const = 0;
};

class Parser {
public:
    Parser() = default;

    SymbolGen symbol_gen;
    //! When true, variables and let names must not begin with the reserved prefix.
    bool ensure_no_reserved_symbols = true;

    //! Registration replaces an earlier entry of the same name.
    void add_command_macro(std::shared_ptr<const CommandMacro> macro);
    void add_action_macro(std::shared_ptr<const ActionMacro> macro);
    void add_expr_macro(std::shared_ptr<const ExprMacro> macro);
    void add_user_defined(std::string name) { m_user_defined.insert(std::move(name)); }

    //! A fresh name from `symbol_gen`.
    std::string fresh_symbol(std::string_view base) { return symbol_gen.fresh(base); }
    //! Rejects names that begin with the reserved prefix (when the check is on).
    Result<void, ParseError> check_reserved(std::string_view symbol, const RuleSpan& span) const;

    //! Parses a whole program; the first error ends the parse.
    Result<std::vector<Command>, ParseError> parse_program(std::optional<std::string> file_name,
                                                           std::string_view text);
    //! One s-expression into commands (several when a macro expands it).
    Result<std::vector<Command>, ParseError> parse_command(const Sexp& sexp);

    Result<Expr, ParseError> parse_expr(const Sexp& sexp);
    Result<Fact, ParseError> parse_fact(const Sexp& sexp);
    Result<std::vector<Action>, ParseError> parse_action(const Sexp& sexp);
    Result<Schedule, ParseError> parse_schedule(const Sexp& sexp);

    //! Each reads the first s-expression of `text` and parses it; the rest of the
    //! text is not looked at.
    Result<Expr, ParseError> parse_expr_text(std::optional<std::string> file_name, std::string_view text);
    Result<Fact, ParseError> parse_fact_text(std::optional<std::string> file_name, std::string_view text);
    Result<Schedule, ParseError> parse_schedule_text(std::optional<std::string> file_name, std::string_view text);

    //! How deeply schedules and `fail` commands may nest in program text.
    static constexpr size_t kMaxCommandNesting = 100;

private:
    Result<std::vector<Command>, ParseError> parse_command_at(const Sexp& sexp, size_t depth);
    Result<Schedule, ParseError> parse_schedule_at(const Sexp& sexp, size_t depth);
    Result<std::vector<Command>, ParseError> parse_builtin(const std::string& keyword, const CallView& call,
                                                          bool& handled, size_t depth);

    FlatHashMap<std::string, std::shared_ptr<const CommandMacro>> m_command_macros;
    FlatHashMap<std::string, std::shared_ptr<const ActionMacro>> m_action_macros;
    FlatHashMap<std::string, std::shared_ptr<const ExprMacro>> m_expr_macros;
    FlatHashSet<std::string> m_user_defined;

    friend class CommandParser;
};

}  // namespace tovelin::zarnic
