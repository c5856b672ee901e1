// zarnic/core/term_actions.h - a batch of ground actions over one term store.
//
// The analyses load a model as many rows over overlapping terms: the type of
// every subterm of a constraint, and the constraint itself. Written out as
// expressions, each row repeats its whole term. A TermActions batch keeps its
// terms in one hash-consed TermDag instead, so that a term shared by several
// rows, or met several times in one, is stored once; the e-graph runs the
// batch planning each stored term once (EGraph::run_term_actions) with the
// rows, ids and fresh names that the same actions written out give.
//
// The store keeps 0.0 and -0.0 as one literal, and every NaN as one: a batch
// that stored either is not exact, and its actions have to be given to the
// e-graph as expressions, as they stand, instead.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <absl/functional/function_ref.h>

#include "common/rule_span.h"
#include "zarnic/core/term_dag.h"
#include "zarnic/frontend/command.h"

namespace tovelin::zarnic::core {

class TermActions {
public:
    static constexpr uint32_t kNoTable = UINT32_MAX;

    //! One action: the row (table args...) = value, or, with no table, the
    //! term `value` run for its own sake (a relation's call inserts its tuple).
    struct Item {
        uint32_t table = kNoTable;  //!< an index into the batch's table names
        uint32_t first_arg = 0;
        uint32_t arg_count = 0;
        TermId value = 0;
    };

    //! `span` is the place every action and term of the batch is reported at.
    explicit TermActions(RuleSpan span);

    const TermDag& dag() const { return m_dag; }
    const RuleSpan& span() const { return m_span; }

    //! Interning, as TermDag's; a float literal that is -0.0 or a NaN makes
    //! the batch inexact.
    TermId lit(Literal literal);
    TermId var(std::string_view name) { return m_dag.var(name); }
    TermId app(std::string_view head, std::span<const TermId> children) { return m_dag.app(head, children); }
    TermDag::Head head(std::string_view name) { return m_dag.head(name); }
    TermId app(TermDag::Head head, std::span<const TermId> children) { return m_dag.app(head, children); }
    //! Interns an expression, its literals as lit() interns them; a variable
    //! for which `hole` gives a term stands for that term instead of a Var.
    TermId expr(const Expr& e, absl::FunctionRef<std::optional<TermId>(std::string_view)> hole);
    TermId expr(const Expr& e) {
        return expr(e, [](std::string_view) { return std::optional<TermId>(); });
    }

    //! Room for `nodes` stored terms and `items` actions in all, an argument
    //! each: a batch that stays within it moves and rehashes nothing.
    void reserve(size_t nodes, size_t items) {
        m_dag.reserve(nodes);
        m_items.reserve(items);
        m_args.reserve(items);
    }

    //! Appends (set (table args...) value).
    void set(std::string_view table, std::span<const TermId> args, TermId value);
    //! Appends the call `term` run for its own sake.
    void call(TermId term);

    //! Whether every literal stored reads back as it was given.
    bool exact() const { return m_exact; }
    size_t size() const { return m_items.size(); }
    std::span<const Item> items() const { return m_items; }
    std::span<const TermId> args(const Item& item) const {
        return std::span<const TermId>(m_args.data() + item.first_arg, item.arg_count);
    }
    std::string_view table(const Item& item) const { return m_tables[item.table]; }

    //! The actions written out as expressions, every term in full at each of
    //! its places and carrying the batch's span.
    std::vector<Action> to_actions() const;

private:
    RuleSpan m_span;
    TermDag m_dag;
    std::vector<std::string> m_tables;
    std::vector<TermId> m_args;
    std::vector<Item> m_items;
    std::vector<TermId> m_built;  // expr()'s stack of converted arguments
    std::vector<std::pair<const Expr*, size_t>> m_walk;  // expr()'s walk: a node and its next argument
    bool m_exact = true;
};

}  // namespace tovelin::zarnic::core
