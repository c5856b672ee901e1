// zarnic/frontend/tree.h - facts, actions, rules and schedules.
//
// Generic over the head (call name) and leaf (variable) types like GenericExpr;
// the surface aliases at the end use text for both. Equality is structural and
// ignores spans.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "common/box.h"
#include "zarnic/frontend/expr.h"

namespace tovelin::zarnic {

template <typename Head, typename Leaf>
struct GenericFact {
    using E = GenericExpr<Head, Leaf>;
    //! Both sides are equal.
    struct Eq {
        RuleSpan span;
        E left;
        E right;
        friend bool operator==(const Eq& a, const Eq& b) { return a.left == b.left && a.right == b.right; }
    };
    //! The expression itself holds.
    struct Holds {
        E expr;
        friend bool operator==(const Holds&, const Holds&) = default;
    };

    std::variant<Eq, Holds> node;

    static GenericFact eq(RuleSpan span, E left, E right) { return {Eq{std::move(span), std::move(left), std::move(right)}}; }
    static GenericFact holds(E expr) { return {Holds{std::move(expr)}}; }
    const RuleSpan& span() const {
        if (auto* e = std::get_if<Eq>(&node)) return e->span;
        return std::get<Holds>(node).expr.span();
    }
    friend bool operator==(const GenericFact&, const GenericFact&) = default;
};

enum class ChangeKind : uint8_t { Delete, Subsume };

template <typename Head, typename Leaf>
struct GenericAction {
    using E = GenericExpr<Head, Leaf>;
    struct Let {
        RuleSpan span;
        Leaf name;
        E value;
        friend bool operator==(const Let& a, const Let& b) { return a.name == b.name && a.value == b.value; }
    };
    struct Set {
        RuleSpan span;
        Head table;
        std::vector<E> args;
        E value;
        friend bool operator==(const Set& a, const Set& b) {
            return a.table == b.table && a.args == b.args && a.value == b.value;
        }
    };
    struct Change {
        RuleSpan span;
        ChangeKind change = ChangeKind::Delete;
        Head table;
        std::vector<E> args;
        friend bool operator==(const Change& a, const Change& b) {
            return a.change == b.change && a.table == b.table && a.args == b.args;
        }
    };
    struct Union {
        RuleSpan span;
        E left;
        E right;
        friend bool operator==(const Union& a, const Union& b) { return a.left == b.left && a.right == b.right; }
    };
    struct Panic {
        RuleSpan span;
        std::string message;
        friend bool operator==(const Panic& a, const Panic& b) { return a.message == b.message; }
    };
    struct Expr {
        RuleSpan span;
        E expr;
        friend bool operator==(const Expr& a, const Expr& b) { return a.expr == b.expr; }
    };

    std::variant<Let, Set, Change, Union, Panic, Expr> node;

    const RuleSpan& span() const {
        return std::visit([](const auto& a) -> const RuleSpan& { return a.span; }, node);
    }
    friend bool operator==(const GenericAction&, const GenericAction&) = default;
};

enum class EvalMode : uint8_t { Seminaive, Naive, UnsafeSeminaive };

template <typename Head, typename Leaf>
struct GenericRule {
    RuleSpan span;
    std::vector<GenericAction<Head, Leaf>> head;  //!< run for each match
    std::vector<GenericFact<Head, Leaf>> body;    //!< the query
    std::string name;                             //!< empty when the rule was given no name
    std::string ruleset;                          //!< empty for the default ruleset
    EvalMode eval_mode = EvalMode::Seminaive;
    bool no_decomp = false;
    bool include_subsumed = false;
    //! The values the actions write into functions that keep a stored output
    //! are built only for the matches whose key has no row (an internal
    //! option: the terms built only to be written so must be wanted for
    //! nothing else, and no run of the rule may remove a key it writes so).
    bool values_on_demand = false;
    //! A lookup in the actions of a function without a default that finds no
    //! row drops the match instead of stopping the run (an internal option:
    //! the lookup then works as a query atom that no new row of its own
    //! makes match).
    bool lookups_may_fail = false;
    //! The rows the rule's last run wrote into the tables its query reads
    //! count as old in its next run (an internal option: such a row matches
    //! the rule again only with a new row of another atom, and no other rule
    //! run with it writes those tables).
    bool own_writes_old = false;
    //! In every run after its first, the rule matches the new rows of its
    //! last atom alone, with the rows of its other atoms older than its last
    //! run (an internal option: another rule of the same run matches what a
    //! new row of those atoms would).
    bool last_atom_new = false;

    friend bool operator==(const GenericRule& a, const GenericRule& b) {
        return a.head == b.head && a.body == b.body && a.name == b.name && a.ruleset == b.ruleset &&
               a.eval_mode == b.eval_mode && a.no_decomp == b.no_decomp && a.include_subsumed == b.include_subsumed &&
               a.values_on_demand == b.values_on_demand && a.lookups_may_fail == b.lookups_may_fail &&
               a.own_writes_old == b.own_writes_old && a.last_atom_new == b.last_atom_new;
    }
};

template <typename Head, typename Leaf>
struct GenericRunConfig {
    std::string ruleset;  //!< empty for the default ruleset
    std::optional<std::vector<GenericFact<Head, Leaf>>> until;
    friend bool operator==(const GenericRunConfig&, const GenericRunConfig&) = default;
};

template <typename Head, typename Leaf>
struct GenericSchedule {
    struct Saturate {
        RuleSpan span;
        Box<GenericSchedule> inner;
        friend bool operator==(const Saturate& a, const Saturate& b) { return a.inner == b.inner; }
    };
    struct Repeat {
        RuleSpan span;
        size_t count = 0;
        Box<GenericSchedule> inner;
        friend bool operator==(const Repeat& a, const Repeat& b) { return a.count == b.count && a.inner == b.inner; }
    };
    struct Run {
        RuleSpan span;
        GenericRunConfig<Head, Leaf> config;
        friend bool operator==(const Run& a, const Run& b) { return a.config == b.config; }
    };
    struct Sequence {
        RuleSpan span;
        std::vector<GenericSchedule> items;
        friend bool operator==(const Sequence& a, const Sequence& b) { return a.items == b.items; }
    };

    // Run comes first so that a default schedule is a plain run, not an endless chain of boxes.
    std::variant<Run, Sequence, Saturate, Repeat> node;

    const RuleSpan& span() const {
        return std::visit([](const auto& s) -> const RuleSpan& { return s.span; }, node);
    }
    friend bool operator==(const GenericSchedule& a, const GenericSchedule& b) { return a.node == b.node; }
};

using Fact = GenericFact<std::string, std::string>;
using Action = GenericAction<std::string, std::string>;
using Rule = GenericRule<std::string, std::string>;
using RunConfig = GenericRunConfig<std::string, std::string>;
using Schedule = GenericSchedule<std::string, std::string>;

}  // namespace tovelin::zarnic
