// zarnic/frontend/desugar.cpp - lowering surface commands to normalized commands.
#include "zarnic/frontend/desugar.h"

#include <algorithm>

#include "common/internal_error.h"
#include "zarnic/frontend/print_command.h"

namespace tovelin::zarnic {

namespace {

using NCmds = std::vector<NCommand>;
using DResult = Result<NCmds, DesugarError>;

// Printed rule text may hold string literals. Turning (f "a") into (f 'a') leaves no double quote
// that would end a quoted name early.
std::string quotes_to_apostrophes(std::string text) {
    std::replace(text.begin(), text.end(), '"', '\'');
    return text;
}

// `unionable` is true for sorts the program declares through datatype or datatype*, and false for
// the ones generated here for relations and proofs.
SortCommand plain_sort(RuleSpan span, std::string name, bool unionable) {
    SortCommand s;
    s.span = std::move(span);
    s.name = std::move(name);
    s.unionable = unionable;
    return s;
}

// Sets just what constructors have in common. Cost, extraction and the internal flags keep their
// defaults until the caller changes them.
FunctionDecl constructor_decl(RuleSpan span, std::string name, Schema schema) {
    FunctionDecl d;
    d.name = std::move(name);
    d.subtype = FunctionSubtype::Constructor;
    d.schema = std::move(schema);
    d.span = std::move(span);
    return d;
}

// `keep_unextractable` decides whether the variant's own flag counts: datatype passes true, while
// datatype* passes false and its constructors are declared without it.
FunctionDecl variant_decl(const Variant& v, const std::string& sort, bool keep_unextractable) {
    FunctionDecl d = constructor_decl(v.span, v.name, Schema{v.types, sort});
    d.cost = v.cost;
    d.unextractable = keep_unextractable && v.unextractable;
    return d;
}

// rewrite_to_rule: (= v lhs) plus the conditions => (union v rhs), and a
// subsume of lhs when asked.
Result<Rule, DesugarError> rewrite_to_rule(const RuleSpan& span, Expr lhs, Expr rhs, std::vector<Fact> conditions,
                                           std::string name, std::string ruleset, bool subsume, SymbolGen& symbols) {
    // A fresh name, so the variable cannot be confused with one used in the pattern. (rewrite (Add
    // a b) (Add b a)) gets the body (= v (Add a b)) and the head (union v (Add b a)), with v
    // standing for that fresh name.
    std::string v = symbols.fresh("rewrite_var__");
    Rule rule;
    rule.span = span;
    // Room for every action and fact at once: a list that grows moves them all.
    rule.head.reserve(subsume ? 2 : 1);
    rule.body.reserve(1 + conditions.size());
    rule.head.push_back(Action{Action::Union{span, Expr::var(span, v), std::move(rhs)}});
    if (subsume) {
        // Subsuming needs a function name and its arguments, which a bare variable or literal on
        // the left does not provide.
        if (!lhs.is_call())
            return Err(DesugarError{lhs.span(), "subsumed rewrite must have a function call on the lhs"});
        rule.head.push_back(Action{Action::Change{span, ChangeKind::Subsume, lhs.head(), lhs.args()}});
    }
    // Has to come after the subsume step, which still reads lhs; here lhs is moved into the fact.
    rule.body.push_back(Fact::eq(span, Expr::var(span, v), std::move(lhs)));
    for (Fact& f : conditions) rule.body.push_back(std::move(f));
    rule.name = std::move(name);
    rule.ruleset = std::move(ruleset);
    return rule;
}

// Turns "prove these facts" into "prove that this constructor has a row". A rule whose body is the
// facts creates the row, so it appears only if they match. The commands are ordered so that the
// sort, constructor, ruleset and rule exist before the run and the final prove-exists use them.
NCmds desugar_prove(const RuleSpan& span, std::vector<Fact> facts, SymbolGen& symbols) {
    std::string sort = symbols.fresh("ExistsSort");
    std::string constructor = symbols.fresh("ExistsConstructor");
    std::string ruleset = symbols.fresh("exists");
    std::string rule_name = symbols.fresh("prove_exists_rule");
    NCmds out;
    out.push_back(plain_sort(span, sort, false));
    FunctionDecl decl = constructor_decl(span, constructor, Schema{{}, sort});
    decl.internal_hidden = true;
    out.push_back(std::move(decl));
    out.push_back(AddRulesetCommand{span, ruleset});
    Rule rule;
    rule.span = span;
    rule.body = std::move(facts);
    // The constructor takes no arguments, so however many matches the facts have, they all create
    // the same term.
    rule.head.push_back(Action{Action::Expr{span, Expr::call(span, constructor, {})}});
    rule.name = rule_name;
    rule.ruleset = ruleset;
    out.push_back(NormRuleCommand{std::move(rule)});
    // One Run without a Repeat. The ruleset is fresh and holds only the rule above, so the
    // program's own rulesets are not run by this step.
    out.push_back(RunScheduleCommand{Schedule{Schedule::Run{span, RunConfig{ruleset, std::nullopt}}}});
    out.push_back(ProveExistsCommand{span, constructor});
    return out;
}

// Visitor with one overload for each kind of command; std::visit does not compile if a kind is
// left out. The overloads take their command by mutable reference and may move its parts out, so a
// visited command must not be used again.
struct Desugarer {
    SymbolGen& symbols;
    bool prove_checks;

    DResult one(NCommand c) {
        NCmds out;
        out.push_back(std::move(c));
        return out;
    }

    DResult operator()(SortCommand& c) { return one(std::move(c)); }
    DResult operator()(DatatypeCommand& c) {
        NCmds out;
        // The sort goes first because the constructors that follow return it.
        out.push_back(plain_sort(c.span, c.name, true));
        for (const Variant& v : c.variants) out.push_back(variant_decl(v, c.name, true));
        return out;
    }
    // Works in three passes: datatype sorts, container sorts, constructors. Members of the group
    // may therefore refer to each other in any written order: with Expr using Args and Args being
    // (Vec Expr), Expr is declared first, then Args, then Expr's constructors. Container sorts
    // keep their written order among themselves.
    DResult operator()(DatatypesCommand& c) {
        NCmds out;
        for (DatatypeItem& item : c.datatypes)
            if (std::holds_alternative<std::vector<Variant>>(item.body)) out.push_back(plain_sort(item.span, item.name, true));
        for (DatatypeItem& item : c.datatypes) {
            if (auto* decl = std::get_if<ContainerSortDecl>(&item.body)) {
                SortCommand s = plain_sort(item.span, item.name, true);
                s.presort_and_args = std::move(*decl);
                out.push_back(std::move(s));
            }
        }
        for (DatatypeItem& item : c.datatypes)
            if (auto* variants = std::get_if<std::vector<Variant>>(&item.body))
                for (const Variant& v : *variants) out.push_back(variant_decl(v, item.name, false));
        return out;
    }
    DResult operator()(ConstructorCommand& c) {
        FunctionDecl d = constructor_decl(c.span, std::move(c.name), std::move(c.schema));
        d.cost = c.cost;
        d.unextractable = c.unextractable;
        d.internal_hidden = c.internal_hidden;
        d.internal_let = c.internal_let;
        d.term_constructor = std::move(c.term_constructor);
        return one(std::move(d));
    }
    // A relation becomes a constructor whose output is a new sort of its own. For a relation named
    // has-edge the dash is dropped and the fresh name is built from hasedgeSort.
    DResult operator()(RelationCommand& c) {
        std::string base = c.name;
        base.erase(std::remove(base.begin(), base.end(), '-'), base.end());
        base += "Sort";
        std::string sort = symbols.fresh(base);
        NCmds out;
        out.push_back(plain_sort(c.span, sort, false));
        out.push_back(constructor_decl(c.span, std::move(c.name), Schema{std::move(c.inputs), sort}));
        return out;
    }
    DResult operator()(FunctionCommand& c) {
        FunctionDecl d;
        d.name = std::move(c.name);
        d.subtype = FunctionSubtype::Custom;
        d.schema = std::move(c.schema);
        d.merge = std::move(c.merge);
        // Without a term constructor a function is unextractable no matter what was written; the
        // flag from the source counts only when one is named.
        d.unextractable = c.term_constructor ? c.unextractable : true;
        d.internal_hidden = c.internal_hidden;
        d.internal_let = c.internal_let;
        d.span = std::move(c.span);
        d.term_constructor = std::move(c.term_constructor);
        return one(std::move(d));
    }
    DResult operator()(AddRulesetCommand& c) { return one(std::move(c)); }
    DResult operator()(UnstableCombinedRulesetCommand& c) { return one(std::move(c)); }
    DResult operator()(RuleCommand& c) {
        // Done before the move below, since an unnamed rule is printed in full to obtain its name.
        c.rule.name = rule_name_or_text(c.rule);
        return one(NormRuleCommand{std::move(c.rule)});
    }
    DResult operator()(RewriteCommand& c) {
        std::string name = c.name;
        // The text has to be printed while the command still owns its expressions; the call below
        // moves them out.
        if (name.empty()) {
            print_rewrite(name, "rewrite", c.lhs, c.rhs, c.conditions, c.ruleset, c.subsume);
            name = quotes_to_apostrophes(std::move(name));
        }
        auto rule = rewrite_to_rule(c.span, std::move(c.lhs), std::move(c.rhs), std::move(c.conditions),
                                    std::move(name), std::move(c.ruleset), c.subsume, symbols);
        if (!rule.ok()) return Err(std::move(rule).error());
        return one(NormRuleCommand{std::move(rule).value()});
    }
    DResult operator()(BiRewriteCommand& c) {
        std::string name = c.name;
        if (name.empty()) {
            print_rewrite(name, "birewrite", c.lhs, c.rhs, c.conditions, c.ruleset, false);
            name = quotes_to_apostrophes(std::move(name));
        }
        // The forward rule gets copies because the backward one needs the same parts, with the
        // sides swapped and the same conditions. A rule named comm yields comm=> and comm<=, which
        // keeps the two names distinct.
        auto forward = rewrite_to_rule(c.span, c.lhs, c.rhs, c.conditions, name + "=>", c.ruleset, false, symbols);
        if (!forward.ok()) return Err(std::move(forward).error());
        auto backward = rewrite_to_rule(c.span, std::move(c.rhs), std::move(c.lhs), std::move(c.conditions),
                                        name + "<=", std::move(c.ruleset), false, symbols);
        if (!backward.ok()) return Err(std::move(backward).error());
        NCmds out;
        out.push_back(NormRuleCommand{std::move(forward).value()});
        out.push_back(NormRuleCommand{std::move(backward).value()});
        return out;
    }
    DResult operator()(ActionCommand& c) { return one(CoreActionCommand{std::move(c.action)}); }
    DResult operator()(ExtractCommand& c) { return one(std::move(c)); }
    DResult operator()(RunScheduleCommand& c) { return one(std::move(c)); }
    DResult operator()(PrintOverallStatisticsCommand& c) { return one(std::move(c)); }
    DResult operator()(CheckCommand& c) {
        // With prove_checks set, a check is lowered exactly like a prove, so it asks for a proof
        // and not just a match.
        if (prove_checks) return desugar_prove(c.span, std::move(c.facts), symbols);
        return one(std::move(c));
    }
    DResult operator()(ProveCommand& c) { return desugar_prove(c.span, std::move(c.facts), symbols); }
    DResult operator()(ProveExistsCommand& c) { return one(std::move(c)); }
    DResult operator()(PrintFunctionCommand& c) { return one(std::move(c)); }
    DResult operator()(PrintSizeCommand& c) { return one(std::move(c)); }
    DResult operator()(InputCommand& c) { return one(std::move(c)); }
    DResult operator()(OutputCommand& c) { return one(std::move(c)); }
    DResult operator()(PushCommand& c) { return one(c); }
    DResult operator()(PopCommand& c) { return one(std::move(c)); }
    DResult operator()(FailCommand& c) {
        // Tested before recursing, because the overload for include throws. Here the mistake is
        // the program's, so it gets an ordinary error with a position.
        if (std::holds_alternative<IncludeCommand>(c.command->node))
            return Err(DesugarError{c.span, "include is not allowed inside (fail ...)"});
        auto inner = desugar_command(std::move(*c.command), symbols, prove_checks);
        if (!inner.ok()) return inner;
        NCmds out = std::move(inner).value();
        if (out.empty()) return Err(DesugarError{c.span, "the command inside (fail ...) expands to no commands"});
        // Only the last command is expected to fail; those before it are its setup and stay as
        // they are. (fail (prove ...)) lowers to six commands, of which just the closing
        // prove-exists is wrapped. The last one is moved out before its slot is overwritten.
        NCommand last = std::move(out.back());
        out.back() = NFailCommand{c.span, Box<NCommand>(std::move(last))};
        return out;
    }
    DResult operator()(IncludeCommand&) {
        // Reaching this is a mistake in the calling code and not in the program being read, hence
        // an exception where other failures return a DesugarError.
        throw InternalError("internal error: entered unreachable code: Include commands should be expanded before desugaring");
    }
    DResult operator()(UserDefinedCommand& c) { return one(std::move(c)); }
};

}  // namespace

// Gives an unnamed rule its own printed text as a name, so the result identifies the rule either
// way. The rule itself is left unchanged.
std::string rule_name_or_text(const Rule& rule) {
    if (!rule.name.empty()) return rule.name;
    std::string text;
    print_rule(text, rule);
    return quotes_to_apostrophes(std::move(text));
}

// Takes the command by value because the visitor empties it; a caller that still needs the
// original must pass a copy. (fail ...) calls back into this function for its inner command with
// the same symbols and prove_checks.
Result<std::vector<NCommand>, DesugarError> desugar_command(Command command, SymbolGen& symbols, bool prove_checks) {
    return std::visit(Desugarer{symbols, prove_checks}, command.node);
}

}  // namespace tovelin::zarnic
