// model/problem/constraint.h - constraints: one comparison or a family over a domain.
//
// A simple constraint keeps its two typed sides, its sense (located at the
// operator) and how the sides' shapes meet. A family keeps its domain (a
// stream expression) and its body, a one-parameter lambda whose body is the
// comparison of one domain element.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "ast/constraint_sense.h"
#include "ast/conversion_error.h"
#include "ast/overload_dict.h"
#include "typing/typed_node.h"

namespace tovelin::model {

using ast::ConstraintSense;

//! "EQUAL", "LESS_THAN_EQUAL", "GREATER_THAN_EQUAL".
const char* sense_text(ConstraintSense s);
ast::ComparisonOp sense_operator(ConstraintSense s);

//! How the shapes of the two sides of a simple constraint meet.
struct ComparisonShape {
    using ScalarKind = ast::ScalarKind;
    struct Scalar {
        ScalarKind scalar;
    };
    struct StreamVsScalar {
        ScalarKind scalar;
    };
    struct ScalarVsStream {
        ScalarKind scalar;
    };
    struct ScalarVsTensorLike {
        ScalarKind scalar;
        ast::TensorLikeSpec spec;
    };
    struct TensorLikeVsScalar {
        ast::TensorLikeSpec spec;
        ScalarKind scalar;
    };
    struct SameTensorLike {
        ast::TensorSpec<ast::TypedPhase> spec;
        ScalarKind scalar;
    };
    struct ScalarVsTotalDict {
        ScalarKind scalar;
        TTypeBox key, value;
    };
    struct TotalDictVsScalar {
        TTypeBox key, value;
        ScalarKind scalar;
    };
    struct ScalarVsPartialDict {
        ScalarKind scalar;
        TTypeBox key, value;
    };
    struct PartialDictVsScalar {
        TTypeBox key, value;
        ScalarKind scalar;
    };
    struct SameTotalDict {
        TTypeBox key, value;
        ScalarKind scalar;
    };
    std::variant<Scalar, StreamVsScalar, ScalarVsStream, ScalarVsTensorLike, TensorLikeVsScalar, SameTensorLike,
                 ScalarVsTotalDict, TotalDictVsScalar, ScalarVsPartialDict, PartialDictVsScalar, SameTotalDict>
        shape;
};

struct SimpleComparison {
    ast::Located<ConstraintSense> sense;
    TExprBox left;
    TExprBox right;
    ComparisonShape shape;
};

struct ComparisonFamily {
    TExprBox domain;  //!< a stream of domain elements
    TExprBox body;    //!< a lambda from one element to a comparison
};

struct Constraint {
    std::string name;
    std::variant<SimpleComparison, ComparisonFamily> body;
    std::optional<std::string> description;

    bool is_family() const { return body.index() == 1; }
    const SimpleComparison* simple() const { return std::get_if<SimpleComparison>(&body); }
    const ComparisonFamily* family() const { return std::get_if<ComparisonFamily>(&body); }

    //! The left and right sides: copies for a simple comparison; for a family,
    //! lambdas from the domain element to that side.
    TExprBox left() const;
    TExprBox right() const;
    //! The stored sense, or the sense of a family's comparison.
    ast::Located<ConstraintSense> sense() const;
    //! The direct sub-expressions of the two top-level expressions, chained.
    std::vector<TExprBox> children() const;
    //! The number of variables that a family's domain binds (components of
    //! a tuple parameter, else 1); 0 for a simple comparison.
    uint64_t subscript_count() const;
};

//! The view of a family body: the lambda's pattern, its comparison and extension.
struct FamilyComparisonView {
    const TExpr::Lam* lambda;
    const ast::Comparison<ast::TypedPhase>* comparison;
};
//! The lambda and comparison of a family body; anything else is an internal failure.
FamilyComparisonView family_comparison(const TExprBox& body);
//! The sense of a family body's comparison, located at its operator.
ast::Located<ConstraintSense> family_sense(const TExprBox& body);

//! `Constraint(name="c1", sense=LESS_THAN_EQUAL, left=x, right=5)`; a family
//! prints its body and ", domain=" and its domain instead.
std::string constraint_text(const Constraint& c);

}  // namespace tovelin::model
