// zarnic/frontend/print_command.cpp - printed forms of commands.
#include "zarnic/frontend/print_command.h"

#include <iterator>

#include <fmt/format.h>

namespace tovelin::zarnic {

namespace {

// Turns commands back into rule-language text by appending to a string the caller supplies.
// print_command visits the command's variant with a CommandPrinter, which has an overload for each
// record and holds nothing but a reference to that string. Small helpers write the pieces that
// commands share, while expressions, facts, rules and schedules go to their own printers. Nothing
// here clears the buffer, so a nested command, as in "fail", lands in the middle of its parent's
// text.
void join_names(std::string& out, const std::vector<std::string>& names) {
    fmt::format_to(std::back_inserter(out), "{}", fmt::join(names, " "));
}

// The parentheses are written even when there are no inputs: two i64 inputs and a bool output give
// "(i64 i64) bool", no inputs give "() bool".
void print_schema(std::string& out, const Schema& schema) {
    out += '(';
    join_names(out, schema.input);
    out += ") ";
    out += schema.output;
}

// A variant of a `datatype*` item keeps the space after its name even without
// arguments, "(N )"; a plain `datatype` writes "(N)".
void print_variant(std::string& out, const Variant& v, bool space_when_bare = false) {
    out += '(';
    out += v.name;
    // The cost clause brings its own leading space, so the space for a bare name is held back when
    // a cost follows: N with cost 3 and no types prints as "(N :cost 3)" under either setting of
    // the flag. With types, this space separates them from the name.
    if (!v.types.empty() || (space_when_bare && !v.cost)) out += ' ';
    if (!v.types.empty()) join_names(out, v.types);
    if (v.cost) {
        out += " :cost ";
        out += std::to_string(*v.cost);
    }
    out += ')';
}

void print_variants(std::string& out, const std::vector<Variant>& variants, bool space_when_bare = false) {
    for (size_t i = 0; i < variants.size(); ++i) {
        if (i > 0) out += ' ';
        print_variant(out, variants[i], space_when_bare);
    }
}

void print_container(std::string& out, const ContainerSortDecl& decl) {
    out += '(';
    out += decl.container;
    out += ' ';
    print_exprs(out, decl.args);
    out += ')';
}

// The flags and term constructor shared by constructors and functions.
void print_decl_tail(std::string& out, bool unextractable, bool hidden, bool let,
                     const std::optional<std::string>& term_constructor) {
    // Each clause starts with its own space and is left out when unset, so callers must not end
    // their text with a space. The order is fixed, for instance " :unextractable
    // :internal-hidden".
    if (unextractable) out += " :unextractable";
    if (hidden) out += " :internal-hidden";
    if (let) out += " :internal-let";
    if (term_constructor) {
        out += " :internal-term-constructor ";
        out += *term_constructor;
    }
}

// std::visit picks the overload and needs one for every alternative of the command variant, so a
// new record without an overload stops the build.
struct CommandPrinter {
    std::string& out;

    void operator()(const SortCommand& c) {
        out += "(sort ";
        out += c.name;
        // Container sorts and plain sorts print different clauses: the rebuild clause goes only
        // with the former, :internal-uf and :internal-proof-names only with the latter. The proof
        // function can go with either and is therefore handled in both branches.
        if (c.presort_and_args) {
            out += ' ';
            print_container(out, *c.presort_and_args);
            if (c.proof_func) {
                out += " :internal-proof-func ";
                out += *c.proof_func;
            }
            if (c.container_rebuild) {
                out += " :internal-container-rebuild (container-rebuild-spec ";
                out += c.container_rebuild->internal_rebuild_prim;
                // The second name is positional and is appended only when present:
                // "(container-rebuild-spec r)" or "(container-rebuild-spec r p)".
                if (c.container_rebuild->internal_rebuild_proof_prim) {
                    out += ' ';
                    out += *c.container_rebuild->internal_rebuild_proof_prim;
                }
                out += ')';
            }
        } else {
            if (c.uf) {
                out += " :internal-uf ";
                out += c.uf->constructor;
                if (c.uf->index_function) {
                    out += " ";
                    out += *c.uf->index_function;
                }
            }
            if (c.proof_func) {
                out += " :internal-proof-func ";
                out += *c.proof_func;
            }
            if (c.proof_constructors) {
                // These four names carry no keywords of their own; only their order, congr, trans,
                // sym, normalize, tells them apart in the text.
                const ProofConstructorNames& p = *c.proof_constructors;
                out += " :internal-proof-names ";
                out += p.congr;
                out += " ";
                out += p.trans;
                out += " ";
                out += p.sym;
                out += " ";
                out += p.normalize;
            }
        }
        out += ')';
    }
    void operator()(const DatatypeCommand& c) {
        out += "(datatype ";
        out += c.name;
        out += " ";
        print_variants(out, c.variants);
        out += ')';
    }
    void operator()(const DatatypesCommand& c) {
        out += "(datatype* ";
        for (size_t i = 0; i < c.datatypes.size(); ++i) {
            if (i > 0) out += ' ';
            const DatatypeItem& item = c.datatypes[i];
            // An item is either a list of variants or a container sort, printed like "(E (Num i64)
            // (N ))" or "(sort Es (Vec E))". The true passed below asks for the space in "(N )",
            // and the std::get in the other branch relies on there being no third alternative.
            if (auto* variants = std::get_if<std::vector<Variant>>(&item.body)) {
                out += "(";
                out += item.name;
                out += " ";
                print_variants(out, *variants, true);
                out += ')';
            } else {
                out += "(sort ";
                out += item.name;
                out += " ";
                print_container(out, std::get<ContainerSortDecl>(item.body));
                out += ')';
            }
        }
        out += ')';
    }
    void operator()(const ConstructorCommand& c) {
        out += "(constructor ";
        out += c.name;
        out += " ";
        print_schema(out, c.schema);
        if (c.cost) {
            out += " :cost ";
            out += std::to_string(*c.cost);
        }
        print_decl_tail(out, c.unextractable, c.internal_hidden, c.internal_let, c.term_constructor);
        out += ')';
    }
    void operator()(const RelationCommand& c) {
        out += "(relation ";
        out += c.name;
        out += " (";
        join_names(out, c.inputs);
        out += "))";
    }
    void operator()(const FunctionCommand& c) {
        out += "(function ";
        out += c.name;
        out += " ";
        print_schema(out, c.schema);
        // A missing merge expression is spelled out rather than left silent, so the text has
        // either ":merge <expr>" or ":no-merge", ahead of the shared flags.
        if (c.merge) {
            out += " :merge ";
            print_expr(out, *c.merge);
        } else {
            out += " :no-merge";
        }
        print_decl_tail(out, c.unextractable, c.internal_hidden, c.internal_let, c.term_constructor);
        out += ')';
    }
    void operator()(const AddRulesetCommand& c) { out += "(ruleset " + c.name + ")"; }
    void operator()(const UnstableCombinedRulesetCommand& c) {
        out += "(unstable-combined-ruleset ";
        out += c.name;
        out += " ";
        join_names(out, c.subrulesets);
        out += ')';
    }
    void operator()(const RuleCommand& c) { print_rule(out, c.rule); }
    void operator()(const RewriteCommand& c) {
        print_rewrite(out, "rewrite", c.lhs, c.rhs, c.conditions, c.ruleset, c.subsume);
    }
    void operator()(const BiRewriteCommand& c) {
        // Shares the layout of "rewrite"; the constant false means that ":subsume" never appears
        // on a birewrite.
        print_rewrite(out, "birewrite", c.lhs, c.rhs, c.conditions, c.ruleset, false);
    }
    void operator()(const ActionCommand& c) { print_action(out, c.action); }
    void operator()(const ExtractCommand& c) {
        out += "(extract ";
        print_expr(out, c.expr);
        out += ' ';
        print_expr(out, c.num_variants);
        out += ')';
    }
    void operator()(const RunScheduleCommand& c) {
        // A run of a ruleset named ":until" with until-facts has no schedule form
        // that reads back (the schedule parser takes a first ":until" for the
        // option); the run command such a schedule comes from reads back as it.
        if (auto* repeat = std::get_if<Schedule::Repeat>(&c.schedule.node); repeat && repeat->count <= 0xFFFFFFFF) {
            // Only a run directly under the repeat matches. A parsed (repeat 5 ...) has a sequence
            // in between, so it takes the general form below. With count 5 and the fact (f x) the
            // text is "(run :until 5 :until (f x))", where the first ":until" is the ruleset and
            // the second the option.
            auto* run = std::get_if<Schedule::Run>(&repeat->inner->node);
            if (run != nullptr && run->config.until && run->config.ruleset == ":until") {
                out += "(run :until ";
                out += std::to_string(repeat->count);
                out += " :until ";
                print_facts(out, *run->config.until, " ");
                out += ')';
                return;
            }
        }
        out += "(run-schedule ";
        print_schedule(out, c.schedule);
        out += ')';
    }
    void operator()(const PrintOverallStatisticsCommand& c) {
        if (!c.file) {
            out += "(print-stats)";
            return;
        }
        out += "(print-stats :file ";
        // Commands that name a file use print_quoted_file_name because it also escapes line feeds
        // and tabs, which print_string_literal writes as they are.
        print_quoted_file_name(out, *c.file);
        out += ')';
    }
    void operator()(const CheckCommand& c) {
        out += "(check ";
        // Facts are separated by line feeds here, but by spaces in "prove" and in the ":when"
        // clause of a rewrite.
        print_facts(out, c.facts, "\n");
        out += ')';
    }
    void operator()(const ProveCommand& c) {
        // Handled apart so that no space trails the keyword.
        if (c.facts.empty()) {
            out += "(prove)";
            return;
        }
        out += "(prove ";
        print_facts(out, c.facts, " ");
        out += ')';
    }
    void operator()(const ProveExistsCommand& c) { out += "(prove-exists " + c.constructor + ")"; }
    void operator()(const PrintFunctionCommand& c) {
        out += "(print-function ";
        out += c.name;
        if (c.rows) {
            out += " ";
            out += std::to_string(*c.rows);
        }
        if (c.file) {
            out += " :file ";
            print_quoted_file_name(out, *c.file);
        }
        // Only the CSV mode leaves a mark; otherwise no ":mode" clause is printed. The clauses
        // keep the order rows, file, mode, as in (print-function f 10 :file "a.csv" :mode csv).
        if (c.mode == PrintFunctionMode::CSV) out += " :mode csv";
        out += ')';
    }
    void operator()(const PrintSizeCommand& c) { out += "(print-size " + c.name.value_or("") + ")"; }
    void operator()(const InputCommand& c) {
        out += "(input ";
        out += c.name;
        out += " ";
        print_quoted_file_name(out, c.file);
        out += ')';
    }
    void operator()(const OutputCommand& c) {
        out += "(output ";
        print_quoted_file_name(out, c.file);
        out += ' ';
        print_exprs(out, c.exprs);
        out += ')';
    }
    void operator()(const PushCommand& c) { out += "(push " + std::to_string(c.count) + ")"; }
    void operator()(const PopCommand& c) { out += "(pop " + std::to_string(c.count) + ")"; }
    void operator()(const FailCommand& c) {
        out += "(fail ";
        // Goes back through print_command, so nested commands recurse once per level: "(fail (fail
        // (pop 1)))" takes two calls beyond the outermost.
        print_command(out, *c.command);
        out += ')';
    }
    void operator()(const IncludeCommand& c) {
        out += "(include ";
        print_quoted_file_name(out, c.file);
        out += ')';
    }
    void operator()(const UserDefinedCommand& c) {
        out += "(";
        out += c.name;
        out += " ";
        print_exprs(out, c.args);
        out += ')';
    }
};

}  // namespace

void print_rewrite(std::string& out, std::string_view keyword, const Expr& lhs, const Expr& rhs,
                   const std::vector<Fact>& conditions, const std::string& ruleset, bool subsume) {
    // A rewrite's text names its rule: room for a typical one at once, rather
    // than a copy of the text at each doubling.
    constexpr size_t kTypicalText = 256;
    out.reserve(out.size() + kTypicalText);
    out += '(';
    out += keyword;
    out += ' ';
    print_expr(out, lhs);
    out += ' ';
    print_expr(out, rhs);
    // The optional clauses come in the order :subsume, :when, :ruleset, and an empty condition
    // list or ruleset name drops its clause. Rewriting a to b under the condition (p a) in ruleset
    // r prints as "(rewrite a b :when ((p a)) :ruleset r)".
    if (subsume) out += " :subsume";
    if (!conditions.empty()) {
        out += " :when (";
        print_facts(out, conditions, " ");
        out += ')';
    }
    if (!ruleset.empty()) {
        out += " :ruleset ";
        out += ruleset;
    }
    out += ')';
}

void print_command(std::string& out, const Command& command) { std::visit(CommandPrinter{out}, command.node); }

std::string command_text(const Command& command) {
    std::string out;
    print_command(out, command);
    return out;
}

std::string expr_to_string(const Expr& e) { return expr_text(e); }
// The printer is a template, so the instance handed to text_of is named with its template
// arguments; the same holds for the action, rule and schedule printers below.
std::string fact_to_string(const Fact& f) { return text_of(f, print_fact<std::string, std::string>); }
std::string action_to_string(const Action& a) { return text_of(a, print_action<std::string, std::string>); }
std::string rule_to_string(const Rule& r) { return text_of(r, print_rule<std::string, std::string>); }
std::string schedule_to_string(const Schedule& s) { return text_of(s, print_schedule<std::string, std::string>); }

}  // namespace tovelin::zarnic
