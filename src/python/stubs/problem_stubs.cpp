// python/stubs/problem_stubs.cpp - type-stub records of the classes of tovelin._tovelin.
//
// `Problem` with its declarators, `DecoratedProblem` (the protocol that describes
// the problem parameter of a decorated function), `Namespace`, `Compiler`,
// `ConstraintDetectionConfig`, `DesugaredProblemBuilder`, `Type`, the exceptions
// and the enumeration `ConstraintHintName`.
#include <initializer_list>
#include <string_view>
#include <utility>
#include <vector>

#include "python/stub_types/api_type_texts.h"
#include "python/stub_types/stub_records.h"
#include "python/stubs/stub_defaults.h"

namespace tovelin::python::stubs {

namespace problem_stubs {
namespace {

using K = StubParameterKind;

// Used for the `.module` field of the class and enumeration records below. The identity functions
// spell the module path out in full, so a change of the module's name has to reach them as well.
constexpr std::string_view kModule = kTovelinModule;

// The identity functions are the link between a class record and its method sets: both store the
// same function in `class_identity`, so a class and members registered in separate records can be
// matched by the path it returns. Each path is the module path plus the Python class name and has
// to agree with the `.name` of the class record. The views point at string literals, which live as
// long as the program, so returning them by value leaves nothing dangling.
std::string_view type_identity() { return "tovelin._tovelin.Type"; }
std::string_view modeling_error_identity() { return "tovelin._tovelin.ModelingError"; }
std::string_view compile_error_identity() { return "tovelin._tovelin.CompileError"; }
std::string_view protobuf_error_identity() { return "tovelin._tovelin.ProtobufError"; }
// The full path keeps this class apart from Python's builtin `TypeError`. The two are distinct:
// the class record below gives `Exception` as its base, not the builtin of the same name.
std::string_view type_error_identity() { return "tovelin._tovelin.TypeError"; }
std::string_view constraint_hint_name_identity() { return "tovelin._tovelin.ConstraintHintName"; }
std::string_view desugared_problem_builder_identity() { return "tovelin._tovelin.DesugaredProblemBuilder"; }
std::string_view problem_identity() { return "tovelin._tovelin.Problem"; }
std::string_view decorated_problem_identity() { return "tovelin._tovelin.DecoratedProblem"; }
std::string_view namespace_identity() { return "tovelin._tovelin.Namespace"; }
std::string_view compiler_identity() { return "tovelin._tovelin.Compiler"; }
std::string_view constraint_detection_config_identity() { return "tovelin._tovelin.ConstraintDetectionConfig"; }

// The base of the four exception records. They store the function itself in `bases`, so the type
// info is built only when that function is called, not while the records are initialised.
StubTypeInfo exception_base() { return stub_type_info_builtin("Exception"); }
// Set on every exception that the module raises.
const std::vector<StubMemberEntry> kExceptionAttributes{
    {.name = "error_code", .type = stub_type_str, .doc = "The code of the error, e.g. \"E-TE0511\"."},
    {.name = "doc_url", .type = stub_type_str, .doc = "The address of the error code's documentation page."},
};
// Makes `DecoratedProblem` a structural type for type checkers: an object matches a protocol by
// having its members, without inheriting from it. The second argument lists the module that the
// annotation text refers to, so the two have to be changed together.
StubTypeInfo protocol_base() { return stub_type_info_annotation("typing.Protocol", {"typing"}); }
// Shared by the methods that give a whole instance: `eval` and `generate_random_instance` on both
// problem classes, and `Compiler.eval_problem`. A change here alters the signatures of all of
// them.
StubTypeInfo vesk_instance_type() { return stub_type_info_annotation("vesk.v1.Instance", {"vesk.v1", "builtins"}); }
// Serves both the `constraint_hints` getter and `default_hints` of ConstraintDetectionConfig, so
// the two are described with the same list type. The element type is passed as a finished value,
// hence the call, whereas record fields take the function.
StubTypeInfo hint_name_list_type() { return stub_type_info_list(constraint_hint_name_type()); }

// A second way to describe `str`, built from the bare name. It is used for `name` in the
// `Constraint` and `Placeholder` overloads of `Problem`, in the third `Constraint` overload of
// `DecoratedProblem` and in `Compiler.get_decision_variable_by_name`; the remaining string
// parameters use stub_type_str.
StubTypeInfo str_annotation() { return stub_type_info_bare("str"); }
// Used for `jagged` in the `Placeholder` overloads of `Problem`, where it goes with default_false.
// Elsewhere `jagged` is written with stub_type_bool and computed_false.
StubTypeInfo bool_annotation() { return stub_type_info_bare("bool"); }
// Gives the type of both the `named_exprs` getter and the deprecated `dependent_vars` getter,
// which keeps the old name interchangeable with the new one for a type checker.
StubTypeInfo named_exprs_by_name() { return stub_type_info_dict(stub_type_str(), named_expr_type()); }
// The result of `type_of` on `Problem` and `Namespace`, where a lookup by name may give None.
// `DecoratedProblem.type_of` is declared with the plain type_type instead, so a caller there needs
// no None check.
StubTypeInfo optional_type_type() { return stub_type_info_optional(type_type()); }
// Needed only by the deprecated `used_placeholders` getter. It is a list, while its replacement
// `placeholders` is a dictionary keyed by name, so moving from one to the other changes how
// callers iterate.
StubTypeInfo placeholder_list() { return stub_type_info_list(placeholder_type()); }
// Maps a name to a list, unlike the other by-name dictionaries here, which map a name to a single
// object. Several constraints can therefore stand under one name, and code that reads the getter
// has to go through the list.
StubTypeInfo constraints_by_name() {
    return stub_type_info_dict(stub_type_str(), stub_type_info_list(constraint_type()));
}
StubTypeInfo placeholders_by_name() { return stub_type_info_dict(stub_type_str(), placeholder_type()); }
StubTypeInfo decision_vars_by_name() { return stub_type_info_dict(stub_type_str(), decision_var_type()); }
StubTypeInfo category_labels_by_name() {
    return stub_type_info_dict(stub_type_str(), category_label_type());
}
// Refers to the class by name and module, so both values have to match `.name` and `.module` of
// kDecoratedProblemClassStub. It is the result type of `DecoratedProblem.__iadd__`, which lets
// `problem += ...` keep its declared type inside a decorated function.
StubTypeInfo decorated_problem_type() { return stub_type_info_class("DecoratedProblem", kTovelinModule); }
// Used for one parameter, `_hints` of `DecoratedProblem.generate_random_instance`, which accepts
// None but has no default and so must still be passed.
StubTypeInfo optional_any_type() { return stub_type_info_optional(any_type()); }

// ---- class records

const StubClassRecord kTypeClassStub{.module = kModule, .name = "Type", .class_identity = type_identity,
                                     .flags = kStubTypeClass, .location = TOVELIN_STUB_HERE};
// The one record here that carries kStubTypeClass. `Type` and the four exceptions below are
// described by their class records alone; the classes after the enumeration also get their methods
// or getters from separate method-set records.
TOVELIN_REGISTER_STUB(kTypeClassStub);
// Initialising this record reads kExceptionAttributes, which is itself filled at run time. Such
// objects within one source file are initialised in the order of their definitions, so the vector
// has to stay above the exception records; moved below them, it would be read before it is
// constructed.
const StubClassRecord kModelingErrorClassStub{.module = kModule, .name = "ModelingError",
                                              .attributes = kExceptionAttributes, .bases = {exception_base},
                                              .class_identity = modeling_error_identity,
                                              .flags = kStubExceptionClass, .location = TOVELIN_STUB_HERE};
TOVELIN_REGISTER_STUB(kModelingErrorClassStub);
// The four exception records differ only in name and identity. Attributes, base and flag are
// shared, so code that catches one of these errors can read `error_code` and `doc_url` whichever
// class it is.
const StubClassRecord kCompileErrorClassStub{.module = kModule, .name = "CompileError",
                                             .attributes = kExceptionAttributes, .bases = {exception_base},
                                             .class_identity = compile_error_identity,
                                             .flags = kStubExceptionClass, .location = TOVELIN_STUB_HERE};
TOVELIN_REGISTER_STUB(kCompileErrorClassStub);
const StubClassRecord kProtobufErrorClassStub{.module = kModule, .name = "ProtobufError",
                                              .attributes = kExceptionAttributes, .bases = {exception_base},
                                              .class_identity = protobuf_error_identity,
                                              .flags = kStubExceptionClass, .location = TOVELIN_STUB_HERE};
TOVELIN_REGISTER_STUB(kProtobufErrorClassStub);
// The base is `Exception`, so in the stubs an `except` clause for Python's builtin `TypeError`
// does not cover this class.
const StubClassRecord kTypeErrorClassStub{.module = kModule, .name = "TypeError",
                                          .attributes = kExceptionAttributes, .bases = {exception_base},
                                          .class_identity = type_error_identity,
                                          .flags = kStubExceptionClass, .location = TOVELIN_STUB_HERE};
TOVELIN_REGISTER_STUB(kTypeErrorClassStub);

// Each variant is a pair of name and documentation text. The signatures further down do not use
// this record directly: they reach the enumeration through constraint_hint_name_type(), as the
// element type of the hint lists and sequences.
const StubEnumRecord kConstraintHintNameStub{
    .class_identity = constraint_hint_name_identity,
    .name = "ConstraintHintName",
    .doc = "A kind of constraint that detection can find.",
    .variants = {{"OneHot", "A one-hot constraint: exactly one of a set of binary variables is 1."}, {"Sos1", ""}},
    .module = kModule,
    .location = TOVELIN_STUB_HERE,
};
TOVELIN_REGISTER_STUB(kConstraintHintNameStub);

// The type that `Problem.update` returns. Its method set below holds just `__call__`, so a
// function decorated with `update` becomes an object that is called without arguments and returns
// None.
const StubClassRecord kDesugaredProblemBuilderClassStub{.module = kModule, .name = "DesugaredProblemBuilder",
                                                        .class_identity = desugared_problem_builder_identity,
                                                        .location = TOVELIN_STUB_HERE};
TOVELIN_REGISTER_STUB(kDesugaredProblemBuilderClassStub);
// Holds only the class itself. Its constructor, getters, setter and methods are added by the
// method-set records further down that carry problem_identity, so a new method goes into
// problem_methods() and not here.
const StubClassRecord kProblemClassStub{
    .module = kModule,
    .name = "Problem",
    .doc = "A mathematical optimization problem: declarations, an objective and constraints.",
    .class_identity = problem_identity,
    .location = TOVELIN_STUB_HERE,
};
TOVELIN_REGISTER_STUB(kProblemClassStub);
// Declares a protocol and not a subclass of `Problem`, so nothing is inherited in the stubs: each
// member that should be visible on the decorated function's parameter has to be listed in
// decorated_problem_methods() or problem_getters(). The list has no `__new__`, since such an
// object is received as a parameter and not constructed by the user.
const StubClassRecord kDecoratedProblemClassStub{
    .module = kModule,
    .name = "DecoratedProblem",
    .doc = "A variant of `Problem` that is only available in Decorator API provided by `Problem.update`.\n"
           "See `Problem` for more details.",
    .bases = {protocol_base},
    .class_identity = decorated_problem_identity,
    .location = TOVELIN_STUB_HERE,
};
TOVELIN_REGISTER_STUB(kDecoratedProblemClassStub);
// Its members are all in one record, kNamespaceMethodsStub, written out in place and not cut from
// a list as for the problem classes and `Compiler`.
const StubClassRecord kNamespaceClassStub{.module = kModule, .name = "Namespace",
                                          .class_identity = namespace_identity, .location = TOVELIN_STUB_HERE};
TOVELIN_REGISTER_STUB(kNamespaceClassStub);
// Its methods come from compiler_methods() in three records: ways to construct it, evaluation, and
// lookup of identifiers.
const StubClassRecord kCompilerClassStub{
    .module = kModule,
    .name = "Compiler",
    .doc = "Evaluates problems, functions and constraints with instance data into VESK messages.",
    .class_identity = compiler_identity,
    .location = TOVELIN_STUB_HERE,
};
TOVELIN_REGISTER_STUB(kCompilerClassStub);
// Two records complete this class: one with read-only settings and one with the constructor and
// static methods. Both carry the same identity function.
const StubClassRecord kConstraintDetectionConfigClassStub{
    .module = kModule,
    .name = "ConstraintDetectionConfig",
    .doc = "Settings of the detection of constraint hints during compilation.",
    .class_identity = constraint_detection_config_identity,
    .location = TOVELIN_STUB_HERE,
};
TOVELIN_REGISTER_STUB(kConstraintDetectionConfigClassStub);

// ---- shared pieces of the method sets

// The name of a declaration: required on `Problem`, optional (a generated name) on
// `DecoratedProblem`, where the declared attribute gives it.
constexpr StubParameter kRequiredName{"name", K::PositionalOrKeyword, stub_type_str};
// The values after the type are the default and the module that the default belongs to.
// kRequiredName stops after the type and thus has no default, which makes the argument mandatory.
// Entries below that stop after the default leave the module unset. core_default_module goes with
// the defaults computed_minimize and computed_natural, and no_default_module with the others that
// name a module.
constexpr StubParameter kOptionalName{"name", K::PositionalOrKeyword, optional_str_type, default_none, no_default_module};
// This and kDescription are keyword-only with None as default, so they can be appended to any
// parameter list after the positional parameters without forcing callers to pass them. Lists that
// use other defaults or another parameter kind spell the two out instead of using these constants.
constexpr StubParameter kLatex{"latex", K::KeywordOnly, optional_str_type, default_none, no_default_module};
constexpr StubParameter kDescription{"description", K::KeywordOnly, optional_str_type, default_none, no_default_module};
// The upper bound taken by the natural kinds `Natural`, `Length` and `Dim` only. It follows the
// name in their `leading` list and accepts an expression as well as a number-like value, since its
// type is the expression-like one.
constexpr StubParameter kLessThan{"less_than", K::KeywordOnly, optional_expression_like_type, default_none, no_default_module};

// The method entries of `parts`, in order.
template <typename... Parts>
std::vector<StubMethodEntry> joined(const Parts&... parts) {
    // The fold over the comma operator runs from left to right, so the result keeps the order of
    // the arguments. That order matters, because group() below cuts by position. The parts are
    // constant references, so their entries are copied and the parts stay unchanged; a call with
    // no parts gives an empty vector.
    std::vector<StubMethodEntry> out;
    (out.insert(out.end(), parts.begin(), parts.end()), ...);
    return out;
}

// The entries of `all` from the first named `first` to the last named `last`, in
// order: one group of a class's methods, cut from the list of all its methods.
std::vector<StubMethodEntry> group(const std::vector<StubMethodEntry>& all, std::string_view first,
                                   std::string_view last) {
    // Overloads share a name, so the front scan stops at the first match and the back scan at the
    // last one. For `Constraint` in problem_methods() the entries are 0 `__new__`, 1 and 2
    // `Constraint`, 3 `get_problem_schema`: `begin` stops at 1, `end` falls to 3, and the range
    // [1, 3) holds both overloads.
    size_t begin = 0;
    while (begin < all.size() && all[begin].name != first) ++begin;
    // `end` is one past the last entry kept, hence the test on `end - 1`. The guard `end > begin`
    // stops the scan at the front mark. An unknown `first` leaves `begin` at the size, and an
    // unknown `last`, or one that stands only before `first`, brings `end` down to `begin`; each
    // case gives an empty group and reports nothing, so a renamed method needs its group marks
    // renamed too.
    size_t end = all.size();
    while (end > begin && all[end - 1].name != last) --end;
    // The braces select the constructor that takes two iterators and copies the half-open range.
    // The result owns its entries, which is required because the callers pass the temporary vector
    // returned by the `all()` function, gone once the record is initialised. Iterator offsets are
    // signed, hence the casts from size_t.
    return {all.begin() + static_cast<std::ptrdiff_t>(begin), all.begin() + static_cast<std::ptrdiff_t>(end)};
}

// One registered method-set record: the methods of `all()` from `first` to `last`.
#define TOVELIN_STUB_GROUP(record, identity, all, first, last)                                            \
    const StubMethodSetRecord record{                                                                    \
        .class_identity = identity, .methods = group(all(), first, last), .location = TOVELIN_STUB_HERE}; \
    TOVELIN_REGISTER_STUB(record)

// The members of a problem, on both `Problem` and `DecoratedProblem`.
std::vector<StubMemberEntry> problem_getters() {
    // Each entry is an optional deprecation, the Python name and a function that gives the type;
    // std::nullopt marks a member that is still current. Deprecated getters stay in the list so
    // that existing code keeps type-checking while it is warned. Both kProblemMembersStub and
    // kDecoratedProblemMembersStub call this function, so a getter added here appears on both
    // classes. Write access is separate: only `objective` has a setter, given in those two
    // records.
    return {{std::nullopt, "name", stub_type_str},
            {std::nullopt, "sense", problem_sense_type},
            {std::nullopt, "objective", expression_type},
            {std::nullopt, "description", stub_type_str},
            {std::nullopt, "constraints", constraints_by_name},
            {StubDeprecation{.since = "2.4.0", .note = "Since Tovelin 2, compiler requires ALL the placeholders to be defined and hence it doesn't make sense to provide this method anymore. Use `placeholders` instead."}, "used_placeholders", placeholder_list},
            {std::nullopt, "decision_vars", decision_vars_by_name},
            {std::nullopt, "placeholders", placeholders_by_name},
            {std::nullopt, "named_exprs", named_exprs_by_name},
            {StubDeprecation{.since = "2.3.1", .note = "use named_exprs instead"}, "dependent_vars", named_exprs_by_name},
            {std::nullopt, "category_labels", category_labels_by_name}};
}

// The parameters of a placeholder declarator whose data type is fixed: `leading` (the
// name, and the bound of the natural kinds), then the shape and key settings.
std::vector<StubParameter> fixed_type_placeholder_parameters(std::initializer_list<StubParameter> leading,
                                                             StubTextFn ndim_default) {
    // The elements of an initializer list live only as long as the call that passes them, so they
    // are copied into a vector that can also grow. The name comes first because it is the one
    // positional parameter, and Python requires keyword-only parameters to follow it.
    std::vector<StubParameter> out(leading);
    // The five shape and key settings are followed by the two texts, so `Integer` ends up with 1 +
    // 5 + 2 = 8 parameters and `Length`, which also has `less_than`, with 9. Only the default of
    // `ndim` varies between the kinds, which is why it is a function argument.
    out.insert(out.end(), {{"ndim", K::KeywordOnly, optional_int_type, ndim_default, no_default_module},
                           {"shape", K::KeywordOnly, decl_shape_type, default_none, no_default_module},
                           {"jagged", K::KeywordOnly, stub_type_bool, computed_false, no_default_module},
                           {"dict_keys", K::KeywordOnly, optional_dict_keys_type, default_none, no_default_module},
                           {"partial_dict", K::KeywordOnly, optional_bool_type, default_none, no_default_module},
                           kLatex,
                           kDescription});
    return out;
}

// `Integer`, `Float`, `Natural`, `Length`, `Dim` and `Binary`, with the given name parameter.
std::vector<StubMethodEntry> fixed_type_placeholder_declarators(StubParameter name) {
    // Captures nothing and fixes the return type, so the six entries cannot disagree on it. The
    // parameter list is taken by value and moved into the entry, which saves a second copy of a
    // vector made just for this call. None of the entries is marked as an overload, as each name
    // occurs once.
    const auto declarator = [](std::string_view method, std::vector<StubParameter> parameters) {
        return StubMethodEntry{.name = method, .parameters = std::move(parameters), .return_type = placeholder_type};
    };
    // `Length` and `Dim` use computed_zero for `ndim`, so without further arguments they describe
    // a scalar; the others default to None. The caller picks kRequiredName or kOptionalName, and
    // that is the only difference between the two problem classes for these methods. All six have
    // to stay between `Placeholder` and the end mark of the declarator groups, because group()
    // takes whatever lies in between.
    return {declarator("Integer", fixed_type_placeholder_parameters({name}, default_none)),
            declarator("Float", fixed_type_placeholder_parameters({name}, default_none)),
            declarator("Natural", fixed_type_placeholder_parameters({name, kLessThan}, default_none)),
            declarator("Length", fixed_type_placeholder_parameters({name, kLessThan}, computed_zero)),
            declarator("Dim", fixed_type_placeholder_parameters({name, kLessThan}, computed_zero)),
            declarator("Binary", fixed_type_placeholder_parameters({name}, default_none))};
}

// An enumeration instead of a plain bool, so that the calls in decision_var_declarators() say what
// they choose. `Required` means that both bounds are present and have no default; there is no case
// in which they are optional.
enum class VarBounds : bool { Absent, Required };

// The parameters of a decision-variable declarator: `leading` (the name, and the kind
// for `DecisionVar`), the shape and keys, the bounds when the kind has them, then the texts.
std::vector<StubParameter> var_declarator_parameters(std::initializer_list<StubParameter> leading, VarBounds bounds) {
    // Copied for the same reason as in fixed_type_placeholder_parameters(): the list must outlive
    // the argument and take more entries.
    std::vector<StubParameter> out(leading);
    // Decision variables have their own shape type and the narrow form of the key type, while the
    // placeholder declarators use decl_shape_type and the wider optional_dict_keys_type. The two
    // tables look alike but are not interchangeable.
    out.insert(out.end(), {{"shape", K::KeywordOnly, var_shape_type, default_none, no_default_module},
                           {"dict_keys", K::KeywordOnly, optional_dict_keys_narrow_type, default_none, no_default_module}});
    // The bounds carry no default although they come after parameters that do. Python allows this
    // because they are keyword-only; as positional parameters they would have to precede the
    // defaulted ones.
    if (bounds == VarBounds::Required) {
        out.insert(out.end(), {{"lower_bound", K::KeywordOnly, bound_type}, {"upper_bound", K::KeywordOnly, bound_type}});
    }
    // The texts come last in each case. `BinaryVar` therefore has 5 parameters (name, shape,
    // dict_keys, latex, description), `IntegerVar` has 7 with the bounds, and `DecisionVar` has 8
    // with `kind` as well.
    out.insert(out.end(), {kLatex, kDescription});
    return out;
}

// `DecisionVar` and the declarators of each variable kind, with the given name parameter.
std::vector<StubMethodEntry> decision_var_declarators(StubParameter name) {
    // Has no default, so a caller of the general `DecisionVar` must say which kind is meant. The
    // other declarators leave it out because the method name already fixes the kind.
    constexpr StubParameter kind{"kind", K::KeywordOnly, decision_var_kind_type};
    // The counterpart of the lambda in fixed_type_placeholder_declarators(), differing in the
    // return type that it fixes.
    const auto declarator = [](std::string_view method, std::vector<StubParameter> parameters) {
        return StubMethodEntry{.name = method, .parameters = std::move(parameters), .return_type = decision_var_type};
    };
    // `SemiContinuousVar` has to stay last: it is the end mark of kProblemDeclaratorsStub. An
    // entry placed after it would fall between that group and the next one, which starts at
    // `namespace`, and would be registered in neither. `BinaryVar` alone takes no bounds, as a
    // binary variable can only be 0 or 1.
    return {declarator("DecisionVar", var_declarator_parameters({name, kind}, VarBounds::Required)),
            declarator("BinaryVar", var_declarator_parameters({name}, VarBounds::Absent)),
            declarator("IntegerVar", var_declarator_parameters({name}, VarBounds::Required)),
            declarator("SemiIntegerVar", var_declarator_parameters({name}, VarBounds::Required)),
            declarator("ContinuousVar", var_declarator_parameters({name}, VarBounds::Required)),
            declarator("SemiContinuousVar", var_declarator_parameters({name}, VarBounds::Required))};
}

// ---- method sets

// ---- DesugaredProblemBuilder
const StubMethodSetRecord kDesugaredProblemBuilderMethodsStub{
    .class_identity = desugared_problem_builder_identity,
    .methods = {{
        .name = "__call__",
        .parameters = {},
        .return_type = none_type,
    }},
    .location = TOVELIN_STUB_HERE,
};
// The parameter list is empty because the lists in these records do not mention `self`; an empty
// list on an instance method means that the caller passes nothing.
TOVELIN_REGISTER_STUB(kDesugaredProblemBuilderMethodsStub);

// ---- Problem
// Every method of `Problem`, in the order of its eight groups below.
std::vector<StubMethodEntry> problem_methods() {
    // The list is built from five parts, two of which come from the helpers shared with
    // `DecoratedProblem`. The literal parts name their vector type because a template parameter
    // pack cannot deduce a type from bare braces. Entries with one name are kept next to each
    // other, are marked `is_overload`, and go from specific to general where they overlap, since
    // type checkers try overloads in order: `Placeholder` ends with the form that accepts all
    // settings. Methods without a `kind` are ordinary instance methods. The function builds a new
    // vector on each call, so the records do not depend on a shared list being initialised first.
    return joined(std::vector<StubMethodEntry>{{
        .name = "__new__",
        .parameters = {{"name", K::PositionalOrKeyword, stub_type_str},
                       {"sense", K::KeywordOnly, problem_sense_type, computed_minimize, core_default_module},
                       kDescription},
        .return_type = problem_type,
        .kind = StubMethodKind::Constructor,
    }, {
        .name = "Constraint",
        .parameters = {{"name", K::PositionalOrKeyword, str_annotation},
                       {"expression", K::PositionalOrKeyword, expression_like_type},
                       {"description", K::PositionalOrKeyword, optional_str_type, default_none}},
        .return_type = constraint_type,
        .is_overload = true,
    }, {
        .name = "Constraint",
        .parameters = {{"name", K::PositionalOrKeyword, str_annotation},
                       {"expression", K::PositionalOrKeyword, expression_function_type},
                       {"domain", K::PositionalOrKeyword, expression_like_type},
                       {"description", K::PositionalOrKeyword, optional_str_type, default_none}},
        .return_type = constraint_type,
        .is_overload = true,
    }, {
        .name = "get_problem_schema",
        .parameters = {},
        .return_type = plain_dict_type,
    }, {
        .name = "generate_random_dataset",
        .parameters = {{"default", K::PositionalOrKeyword, range_parameter_type, computed_default_range, no_default_module},
                       {"options", K::PositionalOrKeyword, range_options_type, computed_empty_dict, no_default_module},
                       {"seed", K::PositionalOrKeyword, optional_int_type, default_none, no_default_module}},
        .return_type = instance_data_type,
    }, {
        .name = "generate_random_instance",
        .parameters = {{"default", K::PositionalOrKeyword, range_parameter_type, computed_default_range, no_default_module},
                       {"options", K::PositionalOrKeyword, range_options_type, computed_empty_dict, no_default_module},
                       {"seed", K::PositionalOrKeyword, optional_int_type, default_none, no_default_module},
                       {"fixed_variables", K::PositionalOrKeyword, fixed_variables_type, default_none, no_default_module},
                       {"prune_unused_dec_vars", K::PositionalOrKeyword, stub_type_bool, computed_false, no_default_module},
                       {"constraint_detection", K::PositionalOrKeyword, detection_type, default_none, no_default_module}},
        .return_type = vesk_instance_type,
    }, {
        .name = "type_of",
        .parameters = {{"name", K::PositionalOrKeyword, stub_type_str}},
        .return_type = optional_type_type,
    }, {
        .name = "infer",
        .parameters = {{"expr", K::PositionalOrKeyword, expression_like_type}},
        .return_type = type_type,
    }, {
        .name = "to_protobuf",
        .parameters = {},
        .return_type = bytes_type,
    }, {
        .name = "from_protobuf",
        .parameters = {{"buf", K::PositionalOrKeyword, bytes_type}},
        .return_type = problem_type,
        .kind = StubMethodKind::Static,
    }, {
        .name = "Placeholder",
        .parameters = {{"name", K::PositionalOrKeyword, str_annotation},
                       {"dtype", K::KeywordOnly, dtype_type},
                       {"ndim", K::KeywordOnly, optional_int_type, default_none},
                       {"shape", K::KeywordOnly, decl_shape_type, default_none},
                       {"jagged", K::KeywordOnly, bool_annotation, default_false},
                       {"description", K::KeywordOnly, optional_str_type, default_none},
                       {"latex", K::KeywordOnly, optional_str_type, default_none}},
        .return_type = placeholder_type,
        .is_overload = true,
    }, {
        .name = "Placeholder",
        .parameters = {{"name", K::PositionalOrKeyword, str_annotation},
                       {"dtype", K::KeywordOnly, dtype_type},
                       {"dict_keys", K::KeywordOnly, dict_keys_narrow_type},
                       {"description", K::KeywordOnly, optional_str_type, default_none},
                       {"latex", K::KeywordOnly, optional_str_type, default_none}},
        .return_type = placeholder_type,
        .is_overload = true,
    }, {
        .name = "Placeholder",
        .parameters = {{"name", K::PositionalOrKeyword, str_annotation},
                       {"dtype", K::KeywordOnly, dtype_type},
                       {"dict_keys", K::KeywordOnly, dict_keys_narrow_type},
                       {"partial_dict", K::KeywordOnly, [] { return stub_type_info_annotation("typing.Literal[False]", {"typing"}); }},
                       {"description", K::KeywordOnly, optional_str_type, default_none},
                       {"latex", K::KeywordOnly, optional_str_type, default_none}},
        .return_type = placeholder_type,
        .is_overload = true,
    }, {
        .name = "Placeholder",
        .parameters = {{"name", K::PositionalOrKeyword, str_annotation},
                       {"dtype", K::KeywordOnly, dtype_type},
                       {"dict_keys", K::KeywordOnly, dict_keys_type},
                       {"partial_dict", K::KeywordOnly, [] { return stub_type_info_annotation("typing.Literal[True]", {"typing"}); }},
                       {"description", K::KeywordOnly, optional_str_type, default_none},
                       {"latex", K::KeywordOnly, optional_str_type, default_none}},
        .return_type = placeholder_type,
        .is_overload = true,
    }, {
        .name = "Placeholder",
        .parameters = {{"name", K::PositionalOrKeyword, str_annotation},
                       {"dtype", K::KeywordOnly, dtype_type},
                       {"dict_keys", K::KeywordOnly, dict_keys_type},
                       {"partial_dict", K::KeywordOnly, stub_type_bool},
                       {"description", K::KeywordOnly, optional_str_type, default_none},
                       {"latex", K::KeywordOnly, optional_str_type, default_none}},
        .return_type = placeholder_type,
        .is_overload = true,
    }, {
        .name = "Placeholder",
        .parameters = {{"name", K::PositionalOrKeyword, str_annotation},
                       {"dtype", K::KeywordOnly, dtype_type},
                       {"ndim", K::KeywordOnly, optional_int_type, default_none},
                       {"shape", K::KeywordOnly, decl_shape_type, default_none},
                       {"jagged", K::KeywordOnly, bool_annotation, default_false},
                       {"dict_keys", K::KeywordOnly, optional_dict_keys_type, default_none},
                       {"partial_dict", K::KeywordOnly, optional_bool_type, default_none},
                       {"description", K::KeywordOnly, optional_str_type, default_none},
                       {"latex", K::KeywordOnly, optional_str_type, default_none}},
        .return_type = placeholder_type,
        .is_overload = true,
    }},
    fixed_type_placeholder_declarators(kRequiredName),
    std::vector<StubMethodEntry>{{
        .name = "PartialDict",
        .parameters = {{"name", K::PositionalOrKeyword, stub_type_str},
                       {"dtype", K::KeywordOnly, dtype_type},
                       {"dict_keys", K::KeywordOnly, dict_keys_type},
                       kLatex,
                       kDescription},
        .return_type = placeholder_type,
    }, {
        .name = "TotalDict",
        .parameters = {{"name", K::PositionalOrKeyword, stub_type_str},
                       {"dtype", K::KeywordOnly, dtype_type},
                       {"dict_keys", K::KeywordOnly, dict_keys_type},
                       kLatex,
                       kDescription},
        .return_type = placeholder_type,
    }, {
        .name = "Graph",
        .parameters = {{"name", K::PositionalOrKeyword, stub_type_str},
                       {"dtype", K::KeywordOnly, dtype_type, computed_natural, core_default_module},
                       kLatex,
                       kDescription},
        .return_type = placeholder_type,
    }},
    decision_var_declarators(kRequiredName),
    std::vector<StubMethodEntry>{{
        .name = "namespace",
        .parameters = {},
        .return_type = namespace_type,
    }, {
        .name = "NamedExpr",
        .parameters = {{"name", K::PositionalOnly, stub_type_str},
                       {"definition", K::PositionalOnly, expression_like_type},
                       {"save_in_vesk", K::KeywordOnly, stub_type_bool, computed_false, no_default_module},
                       kDescription,
                       kLatex},
        .return_type = named_expr_type,
    }, {
        .name = "DependentVar",
        .parameters = {{"name", K::PositionalOnly, stub_type_str},
                       {"definition", K::PositionalOnly, expression_like_type},
                       kDescription,
                       kLatex},
        .return_type = named_expr_type,
        .deprecated = StubDeprecation{.since = "2.3.1", .note = "use NamedExpr instead"},
    }, {
        .name = "CategoryLabel",
        .parameters = {{"name", K::PositionalOrKeyword, stub_type_str},
                       kLatex,
                       kDescription},
        .return_type = category_label_type,
    }, {
        .name = "update",
        .parameters = {{"func", K::PositionalOrKeyword, [] { return stub_type_info_annotation("typing.Callable[..., typing.Any]", {"typing"}); }}},
        .return_type = desugared_problem_builder_type,
    }, {
        .name = "define",
        .parameters = {{"name", K::PositionalOrKeyword, stub_type_str},
                       {"sense", K::KeywordOnly, problem_sense_type, computed_minimize, core_default_module},
                       kDescription},
        .return_type = [] { return stub_type_info_annotation("typing.Callable[[typing.Callable[..., typing.Any]], Problem]", {"typing"}); },
        .kind = StubMethodKind::Static,
    }, {
        .name = "eval",
        .parameters = {{"instance_data", K::PositionalOrKeyword, instance_data_type},
                       {"fixed_variables", K::KeywordOnly, fixed_variables_type, default_none, no_default_module},
                       {"prune_unused_dec_vars", K::KeywordOnly, stub_type_bool, computed_false, no_default_module},
                       {"constraint_detection", K::KeywordOnly, detection_type, default_none, no_default_module}},
        .return_type = vesk_instance_type,
    }, {
        .name = "__repr__",
        .parameters = {},
        .return_type = stub_type_str,
    }, {
        .name = "_repr_latex_",
        .parameters = {},
        .return_type = stub_type_str,
    }, {
        .name = "__iadd__",
        .parameters = {{"other", K::PositionalOrKeyword, constraint_type}},
        .return_type = problem_type,
        .is_overload = true,
    }, {
        .name = "__iadd__",
        .parameters = {{"other", K::PositionalOrKeyword, expression_like_type}},
        .return_type = problem_type,
        .is_overload = true,
    }, {
        .name = "__isub__",
        .parameters = {{"other", K::PositionalOrKeyword, expression_like_type}},
        .return_type = problem_type,
    }});
}


// First and last mark are equal here, which selects the single `__new__` entry. The groups that
// follow are adjacent: each begins at the entry after the one where the previous group ended, and
// together they cover all 43 entries once. A method inserted between two groups is lost unless one
// of the marks is moved to take it in.
TOVELIN_STUB_GROUP(kProblemConstructorStub, problem_identity, problem_methods, "__new__", "__new__");
// Takes both overloads, entries 1 and 2: one with a plain expression and one with a function and
// the domain that it runs over. `domain` has no default in the second, which is how a type checker
// tells the two apart.
TOVELIN_STUB_GROUP(kProblemConstraintStub, problem_identity, problem_methods, "Constraint", "Constraint");
// Written out instead of using the macro, which has no place for getters and setters. The methods
// are the seven entries from `get_problem_schema` to `from_protobuf`. The `objective` property is
// asymmetric: the getter gives an expression, while the setter accepts the expression-like type,
// so the value assigned and the value read back can differ in type.
const StubMethodSetRecord kProblemMembersStub{
    .class_identity = problem_identity,
    .getters = problem_getters(),
    .setters = {{std::nullopt, "objective", expression_like_type}},
    .methods = group(problem_methods(), "get_problem_schema", "from_protobuf"),
    .location = TOVELIN_STUB_HERE,
};
TOVELIN_REGISTER_STUB(kProblemMembersStub);
// Runs across three of the joined parts: the 6 `Placeholder` overloads, 6 declarators with a fixed
// data type, `PartialDict`, `TotalDict` and `Graph`, and 6 decision-variable declarators, 21
// entries in all. The marks stand in different parts, so this group depends on the order in which
// problem_methods() joins them.
TOVELIN_STUB_GROUP(kProblemDeclaratorsStub, problem_identity, problem_methods, "Placeholder", "SemiContinuousVar");
// Covers `namespace`, `NamedExpr`, the deprecated `DependentVar` and `CategoryLabel`. Here
// `CategoryLabel` closes the named group, whereas on `DecoratedProblem` it closes the declarator
// group; the two lists order it differently, so the marks cannot be copied from one class to the
// other.
TOVELIN_STUB_GROUP(kProblemNamedStub, problem_identity, problem_methods, "namespace", "CategoryLabel");
// `update` decorates a function for an existing problem and gives a builder. `define` is static
// and takes the name and sense first; it returns a callable that turns the decorated function into
// a new `Problem`.
TOVELIN_STUB_GROUP(kProblemDecoratorStub, problem_identity, problem_methods, "update", "define");
// Includes `__repr__`, which stands between the two marks, and `_repr_latex_`, the method that
// Jupyter calls to show an object as LaTeX.
TOVELIN_STUB_GROUP(kProblemEvalStub, problem_identity, problem_methods, "eval", "_repr_latex_");
// `__iadd__` has two overloads, with the constraint form first and the expression form second, and
// `__isub__` accepts only expressions: a constraint can be added to a problem this way but not
// subtracted. Each returns a problem, because Python binds the result of an in-place operator back
// to the variable.
TOVELIN_STUB_GROUP(kProblemOperatorsStub, problem_identity, problem_methods, "__iadd__", "__isub__");

// ---- DecoratedProblem
// Every method of `DecoratedProblem`, in the order of its six groups below.
std::vector<StubMethodEntry> decorated_problem_methods() {
    // Follows the layout of problem_methods() but is not a copy of it. The declarators take
    // kOptionalName or an equivalent optional name, `NamedExpr` and `DependentVar` get a second
    // overload without a name, and `Constraint` gets a third that accepts a generator or list of
    // expressions. `Placeholder` is one entry with all settings instead of six overloads.
    // Construction, the protobuf methods, `namespace`, `update` and `define` are not part of the
    // protocol. A method meant for both classes has to be added to both lists, unless it belongs
    // in one of the shared declarator helpers.
    return joined(std::vector<StubMethodEntry>{{
        .name = "Constraint",
        .parameters = {{"name", K::PositionalOrKeyword, stub_type_str},
                       {"expression", K::PositionalOrKeyword, expression_like_type},
                       {"description", K::PositionalOrKeyword, optional_str_type, default_none}},
        .return_type = constraint_type,
        .is_overload = true,
    }, {
        .name = "Constraint",
        .parameters = {{"name", K::PositionalOrKeyword, stub_type_str},
                       {"expression", K::PositionalOrKeyword, expression_function_type},
                       {"domain", K::PositionalOrKeyword, expression_like_type},
                       {"description", K::PositionalOrKeyword, optional_str_type, default_none}},
        .return_type = constraint_type,
        .is_overload = true,
    }, {
        .name = "Constraint",
        .parameters = {{"name", K::PositionalOrKeyword, str_annotation},
                       {"expressions", K::PositionalOrKeyword, [] { return join_stub_type_union(stub_type_info_annotation("typing.Generator[_core.Expression]", {"typing"}), stub_type_info_list(expression_type())); }},
                       {"description", K::PositionalOrKeyword, optional_str_type, default_none}},
        .return_type = constraint_type,
        .is_overload = true,
    }, {
        .name = "get_problem_schema",
        .parameters = {},
        .return_type = plain_dict_type,
    }, {
        .name = "generate_random_dataset",
        .parameters = {{"_default", K::PositionalOrKeyword, any_type},
                       {"_options", K::PositionalOrKeyword, any_type},
                       {"_seed", K::PositionalOrKeyword, optional_int_type}},
        .return_type = any_type,
    }, {
        .name = "generate_random_instance",
        .parameters = {{"_default", K::PositionalOrKeyword, any_type},
                       {"_options", K::PositionalOrKeyword, any_type},
                       {"_seed", K::PositionalOrKeyword, optional_int_type},
                       {"_hints", K::PositionalOrKeyword, optional_any_type}},
        .return_type = vesk_instance_type,
    }, {
        .name = "type_of",
        .parameters = {{"name", K::PositionalOrKeyword, stub_type_str}},
        .return_type = type_type,
    }, {
        .name = "infer",
        .parameters = {{"expr", K::PositionalOrKeyword, expression_like_type}},
        .return_type = type_type,
    }, {
        .name = "Placeholder",
        .parameters = {{"name", K::PositionalOrKeyword, optional_str_type, default_none, no_default_module},
                       {"dtype", K::KeywordOnly, dtype_type},
                       {"ndim", K::KeywordOnly, optional_int_type, default_none, no_default_module},
                       {"shape", K::KeywordOnly, [] { return stub_type_info_optional(stub_type_info_sequence(expression_like_type())); }, default_none, no_default_module},
                       {"jagged", K::KeywordOnly, stub_type_bool, computed_false, no_default_module},
                       {"dict_keys", K::KeywordOnly, optional_dict_keys_type, default_none, no_default_module},
                       {"partial_dict", K::KeywordOnly, optional_bool_type, default_none, no_default_module},
                       kLatex,
                       kDescription},
        .return_type = placeholder_type,
    }},
    fixed_type_placeholder_declarators(kOptionalName),
    std::vector<StubMethodEntry>{{
        .name = "PartialDict",
        .parameters = {{"name", K::PositionalOrKeyword, optional_str_type, default_none, no_default_module},
                       {"dict_keys", K::KeywordOnly, dict_keys_type},
                       {"dtype", K::KeywordOnly, dtype_type},
                       kLatex,
                       kDescription},
        .return_type = placeholder_type,
    }, {
        .name = "TotalDict",
        .parameters = {{"name", K::PositionalOrKeyword, optional_str_type, default_none, no_default_module},
                       {"dict_keys", K::KeywordOnly, dict_keys_type},
                       {"dtype", K::KeywordOnly, dtype_type},
                       kLatex,
                       kDescription},
        .return_type = placeholder_type,
    }, {
        .name = "Graph",
        .parameters = {{"name", K::PositionalOrKeyword, optional_str_type, default_none, no_default_module},
                       {"dtype", K::KeywordOnly, dtype_type, computed_natural, core_default_module},
                       kLatex,
                       kDescription},
        .return_type = placeholder_type,
    }},
    decision_var_declarators(kOptionalName),
    std::vector<StubMethodEntry>{{
        .name = "CategoryLabel",
        .parameters = {{"name", K::PositionalOrKeyword, optional_str_type, default_none, no_default_module},
                       kLatex,
                       kDescription},
        .return_type = category_label_type,
    }, {
        .name = "NamedExpr",
        .parameters = {{"name", K::PositionalOrKeyword, stub_type_str},
                       {"definition", K::PositionalOrKeyword, expression_like_type},
                       {"save_in_vesk", K::KeywordOnly, stub_type_bool, default_false},
                       {"description", K::KeywordOnly, optional_str_type, default_none},
                       {"latex", K::KeywordOnly, optional_str_type, default_none}},
        .return_type = named_expr_type,
        .is_overload = true,
    }, {
        .name = "NamedExpr",
        .parameters = {{"definition", K::PositionalOrKeyword, expression_like_type},
                       {"save_in_vesk", K::KeywordOnly, stub_type_bool, default_false},
                       {"description", K::KeywordOnly, optional_str_type, default_none},
                       {"latex", K::KeywordOnly, optional_str_type, default_none}},
        .return_type = named_expr_type,
        .is_overload = true,
    }, {
        .name = "DependentVar",
        .parameters = {{"name", K::PositionalOrKeyword, stub_type_str},
                       {"definition", K::PositionalOrKeyword, expression_like_type},
                       {"description", K::KeywordOnly, optional_str_type, default_none},
                       {"latex", K::KeywordOnly, optional_str_type, default_none}},
        .return_type = named_expr_type,
        .is_overload = true,
    }, {
        .name = "DependentVar",
        .parameters = {{"definition", K::PositionalOrKeyword, expression_like_type},
                       {"description", K::KeywordOnly, optional_str_type, default_none},
                       {"latex", K::KeywordOnly, optional_str_type, default_none}},
        .return_type = named_expr_type,
        .is_overload = true,
    }, {
        .name = "eval",
        .parameters = {{"instance_data", K::PositionalOrKeyword, instance_data_type},
                       {"fixed_variables", K::KeywordOnly, fixed_variables_type, default_none, no_default_module},
                       {"constraint_detection", K::KeywordOnly, detection_type, default_none, no_default_module}},
        .return_type = vesk_instance_type,
    }, {
        .name = "__iadd__",
        .parameters = {{"other", K::PositionalOrKeyword, constraint_type}},
        .return_type = decorated_problem_type,
        .is_overload = true,
    }, {
        .name = "__iadd__",
        .parameters = {{"other", K::PositionalOrKeyword, expression_like_type}},
        .return_type = decorated_problem_type,
        .is_overload = true,
    }, {
        .name = "__isub__",
        .parameters = {{"other", K::PositionalOrKeyword, expression_like_type}},
        .return_type = problem_type,
    }});
}


// Selects three overloads, entries 0 to 2. The first two match those of `Problem` in their
// parameters; the third takes `expressions`, which allows a constraint to be written as a
// comprehension inside the decorated function.
TOVELIN_STUB_GROUP(kDecoratedProblemConstraintStub, decorated_problem_identity, decorated_problem_methods,
                   "Constraint", "Constraint");
// Has the same getters and the same `objective` setter as kProblemMembersStub, so both classes
// read alike. The method range stops at `infer` because this list has no protobuf methods: it
// holds five entries, 3 to 7. With `from_protobuf` as the end mark, as on `Problem`, group() would
// find no match and return nothing.
const StubMethodSetRecord kDecoratedProblemMembersStub{
    .class_identity = decorated_problem_identity,
    .getters = problem_getters(),
    .setters = {{std::nullopt, "objective", expression_like_type}},
    .methods = group(decorated_problem_methods(), "get_problem_schema", "infer"),
    .location = TOVELIN_STUB_HERE,
};
TOVELIN_REGISTER_STUB(kDecoratedProblemMembersStub);
// Ends at `CategoryLabel`, which in this list directly follows the decision-variable declarators.
// The range holds 17 entries: `Placeholder`, 6 with a fixed data type, 3 for dictionaries and
// graphs, 6 decision-variable declarators and `CategoryLabel`.
TOVELIN_STUB_GROUP(kDecoratedProblemDeclaratorsStub, decorated_problem_identity, decorated_problem_methods,
                   "Placeholder", "CategoryLabel");
// Two overloads of each method. In both pairs the form with `name` precedes the one that takes
// only `definition`, and the two are told apart by the number of positional arguments.
TOVELIN_STUB_GROUP(kDecoratedProblemNamedStub, decorated_problem_identity, decorated_problem_methods,
                   "NamedExpr", "DependentVar");
// A single entry. Unlike `Problem.eval`, it has no `prune_unused_dec_vars` parameter, and no
// representation methods follow it, so the group begins and ends at the same name.
TOVELIN_STUB_GROUP(kDecoratedProblemEvalStub, decorated_problem_identity, decorated_problem_methods, "eval", "eval");
// Takes the last three entries of the list, 30 to 32, which completes the 33 entries of
// decorated_problem_methods(). As on `Problem`, the constraint overload of `__iadd__` comes before
// the expression one.
TOVELIN_STUB_GROUP(kDecoratedProblemOperatorsStub, decorated_problem_identity, decorated_problem_methods,
                   "__iadd__", "__isub__");

// ---- Namespace
const StubMethodSetRecord kNamespaceMethodsStub{
    .class_identity = namespace_identity,
    .methods = {{
        .name = "__new__",
        .parameters = {},
        .return_type = namespace_type,
        .kind = StubMethodKind::Constructor,
    }, {
        .name = "from_problem",
        .parameters = {{"problem", K::PositionalOrKeyword, problem_type}},
        .return_type = namespace_type,
        .kind = StubMethodKind::Static,
    }, {
        .name = "add_category_label",
        .parameters = {{"label", K::PositionalOrKeyword, category_label_type}},
        .return_type = none_type,
    }, {
        .name = "add_placeholder",
        .parameters = {{"placeholder", K::PositionalOrKeyword, placeholder_type}},
        .return_type = none_type,
    }, {
        .name = "Placeholder",
        .parameters = {{"name", K::PositionalOrKeyword, stub_type_str},
                       {"dtype", K::KeywordOnly, dtype_type},
                       {"ndim", K::KeywordOnly, optional_int_type, default_none, no_default_module},
                       {"shape", K::KeywordOnly, [] { return stub_type_info_optional(stub_type_info_sequence(optional_expression_like_type())); }, default_none, no_default_module},
                       {"jagged", K::KeywordOnly, stub_type_bool, computed_false, no_default_module},
                       kLatex,
                       kDescription},
        .return_type = placeholder_type,
    }, {
        .name = "add_decision_var",
        .parameters = {{"var", K::PositionalOrKeyword, decision_var_type}},
        .return_type = none_type,
    }, {
        .name = "type_of",
        .parameters = {{"name", K::PositionalOrKeyword, stub_type_str}},
        .return_type = optional_type_type,
    }, {
        .name = "infer",
        .parameters = {{"expr", K::PositionalOrKeyword, expression_like_type}},
        .return_type = type_type,
    }},
    .location = TOVELIN_STUB_HERE,
};
// A namespace starts empty through `__new__` or is taken from a problem through the static
// `from_problem`. The `add_` methods register an object that already exists and return None,
// whereas `Placeholder` declares a new one and returns it. Its `shape` is a sequence whose
// elements may themselves be None, which the `DecoratedProblem` version does not allow, and it has
// no dictionary settings. `type_of` may give None, while `infer` is declared to give a type.
TOVELIN_REGISTER_STUB(kNamespaceMethodsStub);

// ---- Compiler
// Every method of `Compiler`, in the order of its three groups below.
std::vector<StubMethodEntry> compiler_methods() {
    // No part is shared with another class, so the list is returned directly and joined() is not
    // needed. Instance data and `fixed_variables` are given when the compiler is constructed; the
    // evaluation methods therefore do not take them again, in contrast to `Problem.eval`, which
    // receives everything in one call. The lambdas used as return types capture nothing, so they
    // can stand where the other entries name a function. The order has to follow the three groups
    // below, whose marks cut the eight entries into 2, 4 and 2.
    return {{
        .name = "__new__",
        .parameters = {{"namespace", K::PositionalOrKeyword, namespace_type},
                       {"instance_data", K::PositionalOrKeyword, instance_data_type},
                       {"fixed_variables", K::KeywordOnly, fixed_variables_type, default_none, no_default_module}},
        .return_type = compiler_type,
        .kind = StubMethodKind::Constructor,
    }, {
        .name = "from_problem",
        .parameters = {{"problem", K::PositionalOrKeyword, problem_type},
                       {"instance_data", K::PositionalOrKeyword, instance_data_type},
                       {"fixed_variables", K::KeywordOnly, fixed_variables_type, default_none, no_default_module}},
        .return_type = compiler_type,
        .kind = StubMethodKind::Static,
    }, {
        .name = "eval_constraints",
        .parameters = {{"constraint", K::PositionalOrKeyword, constraint_type}},
        .return_type = [] { return stub_type_info_list(stub_type_info_annotation("vesk.v1.Constraint", {"vesk.v1"})); },
    }, {
        .name = "eval_problem",
        .parameters = {{"problem", K::PositionalOrKeyword, problem_type},
                       {"prune_unused_dec_vars", K::KeywordOnly, stub_type_bool, computed_false, no_default_module},
                       {"constraint_detection", K::KeywordOnly, detection_type, default_none, no_default_module}},
        .return_type = vesk_instance_type,
    }, {
        .name = "eval_function",
        .parameters = {{"expr", K::PositionalOrKeyword, expression_like_type}},
        .return_type = [] { return stub_type_info_annotation("vesk.v1.Function", {"vesk.v1"}); },
    }, {
        .name = "get_decision_variable_by_name",
        .parameters = {{"name", K::PositionalOrKeyword, str_annotation},
                       {"subscript", K::PositionalOrKeyword, subscript_type, default_none, no_default_module}},
        .return_type = [] { return stub_type_info_annotation("vesk.v1.DecisionVariable", {"vesk.v1"}); },
    }, {
        .name = "get_named_function_id_by_name",
        .parameters = {{"name", K::PositionalOrKeyword, stub_type_str}},
        .return_type = [] { return stub_type_info_optional(plain_dict_type()); },
    }, {
        .name = "get_constraint_id_by_name",
        .parameters = {{"name", K::PositionalOrKeyword, stub_type_str}},
        .return_type = plain_dict_type,
    }};
}


// Both ways to obtain a compiler: directly from a namespace, or through the static `from_problem`.
// Apart from that first argument they take the same parameters, so a new construction setting
// should be added to both entries.
TOVELIN_STUB_GROUP(kCompilerConstructorsStub, compiler_identity, compiler_methods, "__new__", "from_problem");
// Entries 2 to 5. The end mark is a lookup method: `get_decision_variable_by_name` returns a VESK
// message like the evaluation methods before it, while the lookups in the next group return
// dictionaries of identifiers. Its `subscript` defaults to None, so a variable without subscripts
// is found by name alone.
TOVELIN_STUB_GROUP(kCompilerEvaluationStub, compiler_identity, compiler_methods,
                   "eval_constraints", "get_decision_variable_by_name");
// The last two entries. The lookup of named functions may return None, while the one for
// constraints is declared to return a dictionary, so only the first needs a None check in calling
// code.
TOVELIN_STUB_GROUP(kCompilerIdentifiersStub, compiler_identity, compiler_methods,
                   "get_named_function_id_by_name", "get_constraint_id_by_name");

// ---- ConstraintDetectionConfig
const StubMethodSetRecord kConstraintDetectionConfigSettingsStub{
    .class_identity = constraint_detection_config_identity,
    .getters = {{std::nullopt, "disabled", stub_type_bool},
                {std::nullopt, "constraint_hints", hint_name_list_type},
                {std::nullopt, "max_iter", optional_int_type},
                {std::nullopt, "max_hints", optional_int_type},
                {std::nullopt, "match_limit", stub_type_int},
                {std::nullopt, "ban_length", stub_type_int}},
    .location = TOVELIN_STUB_HERE,
};
// The record has getters but no setters, so for a type checker the settings are fixed once the
// object exists, and a different configuration means a new object. `match_limit` and `ban_length`
// are plain integers here although the constructor accepts None for them; `max_iter` and
// `max_hints` can be None on reading too.
TOVELIN_REGISTER_STUB(kConstraintDetectionConfigSettingsStub);

// The constructor takes keyword arguments only, and each has a default, so it can be called with
// none. `max_iter` is the one whose default is not None: it uses computed_ten, and because its
// type is optional, passing None explicitly is a different request from leaving it out.
// `constraint_hints` accepts a sequence or None, while the getter gives a list. `disable` and
// `default_hints` are static, so they are called on the class and need no existing configuration.
const StubMethodSetRecord kConstraintDetectionConfigMethodsStub{
    .class_identity = constraint_detection_config_identity,
    .methods = {{
        .name = "__new__",
        .parameters = {{"max_iter", K::KeywordOnly, optional_int_type, computed_ten, no_default_module},
                       {"max_hints", K::KeywordOnly, optional_int_type, default_none, no_default_module},
                       {"constraint_hints", K::KeywordOnly,
                        [] { return stub_type_info_optional(stub_type_info_sequence(constraint_hint_name_type())); },
                        default_none, no_default_module},
                       {"match_limit", K::KeywordOnly, optional_int_type, default_none, no_default_module},
                       {"ban_length", K::KeywordOnly, optional_int_type, default_none, no_default_module}},
        .return_type = detection_config_type,
        .kind = StubMethodKind::Constructor,
    }, {
        .name = "disable",
        .parameters = {},
        .return_type = detection_config_type,
        .kind = StubMethodKind::Static,
    }, {
        .name = "default_hints",
        .parameters = {},
        .return_type = hint_name_list_type,
        .kind = StubMethodKind::Static,
    }},
    .location = TOVELIN_STUB_HERE,
};
// Registers the second record under constraint_detection_config_identity. The getters and the
// methods do not overlap, so the two records add to each other.
TOVELIN_REGISTER_STUB(kConstraintDetectionConfigMethodsStub);

#undef TOVELIN_STUB_GROUP

}  // namespace
}  // namespace problem_stubs

}  // namespace tovelin::python::stubs
