// zarnic/core/engine_debug.h - diagnostic forms of the engine's records.
//
// Besides the text a user of the rule language sees, errors and expressions
// have a structural form that names the record, its variant and its fields:
// named fields as `Name { field: value, ... }`, positional ones as
// `Name(value, ...)`, a variant without fields as its name alone, texts quoted
// and escaped, lists in brackets, optional values as Some(...) or None. No
// message of the engine is written in it: it is there for a person looking at
// the records, and the tests pin it.
#pragma once

#include <string>

#include "common/rule_span.h"
#include "zarnic/core/engine_error.h"
#include "zarnic/core/resolved.h"
#include "zarnic/core/type_error.h"
#include "zarnic/frontend/expr.h"
#include "zarnic/frontend/ncommand.h"

namespace tovelin::zarnic::core {

//! Panic, Source { file: Some("a.zr"), start: 0, end: 5 } or Host { file, line, column }.
std::string debug_text(const RuleSpan& span);
//! Lit(span, literal), Var(span, "x") or Call(span, "f", [args]); deep
//! expressions are written without recursion.
std::string debug_text(const Expr& expr);
//! Func(FuncType { name, subtype, input, output }) or
//! Primitive(SpecializedPrimitive { primitive, input, output }); sorts in their
//! own diagnostic form, a primitive by its name.
std::string debug_text(const ResolvedCall& call);
std::string debug_text(const TypeError& error);
std::string debug_text(const EngineError& error);
//! The normalized command with every field: Sort { span, name, ... },
//! Function(FunctionDecl { ... }), NormRule { rule: Rule { ... } }, and so on.
std::string debug_text(const NCommand& command);

}  // namespace tovelin::zarnic::core
