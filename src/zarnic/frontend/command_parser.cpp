// zarnic/frontend/command_parser.cpp - the keyword table of the rule language.
#include <optional>

#include "zarnic/frontend/parser.h"
#include "common/result.h"

namespace tovelin::zarnic {

namespace {

using Cmds = std::vector<Command>;
using CmdResult = Result<Cmds, ParseError>;

// Yields a bare Err rather than a Result, so the same helper can end functions with different
// Result types: a command list, a schema or a rebuild spec.
Err<ParseError> fail_at(const RuleSpan& span, std::string message) { return Err(ParseError{span, std::move(message)}); }

// Wraps a single command in the list that keyword parsers return. They return lists because one
// form may stand for several commands. The command is moved in, where a braced list would copy it.
CmdResult one(Command c) {
    Cmds out;
    out.push_back(std::move(c));
    return out;
}

// Collects the text of `count` items and stops at the first one that is not an atom; `what` names
// the expected item in that error. A count of zero gives an empty list, so a form with no inputs
// needs no special case.
Result<std::vector<std::string>, ParseError> atoms(const Sexp* items, size_t count, std::string_view what) {
    std::vector<std::string> out;
    out.reserve(count);
    for (size_t i = 0; i < count; ++i) {
        TOVELIN_TRY_ASSIGN(std::string a, expect_atom(items[i], what));
        out.push_back(std::move(a));
    }
    return out;
}

// Sort names a declaration gives (atoms already): names with the reserved
// prefix are the engine's own sorts (a relation's rows, proofs), which a
// program naming them would reach past.
Result<void, ParseError> check_reserved_sorts(const Parser& p, const Sexp* items, size_t count) {
    // atom_text() is read here without a test, so callers must first run the same items through
    // atoms() or expect_atom().
    for (size_t i = 0; i < count; ++i) TOVELIN_TRY(p.check_reserved(items[i].atom_text(), items[i].span()));
    return {};
}

// Shared by constructor and function. The shape of both parts is checked first and reserved names
// after that, so a malformed input list is reported ahead of a reserved sort name.
Result<Schema, ParseError> parse_schema(const Parser& p, const Sexp& inputs, const Sexp& output) {
    // `items` points at the list held inside `inputs` and is not a copy, so it is valid only while
    // that expression lives.
    TOVELIN_TRY_ASSIGN(const std::vector<Sexp>* items, expect_list(inputs, "input sorts"));
    TOVELIN_TRY_ASSIGN(std::vector<std::string> in, atoms(items->data(), items->size(), "input sort"));
    TOVELIN_TRY_ASSIGN(std::string out, expect_atom(output, "output sort"));
    TOVELIN_TRY(check_reserved_sorts(p, items->data(), items->size()));
    // The single output sort is passed as an array of one, so it goes through the same check as
    // the inputs.
    TOVELIN_TRY(check_reserved_sorts(p, &output, 1));
    return Schema{std::move(in), std::move(out)};
}

// Options sit at the tail of a variant, so they are peeled off by shrinking `n`, and what is left
// must be argument types. For (Add Expr Expr :cost 3), n starts at 4, args[2] is :cost, the cost
// is read from args[3], and n drops to 2, leaving the two Expr types.
Result<Variant, ParseError> parse_variant(const Sexp& s) {
    TOVELIN_TRY_ASSIGN(CallView call, expect_call(s, "datatype variant"));
    Variant v;
    v.span = call.span;
    v.name = call.head;
    size_t n = call.count;
    // The n >= 1 and n >= 2 tests keep the indexes n - 1 and n - 2 from wrapping below zero for a
    // variant with few or no arguments. At most one of the two options is taken off.
    if (n >= 1 && call.args[n - 1].is_atom(":unextractable")) {
        v.unextractable = true;
        n -= 1;
    } else if (n >= 2 && call.args[n - 2].is_atom(":cost")) {
        TOVELIN_TRY_ASSIGN(v.cost, expect_cost(call.args[n - 1]));
        n -= 2;
    }
    TOVELIN_TRY_ASSIGN(v.types, atoms(call.args, n, "variant argument type"));
    return v;
}

}  // namespace

// The built-in keywords; one member per keyword with more than a few lines.
class CommandParser {
public:
    // Keeps references to the parser and the call, so both must outlive this object. parse_builtin
    // and parse_command_at create it on the stack for one command.
    CommandParser(Parser& parser, const CallView& call, size_t depth) : p(parser), c(call), depth(depth) {}

    Parser& p;
    const CallView& c;
    size_t depth;

    // No bounds check: each keyword method tests c.count before it asks for an argument.
    const Sexp& arg(size_t i) const { return c.args[i]; }
    //! Parses each of the `count` items with `parse_one`; stops at the first error.
    template <typename T>
    Result<std::vector<T>, ParseError> each(const Sexp* items, size_t count,
                                            Result<T, ParseError> (Parser::*parse_one)(const Sexp&)) {
        // The member pointer lets expressions and facts share one loop. It fits parsers that turn
        // one item into exactly one result, so the output has `count` entries in source order.
        std::vector<T> out;
        out.reserve(count);
        for (size_t i = 0; i < count; ++i) {
            TOVELIN_TRY_ASSIGN(T x, (p.*parse_one)(items[i]));
            out.push_back(std::move(x));
        }
        return out;
    }
    Result<std::vector<Expr>, ParseError> exprs(const Sexp* items, size_t count) {
        return each(items, count, &Parser::parse_expr);
    }
    Result<std::vector<Fact>, ParseError> facts(const Sexp* items, size_t count) {
        return each(items, count, &Parser::parse_fact);
    }
    Result<std::vector<Action>, ParseError> actions(const Sexp* items, size_t count) {
        // Does not go through each(), because parse_action returns a list per item. The lists are
        // joined in source order, so the result may differ in length from `count`.
        std::vector<Action> out;
        for (size_t i = 0; i < count; ++i) {
            TOVELIN_TRY_ASSIGN(std::vector<Action> a, p.parse_action(items[i]));
            for (Action& x : a) out.push_back(std::move(x));
        }
        return out;
    }
    // Reads the (<container sort> <argument sort>*) part of a sort item inside datatype*. The
    // arguments are parsed as expressions, so they are not limited to plain sort names.
    Result<ContainerSortDecl, ParseError> container_decl(const Sexp& s) {
        TOVELIN_TRY_ASSIGN(CallView decl, expect_call(s, "container sort declaration"));
        TOVELIN_TRY_ASSIGN(std::vector<Expr> args, exprs(decl.args, decl.count));
        return ContainerSortDecl{std::move(decl.head), std::move(args)};
    }

    // Chooses among three shapes: a lone name, a name followed by a list (a container sort), and a
    // name followed by options. The last two accept different option sets, hence the two loops and
    // two usage texts.
    CmdResult sort() {
        if (c.count == 0)
            return fail_at(c.span, "usages:\n(sort <name>)\n(sort <name> (<container sort> <argument sort>*))");
        SortCommand cmd;
        cmd.span = c.span;
        // Handled first because the test below reads arg(1), which a lone name does not have.
        if (c.count == 1) {
            TOVELIN_TRY_ASSIGN(cmd.name, expect_atom(arg(0), "sort name"));
            return one(std::move(cmd));
        }
        // A list in second place can only be the container declaration, since option keys are
        // atoms. In (sort Args (Vec Expr)) the list is arg(1), and options would start at index 2.
        if (arg(1).is_list()) {
            TOVELIN_TRY_ASSIGN(CallView decl, expect_call(arg(1), "container sort declaration"));
            const char* usage =
                "usage:\n(sort <name> (<container sort> <argument sort>*) [:internal-proof-func <name>] "
                "[:internal-container-rebuild <spec>])";
            TOVELIN_TRY_ASSIGN(std::vector<OptionGroup> groups, parse_options(c.args + 2, c.count - 2));
            // A known key with the wrong number of items falls through to the usage error just
            // like an unknown key, because the count is part of each condition.
            for (const OptionGroup& g : groups) {
                if (g.key == ":internal-proof-func" && g.count == 1) {
                    TOVELIN_TRY_ASSIGN(cmd.proof_func, expect_atom(g.items[0], "internal-proof-func function name"));
                } else if (g.key == ":internal-container-rebuild" && g.count == 1) {
                    TOVELIN_TRY_ASSIGN(cmd.container_rebuild, rebuild_spec(g.items[0]));
                } else {
                    return fail_at(c.span, usage);
                }
            }
            TOVELIN_TRY_ASSIGN(cmd.name, expect_atom(arg(0), "sort name"));
            TOVELIN_TRY_ASSIGN(std::vector<Expr> args, exprs(decl.args, decl.count));
            // The head is moved out only after the arguments have been parsed from the same
            // declaration.
            cmd.presort_and_args = ContainerSortDecl{std::move(decl.head), std::move(args)};
            return one(std::move(cmd));
        }
        const char* usage =
            "usages:\n(sort <name>)\n(sort <name> :internal-uf <uf-constructor> [<uf-index>])\n(sort <name> "
            ":internal-proof-func <internal-proof-func-name>)\n(sort <name> :internal-proof-names <congr> <trans> "
            "<sym> <normalize>)\n(sort <name> (<container sort> <argument sort>*))";
        // Without a container declaration the options start right after the name, at index 1.
        TOVELIN_TRY_ASSIGN(std::vector<OptionGroup> groups, parse_options(c.args + 1, c.count - 1));
        for (const OptionGroup& g : groups) {
            // The index function is optional, so one or two names are accepted; with one,
            // index_function keeps its default.
            if (g.key == ":internal-uf" && (g.count == 1 || g.count == 2)) {
                UnionFindNames uf;
                TOVELIN_TRY_ASSIGN(uf.constructor, expect_atom(g.items[0], "uf constructor name"));
                if (g.count == 2) {
                    TOVELIN_TRY_ASSIGN(uf.index_function, expect_atom(g.items[1], "uf index function name"));
                }
                cmd.uf = std::move(uf);
            } else if (g.key == ":internal-proof-func" && g.count == 1) {
                TOVELIN_TRY_ASSIGN(cmd.proof_func, expect_atom(g.items[0], "internal-proof-func function name"));
            } else if (g.key == ":internal-proof-names" && g.count == 4) {
                // The four names are told apart by position alone: congr, trans, sym, normalize.
                // Swapping two of them in the source still parses, so code that prints this option
                // must keep the same order.
                ProofConstructorNames names;
                TOVELIN_TRY_ASSIGN(names.congr, expect_atom(g.items[0], "congr constructor"));
                TOVELIN_TRY_ASSIGN(names.trans, expect_atom(g.items[1], "trans constructor"));
                TOVELIN_TRY_ASSIGN(names.sym, expect_atom(g.items[2], "sym constructor"));
                TOVELIN_TRY_ASSIGN(names.normalize, expect_atom(g.items[3], "container-normalize constructor"));
                cmd.proof_constructors = std::move(names);
            } else {
                return fail_at(c.span, usage);
            }
        }
        TOVELIN_TRY_ASSIGN(cmd.name, expect_atom(arg(0), "sort name"));
        return one(std::move(cmd));
    }

    // Accepts (container-rebuild-spec <primitive>) or the same with a proof primitive as second
    // item. Without the second, internal_rebuild_proof_prim keeps its default. Errors point at the
    // spec itself, not at the whole sort command.
    Result<ContainerRebuildSpec, ParseError> rebuild_spec(const Sexp& s) {
        TOVELIN_TRY_ASSIGN(CallView spec, expect_call(s, "container-rebuild spec"));
        if (spec.head != "container-rebuild-spec") return fail_at(spec.span, "expected (container-rebuild-spec ...)");
        if (spec.count != 1 && spec.count != 2)
            return fail_at(spec.span, "container-rebuild-spec needs a primitive name and an optional proof primitive name");
        ContainerRebuildSpec out;
        TOVELIN_TRY_ASSIGN(out.internal_rebuild_prim, expect_atom(spec.args[0], "container rebuild primitive name"));
        if (spec.count == 2) {
            TOVELIN_TRY_ASSIGN(out.internal_rebuild_proof_prim,
                             expect_atom(spec.args[1], "container rebuild proof primitive name"));
        }
        return out;
    }

    // A name alone is enough: (datatype Empty) gives a command with no variants, which desugars to
    // just a sort.
    CmdResult datatype() {
        if (c.count == 0) return fail_at(c.span, "usage: (datatype <name> <variant>*)");
        DatatypeCommand cmd;
        cmd.span = c.span;
        TOVELIN_TRY_ASSIGN(cmd.name, expect_atom(arg(0), "sort name"));
        for (size_t i = 1; i < c.count; ++i) {
            TOVELIN_TRY_ASSIGN(Variant v, parse_variant(arg(i)));
            cmd.variants.push_back(std::move(v));
        }
        return one(std::move(cmd));
    }

    // Each item is either (sort <name> <container>) or (<name> <variant>*). In (datatype* (Expr
    // (Num i64)) (sort Args (Vec Expr))) the first item stores a variant list and the second a
    // ContainerSortDecl, and desugaring tells them apart by the type held.
    CmdResult datatypes() {
        DatatypesCommand cmd;
        cmd.span = c.span;
        for (size_t i = 0; i < c.count; ++i) {
            TOVELIN_TRY_ASSIGN(CallView item, expect_call(arg(i), "datatype"));
            // The word `sort` at the head selects the container form, so a datatype in this group
            // cannot itself be called sort.
            if (item.head == "sort") {
                if (item.count != 2)
                    return fail_at(item.span, "usage: (sort <name> (<container sort> <argument sort>*))");
                TOVELIN_TRY_ASSIGN(std::string name, expect_atom(item.args[0], "sort name"));
                TOVELIN_TRY_ASSIGN(ContainerSortDecl decl, container_decl(item.args[1]));
                cmd.datatypes.push_back(DatatypeItem{item.span, std::move(name), std::move(decl)});
                continue;
            }
            std::vector<Variant> variants;
            for (size_t k = 0; k < item.count; ++k) {
                TOVELIN_TRY_ASSIGN(Variant v, parse_variant(item.args[k]));
                variants.push_back(std::move(v));
            }
            // For a datatype the head of the item is the sort's name. It is moved out last, once
            // the variants have been read.
            cmd.datatypes.push_back(DatatypeItem{item.span, std::move(item.head), std::move(variants)});
        }
        return one(std::move(cmd));
    }

    // The three fixed parts are required before anything is read, which also keeps c.count - 3
    // below from wrapping around.
    CmdResult constructor() {
        if (c.count < 3)
            return fail_at(c.span,
                           "usages:\n(constructor <name> (<input sort>*) <output sort>)\n(constructor <name> "
                           "(<input sort>*) <output sort> :cost <cost>)\n(constructor <name> (<input sort>*) "
                           "<output sort> :unextractable)");
        ConstructorCommand cmd;
        cmd.span = c.span;
        // Options are examined before the name and the schema, so when several parts are wrong the
        // option error is the one reported.
        TOVELIN_TRY_ASSIGN(std::vector<OptionGroup> groups, parse_options(c.args + 3, c.count - 3));
        for (const OptionGroup& g : groups) {
            // The options are independent here, so :cost and :unextractable may appear together,
            // in either order.
            if (g.key == ":cost" && g.count == 1) {
                TOVELIN_TRY_ASSIGN(cmd.cost, expect_cost(g.items[0]));
            } else if (g.key == ":internal-let" && g.count == 0) {
                cmd.internal_let = true;
            } else if (g.key == ":unextractable" && g.count == 0) {
                cmd.unextractable = true;
            } else if (g.key == ":internal-hidden" && g.count == 0) {
                cmd.internal_hidden = true;
            } else {
                return fail_at(c.span, "could not parse constructor options");
            }
        }
        TOVELIN_TRY_ASSIGN(cmd.name, expect_atom(arg(0), "constructor name"));
        // The parser is passed along because the schema's sorts are also checked against the
        // reserved prefix.
        TOVELIN_TRY_ASSIGN(cmd.schema, parse_schema(p, arg(1), arg(2)));
        return one(std::move(cmd));
    }

    // Same layout as a constructor, with one extra rule: the declaration must say how it merges,
    // by exactly one :merge or :no-merge.
    CmdResult function() {
        if (c.count < 3)
            return fail_at(c.span,
                           "usages:\n(function <name> (<input sort>*) <output sort> :merge <expr>)\n(function <name> "
                           "(<input sort>*) <output sort> :no-merge)");
        FunctionCommand cmd;
        cmd.span = c.span;
        // Needed beside cmd.merge, because :no-merge leaves that field unset and would otherwise
        // look the same as giving no merge option.
        bool merge_set = false;
        TOVELIN_TRY_ASSIGN(std::vector<OptionGroup> groups, parse_options(c.args + 3, c.count - 3));
        for (const OptionGroup& g : groups) {
            if (g.key == ":merge" && g.count == 1) {
                // The flag is raised by either option, so a second :merge is refused here as well
                // as a :merge that follows :no-merge.
                if (merge_set)
                    return fail_at(c.span, "conflicting merge options: :merge and :no-merge cannot both be specified");
                TOVELIN_TRY_ASSIGN(cmd.merge, p.parse_expr(g.items[0]));
                merge_set = true;
            } else if (g.key == ":no-merge" && g.count == 0) {
                if (merge_set)
                    return fail_at(c.span, "conflicting merge options: :no-merge and :merge cannot both be specified");
                merge_set = true;
            } else if (g.key == ":internal-let" && g.count == 0) {
                cmd.internal_let = true;
            } else if (g.key == ":unextractable" && g.count == 0) {
                cmd.unextractable = true;
            } else if (g.key == ":internal-hidden" && g.count == 0) {
                cmd.internal_hidden = true;
            } else if (g.key == ":internal-term-constructor" && g.count == 1) {
                // Desugaring looks at this name: a function without a term constructor is made
                // unextractable whatever its options say, while one that has it follows the
                // :unextractable flag.
                TOVELIN_TRY_ASSIGN(cmd.term_constructor, expect_atom(g.items[0], "term constructor name"));
            } else {
                return fail_at(c.span, "could not parse function options");
            }
        }
        // Can only be decided after the loop, since the merge option may come anywhere among the
        // options.
        if (!merge_set) return fail_at(c.span, "functions are required to specify merge behaviour");
        TOVELIN_TRY_ASSIGN(cmd.name, expect_atom(arg(0), "function name"));
        TOVELIN_TRY_ASSIGN(cmd.schema, parse_schema(p, arg(1), arg(2)));
        return one(std::move(cmd));
    }

    // The first list becomes the rule's body and the second its head. Either list may be empty;
    // the two lists themselves are required.
    CmdResult rule() {
        if (c.count < 2) return fail_at(c.span, "usage: (rule (<fact>*) (<action>*) <option>*)");
        Rule r;
        r.span = c.span;
        TOVELIN_TRY_ASSIGN(const std::vector<Sexp>* query, expect_list(arg(0), "rule query"));
        TOVELIN_TRY_ASSIGN(r.body, facts(query->data(), query->size()));
        TOVELIN_TRY_ASSIGN(const std::vector<Sexp>* acts, expect_list(arg(1), "rule actions"));
        TOVELIN_TRY_ASSIGN(r.head, actions(acts->data(), acts->size()));
        // Records that a mode was written, since eval_mode holds a value even when none was.
        // Giving the same mode twice is refused too.
        bool mode_set = false;
        TOVELIN_TRY_ASSIGN(std::vector<OptionGroup> groups, parse_options(c.args + 2, c.count - 2));
        for (const OptionGroup& g : groups) {
            if (g.key == ":name" && g.count == 1) {
                // The name is a quoted string, unlike the ruleset, which is an atom. If no name is
                // given, desugaring uses the printed text of the rule instead.
                TOVELIN_TRY_ASSIGN(r.name, expect_string(g.items[0], "rule name"));
            } else if (g.key == ":ruleset" && g.count == 1) {
                TOVELIN_TRY_ASSIGN(r.ruleset, expect_atom(g.items[0], "ruleset name"));
            } else if ((g.key == ":naive" || g.key == ":unsafe-seminaive") && g.count == 0) {
                if (mode_set) return fail_at(c.span, ":naive and :unsafe-seminaive are mutually exclusive");
                mode_set = true;
                r.eval_mode = g.key == ":naive" ? EvalMode::Naive : EvalMode::UnsafeSeminaive;
            } else if (g.key == ":no-decomp" && g.count == 0) {
                r.no_decomp = true;
            } else if (g.key == ":internal-include-subsumed" && g.count == 0) {
                r.include_subsumed = true;
            } else if (g.key == ":internal-values-on-demand" && g.count == 0) {
                r.values_on_demand = true;
            } else if (g.key == ":internal-lookups-may-fail" && g.count == 0) {
                r.lookups_may_fail = true;
            } else if (g.key == ":internal-own-writes-old" && g.count == 0) {
                // Only the engine's own rules vouch that a row they set
                // matches them again only through another atom's newer row:
                // a program's rule would lose matches.
                if (p.ensure_no_reserved_symbols)
                    return fail_at(g.key_span, "the rule option :internal-own-writes-old is reserved for zarnic internals");
                r.own_writes_old = true;
            } else if (g.key == ":internal-last-atom-new" && g.count == 0) {
                // Only the engine's own rules vouch that another rule matches
                // the new rows of their other atoms.
                if (p.ensure_no_reserved_symbols)
                    return fail_at(g.key_span, "the rule option :internal-last-atom-new is reserved for zarnic internals");
                r.last_atom_new = true;
            } else {
                return fail_at(c.span, "could not parse rule option");
            }
        }
        return one(RuleCommand{std::move(r)});
    }

    // Both rewrite forms; `bi` is birewrite, which has no :subsume.
    CmdResult rewrite(bool bi) {
        // Both forms are read into a RewriteCommand, and birewrite is repacked at the end, so the
        // option handling exists once.
        if (c.count < 2)
            return fail_at(c.span, bi ? "usage: (birewrite <expr> <expr> <option>*)"
                                      : "usage: (rewrite <expr> <expr> <option>*)");
        RewriteCommand cmd;
        cmd.span = c.span;
        TOVELIN_TRY_ASSIGN(cmd.lhs, p.parse_expr(arg(0)));
        TOVELIN_TRY_ASSIGN(cmd.rhs, p.parse_expr(arg(1)));
        TOVELIN_TRY_ASSIGN(std::vector<OptionGroup> groups, parse_options(c.args + 2, c.count - 2));
        for (const OptionGroup& g : groups) {
            if (g.key == ":when" && g.count == 1) {
                TOVELIN_TRY_ASSIGN(const std::vector<Sexp>* conds, expect_list(g.items[0], "rewrite conditions"));
                // The conditions are assigned rather than appended, so the list from the last
                // :when is the one kept.
                TOVELIN_TRY_ASSIGN(cmd.conditions, facts(conds->data(), conds->size()));
            } else if (g.key == ":name" && g.count == 1) {
                TOVELIN_TRY_ASSIGN(cmd.name, expect_string(g.items[0], "rule name"));
            } else if (g.key == ":ruleset" && g.count == 1) {
                TOVELIN_TRY_ASSIGN(cmd.ruleset, expect_atom(g.items[0], "ruleset name"));
            } else if (!bi && g.key == ":subsume" && g.count == 0) {
                // With `bi` set this condition fails, and :subsume ends in the birewrite option
                // error below.
                cmd.subsume = true;
            } else {
                return fail_at(c.span, bi ? "could not parse birewrite options" : "could not parse rewrite options");
            }
        }
        if (!bi) return one(std::move(cmd));
        // The span is copied while the other fields are moved. The subsume flag has no counterpart
        // in BiRewriteCommand and cannot have been set on this path.
        return one(BiRewriteCommand{cmd.span, std::move(cmd.lhs), std::move(cmd.rhs), std::move(cmd.conditions),
                                    std::move(cmd.name), std::move(cmd.ruleset)});
    }

    // The ruleset is optional and comes first, so the shape is decided by looking at the second
    // argument. (run 5) has no options, (run fast 5) has a number in second place, and (run 5
    // :until ...) has an option key there.
    CmdResult run() {
        if (c.count == 0) return fail_at(c.span, "usage: (run <ruleset>? <uint> <:until (<fact>*)>?)");
        RunConfig config;
        size_t iterations = 0;
        // Starts at the end, meaning no options; the two longer forms move it back to the first
        // item after the iteration count.
        size_t options_from = c.count;
        if (c.count == 1) {
            TOVELIN_TRY_ASSIGN(iterations, expect_uint(arg(0), "number of iterations"));
        } else if (is_u32_literal(arg(1))) {
            TOVELIN_TRY_ASSIGN(config.ruleset, expect_atom(arg(0), "ruleset name"));
            TOVELIN_TRY_ASSIGN(iterations, expect_uint(arg(1), "number of iterations"));
            options_from = 2;
        } else {
            TOVELIN_TRY_ASSIGN(iterations, expect_uint(arg(0), "number of iterations"));
            options_from = 1;
        }
        if (options_from < c.count) {
            TOVELIN_TRY_ASSIGN(std::vector<OptionGroup> groups,
                             parse_options(c.args + options_from, c.count - options_from));
            // :until is the sole option, and it may be given once. Two groups are an error even if
            // both are :until.
            if (groups.size() != 1 || groups[0].key != ":until")
                return fail_at(c.span, "could not parse run options");
            TOVELIN_TRY_ASSIGN(config.until, facts(groups[0].items, groups[0].count));
        }
        Schedule run{Schedule::Run{c.span, std::move(config)}};
        // Builds the same command as run-schedule, so later stages need no separate case: (run
        // fast 5) becomes a Repeat of 5 around one Run of the ruleset fast.
        return one(RunScheduleCommand{Schedule{Schedule::Repeat{c.span, iterations, std::move(run)}}});
    }

    // The row count is optional, so the options start at index 1 or 2. In (print-function f 10
    // :mode csv) the 10 is taken as rows and the options start at index 2.
    CmdResult print_function() {
        if (c.count == 0) return fail_at(c.span, "usage: (print-function <table name> <number of rows>? <option>*)");
        PrintFunctionCommand cmd;
        cmd.span = c.span;
        size_t options_from = 1;
        // The tests must stay in this order: literal_value() is asked for only on a literal, and
        // as_int() only on an Int. The sign test comes before the cast to size_t, where a negative
        // number would turn into a huge one.
        if (c.count >= 2 && arg(1).is_literal() && arg(1).literal_value().kind() == Literal::Kind::Int &&
            arg(1).literal_value().as_int() >= 0) {
            cmd.rows = static_cast<size_t>(arg(1).literal_value().as_int());
            options_from = 2;
        }
        const char* unknown =
            "Unknown option to print-function. Supported options are `:mode csv|default` and `:file \"<filename>\"`.";
        TOVELIN_TRY_ASSIGN(std::vector<OptionGroup> groups, parse_options(c.args + options_from, c.count - options_from));
        for (const OptionGroup& g : groups) {
            if (g.key == ":file" && g.count == 1) {
                TOVELIN_TRY_ASSIGN(cmd.file, expect_string(g.items[0], "file name"));
            } else if (g.key == ":mode" && g.count == 1 && g.items[0].is_atom()) {
                const std::string& mode = g.items[0].atom_text();
                if (mode == "csv") {
                    cmd.mode = PrintFunctionMode::CSV;
                } else if (mode == "default") {
                    cmd.mode = PrintFunctionMode::Default;
                } else {
                    return fail_at(c.span, "Unknown print-function mode. Supported modes are `default` and `csv`.");
                }
            } else {
                return fail_at(c.span, unknown);
            }
        }
        TOVELIN_TRY_ASSIGN(cmd.name, expect_atom(arg(0), "table name"));
        return one(std::move(cmd));
    }
};

// Maps a keyword to its parser. `handled` tells the caller whether the keyword belongs here,
// separately from success: a built-in with bad arguments returns an error with `handled` true.
Result<std::vector<Command>, ParseError> Parser::parse_builtin(const std::string& keyword, const CallView& c,
                                                               bool& handled, size_t depth) {
    // Set before any return, so each early exit below, errors included, counts as handled. Only
    // the fall-through at the end clears it.
    handled = true;
    CommandParser cp(*this, c, depth);
    const RuleSpan& span = c.span;
    // A lambda cannot return from the function around it, so it hands back an optional error and
    // the caller writes `return *e`. An empty optional means the argument count was right.
    auto usage_unless = [&](bool ok, const char* usage) -> std::optional<Err<ParseError>> {
        if (ok) return std::nullopt;
        return fail_at(span, usage);
    };
    if (keyword == "sort") return cp.sort();
    if (keyword == "datatype") return cp.datatype();
    if (keyword == "datatype*") return cp.datatypes();
    if (keyword == "constructor") return cp.constructor();
    if (keyword == "function") return cp.function();
    if (keyword == "rule") return cp.rule();
    if (keyword == "rewrite") return cp.rewrite(false);
    if (keyword == "birewrite") return cp.rewrite(true);
    if (keyword == "run") return cp.run();
    if (keyword == "print-function") return cp.print_function();
    // A relation names its input sorts only. The output sort is made up during desugaring, so
    // there is none to check here.
    if (keyword == "relation") {
        if (auto e = usage_unless(c.count == 2, "usage: (relation <name> (<input sort>*))")) return *e;
        RelationCommand cmd{span, {}, {}};
        TOVELIN_TRY_ASSIGN(cmd.name, expect_atom(c.args[0], "relation name"));
        TOVELIN_TRY_ASSIGN(const std::vector<Sexp>* inputs, expect_list(c.args[1], "input sorts"));
        TOVELIN_TRY_ASSIGN(cmd.inputs, atoms(inputs->data(), inputs->size(), "input sort"));
        TOVELIN_TRY(check_reserved_sorts(*this, inputs->data(), inputs->size()));
        return one(std::move(cmd));
    }
    if (keyword == "ruleset") {
        if (auto e = usage_unless(c.count == 1, "usage: (ruleset <name>)")) return *e;
        TOVELIN_TRY_ASSIGN(std::string name, expect_atom(c.args[0], "ruleset name"));
        return one(AddRulesetCommand{span, std::move(name)});
    }
    if (keyword == "unstable-combined-ruleset") {
        // At least the name must be present, which also keeps c.count - 1 from wrapping. A
        // combined ruleset with no children is accepted.
        if (auto e = usage_unless(c.count >= 1, "usage: (unstable-combined-ruleset <name> <child ruleset>*)")) return *e;
        TOVELIN_TRY_ASSIGN(std::string name, expect_atom(c.args[0], "combined ruleset name"));
        TOVELIN_TRY_ASSIGN(std::vector<std::string> subs, atoms(c.args + 1, c.count - 1, "subruleset name"));
        return one(UnstableCombinedRulesetCommand{span, std::move(name), std::move(subs)});
    }
    if (keyword == "extract") {
        if (auto e = usage_unless(c.count == 1 || c.count == 2, "usage: (extract <expr> <number of variants>?)"))
            return *e;
        TOVELIN_TRY_ASSIGN(Expr expr, parse_expr(c.args[0]));
        // The variant count is an expression, not a plain number, so the default is a literal 0
        // carrying the command's span.
        Expr variants = Expr::lit(span, Literal::integer(0));
        if (c.count == 2) {
            TOVELIN_TRY_ASSIGN(variants, parse_expr(c.args[1]));
        }
        return one(ExtractCommand{span, std::move(expr), std::move(variants)});
    }
    // The schedules run as one Sequence in the order written. With no arguments the sequence is
    // empty, and no usage error is raised.
    if (keyword == "run-schedule") {
        std::vector<Schedule> items;
        for (size_t i = 0; i < c.count; ++i) {
            // Passes depth + 1, so nesting continues to be counted from this command instead of
            // starting again at zero.
            TOVELIN_TRY_ASSIGN(Schedule s, parse_schedule_at(c.args[i], depth + 1));
            items.push_back(std::move(s));
        }
        return one(RunScheduleCommand{Schedule{Schedule::Sequence{span, std::move(items)}}});
    }
    if (keyword == "print-stats") {
        const char* usage = "usages: (print-stats)\n(print-stats :file \"<filename>\")";
        // The form without arguments must be settled before args[0] is inspected on the next line.
        if (c.count == 0) return one(PrintOverallStatisticsCommand{span, std::nullopt});
        if (auto e = usage_unless(c.count == 2 && c.args[0].is_atom(":file"), usage)) return *e;
        TOVELIN_TRY_ASSIGN(std::string file, expect_string(c.args[1], "file name"));
        return one(PrintOverallStatisticsCommand{span, std::move(file)});
    }
    // Both take a plain list of facts, not wrapped in another list, and differ only in the command
    // built. Desugaring may later turn a check into a proof as well.
    if (keyword == "check" || keyword == "prove") {
        TOVELIN_TRY_ASSIGN(std::vector<Fact> facts, cp.facts(c.args, c.count));
        if (keyword == "check") return one(CheckCommand{span, std::move(facts)});
        return one(ProveCommand{span, std::move(facts)});
    }
    if (keyword == "prove-exists") {
        if (auto e = usage_unless(c.count == 1, "usage: (prove-exists <constructor>)")) return *e;
        TOVELIN_TRY_ASSIGN(std::string name, expect_atom(c.args[0], "constructor name"));
        return one(ProveExistsCommand{span, std::move(name)});
    }
    if (keyword == "print-size") {
        if (auto e = usage_unless(c.count <= 1, "usage: (print-size <table name>?)")) return *e;
        PrintSizeCommand cmd{span, std::nullopt};
        if (c.count == 1) {
            TOVELIN_TRY_ASSIGN(cmd.name, expect_atom(c.args[0], "table name"));
        }
        return one(std::move(cmd));
    }
    if (keyword == "input") {
        if (auto e = usage_unless(c.count == 2, "usage: (input <table name> \"<file name>\")")) return *e;
        TOVELIN_TRY_ASSIGN(std::string name, expect_atom(c.args[0], "table name"));
        TOVELIN_TRY_ASSIGN(std::string file, expect_string(c.args[1], "file name"));
        return one(InputCommand{span, std::move(name), std::move(file)});
    }
    if (keyword == "output") {
        if (auto e = usage_unless(c.count >= 1, "usage: (output <file name> <expr>+)")) return *e;
        TOVELIN_TRY_ASSIGN(std::string file, expect_string(c.args[0], "file name"));
        TOVELIN_TRY_ASSIGN(std::vector<Expr> exprs, cp.exprs(c.args + 1, c.count - 1));
        return one(OutputCommand{span, std::move(file), std::move(exprs)});
    }
    if (keyword == "push" || keyword == "pop") {
        bool push = keyword == "push";
        if (auto e = usage_unless(c.count <= 1, push ? "usage: (push <uint>?)" : "usage: (pop <uint>?)")) return *e;
        // (push) and (pop) without a number mean one level.
        size_t count = 1;
        if (c.count == 1) {
            TOVELIN_TRY_ASSIGN(count, expect_uint(c.args[0], push ? "number of times to push" : "number of times to pop"));
        }
        if (push) return one(PushCommand{count});
        return one(PopCommand{span, count});
    }
    // Parses the wrapped command through the full command path, so macros, user-defined commands
    // and actions work inside it too.
    if (keyword == "fail") {
        if (auto e = usage_unless(c.count == 1, "usage: (fail <command>)")) return *e;
        // Each (fail ...) adds one level. Without the count, a long chain such as (fail (fail
        // (fail ...))) would recurse as deep as the input goes.
        TOVELIN_TRY_ASSIGN(std::vector<Command> inner, parse_command_at(c.args[0], depth + 1));
        // FailCommand holds a single command, so an action or macro that yields zero or several is
        // refused. It is boxed because a Command cannot contain another Command by value.
        if (inner.size() != 1)
            return fail_at(span, "(fail ...) does not support commands that expand into multiple commands");
        return one(FailCommand{span, Box<Command>(std::move(inner[0]))});
    }
    // Only records the file name; nothing is read here. The include has to be expanded before
    // desugaring, which throws if it meets one.
    if (keyword == "include") {
        if (auto e = usage_unless(c.count == 1, "usage: (include <file name>)")) return *e;
        TOVELIN_TRY_ASSIGN(std::string file, expect_string(c.args[0], "file name"));
        return one(IncludeCommand{span, std::move(file)});
    }
    // No keyword matched. The empty list is a placeholder that the caller drops, because it looks
    // at `handled` first.
    handled = false;
    return Cmds{};
}

Result<std::vector<Command>, ParseError> Parser::parse_command(const Sexp& sexp) { return parse_command_at(sexp, 0); }

// Tries command macros, then user-defined commands, then built-ins, and finally treats the form as
// an action. The order decides who wins a shared name: a macro registered under a built-in keyword
// replaces it.
Result<std::vector<Command>, ParseError> Parser::parse_command_at(const Sexp& sexp, size_t depth) {
    // Comes before any other work, so over-deep nesting ends in an ordinary parse error and not in
    // stack exhaustion.
    if (depth >= kMaxCommandNesting) return fail_at(sexp.span(), "commands may nest at most 100 levels deep");
    TOVELIN_TRY_ASSIGN(CallView call, expect_call(sexp, "command"));
    if (auto it = m_command_macros.find(call.head); it != m_command_macros.end())
        return it->second->parse(call.args, call.count, call.span, *this);
    // Arguments of a user-defined command are only parsed as expressions; how many there are and
    // what they mean is not checked here.
    if (m_user_defined.contains(call.head)) {
        CommandParser cp(*this, call, depth);
        TOVELIN_TRY_ASSIGN(std::vector<Expr> args, cp.exprs(call.args, call.count));
        return one(UserDefinedCommand{call.span, call.head, std::move(args)});
    }
    bool handled = false;
    auto builtin = parse_builtin(call.head, call, handled, depth);
    // Returns the built-in's result even when it is an error. Otherwise a malformed (rule ...)
    // would be tried again as an action and its usage message lost.
    if (handled) return builtin;
    // Takes the whole expression and not just its arguments, because parse_action reads the head
    // itself. Each action it yields becomes a separate command.
    TOVELIN_TRY_ASSIGN(std::vector<Action> actions, parse_action(sexp));
    Cmds out;
    for (Action& a : actions) out.push_back(ActionCommand{std::move(a)});
    return out;
}

// The text is checked as UTF-8 and then read completely into expressions before the first command
// is parsed, so an unbalanced form at the end of a file is reported ahead of a bad command at its
// start.
Result<std::vector<Command>, ParseError> Parser::parse_program(std::optional<std::string> file_name,
                                                               std::string_view text) {
    auto file = make_source_file(std::move(file_name), text);
    TOVELIN_TRY(check_utf8(file));
    TOVELIN_TRY_ASSIGN(std::vector<Sexp> sexps, read_all_sexps(file));
    Cmds out;
    // One slot per expression is a starting size and not a limit, since a single form may expand
    // into several commands.
    out.reserve(sexps.size());
    for (Sexp& s : sexps) {
        TOVELIN_TRY_ASSIGN(Cmds cmds, parse_command(s));
        for (Command& cmd : cmds) out.push_back(std::move(cmd));
        Sexp done = std::move(s);  // released now, so its memory serves the next command
    }
    return out;
}

}  // namespace tovelin::zarnic
