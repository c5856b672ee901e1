// compiler/values/value_layer_errors.h - errors of inner layers lifted into compiler errors, and the
// descriptions of derived constraints.
#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "common/result.h"
#include "compiler/values/eval_value.h"

namespace tovelin::compiler {

//! An array error as the compiler's TensorError, with an empty call stack.
CompilerError wrap_tensor_error(model::DelayedArrayError error);
//! A type error as the compiler's TypeError, with an empty call stack.
CompilerError wrap_type_error(typing::TypeErrorMessage error);
//! A constraint-namespace failure as the compiler's ConstraintNamespaceError, with an empty call stack.
CompilerError wrap_constraint_namespace_error(ConstraintNamespaceError error);

//! Why the compiler derived a constraint from a detected constraint hint.
struct DerivedConstraintSource {
    struct DuplicatedOneHotVariables {
        uint64_t dec_var_id;
        uint64_t constraint_id;
    };
    struct DuplicatedSOS1Variables {
        std::vector<uint64_t> constraint_ids;
        uint64_t dec_var_id;
    };
    struct Other {
        std::string source;
    };
    std::variant<DuplicatedOneHotVariables, DuplicatedSOS1Variables, Other> source;
};

//! "derived one-hot constraint for decision variable 7 (from constraint 3)", ...
std::string derived_constraint_description(const DerivedConstraintSource& source);

//! An element of a constraint's tensor argument: its function term, or why it has none.
using TermElement = Result<FunctionTerm, CompilerError>;

//! The evaluated tensor argument of a constraint with its elements read as
//! function terms when they are produced. A value that is no tensor is a
//! broken type (TypeError Impossible naming its kind); an element that is an
//! Error value or no number or function carries that error.
Result<model::DelayedArray<TermElement>, CompilerError> expect_tensor_argument(EvalValue evaluated);

}  // namespace tovelin::compiler
