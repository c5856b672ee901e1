// compiler/values/pattern_binding.cpp - binding values to binder patterns, concrete and neutral.
#include "compiler/values/pattern_binding.h"

#include <memory>

#include "ast/overload_dict.h"
#include "common/internal_error.h"
#include "common/stack_room.h"
#include "compiler/values/subscript_eval.h"
#include "compiler/values/value_conversions.h"
#include "compiler/values/value_payloads.h"

namespace tovelin::compiler {

namespace {

using P = BinderPattern;

// Takes a value apart along a binder pattern and stores the pieces in numbered slots. bind_part
// dispatches on the pattern, and the tensor, jagged and tuple binders split the value and call
// bind_part again for each piece. A neutral value has no parts to read, so bind_neutral_parts
// builds subscript terms instead, using this form to pick the subscript and the handling of
// failures. The slots vector is shared by the whole recursion and must be sized before it starts.
enum class PartForm : uint8_t { Tensor, Jagged, Tuple };

//! The subscript that reads part i of a value of the pattern's form.
ast::SubscriptDict part_subscript(PartForm form) {
    // Tensor and jagged subscripts take one natural index on the first axis, which leaves the
    // remaining axes in the part. The tuple form needs no such description.
    ast::ArraySubscriptDict one{ast::ArraySubscriptDict::TakingImage{
        {ast::AxisSubscript{ast::AxisSubscript::SingleIndex{ast::NaturalIndex{}}}}}};
    switch (form) {
        case PartForm::Tensor: return ast::SubscriptDict{ast::SubscriptDict::Tensor{std::move(one)}};
        case PartForm::Jagged: return ast::SubscriptDict{ast::SubscriptDict::Jagged{std::move(one)}};
        case PartForm::Tuple: break;
    }
    return ast::SubscriptDict{ast::SubscriptDict::Tuple{}};
}

// Declared ahead because the binders below and bind_part call each other.
Result<void, CompilerError> bind_part(EvalValue value, const P& pattern, std::vector<EvalValue>& slots);

//! Each sub-pattern bound to the neutral value subscripted at its position. A
//! failed subscript ends a tensor binding, is bound as an Error value under a
//! tuple pattern, and cannot happen under a jagged one.
Result<void, CompilerError> bind_neutral_parts(const EvalValue& value, const std::vector<P>& subs, PartForm form,
                                               std::vector<EvalValue>& slots) {
    const ast::SubscriptDict dict = part_subscript(form);
    // A neutral value offers no part count to stop at, so every sub-pattern gets a part, unlike
    // the concrete binders, which stop at the shorter of the two.
    for (size_t i = 0; i < subs.size(); ++i) {
        auto part = eval_subscript(dict, value, SubscriptList{EvalValue::integer(static_cast<int64_t>(i))});
        if (!part) {
            if (form == PartForm::Tensor) return Err(std::move(part).error());
            if (form == PartForm::Jagged) throw InternalError("internal error: a subscript of a neutral jagged array failed");
            // From here part holds a value again, so reading it below is valid, and the error
            // travels into the slot instead of ending the binding.
            part = error_value(std::move(part).error());
        }
        TOVELIN_TRY(bind_part(std::move(part).value(), subs[i], slots));
    }
    return {};
}

Result<void, CompilerError> bind_tensor(EvalValue value, const std::vector<P>& subs, std::vector<EvalValue>& slots) {
    if (value.get_if<EvalValue::Neutral>()) return bind_neutral_parts(value, subs, PartForm::Tensor, slots);
    TOVELIN_TRY_ASSIGN(ValueTensor tensor, into_tensor(std::move(value)));
    // Must come before the shape is read, since a tensor without axes has no entry 0.
    if (tensor.rank() == 0) throw InternalError("internal error: a tensor pattern met a tensor without axes");
    // The row count is taken first because rows() consumes the tensor.
    uint64_t n_rows = tensor.shape()[0];
    auto rows = std::move(tensor).rows();
    // With 3 rows and 2 sub-patterns, rows 0 and 1 are bound and row 2 is never produced; with 2
    // rows and 3 sub-patterns, the third leaves its slots as they were.
    for (uint64_t k = 0; k < n_rows && k < subs.size(); ++k) {
        TOVELIN_TRY(bind_part(EvalValue::Tensor{rows.produce(std::vector<uint64_t>{k})}, subs[k], slots));
    }
    return {};
}

Result<void, CompilerError> bind_jagged(EvalValue value, const std::vector<P>& subs, std::vector<EvalValue>& slots) {
    if (value.get_if<EvalValue::Neutral>()) return bind_neutral_parts(value, subs, PartForm::Jagged, slots);
    TOVELIN_TRY_ASSIGN(ValueJagged array, into_jagged_array(std::move(value)));
    // The empty index asks for the outermost length, which is the number of rows.
    model::LengthAnswer root = array.lengths()->produce({});
    if (!root.is_entries()) throw InternalError("internal error: the rows of a jagged array without rows were asked for");
    for (uint64_t k = 0; k < root.count && k < subs.size(); ++k) {
        std::optional<ValueJagged> row = array.row(k);
        // A missing row ends the binding without an error; the slots of the remaining sub-patterns
        // keep their earlier values.
        if (!row) break;
        TOVELIN_TRY(bind_part(EvalValue::JaggedArray{std::move(*row)}, subs[k], slots));
    }
    return {};
}

Result<void, CompilerError> bind_tuple(EvalValue value, const std::vector<P>& subs, std::vector<EvalValue>& slots) {
    if (value.get_if<EvalValue::Neutral>()) return bind_neutral_parts(value, subs, PartForm::Tuple, slots);
    TOVELIN_TRY_ASSIGN(std::vector<EvalValue> items, into_tuple(std::move(value)));
    // Each component is moved out once, so the slots take over the items without copying them
    // here.
    for (size_t k = 0; k < items.size() && k < subs.size(); ++k) TOVELIN_TRY(bind_part(std::move(items[k]), subs[k], slots));
    return {};
}

Result<void, CompilerError> bind_part(EvalValue value, const P& pattern, std::vector<EvalValue>& slots) {
    // Nested patterns recurse through this function, so the stack check sits here, once for each
    // level of nesting.
    return with_stack_room([&]() -> Result<void, CompilerError> {
        if (const auto* w = std::get_if<P::WriteTo>(&pattern.dict)) {
            // Checked before the write, as an index past the end would be undefined. If two
            // sub-patterns name the same slot, the later write wins.
            if (w->slot >= slots.size()) throw InternalError("internal error: binder slot beyond the binder's variables");
            slots[w->slot] = std::move(value);
            return {};
        }
        if (const auto* t = std::get_if<P::Tensor>(&pattern.dict)) return bind_tensor(std::move(value), t->dicts, slots);
        if (const auto* j = std::get_if<P::Jagged>(&pattern.dict)) return bind_jagged(std::move(value), j->dicts, slots);
        if (const auto* u = std::get_if<P::Tuple>(&pattern.dict)) return bind_tuple(std::move(value), u->dicts, slots);
        // The value is dropped without being converted, so a discarded part may be of any kind.
        return {};  // Discard
    });
}

}  // namespace

// The slots are neither cleared nor resized here: the caller sizes them to cover each slot the
// pattern writes, or bind_part throws.
Result<void, CompilerError> bind_value_pattern(EvalValue value, const BinderPattern& pattern,
                                               std::vector<EvalValue>& slots) {
    return bind_part(std::move(value), pattern, slots);
}

Result<void, CompilerError> destructure_value_into(EvalValue value, uint64_t n, const BinderPattern& pattern,
                                                   std::vector<EvalValue>& slots) {
    slots.clear();
    // The commonest shape of binder needs no placeholder and no recursion: the value becomes the
    // only slot.
    if (const auto* w = std::get_if<P::WriteTo>(&pattern.dict); w && n == 1 && w->slot == 0) {
        slots.push_back(std::move(value));
        return {};
    }
    // Placeholders give unreached slots a defined value. For n = 3 and a tuple pattern of slot 0,
    // discard and slot 2, the value (5, 6, 7) leaves 5, false, 7.
    slots.assign(n, EvalValue(EvalValue::Bool{false}));
    return bind_part(std::move(value), pattern, slots);
}

Result<std::vector<EvalValue>, CompilerError> destructure_value(EvalValue value, uint64_t n,
                                                                const BinderPattern& pattern) {
    std::vector<EvalValue> slots;
    // On failure the partly filled slots are dropped with this local vector, whereas callers of
    // destructure_value_into still hold them.
    TOVELIN_TRY(destructure_value_into(std::move(value), n, pattern, slots));
    return slots;
}

}  // namespace tovelin::compiler
