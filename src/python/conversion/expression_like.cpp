// python/conversion/expression_like.cpp - converting Python values into expressions.
#include "python/conversion/expression_like.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "ast/binders.h"
#include "common/internal_error.h"
#include "common/xoshiro.h"
#include "python/classes/category_label_object.h"
#include "python/classes/declaration_objects.h"
#include "python/conversion/py_numbers.h"
#include "python/conversion/py_text.h"
#include "python/errors/call_site.h"
#include "python/errors/error_converters.h"
#include "python/errors/type_error_converters.h"
#include "python/conversion/py_collections.h"
#include "python/interpreter_exit.h"
#include "python/py_ref.h"
#include "python/reporting/frontend_errors.h"
#include "python/errors/type_mismatch.h"

namespace tovelin::python {

namespace {

using ast::located;
using ast::SourceSpan;
using Lit = ast::AstLiteral<ast::UntypedPhase>;

// The outcome of one test of the cascade. A failed test leaves its Python error
// pending; `Skip` lets the cascade go on to the next test (the error is then
// dropped), `Fail` ends the whole conversion with that error.
enum class Step : uint8_t { Done, Skip, Fail };

struct Outcome {
    Step step;
    UExprBox expr;

    static Outcome done(UExprBox e) { return {Step::Done, std::move(e)}; }
    static Outcome skip() { return {Step::Skip, {}}; }
    static Outcome fail() { return {Step::Fail, {}}; }
};

// Errors that no test may swallow: running out of nesting depth, and anything that
// is not an ordinary exception (KeyboardInterrupt, the module's panic).
bool pending_error_must_propagate() { return conversion_error_is_fatal(); }

// A failed test whose error may be dropped becomes Skip, otherwise Fail.
Outcome skip_unless_fatal() { return pending_error_must_propagate() ? Outcome::fail() : Outcome::skip(); }

// A failed nested conversion that a container step swallows: true when the error
// was dropped, false when it must propagate.
bool drop_nested_failure(Step step) {
    if (step == Step::Fail && pending_error_must_propagate()) return false;
    PyErr_Clear();
    return true;
}

Outcome convert(PyObject* value);

void raise_argument_error(ArgumentErrorMessage::Kind kind, std::vector<std::string> fields) {
    pyerr_from_argument_error(ArgumentErrorMessage(kind, std::move(fields)));
}

// Enters one level of container or callable nesting; the interpreter's own depth
// limit turns runaway nesting into a RecursionError instead of a stack overflow.
class NestingLevel {
public:
    bool enter() {
        m_entered = Py_EnterRecursiveCall(" while converting a value into an expression") == 0;
        return m_entered;
    }
    ~NestingLevel() {
        if (m_entered) leave_recursive_call();
    }

private:
    bool m_entered = false;
};

// ---- literals ---------------------------------------------------------------------

// A literal node at the call site; its value carries the same span.
template <typename Kind, typename V>
UExprBox literal(V value) {
    SourceSpan site = capture_source_span();
    Lit lit(Kind{located(std::move(value), site), {}});
    return ast::box(UExpr(UExpr::Literal{located(std::move(lit), site), {}}), site);
}

// An integer beyond the signed 64-bit range becomes the float equal to it; one
// that no float equals would be rounded and fails with the range error naming it.
Outcome integer_literal(PyObject* value) {
    std::optional<IntegerReading> n = integer_number(value);
    if (!n) return skip_unless_fatal();
    if (!n->ok()) {
        pyerr_from_conversion_error(n->error());
        return Outcome::fail();
    }
    if (n->value().is_integer()) return Outcome::done(literal<Lit::Integer>(n->value().as_integer()));
    return Outcome::done(literal<Lit::Float>(n->value().as_float()));
}

Outcome float_literal(PyObject* value) {
    const double v = PyFloat_AsDouble(value);
    if (v == -1.0 && PyErr_Occurred()) return skip_unless_fatal();
    if (std::isnan(v)) return Outcome::skip();  // reported by the last test
    return Outcome::done(literal<Lit::Float>(v));
}

Outcome extract_literal(PyObject* value) {
    // The exact built-in types first, without the protocol calls.
    if (PyLong_CheckExact(value) || PyBool_Check(value)) {
        Outcome o = integer_literal(value);
        if (o.step != Step::Skip) return o;
        PyErr_Clear();
        return float_literal(value);
    }
    if (PyFloat_CheckExact(value)) return float_literal(value);
    if (PyIndex_Check(value)) {
        Outcome o = integer_literal(value);
        if (o.step != Step::Skip) return o;
        PyErr_Clear();
    }
    // Complex numbers and NumPy's text scalars have float conversions that lose or
    // invent the value: they are no float literals.
    if (has_real_float_value(value)) {
        Outcome o = float_literal(value);
        if (o.step != Step::Skip) return o;
        PyErr_Clear();
    }
    if (PyUnicode_Check(value)) {
        // A string without a UTF-8 form fails the conversion with its own coded error.
        std::optional<std::string_view> text = utf8_text(value);
        if (!text) return Outcome::fail();
        return Outcome::done(literal<Lit::String>(std::string(*text)));
    }
    if (is_numpy_bool(value)) {
        const int truth = PyObject_IsTrue(value);
        if (truth < 0) return skip_unless_fatal();
        return Outcome::done(literal<Lit::Bool>(truth != 0));
    }
    return Outcome::skip();
}

// ---- containers -------------------------------------------------------------------

Outcome extract_tuple(PyObject* value) {
    const Py_ssize_t n = PyTuple_Size(value);
    std::vector<UExprBox> components;
    components.reserve(static_cast<size_t>(std::max<Py_ssize_t>(n, 4)));
    for (Py_ssize_t i = 0; i < n; ++i) {
        PyObject* item = PyTuple_GetItem(value, i);
        Outcome o = convert(item);
        if (o.step == Step::Done) {
            components.push_back(std::move(o.expr));
            continue;
        }
        if (!drop_nested_failure(o.step)) return Outcome::fail();
        std::string type_name = "<unknown>";
        if (std::optional<std::string> name = type_name_for_message(item)) {
            type_name = std::move(*name);
        } else {
            PyErr_Clear();
        }
        raise_argument_error(ArgumentErrorMessage::Kind::InvalidTupleOfExpressions,
                             {std::to_string(i), std::move(type_name)});
        return Outcome::fail();
    }
    SourceSpan site = capture_source_span();
    return Outcome::done(ast::box(UExpr(UExpr::Tuple{std::move(components), {}}), site));
}

// A `range` holds no items: each is made as it is converted, one node per item.
// Longer ranges are refused before the first is made.
constexpr Py_ssize_t kMaxRangeItems = Py_ssize_t{1} << 24;
// The room reserved up front; a longer sequence grows as its items arrive, so a
// length that a sequence merely claims never decides an allocation by itself.
constexpr Py_ssize_t kMaxReservedItems = Py_ssize_t{1} << 16;

Outcome extract_sequence(PyObject* value) {
    // Strings and byte strings are sequences, but not of expressions.
    if (PyUnicode_Check(value) || is_byte_string(value) || !PySequence_Check(value)) return Outcome::skip();
    if (!range_length_allowed(value)) return Outcome::fail();
    Py_ssize_t length = PySequence_Size(value);
    if (length < 0) {
        if (pending_error_must_propagate()) return Outcome::fail();
        PyErr_Clear();
        length = 0;
    }
    std::vector<UExprBox> elements;
    elements.reserve(static_cast<size_t>(std::min(length, kMaxReservedItems)));
    PyRef iter = PyRef::steal(PyObject_GetIter(value));
    if (!iter) return skip_unless_fatal();
    while (PyRef item = PyRef::steal(PyIter_Next(iter.get()))) {
        Outcome o = convert(item.get());
        if (o.step != Step::Done) return o.step == Step::Fail && pending_error_must_propagate() ? o : Outcome::skip();
        elements.push_back(std::move(o.expr));
    }
    if (PyErr_Occurred()) return skip_unless_fatal();
    SourceSpan site = capture_source_span();
    return Outcome::done(ast::box(UExpr(UExpr::List{std::move(elements), {}}), site));
}

Outcome extract_dict(PyObject* value) {
    ast::DictMap<ast::UntypedPhase> entries(static_cast<size_t>(PyDict_Size(value)));
    DictWalk walk(value);
    PyObject* key_ref = nullptr;
    PyObject* value_ref = nullptr;
    while (walk.next(key_ref, value_ref)) {
        // Converting may run Python code (a callable), which must not free what we read.
        PyRef key = PyRef::borrow(key_ref);
        PyRef item = PyRef::borrow(value_ref);
        Outcome k = convert(key.get());
        if (k.step != Step::Done) return Outcome::fail();
        Outcome v = convert(item.get());
        if (v.step != Step::Done) return Outcome::fail();
        entries.insert(std::move(k.expr), std::move(v.expr));
    }
    SourceSpan site = capture_source_span();
    return Outcome::done(ast::box(UExpr(UExpr::Dict{std::move(entries), {}}), site));
}

Outcome extract_slice(PyObject* value) {
    if (Py_TYPE(value) != &PySlice_Type) return Outcome::skip();
    ast::SliceSpec<ast::UntypedPhase> spec;
    std::optional<UExprBox>* parts[] = {&spec.start, &spec.stop, &spec.step};
    const char* names[] = {"start", "stop", "step"};
    for (size_t i = 0; i < 3; ++i) {
        PyRef bound = PyRef::steal(PyObject_GetAttrString(value, names[i]));
        if (!bound) return skip_unless_fatal();
        if (bound.get() == Py_None) continue;
        Outcome o = convert(bound.get());
        if (o.step != Step::Done) return o.step == Step::Fail && pending_error_must_propagate() ? o : Outcome::skip();
        *parts[i] = std::move(o.expr);
    }
    SourceSpan spec_site = capture_source_span();
    SourceSpan site = capture_source_span();
    return Outcome::done(ast::box(UExpr(UExpr::Slice{located(std::move(spec), spec_site), {}}), site));
}

// ---- callables --------------------------------------------------------------------

// An attribute of a module, looked up once and kept for the process.
PyObject* cached_attribute(PyObject*& cell, const char* module, const char* name) {
    if (cell == nullptr) {
        PyRef m = PyRef::steal(PyImport_ImportModule(module));
        if (!m) return nullptr;
        cell = PyObject_GetAttrString(m.get(), name);
    }
    return cell;
}

bool is_mapping(PyObject* obj) {
    if (PyDict_Check(obj)) return true;
    static PyObject* mapping = nullptr;
    if (cached_attribute(mapping, "collections.abc", "Mapping") == nullptr) {
        PyErr_WriteUnraisable(obj);
        return false;
    }
    const int r = PyObject_IsInstance(obj, mapping);
    if (r < 0) {
        PyErr_WriteUnraisable(obj);
        return false;
    }
    return r == 1;
}

// The parameter names of a callable, read from inspect.signature().
std::optional<std::vector<std::string>> parameter_names(PyObject* callable) {
    static PyObject* signature = nullptr;
    if (cached_attribute(signature, "inspect", "signature") == nullptr) return std::nullopt;
    PyRef sig = PyRef::steal(PyObject_CallFunctionObjArgs(signature, callable, nullptr));
    PyRef params = sig ? PyRef::steal(PyObject_GetAttrString(sig.get(), "parameters")) : PyRef();
    if (!params) return std::nullopt;
    if (!is_mapping(params.get())) {
        raise_cannot_convert(params.get(), "Mapping");
        return std::nullopt;
    }
    std::vector<std::string> names;
    PyRef iter = PyRef::steal(PyObject_GetIter(params.get()));
    if (!iter) return std::nullopt;
    while (PyRef key = PyRef::steal(PyIter_Next(iter.get()))) {
        if (!downcast_str(key.get())) return std::nullopt;
        std::optional<std::string> name = utf8_string(key.get());
        if (!name) return std::nullopt;
        names.push_back(std::move(*name));
    }
    if (PyErr_Occurred()) return std::nullopt;
    return names;
}

Outcome extract_lambda(PyObject* callable) {
    std::optional<std::vector<std::string>> params = parameter_names(callable);
    if (!params) return Outcome::fail();
    if (params->empty()) {
        raise_argument_error(ArgumentErrorMessage::Kind::CallableWithoutArguments, {});
        return Outcome::fail();
    }
    std::optional<Xoshiro256> rng = Xoshiro256::from_os_random();
    if (!rng) throw InternalError("internal error: the operating system supplied no random bytes for fresh names");
    std::vector<Symbol> fresh;
    std::vector<UExprBox> args;
    fresh.reserve(params->size());
    args.reserve(params->size());
    for (const std::string& name : *params) {
        fresh.emplace_back(fmt::format("{}_{}", name, rng->next()));
        args.push_back(ast::box(UExpr(UExpr::FVar{fresh.back(), {}})));
    }
    PyRef arg_tuple = PyRef::steal(expressions_to_tuple(args));
    if (!arg_tuple) return Outcome::fail();
    PyRef result = PyRef::steal(PyObject_Call(callable, arg_tuple.get(), nullptr));
    if (!result) return Outcome::fail();
    Outcome body = convert(result.get());
    if (body.step != Step::Done) return Outcome::fail();

    UExprBox abstracted = ast::abstract_vars(body.expr, 0, std::span<const Symbol>(fresh));
    auto bound_var = [&](size_t i) {
        return UPattern(UPattern::BVar{i, located(ast::IrrelevantName{Symbol((*params)[i])}), {}});
    };
    UPattern pattern;
    if (params->size() == 1) {
        pattern = bound_var(0);
    } else {
        std::vector<ast::PatternBox<ast::UntypedPhase>> parts;
        parts.reserve(params->size());
        for (size_t i = 0; i < params->size(); ++i) parts.emplace_back(located(bound_var(i)));
        pattern = UPattern(UPattern::Tuple{std::move(parts), {}});
    }
    SourceSpan site = capture_source_span();
    return Outcome::done(
        ast::box(UExpr(UExpr::Lam{located(std::move(pattern)), std::nullopt, std::move(abstracted), {}}), site));
}

// ---- the last test ----------------------------------------------------------------

Outcome not_an_expression(PyObject* value) {
    if (has_real_float_value(value)) {
        const double v = PyFloat_AsDouble(value);
        if (v == -1.0 && PyErr_Occurred()) {
            if (pending_error_must_propagate()) return Outcome::fail();
            PyErr_Clear();
        } else if (std::isnan(v)) {
            pyerr_from_conversion_error(nan_conversion_error());
            return Outcome::fail();
        }
    }
    std::optional<std::string> name = type_name_for_message(value);
    if (!name) return Outcome::fail();
    raise_argument_error(ArgumentErrorMessage::Kind::NotAnExpression, {std::move(*name)});
    return Outcome::fail();
}

// The steps that may go on leave their error pending; it is dropped before the next.
#define TOVELIN_TRY_STEP(call)                    \
    do {                                          \
        Outcome o_ = (call);                      \
        if (o_.step != Step::Skip) return o_;     \
        PyErr_Clear();                            \
    } while (0)

// The declaration classes: their expression forms, located at the call site.
Outcome extract_declaration(PyObject* value) {
    if (std::optional<DeclaredDecisionVar> v = decision_var_of(value)) {
        return Outcome::done(decision_var_to_expr(v->decl, capture_source_span()));
    }
    if (std::optional<DeclaredNamedExpr> e = named_expr_of(value)) {
        return Outcome::done(named_expr_to_expr(e->decl, capture_source_span()));
    }
    if (std::optional<DeclaredPlaceholder> p = placeholder_of(value)) {
        return Outcome::done(placeholder_to_expr(p->decl, capture_source_span()));
    }
    return Outcome::skip();
}

Outcome convert(PyObject* value) {
    if (is_expression(value)) return Outcome::done(expression_payload(value));
    if (std::optional<model::CategoryLabel> label = category_label_of(value)) {
        return Outcome::done(category_label_to_expr(label->name, capture_source_span()));
    }
    TOVELIN_TRY_STEP(extract_literal(value));
    TOVELIN_TRY_STEP(extract_declaration(value));
    NestingLevel level;
    if (!level.enter()) return Outcome::fail();
    if (PyTuple_Check(value)) return extract_tuple(value);
    TOVELIN_TRY_STEP(extract_sequence(value));
    if (PyDict_Check(value)) return extract_dict(value);
    TOVELIN_TRY_STEP(extract_slice(value));
    if (PyCallable_Check(value)) return extract_lambda(value);
    return not_an_expression(value);
}

#undef TOVELIN_TRY_STEP

}  // namespace

bool conversion_error_is_fatal() {
    return PyErr_ExceptionMatches(PyExc_RecursionError) || !PyErr_ExceptionMatches(PyExc_Exception);
}

bool operand_error_is_final(PyObject* operand) {
    if (conversion_error_is_fatal()) return true;
    if (!has_real_float_value(operand)) return false;
    // The pending error is kept while the operand's float is read.
    PyObject *type = nullptr, *value = nullptr, *traceback = nullptr;
    PyErr_Fetch(&type, &value, &traceback);
    const double v = PyFloat_AsDouble(operand);
    const bool nan = !(v == -1.0 && PyErr_Occurred()) && std::isnan(v);
    PyErr_Clear();
    PyErr_Restore(type, value, traceback);
    return nan;
}

bool range_length_allowed(PyObject* value) {
    if (!Py_IS_TYPE(value, &PyRange_Type)) return true;
    const Py_ssize_t length = PySequence_Size(value);
    if (length < 0) {
        // A range too long for a Py_ssize_t cannot tell its length.
        if (!PyErr_ExceptionMatches(PyExc_OverflowError)) return false;
        PyErr_Clear();
    } else if (length <= kMaxRangeItems) {
        return true;
    }
    pyerr_from_conversion_error(ast::ConversionError{ast::ConversionError::ValueOutOfRange{
        value_text_for_message(value),
        "a `range` converted into an expression has at most " + std::to_string(kMaxRangeItems) + " items"}});
    return false;
}

std::optional<UExprBox> extract_expression_like(PyObject* value) {
    Outcome o = convert(value);
    if (o.step != Step::Done) return std::nullopt;
    return std::move(o.expr);
}

PyObject* expressions_to_tuple(std::span<const UExprBox> exprs) {
    PyRef tuple = PyRef::steal(PyTuple_New(static_cast<Py_ssize_t>(exprs.size())));
    if (!tuple) throw InternalError("internal error: could not create a tuple of expressions");
    for (size_t i = 0; i < exprs.size(); ++i) {
        PyObject* item = expression_into_py(exprs[i]);
        if (item == nullptr) return nullptr;
        PyTuple_SetItem(tuple.get(), static_cast<Py_ssize_t>(i), item);
    }
    return tuple.release();
}

PyObject* optional_expression_to_python(const std::optional<UExprBox>& expr) {
    if (!expr) Py_RETURN_NONE;
    return expression_into_py(*expr);
}

}  // namespace tovelin::python
