// python/testing/instance_probes.cpp - checking instance data read from Python values, for tests.
#include <string>

#include "common/visit.h"
#include "model/parameters/instance_check.h"
#include "python/boundary.h"
#include "python/conversion/instance_data_reader.h"
#include "python/errors/type_error_converters.h"
#include "python/testing/declaration_probes.h"

namespace tovelin::python {

namespace {

using namespace model;

// Checks Python values against a described parameter type and renders the result as text that
// tests can compare. The arguments go through checked_instance, which has probe_value_spec build
// the expected type and then runs the instance check; checked_text writes out the accepted value
// with the help of value_text and nested_text. Two further probes report which storage form was
// chosen, and a switch turns number arrays on or off between calls. In the text, integers start
// with "i" and other numbers with "f", so the two stay distinct.
std::string value_text(const PrimitiveValue& v) {
    return std::visit(
        Overloaded{
            [](const Number& x) -> std::string { return (x.is_integer() ? "i" : "f") + number_text(x); },
            [](const PrimitiveKey& x) -> std::string { return label_text(x); },
            [](const PrimitiveValue::Tuple& x) -> std::string {
                std::string out = "(";
                // No separator goes before item 0, so items a and b give "(a, b)" and an empty
                // tuple gives "()".
                for (size_t i = 0; i < x.items.size(); ++i) out += (i ? ", " : "") + value_text(x.items[i]);
                return out + ")";
            },
        },
        v.value);
}

// Recurses to the leaves and puts one pair of brackets around each inner node. A node holding a
// node with leaves x and y, followed by a leaf z, gives "[[x, y], z]"; a lone leaf gets no
// brackets.
std::string nested_text(const NestedVec<PrimitiveValue>& n) {
    if (n.is_leaf()) return value_text(n.value());
    std::string out = "[";
    for (size_t i = 0; i < n.children().size(); ++i) out += (i ? ", " : "") + nested_text(n.children()[i]);
    return out + "]";
}

std::string checked_text(const PlaceholderValue& v) {
    if (const auto* e = std::get_if<PrimitiveValue>(&v.value)) return value_text(*e);
    if (const auto* a = std::get_if<std::shared_ptr<const NdArray<PrimitiveValue>>>(&v.value)) {
        std::string out = dims_text((*a)->shape());
        for (const auto& x : (*a)->data()) out += " " + value_text(x);
        return out;
    }
    // Written in the same form as the general array above, shape first and then the elements, so
    // the text does not show which of the two storages was used.
    if (const auto* n = std::get_if<std::shared_ptr<const NumberArray>>(&v.value)) {
        std::string out = dims_text((*n)->shape());
        for (size_t i = 0; i < (*n)->size(); ++i) out += " " + value_text(PrimitiveValue{(*n)->at(i)});
        return out;
    }
    if (const auto* j = std::get_if<std::shared_ptr<const JaggedArray<PrimitiveValue>>>(&v.value)) {
        return "jagged " + std::to_string((*j)->dim) + " " + nested_text((*j)->data);
    }
    if (const auto* t = std::get_if<std::shared_ptr<const IntegerTuples>>(&v.value)) {
        // Converts to the general array and calls itself once more; that call ends in the NdArray
        // branch, so both forms give the same text.
        return checked_text(PlaceholderValue{std::make_shared<const NdArray<PrimitiveValue>>((*t)->to_values())});
    }
    if (const auto* k = std::get_if<std::shared_ptr<const KeyedNumbers>>(&v.value)) {
        return checked_text(PlaceholderValue{std::make_shared<const ValueMap>((*k)->to_values())});
    }
    // The last alternative is taken without a test: std::get throws if the value holds anything
    // else, so a new alternative of PlaceholderValue needs a branch above this line.
    const auto& m = *std::get<std::shared_ptr<const ValueMap>>(v.value);
    std::string out = "{";
    bool first = true;
    for (const auto& [k, x] : m) {
        out += (first ? "" : ", ") + structural_text(k) + ": " + value_text(x);
        first = false;
    }
    return out + "}";
}

// The value of check_instance's arguments checked; nothing, with the error
// raised, when the arguments or the value are refused.
std::optional<PlaceholderValue> checked_instance(PyObject* args) {
    const char* kind;
    int dtype;
    PyObject *lengths, *value;
    // The two "O" results are borrowed from args, which outlives this call.
    if (!PyArg_ParseTuple(args, "siOO", &kind, &dtype, &lengths, &value)) return std::nullopt;
    static constexpr ast::ScalarKind kKinds[] = {ast::ScalarKind::Integer, ast::ScalarKind::Float,
                                                 ast::ScalarKind::Binary, ast::ScalarKind::Natural};
    // The mask keeps the index within the four entries: 0 to 3 select Integer, Float, Binary and
    // Natural, and 5 selects Float again.
    ResolvedDType element{ResolvedDType::Scalar{kKinds[dtype & 3]}};
    std::optional<PlaceholderValueSpec> spec = probe_value_spec(kind, std::move(element), lengths);
    if (!spec) return std::nullopt;
    auto checked = check_instance_value<PyInstanceReader>(*spec, {}, PyInstanceValue{PyRef::borrow(value), {}});
    if (!checked.ok()) {
        pyerr_from_conversion_error(checked.error());
        return std::nullopt;
    }
    // The move takes the value out of the result object, which is not used afterwards.
    return std::move(checked).value();
}

PyObject* check_instance(PyObject*, PyObject* args) {
    return guard<PyObject*>(nullptr, [&]() -> PyObject* {
        std::optional<PlaceholderValue> checked = checked_instance(args);
        if (!checked) return nullptr;
        const std::string text = checked_text(*checked);
        return PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size()));
    });
}

// Reports the storage form and not the content, which the text of check_instance cannot tell. It
// takes the same arguments, and a refused value raises in the same way instead of giving False.
PyObject* reads_number_array(PyObject*, PyObject* args) {
    return guard<PyObject*>(nullptr, [&]() -> PyObject* {
        std::optional<PlaceholderValue> checked = checked_instance(args);
        if (!checked) return nullptr;
        return PyBool_FromLong(std::holds_alternative<std::shared_ptr<const NumberArray>>(checked->value) ? 1 : 0);
    });
}

// The same question for dictionaries: checked_text turns KeyedNumbers into a ValueMap before
// writing, so only this probe tells them apart.
PyObject* reads_keyed_numbers(PyObject*, PyObject* args) {
    return guard<PyObject*>(nullptr, [&]() -> PyObject* {
        std::optional<PlaceholderValue> checked = checked_instance(args);
        if (!checked) return nullptr;
        return PyBool_FromLong(std::holds_alternative<std::shared_ptr<const KeyedNumbers>>(checked->value) ? 1 : 0);
    });
}

// Returns the previous setting, so that a test can put it back; the new one stays in force after
// the call. A truth test that raises returns before anything is changed.
PyObject* set_number_arrays(PyObject*, PyObject* on) {
    const int wanted = PyObject_IsTrue(on);
    if (wanted < 0) return nullptr;
    const bool was = number_arrays_enabled();
    set_number_arrays_enabled(wanted != 0);
    return PyBool_FromLong(was ? 1 : 0);
}

PyMethodDef g_instance_probes[] = {
    {"check_instance", check_instance, METH_VARARGS, nullptr},
    {"reads_number_array", reads_number_array, METH_VARARGS, nullptr},
    {"reads_keyed_numbers", reads_keyed_numbers, METH_VARARGS, nullptr},
    {"set_number_arrays", set_number_arrays, METH_O, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

// Builds the expected type from a short kind name. The lengths are read first for every kind, so
// they must be iterable even for "element" and the dictionary kinds, which do not use them. A None
// entry becomes an absent length, so (2, None) fixes the first dimension only. Kinds other than
// "element", "tensor" and "jagged" give a dictionary.
std::optional<PlaceholderValueSpec> probe_value_spec(const char* kind, ResolvedDType element, PyObject* lengths) {
    PlaceholderValueSpec::Lengths shape;
    PyRef items = PyRef::steal(PySequence_Tuple(lengths));
    if (!items) return std::nullopt;
    for (Py_ssize_t i = 0; i < PyTuple_Size(items.get()); ++i) {
        PyObject* n = PyTuple_GetItem(items.get(), i);
        shape.push_back(n == Py_None ? std::nullopt : std::optional<uint64_t>(PyLong_AsUnsignedLongLong(n)));
    }
    PlaceholderValueSpec spec;
    const std::string k = kind;
    if (k == "element") {
        spec.spec = PlaceholderValueSpec::Element{std::move(element)};
    } else if (k == "tensor") {
        spec.spec = PlaceholderValueSpec::Tensor{std::move(element), shape};
    } else if (k == "jagged") {
        spec.spec = PlaceholderValueSpec::Jagged{std::move(element), shape};
    } else {
        // Keys of any integer or string, of integers, or (integer, string) or (integer, integer) tuples.
        PartialKeySpec keys{PartialKeySpec::Type{
            KeyTypeSpec<PartialKeyType>{KeyTypeSpec<PartialKeyType>::Prim{PartialKeyType{PartialKeyType::String{}}}}}};
        // The default String key is replaced only for these three names; any other kind that gets
        // here keeps it.
        if (k == "tuple_dict") {
            keys = PartialKeySpec{PartialKeySpec::Type{KeyTypeSpec<PartialKeyType>{KeyTypeSpec<PartialKeyType>::Tuple{
                {PartialKeyType{PartialKeyType::Scalar{ast::ScalarKind::Integer}},
                 PartialKeyType{PartialKeyType::String{}}}}}}};
        } else if (k == "int_pair_dict") {
            keys = PartialKeySpec{PartialKeySpec::Type{KeyTypeSpec<PartialKeyType>{KeyTypeSpec<PartialKeyType>::Tuple{
                {PartialKeyType{PartialKeyType::Scalar{ast::ScalarKind::Integer}},
                 PartialKeyType{PartialKeyType::Scalar{ast::ScalarKind::Integer}}}}}}};
        } else if (k == "int_dict") {
            keys = PartialKeySpec{PartialKeySpec::Type{KeyTypeSpec<PartialKeyType>{KeyTypeSpec<PartialKeyType>::Prim{
                PartialKeyType{PartialKeyType::Scalar{ast::ScalarKind::Integer}}}}}};
        }
        spec.spec = PlaceholderValueSpec::PartialDict{std::move(keys), std::move(element)};
    }
    return spec;
}

// Returns -1 at the first function that cannot be made or set, with the Python error pending.
int add_instance_probes(PyObject* testing) {
    for (PyMethodDef* def = g_instance_probes; def->ml_name != nullptr; ++def) {
        PyRef f = PyRef::steal(PyCMethod_New(def, nullptr, nullptr, nullptr));
        if (!f || PyObject_SetAttrString(testing, def->ml_name, f.get()) != 0) return -1;
    }
    return 0;
}

}  // namespace tovelin::python
