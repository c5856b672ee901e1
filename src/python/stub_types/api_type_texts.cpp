// python/stub_types/api_type_texts.cpp - the type builders of the Python API's roles.
#include "python/stub_types/api_type_texts.h"

#include <string>

namespace tovelin::python::stubs {

namespace {

// Builds the type descriptions for the roles a value plays in the Python API, by combining small
// builders for names, containers, unions and optionals. Richer roles call simpler ones, so a
// change to a leaf such as expression_like_type() reaches the roles built on it. Unions are joined
// either from finished values or from a list of builder functions, where captureless lambdas wrap
// the builders that need arguments. Where a role has an input and an output form, the input form
// is the wider one.
StubTypeInfo core(std::string_view name) { return stub_type_info_class(name, kCoreModule); }
StubTypeInfo tovelin(std::string_view name) { return stub_type_info_class(name, kTovelinModule); }
StubTypeInfo sequence_of_expression_like() { return stub_type_info_sequence(expression_like_type()); }
StubTypeInfo type_leaf() { return stub_type_info_bare("type"); }
StubTypeInfo tuple_leaf() { return stub_type_info_bare("tuple"); }
// The second argument names the modules that the annotation text refers to, so it has to change
// together with the text.
StubTypeInfo unbounded_literal() { return stub_type_info_annotation("typing.Literal['Unbounded']", {"typing"}); }
// A bound of a range given (input) or of an interval returned (output).
StubTypeInfo int_bound() {
    return join_stub_type_union(stub_type_info_mapping(stub_type_str(), stub_type_int()), unbounded_literal());
}
StubTypeInfo float_bound() {
    return join_stub_type_union(stub_type_info_mapping(stub_type_str(), stub_type_float()), unbounded_literal());
}
// Differs from int_bound() only in naming a dict where the input form takes a mapping; the
// alternative literal is the same.
StubTypeInfo int_bound_out() {
    return join_stub_type_union(stub_type_info_dict(stub_type_str(), stub_type_int()), unbounded_literal());
}
StubTypeInfo float_bound_out() {
    return join_stub_type_union(stub_type_info_dict(stub_type_str(), stub_type_float()), unbounded_literal());
}
StubTypeInfo optional_float() { return stub_type_info_optional(stub_type_float()); }
StubTypeInfo builtin_range() { return stub_type_info_builtin("range"); }
StubTypeInfo none_leaf() { return stub_type_info_bare("None"); }
StubTypeInfo numpy_scalar_type() {
    // The alternatives are written inside one text, so a union builder receives them as a single
    // member.
    return stub_type_info_annotation("typing.SupportsIndex | typing.SupportsFloat | numpy.bool_", {"typing", "numpy"});
}
StubTypeInfo numpy_array_type() {
    // numpy.typing is listed beside numpy because it is a submodule, and importing the parent
    // package does not by itself promise that it is loaded.
    return stub_type_info_annotation("numpy.typing.NDArray[typing.Any]", {"typing", "numpy", "numpy.typing"});
}

// One of the range forms: sizes (natural numbers) first, then values (reals).
StubTypeInfo range_type() {
    // The builtin range, int and None stand in both halves because they are valid for sizes and
    // for values alike. The value half adds float and switches the pair and bound forms from int
    // to float.
    return join_stub_type_union({
        builtin_range,
        [] { return stub_type_info_pair(optional_int_type(), optional_int_type()); },
        stub_type_int,
        none_leaf,
        [] { return stub_type_info_mapping(stub_type_str(), int_bound()); },
        [] { return stub_type_info_pair(int_bound(), int_bound()); },
        builtin_range,
        [] { return stub_type_info_pair(optional_float(), optional_float()); },
        stub_type_int,
        stub_type_float,
        none_leaf,
        [] { return stub_type_info_mapping(stub_type_str(), float_bound()); },
        [] { return stub_type_info_pair(float_bound(), float_bound()); },
    });
}

}  // namespace

// Gives only the alias name; expression_like_alias_type() spells out what the name covers. Roles
// should use this short form.
StubTypeInfo expression_like_type() { return core("ExpressionLike"); }
StubTypeInfo expression_type() { return core("Expression"); }
// Refers to the callable alias by name, while expression_function_alias_type() builds its
// expansion.
StubTypeInfo expression_function_type() { return stub_type_info_reference("ExpressionFunction", kCoreModule); }
StubTypeInfo placeholder_type() { return core("Placeholder"); }
StubTypeInfo decision_var_type() { return core("DecisionVar"); }
StubTypeInfo named_expr_type() { return core("NamedExpr"); }
StubTypeInfo category_label_type() { return core("CategoryLabel"); }
StubTypeInfo constraint_type() { return core("Constraint"); }
StubTypeInfo problem_sense_type() { return core("ProblemSense"); }
StubTypeInfo decision_var_kind_type() { return core("DecisionVarKind"); }
StubTypeInfo constraint_sense_type() { return core("ConstraintSense"); }
StubTypeInfo data_type_type() { return core("DataType"); }
StubTypeInfo constraint_hint_name_type() { return tovelin("ConstraintHintName"); }
StubTypeInfo problem_type() { return tovelin("Problem"); }
StubTypeInfo namespace_type() { return tovelin("Namespace"); }
StubTypeInfo compiler_type() { return tovelin("Compiler"); }
StubTypeInfo type_type() { return tovelin("Type"); }
StubTypeInfo desugared_problem_builder_type() { return tovelin("DesugaredProblemBuilder"); }
StubTypeInfo detection_config_type() {
    return stub_type_info_reference("ConstraintDetectionConfig", kTovelinModule);
}

StubTypeInfo any_type() { return stub_type_info_any(); }
StubTypeInfo none_type() { return none_leaf(); }
StubTypeInfo bytes_type() { return stub_type_info_bare("bytes"); }
StubTypeInfo plain_dict_type() { return stub_type_info_bare("dict"); }
StubTypeInfo optional_int_type() { return stub_type_info_optional(stub_type_int()); }
StubTypeInfo optional_str_type() { return stub_type_info_optional(stub_type_str()); }
StubTypeInfo optional_bool_type() { return stub_type_info_optional(stub_type_bool()); }
StubTypeInfo optional_expression_like_type() { return stub_type_info_optional(expression_like_type()); }
StubTypeInfo subscript_item_type() {
    return stub_type_info_annotation("typing.SupportsIndex | builtins.str", {"typing", "builtins"});
}
// Accepts None, a sequence of integer-like or string items, or a NumPy array of integers. The
// optional wraps the whole union, so None is not accepted as an item inside the sequence.
StubTypeInfo subscript_type() {
    return stub_type_info_optional(join_stub_type_union(
        stub_type_info_sequence(subscript_item_type()),
        stub_type_info_annotation("numpy.typing.NDArray[numpy.integer[typing.Any]]",
                                  {"typing", "numpy", "numpy.typing"})));
}

// Expands the ExpressionLike alias. The alias is recursive: its list, tuple and dict members
// mention ExpressionLike by name in their text. Calling this function for those elements instead
// would never end.
StubTypeInfo expression_like_alias_type() {
    // The third argument maps each bare name in the text to the module that defines it; here that
    // is just ExpressionLike.
    auto container = [](const char* text) {
        return stub_type_info_annotation(text, {"typing"}, {{"ExpressionLike", kCoreModule}});
    };
    // Besides numbers, the conversion takes strings, whatever has an integer or a float
    // value (NumPy's scalars), NumPy's truth values and arrays.
    StubTypeInfo out = join_stub_type_union({expression_type, stub_type_int, stub_type_float, stub_type_str,
                                             numpy_scalar_type, decision_var_type, named_expr_type,
                                             category_label_type, placeholder_type});
    // Each step moves the union built so far into the join and takes the result back, so out is
    // never read while moved from.
    out = join_stub_type_union(std::move(out), numpy_array_type());
    out = join_stub_type_union(std::move(out), container("typing.List[ExpressionLike]"));
    out = join_stub_type_union(std::move(out), container("typing.Tuple[ExpressionLike, ...]"));
    out = join_stub_type_union(std::move(out), expression_function_type());
    return join_stub_type_union(std::move(out), container("typing.Dict[ExpressionLike, ExpressionLike]"));
}

// Python's Callable has no form for "one or more arguments of this type", so the union has one
// member for each count from 1 to 10. A function of 11 parameters matches none of them, and
// raising the limit means changing the loop bound.
StubTypeInfo expression_function_alias_type() {
    StubTypeInfo out;
    for (int n = 1; n <= 10; ++n) {
        std::string text = "typing.Callable[[";
        // The separator goes before each name except the first; n = 2 gives
        // "typing.Callable[[Expression, Expression], ExpressionLike]".
        for (int i = 0; i < n; ++i) text.append(i == 0 ? "Expression" : ", Expression");
        text.append("], ExpressionLike]");
        StubTypeInfo member = stub_type_info_annotation(
            text, {"typing"}, {{"Expression", kCoreModule}, {"ExpressionLike", kCoreModule}});
        // The first member replaces the default-constructed value instead of being joined to it,
        // so that empty placeholder never becomes part of the union.
        out = n == 1 ? std::move(member) : join_stub_type_union(std::move(out), std::move(member));
    }
    return out;
}

// Generator's parameters are the yield, send and return types: the comprehension yields
// expression-like values, receives nothing and returns nothing.
StubTypeInfo comprehension_type() {
    return stub_type_info_annotation("typing.Generator[_core.ExpressionLike, None, None]", {"typing"},
                                     {{"ExpressionLike", kCoreModule}});
}

StubTypeInfo dtype_type() {
    return join_stub_type_union({data_type_type, type_leaf, tuple_leaf, category_label_type, expression_like_type});
}
// Matches dtype_type() except for the last member, where a returned value is an Expression and not
// anything convertible to one.
StubTypeInfo dtype_out_type() {
    return join_stub_type_union({data_type_type, type_leaf, tuple_leaf, category_label_type, expression_type});
}
// Has the same five members as dtype_type(), with the tuple moved to the end.
StubTypeInfo dict_keys_type() {
    return join_stub_type_union({data_type_type, type_leaf, category_label_type, expression_like_type, tuple_leaf});
}
// Leaves out category labels and tuples, which dict_keys_type() accepts.
StubTypeInfo dict_keys_narrow_type() { return join_stub_type_union({data_type_type, type_leaf, expression_like_type}); }
StubTypeInfo optional_dict_keys_type() { return stub_type_info_optional(dict_keys_type()); }
StubTypeInfo optional_dict_keys_narrow_type() { return stub_type_info_optional(dict_keys_narrow_type()); }
// Optional at two levels: the whole shape may be None, and so may a single entry, as in (None, n).
StubTypeInfo decl_shape_type() {
    return stub_type_info_optional(join_stub_type_union(optional_expression_like_type(),
                                                        stub_type_info_sequence(optional_expression_like_type())));
}
// Only the whole shape may be None here; unlike decl_shape_type(), the entries inside a sequence
// may not.
StubTypeInfo var_shape_type() { return stub_type_info_optional(genarray_shape_type()); }
StubTypeInfo bound_type() {
    return join_stub_type_union({expression_like_type, sequence_of_expression_like, expression_function_type});
}
// Mirrors bound_type() for returned values: one Expression, a list of them, or a function.
StubTypeInfo bound_out_type() {
    return join_stub_type_union(
        {expression_type, [] { return stub_type_info_list(expression_type()); }, expression_function_type});
}
// Accepts None, one axis number or a sequence of them.
StubTypeInfo axis_type() {
    return stub_type_info_optional(join_stub_type_union(stub_type_int(), stub_type_info_sequence(stub_type_int())));
}
StubTypeInfo genarray_shape_type() { return join_stub_type_union(expression_like_type(), sequence_of_expression_like()); }

// A `dict` is the documented form (the module reads any mapping, as a dict copy of
// it), and a dict's value type is invariant: values are typed `Any` so that a dict
// annotated with a narrower value type (say dict[str, int]) is accepted as well.
// Which values are read is checked at run time.
StubTypeInfo instance_data_type() { return stub_type_info_dict(stub_type_str(), stub_type_info_any()); }
// The same dict as instance_data_type(), with None allowed in its place.
StubTypeInfo fixed_variables_type() {
    return stub_type_info_optional(stub_type_info_dict(stub_type_str(), stub_type_info_any()));
}
StubTypeInfo detection_type() {
    return stub_type_info_optional(join_stub_type_union(detection_config_type(), stub_type_bool()));
}

StubTypeInfo range_parameter_type() { return stub_type_info_mapping(stub_type_str(), range_type()); }
// Adds one more level of string keys: each key leads to a mapping whose values are in turn range
// forms.
StubTypeInfo range_options_type() { return stub_type_info_mapping(stub_type_str(), range_parameter_type()); }
// The outer values are bounds, so {"a": {"b": 3}} and {"a": "Unbounded"} both fit.
StubTypeInfo size_interval_type() { return stub_type_info_dict(stub_type_str(), int_bound_out()); }
StubTypeInfo value_interval_type() { return stub_type_info_dict(stub_type_str(), float_bound_out()); }
// The union is over whole dicts, so one interval is described as all int bounds or all float
// bounds.
StubTypeInfo interval_type() { return join_stub_type_union(size_interval_type(), value_interval_type()); }

}  // namespace tovelin::python::stubs
