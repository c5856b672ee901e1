// python/stub_types/stub_records.cpp - the registries of the type-stub records.
#include "python/stub_types/stub_records.h"

namespace tovelin::python::stubs {

namespace {

// Constructed on first use, so that registrations from any file's static
// initialisers find their registry ready.
template <typename R>
std::vector<const R*>& registry() {
    // Each record type R gets its own vector, built when the first registrar or reader asks for
    // it. Only addresses are held, so a record must outlive its readers, as a namespace-scope
    // constant does until the program exits.
    static std::vector<const R*> records;
    return records;
}

}  // namespace

// Readers instantiate the same template as the registrars below and so reach the same vector. A
// kind without registrations gives an empty vector, not an error.
const std::vector<const StubFunctionRecord*>& stub_function_records() { return registry<StubFunctionRecord>(); }
const std::vector<const StubMethodSetRecord*>& stub_method_set_records() { return registry<StubMethodSetRecord>(); }
const std::vector<const StubClassRecord*>& stub_class_records() { return registry<StubClassRecord>(); }
const std::vector<const StubEnumRecord*>& stub_enum_records() { return registry<StubEnumRecord>(); }
const std::vector<const StubAliasRecord*>& stub_alias_records() { return registry<StubAliasRecord>(); }
const std::vector<const StubModuleVariableRecord*>& stub_module_variable_records() {
    return registry<StubModuleVariableRecord>();
}
const std::vector<const StubModuleDocRecord*>& stub_module_doc_records() { return registry<StubModuleDocRecord>(); }
const std::vector<const StubReExportRecord*>& stub_re_export_records() { return registry<StubReExportRecord>(); }

// The address of the argument is kept, never a copy, so the argument must be a named object with
// static storage; a temporary would bind to the const reference and then die. Nothing filters
// duplicates: registering one record twice lists it twice.
StubRegistrar::StubRegistrar(const StubFunctionRecord& r) { registry<StubFunctionRecord>().push_back(&r); }
StubRegistrar::StubRegistrar(const StubMethodSetRecord& r) { registry<StubMethodSetRecord>().push_back(&r); }
StubRegistrar::StubRegistrar(const StubClassRecord& r) { registry<StubClassRecord>().push_back(&r); }
StubRegistrar::StubRegistrar(const StubEnumRecord& r) { registry<StubEnumRecord>().push_back(&r); }
StubRegistrar::StubRegistrar(const StubAliasRecord& r) { registry<StubAliasRecord>().push_back(&r); }
StubRegistrar::StubRegistrar(const StubModuleVariableRecord& r) { registry<StubModuleVariableRecord>().push_back(&r); }
StubRegistrar::StubRegistrar(const StubModuleDocRecord& r) { registry<StubModuleDocRecord>().push_back(&r); }
StubRegistrar::StubRegistrar(const StubReExportRecord& r) { registry<StubReExportRecord>().push_back(&r); }

}  // namespace tovelin::python::stubs
