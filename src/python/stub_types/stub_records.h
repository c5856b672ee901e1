// python/stub_types/stub_records.h - the type-stub records and their registries.
//
// The module describes its own Python API in static records, one per function,
// overload variant, group of methods, class, enumeration, alias, module variable,
// module docstring and re-export. Each record is a constant registered at load
// time into the registry of its kind; adding needs no lock and the order of a
// registry carries no meaning. The records do not drive the API: nothing in the
// module proper reads them. The stub generator (scripts/gen-stubs) reads them
// through the test build's `_testing` submodule and writes the package's .pyi
// files; every record carries its source position, which orders the output.
//
//   const StubFunctionRecord kStreamStub{.name = "stream", ...};
//   TOVELIN_REGISTER_STUB(kStreamStub);
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "python/stub_types/stub_type_info.h"

namespace tovelin::python::stubs {

//! The text of a parameter's default (written, or computed from a Python object).
using StubTextFn = std::string (*)();
//! The defining module of a default's type (its output side), when it has one.
using StubModuleFn = std::optional<StubModuleRef> (*)();
//! The identity of a class: its module and name, dotted.
using StubClassIdentity = std::string_view (*)();

enum class StubParameterKind : uint8_t { PositionalOnly = 0, PositionalOrKeyword = 1, KeywordOnly = 2, VarPositional = 3 };
enum class StubMethodKind : uint8_t { Instance, Static, Constructor };

struct StubLocation {
    std::string_view file{};
    uint32_t line = 0;
    uint32_t column = 0;
};

//! `file` relative to the source root ("src/python/..."), for a stable position.
constexpr std::string_view stub_source_path(std::string_view file) {
    const size_t at = file.rfind("/src/");
    return at == std::string_view::npos ? file : file.substr(at + 1);
}
#define TOVELIN_STUB_HERE ::tovelin::python::stubs::StubLocation{::tovelin::python::stubs::stub_source_path(__FILE__), __LINE__, 0}

struct StubDeprecation {
    std::optional<std::string_view> since{};
    std::optional<std::string_view> note{};
};

struct StubParameter {
    std::string_view name{};
    StubParameterKind kind = StubParameterKind::PositionalOrKeyword;
    StubTypeBuilder type = nullptr;
    StubTextFn default_text = nullptr;          // null: required
    StubModuleFn default_type_module = nullptr;  // null: absent
};

struct StubFunctionRecord {
    std::string_view name{};
    std::vector<StubParameter> parameters{};
    StubTypeBuilder return_type = nullptr;
    std::string_view doc{};
    std::optional<std::string_view> module{};  // absent on overload variants
    std::optional<StubDeprecation> deprecated{};
    std::vector<std::string_view> exempt_rules{};
    bool is_overload = false;
    StubLocation location{};
};

struct StubMethodEntry {
    std::string_view name{};
    std::vector<StubParameter> parameters{};  // the receiver is not listed
    StubTypeBuilder return_type = nullptr;
    std::string_view doc{};
    std::optional<StubDeprecation> deprecated{};
    std::vector<std::string_view> exempt_rules{};
    bool is_overload = false;
    StubMethodKind kind = StubMethodKind::Instance;
};

//! A getter or setter.
struct StubMemberEntry {
    std::optional<StubDeprecation> deprecated{};
    std::string_view name{};
    StubTypeBuilder type = nullptr;
    std::string_view doc{};
};

struct StubMethodSetRecord {
    StubClassIdentity class_identity = nullptr;
    std::vector<StubMemberEntry> getters{};
    std::vector<StubMemberEntry> setters{};
    std::vector<StubMethodEntry> methods{};
    StubLocation location{};
};

//! Class flags: the first marks `Type`, the fifth the exception classes.
enum StubClassFlag : uint8_t { kStubTypeClass = 1 << 0, kStubExceptionClass = 1 << 4 };

struct StubClassRecord {
    std::optional<std::string_view> module{};
    std::string_view name{};
    std::string_view doc{};
    std::vector<StubMemberEntry> getters{};  // the members live in the method-set records
    std::vector<StubMemberEntry> setters{};
    //! Attributes that the module sets on each object (an exception's code): `name: type`.
    std::vector<StubMemberEntry> attributes{};
    std::vector<StubTypeBuilder> bases{};
    StubClassIdentity class_identity = nullptr;
    uint8_t flags = 0;
    StubLocation location{};
};

struct StubEnumVariant {
    std::string_view name{};
    std::string_view doc{};
};

struct StubEnumRecord {
    StubClassIdentity class_identity = nullptr;
    std::string_view name{};
    std::string_view doc{};
    std::vector<StubEnumVariant> variants{};
    std::optional<std::string_view> module{};
    StubLocation location{};
};

struct StubAliasRecord {
    std::string_view name{};
    std::string_view module{};
    StubTypeBuilder type = nullptr;
    std::string_view doc{};
    StubLocation location{};
};

struct StubModuleVariableRecord {
    std::string_view name{};
    std::string_view module{};
    StubTypeBuilder type = nullptr;
    StubLocation location{};
};

struct StubModuleDocRecord {
    std::string_view module{};
    StubTextFn doc = nullptr;
    StubLocation location{};
};

//! Members of `source` made visible from `target`: all of them, or the listed ones.
struct StubReExportRecord {
    std::string_view target{};
    std::string_view source{};
    std::optional<std::vector<std::string_view>> items{};
    StubLocation location{};
};

// The registries, one per record kind; filled before the module's entry runs.
const std::vector<const StubFunctionRecord*>& stub_function_records();
const std::vector<const StubMethodSetRecord*>& stub_method_set_records();
const std::vector<const StubClassRecord*>& stub_class_records();
const std::vector<const StubEnumRecord*>& stub_enum_records();
const std::vector<const StubAliasRecord*>& stub_alias_records();
const std::vector<const StubModuleVariableRecord*>& stub_module_variable_records();
const std::vector<const StubModuleDocRecord*>& stub_module_doc_records();
const std::vector<const StubReExportRecord*>& stub_re_export_records();

//! Adds one record to its registry; used by TOVELIN_REGISTER_STUB.
struct StubRegistrar {
    explicit StubRegistrar(const StubFunctionRecord& r);
    explicit StubRegistrar(const StubMethodSetRecord& r);
    explicit StubRegistrar(const StubClassRecord& r);
    explicit StubRegistrar(const StubEnumRecord& r);
    explicit StubRegistrar(const StubAliasRecord& r);
    explicit StubRegistrar(const StubModuleVariableRecord& r);
    explicit StubRegistrar(const StubModuleDocRecord& r);
    explicit StubRegistrar(const StubReExportRecord& r);
};

#define TOVELIN_STUB_CAT2(a, b) a##b
#define TOVELIN_STUB_CAT(a, b) TOVELIN_STUB_CAT2(a, b)
#define TOVELIN_REGISTER_STUB(record) \
    static const ::tovelin::python::stubs::StubRegistrar TOVELIN_STUB_CAT(tovelin_stub_, __COUNTER__) { record }

//! A class's share of a shared group of methods: one method-set record, registered.
#define TOVELIN_STUB_METHOD_GROUP(record, identity, group)                                        \
    const ::tovelin::python::stubs::StubMethodSetRecord record{                                   \
        .class_identity = identity, .methods = group, .location = TOVELIN_STUB_HERE};            \
    TOVELIN_REGISTER_STUB(record)

}  // namespace tovelin::python::stubs
