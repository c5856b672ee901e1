// python/testing/stub_probes.cpp - the type-stub records as Python data, for the stub generator.
//
// `_testing.stub_records()` returns a dict of lists, one per record kind; every
// type builder and default function is called, so the generator receives finished
// texts. Only test builds carry it: the module proper never reads the records.
#include <string>
#include <string_view>

#include "python/boundary.h"
#include "python/py_ref.h"
#include "python/stub_types/stub_records.h"
#include "python/testing/testing_module.h"

namespace tovelin::python {

namespace {

using namespace stubs;

// Turns the stub records into plain dicts, lists, tuples and strings. The small helpers return a
// new reference or nullptr with an error set; the record functions combine them through
// Py_BuildValue, and list_of applies one converter to a whole vector. Control starts in
// stub_records, whose guard also covers the builders and default functions that are called further
// down. In the formats, "N" hands a new reference over to the result, while "O" adds a reference
// to an object that stays owned elsewhere; mixing them up leaks or frees too early.
PyObject* str(std::string_view s) { return PyUnicode_FromStringAndSize(s.data(), static_cast<Py_ssize_t>(s.size())); }

PyObject* none() { Py_RETURN_NONE; }

PyObject* optional_str(const std::optional<std::string_view>& s) { return s ? str(*s) : none(); }

// The converter must return a new reference. PyList_Append adds its own, so value drops the first
// one at the end of each turn. If one item fails, the partly filled list is freed and nullptr
// returned, which makes the enclosing Py_BuildValue fail as well. An empty vector gives an empty
// list, not None.
template <typename T, typename F>
PyObject* list_of(const std::vector<T>& items, F convert) {
    PyRef out = PyRef::steal(PyList_New(0));
    if (!out) return nullptr;
    for (const T& item : items) {
        PyRef value = PyRef::steal(convert(item));
        if (!value || PyList_Append(out.get(), value.get()) != 0) return nullptr;
    }
    return out.release();
}

// Calls the builder once and keeps its result in info, since the strings made below read from it.
// The imports become a list of module names, and the type references a dict from name to module.
PyObject* type_info(StubTypeBuilder builder) {
    const StubTypeInfo info = builder();
    PyRef imports = PyRef::steal(PyList_New(0));
    PyRef references = PyRef::steal(PyDict_New());
    if (!imports || !references) return nullptr;
    for (const StubModuleRef& m : info.imports) {
        PyRef text = PyRef::steal(str(m));
        if (!text || PyList_Append(imports.get(), text.get()) != 0) return nullptr;
    }
    for (const auto& [name, module] : info.type_references) {
        PyRef text = PyRef::steal(str(module));
        if (!text || PyDict_SetItemString(references.get(), name.c_str(), text.get()) != 0) return nullptr;
    }
    // The list and the dict go in with "O" because their PyRefs still own a reference and release
    // it on return; the strings are made on the spot and go in with "N".
    return Py_BuildValue("{s:N,s:N,s:O,s:O}", "text", str(info.text), "defining_module",
                         info.defining_module ? str(*info.defining_module) : none(), "imports", imports.get(),
                         "type_references", references.get());
}

// A tuple (file, line, column); "I" reads an unsigned int, so line and column must be of that
// width.
PyObject* location(const StubLocation& l) { return Py_BuildValue("(NII)", str(l.file), l.line, l.column); }

// A missing deprecation gives None, while one that is present gives a dict in which since and note
// can still be None on their own.
PyObject* deprecation(const std::optional<StubDeprecation>& d) {
    if (!d) return none();
    return Py_BuildValue("{s:N,s:N}", "since", optional_str(d->since), "note", optional_str(d->note));
}

PyObject* parameter(const StubParameter& p) {
    // The pointer is tested before the call: a parameter without a default has no text function
    // and gives None.
    PyObject* default_text = p.default_text ? str(p.default_text()) : none();
    // Two cases end in None here: there is no function, or the function returns nothing. The flag
    // has_default_type_module keeps them apart, being True only in the second case and when a
    // module is named.
    std::optional<StubModuleRef> module = p.default_type_module ? p.default_type_module() : std::nullopt;
    // The kind is passed as the number of its enumerator, so the reader of the dict depends on the
    // order of that enum.
    return Py_BuildValue("{s:N,s:i,s:N,s:N,s:N,s:O}", "name", str(p.name), "kind", static_cast<int>(p.kind), "type",
                         type_info(p.type), "default", default_text, "default_type_module",
                         module ? str(*module) : none(), "has_default_type_module",
                         p.default_type_module ? Py_True : Py_False);
}

// The function str serves directly as the converter, since the items are already string views.
PyObject* rules(const std::vector<std::string_view>& names) { return list_of(names, str); }

PyObject* function(const StubFunctionRecord* r) {
    return Py_BuildValue("{s:N,s:N,s:N,s:N,s:N,s:N,s:N,s:O,s:N}", "name", str(r->name), "parameters",
                         list_of(r->parameters, parameter), "return_type", type_info(r->return_type), "doc",
                         str(r->doc), "module", optional_str(r->module), "deprecated", deprecation(r->deprecated),
                         "exempt_rules", rules(r->exempt_rules), "is_overload", r->is_overload ? Py_True : Py_False,
                         "location", location(r->location));
}

PyObject* method(const StubMethodEntry& m) {
    // Indexed by the value of the kind: 0 is an instance method, 1 a static one and 2 a
    // constructor. The texts must follow the order of the enum, and a new enumerator needs an
    // entry here to stay within the array.
    static constexpr const char* kKinds[] = {"instance", "static", "constructor"};
    return Py_BuildValue("{s:N,s:N,s:N,s:N,s:N,s:N,s:O,s:s}", "name", str(m.name), "parameters",
                         list_of(m.parameters, parameter), "return_type", type_info(m.return_type), "doc", str(m.doc),
                         "deprecated", deprecation(m.deprecated), "exempt_rules", rules(m.exempt_rules), "is_overload",
                         m.is_overload ? Py_True : Py_False, "kind", kKinds[static_cast<int>(m.kind)]);
}

PyObject* member(const StubMemberEntry& m) {
    return Py_BuildValue("{s:N,s:N,s:N,s:N}", "name", str(m.name), "type", type_info(m.type), "doc", str(m.doc),
                         "deprecated", deprecation(m.deprecated));
}

// Getters and setters share the member converter, so a property with both appears in two lists
// under its name. The class is named by class_identity, the same key that class_record writes,
// which lets a reader join the two.
PyObject* method_set(const StubMethodSetRecord* r) {
    return Py_BuildValue("{s:N,s:N,s:N,s:N,s:N}", "class_identity", str(r->class_identity()), "getters",
                         list_of(r->getters, member), "setters", list_of(r->setters, member), "methods",
                         list_of(r->methods, method), "location", location(r->location));
}

PyObject* class_record(const StubClassRecord* r) {
    // The bases are type builders, so type_info can convert them directly. The flags go out as one
    // integer that the reader has to take apart.
    return Py_BuildValue("{s:N,s:N,s:N,s:N,s:N,s:N,s:i,s:N}", "module", optional_str(r->module), "name", str(r->name),
                         "doc", str(r->doc), "attributes", list_of(r->attributes, member), "bases",
                         list_of(r->bases, type_info), "class_identity",
                         str(r->class_identity()), "flags", static_cast<int>(r->flags), "location",
                         location(r->location));
}

PyObject* enum_record(const StubEnumRecord* r) {
    // A variant is a pair (name, doc), not a dict as members and parameters are.
    auto variant = [](const StubEnumVariant& v) { return Py_BuildValue("(NN)", str(v.name), str(v.doc)); };
    return Py_BuildValue("{s:N,s:N,s:N,s:N,s:N,s:N}", "class_identity", str(r->class_identity()), "name", str(r->name),
                         "doc", str(r->doc), "variants", list_of(r->variants, variant), "module",
                         optional_str(r->module), "location", location(r->location));
}

PyObject* alias_record(const StubAliasRecord* r) {
    return Py_BuildValue("{s:N,s:N,s:N,s:N,s:N}", "name", str(r->name), "module", str(r->module), "type",
                         type_info(r->type), "doc", str(r->doc), "location", location(r->location));
}

PyObject* variable_record(const StubModuleVariableRecord* r) {
    return Py_BuildValue("{s:N,s:N,s:N,s:N}", "name", str(r->name), "module", str(r->module), "type",
                         type_info(r->type), "location", location(r->location));
}

PyObject* doc_record(const StubModuleDocRecord* r) {
    // The doc is a function here, called at this point, unlike the stored text of the other
    // records.
    return Py_BuildValue("{s:N,s:N,s:N}", "module", str(r->module), "doc", str(r->doc()), "location",
                         location(r->location));
}

PyObject* re_export_record(const StubReExportRecord* r) {
    // Without an item list the entry is None, which stays distinct from an empty list.
    return Py_BuildValue("{s:N,s:N,s:N,s:N}", "target", str(r->target), "source", str(r->source), "items",
                         r->items ? list_of(*r->items, str) : none(), "location", location(r->location));
}

PyObject* stub_records(PyObject*, PyObject*) {
    return guard<PyObject*>(nullptr, [&]() -> PyObject* {
        // The lists are built anew on each call and nothing is cached. If one of them fails, its
        // nullptr makes the whole result nullptr, so a caller does not receive a partial dict.
        return Py_BuildValue(
            "{s:N,s:N,s:N,s:N,s:N,s:N,s:N,s:N}", "functions", list_of(stub_function_records(), function),
            "method_sets", list_of(stub_method_set_records(), method_set), "classes",
            list_of(stub_class_records(), class_record), "enums", list_of(stub_enum_records(), enum_record),
            "aliases", list_of(stub_alias_records(), alias_record), "variables",
            list_of(stub_module_variable_records(), variable_record), "module_docs",
            list_of(stub_module_doc_records(), doc_record), "re_exports",
            list_of(stub_re_export_records(), re_export_record));
    });
}

PyMethodDef g_stub_probes[] = {
    {"stub_records", stub_records, METH_NOARGS, "The type-stub records, every text composed."},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

// The function objects keep pointing into g_stub_probes, so that table must stay static.
int add_stub_probes(PyObject* testing) { return PyModule_AddFunctions(testing, g_stub_probes); }

}  // namespace tovelin::python
