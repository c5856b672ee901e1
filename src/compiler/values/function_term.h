// compiler/values/function_term.h - functions of decision variables as small expression trees.
//
// Leaves are decision-variable ids and constants; inner nodes are numeric
// operators. Sums, products, minima and maxima are flat AssocOp lists: adding
// a term to a sum extends the sum's list in place, so a sum of n terms is
// built in amortised linear time. Nothing else is simplified while a term is
// built beyond folding two constants; the algebra happens when a term is
// lowered into a function of the exchange format.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "ast/constraint_sense.h"
#include "ast/operators.h"
#include "model/containers/number.h"

namespace tovelin::compiler {

enum class NonAssocBinaryOp : uint8_t { Sub, Div, Rem, Pow };
enum class AssocOpKind : uint8_t { Add, Mul, Min, Max };

class FunctionTerm {
public:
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
    using Node = std::variant<DecVar, Constant, Unary, NonAssocBinary, AssocOp>;

    FunctionTerm(Node node) : m_node(std::move(node)) {}
    template <typename V>
        requires std::is_constructible_v<Node, V&&> && (!std::is_same_v<std::decay_t<V>, Node>) &&
                 (!std::is_same_v<std::decay_t<V>, FunctionTerm>)
    FunctionTerm(V&& v) : m_node(std::forward<V>(v)) {}
    FunctionTerm(const FunctionTerm&) = default;
    FunctionTerm(FunctionTerm&&) noexcept = default;
    FunctionTerm& operator=(const FunctionTerm&) = default;
    FunctionTerm& operator=(FunctionTerm&&) noexcept = default;
    //! Releases deep chains (a - b - c - ... built in a loop) without recursion.
    ~FunctionTerm();

    static FunctionTerm variable(uint64_t id) { return DecVar{id}; }
    static FunctionTerm constant(model::Number n) { return Constant{n}; }

    const Node& node() const { return m_node; }
    template <typename V>
    const V* get_if() const {
        return std::get_if<V>(&m_node);
    }

    //! "DecisionVar", "Constant", "Unary operator", "binary operator", "associative operation".
    const char* kind_name() const;
    //! "AssocOp(Add, [DecVar(1), Constant(Integer(2))])": variant names and fields in order.
    std::string debug() const;

    //! The node of one binary operator, without looking at constants; Add, Mul,
    //! Min and Max extend a left operand of the same kind and take over the
    //! entries of a right one.
    static FunctionTerm assoc(ast::BinaryNumericOp op, FunctionTerm lhs, FunctionTerm rhs);
    //! Two constants folded at once (a NaN result stays unfolded), otherwise assoc.
    static FunctionTerm add(FunctionTerm lhs, FunctionTerm rhs);
    static FunctionTerm sub(FunctionTerm lhs, FunctionTerm rhs);
    static FunctionTerm mul(FunctionTerm lhs, FunctionTerm rhs);
    static FunctionTerm min(FunctionTerm lhs, FunctionTerm rhs);
    static FunctionTerm max(FunctionTerm lhs, FunctionTerm rhs);

private:
    friend struct FunctionTermTeardown;
    Node m_node;
};

//! A comparison as `term <= 0` (first: true) or `term = 0` (first: false).
std::pair<bool, FunctionTerm> comparison_normal_form(ast::ConstraintSense sense, FunctionTerm lhs, FunctionTerm rhs);

}  // namespace tovelin::compiler
