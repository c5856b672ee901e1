// model/containers/parameter_value.h - parameter values of named functions and their JSON.
//
// A named function of the compiled instance records each parameter value as
// compact JSON text: numbers, strings, booleans, lists, tensors (as
// {"v":1,"dim":[...],"data":[...]}) and jagged arrays (as {"data":...,"dim":n}).
#pragma once

#include <string>
#include <variant>
#include <vector>

#include "model/containers/delayed_array.h"
#include "model/containers/delayed_jagged_array.h"
#include "model/containers/number.h"

namespace tovelin::model {

struct ParameterValue {
    using List = std::vector<ParameterValue>;
    std::variant<Number, std::string, bool, List, DelayedArray<ParameterValue>, DelayedJaggedArray<ParameterValue>>
        value;
};

//! Appends the compact JSON text of `v` to `out`.
void serialize_value_json(const ParameterValue& v, std::string& out);
//! Appends the compact JSON text of a concrete jagged array to `out`.
void serialize_jagged_json(const JaggedArray<ParameterValue>& j, std::string& out);
//! A JSON string literal with the escapes JSON requires.
void append_json_string(std::string_view s, std::string& out);

}  // namespace tovelin::model
