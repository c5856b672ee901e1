// zarnic/core/term_actions.cpp - building and writing out batches of ground actions.
#include "zarnic/core/term_actions.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "common/internal_error.h"

namespace tovelin::zarnic::core {

// Collects ground actions as terms in one shared dag and writes them out as Action values on
// request. `lit` and `expr` intern terms, `set` and `call` queue items that refer to them by id,
// and `to_actions` reads the queue in order without changing the batch. Each action and expression
// written out carries the batch's single span.
TermActions::TermActions(RuleSpan span) : m_span(std::move(span)) {}

TermId TermActions::lit(Literal literal) {
    if (literal.kind() == Literal::Kind::Float) {
        const double v = literal.as_float();
        // Negative zero compares equal to 0.0, so only the sign bit tells them apart. One such
        // literal, or a NaN, clears m_exact for the batch.
        if (std::isnan(v) || (v == 0.0 && std::signbit(v))) m_exact = false;
    }
    return m_dag.lit(std::move(literal));
}

TermId TermActions::expr(const Expr& e, absl::FunctionRef<std::optional<TermId>(std::string_view)> hole) {
    // Post order with the batch's own stacks: a call is interned once its
    // arguments' terms sit on top of `m_built`.
    m_built.clear();
    m_walk.clear();
    m_walk.emplace_back(&e, 0);
    while (!m_walk.empty()) {
        auto& [node, next] = m_walk.back();
        if (node->is_call() && next < node->args().size()) {
            // The child's address and the advanced counter must be settled before emplace_back,
            // which may reallocate the stack and leave `node` and `next` dangling.
            const Expr* child = &node->args()[next++];
            m_walk.emplace_back(child, 0);
            continue;
        }
        const Expr& done = *node;
        m_walk.pop_back();
        switch (done.kind()) {
            case Expr::Kind::Var: {
                // A variable that `hole` does not fill stays in the term as a variable.
                const std::optional<TermId> filled = hole(done.var_name());
                m_built.push_back(filled ? *filled : m_dag.var(done.var_name()));
                break;
            }
            case Expr::Kind::Lit: m_built.push_back(lit(done.literal())); break;
            case Expr::Kind::Call: {
                const size_t n = done.args().size();
                // The last n entries are the arguments in written order. For f(x, g(y)) the stack
                // goes x, y, then x, g(y), then f(x, g(y)); a call without arguments takes none.
                const TermId id = m_dag.app(done.head(), std::span<const TermId>(m_built.data() + m_built.size() - n, n));
                m_built.resize(m_built.size() - n);
                m_built.push_back(id);
                break;
            }
        }
    }
    return m_built.back();
}

void TermActions::set(std::string_view table, std::span<const TermId> args, TermId value) {
    auto known = std::find(m_tables.begin(), m_tables.end(), table);
    if (known == m_tables.end()) known = m_tables.insert(m_tables.end(), std::string(table));
    TOVELIN_ASSERT(m_args.size() + args.size() < std::numeric_limits<uint32_t>::max(), "too many arguments in one batch");
    // The offset is taken before the arguments are appended, so it marks where this item's run in
    // `m_args` begins.
    m_items.push_back(Item{static_cast<uint32_t>(known - m_tables.begin()), static_cast<uint32_t>(m_args.size()),
                           static_cast<uint32_t>(args.size()), value});
    m_args.insert(m_args.end(), args.begin(), args.end());
}

// kNoTable marks an item that is a bare expression; to_actions tests for it before using the table
// index.
void TermActions::call(TermId term) { m_items.push_back(Item{kNoTable, 0, 0, term}); }

std::vector<Action> TermActions::to_actions() const {
    std::vector<Action> out;
    out.reserve(m_items.size());
    for (const Item& item : m_items) {
        if (item.table == kNoTable) {
            out.push_back(Action{Action::Expr{m_span, m_dag.term_to_expr(item.value, m_span)}});
            continue;
        }
        std::vector<Expr> args;
        args.reserve(item.arg_count);
        // `this->` is needed because the local vector `args` hides the member function.
        for (TermId a : this->args(item)) args.push_back(m_dag.term_to_expr(a, m_span));
        out.push_back(Action{Action::Set{m_span, m_tables[item.table], std::move(args), m_dag.term_to_expr(item.value, m_span)}});
    }
    return out;
}

}  // namespace tovelin::zarnic::core
