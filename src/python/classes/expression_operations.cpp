// python/classes/expression_operations.cpp - operations shared by methods and module functions.
#include "python/classes/expression_operations.h"

#include <string>
#include <vector>

#include "common/internal_error.h"
#include "python/conversion/argument_extractors.h"
#include "python/conversion/expression_like.h"
#include "python/errors/call_site.h"
#include "python/errors/error_converters.h"
#include "python/errors/subscript_spans.h"
#include "python/conversion/py_collections.h"
#include "python/py_ref.h"
#include "python/reporting/frontend_errors.h"
#include "python/errors/type_mismatch.h"

namespace tovelin::python {

namespace expression_operations {
namespace {

// Carries out the operations on expressions once their receiver or operands are known, and raises
// the errors for uses that are refused. Each operation converts its remaining Python arguments,
// stops with null at the first that fails, then builds one node and wraps it. The read_ functions
// come before an operation and turn an optional `axis` into a C++ optional, where an empty result
// with true means that none was given. raise_argument_error returns null so that a caller can set
// the error and leave in a single return statement.
PyObject* raise_argument_error(ArgumentErrorMessage::Kind kind, std::vector<std::string> fields) {
    pyerr_from_argument_error(ArgumentErrorMessage(kind, std::move(fields)));
    return nullptr;
}

// Whether a subscript key lists several subscripts: a list, a tuple or any other
// collections.abc.Sequence.
bool is_sequence_key(PyObject* key) {
    // Subclasses count too, so a named tuple used as a key lists several subscripts.
    if (PyList_Check(key) || PyTuple_Check(key)) return true;
    // The common single subscripts answer without the abstract-class check, which
    // runs Python code: exact numbers, slices and expressions are no sequences.
    if (PyLong_CheckExact(key) || PyFloat_CheckExact(key) || PyBool_Check(key) || Py_TYPE(key) == &PySlice_Type ||
        Py_TYPE(key) == reinterpret_cast<PyTypeObject*>(require_class_object(g_expression_class))) {
        return false;
    }
    const int r = PyObject_IsInstance(key, sequence_abc());
    // PyObject_IsInstance can run Python code and fail. The error is reported and cleared here,
    // and the key is then handled as a single subscript, so no stale error reaches the conversions
    // that follow.
    if (r < 0) {
        PyErr_WriteUnraisable(key);
        return false;
    }
    return r == 1;
}

}  // namespace
}  // namespace expression_operations

ast::ComparisonOp comparison_of(int code) {
    switch (code) {
        case Py_LT: return ast::ComparisonOp::Lt;
        case Py_LE: return ast::ComparisonOp::Leq;
        case Py_EQ: return ast::ComparisonOp::Eql;
        case Py_NE: return ast::ComparisonOp::Neq;
        case Py_GT: return ast::ComparisonOp::Gt;
        case Py_GE: return ast::ComparisonOp::Geq;
        default: throw InternalError("invalid compareop");
    }
}

// -1 is the error result of the nb_bool slot. Python also asks for a truth value in `not x`, `x
// and y` and the chained `a < b < c`, so these end here as well.
int refuse_truth_value(const char* class_name) {
    pyerr_from_argument_error(ArgumentErrorMessage(ArgumentErrorMessage::Kind::BoolCastUnsupported, {class_name}));
    return -1;
}

PyObject* refuse_iteration() {
    pyerr_from_syntax_error(SyntaxErrorMessage(SyntaxErrorMessage::Kind::ComprehensionOutsideDecoratorApi, {}),
                            std::nullopt);
    return nullptr;
}

bool read_axis_argument(PyObject* axis, std::optional<Axes>& out) {
    // Cleared first, so the caller never sees an older value: true with an empty `out` means no
    // axes, false means an error is pending.
    out.reset();
    if (axis == nullptr || axis == Py_None) return true;
    out = expr_fold_arg(axis);
    if (!out) add_argument_note("axis");
    return out.has_value();
}

// Follows the protocol of read_axis_argument for a single index. axis=0 leaves an optional holding
// 0, which is distinct from the empty one for None.
bool read_roll_axis(PyObject* axis, std::optional<uint64_t>& out) {
    out.reset();
    if (axis == nullptr || axis == Py_None) return true;
    out = read_u64(axis);
    if (!out) add_argument_note("axis");
    return out.has_value();
}

PyObject* min_max_operation(const char* function, std::span<PyObject* const> args, std::optional<Axes> axes) {
    // Compares the characters, not the pointers. Any name other than "max" selects min, so callers
    // must pass one of the two exactly.
    const bool is_max = std::string_view(function) == "max";
    if (args.size() == 1) {
        std::optional<UExprBox> operand = extract_expression_like(args[0]);
        if (!operand) return nullptr;
        return wrap(expr_fold(is_max ? ast::OverloadedFoldOp::Max : ast::OverloadedFoldOp::Min, std::move(*operand),
                              std::move(axes)));
    }
    if (args.size() == 2) {
        // Checked before either operand is converted, so a call with two operands and an axis
        // reports the axis even if an operand is bad too.
        if (axes) return expression_operations::raise_argument_error(ArgumentErrorMessage::Kind::AxisWithBinaryFold, {function});
        std::optional<UExprBox> lhs = extract_expression_like(args[0]);
        if (!lhs) return nullptr;
        std::optional<UExprBox> rhs = extract_expression_like(args[1]);
        if (!rhs) return nullptr;
        return wrap(expr_binary_min_max(is_max ? ast::BinaryNumericOp::Max : ast::BinaryNumericOp::Min,
                                        std::move(*lhs), std::move(*rhs)));
    }
    // Reached with no argument or with three or more.
    return expression_operations::raise_argument_error(ArgumentErrorMessage::Kind::FoldArgumentCount, {function});
}

PyObject* fold_operation(ast::OverloadedFoldOp op, UExprBox operand, std::optional<Axes> axes) {
    return wrap(expr_fold(op, std::move(operand), std::move(axes)));
}

PyObject* map_operation(MapKind kind, PyObject* func, UExprBox operand) {
    // The callable becomes an expression here, before the switch, so its conversion error is
    // raised the same way for all three kinds.
    std::optional<UExprBox> lambda = extract_expression_like(func);
    if (!lambda) return nullptr;
    switch (kind) {
        case MapKind::Map: return wrap(expr_map(std::move(*lambda), std::move(operand)));
        case MapKind::FlatMap: return wrap(expr_flat_map(std::move(*lambda), std::move(operand)));
        case MapKind::Filter: return wrap(expr_filter(std::move(*lambda), std::move(operand)));
    }
    // Reached only by a value outside the three enumerators; the throw keeps the function from
    // ending without a result.
    throw InternalError("internal error: unknown map kind");
}

PyObject* roll_operation(UExprBox array, PyObject* shift, std::optional<uint64_t> axis) {
    std::optional<UExprBox> offset = extract_expression_like(shift);
    if (!offset) return nullptr;
    return wrap(expr_roll(std::move(array), std::move(*offset), axis));
}

// Collects the subscripts, gives them source locations where these can be found, and builds one
// node. x[i] and x[(i,)] both give one subscript, x[i, j] gives two and x[()] gives none.
PyObject* subscript_operation(UExprBox body, PyObject* key) {
    std::vector<UExprBox> subscripts;
    if (expression_operations::is_sequence_key(key)) {
        if (!require_sequence(key) || !range_length_allowed(key)) return nullptr;
        const Py_ssize_t length = PySequence_Size(key);
        // The length is only a hint for reserve. Its error must be cleared, or the PyErr_Occurred
        // test after the loop would take it for a failed iteration.
        if (length < 0) PyErr_Clear();
        subscripts.reserve(length > 0 ? static_cast<size_t>(length) : 0);
        PyRef iter = PyRef::steal(PyObject_GetIter(key));
        if (!iter) return nullptr;
        // PyIter_Next returns a new reference, which PyRef releases after each pass, also on the
        // early return.
        while (PyRef item = PyRef::steal(PyIter_Next(iter.get()))) {
            std::optional<UExprBox> sub = extract_expression_like(item.get());
            if (!sub) return nullptr;
            subscripts.push_back(std::move(*sub));
        }
        // PyIter_Next returns null both at the end and on an exception; the pending error tells
        // the two apart.
        if (PyErr_Occurred()) return nullptr;
    } else {
        std::optional<UExprBox> sub = extract_expression_like(key);
        if (!sub) return nullptr;
        subscripts.push_back(std::move(*sub));
    }
    ast::SourceSpan site = capture_source_span();
    if (std::optional<std::vector<ast::SourceSpan>> spans = subscript_source_spans(site, subscripts.size())) {
        // Boxes the same inner tree again with a new location. In x[i, j] the first span goes to i
        // and the second to j; when no spans are found, the subscripts keep the locations they got
        // from conversion.
        for (size_t i = 0; i < subscripts.size(); ++i) subscripts[i] = ast::box(subscripts[i]->inner, (*spans)[i]);
    }
    return wrap(expr_subscript(std::move(body), std::move(subscripts), std::move(site)));
}

}  // namespace tovelin::python
