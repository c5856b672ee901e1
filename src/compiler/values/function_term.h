// compiler/values/function_term.h - functions of decision variables as small expression trees.
//
// Leaves are decision-variable ids and constants; inner nodes are numeric
// operators. Sums and products are flat AssocOp lists. Terms are immutable
// and share their sub-terms.
#pragma once

#include <cstdint>
#include <memory>
#include <variant>
#include <vector>

#include "ast/operators.h"
#include "model/containers/number.h"

namespace tovelin::compiler {

enum class NonAssocBinaryOp : uint8_t { Sub, Div, Rem, Pow };
enum class AssocOpKind : uint8_t { Add, Mul, Min, Max };

struct FunctionTerm {
    using Ptr = std::shared_ptr<const FunctionTerm>;
    struct DecVar {
        uint64_t id;
    };
    struct Constant {
        model::Number value;
    };
    struct Unary {
        ast::UnaryNumericOp op;
        Ptr arg;
    };
    struct NonAssocBinary {
        NonAssocBinaryOp op;
        Ptr lhs;
        Ptr rhs;
    };
    struct AssocOp {
        AssocOpKind op;
        std::vector<FunctionTerm> terms;
    };
    std::variant<DecVar, Constant, Unary, NonAssocBinary, AssocOp> term;

    //! "DecisionVar", "Constant", "Unary operator", "binary operator", "associative operation".
    const char* kind_name() const;
};

}  // namespace tovelin::compiler
