// zarnic/frontend/print_tree.h - printed forms of facts, actions, rules and schedules.
//
// The forms are s-expressions the parser reads back. They are templates so that
// resolved trees print the same way as surface trees (heads and variables print
// through `print_name`). Spans are never printed.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "common/visit.h"
#include "zarnic/frontend/literal.h"
#include "zarnic/frontend/tree.h"

namespace tovelin::zarnic {

template <typename Head, typename Leaf>
void print_fact(std::string& out, const GenericFact<Head, Leaf>& fact) {
    using F = GenericFact<Head, Leaf>;
    if (auto* eq = std::get_if<typename F::Eq>(&fact.node)) {
        out += "(= ";
        print_expr(out, eq->left);
        out += ' ';
        print_expr(out, eq->right);
        out += ')';
        return;
    }
    print_expr(out, std::get<typename F::Holds>(fact.node).expr);
}

//! The facts with `separator` between neighbours; nothing for an empty list.
template <typename Head, typename Leaf>
void print_facts(std::string& out, const std::vector<GenericFact<Head, Leaf>>& facts, std::string_view separator) {
    for (size_t i = 0; i < facts.size(); ++i) {
        if (i > 0) out += separator;
        print_fact(out, facts[i]);
    }
}

template <typename Head, typename Leaf>
void print_exprs(std::string& out, const std::vector<GenericExpr<Head, Leaf>>& exprs) {
    for (size_t i = 0; i < exprs.size(); ++i) {
        if (i > 0) out += ' ';
        print_expr(out, exprs[i]);
    }
}

//! Appends the printed form of an action. A panic message is written as a string
//! literal, so a quotation mark or backslash in it reads back.
template <typename Head, typename Leaf>
void print_action(std::string& out, const GenericAction<Head, Leaf>& action) {
    using A = GenericAction<Head, Leaf>;
    auto call = [&out](const Head& head, const std::vector<GenericExpr<Head, Leaf>>& args) {
        out += '(';
        print_name(out, head);
        if (!args.empty()) {
            out += ' ';
            print_exprs(out, args);
        }
        out += ')';
    };
    std::visit(
        Overloaded{
            [&](const typename A::Let& a) {
                out += "(let ";
                print_name(out, a.name);
                out += ' ';
                print_expr(out, a.value);
                out += ')';
            },
            [&](const typename A::Set& a) {
                out += "(set ";
                call(a.table, a.args);
                out += ' ';
                print_expr(out, a.value);
                out += ')';
            },
            [&](const typename A::Change& a) {
                out += a.change == ChangeKind::Delete ? "(delete " : "(subsume ";
                call(a.table, a.args);
                out += ')';
            },
            [&](const typename A::Union& a) {
                out += "(union ";
                print_expr(out, a.left);
                out += ' ';
                print_expr(out, a.right);
                out += ')';
            },
            [&](const typename A::Panic& a) {
                out += "(panic ";
                print_string_literal(out, a.message);
                out += ')';
            },
            [&](const typename A::Expr& a) { print_expr(out, a.expr); },
        },
        action.node);
}

template <typename Head, typename Leaf>
void print_rule(std::string& out, const GenericRule<Head, Leaf>& rule) {
    constexpr std::string_view kSeparator = "\n       ";
    out += "(rule (";
    for (size_t i = 0; i < rule.body.size(); ++i) {
        if (i > 0) out += kSeparator;
        print_fact(out, rule.body[i]);
    }
    out += ")\n      (";
    for (size_t i = 0; i < rule.head.size(); ++i) {
        if (i > 0) out += kSeparator;
        print_action(out, rule.head[i]);
    }
    out += ")\n       ";
    // The spaces before the ruleset and the name are written even when those
    // are absent, so an unnamed rule ends in a line feed, nine spaces and ")".
    out += ' ';
    if (!rule.ruleset.empty()) {
        out += ":ruleset ";
        out += rule.ruleset;
    }
    out += ' ';
    if (!rule.name.empty()) {
        out += ":name ";
        print_string_literal(out, rule.name);
    }
    if (rule.eval_mode == EvalMode::Naive) out += " :naive";
    if (rule.eval_mode == EvalMode::UnsafeSeminaive) out += " :unsafe-seminaive";
    if (rule.no_decomp) out += " :no-decomp";
    if (rule.include_subsumed) out += " :internal-include-subsumed";
    if (rule.values_on_demand) out += " :internal-values-on-demand";
    if (rule.lookups_may_fail) out += " :internal-lookups-may-fail";
    if (rule.own_writes_old) out += " :internal-own-writes-old";
    if (rule.last_atom_new) out += " :internal-last-atom-new";
    out += ')';
}

//! A run of a ruleset named ":until" without until-facts is written as the bare
//! name, which is how the schedule parser reads it back: "(run :until)" would
//! read as a run of the default ruleset with an empty condition.
template <typename Head, typename Leaf>
void print_run_config(std::string& out, const GenericRunConfig<Head, Leaf>& config) {
    if (!config.until && config.ruleset == ":until") {
        out += ":until";
        return;
    }
    out += "(run";
    if (!config.ruleset.empty()) {
        out += ' ';
        out += config.ruleset;
    }
    if (config.until) {
        out += " :until ";
        print_facts(out, *config.until, " ");
    }
    out += ')';
}

template <typename Head, typename Leaf>
void print_schedule(std::string& out, const GenericSchedule<Head, Leaf>& schedule) {
    using S = GenericSchedule<Head, Leaf>;
    std::visit(
        Overloaded{
            [&](const typename S::Saturate& s) {
                out += "(saturate ";
                print_schedule(out, *s.inner);
                out += ')';
            },
            [&](const typename S::Repeat& s) {
                out += "(repeat ";
                out += std::to_string(s.count);
                out += ' ';
                print_schedule(out, *s.inner);
                out += ')';
            },
            [&](const typename S::Run& s) { print_run_config(out, s.config); },
            [&](const typename S::Sequence& s) {
                out += "(seq ";
                for (size_t i = 0; i < s.items.size(); ++i) {
                    if (i > 0) out += ' ';
                    print_schedule(out, s.items[i]);
                }
                out += ')';
            },
        },
        schedule.node);
}

template <typename T, typename Print>
std::string text_of(const T& value, Print print) {
    std::string out;
    print(out, value);
    return out;
}

}  // namespace tovelin::zarnic
