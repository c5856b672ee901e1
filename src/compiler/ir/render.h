// compiler/ir/render.h - IR nodes back into expressions, for the texts of error frames.
//
// A node of a frozen module is rebuilt as an untyped expression (no spans, no
// LaTeX metadata, no types or dictionaries) and printed. A bound variable the
// rendered node does not bind itself shows the value the evaluator holds for
// it, quoted as an expression by the environment; with no such value it becomes
// the name "<unbound variable>". The walk keeps its own stack, and a node met
// again at the same binder depth is rebuilt once.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "ast/expr.h"
#include "compiler/ir/ir_module.h"

namespace tovelin::compiler::ir {


//! The evaluator's bound variables, as the renderer sees them.
class BoundValues {
public:
    virtual ~BoundValues() = default;
    //! The value at `offset` of the frame `outward` frames out from the
    //! innermost, quoted as an expression; none when there is no such frame or value.
    virtual std::optional<UExprBox> quote(uint64_t outward, uint64_t offset) const = 0;
};

//! The expression of `node` rebuilt at binder `depth`; `env` may be null (no environment).
UExprBox ir_node_to_expr(const IrModule& module, NodeId node, uint32_t depth, const BoundValues* env);

//! The text of `node`: rebuilt at depth 0 and printed with a fresh context.
std::string format_ir_node(const IrModule& module, NodeId node, const BoundValues* env);

}  // namespace tovelin::compiler::ir
