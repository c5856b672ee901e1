// compiler/values/family_constraints.h - instance constraints of a constraint family, one per element.
//
// A constraint that stands for a family of comparisons (one per element of its
// domain) becomes one VESK constraint per element: the comparison in normal
// form (function = 0 or function <= 0), the family's name, the element's id
// and subscripts, and the values of the family's bound variables as
// parameters "forall.0", "forall.1", ... holding their JSON text.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <absl/functional/function_ref.h>

#include "ast/constraint_sense.h"
#include "common/result.h"
#include "compiler/values/compiler_error.h"
#include "compiler/values/function_term.h"
#include "compiler/values/linear_row.h"
#include "model/containers/parameter_value.h"
#include "vesk/instance_parts.h"

namespace tovelin::compiler {

//! One evaluated element of a family: the bound values (position i names
//! parameter "forall.i"), its description and its comparison.
struct FamilyElement {
    std::vector<model::ParameterValue> bound_values;
    std::optional<std::string> description;
    FunctionTerm lhs;
    FunctionTerm rhs;
    ast::ConstraintSense sense;
};

//! The id and subscripts that the constraint namespace gave one element.
struct FamilyElementId {
    vesk::ConstraintID id;
    std::vector<int64_t> subscripts;
};

//! One element's constraint before it is joined to the family's name and
//! description: its normal form and its parameters, in key order ("forall.10"
//! sorts before "forall.2"). Rows are reused from element to element, so that
//! the parameters' strings keep their storage.
struct FamilyRow {
    vesk::Equality equality = vesk::Equality::EqualToZero;
    //! The comparison's function: `linear` when `is_linear` (a zero, constant
    //! or linear normal form, lowered into flat buffers kept from row to row),
    //! `function` otherwise.
    bool is_linear = false;
    LinearRow linear;
    vesk::Function function;
    std::vector<std::pair<std::string, std::string>> parameters;
    //! The count of parameters whose keys `parameters` holds (the keys depend
    //! on the count alone, so a row with as many keeps them).
    size_t keyed_for = 0;
    //! When set, the bound values are the integers of `integers` (at most ten,
    //! so key order is position order) and `parameters` is not filled: the
    //! value of "forall.i" is the decimal text of `integers[i]`.
    bool integer_parameters = false;
    std::vector<int64_t> integers;
    //! When not empty (and `integer_parameters` unset), the bound values'
    //! JSON texts, at most ten, so that key order is position order ("forall.i"
    //! holding the i-th), viewed where the row's maker keeps them until the
    //! row is taken; `parameters` is then not filled.
    std::span<const std::string_view> parameter_texts;
    //! When set, the constraint namespace will give this row the id `id` and
    //! `integers` as its subscripts (a name with no definitions yet takes the
    //! next ids in element order), so the row can be written whole at once.
    bool id_known = false;
    uint64_t id = 0;
    LinearRowLowering lowering;
    //! The lowerings of the shared parts the family's rows read, kept from
    //! row to row.
    SharedLowerings shared;

    //! The comparison's function, whichever member holds it.
    vesk::Function whole_function() const { return is_linear ? linear.to_function() : function; }
};

//! Fills `row` with the element's comparison and bound values; a lowering
//! error is wrapped as the compiler's ConversionError.
Result<void, CompilerError> build_family_row(ast::ConstraintSense sense, FunctionTerm lhs, FunctionTerm rhs,
                                             std::span<const model::ParameterValue> bound_values, FamilyRow& row);

//! Sets `row`'s parameters to the bound values, for a row whose function is already set.
void set_family_row_parameters(std::span<const model::ParameterValue> bound_values, FamilyRow& row);
//! As set_family_row_parameters for bound values whose JSON texts are
//! `texts`: up to ten of them only viewed (FamilyRow::parameter_texts), so
//! they must stay in place until the row is taken.
void set_family_row_parameter_texts(std::span<const std::string_view> texts, FamilyRow& row);

//! Bound values that are integers, at most this many, are kept as integers.
inline constexpr size_t kMaxIntegerParameters = 10;

//! Sets `row`'s parameters to bound values that are the integers `bound`
//! (at most kMaxIntegerParameters), without their texts.
void set_family_row_integers(std::span<const int64_t> bound, FamilyRow& row);

//! Calls `f(key, value)` for each parameter of `row` in key order, whichever way it holds them.
void for_each_family_row_parameter(const FamilyRow& row,
                                   absl::FunctionRef<void(std::string_view key, std::string_view value)> f);

//! The constraint of a row, with the family's name and the description; the
//! row's function and parameters are moved out, its buffers stay for the next row.
vesk::Constraint family_row_constraint(FamilyRow& row, const std::string& name, std::optional<std::string> description);

//! One element's constraint; a lowering error is wrapped as the compiler's ConversionError.
Result<vesk::Constraint, CompilerError> build_family_constraint(const std::string& name, FamilyElementId id,
                                                                FamilyElement element);

//! The constraints of the elements paired with their ids in order, as far as
//! both lists go; the first error is the result of the whole family.
Result<std::vector<vesk::Constraint>, CompilerError> build_family_constraints(const std::string& name,
                                                                             std::vector<FamilyElementId> ids,
                                                                             std::vector<FamilyElement> elements);

}  // namespace tovelin::compiler
