// python/stub_types/api_type_texts.h - the type builders of the Python API's roles.
//
// Where a role has two forms, `_type` names what a caller may pass (input) and
// `_out_type` what the API gives back (output): expressions are given as
// `_core.ExpressionLike` and returned as `_core.Expression`, sequences given as
// `typing.Sequence[...]` and returned as `builtins.list[...]`. The range parameters
// of random generation are given as `typing.Mapping[...]`, so that a dict of a
// narrower value type is accepted, and intervals returned as `builtins.dict[...]`;
// instance data and fixed variables are `builtins.dict[builtins.str, typing.Any]`.
#pragma once

#include "python/stub_types/stub_type_info.h"

namespace tovelin::python::stubs {

// Classes of "tovelin._tovelin._core".
StubTypeInfo expression_like_type();
StubTypeInfo expression_type();
StubTypeInfo expression_function_type();  // the bare alias name
StubTypeInfo placeholder_type();
StubTypeInfo decision_var_type();
StubTypeInfo named_expr_type();
StubTypeInfo category_label_type();
StubTypeInfo constraint_type();
StubTypeInfo problem_sense_type();
StubTypeInfo decision_var_kind_type();
StubTypeInfo constraint_sense_type();
StubTypeInfo data_type_type();
// Classes of "tovelin._tovelin".
StubTypeInfo constraint_hint_name_type();
StubTypeInfo problem_type();
StubTypeInfo namespace_type();
StubTypeInfo compiler_type();
StubTypeInfo type_type();
StubTypeInfo desugared_problem_builder_type();
StubTypeInfo detection_config_type();  // the bare class name

StubTypeInfo any_type();
StubTypeInfo none_type();
StubTypeInfo bytes_type();
StubTypeInfo plain_dict_type();  // "dict"
StubTypeInfo optional_int_type();
StubTypeInfo optional_str_type();
StubTypeInfo optional_bool_type();
StubTypeInfo optional_expression_like_type();
//! An element of a decision variable's subscript: an integer (NumPy's too) or a text.
StubTypeInfo subscript_item_type();
//! A subscript: a sequence of elements or an array of integers, or none.
StubTypeInfo subscript_type();

//! The aliases `ExpressionLike` and `ExpressionFunction` themselves.
StubTypeInfo expression_like_alias_type();
StubTypeInfo expression_function_alias_type();
//! A generator expression written in a call ("typing.Generator[_core.ExpressionLike, None, None]").
StubTypeInfo comprehension_type();

// Declarations.
StubTypeInfo dtype_type();
StubTypeInfo dtype_out_type();
StubTypeInfo dict_keys_type();
StubTypeInfo dict_keys_narrow_type();
StubTypeInfo optional_dict_keys_type();
StubTypeInfo optional_dict_keys_narrow_type();
StubTypeInfo decl_shape_type();
StubTypeInfo var_shape_type();
StubTypeInfo bound_type();
StubTypeInfo bound_out_type();
StubTypeInfo axis_type();
StubTypeInfo genarray_shape_type();

// Instance data and compilation.
StubTypeInfo instance_data_type();
StubTypeInfo fixed_variables_type();
StubTypeInfo detection_type();

// Random generation.
StubTypeInfo range_parameter_type();
StubTypeInfo range_options_type();
StubTypeInfo size_interval_type();
StubTypeInfo value_interval_type();
StubTypeInfo interval_type();  // either of the two

}  // namespace tovelin::python::stubs
