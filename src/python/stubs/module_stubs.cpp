// python/stubs/module_stubs.cpp - type-stub records of the package's modules themselves:
// the package's documentation, the module variable, the alias `DependentVar` and the
// re-exports that make the extension's members visible from `tovelin`.
#include "python/stub_types/api_type_texts.h"
#include "python/stub_types/stub_records.h"

namespace tovelin::python::stubs {

namespace {

// The variable belongs to the extension module; kPackageVersionReExportStub below lifts it into
// the package by listing its name in `items`, so a rename has to be made in both records.
const StubModuleVariableRecord kVersionStub{
    .name = "__version__", .module = kTovelinModule, .type = stub_type_str, .location = TOVELIN_STUB_HERE};
TOVELIN_REGISTER_STUB(kVersionStub);

const StubAliasRecord kDependentVarAliasStub{
    .name = "DependentVar",
    .module = kTovelinModule,
    .type = named_expr_type,
    .doc = "Deprecated alias of `NamedExpr`.",
    .location = TOVELIN_STUB_HERE,
};
TOVELIN_REGISTER_STUB(kDependentVarAliasStub);

// Handed to kPackageDocStub as a function, not as text, so the string is built when the record's
// `doc` is called. The leading newline, the four-space indent and the closing newline are part of
// the returned text.
std::string package_doc() {
    return "\n    Tovelin, a typed modelling language for mathematical optimisation: https://tovelin.readthedocs.io\n";
}
const StubModuleDocRecord kPackageDocStub{.module = "tovelin", .doc = package_doc, .location = TOVELIN_STUB_HERE};
TOVELIN_REGISTER_STUB(kPackageDocStub);

const StubReExportRecord kPackageReExportStub{
    .target = "tovelin", .source = kTovelinModule, .location = TOVELIN_STUB_HERE};
TOVELIN_REGISTER_STUB(kPackageReExportStub);
const StubReExportRecord kPackageCoreReExportStub{
    .target = "tovelin", .source = kCoreModule, .location = TOVELIN_STUB_HERE};
TOVELIN_REGISTER_STUB(kPackageCoreReExportStub);
// One target may appear in several records. This one names `__version__` explicitly: a Python star
// import leaves out names that begin with an underscore unless `__all__` lists them.
const StubReExportRecord kPackageVersionReExportStub{
    .target = "tovelin", .source = kTovelinModule, .items = std::vector<std::string_view>{"__version__"},
    .location = TOVELIN_STUB_HERE};
TOVELIN_REGISTER_STUB(kPackageVersionReExportStub);
const StubReExportRecord kTovelinCoreReExportStub{
    .target = kTovelinModule, .source = kCoreModule, .location = TOVELIN_STUB_HERE};
TOVELIN_REGISTER_STUB(kTovelinCoreReExportStub);
// Public submodules mirror the extension's tree: `tovelin.generation` takes its names from
// `tovelin._tovelin.generation`, and `size` and `value` below follow the same pattern.
const StubReExportRecord kGenerationReExportStub{
    .target = "tovelin.generation", .source = "tovelin._tovelin.generation", .location = TOVELIN_STUB_HERE};
TOVELIN_REGISTER_STUB(kGenerationReExportStub);
const StubReExportRecord kSizeReExportStub{
    .target = "tovelin.generation.size", .source = "tovelin._tovelin.generation.size", .location = TOVELIN_STUB_HERE};
TOVELIN_REGISTER_STUB(kSizeReExportStub);
const StubReExportRecord kValueReExportStub{
    .target = "tovelin.generation.value", .source = "tovelin._tovelin.generation.value",
    .location = TOVELIN_STUB_HERE};
TOVELIN_REGISTER_STUB(kValueReExportStub);

}  // namespace

}  // namespace tovelin::python::stubs
