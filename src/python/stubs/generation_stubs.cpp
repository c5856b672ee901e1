// python/stubs/generation_stubs.cpp - type-stub records of the interval functions of
// tovelin._tovelin.generation and its submodules `size` and `value`.
#include "python/stub_types/api_type_texts.h"
#include "python/stub_types/stub_records.h"

namespace tovelin::python::stubs {

namespace generation_stubs {
namespace {

using K = StubParameterKind;

// Describes the Python signatures of functions that return intervals, so that type stubs can be
// written for them; nothing here builds an interval. The same eight function names are repeated
// for three modules, with int or float bounds in `generation`, int bounds in `size` and float
// bounds in `value`, and with a return type to match. Each record is a namespace-scope constant
// followed by a registration line that hands it over. The records have internal linkage and no
// other use here, so a record without its registration line would go nowhere.
constexpr std::string_view kGenerationModule = "tovelin._tovelin.generation";
// Each path is spelled out in full instead of being built from `kGenerationModule`, so a rename of
// `generation` has to be made in all three strings. The module is what tells equal names apart,
// since `closed`, for example, is the `.name` of three records.
constexpr std::string_view kSizeModule = "tovelin._tovelin.generation.size";
constexpr std::string_view kValueModule = "tovelin._tovelin.generation.value";

// Joins the int and float stub types into the union used for bounds in `generation`. The records
// name this function without calling it, just as they do with `stub_type_int`, so they hold the
// function and the union is made when somebody calls it.
StubTypeInfo number_type() { return join_stub_type_union(stub_type_int(), stub_type_float()); }

// Neither bound has a default, so both are required, and their names are part of the Python
// interface: `closed(1, 2.5)` and `closed(lb=1, ub=2.5)` both fit. The designated initializers
// must keep the member order of the struct, and members left out, such as `.doc`, keep their
// defaults.
const StubFunctionRecord kGenerationClosedStub{
    .name = "closed",
    .parameters = {{"lb", K::PositionalOrKeyword, number_type}, {"ub", K::PositionalOrKeyword, number_type}},
    .return_type = interval_type,
    .module = kGenerationModule,
    .location = TOVELIN_STUB_HERE,
};
// Registration names the record, so it has to follow the definition. The record has static storage
// duration and therefore outlives the registration step.
TOVELIN_REGISTER_STUB(kGenerationClosedStub);
const StubFunctionRecord kGenerationOpenStub{
    .name = "open",
    .parameters = {{"lb", K::PositionalOrKeyword, number_type}, {"ub", K::PositionalOrKeyword, number_type}},
    .return_type = interval_type,
    .module = kGenerationModule,
    .location = TOVELIN_STUB_HERE,
};
TOVELIN_REGISTER_STUB(kGenerationOpenStub);
const StubFunctionRecord kGenerationClosedOpenStub{
    .name = "closed_open",
    .parameters = {{"lb", K::PositionalOrKeyword, number_type}, {"ub", K::PositionalOrKeyword, number_type}},
    .return_type = interval_type,
    .module = kGenerationModule,
    .location = TOVELIN_STUB_HERE,
};
TOVELIN_REGISTER_STUB(kGenerationClosedOpenStub);
const StubFunctionRecord kGenerationOpenClosedStub{
    .name = "open_closed",
    .parameters = {{"lb", K::PositionalOrKeyword, number_type}, {"ub", K::PositionalOrKeyword, number_type}},
    .return_type = interval_type,
    .module = kGenerationModule,
    .location = TOVELIN_STUB_HERE,
};
TOVELIN_REGISTER_STUB(kGenerationOpenClosedStub);
// The four forms with one bound call it `bd` in this module, so `greater_than(bd=3)` fits here.
// The `size` and `value` records of the same function call it `arg`.
const StubFunctionRecord kGenerationGreaterThanStub{
    .name = "greater_than",
    .parameters = {{"bd", K::PositionalOrKeyword, number_type}},
    .return_type = interval_type,
    .module = kGenerationModule,
    .location = TOVELIN_STUB_HERE,
};
TOVELIN_REGISTER_STUB(kGenerationGreaterThanStub);
const StubFunctionRecord kGenerationAtLeastStub{
    .name = "at_least",
    .parameters = {{"bd", K::PositionalOrKeyword, number_type}},
    .return_type = interval_type,
    .module = kGenerationModule,
    .location = TOVELIN_STUB_HERE,
};
TOVELIN_REGISTER_STUB(kGenerationAtLeastStub);
const StubFunctionRecord kGenerationLessThanStub{
    .name = "less_than",
    .parameters = {{"bd", K::PositionalOrKeyword, number_type}},
    .return_type = interval_type,
    .module = kGenerationModule,
    .location = TOVELIN_STUB_HERE,
};
TOVELIN_REGISTER_STUB(kGenerationLessThanStub);
const StubFunctionRecord kGenerationAtMostStub{
    .name = "at_most",
    .parameters = {{"bd", K::PositionalOrKeyword, number_type}},
    .return_type = interval_type,
    .module = kGenerationModule,
    .location = TOVELIN_STUB_HERE,
};
TOVELIN_REGISTER_STUB(kGenerationAtMostStub);
// Bounds are plain int from here on: a type checker takes `closed(1, 8)` but turns down
// `closed(1.5, 8)`, which the `generation` record accepts. A record copied from one module to
// another needs its parameter types, return type and module changed together.
const StubFunctionRecord kSizeClosedStub{
    .name = "closed",
    .parameters = {{"lb", K::PositionalOrKeyword, stub_type_int}, {"ub", K::PositionalOrKeyword, stub_type_int}},
    .return_type = size_interval_type,
    .module = kSizeModule,
    .location = TOVELIN_STUB_HERE,
};
TOVELIN_REGISTER_STUB(kSizeClosedStub);
const StubFunctionRecord kSizeOpenStub{
    .name = "open",
    .parameters = {{"lb", K::PositionalOrKeyword, stub_type_int}, {"ub", K::PositionalOrKeyword, stub_type_int}},
    .return_type = size_interval_type,
    .module = kSizeModule,
    .location = TOVELIN_STUB_HERE,
};
TOVELIN_REGISTER_STUB(kSizeOpenStub);
const StubFunctionRecord kSizeClosedOpenStub{
    .name = "closed_open",
    .parameters = {{"lb", K::PositionalOrKeyword, stub_type_int}, {"ub", K::PositionalOrKeyword, stub_type_int}},
    .return_type = size_interval_type,
    .module = kSizeModule,
    .location = TOVELIN_STUB_HERE,
};
TOVELIN_REGISTER_STUB(kSizeClosedOpenStub);
const StubFunctionRecord kSizeOpenClosedStub{
    .name = "open_closed",
    .parameters = {{"lb", K::PositionalOrKeyword, stub_type_int}, {"ub", K::PositionalOrKeyword, stub_type_int}},
    .return_type = size_interval_type,
    .module = kSizeModule,
    .location = TOVELIN_STUB_HERE,
};
TOVELIN_REGISTER_STUB(kSizeOpenClosedStub);
// The keyword is `arg` here and in `at_least`, so the stub describes `greater_than(arg=3)` and not
// `greater_than(bd=3)`.
const StubFunctionRecord kSizeGreaterThanStub{
    .name = "greater_than",
    .parameters = {{"arg", K::PositionalOrKeyword, stub_type_int}},
    .return_type = size_interval_type,
    .module = kSizeModule,
    .location = TOVELIN_STUB_HERE,
};
TOVELIN_REGISTER_STUB(kSizeGreaterThanStub);
const StubFunctionRecord kSizeAtLeastStub{
    .name = "at_least",
    .parameters = {{"arg", K::PositionalOrKeyword, stub_type_int}},
    .return_type = size_interval_type,
    .module = kSizeModule,
    .location = TOVELIN_STUB_HERE,
};
TOVELIN_REGISTER_STUB(kSizeAtLeastStub);
// The upper-bound pair, `less_than` and `at_most`, uses `bd` as in the parent module, so the
// keyword differs between the two halves of this group.
const StubFunctionRecord kSizeLessThanStub{
    .name = "less_than",
    .parameters = {{"bd", K::PositionalOrKeyword, stub_type_int}},
    .return_type = size_interval_type,
    .module = kSizeModule,
    .location = TOVELIN_STUB_HERE,
};
TOVELIN_REGISTER_STUB(kSizeLessThanStub);
const StubFunctionRecord kSizeAtMostStub{
    .name = "at_most",
    .parameters = {{"bd", K::PositionalOrKeyword, stub_type_int}},
    .return_type = size_interval_type,
    .module = kSizeModule,
    .location = TOVELIN_STUB_HERE,
};
TOVELIN_REGISTER_STUB(kSizeAtMostStub);
// Python's typing rules let an int stand where a float is declared, so `closed(0, 1.5)` fits this
// signature although int is not listed.
const StubFunctionRecord kValueClosedStub{
    .name = "closed",
    .parameters = {{"lb", K::PositionalOrKeyword, stub_type_float}, {"ub", K::PositionalOrKeyword, stub_type_float}},
    .return_type = value_interval_type,
    .module = kValueModule,
    .location = TOVELIN_STUB_HERE,
};
TOVELIN_REGISTER_STUB(kValueClosedStub);
const StubFunctionRecord kValueOpenStub{
    .name = "open",
    .parameters = {{"lb", K::PositionalOrKeyword, stub_type_float}, {"ub", K::PositionalOrKeyword, stub_type_float}},
    .return_type = value_interval_type,
    .module = kValueModule,
    .location = TOVELIN_STUB_HERE,
};
TOVELIN_REGISTER_STUB(kValueOpenStub);
const StubFunctionRecord kValueClosedOpenStub{
    .name = "closed_open",
    .parameters = {{"lb", K::PositionalOrKeyword, stub_type_float}, {"ub", K::PositionalOrKeyword, stub_type_float}},
    .return_type = value_interval_type,
    .module = kValueModule,
    .location = TOVELIN_STUB_HERE,
};
TOVELIN_REGISTER_STUB(kValueClosedOpenStub);
const StubFunctionRecord kValueOpenClosedStub{
    .name = "open_closed",
    .parameters = {{"lb", K::PositionalOrKeyword, stub_type_float}, {"ub", K::PositionalOrKeyword, stub_type_float}},
    .return_type = value_interval_type,
    .module = kValueModule,
    .location = TOVELIN_STUB_HERE,
};
TOVELIN_REGISTER_STUB(kValueOpenClosedStub);
// Same keyword split as in `size`: `arg` for this function and `at_least`, `bd` for the two that
// follow them.
const StubFunctionRecord kValueGreaterThanStub{
    .name = "greater_than",
    .parameters = {{"arg", K::PositionalOrKeyword, stub_type_float}},
    .return_type = value_interval_type,
    .module = kValueModule,
    .location = TOVELIN_STUB_HERE,
};
TOVELIN_REGISTER_STUB(kValueGreaterThanStub);
const StubFunctionRecord kValueAtLeastStub{
    .name = "at_least",
    .parameters = {{"arg", K::PositionalOrKeyword, stub_type_float}},
    .return_type = value_interval_type,
    .module = kValueModule,
    .location = TOVELIN_STUB_HERE,
};
TOVELIN_REGISTER_STUB(kValueAtLeastStub);
const StubFunctionRecord kValueLessThanStub{
    .name = "less_than",
    .parameters = {{"bd", K::PositionalOrKeyword, stub_type_float}},
    .return_type = value_interval_type,
    .module = kValueModule,
    .location = TOVELIN_STUB_HERE,
};
TOVELIN_REGISTER_STUB(kValueLessThanStub);
const StubFunctionRecord kValueAtMostStub{
    .name = "at_most",
    .parameters = {{"bd", K::PositionalOrKeyword, stub_type_float}},
    .return_type = value_interval_type,
    .module = kValueModule,
    .location = TOVELIN_STUB_HERE,
};
TOVELIN_REGISTER_STUB(kValueAtMostStub);

}  // namespace
}  // namespace generation_stubs

}  // namespace tovelin::python::stubs
