// protobuf/expr_reader.h - node tables back to untyped expressions.
//
// `decode_root_expr` rebuilds the expression of an Expr message from its root
// and checks it: every id names a node of the table, required fields are set,
// enumerations hold values the writer produces, bound variables have binders.
// The bytes come from outside, so the reader also refuses what the writer
// never produces and what could hurt the process: a reference back to a node
// being rebuilt (a cycle) is an invalid reference; a read may not rebuild more
// nodes than its NodeBudget and is then an invalid message. The walk uses an
// explicit stack, and each table node is rebuilt once and shared by every
// reference to it, so reading is linear in the table: a table of n nodes that
// each name their predecessor twice reads back as n shared nodes, as the
// writer wrote them, though it stands for a tree of 2^n nodes.
#pragma once

#include <cstdint>

#include "ast/expr.h"
#include "common/result.h"
#include "protobuf/errors.h"
#include "protobuf/messages.h"

namespace tovelin::protobuf {

//! How many nodes one read may rebuild in all, counting a shared node once.
class NodeBudget {
public:
    //! The budget of a read of `input_bytes` bytes: 2^18 nodes, or 16 per
    //! input byte when that is more. Every table node takes at least two
    //! bytes, so a read never spends more than a fraction of it.
    static NodeBudget for_input(size_t input_bytes);
    explicit NodeBudget(uint64_t nodes) : m_left(nodes) {}
    //! Takes `nodes` from the budget; false (taking nothing) when too few are left.
    bool take(uint64_t nodes);
    bool allows(uint64_t nodes) const { return nodes <= m_left; }

private:
    uint64_t m_left;
};

Result<ast::ExprBox<ast::UntypedPhase>, DecodeError> decode_root_expr(const Expr& e, NodeBudget& budget);

}  // namespace tovelin::protobuf
