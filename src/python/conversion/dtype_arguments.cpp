// python/conversion/dtype_arguments.cpp - reading the element types and key sets that declarators take.
#include "python/conversion/dtype_arguments.h"

#include <string>
#include <string_view>

#include "python/classes/category_label_object.h"
#include "python/classes/declaration_enums.h"
#include "python/classes/declaration_objects.h"
#include "python/conversion/argument_extractors.h"
#include "python/conversion/expression_like.h"
#include "python/conversion/object_names.h"
#include "python/conversion/py_numbers.h"
#include "python/conversion/py_text.h"
#include "python/errors/error_converters.h"
#include "python/errors/type_mismatch.h"
#include "python/interpreter_exit.h"

namespace tovelin::python {

namespace {

using ast::ScalarKind;

// DataType members in their order: INTEGER, FLOAT, BINARY, NATURAL.
constexpr ScalarKind kDataTypeKinds[] = {ScalarKind::Integer, ScalarKind::Float, ScalarKind::Binary,
                                         ScalarKind::Natural};

// Pairs a type's name, spelled as qualified_type_name builds it, with the scalar kind it declares.
struct NamedKind {
    std::string_view name;
    ScalarKind kind;
};

// Matching is by exact text, so a class that is absent here has no kind: numpy.complex64 finds no
// entry and is not read as a scalar. The abstract NumPy classes have entries of their own, since a
// subclass relation is not consulted.
constexpr NamedKind kTypeNames[] = {
    {"int", ScalarKind::Integer},          {"builtins.int", ScalarKind::Integer},
    {"numpy.int", ScalarKind::Integer},    {"numpy.int8", ScalarKind::Integer},
    {"numpy.int16", ScalarKind::Integer},  {"numpy.int32", ScalarKind::Integer},
    {"numpy.int64", ScalarKind::Integer},  {"numpy.integer", ScalarKind::Integer},
    {"numpy.signedinteger", ScalarKind::Integer},
    {"float", ScalarKind::Float},          {"builtins.float", ScalarKind::Float},
    {"numpy.number", ScalarKind::Float},   {"numpy.inexact", ScalarKind::Float},
    {"numpy.floating", ScalarKind::Float}, {"numpy.float16", ScalarKind::Float},
    {"numpy.float32", ScalarKind::Float},  {"numpy.float64", ScalarKind::Float},
    {"bool", ScalarKind::Binary},          {"builtins.bool", ScalarKind::Binary},
    {"numpy.bool", ScalarKind::Binary},    {"numpy.bool_", ScalarKind::Binary},
    {"numpy.uint", ScalarKind::Natural},   {"numpy.uint8", ScalarKind::Natural},
    {"numpy.uint16", ScalarKind::Natural}, {"numpy.uint32", ScalarKind::Natural},
    {"numpy.uint64", ScalarKind::Natural}, {"numpy.unsignedinteger", ScalarKind::Natural},
};

// A missing attribute, one that is not a `str` and text without a UTF-8 form all give nothing and
// leave no Python error pending, so callers can go on to another reading.
std::optional<std::string> text_attribute(PyObject* obj, const char* name) {
    PyRef attr = PyRef::steal(PyObject_GetAttrString(obj, name));
    if (!attr || !PyUnicode_Check(attr.get())) {
        PyErr_Clear();
        return std::nullopt;
    }
    std::optional<std::string> text = utf8_string(attr.get());
    if (!text) PyErr_Clear();
    return text;
}

// "module.qualname", without the module for builtins and __main__.
std::optional<std::string> qualified_type_name(PyObject* type) {
    std::optional<std::string> qualname = text_attribute(type, "__qualname__");
    if (!qualname) return std::nullopt;
    std::optional<std::string> module = text_attribute(type, "__module__");
    // Python's `int` yields "int", while numpy.int32 has the module "numpy" and yields
    // "numpy.int32". A type whose module cannot be read is known by its qualname alone.
    if (!module || *module == "builtins" || *module == "__main__") return qualname;
    return *module + "." + *qualname;
}

// Comparing names instead of class objects means that NumPy need not be imported to recognise its
// scalar classes.
std::optional<ScalarKind> data_type_from_type_name(PyObject* type) {
    std::optional<std::string> name = qualified_type_name(type);
    if (!name) return std::nullopt;
    for (const NamedKind& n : kTypeNames) {
        if (n.name == *name) return n.kind;
    }
    return std::nullopt;
}

// NumPy's data-type objects, when NumPy has been imported at all.
bool is_numpy_dtype(PyObject* value) {
    PyObject* modules = PyImport_GetModuleDict();
    // Looking only in `sys.modules` avoids importing NumPy for a program that does not use it. The
    // reference is borrowed, hence no PyRef around it.
    PyObject* numpy = modules ? PyDict_GetItemString(modules, "numpy") : nullptr;
    if (numpy == nullptr) return false;
    PyRef dtype = PyRef::steal(PyObject_GetAttrString(numpy, "dtype"));
    if (!dtype) {
        PyErr_Clear();
        return false;
    }
    // The answer is 1, 0 or -1 for an error; an error counts as "not a dtype" and is dropped.
    const int is = PyObject_IsInstance(value, dtype.get());
    if (is < 0) PyErr_Clear();
    return is == 1;
}

// Returns false on both paths, so the outcome lies in the pending Python error and the result
// carries no further information.
bool raise_invalid_dtype(PyObject* value) {
    std::optional<std::string> type_name = type_name_for_message(value);
    if (!type_name) return false;
    pyerr_from_argument_error(ArgumentErrorMessage(ArgumentErrorMessage::Kind::InvalidPlaceholderDtype,
                                                   {value_text_for_message(value), std::move(*type_name)}));
    return false;
}

// The components of a subscripted tuple annotation (`tuple[int, float]`,
// `typing.Tuple[int, float]`); nothing when `value` is not one. Fails only when
// `typing` itself fails.
bool tuple_annotation_args(PyObject* value, PyRef& args) {
    // There are three outcomes: false with an error pending, true with `args` left empty when
    // `value` is no tuple annotation, and true with `args` filled. Callers must test `args` after
    // a true result.
    PyRef typing_module = PyRef::steal(PyImport_ImportModule("typing"));
    if (!typing_module) return false;
    PyRef origin = PyRef::steal(PyObject_CallMethod(typing_module.get(), "get_origin", "O", value));
    if (!origin) return false;
    // For `tuple[int, float]` the origin is the class `tuple`; for an unsubscripted value it is
    // None, which is no type; for `list[int]` it is `list`, which fails the subtype test.
    if (!PyType_Check(origin.get()) ||
        !PyType_IsSubtype(reinterpret_cast<PyTypeObject*>(origin.get()), &PyTuple_Type)) {
        return true;
    }
    args = PyRef::steal(PyObject_CallMethod(typing_module.get(), "get_args", "O", value));
    return static_cast<bool>(args);
}

// Reads each component with parse_type_annotation, which calls back here for inner tuples: `(int,
// (float, 5))` becomes a tuple of Integer and an inner tuple of Float and Below 5. The first
// component that fails ends the reading with its own error pending, so the message is about that
// component and not the whole tuple.
std::optional<model::DTypeArg> tuple_of_annotations(PyObject* sequence) {
    // Nested tuples are read recursively: their depth is bounded by the interpreter's recursion limit.
    if (Py_EnterRecursiveCall(" while reading a placeholder data type") != 0) return std::nullopt;
    // Declared only after the recursion level was entered successfully, so every later return
    // leaves it exactly once and a refused entry is not left at all.
    struct Leave {
        ~Leave() {
            leave_recursive_call();
        }
    } leave;
    // Holds a reference to the tuple for the whole loop, because PyTuple_GetItem only lends its
    // items.
    PyRef items = PyRef::steal(PySequence_Tuple(sequence));
    if (!items) return std::nullopt;
    model::DTypeArg::Tuple tuple;
    for (Py_ssize_t i = 0; i < PyTuple_Size(items.get()); ++i) {
        std::optional<model::DTypeArg> part = parse_type_annotation(PyTuple_GetItem(items.get(), i));
        if (!part) return std::nullopt;
        tuple.components.push_back(std::move(*part));
    }
    return model::DTypeArg{std::move(tuple)};
}

std::optional<std::vector<std::string>> string_items(PyObject* value) {
    // A `str` is itself a sequence of strings; admitting only lists and tuples keeps "ab" from
    // being read as the two keys "a" and "b".
    if (!PyList_Check(value) && !PyTuple_Check(value)) return std::nullopt;
    PyRef items = PyRef::steal(PySequence_Tuple(value));
    if (!items) {
        PyErr_Clear();
        return std::nullopt;
    }
    std::vector<std::string> out;
    for (Py_ssize_t i = 0; i < PyTuple_Size(items.get()); ++i) {
        PyObject* item = PyTuple_GetItem(items.get(), i);
        // One item that is not a string rejects the whole list. An empty list passes and gives an
        // empty vector, which differs from nothing.
        if (!PyUnicode_Check(item)) return std::nullopt;
        std::optional<std::string> text = utf8_string(item);
        if (!text) {
            PyErr_Clear();
            return std::nullopt;
        }
        out.push_back(std::move(*text));
    }
    return out;
}

}  // namespace

std::optional<ScalarKind> classify_dtype_object(PyObject* value) {
    // The member's position indexes the table, so a member added or moved in the enum needs the
    // same change in kDataTypeKinds.
    if (is_instance_of(value, g_data_type_class)) return kDataTypeKinds[enum_index(value)];
    if (is_numpy_dtype(value)) {
        // A dtype object is reduced to its scalar class, so dtype("float32") takes the same path
        // as numpy.float32 and ends as Float.
        PyRef scalar_type = PyRef::steal(PyObject_GetAttrString(value, "type"));
        if (!scalar_type) {
            PyErr_Clear();
            return std::nullopt;
        }
        return data_type_from_type_name(scalar_type.get());
    }
    if (PyType_Check(value)) return data_type_from_type_name(value);
    return std::nullopt;
}

std::optional<model::DTypeArg> parse_type_annotation(PyObject* value) {
    // Tuples must be taken before the expression reading below, which would turn `(3, 4)` into one
    // tuple expression instead of two bounded components.
    if (PyTuple_Check(value)) return tuple_of_annotations(value);
    // Classes are callable, and the expression conversion treats callables as functions to be
    // called with fresh variables; scalar classes therefore have to be recognised first.
    if (std::optional<ScalarKind> kind = classify_dtype_object(value)) return model::DTypeArg{model::DTypeArg::Scalar{*kind}};
    PyRef args;
    if (!tuple_annotation_args(value, args)) return std::nullopt;
    if (args) return tuple_of_annotations(args.get());
    // The expression conversion accepts category labels too, so testing it first would make a
    // label an upper bound.
    if (std::optional<model::CategoryLabel> label = category_label_of(value)) {
        return model::DTypeArg{model::DTypeArg::Label{label->name}};
    }
    if (std::optional<UExprBox> bound = extract_expression_like(value)) return model::DTypeArg{model::DTypeArg::Below{std::move(*bound)}};
    // A RecursionError or an exception outside `Exception`, such as KeyboardInterrupt, is passed
    // on as it is; other conversion errors are replaced by the invalid-dtype error.
    if (conversion_error_is_fatal()) return std::nullopt;
    PyErr_Clear();
    raise_invalid_dtype(value);
    return std::nullopt;
}

std::optional<model::KeyEntry> parse_key_type_arg(PyObject* value) {
    using E = model::KeyEntry;
    if (PyLong_Check(value)) {
        const unsigned long long n = PyLong_AsUnsignedLongLong(value);
        // The all-ones value is both the error mark and a valid result, so the pending error
        // decides. Negative numbers and numbers beyond 64 bits give nothing here, and
        // extract_dict_keys_arg then tries them as expressions.
        if (n == static_cast<unsigned long long>(-1) && PyErr_Occurred()) {
            PyErr_Clear();
            return std::nullopt;
        }
        return E{E::Below{n}};
    }
    if (std::optional<std::vector<std::string>> names = string_items(value)) return E{E::Strings{std::move(*names)}};
    if (std::optional<model::CategoryLabel> label = category_label_of(value)) {
        return E{E::Label{std::string(label->name.str())}};
    }
    if (std::optional<ScalarKind> kind = classify_dtype_object(value)) {
        // Floating-point kinds are refused as keys, whether given as a DataType member, a dtype or
        // a class.
        if (*kind == ScalarKind::Float) return std::nullopt;
        return E{E::Kind{*kind}};
    }
    // `str` has no scalar kind in kTypeNames, so it reaches this separate test.
    if (PyType_Check(value)) {
        std::optional<std::string> name = text_attribute(value, "__qualname__");
        if (name && (*name == "str" || *name == "builtins.str")) return E{E::StringKeys{}};
    }
    return std::nullopt;
}

std::optional<model::DictKeysArg> extract_dict_keys_arg(PyObject* value) {
    using A = model::DictKeysArg;
    // `(3, str)` gives a two-part key. In `("a", "b")` the item "a" is no key type, so the tuple
    // reading is given up and the whole value is read below as a list of two strings. An empty
    // tuple succeeds here, with no entries.
    if (PyTuple_Check(value)) {
        A::Tuple tuple;
        bool all = true;
        for (Py_ssize_t i = 0; i < PyTuple_Size(value) && all; ++i) {
            std::optional<model::KeyEntry> entry = parse_key_type_arg(PyTuple_GetItem(value, i));
            all = entry.has_value();
            if (entry) tuple.entries.push_back(std::move(*entry));
        }
        if (all) return A{std::move(tuple)};
    }
    if (std::optional<model::KeyEntry> entry = parse_key_type_arg(value)) return A{A::One{std::move(*entry)}};
    // Reached when no key-type reading fits; parse_key_type_arg leaves no error behind, so the one
    // pending after a failure comes from this conversion.
    std::optional<UExprBox> keys = extract_expression_like(value);
    if (!keys) return std::nullopt;
    return A{A::Expr{std::move(*keys)}};
}

std::optional<std::vector<std::optional<UExprBox>>> extract_shape_sequence(PyObject* shape) {
    if (!require_shape_sequence(shape)) return std::nullopt;
    // Copying a list into a tuple fixes its length and items, since converting an item may run
    // Python code that changes the list.
    PyRef items = PyRef::steal(PySequence_Tuple(shape));
    if (!items) return std::nullopt;
    std::vector<std::optional<UExprBox>> out;
    out.reserve(static_cast<size_t>(PyTuple_Size(items.get())));
    for (Py_ssize_t i = 0; i < PyTuple_Size(items.get()); ++i) {
        PyObject* item = PyTuple_GetItem(items.get(), i);
        if (item == Py_None) {
            // An empty entry marks an open axis, while an empty outer result means failure: `(2,
            // None, n)` gives 2, open, n.
            out.emplace_back();
            continue;
        }
        std::optional<UExprBox> e = extract_expression_like(item);
        if (!e) return std::nullopt;
        out.emplace_back(std::move(*e));
    }
    return out;
}

std::optional<std::vector<std::optional<UExprBox>>> extract_placeholder_shape_arg(PyObject* shape) {
    using Entries = std::vector<std::optional<UExprBox>>;
    // A Python bool also supports the index protocol; excluding it keeps `True` from becoming an
    // axis of length 1.
    if (PyIndex_Check(shape) && !PyBool_Check(shape) && !is_expression(shape)) {
        std::optional<UExprBox> n = extract_expression_like(shape);
        if (!n) return std::nullopt;
        return Entries{std::move(*n)};
    }
    // These objects stand for one axis length and must be caught before the sequence reading; the
    // result has a single entry.
    if (is_expression(shape) || is_instance_of(shape, g_placeholder_class) || is_instance_of(shape, g_named_expr_class)) {
        std::optional<UExprBox> e = extract_expression_like(shape);
        if (!e) return std::nullopt;
        return Entries{std::move(*e)};
    }
    return extract_shape_sequence(shape);
}

std::optional<bool> read_bool(PyObject* value) {
    std::optional<bool> truth = boolean_value(value);
    // An error already raised by boolean_value is kept; the conversion error is raised only when
    // the value was simply not a boolean.
    if (!truth && !PyErr_Occurred()) raise_cannot_convert(value, "PyBool");
    return truth;
}

}  // namespace tovelin::python
