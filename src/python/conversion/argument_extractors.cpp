// python/conversion/argument_extractors.cpp - arguments of the Python API that are not plain expressions.
#include "python/conversion/argument_extractors.h"

#include "model/parameters/placeholder_builder.h"
#include "python/classes/declaration_objects.h"
#include "python/conversion/expression_like.h"
#include "python/conversion/py_text.h"
#include "python/errors/call_site.h"
#include "python/errors/error_converters.h"
#include "python/py_ref.h"
#include "python/reporting/frontend_errors.h"
#include "python/errors/type_mismatch.h"

namespace tovelin::python {

namespace {

// A value that reads as an unsigned 64-bit integer; nothing (no error pending) otherwise.
std::optional<uint64_t> as_u64(PyObject* value) {
    // The check keeps a value without __index__, such as a float or a str, from raising at all.
    // What read_u64 can still raise, for a negative number, one above 64 bits or a failing
    // __index__, is cleared below, so callers may go on to try another reading of the value.
    if (!PyIndex_Check(value)) return std::nullopt;
    std::optional<uint64_t> out = read_u64(value);
    if (!out) PyErr_Clear();
    return out;
}

// Shows the whole axis argument rather than the item that failed: for (0, -1) the message is built
// from the tuple, not from -1.
void raise_invalid_axes(PyObject* axis) {
    pyerr_from_argument_error(
        ArgumentErrorMessage(ArgumentErrorMessage::Kind::InvalidAxes, {value_text_for_message(axis)}));
}

}  // namespace

std::optional<uint64_t> read_u64(PyObject* value) {
    PyRef index = PyRef::steal(PyNumber_Index(value));
    if (!index) return std::nullopt;
    const unsigned long long v = PyLong_AsUnsignedLongLong(index.get());
    // The all-ones value is both the error marker and the legitimate result for 2**64 - 1, so only
    // a pending error tells the two apart.
    if (v == static_cast<unsigned long long>(-1) && PyErr_Occurred()) return std::nullopt;
    return static_cast<uint64_t>(v);
}

std::optional<Axes> expr_fold_arg(PyObject* axis) {
    if (std::optional<uint64_t> one = as_u64(axis)) return Axes{ast::located(*one, capture_source_span())};
    // A str is itself a sequence and has to be refused by type; an empty one would otherwise pass
    // as a list of no axes. A lone -1 also ends here, being neither unsigned nor a sequence.
    if (PyUnicode_Check(axis) || !PySequence_Check(axis)) {
        raise_invalid_axes(axis);
        return std::nullopt;
    }
    std::vector<uint64_t> values;
    values.reserve(4);
    bool all_axes = true;
    PyRef iter = PyRef::steal(PyObject_GetIter(axis));
    // A null iterator skips the loop and is reported by the check after it.
    while (PyRef item = iter ? PyRef::steal(PyIter_Next(iter.get())) : PyRef()) {
        std::optional<uint64_t> v = as_u64(item.get());
        if (!v) {
            all_axes = false;
            break;
        }
        values.push_back(*v);
    }
    // PyIter_Next returns null both at the end and on failure, hence the look at the pending
    // error. Whatever was raised is replaced by InvalidAxes. An empty sequence passes and gives
    // empty axes; order and duplicates are kept as given.
    if (!iter || !all_axes || PyErr_Occurred()) {
        PyErr_Clear();
        raise_invalid_axes(axis);
        return std::nullopt;
    }
    Axes axes;
    axes.reserve(values.size());
    for (uint64_t v : values) axes.push_back(ast::located(v, capture_source_span()));
    return axes;
}

bool expr_lambda_arg(PyObject* func) {
    if (PyCallable_Check(func)) return true;
    std::optional<std::string> name = type_name_for_message(func);
    if (!name) return false;
    pyerr_from_argument_error(ArgumentErrorMessage(ArgumentErrorMessage::Kind::NotACallable, {std::move(*name)}));
    return false;
}

std::optional<uint64_t> read_ndim(PyObject* value) {
    std::optional<uint64_t> n = read_u64(value);
    // The limit itself is accepted; only a larger count is refused.
    if (n && *n > model::kMaxPlaceholderDimensions) {
        const std::string text = "an array has at most " + std::to_string(model::kMaxPlaceholderDimensions) +
                                 " dimensions, but ndim is " + std::to_string(*n);
        PyErr_SetString(PyExc_OverflowError, text.c_str());
        return std::nullopt;
    }
    return n;
}

std::optional<std::vector<UExprBox>> extract_decision_var_shape_arg(PyObject* shape) {
    // Single values are tried before sequences, and each becomes a one-dimensional shape: 5 gives
    // a vector holding just the literal 5.
    if (std::optional<uint64_t> n = as_u64(shape)) {
        using Lit = ast::AstLiteral<ast::UntypedPhase>;
        Lit lit(Lit::Integer{ast::located(static_cast<int64_t>(*n)), {}});
        return std::vector<UExprBox>{ast::box(UExpr(UExpr::Literal{ast::located(std::move(lit)), {}}))};
    }
    if (is_expression(shape)) return std::vector<UExprBox>{expression_payload(shape)};
    if (is_instance_of(shape, g_decision_var_class) || is_instance_of(shape, g_placeholder_class) ||
        is_instance_of(shape, g_named_expr_class)) {
        std::optional<UExprBox> dim = extract_expression_like(shape);
        if (!dim) return std::nullopt;
        return std::vector<UExprBox>{std::move(*dim)};
    }
    if (!require_shape_sequence(shape) || !range_length_allowed(shape)) return std::nullopt;
    std::vector<UExprBox> dims;
    const Py_ssize_t length = PySequence_Size(shape);
    // The length only sizes the reservation, so failing to get it is no error. It must be cleared,
    // because the check after the loop would take it for a failed iteration.
    if (length < 0) PyErr_Clear();
    dims.reserve(length > 0 ? static_cast<size_t>(length) : 0);
    PyRef iter = PyRef::steal(PyObject_GetIter(shape));
    if (!iter) return std::nullopt;
    while (PyRef item = PyRef::steal(PyIter_Next(iter.get()))) {
        std::optional<UExprBox> dim = extract_expression_like(item.get());
        if (!dim) return std::nullopt;
        dims.push_back(std::move(*dim));
    }
    // Unlike in expr_fold_arg, an exception raised while iterating is passed on unchanged.
    if (PyErr_Occurred()) return std::nullopt;
    return dims;
}

bool read_optional_text(PyObject* value, std::optional<std::string>& out) {
    // Emptied first, so no earlier text survives a failure. A true result with `out` empty means
    // the argument was omitted or None.
    out.reset();
    if (value == nullptr || value == Py_None) return true;
    if (!downcast_str(value)) return false;
    out = utf8_string(value);
    return out.has_value();
}

}  // namespace tovelin::python
