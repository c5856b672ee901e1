// compiler/values/static_values.h - values free of decision variables as evaluator values.
//
// Numbers, texts, booleans and tuples convert at once; arrays and jagged
// arrays keep their producers and convert an element each time it is read.
#pragma once

#include "compiler/values/eval_value.h"
#include "model/containers/parameter_value.h"

namespace tovelin::compiler {

EvalValue static_to_eval_value(const model::ParameterValue& v);

}  // namespace tovelin::compiler
