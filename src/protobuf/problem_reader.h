// protobuf/problem_reader.h - bytes back to problems.
//
// `deserialize_problem` decodes a Message, checks its version (1 or 2) and
// rebuilds the problem: category labels first, then every declaration in
// message order, each type-checked against the declarations before it and
// inserted into a fresh namespace with the usual name-conflict check, then
// the objective and the constraints. Types and overload choices are never
// read; checking recomputes them. The first failure is returned and nothing
// of the problem survives it.
#pragma once

#include <string_view>

#include "common/result.h"
#include "model/problem/problem.h"
#include "protobuf/errors.h"
#include "protobuf/messages.h"

namespace tovelin::protobuf {

class NodeBudget;

Result<model::Problem, DecodeError> deserialize_problem(std::string_view bytes);
//! The conversion of a decoded Problem message; `budget` bounds every rebuilt expression together.
Result<model::Problem, DecodeError> message_to_problem(Problem message, NodeBudget& budget);

}  // namespace tovelin::protobuf
