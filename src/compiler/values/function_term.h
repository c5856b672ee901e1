// compiler/values/function_term.h - functions of decision variables as small expression trees.
//
// Leaves are decision-variable ids and constants; inner nodes are numeric
// operators. Sums, products, minima and maxima are flat AssocOp lists: adding
// a term to a sum extends the sum's list in place, so a sum of n terms is
// built in amortised linear time. Nothing else is simplified while a term is
// built beyond folding two constants; the algebra happens when a term is
// lowered into a function of the exchange format. A sub-term that several
// places hold (a sub-expression of the model met more than once in one
// evaluation) is kept once, behind a Shared node, so that doubling a shared
// sum n times takes n nodes, not 2^n.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "ast/constraint_sense.h"
#include "ast/operators.h"
#include "common/result.h"
#include "compiler/values/kind_list.h"
#include "model/containers/number.h"

namespace tovelin::ast {
struct ConversionError;
}
namespace tovelin::vesk {
class Function;
}

namespace tovelin::compiler {

enum class NonAssocBinaryOp : uint8_t { Sub, Div, Rem, Pow };

//! A power whose exponent lowers to a natural number up to this one is expanded
//! into a polynomial; other powers must have constant bases.
inline constexpr uint64_t kMaxSymbolicExponent = 1000;
//! The term cap of symbolic powers: a multiplication step of an expansion may
//! pair at most this many terms of its two factors, else lowering stops with
//! PowerExpansionTooLarge instead of building an enormous polynomial.
inline constexpr uint64_t kMaxPowerTermPairs = 10'000'000;
enum class AssocOpKind : uint8_t { Add, Mul, Min, Max };

//! The kinds of a function term, in the order of FunctionTerm::Node.
#define TOVELIN_FUNCTION_TERM_KINDS(X) X(DecVar) X(Constant) X(Unary) X(NonAssocBinary) X(AssocOp) X(Shared)

//! The lowerings of the Shared sub-terms met by FunctionTerm::to_vesk_function
//! calls that share it, each kept with its term (their addresses are the
//! keys, so a kept term is never freed under them). Once the kept weight has
//! doubled, the lowerings the last call did not meet are dropped. A copy starts
//! empty.
class SharedLowerings {
public:
    SharedLowerings();
    ~SharedLowerings();
    SharedLowerings(const SharedLowerings&);
    SharedLowerings& operator=(const SharedLowerings&);
    SharedLowerings(SharedLowerings&&) noexcept;
    SharedLowerings& operator=(SharedLowerings&&) noexcept;

private:
    friend class FunctionTerm;
    struct Impl;
    //! Made by the first lowering.
    std::unique_ptr<Impl> m_impl;
};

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
    //! A compound term held in several places: copies share it, lowering
    //! converts it once, and equality, hashing, kind names and the debug text
    //! look through it. Never holds a leaf or another Shared node.
    struct Shared {
        Ptr term;
    };
    using Node = TOVELIN_KIND_VARIANT(TOVELIN_FUNCTION_TERM_KINDS);

    FunctionTerm(Node node) : m_node(std::move(node)) {}
    template <typename V>
        requires std::is_constructible_v<Node, V&&> && (!std::is_same_v<std::decay_t<V>, Node>) &&
                 (!std::is_same_v<std::decay_t<V>, FunctionTerm>)
    FunctionTerm(V&& v) : m_node(std::forward<V>(v)) {}
    FunctionTerm(const FunctionTerm&) = default;
    FunctionTerm(FunctionTerm&& other) noexcept : m_node(moved_node(other.m_node)) {}
    FunctionTerm& operator=(const FunctionTerm&) = default;
    FunctionTerm& operator=(FunctionTerm&&) noexcept = default;
    //! Releases deep chains (a - b - c - ... built in a loop) without recursion.
    ~FunctionTerm();

    static FunctionTerm variable(uint64_t id) { return DecVar{id}; }
    static FunctionTerm constant(model::Number n) { return Constant{n}; }
    //! The term behind a Shared node, so that its copies share one tree; a leaf
    //! or a Shared node comes back as it is.
    static FunctionTerm share(FunctionTerm t);
    //! The term a Shared node stands for; any other term itself.
    const FunctionTerm& unshared() const {
        const auto* s = std::get_if<Shared>(&m_node);
        return s != nullptr ? *s->term : *this;
    }

    const Node& node() const { return m_node; }
    template <typename V>
    const V* get_if() const {
        return std::get_if<V>(&m_node);
    }

    //! "DecisionVar", "Constant", "Unary operator", "binary operator", "associative operation" (a
    //! Shared node: the name of its term's kind).
    const char* kind_name() const;
    //! "AssocOp(Add, [DecVar(1), Constant(Integer(2))])": variant names and fields in order.
    std::string debug() const;

    //! The node of one binary operator, without looking at constants; Add, Mul,
    //! Min and Max extend a left operand of the same kind and take over the
    //! entries of a right one.
    static FunctionTerm assoc(ast::BinaryNumericOp op, FunctionTerm lhs, FunctionTerm rhs);
    //! assoc in place for a term that is already an AssocOp of `kind`: appends
    //! `rhs`, or takes over its entries when it is one too. False (and nothing
    //! changed) for any other term.
    bool extend_assoc(AssocOpKind kind, FunctionTerm&& rhs);
    //! Two constants folded at once (a NaN result stays unfolded), otherwise assoc.
    static FunctionTerm add(FunctionTerm lhs, FunctionTerm rhs);
    static FunctionTerm sub(FunctionTerm lhs, FunctionTerm rhs);
    static FunctionTerm mul(FunctionTerm lhs, FunctionTerm rhs);
    static FunctionTerm min(FunctionTerm lhs, FunctionTerm rhs);
    static FunctionTerm max(FunctionTerm lhs, FunctionTerm rhs);

    //! The evaluator's operators on terms: two constants fold through the
    //! number arithmetic (a NaN result stays unfolded), otherwise the node of
    //! the operator (binary_numeric_ops.cpp, unary_numeric_ops.cpp).
    static FunctionTerm apply_binary(ast::BinaryNumericOp op, FunctionTerm lhs, FunctionTerm rhs);
    static FunctionTerm apply_unary(ast::UnaryNumericOp op, FunctionTerm t);

    //! Structural equality: same variants and operators, equal payloads, lists
    //! element by element; constants by numeric value (3 equals 3.0). A Shared
    //! node equals the term it holds, and two Shared nodes met again as a pair
    //! are not compared twice.
    friend bool operator==(const FunctionTerm& a, const FunctionTerm& b);

    // Lowering into a function of the exchange format (function_lowering.cpp).

    //! The term as a constant, linear, quadratic or polynomial function. Every
    //! coefficient that reaches the function is finite and non-zero; operations
    //! that are not polynomial in the variables must reduce to constants.
    Result<vesk::Function, ast::ConversionError> to_vesk_function() const;
    //! As to_vesk_function, with the lowerings of Shared sub-terms kept in
    //! `kept` from one call to the next: the rows of a family that read one
    //! shared sum lower it once.
    Result<vesk::Function, ast::ConversionError> to_vesk_function(SharedLowerings& kept) const;
    //! The integer 0 and floats of magnitude below 2^-52 are Zero; other
    //! numbers must be finite.
    static Result<vesk::Function, ast::ConversionError> constant_to_vesk(model::Number n);
    //! The constant of a lowered function; Zero and functions of variables fail.
    static Result<double, ast::ConversionError> as_constant(const vesk::Function& f);

private:
    friend struct FunctionTermTeardown;

    //! The node moved out of `from`: leaves and flat lists, nearly every term
    //! that is passed on, are built in place without the variant's generic dispatch.
    static Node moved_node(Node& from) noexcept {
        if (const auto* v = std::get_if<DecVar>(&from)) return Node(std::in_place_type<DecVar>, *v);
        if (const auto* c = std::get_if<Constant>(&from)) return Node(std::in_place_type<Constant>, *c);
        if (auto* a = std::get_if<AssocOp>(&from)) return Node(std::in_place_type<AssocOp>, AssocOp{a->op, std::move(a->terms)});
        return std::move(from);
    }

    Node m_node;
};

//! Calls the visitor's case for the kind of a term's node (const, mutable or
//! moved). The visitor is an overload set (common/visit.h) with a case for
//! every kind of TOVELIN_FUNCTION_TERM_KINDS, or for a group of them named
//! with OneOf; a missing one fails to compile (see kind_list.h).
template <typename Node, typename Visitor>
    requires std::same_as<std::remove_cvref_t<Node>, FunctionTerm::Node>
decltype(auto) visit_function_term(Node&& node, Visitor&& visitor) {
#define TOVELIN_VISITED FunctionTerm
#define TOVELIN_VISITOR "function-term"
    TOVELIN_VISIT_KINDS(TOVELIN_FUNCTION_TERM_KINDS)
#undef TOVELIN_VISITOR
#undef TOVELIN_VISITED
}
template <typename Visitor>
decltype(auto) visit_function_term(const FunctionTerm& t, Visitor&& visitor) {
    return visit_function_term(t.node(), std::forward<Visitor>(visitor));
}

//! A comparison as `term <= 0` (first: true) or `term = 0` (first: false).
std::pair<bool, FunctionTerm> comparison_normal_form(ast::ConstraintSense sense, FunctionTerm lhs, FunctionTerm rhs);

}  // namespace tovelin::compiler
