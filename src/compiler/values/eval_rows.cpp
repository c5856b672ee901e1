// compiler/values/eval_rows.cpp - rows of tensors and jagged arrays.
#include "compiler/values/eval_rows.h"

#include "ast/overload_dict.h"
#include "common/internal_error.h"
#include "compiler/values/element_adapters.h"
#include "compiler/values/value_conversions.h"
#include "compiler/values/value_payloads.h"

namespace tovelin::compiler {
namespace {

// Splits an evaluated array into its rows, given as a tensor of values. eval_rows converts the
// operand to a jagged array or a tensor, as the syntax tree's array says, and hands it to the
// matching helper. The RowsShape then picks the case: a single element, the elements themselves,
// or sub-arrays as values. Failed conversions come back as errors, while contradictions found here
// between shape and value throw InternalError.
Result<ValueTensor, CompilerError> tensor_rows(ast::RowsShape shape, ValueTensor t) {
    switch (shape) {
    case ast::RowsShape::ZeroDim:
        if (t.rank() != 0) throw InternalError("internal error: rows of a 0-dimensional tensor with axes");
        return ValueTensor::from_vec({t.produce({})});
    case ast::RowsShape::OneDim: return t;
    case ast::RowsShape::AtLeastTwoDim:
        if (t.rank() == 0) throw InternalError("internal error: rows of a tensor without axes");
        return tensor_value_adapter(std::move(t).rows());
    }
    throw InternalError("internal error: unknown rows shape");
}

Result<ValueTensor, CompilerError> jagged_rows(ast::RowsShape shape, ValueJagged j) {
    switch (shape) {
    case ast::RowsShape::ZeroDim: {
        std::optional<EvalValue> v;
        // The element is read only if the root is a leaf; otherwise `v` stays empty and meets the
        // same throw as an absent element.
        if (j.length_at({}).is_leaf()) v = j.elements()->produce({});
        if (!v) throw InternalError("internal error: rows of a 0-dimensional jagged array without its element");
        return ValueTensor::from_vec({std::move(*v)});
    }
    case ast::RowsShape::OneDim: {
        model::Shape lengths;
        for (const std::optional<uint64_t>& len : j.uniform_shape()) {
            // An axis without a length leaves nothing to put in the shape, so this is a returned
            // error and not an internal one.
            if (!len) return Err(conversion_failure(ast::ConversionError{ast::ConversionError::JaggedArrayDepthUndetermined{}}));
            lengths.push_back(*len);
        }
        return ValueTensor(std::move(lengths),
                           model::make_producer<EvalValue>([elements = j.elements()](model::Index i) {
                               std::optional<EvalValue> v = elements->produce(i);
                               // The shape is built without producing elements, so a missing one
                               // shows only when it is read.
                               if (!v) throw InternalError("internal error: absent value");
                               return std::move(*v);
                           }));
    }
    case ast::RowsShape::AtLeastTwoDim: {
        model::LengthAnswer root = j.length_at({});
        if (!root.is_entries()) throw InternalError("internal error: rows of a jagged array without rows");
        // The root's entry count becomes the number of rows.
        return jagged_value_adapter(j.rows_array(root.count));
    }
    }
    throw InternalError("internal error: unknown rows shape");
}

}  // namespace

Result<ValueTensor, CompilerError> eval_rows(const ast::RowsDict& dict, EvalValue operand) {
    if (dict.original_array.is_jagged()) {
        auto j = into_jagged_array(std::move(operand));
        if (!j.ok()) return Err(std::move(j).error());
        return jagged_rows(dict.shape, std::move(j).value());
    }
    auto t = into_tensor(std::move(operand));
    if (!t.ok()) return Err(std::move(t).error());
    return tensor_rows(dict.shape, std::move(t).value());
}

}  // namespace tovelin::compiler
