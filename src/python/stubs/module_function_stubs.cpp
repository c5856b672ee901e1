// python/stubs/module_function_stubs.cpp - type-stub records of the functions of tovelin._tovelin.
//
// A name with overload variants is written as overloads only; the variants that
// take a generator expression describe the decorated problem API, whose source
// rewriting turns such a call into the function form before the body runs.
#include "python/stub_types/api_type_texts.h"
#include "python/stub_types/stub_records.h"
#include "python/stubs/stub_defaults.h"

namespace tovelin::python::stubs {

namespace module_function_stubs {
namespace {

using K = StubParameterKind;

// Describes the Python signatures of the module-level functions so that type stubs can be written
// for them; no function is implemented or bound here. Each record is a constant that is registered
// right after its definition, and the registration line is its only way out of this translation
// unit. A name with several call forms has one record per form, all with the same `.name`, while
// the C++ constants differ by a numeric suffix. Records marked `.is_overload` leave `.module`
// unset, and those without the mark set it to `kModule`.
constexpr std::string_view kModule = kTovelinModule;
// Shared by the records whose parameter is `comprehension_type`, so one edit changes the text for
// all eight functions that accept a generator. The compiler joins the adjacent literals with
// nothing between them, so the space that ends each of the first two pieces is needed: without it
// the text would read `rewrites agenerator`. The view refers to a string literal, which lives for
// the whole program.
constexpr std::string_view kComprehensionDoc =
    "Valid only inside a function decorated with `Problem.update` or `Problem.define`: the decorator rewrites a "
    "generator expression written directly in the call before the function runs. Elsewhere a generator is "
    "refused; use one of the other forms.";

// An empty parameter list means the call takes no arguments, so anything the interface needs has
// to reach it some other way than through this signature. The declared int is the exit status
// mentioned in the doc text.
const StubFunctionRecord kMainStub{
    .name = "__main__",
    .parameters = {},
    .return_type = stub_type_int,
    .doc = "Run the Tovelin command-line interface and return its exit status.",
    .module = kModule,
    .location = TOVELIN_STUB_HERE,
};
TOVELIN_REGISTER_STUB(kMainStub);
// The result is a real Python bool, unlike the two-argument functions further down that return an
// expression, so it can be used directly in an `if`. With `any_type` on both sides, a type checker
// does not object to comparing unrelated objects.
const StubFunctionRecord kIsSameStub{
    .name = "is_same",
    .parameters = {{"src", K::PositionalOrKeyword, any_type}, {"dst", K::PositionalOrKeyword, any_type}},
    .return_type = stub_type_bool,
    .module = kModule,
    .location = TOVELIN_STUB_HERE,
};
TOVELIN_REGISTER_STUB(kIsSameStub);
// The return type is the parameter type of `from_protobuf`, and the reverse holds too, so
// `from_protobuf(to_protobuf(problem))` checks as a problem again. A change to either signature
// should keep the pair matched.
const StubFunctionRecord kToProtobufStub{
    .name = "to_protobuf",
    .parameters = {{"problem", K::PositionalOrKeyword, problem_type}},
    .return_type = bytes_type,
    .module = kModule,
    .location = TOVELIN_STUB_HERE,
};
TOVELIN_REGISTER_STUB(kToProtobufStub);
const StubFunctionRecord kFromProtobufStub{
    .name = "from_protobuf",
    .parameters = {{"buf", K::PositionalOrKeyword, bytes_type}},
    .return_type = problem_type,
    .module = kModule,
    .location = TOVELIN_STUB_HERE,
};
TOVELIN_REGISTER_STUB(kFromProtobufStub);
// The function comes first and the operand second, the same order as Python's built-in `map`. The
// result is one expression, not a Python iterator, and defining this name hides the built-in
// inside the stub module.
const StubFunctionRecord kMapStub{
    .name = "map",
    .parameters = {{"func", K::PositionalOrKeyword, expression_function_type},
                   {"arg", K::PositionalOrKeyword, expression_like_type}},
    .return_type = expression_type,
    .module = kModule,
    .location = TOVELIN_STUB_HERE,
};
TOVELIN_REGISTER_STUB(kMapStub);
// Has the same parameters and return type as `map`, so the signature alone does not tell a caller
// which one was used; a type checker will not notice if they are swapped.
const StubFunctionRecord kFlatMapStub{
    .name = "flat_map",
    .parameters = {{"func", K::PositionalOrKeyword, expression_function_type},
                   {"arg", K::PositionalOrKeyword, expression_like_type}},
    .return_type = expression_type,
    .module = kModule,
    .location = TOVELIN_STUB_HERE,
};
TOVELIN_REGISTER_STUB(kFlatMapStub);
// Both parameters have other names than in `map` (`predicate` and `operand` instead of `func` and
// `arg`), so keyword calls cannot be carried over from one to the other. The predicate has the
// same declared type as the function given to `map`, so the stub does not express that it should
// yield a condition.
const StubFunctionRecord kFilterStub{
    .name = "filter",
    .parameters = {{"predicate", K::PositionalOrKeyword, expression_function_type},
                   {"operand", K::PositionalOrKeyword, expression_like_type}},
    .return_type = expression_type,
    .module = kModule,
    .location = TOVELIN_STUB_HERE,
};
TOVELIN_REGISTER_STUB(kFilterStub);
// `axis` is keyword-only: `roll(a, 1, axis=0)` fits, while `roll(a, 1, 0)` does not. It may be
// left out because it has a default, whereas `shift` is required and accepts any type. This is
// also the only parameter entry in these records that fills in the fifth member; other entries
// with a default stop after the fourth.
const StubFunctionRecord kRollStub{
    .name = "roll",
    .parameters = {{"operand", K::PositionalOrKeyword, expression_like_type},
                   {"shift", K::PositionalOrKeyword, any_type},
                   {"axis", K::KeywordOnly, optional_int_type, default_none, no_default_module}},
    .return_type = expression_type,
    .module = kModule,
    .location = TOVELIN_STUB_HERE,
};
TOVELIN_REGISTER_STUB(kRollStub);
// The keyword is `array` here and in `indices`, but `operand` in `enumerate`, `unique` and
// `ndenumerate`. Since these parameters can be passed by name, making the names uniform would
// change the described interface.
const StubFunctionRecord kRowsStub{
    .name = "rows",
    .parameters = {{"array", K::PositionalOrKeyword, expression_like_type}},
    .return_type = expression_type,
    .module = kModule,
    .location = TOVELIN_STUB_HERE,
};
TOVELIN_REGISTER_STUB(kRowsStub);
const StubFunctionRecord kIndicesStub{
    .name = "indices",
    .parameters = {{"array", K::PositionalOrKeyword, expression_like_type}},
    .return_type = expression_type,
    .module = kModule,
    .location = TOVELIN_STUB_HERE,
};
TOVELIN_REGISTER_STUB(kIndicesStub);
const StubFunctionRecord kEnumerateStub{
    .name = "enumerate",
    .parameters = {{"operand", K::PositionalOrKeyword, expression_like_type}},
    .return_type = expression_type,
    .module = kModule,
    .location = TOVELIN_STUB_HERE,
};
TOVELIN_REGISTER_STUB(kEnumerateStub);
const StubFunctionRecord kUniqueStub{
    .name = "unique",
    .parameters = {{"operand", K::PositionalOrKeyword, expression_like_type}},
    .return_type = expression_type,
    .module = kModule,
    .location = TOVELIN_STUB_HERE,
};
TOVELIN_REGISTER_STUB(kUniqueStub);
const StubFunctionRecord kNdenumerateStub{
    .name = "ndenumerate",
    .parameters = {{"operand", K::PositionalOrKeyword, expression_like_type}},
    .return_type = expression_type,
    .module = kModule,
    .location = TOVELIN_STUB_HERE,
};
TOVELIN_REGISTER_STUB(kNdenumerateStub);
// `keys`, `values` and `items` name their argument `dictionary`, yet its declared type is the
// general `expression_like_type`. The stub therefore does not stop a caller from passing an
// expression that is not a dictionary.
const StubFunctionRecord kKeysStub{
    .name = "keys",
    .parameters = {{"dictionary", K::PositionalOrKeyword, expression_like_type}},
    .return_type = expression_type,
    .module = kModule,
    .location = TOVELIN_STUB_HERE,
};
TOVELIN_REGISTER_STUB(kKeysStub);
const StubFunctionRecord kValuesStub{
    .name = "values",
    .parameters = {{"dictionary", K::PositionalOrKeyword, expression_like_type}},
    .return_type = expression_type,
    .module = kModule,
    .location = TOVELIN_STUB_HERE,
};
TOVELIN_REGISTER_STUB(kValuesStub);
const StubFunctionRecord kItemsStub{
    .name = "items",
    .parameters = {{"dictionary", K::PositionalOrKeyword, expression_like_type}},
    .return_type = expression_type,
    .module = kModule,
    .location = TOVELIN_STUB_HERE,
};
TOVELIN_REGISTER_STUB(kItemsStub);
// `VarPositional` describes `*sets`, so `product(a, b, c)` fits with any number of arguments, even
// none, and `sets=` cannot be used as a keyword. `any_type` applies to each argument separately.
const StubFunctionRecord kProductStub{
    .name = "product",
    .parameters = {{"sets", K::VarPositional, any_type}},
    .return_type = expression_type,
    .module = kModule,
    .location = TOVELIN_STUB_HERE,
};
TOVELIN_REGISTER_STUB(kProductStub);
// Takes a category label and not a general expression, so `count` is not a counterpart of `sum`
// for counting the elements of an operand.
const StubFunctionRecord kCountStub{
    .name = "count",
    .parameters = {{"category_label", K::PositionalOrKeyword, category_label_type}},
    .return_type = expression_type,
    .module = kModule,
    .location = TOVELIN_STUB_HERE,
};
TOVELIN_REGISTER_STUB(kCountStub);
// First of a run of one-argument functions, ending with `bnot`, that share one shape: a required
// `expr` in, an expression out. They describe symbolic operations, so even `abs(-3)` is typed as
// an expression and not as a number. A new function of this kind needs only a copy with its own
// constant and `.name`.
const StubFunctionRecord kAbsStub{
    .name = "abs",
    .parameters = {{"expr", K::PositionalOrKeyword, expression_like_type}},
    .return_type = expression_type,
    .module = kModule,
    .location = TOVELIN_STUB_HERE,
};
TOVELIN_REGISTER_STUB(kAbsStub);
const StubFunctionRecord kCeilStub{
    .name = "ceil",
    .parameters = {{"expr", K::PositionalOrKeyword, expression_like_type}},
    .return_type = expression_type,
    .module = kModule,
    .location = TOVELIN_STUB_HERE,
};
TOVELIN_REGISTER_STUB(kCeilStub);
const StubFunctionRecord kFloorStub{
    .name = "floor",
    .parameters = {{"expr", K::PositionalOrKeyword, expression_like_type}},
    .return_type = expression_type,
    .module = kModule,
    .location = TOVELIN_STUB_HERE,
};
TOVELIN_REGISTER_STUB(kFloorStub);
// The base is part of the function name here and in `log10` and `ln`; none of the three takes a
// base argument as Python's `math.log` does.
const StubFunctionRecord kLog2Stub{
    .name = "log2",
    .parameters = {{"expr", K::PositionalOrKeyword, expression_like_type}},
    .return_type = expression_type,
    .module = kModule,
    .location = TOVELIN_STUB_HERE,
};
TOVELIN_REGISTER_STUB(kLog2Stub);
const StubFunctionRecord kLog10Stub{
    .name = "log10",
    .parameters = {{"expr", K::PositionalOrKeyword, expression_like_type}},
    .return_type = expression_type,
    .module = kModule,
    .location = TOVELIN_STUB_HERE,
};
TOVELIN_REGISTER_STUB(kLog10Stub);
const StubFunctionRecord kLnStub{
    .name = "ln",
    .parameters = {{"expr", K::PositionalOrKeyword, expression_like_type}},
    .return_type = expression_type,
    .module = kModule,
    .location = TOVELIN_STUB_HERE,
};
TOVELIN_REGISTER_STUB(kLnStub);
const StubFunctionRecord kCosStub{
    .name = "cos",
    .parameters = {{"expr", K::PositionalOrKeyword, expression_like_type}},
    .return_type = expression_type,
    .module = kModule,
    .location = TOVELIN_STUB_HERE,
};
TOVELIN_REGISTER_STUB(kCosStub);
const StubFunctionRecord kSinStub{
    .name = "sin",
    .parameters = {{"expr", K::PositionalOrKeyword, expression_like_type}},
    .return_type = expression_type,
    .module = kModule,
    .location = TOVELIN_STUB_HERE,
};
TOVELIN_REGISTER_STUB(kSinStub);
const StubFunctionRecord kTanStub{
    .name = "tan",
    .parameters = {{"expr", K::PositionalOrKeyword, expression_like_type}},
    .return_type = expression_type,
    .module = kModule,
    .location = TOVELIN_STUB_HERE,
};
TOVELIN_REGISTER_STUB(kTanStub);
const StubFunctionRecord kCoshStub{
    .name = "cosh",
    .parameters = {{"expr", K::PositionalOrKeyword, expression_like_type}},
    .return_type = expression_type,
    .module = kModule,
    .location = TOVELIN_STUB_HERE,
};
TOVELIN_REGISTER_STUB(kCoshStub);
const StubFunctionRecord kSinhStub{
    .name = "sinh",
    .parameters = {{"expr", K::PositionalOrKeyword, expression_like_type}},
    .return_type = expression_type,
    .module = kModule,
    .location = TOVELIN_STUB_HERE,
};
TOVELIN_REGISTER_STUB(kSinhStub);
const StubFunctionRecord kTanhStub{
    .name = "tanh",
    .parameters = {{"expr", K::PositionalOrKeyword, expression_like_type}},
    .return_type = expression_type,
    .module = kModule,
    .location = TOVELIN_STUB_HERE,
};
TOVELIN_REGISTER_STUB(kTanhStub);
// The inverse functions use the short spellings of Python's `math` module, such as `acos`, and not
// NumPy's `arccos`.
const StubFunctionRecord kAcosStub{
    .name = "acos",
    .parameters = {{"expr", K::PositionalOrKeyword, expression_like_type}},
    .return_type = expression_type,
    .module = kModule,
    .location = TOVELIN_STUB_HERE,
};
TOVELIN_REGISTER_STUB(kAcosStub);
const StubFunctionRecord kAsinStub{
    .name = "asin",
    .parameters = {{"expr", K::PositionalOrKeyword, expression_like_type}},
    .return_type = expression_type,
    .module = kModule,
    .location = TOVELIN_STUB_HERE,
};
TOVELIN_REGISTER_STUB(kAsinStub);
const StubFunctionRecord kAtanStub{
    .name = "atan",
    .parameters = {{"expr", K::PositionalOrKeyword, expression_like_type}},
    .return_type = expression_type,
    .module = kModule,
    .location = TOVELIN_STUB_HERE,
};
TOVELIN_REGISTER_STUB(kAtanStub);
const StubFunctionRecord kAcoshStub{
    .name = "acosh",
    .parameters = {{"expr", K::PositionalOrKeyword, expression_like_type}},
    .return_type = expression_type,
    .module = kModule,
    .location = TOVELIN_STUB_HERE,
};
TOVELIN_REGISTER_STUB(kAcoshStub);
const StubFunctionRecord kAsinhStub{
    .name = "asinh",
    .parameters = {{"expr", K::PositionalOrKeyword, expression_like_type}},
    .return_type = expression_type,
    .module = kModule,
    .location = TOVELIN_STUB_HERE,
};
TOVELIN_REGISTER_STUB(kAsinhStub);
const StubFunctionRecord kAtanhStub{
    .name = "atanh",
    .parameters = {{"expr", K::PositionalOrKeyword, expression_like_type}},
    .return_type = expression_type,
    .module = kModule,
    .location = TOVELIN_STUB_HERE,
};
TOVELIN_REGISTER_STUB(kAtanhStub);
const StubFunctionRecord kExpStub{
    .name = "exp",
    .parameters = {{"expr", K::PositionalOrKeyword, expression_like_type}},
    .return_type = expression_type,
    .module = kModule,
    .location = TOVELIN_STUB_HERE,
};
TOVELIN_REGISTER_STUB(kExpStub);
const StubFunctionRecord kNegStub{
    .name = "neg",
    .parameters = {{"expr", K::PositionalOrKeyword, expression_like_type}},
    .return_type = expression_type,
    .module = kModule,
    .location = TOVELIN_STUB_HERE,
};
TOVELIN_REGISTER_STUB(kNegStub);
const StubFunctionRecord kSqrtStub{
    .name = "sqrt",
    .parameters = {{"expr", K::PositionalOrKeyword, expression_like_type}},
    .return_type = expression_type,
    .module = kModule,
    .location = TOVELIN_STUB_HERE,
};
TOVELIN_REGISTER_STUB(kSqrtStub);
// Last of the one-argument group; the bitwise functions with two operands, `band`, `bor` and
// `xor`, follow after `diff`.
const StubFunctionRecord kBnotStub{
    .name = "bnot",
    .parameters = {{"expr", K::PositionalOrKeyword, expression_like_type}},
    .return_type = expression_type,
    .module = kModule,
    .location = TOVELIN_STUB_HERE,
};
TOVELIN_REGISTER_STUB(kBnotStub);
// The two-operand functions require both `lhs` and `rhs`. Passing them by name allows either
// order, so `diff(rhs=b, lhs=a)` is the same call as `diff(a, b)`, which matters wherever the
// operands cannot be exchanged.
const StubFunctionRecord kDiffStub{
    .name = "diff",
    .parameters = {{"lhs", K::PositionalOrKeyword, expression_like_type},
                   {"rhs", K::PositionalOrKeyword, expression_like_type}},
    .return_type = expression_type,
    .module = kModule,
    .location = TOVELIN_STUB_HERE,
};
TOVELIN_REGISTER_STUB(kDiffStub);
const StubFunctionRecord kBandStub{
    .name = "band",
    .parameters = {{"lhs", K::PositionalOrKeyword, expression_like_type},
                   {"rhs", K::PositionalOrKeyword, expression_like_type}},
    .return_type = expression_type,
    .module = kModule,
    .location = TOVELIN_STUB_HERE,
};
TOVELIN_REGISTER_STUB(kBandStub);
const StubFunctionRecord kBorStub{
    .name = "bor",
    .parameters = {{"lhs", K::PositionalOrKeyword, expression_like_type},
                   {"rhs", K::PositionalOrKeyword, expression_like_type}},
    .return_type = expression_type,
    .module = kModule,
    .location = TOVELIN_STUB_HERE,
};
TOVELIN_REGISTER_STUB(kBorStub);
const StubFunctionRecord kXorStub{
    .name = "xor",
    .parameters = {{"lhs", K::PositionalOrKeyword, expression_like_type},
                   {"rhs", K::PositionalOrKeyword, expression_like_type}},
    .return_type = expression_type,
    .module = kModule,
    .location = TOVELIN_STUB_HERE,
};
TOVELIN_REGISTER_STUB(kXorStub);
// Covers `sum(f(i) for i in s)`, where the generator is the sole argument. The three `sum` records
// are alternatives for one Python function, and each must be marked as an overload, or the stub
// would hold competing plain definitions of the same name.
const StubFunctionRecord kSumStub{
    .name = "sum",
    .parameters = {{"x", K::PositionalOrKeyword, comprehension_type}},
    .return_type = expression_type,
    .doc = kComprehensionDoc,
    .is_overload = true,
    .location = TOVELIN_STUB_HERE,
};
TOVELIN_REGISTER_STUB(kSumStub);
// Covers `sum(a)` and `sum(a, axis=0)`. Unlike in `roll`, `axis` may also be given by position
// here, and its type is an optional expression instead of an optional int.
const StubFunctionRecord kSumStub2{
    .name = "sum",
    .parameters = {{"operand", K::PositionalOrKeyword, expression_like_type},
                   {"axis", K::PositionalOrKeyword, optional_expression_like_type, default_none}},
    .return_type = expression_type,
    .is_overload = true,
    .location = TOVELIN_STUB_HERE,
};
TOVELIN_REGISTER_STUB(kSumStub2);
// Covers `sum(i, f)`, with an index and a function of it. The keyword `operand` changes meaning
// between forms: in the previous one it is the first argument and an expression, here it is the
// second argument and a function.
const StubFunctionRecord kSumStub3{
    .name = "sum",
    .parameters = {{"index", K::PositionalOrKeyword, expression_like_type},
                   {"operand", K::PositionalOrKeyword, expression_function_type}},
    .return_type = expression_type,
    .is_overload = true,
    .location = TOVELIN_STUB_HERE,
};
TOVELIN_REGISTER_STUB(kSumStub3);
// The three `prod` records repeat the forms of `sum` with the same parameter names, types and
// order. A change to one family has to be made in the other as well if the two are to stay
// interchangeable for callers.
const StubFunctionRecord kProdStub{
    .name = "prod",
    .parameters = {{"x", K::PositionalOrKeyword, comprehension_type}},
    .return_type = expression_type,
    .doc = kComprehensionDoc,
    .is_overload = true,
    .location = TOVELIN_STUB_HERE,
};
TOVELIN_REGISTER_STUB(kProdStub);
const StubFunctionRecord kProdStub2{
    .name = "prod",
    .parameters = {{"operand", K::PositionalOrKeyword, expression_like_type},
                   {"axis", K::PositionalOrKeyword, optional_expression_like_type, default_none}},
    .return_type = expression_type,
    .is_overload = true,
    .location = TOVELIN_STUB_HERE,
};
TOVELIN_REGISTER_STUB(kProdStub2);
// The index comes before the function, as in `sum`. `genarray` and `gendict` below take the
// function first, so the two orders are easy to mix up.
const StubFunctionRecord kProdStub3{
    .name = "prod",
    .parameters = {{"index", K::PositionalOrKeyword, expression_like_type},
                   {"operand", K::PositionalOrKeyword, expression_function_type}},
    .return_type = expression_type,
    .is_overload = true,
    .location = TOVELIN_STUB_HERE,
};
TOVELIN_REGISTER_STUB(kProdStub3);
// The generator form of `genarray` is marked as an overload, while the function form after it is a
// plain record with a module. `gendict`, `stream` and `set` are split the same way.
const StubFunctionRecord kGenarrayStub{
    .name = "genarray",
    .parameters = {{"x", K::PositionalOrKeyword, comprehension_type}},
    .return_type = expression_type,
    .doc = kComprehensionDoc,
    .is_overload = true,
    .location = TOVELIN_STUB_HERE,
};
TOVELIN_REGISTER_STUB(kGenarrayStub);
// The function is followed by `shape`, which has a type of its own, `genarray_shape_type`, and no
// default. The size of the array is thus always stated by the caller in this form, as in
// `genarray(f, shape)`.
const StubFunctionRecord kGenarrayStub2{
    .name = "genarray",
    .parameters = {{"func", K::PositionalOrKeyword, expression_function_type},
                   {"shape", K::PositionalOrKeyword, genarray_shape_type}},
    .return_type = expression_type,
    .module = kModule,
    .location = TOVELIN_STUB_HERE,
};
TOVELIN_REGISTER_STUB(kGenarrayStub2);
const StubFunctionRecord kGendictStub{
    .name = "gendict",
    .parameters = {{"x", K::PositionalOrKeyword, comprehension_type}},
    .return_type = expression_type,
    .doc = kComprehensionDoc,
    .is_overload = true,
    .location = TOVELIN_STUB_HERE,
};
TOVELIN_REGISTER_STUB(kGendictStub);
// Parallel to `genarray`, with `keys` in place of `shape`. The keys are an ordinary
// expression-like value, and the parameter has nothing to do with the `keys` function described
// above beyond the name.
const StubFunctionRecord kGendictStub2{
    .name = "gendict",
    .parameters = {{"func", K::PositionalOrKeyword, expression_function_type},
                   {"keys", K::PositionalOrKeyword, expression_like_type}},
    .return_type = expression_type,
    .module = kModule,
    .location = TOVELIN_STUB_HERE,
};
TOVELIN_REGISTER_STUB(kGendictStub2);
// The generator form returns the same `expression_type` as the operand form, so code that uses the
// result is typed alike whichever form produced it.
const StubFunctionRecord kStreamStub{
    .name = "stream",
    .parameters = {{"x", K::PositionalOrKeyword, comprehension_type}},
    .return_type = expression_type,
    .doc = kComprehensionDoc,
    .is_overload = true,
    .location = TOVELIN_STUB_HERE,
};
TOVELIN_REGISTER_STUB(kStreamStub);
// Takes exactly one operand. The signature equals that of the operand form of `set`, so a call
// moved from there needs only the new function name.
const StubFunctionRecord kStreamStub2{
    .name = "stream",
    .parameters = {{"operand", K::PositionalOrKeyword, expression_like_type}},
    .return_type = expression_type,
    .module = kModule,
    .location = TOVELIN_STUB_HERE,
};
TOVELIN_REGISTER_STUB(kStreamStub2);
// Defining `set` hides the built-in type of that name inside the stub module, so an annotation
// there that means the built-in has to reach it by another route, such as `builtins.set`. This
// generator form carries no deprecation; only the operand form below does.
const StubFunctionRecord kSetStub{
    .name = "set",
    .parameters = {{"x", K::PositionalOrKeyword, comprehension_type}},
    .return_type = expression_type,
    .doc = kComprehensionDoc,
    .is_overload = true,
    .location = TOVELIN_STUB_HERE,
};
TOVELIN_REGISTER_STUB(kSetStub);
// The only record here with `.deprecated`. The notice belongs to this call form: `set(a)` is
// described as deprecated since 2.8.0 and the note sends the caller to `stream(a)`, which has the
// same parameter and return type.
const StubFunctionRecord kSetStub2{
    .name = "set",
    .parameters = {{"operand", K::PositionalOrKeyword, expression_like_type}},
    .return_type = expression_type,
    .module = kModule,
    .deprecated = StubDeprecation{.since = "2.8.0", .note = "use tovelin.stream instead"},
    .location = TOVELIN_STUB_HERE,
};
TOVELIN_REGISTER_STUB(kSetStub2);
// `min` lists its two-operand form first and its generator form last, the other way round from
// `sum`. Type checkers try overloads in the order in which they are written, so the order of these
// records can matter if it is kept in the stub.
const StubFunctionRecord kMinStub{
    .name = "min",
    .parameters = {{"lhs", K::PositionalOrKeyword, expression_like_type},
                   {"rhs", K::PositionalOrKeyword, expression_like_type}},
    .return_type = expression_type,
    .is_overload = true,
    .location = TOVELIN_STUB_HERE,
};
TOVELIN_REGISTER_STUB(kMinStub);
// `min(a)` can only mean this form, since the first one needs two operands. For two positional
// arguments both may fit, so a caller who means an axis is clearer with `min(a, axis=0)`, which
// rules the two-operand form out by its keyword.
const StubFunctionRecord kMinStub2{
    .name = "min",
    .parameters = {{"operand", K::PositionalOrKeyword, expression_like_type},
                   {"axis", K::PositionalOrKeyword, optional_expression_like_type, default_none}},
    .return_type = expression_type,
    .is_overload = true,
    .location = TOVELIN_STUB_HERE,
};
TOVELIN_REGISTER_STUB(kMinStub2);
// Uses the same shared doc text as the other generator forms, so the limit to decorated functions
// applies to `min(f(i) for i in s)` too. The two forms above carry no such note.
const StubFunctionRecord kMinStub3{
    .name = "min",
    .parameters = {{"x", K::PositionalOrKeyword, comprehension_type}},
    .return_type = expression_type,
    .doc = kComprehensionDoc,
    .is_overload = true,
    .location = TOVELIN_STUB_HERE,
};
TOVELIN_REGISTER_STUB(kMinStub3);
// The three `max` records match those of `min` in parameters, defaults and order, so a change to
// one of the families normally belongs in both.
const StubFunctionRecord kMaxStub{
    .name = "max",
    .parameters = {{"lhs", K::PositionalOrKeyword, expression_like_type},
                   {"rhs", K::PositionalOrKeyword, expression_like_type}},
    .return_type = expression_type,
    .is_overload = true,
    .location = TOVELIN_STUB_HERE,
};
TOVELIN_REGISTER_STUB(kMaxStub);
// The default makes `axis` optional, which lets `max(a)` work with one operand; the form above has
// no default for `rhs` and so cannot match that call.
const StubFunctionRecord kMaxStub2{
    .name = "max",
    .parameters = {{"operand", K::PositionalOrKeyword, expression_like_type},
                   {"axis", K::PositionalOrKeyword, optional_expression_like_type, default_none}},
    .return_type = expression_type,
    .is_overload = true,
    .location = TOVELIN_STUB_HERE,
};
TOVELIN_REGISTER_STUB(kMaxStub2);
const StubFunctionRecord kMaxStub3{
    .name = "max",
    .parameters = {{"x", K::PositionalOrKeyword, comprehension_type}},
    .return_type = expression_type,
    .doc = kComprehensionDoc,
    .is_overload = true,
    .location = TOVELIN_STUB_HERE,
};
TOVELIN_REGISTER_STUB(kMaxStub3);
// The single-argument form needs a record of its own because its argument is the end of the range:
// `range(5)` binds 5 to `stop`. In the next form the first positional argument is `start`.
const StubFunctionRecord kRangeStub{
    .name = "range",
    .parameters = {{"stop", K::PositionalOrKeyword, expression_like_type}},
    .return_type = expression_type,
    .is_overload = true,
    .location = TOVELIN_STUB_HERE,
};
TOVELIN_REGISTER_STUB(kRangeStub);
// `range(2, 5)` gives `start` 2 and `stop` 5, and `step` falls back to `default_one`. Both `start`
// and `stop` are required, so a call with one argument cannot match this form and the two
// overloads do not overlap.
const StubFunctionRecord kRangeStub2{
    .name = "range",
    .parameters = {{"start", K::PositionalOrKeyword, expression_like_type},
                   {"stop", K::PositionalOrKeyword, expression_like_type},
                   {"step", K::PositionalOrKeyword, expression_like_type, default_one}},
    .return_type = expression_type,
    .is_overload = true,
    .location = TOVELIN_STUB_HERE,
};
TOVELIN_REGISTER_STUB(kRangeStub2);
// The function itself, `range(*args)`, after the forms it documents.
const StubFunctionRecord kRangePlainStub{
    .name = "range",
    .parameters = {{"args", K::VarPositional, any_type}},
    .return_type = expression_type,
    .module = kModule,
    .location = TOVELIN_STUB_HERE,
};
// Taken alone, `*args` with any type would accept `range()` or four arguments, so the limits on
// number and type of arguments are stated only by the two overloads. This record, in turn, is the
// one of the three that carries the module.
TOVELIN_REGISTER_STUB(kRangePlainStub);

}  // namespace
}  // namespace module_function_stubs

}  // namespace tovelin::python::stubs
