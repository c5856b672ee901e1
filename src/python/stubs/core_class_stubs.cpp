// python/stubs/core_class_stubs.cpp - type-stub records of tovelin._tovelin._core.
//
// The expression-like classes share one family of methods in groups
// (comparison, logical, fold, sequence, dictionary, arithmetic with the unary
// functions, minimum and maximum); each class holds its groups in one method-set
// record per group, plus one record of its own members. `DecisionVar` has no
// logical group; `CategoryLabel` has the comparison and logical groups only.
#include "python/stub_types/api_type_texts.h"
#include "python/stub_types/stub_records.h"
#include "python/stubs/stub_defaults.h"

namespace tovelin::python::stubs {

namespace core_class_stubs {
namespace {

using K = StubParameterKind;

// The class, alias and enumeration records below take their module from this constant, but the
// identity texts spell it out again. A change of module name has to reach both.
constexpr std::string_view kModule = kCoreModule;

// One function per class or enumeration, returning the module, a dot and the Python name. A
// class's record and all its method-set records hold the same function, and that shared identity
// is what ties members to their class. The literal has static storage, so the returned view stays
// valid.
std::string_view expression_identity() { return "tovelin._tovelin._core.Expression"; }
std::string_view placeholder_identity() { return "tovelin._tovelin._core.Placeholder"; }
std::string_view named_expr_identity() { return "tovelin._tovelin._core.NamedExpr"; }
std::string_view decision_var_identity() { return "tovelin._tovelin._core.DecisionVar"; }
std::string_view category_label_identity() { return "tovelin._tovelin._core.CategoryLabel"; }
std::string_view constraint_identity() { return "tovelin._tovelin._core.Constraint"; }
std::string_view constraint_sense_identity() { return "tovelin._tovelin._core.ConstraintSense"; }
std::string_view decision_var_kind_identity() { return "tovelin._tovelin._core.DecisionVarKind"; }
std::string_view problem_sense_identity() { return "tovelin._tovelin._core.ProblemSense"; }
std::string_view data_type_identity() { return "tovelin._tovelin._core.DataType"; }

// Builders are plain function pointers without arguments, so a composed type needs a named
// function or a lambda without captures. This one serves the `modulo` parameter of the two power
// methods.
StubTypeInfo optional_any_type() { return stub_type_info_optional(any_type()); }

// ---- aliases, classes and enumerations

const StubAliasRecord kExpressionLikeAliasStub{
    .name = "ExpressionLike",
    .module = kModule,
    .type = expression_like_alias_type,
    .doc = "Any value that converts into an `Expression`: expressions, numbers, declarations and category labels, "
           "and lists, tuples and dictionaries of them.",
    .location = TOVELIN_STUB_HERE,
};
// The record's type is the definition behind the alias, built by expression_like_alias_type.
// Parameters elsewhere use expression_like_type, which only names the alias; using that one here
// would define the alias as itself.
TOVELIN_REGISTER_STUB(kExpressionLikeAliasStub);
const StubAliasRecord kExpressionFunctionAliasStub{
    .name = "ExpressionFunction",
    .module = kModule,
    .type = expression_function_alias_type,
    .doc = "Any function that takes one or more expressions and returns an expression.",
    .location = TOVELIN_STUB_HERE,
};
// As with the alias above, this takes the definition, while `map`, `filter` and `flat_map` refer
// to it through expression_function_type.
TOVELIN_REGISTER_STUB(kExpressionFunctionAliasStub);

// A class record carries only identity and docstring. Its getter and setter lists stay empty
// because members are given in the method-set records further down, and the default flags of 0
// mark it as neither `Type` nor an exception class.
const StubClassRecord kExpressionClassStub{.module = kModule, .name = "Expression",
                                           .doc = "A symbolic expression of the modelling language.",
                                           .class_identity = expression_identity, .location = TOVELIN_STUB_HERE};
// The registrar stores a pointer to the record, so the record has to stay a namespace-scope
// constant. Each use of the macro takes a new number from __COUNTER__ for its variable name, so
// many registrations fit in one file without clashing.
TOVELIN_REGISTER_STUB(kExpressionClassStub);
const StubClassRecord kPlaceholderClassStub{.module = kModule, .name = "Placeholder",
                                            .doc = "A value given with the instance data.",
                                            .class_identity = placeholder_identity, .location = TOVELIN_STUB_HERE};
TOVELIN_REGISTER_STUB(kPlaceholderClassStub);
const StubClassRecord kNamedExprClassStub{.module = kModule, .name = "NamedExpr",
                                          .doc = "A named expression of a problem.",
                                          .class_identity = named_expr_identity, .location = TOVELIN_STUB_HERE};
TOVELIN_REGISTER_STUB(kNamedExprClassStub);
const StubClassRecord kDecisionVarClassStub{.module = kModule, .name = "DecisionVar",
                                            .doc = "A decision variable of a problem.",
                                            .class_identity = decision_var_identity, .location = TOVELIN_STUB_HERE};
TOVELIN_REGISTER_STUB(kDecisionVarClassStub);
const StubClassRecord kCategoryLabelClassStub{.module = kModule, .name = "CategoryLabel",
                                              .doc = "A set of labels given with the instance data.",
                                              .class_identity = category_label_identity,
                                              .location = TOVELIN_STUB_HERE};
// The class record looks like the others, yet this class gets far fewer methods: only the
// comparison and logical groups, plus its own record.
TOVELIN_REGISTER_STUB(kCategoryLabelClassStub);
const StubClassRecord kConstraintClassStub{
    .module = kModule,
    .name = "Constraint",
    .doc = "A constraint of a problem: one comparison, or a family of them over a domain.",
    .class_identity = constraint_identity,
    .location = TOVELIN_STUB_HERE,
};
// Constraint takes none of the shared groups; its members all come from one method-set record at
// the end.
TOVELIN_REGISTER_STUB(kConstraintClassStub);

// Designated initialisers must follow the order in which the fields are declared, and
// StubEnumRecord declares its identity first and its module late. That is why the fields stand in
// another order here than in the class records.
const StubEnumRecord kConstraintSenseStub{
    .class_identity = constraint_sense_identity,
    .name = "ConstraintSense",
    .doc = "The sense of a constraint.",
    .variants = {{"EQUAL", ""}, {"LESS_THAN_EQUAL", ""}, {"GREATER_THAN_EQUAL", ""}},
    .module = kModule,
    .location = TOVELIN_STUB_HERE,
};
// Variants are pairs of name and docstring; an empty second text means that the member has no
// documentation of its own. The vector keeps the order written here.
TOVELIN_REGISTER_STUB(kConstraintSenseStub);
const StubEnumRecord kDecisionVarKindStub{
    .class_identity = decision_var_kind_identity,
    .name = "DecisionVarKind",
    .doc = "The kind of a decision variable.",
    .variants = {{"BINARY", ""}, {"INTEGER", ""}, {"CONTINUOUS", ""}, {"SEMI_INTEGER", ""}, {"SEMI_CONTINUOUS", ""}},
    .module = kModule,
    .location = TOVELIN_STUB_HERE,
};
// These names are the members of the type that the `kind` getter of DecisionVar returns.
TOVELIN_REGISTER_STUB(kDecisionVarKindStub);
const StubEnumRecord kProblemSenseStub{
    .class_identity = problem_sense_identity,
    .name = "ProblemSense",
    .doc = "Whether the objective is minimized or maximized.",
    .variants = {{"MINIMIZE", ""}, {"MAXIMIZE", ""}},
    .module = kModule,
    .location = TOVELIN_STUB_HERE,
};
TOVELIN_REGISTER_STUB(kProblemSenseStub);
const StubEnumRecord kDataTypeStub{
    .class_identity = data_type_identity,
    .name = "DataType",
    .doc = "The element type of a placeholder.",
    .variants = {{"INTEGER", ""}, {"FLOAT", ""}, {"BINARY", ""}, {"NATURAL", ""}},
    .module = kModule,
    .location = TOVELIN_STUB_HERE,
};
// INTEGER and BINARY also occur in DecisionVarKind. The two enumerations have separate identities,
// so DataType.INTEGER and DecisionVarKind.INTEGER are different members, and a rename in one does
// not touch the other.
TOVELIN_REGISTER_STUB(kDataTypeStub);

// ---- the method groups of the expression-like classes

const std::vector<StubMethodEntry> kComparisonGroup = {{
        .name = "__eq__",
        .parameters = {{"other", K::PositionalOrKeyword, any_type}},
        .return_type = expression_type,
        .exempt_rules = {"reportIncompatibleMethodOverride"},
    }, {
        .name = "__ne__",
        .parameters = {{"other", K::PositionalOrKeyword, any_type}},
        .return_type = expression_type,
        .exempt_rules = {"reportIncompatibleMethodOverride"},
    }, {
        .name = "__lt__",
        .parameters = {{"other", K::PositionalOrKeyword, any_type}},
        .return_type = expression_type,
    }, {
        .name = "__le__",
        .parameters = {{"other", K::PositionalOrKeyword, any_type}},
        .return_type = expression_type,
    }, {
        .name = "__gt__",
        .parameters = {{"other", K::PositionalOrKeyword, any_type}},
        .return_type = expression_type,
    }, {
        .name = "__ge__",
        .parameters = {{"other", K::PositionalOrKeyword, any_type}},
        .return_type = expression_type,
    }};

// The reflected entries name their parameter `lhs` because the operands arrive swapped: for `x &
// e`, when x does not handle e, Python calls `e.__rand__(x)`, and x is the left operand. `bnot`
// and `diff` are ordinary methods and have no operator entry. The group must be defined before the
// method-set records that use it, since they copy the vector while static objects are initialised
// in order of definition.
const std::vector<StubMethodEntry> kLogicalGroup = {{
        .name = "bnot",
        .parameters = {},
        .return_type = expression_type,
    }, {
        .name = "__and__",
        .parameters = {{"rhs", K::PositionalOrKeyword, expression_like_type}},
        .return_type = expression_type,
    }, {
        .name = "__or__",
        .parameters = {{"rhs", K::PositionalOrKeyword, expression_like_type}},
        .return_type = expression_type,
    }, {
        .name = "__xor__",
        .parameters = {{"rhs", K::PositionalOrKeyword, expression_like_type}},
        .return_type = expression_type,
    }, {
        .name = "diff",
        .parameters = {{"rhs", K::PositionalOrKeyword, expression_like_type}},
        .return_type = expression_type,
    }, {
        .name = "__rand__",
        .parameters = {{"lhs", K::PositionalOrKeyword, expression_like_type}},
        .return_type = expression_type,
    }, {
        .name = "__ror__",
        .parameters = {{"lhs", K::PositionalOrKeyword, expression_like_type}},
        .return_type = expression_type,
    }, {
        .name = "__rxor__",
        .parameters = {{"lhs", K::PositionalOrKeyword, expression_like_type}},
        .return_type = expression_type,
    }};

// A parameter is optional only when it has a default text function; a null pointer there means
// required, whatever the type says. With default_none, `e.sum()` and `e.sum(axis=0)` both fit. The
// values are given by position: name, kind, type, default text, default's module.
const std::vector<StubMethodEntry> kFoldGroup = {{
        .name = "sum",
        .parameters = {{"axis", K::PositionalOrKeyword, axis_type, default_none, no_default_module}},
        .return_type = expression_type,
    }, {
        .name = "prod",
        .parameters = {{"axis", K::PositionalOrKeyword, axis_type, default_none, no_default_module}},
        .return_type = expression_type,
    }};

// Python passes `e[i, j]` as one tuple, so `__getitem__` has the single parameter `subscripts`,
// typed loosely enough for integers, slices and tuples alike. In `roll` the axis is keyword-only:
// `e.roll(1, axis=0)` fits and `e.roll(1, 0)` does not. Its axis is an optional integer, unlike
// the axis_type that the fold and minimum groups use.
const std::vector<StubMethodEntry> kSequenceGroup = {{
        .name = "__iter__",
        .parameters = {},
        .return_type = any_type,
    }, {
        .name = "__getitem__",
        .parameters = {{"subscripts", K::PositionalOrKeyword, any_type}},
        .return_type = expression_type,
    }, {
        .name = "map",
        .parameters = {{"func", K::PositionalOrKeyword, expression_function_type}},
        .return_type = expression_type,
    }, {
        .name = "flat_map",
        .parameters = {{"func", K::PositionalOrKeyword, expression_function_type}},
        .return_type = expression_type,
    }, {
        .name = "filter",
        .parameters = {{"predicate", K::PositionalOrKeyword, expression_function_type}},
        .return_type = expression_type,
    }, {
        .name = "roll",
        .parameters = {{"shift", K::PositionalOrKeyword, any_type},
                       {"axis", K::KeywordOnly, optional_int_type, default_none, no_default_module}},
        .return_type = expression_type,
    }, {
        .name = "rows",
        .parameters = {},
        .return_type = expression_type,
    }, {
        .name = "indices",
        .parameters = {},
        .return_type = expression_type,
    }, {
        .name = "enumerate",
        .parameters = {},
        .return_type = expression_type,
    }, {
        .name = "unique",
        .parameters = {},
        .return_type = expression_type,
    }, {
        .name = "ndenumerate",
        .parameters = {},
        .return_type = expression_type,
    }};

// The three methods return an Expression, not Python's dictionary views, so the result stays
// symbolic and can be chained: `e.keys().map(f)` type-checks because Expression holds the sequence
// group as well.
const std::vector<StubMethodEntry> kDictionaryGroup = {{
        .name = "keys",
        .parameters = {},
        .return_type = expression_type,
    }, {
        .name = "values",
        .parameters = {},
        .return_type = expression_type,
    }, {
        .name = "items",
        .parameters = {},
        .return_type = expression_type,
    }};

// The first 21 entries take no argument; the binary operators and their reflected forms follow,
// then the powers. Order matters in the reflected ones: `2 - e` reaches `e.__rsub__(2)`, so `lhs`
// is 2 and the result stands for 2 - e, not e - 2. `abs`, `ceil` and `floor` are plain methods
// rather than the special methods behind Python's own functions. `modulo` is there because
// Python's three-argument `pow` passes it; `e ** 2` gives only the exponent, and `2 ** e` becomes
// `e.__rpow__(2)` with `base` 2.
const std::vector<StubMethodEntry> kArithmeticGroup = {{
        .name = "__neg__",
        .parameters = {},
        .return_type = expression_type,
    }, {
        .name = "abs",
        .parameters = {},
        .return_type = expression_type,
    }, {
        .name = "sqrt",
        .parameters = {},
        .return_type = expression_type,
    }, {
        .name = "sin",
        .parameters = {},
        .return_type = expression_type,
    }, {
        .name = "cos",
        .parameters = {},
        .return_type = expression_type,
    }, {
        .name = "tan",
        .parameters = {},
        .return_type = expression_type,
    }, {
        .name = "asin",
        .parameters = {},
        .return_type = expression_type,
    }, {
        .name = "acos",
        .parameters = {},
        .return_type = expression_type,
    }, {
        .name = "atan",
        .parameters = {},
        .return_type = expression_type,
    }, {
        .name = "sinh",
        .parameters = {},
        .return_type = expression_type,
    }, {
        .name = "cosh",
        .parameters = {},
        .return_type = expression_type,
    }, {
        .name = "tanh",
        .parameters = {},
        .return_type = expression_type,
    }, {
        .name = "asinh",
        .parameters = {},
        .return_type = expression_type,
    }, {
        .name = "acosh",
        .parameters = {},
        .return_type = expression_type,
    }, {
        .name = "atanh",
        .parameters = {},
        .return_type = expression_type,
    }, {
        .name = "exp",
        .parameters = {},
        .return_type = expression_type,
    }, {
        .name = "ln",
        .parameters = {},
        .return_type = expression_type,
    }, {
        .name = "log10",
        .parameters = {},
        .return_type = expression_type,
    }, {
        .name = "log2",
        .parameters = {},
        .return_type = expression_type,
    }, {
        .name = "ceil",
        .parameters = {},
        .return_type = expression_type,
    }, {
        .name = "floor",
        .parameters = {},
        .return_type = expression_type,
    }, {
        .name = "__add__",
        .parameters = {{"rhs", K::PositionalOrKeyword, expression_like_type}},
        .return_type = expression_type,
    }, {
        .name = "__sub__",
        .parameters = {{"rhs", K::PositionalOrKeyword, expression_like_type}},
        .return_type = expression_type,
    }, {
        .name = "__mul__",
        .parameters = {{"rhs", K::PositionalOrKeyword, expression_like_type}},
        .return_type = expression_type,
    }, {
        .name = "__truediv__",
        .parameters = {{"rhs", K::PositionalOrKeyword, expression_like_type}},
        .return_type = expression_type,
    }, {
        .name = "__mod__",
        .parameters = {{"rhs", K::PositionalOrKeyword, expression_like_type}},
        .return_type = expression_type,
    }, {
        .name = "__radd__",
        .parameters = {{"lhs", K::PositionalOrKeyword, expression_like_type}},
        .return_type = expression_type,
    }, {
        .name = "__rsub__",
        .parameters = {{"lhs", K::PositionalOrKeyword, expression_like_type}},
        .return_type = expression_type,
    }, {
        .name = "__rmul__",
        .parameters = {{"lhs", K::PositionalOrKeyword, expression_like_type}},
        .return_type = expression_type,
    }, {
        .name = "__rtruediv__",
        .parameters = {{"lhs", K::PositionalOrKeyword, expression_like_type}},
        .return_type = expression_type,
    }, {
        .name = "__rmod__",
        .parameters = {{"lhs", K::PositionalOrKeyword, expression_like_type}},
        .return_type = expression_type,
    }, {
        .name = "__pow__",
        .parameters = {{"exponent", K::PositionalOrKeyword, any_type},
                       {"modulo", K::PositionalOrKeyword, optional_any_type, default_none, no_default_module}},
        .return_type = expression_type,
    }, {
        .name = "__rpow__",
        .parameters = {{"base", K::PositionalOrKeyword, any_type},
                       {"modulo", K::PositionalOrKeyword, optional_any_type, default_none, no_default_module}},
        .return_type = expression_type,
    }};

// Each name has three overloads, told apart by how the argument is passed. `e.min()` fits the
// first, `e.min(axis=0)` the second, and `e.min(3)` only the third, since the second accepts no
// positional argument. `e.min(3, axis=0)` fits none. Every variant needs `is_overload` set, and
// variants of one name should stay next to each other, as Python's typing rules expect. The axis
// leaves its last field at null, which means that the default has no module.
const std::vector<StubMethodEntry> kMinMaxGroup = {{
        .name = "min",
        .parameters = {},
        .return_type = expression_type,
        .is_overload = true,
    }, {
        .name = "min",
        .parameters = {{"axis", K::KeywordOnly, axis_type, default_none}},
        .return_type = expression_type,
        .is_overload = true,
    }, {
        .name = "min",
        .parameters = {{"rhs", K::PositionalOnly, expression_like_type}},
        .return_type = expression_type,
        .is_overload = true,
    }, {
        .name = "max",
        .parameters = {},
        .return_type = expression_type,
        .is_overload = true,
    }, {
        .name = "max",
        .parameters = {{"axis", K::KeywordOnly, axis_type, default_none}},
        .return_type = expression_type,
        .is_overload = true,
    }, {
        .name = "max",
        .parameters = {{"rhs", K::PositionalOnly, expression_like_type}},
        .return_type = expression_type,
        .is_overload = true,
    }};

// ---- Expression
const StubMethodSetRecord kExpressionMethodsStub{
    .class_identity = expression_identity,
    .getters = {{std::nullopt, "custom_latex", optional_str_type}},
    .methods = {{
        .name = "__new__",
        .parameters = {{"obj", K::PositionalOrKeyword, expression_like_type}},
        .return_type = expression_type,
        .kind = StubMethodKind::Constructor,
    }, {
        .name = "_repr_latex_",
        .parameters = {},
        .return_type = stub_type_str,
    }, {
        .name = "__repr__",
        .parameters = {},
        .return_type = stub_type_str,
    }, {
        .name = "__call__",
        .parameters = {{"args", K::VarPositional, any_type}},
        .return_type = expression_type,
    }, {
        .name = "with_latex",
        .parameters = {{"latex", K::PositionalOrKeyword, optional_str_type}},
        .return_type = expression_type,
    }, {
        .name = "shape",
        .parameters = {{"latex", K::PositionalOrKeyword, optional_str_type, default_none, no_default_module}},
        .return_type = expression_type,
    }, {
        .name = "len_at",
        .parameters = {{"axis", K::PositionalOrKeyword, stub_type_int},
                       {"latex", K::KeywordOnly, optional_str_type, default_none, no_default_module}},
        .return_type = expression_type,
    }},
    .location = TOVELIN_STUB_HERE,
};
// A getter entry begins with its optional deprecation, hence the leading nullopt before each name.
// Of the classes here only Expression has a constructor entry, and it takes anything that is
// ExpressionLike. `with_latex` has no default, so None must be passed explicitly, while `shape`
// may be called without arguments. Here `shape` is a method; on Placeholder and DecisionVar it is
// a getter.
TOVELIN_REGISTER_STUB(kExpressionMethodsStub);

// `__eq__` and `__ne__` return an Expression where Python's `object` declares bool, so both are
// exempt from the type checker's override rule; `object` declares no ordering methods, so those
// need no exemption. No reflected forms are needed either, because Python turns `3 < e` into
// `e.__gt__(3)`.
TOVELIN_STUB_METHOD_GROUP(kExpressionComparisonStub, expression_identity, kComparisonGroup);
// The macro defines a method-set record with its own copy of the group and registers it. A group
// is thus written once, and an edit to it changes every class that lists it.
TOVELIN_STUB_METHOD_GROUP(kExpressionLogicalStub, expression_identity, kLogicalGroup);
// The position stored in the record is that of this use of the macro, not of the group's
// definition. As positions order the generated output, moving one of these uses moves the methods
// in the stubs.
TOVELIN_STUB_METHOD_GROUP(kExpressionFoldStub, expression_identity, kFoldGroup);
TOVELIN_STUB_METHOD_GROUP(kExpressionSequenceStub, expression_identity, kSequenceGroup);
TOVELIN_STUB_METHOD_GROUP(kExpressionDictionaryStub, expression_identity, kDictionaryGroup);
// `e + x` and `x + e` are both covered, by the direct and the reflected entries, so an Expression
// on either side is enough for the result to be typed as Expression.
TOVELIN_STUB_METHOD_GROUP(kExpressionArithmeticStub, expression_identity, kArithmeticGroup);
TOVELIN_STUB_METHOD_GROUP(kExpressionMinMaxStub, expression_identity, kMinMaxGroup);
// ---- Placeholder
const StubMethodSetRecord kPlaceholderMethodsStub{
    .class_identity = placeholder_identity,
    .getters = {{std::nullopt, "name", stub_type_str},
                {std::nullopt, "ndim", optional_int_type},
                {std::nullopt, "shape", [] { return stub_type_info_annotation("typing.Optional[typing.Tuple[Expression,...]]", {"typing"}, {{"Expression", kCoreModule}}); }},
                {std::nullopt, "shape_spec", [] { return stub_type_info_annotation("typing.Optional[typing.Tuple[typing.Optional[Expression],...]]", {"typing"}, {{"Expression", kCoreModule}}); }},
                {std::nullopt, "dtype", dtype_out_type},
                {std::nullopt, "jagged", stub_type_bool},
                {std::nullopt, "description", optional_str_type},
                {std::nullopt, "custom_latex", optional_str_type}},
    .methods = {{
        .name = "__repr__",
        .parameters = {},
        .return_type = stub_type_str,
    }, {
        .name = "_repr_latex_",
        .parameters = {},
        .return_type = stub_type_str,
    }, {
        .name = "len_at",
        .parameters = {{"axis", K::PositionalOrKeyword, stub_type_int},
                       {"latex", K::KeywordOnly, optional_str_type, default_none, no_default_module}},
        .return_type = expression_type,
    }},
    .location = TOVELIN_STUB_HERE,
};
// `shape` and `shape_spec` differ in their elements: in the second each one may itself be None, in
// the first only the whole tuple may. Both texts use the bare name `Expression`, so they import
// only typing and record a reference that maps the name to the core module. No setters are listed,
// which leaves these attributes read-only in the stubs. `dtype` uses the output form of its type,
// because a getter gives a value back.
TOVELIN_REGISTER_STUB(kPlaceholderMethodsStub);

// Placeholder takes the same seven groups as Expression, so the two accept the same operators.
// What it lacks is Expression's own record, with `__call__`, `with_latex` and the constructor.
TOVELIN_STUB_METHOD_GROUP(kPlaceholderComparisonStub, placeholder_identity, kComparisonGroup);
TOVELIN_STUB_METHOD_GROUP(kPlaceholderLogicalStub, placeholder_identity, kLogicalGroup);
TOVELIN_STUB_METHOD_GROUP(kPlaceholderFoldStub, placeholder_identity, kFoldGroup);
// The results of these methods are typed as Expression, not Placeholder: after `p[0]` the getters
// such as `ndim` and `dtype` are no longer available.
TOVELIN_STUB_METHOD_GROUP(kPlaceholderSequenceStub, placeholder_identity, kSequenceGroup);
TOVELIN_STUB_METHOD_GROUP(kPlaceholderDictionaryStub, placeholder_identity, kDictionaryGroup);
TOVELIN_STUB_METHOD_GROUP(kPlaceholderArithmeticStub, placeholder_identity, kArithmeticGroup);
TOVELIN_STUB_METHOD_GROUP(kPlaceholderMinMaxStub, placeholder_identity, kMinMaxGroup);
// ---- NamedExpr
const StubMethodSetRecord kNamedExprMethodsStub{
    .class_identity = named_expr_identity,
    .getters = {{std::nullopt, "name", stub_type_str},
                {std::nullopt, "definition", expression_type},
                {std::nullopt, "description", optional_str_type},
                {std::nullopt, "custom_latex", optional_str_type},
                {std::nullopt, "save_in_vesk", stub_type_bool}},
    .methods = {{
        .name = "__repr__",
        .parameters = {},
        .return_type = stub_type_str,
    }, {
        .name = "_repr_latex_",
        .parameters = {},
        .return_type = stub_type_str,
    }},
    .location = TOVELIN_STUB_HERE,
};
// `definition` is typed as Expression, so the whole expression family can be used on it. `len_at`
// is absent here; only Expression and Placeholder list it.
TOVELIN_REGISTER_STUB(kNamedExprMethodsStub);

// All seven groups again. A method added to a group appears on this class too, so the binding
// behind the class must offer it or the stubs would promise a method that is not there.
TOVELIN_STUB_METHOD_GROUP(kNamedExprComparisonStub, named_expr_identity, kComparisonGroup);
TOVELIN_STUB_METHOD_GROUP(kNamedExprLogicalStub, named_expr_identity, kLogicalGroup);
TOVELIN_STUB_METHOD_GROUP(kNamedExprFoldStub, named_expr_identity, kFoldGroup);
TOVELIN_STUB_METHOD_GROUP(kNamedExprSequenceStub, named_expr_identity, kSequenceGroup);
TOVELIN_STUB_METHOD_GROUP(kNamedExprDictionaryStub, named_expr_identity, kDictionaryGroup);
TOVELIN_STUB_METHOD_GROUP(kNamedExprArithmeticStub, named_expr_identity, kArithmeticGroup);
TOVELIN_STUB_METHOD_GROUP(kNamedExprMinMaxStub, named_expr_identity, kMinMaxGroup);
// ---- DecisionVar
const StubMethodSetRecord kDecisionVarMethodsStub{
    .class_identity = decision_var_identity,
    .getters = {{std::nullopt, "name", stub_type_str},
                {std::nullopt, "kind", decision_var_kind_type},
                {std::nullopt, "description", optional_str_type},
                {std::nullopt, "ndim", optional_int_type},
                {std::nullopt, "shape", [] { return stub_type_info_optional(stub_type_info_bare("tuple")); }},
                {std::nullopt, "lower_bound", bound_out_type},
                {std::nullopt, "upper_bound", bound_out_type},
                {std::nullopt, "custom_latex", optional_str_type}},
    .methods = {{
        .name = "__repr__",
        .parameters = {},
        .return_type = stub_type_str,
    }, {
        .name = "_repr_latex_",
        .parameters = {},
        .return_type = stub_type_str,
    }},
    .location = TOVELIN_STUB_HERE,
};
// The lambda for `shape` wraps a bare "tuple", giving "typing.Optional[tuple]" with typing as its
// only import; unlike Placeholder's, it says nothing about the elements. The bounds use
// bound_out_type, the returned form, rather than bound_type, which describes what a caller may
// pass.
TOVELIN_REGISTER_STUB(kDecisionVarMethodsStub);

// Six groups, without the logical one, so `x & y` on two decision variables has no entry. An
// Expression on the right still works for a type checker: `x & e` falls back to `e.__rand__(x)`,
// whose parameter accepts declarations.
TOVELIN_STUB_METHOD_GROUP(kDecisionVarComparisonStub, decision_var_identity, kComparisonGroup);
TOVELIN_STUB_METHOD_GROUP(kDecisionVarFoldStub, decision_var_identity, kFoldGroup);
TOVELIN_STUB_METHOD_GROUP(kDecisionVarSequenceStub, decision_var_identity, kSequenceGroup);
TOVELIN_STUB_METHOD_GROUP(kDecisionVarDictionaryStub, decision_var_identity, kDictionaryGroup);
// Arithmetic on a variable gives an Expression, so `2 * x + 1` is typed through `__rmul__` of
// DecisionVar first and then `__add__` of Expression.
TOVELIN_STUB_METHOD_GROUP(kDecisionVarArithmeticStub, decision_var_identity, kArithmeticGroup);
TOVELIN_STUB_METHOD_GROUP(kDecisionVarMinMaxStub, decision_var_identity, kMinMaxGroup);
// ---- CategoryLabel
const StubMethodSetRecord kCategoryLabelMethodsStub{
    .class_identity = category_label_identity,
    .methods = {{
        .name = "__repr__",
        .parameters = {},
        .return_type = stub_type_str,
    }, {
        .name = "name",
        .parameters = {},
        .return_type = stub_type_str,
    }, {
        .name = "description",
        .parameters = {},
        .return_type = optional_str_type,
    }, {
        .name = "custom_latex",
        .parameters = {},
        .return_type = optional_str_type,
    }, {
        .name = "__next__",
        .parameters = {},
        .return_type = expression_type,
    }, {
        .name = "count",
        .parameters = {},
        .return_type = expression_type,
    }, {
        .name = "__iter__",
        .parameters = {},
        .return_type = category_label_type,
    }, {
        .name = "map",
        .parameters = {{"func", K::PositionalOrKeyword, expression_function_type}},
        .return_type = expression_type,
    }, {
        .name = "filter",
        .parameters = {{"func", K::PositionalOrKeyword, expression_function_type}},
        .return_type = expression_type,
    }, {
        .name = "flat_map",
        .parameters = {{"func", K::PositionalOrKeyword, expression_function_type}},
        .return_type = expression_type,
    }},
    .location = TOVELIN_STUB_HERE,
};
// `name`, `description` and `custom_latex` are methods on this class, so callers write
// `label.name()`, whereas the other classes have them as getters. `__iter__` returns the label
// type and `__next__` an Expression, which together form Python's iterator protocol: in `for c in
// label`, c is an Expression. `map`, `filter` and `flat_map` are written out because the sequence
// group is not used here, and `filter` calls its parameter `func`, not `predicate`, which matters
// to keyword calls.
TOVELIN_REGISTER_STUB(kCategoryLabelMethodsStub);

// With no arithmetic group, `label + 1` has no entry, but `label + e` with an Expression e is
// covered by `e.__radd__`.
TOVELIN_STUB_METHOD_GROUP(kCategoryLabelComparisonStub, category_label_identity, kComparisonGroup);
// The logical results are Expressions, not labels, so `a & b` no longer offers `count()` or
// `name()`.
TOVELIN_STUB_METHOD_GROUP(kCategoryLabelLogicalStub, category_label_identity, kLogicalGroup);
// ---- Constraint
const StubMethodSetRecord kConstraintMethodsStub{
    .class_identity = constraint_identity,
    .getters = {{std::nullopt, "name", stub_type_str},
                {std::nullopt, "sense", constraint_sense_type},
                {std::nullopt, "left", expression_type},
                {std::nullopt, "right", expression_type},
                {std::nullopt, "expression", expression_type},
                {std::nullopt, "is_equality", stub_type_bool},
                {std::nullopt, "is_inequality", stub_type_bool}},
    .methods = {{
        .name = "__repr__",
        .parameters = {},
        .return_type = stub_type_str,
    }, {
        .name = "_repr_latex_",
        .parameters = {},
        .return_type = stub_type_str,
    }},
    .location = TOVELIN_STUB_HERE,
};
// No comparison group is registered for this class, so `==` between two constraints keeps the bool
// result declared by Python's `object`, where the expression-like classes give an Expression. The
// two sides and `expression` are typed as Expression and can be used to build further expressions.
TOVELIN_REGISTER_STUB(kConstraintMethodsStub);

}  // namespace
}  // namespace core_class_stubs

}  // namespace tovelin::python::stubs
