// zarnic/frontend/parser.cpp - expressions, facts, actions and schedules.
#include "zarnic/frontend/parser.h"
#include "common/result.h"


namespace tovelin::zarnic {

// Turns s-expressions into expressions, facts, actions and schedules, and registers the macros
// that extend the language. Action and expression macros are tried before the built-in meaning of
// a head; they receive their arguments unparsed together with this Parser, so they can call back
// into the same methods. Facts and action operands end up in parse_expr, which walks its input
// with a stack of its own, while schedules recurse under a depth limit. The first error is passed
// up at once and ends the parse.
void Parser::add_command_macro(std::shared_ptr<const CommandMacro> macro) {
    std::string key = macro->name();
    m_command_macros[std::move(key)] = std::move(macro);
}
void Parser::add_action_macro(std::shared_ptr<const ActionMacro> macro) {
    std::string key = macro->name();
    m_action_macros[std::move(key)] = std::move(macro);
}
void Parser::add_expr_macro(std::shared_ptr<const ExprMacro> macro) {
    std::string key = macro->name();
    m_expr_macros[std::move(key)] = std::move(macro);
}

Result<void, ParseError> Parser::check_reserved(std::string_view symbol, const RuleSpan& span) const {
    const std::string& prefix = symbol_gen.reserved_prefix();
    // Every string starts with the empty string, so without the test for an empty prefix each
    // symbol would be rejected when no prefix is set.
    if (ensure_no_reserved_symbols && !prefix.empty() && symbol.starts_with(prefix))
        return Err(ParseError{span, "symbols starting with '" + prefix + "' are reserved for zarnic internals"});
    return {};
}

Result<Expr, ParseError> Parser::parse_expr(const Sexp& root) {
    // Expressions nest as deeply as the text does, so the walk keeps its own stack.
    struct Frame {
        // Points into the caller's tree, which must stay in place until the walk ends.
        const Sexp* list;
        std::string head;
        size_t next;  // index into the list's items, the head being item 0
        std::vector<Expr> args;
    };
    std::vector<Frame> frames;

    // Parses a leaf or an empty list into `out`, or pushes a frame for a call.
    // Returns false after pushing.
    auto start = [&](const Sexp& s, std::optional<Expr>& out) -> Result<bool, ParseError> {
        switch (s.kind()) {
            case Sexp::Kind::Literal:
                out.emplace(Expr::lit(s.span(), s.literal_value()));
                return true;
            case Sexp::Kind::Atom:
                if (s.atom_text() == "_") {
                    // Each "_" gets a fresh name, so the two in (f _ _) are unrelated variables.
                    // This returns ahead of check_reserved, which therefore never sees the
                    // generated name.
                    out.emplace(Expr::var(s.span(), fresh_symbol("_")));
                    return true;
                }
                TOVELIN_TRY(check_reserved(s.atom_text(), s.span()));
                out.emplace(Expr::var(s.span(), s.atom_text()));
                return true;
            case Sexp::Kind::List:
                break;
        }
        // An empty list has no head, so it must be turned into the unit value before expect_call
        // asks for one.
        if (s.items().empty()) {
            out.emplace(Expr::lit(s.span(), Literal::unit()));
            return true;
        }
        TOVELIN_TRY_ASSIGN(CallView call, expect_call(s, "call expression"));
        // A macro replaces the whole call and yields a finished expression, so no frame is pushed
        // and the arguments are not walked here.
        if (auto it = m_expr_macros.find(call.head); it != m_expr_macros.end()) {
            TOVELIN_TRY_ASSIGN(Expr e, it->second->parse(call.args, call.count, call.span, *this));
            out.emplace(std::move(e));
            return true;
        }
        Frame f{&s, std::move(call.head), 1, {}};
        f.args.reserve(call.count);
        frames.push_back(std::move(f));
        return false;
    };

    std::optional<Expr> done;
    TOVELIN_TRY_ASSIGN(bool finished, start(root, done));
    if (finished) return std::move(*done);
    // Each turn either takes one more child of the innermost open call or closes that call. For (+
    // 1 (* x 2)), the 1 goes straight into the frame of +, then * gets a frame and collects x and
    // 2. Closing * appends it to the arguments of +, and closing + empties the stack and ends the
    // walk.
    for (;;) {
        Frame& top = frames.back();
        const auto& items = top.list->items();
        if (top.next < items.size()) {
            // The index moves on before the child is started, because start may push a frame and
            // so reallocate the vector, leaving "top" dangling.
            const Sexp& child = items[top.next++];
            std::optional<Expr> leaf;
            TOVELIN_TRY_ASSIGN(bool ready, start(child, leaf));
            // If a frame was pushed there is no value yet; the child joins its parent's arguments
            // when that frame closes.
            if (ready) frames.back().args.push_back(std::move(*leaf));
            continue;
        }
        Expr call = Expr::call(top.list->span(), std::move(top.head), std::move(top.args));
        frames.pop_back();
        if (frames.empty()) return call;
        frames.back().args.push_back(std::move(call));
    }
}

Result<Fact, ParseError> Parser::parse_fact(const Sexp& sexp) {
    TOVELIN_TRY_ASSIGN(CallView call, expect_call(sexp, "fact"));
    // This test comes before parse_expr, so an expression macro named "=" is not consulted at the
    // top of a fact. A call with any other head becomes a fact that the expression holds.
    if (call.head == "=") {
        if (call.count != 2) return Err(ParseError{call.span, "usage: (= <expr> <expr>)"});
        TOVELIN_TRY_ASSIGN(Expr left, parse_expr(call.args[0]));
        TOVELIN_TRY_ASSIGN(Expr right, parse_expr(call.args[1]));
        return Fact::eq(call.span, std::move(left), std::move(right));
    }
    TOVELIN_TRY_ASSIGN(Expr e, parse_expr(sexp));
    return Fact::holds(std::move(e));
}

namespace {

// A table lookup (<table> <expr>*) inside set, delete and subsume.
struct TableLookup {
    std::string table;
    std::vector<Expr> args;
};

}  // namespace

Result<std::vector<Action>, ParseError> Parser::parse_action(const Sexp& sexp) {
    TOVELIN_TRY_ASSIGN(CallView call, expect_call(sexp, "action"));
    // Action macros are looked up before the built-in heads, so a macro named "set" displaces the
    // built-in form. A macro returns a list of any length, whereas each form below yields exactly
    // one action.
    if (auto it = m_action_macros.find(call.head); it != m_action_macros.end())
        return it->second->parse(call.args, call.count, call.span, *this);

    const Sexp* a = call.args;
    const RuleSpan& span = call.span;
    auto usage = [&](const char* text) { return Err(ParseError{span, text}); };
    auto lookup = [&](const Sexp& s) -> Result<TableLookup, ParseError> {
        TOVELIN_TRY_ASSIGN(CallView c, expect_call(s, "table lookup"));
        TableLookup t{std::move(c.head), {}};
        t.args.reserve(c.count);
        for (size_t i = 0; i < c.count; ++i) {
            TOVELIN_TRY_ASSIGN(Expr e, parse_expr(c.args[i]));
            t.args.push_back(std::move(e));
        }
        return t;
    };
    std::vector<Action> out;
    const std::string& head = call.head;
    if (head == "let") {
        if (call.count != 2) return usage("usage: (let <name> <expr>)");
        TOVELIN_TRY_ASSIGN(std::string name, expect_atom(a[0], "binding name"));
        TOVELIN_TRY(check_reserved(name, a[0].span()));
        TOVELIN_TRY_ASSIGN(Expr value, parse_expr(a[1]));
        out.push_back(Action{Action::Let{span, std::move(name), std::move(value)}});
    } else if (head == "set") {
        if (call.count != 2) return usage("usage: (set (<table name> <expr>*) <expr>)");
        TOVELIN_TRY_ASSIGN(TableLookup t, lookup(a[0]));
        TOVELIN_TRY_ASSIGN(Expr value, parse_expr(a[1]));
        out.push_back(Action{Action::Set{span, std::move(t.table), std::move(t.args), std::move(value)}});
    } else if (head == "delete" || head == "subsume") {
        bool del = head == "delete";
        if (call.count != 1)
            return usage(del ? "usage: (delete (<table name> <expr>*))" : "usage: (subsume (<table name> <expr>*))");
        TOVELIN_TRY_ASSIGN(TableLookup t, lookup(a[0]));
        out.push_back(Action{Action::Change{span, del ? ChangeKind::Delete : ChangeKind::Subsume, std::move(t.table),
                                            std::move(t.args)}});
    } else if (head == "union") {
        if (call.count != 2) return usage("usage: (union <expr> <expr>)");
        TOVELIN_TRY_ASSIGN(Expr left, parse_expr(a[0]));
        TOVELIN_TRY_ASSIGN(Expr right, parse_expr(a[1]));
        out.push_back(Action{Action::Union{span, std::move(left), std::move(right)}});
    } else if (head == "panic") {
        if (call.count != 1) return usage("usage: (panic <string>)");
        TOVELIN_TRY_ASSIGN(std::string message, expect_string(a[0], "error message"));
        out.push_back(Action{Action::Panic{span, std::move(message)}});
    } else {
        // Any other head is an expression used as an action. The whole s-expression is parsed,
        // since parse_expr needs the head as well as the arguments.
        TOVELIN_TRY_ASSIGN(Expr e, parse_expr(sexp));
        out.push_back(Action{Action::Expr{span, std::move(e)}});
    }
    return out;
}

Result<Schedule, ParseError> Parser::parse_schedule(const Sexp& sexp) { return parse_schedule_at(sexp, 0); }

Result<Schedule, ParseError> Parser::parse_schedule_at(const Sexp& sexp, size_t depth) {
    // Depth is 0 at the outermost schedule, so depths 0 to 99 pass and the 101st level is refused.
    // Each level is a real recursive call, and this test bounds the stack they use.
    if (depth >= kMaxCommandNesting)
        return Err(ParseError{sexp.span(), "schedules may nest at most 100 levels deep"});
    // A bare atom is shorthand for running that ruleset with no until condition: "r" stands for
    // (run r).
    if (sexp.is_atom()) return Schedule{Schedule::Run{sexp.span(), RunConfig{sexp.atom_text(), std::nullopt}}};
    TOVELIN_TRY_ASSIGN(CallView call, expect_call(sexp, "schedule"));
    const RuleSpan& span = call.span;
    auto schedules = [&](size_t from) -> Result<std::vector<Schedule>, ParseError> {
        std::vector<Schedule> items;
        items.reserve(call.count - from);
        for (size_t i = from; i < call.count; ++i) {
            TOVELIN_TRY_ASSIGN(Schedule s, parse_schedule_at(call.args[i], depth + 1));
            items.push_back(std::move(s));
        }
        return items;
    };
    if (call.head == "repeat") {
        // This guarantees that args[0] exists and keeps schedules(1) from computing 0 - 1, which
        // would wrap around in the unsigned reserve size.
        if (call.count == 0) return Err(ParseError{span, "usage: (repeat <number of iterations> <schedule>*)"});
        TOVELIN_TRY_ASSIGN(size_t n, expect_uint(call.args[0], "number of iterations"));
        TOVELIN_TRY_ASSIGN(std::vector<Schedule> items, schedules(1));
        // The body is wrapped in a sequence whatever its length: (repeat 3 a b) becomes 3 rounds
        // of the sequence a, b, and (repeat 3) repeats an empty one.
        return Schedule{Schedule::Repeat{span, n, Schedule{Schedule::Sequence{span, std::move(items)}}}};
    }
    if (call.head == "saturate") {
        TOVELIN_TRY_ASSIGN(std::vector<Schedule> items, schedules(0));
        return Schedule{Schedule::Saturate{span, Schedule{Schedule::Sequence{span, std::move(items)}}}};
    }
    if (call.head == "seq") {
        TOVELIN_TRY_ASSIGN(std::vector<Schedule> items, schedules(0));
        return Schedule{Schedule::Sequence{span, std::move(items)}};
    }
    if (call.head == "run") {
        RunConfig config;
        size_t options_from = 0;
        // The ruleset name is optional, so a first item ":until" is taken for the option. (run
        // :until (f x)) leaves config.ruleset at its default, while (run r :until (f x)) sets it
        // to r and starts the options at index 1.
        if (call.count > 0 && !call.args[0].is_atom(":until")) {
            TOVELIN_TRY_ASSIGN(config.ruleset, expect_atom(call.args[0], "ruleset name"));
            options_from = 1;
        }
        if (options_from < call.count) {
            TOVELIN_TRY_ASSIGN(std::vector<OptionGroup> groups,
                               parse_options(call.args + options_from, call.count - options_from));
            // ":until" is the one option accepted, and only as a single group that holds all its
            // facts.
            if (groups.size() != 1 || groups[0].key != ":until")
                return Err(ParseError{span, "could not parse run options"});
            std::vector<Fact> until;
            for (size_t i = 0; i < groups[0].count; ++i) {
                TOVELIN_TRY_ASSIGN(Fact f, parse_fact(groups[0].items[i]));
                until.push_back(std::move(f));
            }
            config.until = std::move(until);
        }
        return Schedule{Schedule::Run{span, std::move(config)}};
    }
    return Err(ParseError{span, "expected either saturate, seq, repeat, or run"});
}

namespace {

Result<Sexp, ParseError> read_first(std::optional<std::string> file_name, std::string_view text) {
    auto file = make_source_file(std::move(file_name), text);
    // The encoding check comes before read_sexp, so text that fails it is reported as such and is
    // never read as an s-expression.
    TOVELIN_TRY(check_utf8(file));
    ReadPosition pos{file, 0};
    return read_sexp(pos);
}

}  // namespace

Result<Expr, ParseError> Parser::parse_expr_text(std::optional<std::string> file_name, std::string_view text) {
    TOVELIN_TRY_ASSIGN(Sexp s, read_first(std::move(file_name), text));
    return parse_expr(s);
}

Result<Fact, ParseError> Parser::parse_fact_text(std::optional<std::string> file_name, std::string_view text) {
    TOVELIN_TRY_ASSIGN(Sexp s, read_first(std::move(file_name), text));
    return parse_fact(s);
}

Result<Schedule, ParseError> Parser::parse_schedule_text(std::optional<std::string> file_name,
                                                         std::string_view text) {
    TOVELIN_TRY_ASSIGN(Sexp s, read_first(std::move(file_name), text));
    return parse_schedule(s);
}

}  // namespace tovelin::zarnic
