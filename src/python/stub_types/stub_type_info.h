// python/stub_types/stub_type_info.h - annotation texts of the type-stub records.
//
// A type builder is a function without arguments that composes a fresh
// StubTypeInfo; the records hold builders, never finished texts. Class texts
// name their class through the last component of its module ("_core.Expression",
// "_tovelin.Problem"); builtins are written "builtins.int". Plain C++: the stub
// generator reaches these through the test build's `_testing` submodule.
#pragma once

#include <initializer_list>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace tovelin::python::stubs {

//! A dotted module name; the empty name stands for the module being described.
using StubModuleRef = std::string;

inline constexpr std::string_view kTovelinModule = "tovelin._tovelin";
inline constexpr std::string_view kCoreModule = "tovelin._tovelin._core";

struct StubTypeInfo {
    std::string text;
    //! Set only for a class of the module itself: the module that defines it.
    std::optional<StubModuleRef> defining_module;
    //! Modules the stub must import for `text` to resolve.
    std::set<StubModuleRef> imports;
    //! For each class of the module itself that `text` names, its module.
    std::map<std::string, StubModuleRef> type_references;

    bool operator==(const StubTypeInfo&) const = default;
};

using StubTypeBuilder = StubTypeInfo (*)();

//! "builtins." + name, importing "builtins".
StubTypeInfo stub_type_info_builtin(std::string_view name);
//! The last component of `module`, ".", `name`; the bare name when `module` is empty.
StubTypeInfo stub_type_info_class(std::string_view name, std::string_view module);
//! `text` as given, importing nothing ("type", "tuple", "None", "dict", "list", "bytes").
StubTypeInfo stub_type_info_bare(std::string_view text);
//! A text written as a Python annotation, with exactly the imports given and the
//! references from bare identifiers to their modules.
StubTypeInfo stub_type_info_annotation(std::string_view text, std::initializer_list<std::string_view> imports,
                                       std::initializer_list<std::pair<std::string_view, std::string_view>> references = {});
//! A bare identifier referring to `module` ("ExpressionFunction").
StubTypeInfo stub_type_info_reference(std::string_view name, std::string_view module);
//! "typing.Any", importing "typing".
StubTypeInfo stub_type_info_any();

//! a + " | " + b; nothing is merged or flattened.
StubTypeInfo join_stub_type_union(StubTypeInfo a, StubTypeInfo b);
StubTypeInfo join_stub_type_union(std::initializer_list<StubTypeBuilder> members);
//! "typing.Optional[T]".
StubTypeInfo stub_type_info_optional(StubTypeInfo inner);
//! The input form of a list: "typing.Sequence[T]".
StubTypeInfo stub_type_info_sequence(StubTypeInfo inner);
//! The output form of a list: "builtins.list[T]".
StubTypeInfo stub_type_info_list(StubTypeInfo inner);
//! The output form of a dictionary: "builtins.dict[K, V]".
StubTypeInfo stub_type_info_dict(StubTypeInfo key, StubTypeInfo value);
//! The input form of a dictionary: "typing.Mapping[K, V]", whose value type is
//! covariant, so that a dict of a narrower value type is accepted.
StubTypeInfo stub_type_info_mapping(StubTypeInfo key, StubTypeInfo value);
//! "tuple[A, B]", importing nothing of its own.
StubTypeInfo stub_type_info_pair(StubTypeInfo first, StubTypeInfo second);

StubTypeInfo stub_type_int();
StubTypeInfo stub_type_float();
StubTypeInfo stub_type_str();
StubTypeInfo stub_type_bool();

}  // namespace tovelin::python::stubs
