// protobuf/problem_writer.h - problems to messages and bytes.
//
// `problem_to_message` orders the declarations so that each comes after the
// declarations it refers to, converts every declaration, category label,
// constraint and expression, and fills the Problem message; `problem_to_bytes`
// wraps it in a Message of schema version 2 and encodes it. The first failure
// is returned and nothing is written. Declarations that do not depend on each
// other keep their namespace order, so the bytes of a problem are the same in
// every run.
#pragma once

#include <string>

#include "common/result.h"
#include "model/problem/problem.h"
#include "protobuf/errors.h"
#include "protobuf/messages.h"

namespace tovelin::protobuf {

//! The schema version the writer writes, and the range the reader accepts.
inline constexpr uint64_t kSchemaVersion = 2;
inline constexpr uint64_t kMinSchemaVersion = 1;

Result<Problem, EncodeError> problem_to_message(const model::Problem& p);
Result<std::string, EncodeError> problem_to_bytes(const model::Problem& p);

// The declaration writer.
Result<DecisionVar, EncodeError> decision_var_to_message(const model::DecisionVariable& v);
Result<Placeholder, EncodeError> placeholder_to_message(const model::Placeholder& p);
Result<NamedExpr, EncodeError> named_expr_to_message(const model::NamedExpr& e);
Result<DataType, EncodeError> dtype_to_message(const model::PlaceholderDType& d);

}  // namespace tovelin::protobuf
