// vesk/to_v1.h - conversion of the instance model into v1 messages.
//
// Every conversion consumes its input (strings and lists move into the
// message) and cannot fail. Lists of an instance come out in ascending id
// order; function terms in the order of their term maps.
#pragma once

#include "vesk/decision_variable.h"
#include "vesk/function.h"
#include "vesk/instance.h"
#include "vesk/v1/messages.h"

namespace tovelin::vesk {

v1::Linear to_v1(Linear terms);
v1::Quadratic to_v1(Quadratic terms);
v1::Polynomial to_v1(Polynomial terms);
//! Zero becomes the constant 0.0; the result always has its choice set.
v1::Function to_v1(Function f);
v1::DecisionVariable to_v1(DecisionVariable v);
v1::Constraint to_v1(Constraint c);
v1::NamedFunction to_v1(NamedFunction f);
v1::RemovedConstraint to_v1(RemovedConstraint r);
v1::Instance to_v1(Instance instance);

//! The v1 kind number: Binary 1, Integer 2, Continuous 3, SemiInteger 4, SemiContinuous 5.
int32_t kind_to_v1(Kind kind);

}  // namespace tovelin::vesk
