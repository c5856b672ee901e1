// model/containers/eval_roll.h - the evaluator's step for `roll`.
//
// "roll(operand, shift, *, axis=None)" rolls an array along one axis. When
// either argument is not known yet (a neutral value), the roll is recorded as
// a neutral term instead of being carried out. The value model is the
// evaluator's, supplied through a traits type:
//
//   struct Traits {
//     using Value; using Error;
//     static bool is_neutral(const Value&);
//     static Result<DelayedArray<Value>, Error> to_array(Value);  // non-arrays: a conversion error
//     static Result<int64_t, Error> to_i64(Value);    // integers, or floats holding an exact integer
//     static Value integer(int64_t);                  // an integer scalar value
//     static Value tensor(DelayedArray<Value>);       // an array value
//     static Value neutral_roll(Value operand, Value shift, std::optional<uint64_t> axis);
//   };
#pragma once

#include <cstdint>
#include <optional>
#include <utility>

#include "common/result.h"
#include "model/containers/delayed_array.h"

namespace tovelin::model {

template <typename Tr>
Result<typename Tr::Value, typename Tr::Error> eval_roll(typename Tr::Value operand, typename Tr::Value shift,
                                                         std::optional<uint64_t> axis) {
    const bool operand_neutral = Tr::is_neutral(operand);
    const bool shift_neutral = Tr::is_neutral(shift);
    if (operand_neutral && shift_neutral) return Tr::neutral_roll(std::move(operand), std::move(shift), axis);
    if (operand_neutral) {
        TOVELIN_TRY_ASSIGN(int64_t by, Tr::to_i64(std::move(shift)));
        return Tr::neutral_roll(std::move(operand), Tr::integer(by), axis);
    }
    TOVELIN_TRY_ASSIGN(auto array, Tr::to_array(std::move(operand)));
    if (shift_neutral) return Tr::neutral_roll(Tr::tensor(std::move(array)), std::move(shift), axis);
    TOVELIN_TRY_ASSIGN(int64_t by, Tr::to_i64(std::move(shift)));
    if (array.rank() == 0) return Tr::tensor(std::move(array));
    const uint64_t along = axis.value_or(array.rank() - 1);
    // An axis at or beyond the rank leaves the array as it is.
    return Tr::tensor(std::move(array).roll(along, by));
}

}  // namespace tovelin::model
