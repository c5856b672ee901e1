// python/stubs/module_stubs.cpp - type-stub records of the package's modules themselves:
// their documentation, the module variable, the alias `DependentVar` and the
// re-exports that make the extension's members visible from `tovelin`.
#include "python/stub_types/api_type_texts.h"
#include "python/stub_types/stub_records.h"

namespace tovelin::python::stubs {

namespace {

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

std::string package_doc() {
    return "\n    Tovelin, a typed modelling language for mathematical optimisation: https://tovelin.readthedocs.io\n";
}
std::string tovelin_doc() {
    return "The modelling language: module functions and the classes that build, check and compile problems.";
}
std::string core_doc() { return "Expressions, declarations and constraints of the modelling language."; }
std::string generation_doc() { return "Intervals of random instance data generation."; }
std::string size_doc() { return "Intervals of sizes."; }
std::string value_doc() { return "Intervals of values."; }

const StubModuleDocRecord kPackageDocStub{.module = "tovelin", .doc = package_doc, .location = TOVELIN_STUB_HERE};
TOVELIN_REGISTER_STUB(kPackageDocStub);
const StubModuleDocRecord kTovelinDocStub{.module = kTovelinModule, .doc = tovelin_doc, .location = TOVELIN_STUB_HERE};
TOVELIN_REGISTER_STUB(kTovelinDocStub);
const StubModuleDocRecord kCoreDocStub{.module = kCoreModule, .doc = core_doc, .location = TOVELIN_STUB_HERE};
TOVELIN_REGISTER_STUB(kCoreDocStub);
const StubModuleDocRecord kGenerationDocStub{
    .module = "tovelin._tovelin.generation", .doc = generation_doc, .location = TOVELIN_STUB_HERE};
TOVELIN_REGISTER_STUB(kGenerationDocStub);
const StubModuleDocRecord kSizeDocStub{
    .module = "tovelin._tovelin.generation.size", .doc = size_doc, .location = TOVELIN_STUB_HERE};
TOVELIN_REGISTER_STUB(kSizeDocStub);
const StubModuleDocRecord kValueDocStub{
    .module = "tovelin._tovelin.generation.value", .doc = value_doc, .location = TOVELIN_STUB_HERE};
TOVELIN_REGISTER_STUB(kValueDocStub);

const StubReExportRecord kPackageReExportStub{
    .target = "tovelin", .source = kTovelinModule, .location = TOVELIN_STUB_HERE};
TOVELIN_REGISTER_STUB(kPackageReExportStub);
const StubReExportRecord kPackageCoreReExportStub{
    .target = "tovelin", .source = kCoreModule, .location = TOVELIN_STUB_HERE};
TOVELIN_REGISTER_STUB(kPackageCoreReExportStub);
const StubReExportRecord kPackageVersionReExportStub{
    .target = "tovelin", .source = kTovelinModule, .items = std::vector<std::string_view>{"__version__"},
    .location = TOVELIN_STUB_HERE};
TOVELIN_REGISTER_STUB(kPackageVersionReExportStub);
const StubReExportRecord kTovelinCoreReExportStub{
    .target = kTovelinModule, .source = kCoreModule, .location = TOVELIN_STUB_HERE};
TOVELIN_REGISTER_STUB(kTovelinCoreReExportStub);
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
