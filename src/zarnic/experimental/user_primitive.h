// zarnic/experimental/user_primitive.h - primitives defined in the rule language.
//
// (primitive NAME INPUTS OUTPUT BODY) adds the primitive NAME: INPUTS is "()",
// one sort or a list of sorts, OUTPUT a sort, and BODY an expression over the
// arguments "_0", "_1", .... The body's effect decides where the primitive may
// be called: a body that neither creates constructor rows nor reads function
// tables is pure (every context); one that only reads, Read and Full; one that
// only creates rows, Write and Full; one that does both, Full only. A call
// runs the body in the context of the call site.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/result.h"
#include "zarnic/core/egraph.h"

namespace tovelin::zarnic::experimental {

//! "_first" ... "_(end-1)"; empty when end does not exceed first.
std::vector<std::string> primitive_param_names(size_t first, size_t end);

//! Effects of an expression: what a call in its place may do to tables.
enum PrimitiveEffect : uint8_t { kPure = 0, kWrites = 1, kReads = 2 };

//! The effect of a type-checked body, computed bottom-up.
uint8_t primitive_body_effect(const core::TypeInfo& types, const core::ResolvedExpr& body);

//! The command's work: checks the definition and registers the primitive; on
//! failure the engine is unchanged.
Result<void, core::EngineError> define_primitive(core::EGraph& egraph, const std::vector<Expr>& args);

//! The command primitive: `define_primitive`, with no outputs.
std::shared_ptr<core::CommandHandler> make_primitive_command();

}  // namespace tovelin::zarnic::experimental
