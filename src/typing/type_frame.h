// typing/type_frame.h - what typing was doing when an error passed through.
//
// A TypeFrame is appended to an error's call stack by each check that the
// error leaves; the error report prints the frames as a traceback. Every frame
// holds its own copies of what it prints.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "ast/located.h"
#include "ast/operators.h"
#include "common/special_members.h"
#include "typing/typed.h"

namespace tovelin::typing {

namespace frame {
struct Check {
    UExprBox expression;
    TTypeBox type_;
};
struct CheckTerm {
    std::string expression;
    std::string type_;
    ast::SourceSpan loc;
};
struct CheckTuple {
    std::vector<TExprBox> components;
    TType type_;
    ast::SourceSpan loc;
};
struct Infer {
    UExprBox expression;
    std::vector<TType> arguments;  //!< pending argument types, head first
};
struct InferArrow {
    UExprBox expression;
    TTypeBox domain_type;
};
struct InferSupertype {
    TType input;
    std::vector<TType> arg_types;  //!< head first; printed last to first
    ast::SourceSpan loc;
};
struct ConvertType {
    UTypeBox original_type;
};
struct CheckToBool {
    TType type_;
    ast::SourceSpan loc;
};
struct CheckFoldable {
    TType type_;
    ast::SourceSpan loc;
};
struct CheckFunctor {
    TType type_;
    ast::SourceSpan loc;
};
struct CheckSubscript {
    TType body_type;
    std::vector<TExprBox> index_types;  //!< the typed subscripts
    ast::SourceSpan loc;
};
struct CheckNumericFold {
    ast::OverloadedFoldOp op;
    TType type_;
    ast::SourceSpan loc;
};
struct CheckTensorFold {
    ast::OverloadedFoldOp op;
    TType body;
    std::optional<std::vector<ast::Located<uint64_t>>> axis;
    ast::SourceSpan loc;
};
struct CheckMonoid {
    TType type_;
    ast::OverloadedFoldOp op;
    ast::SourceSpan loc;
};
struct CheckComparison {
    TType lhs_type;
    TType rhs_type;
    ast::ComparisonOp op;
    ast::SourceSpan loc;
};
struct CheckBinaryLogicalOp {
    TType lhs_type;
    TType rhs_type;
    ast::BinaryLogicalOp op;
    ast::SourceSpan loc;
};
struct CheckBinaryNumericOp {
    TType lhs_type;
    TType rhs_type;
    ast::BinaryNumericOp op;
    ast::SourceSpan loc;
};
struct CheckUnaryLogicalOp {
    TType type_;
    ast::UnaryLogicalOp op;
    ast::SourceSpan loc;
};
struct CheckUnaryNumericOp {
    TType type_;
    ast::UnaryNumericOp op;
    ast::SourceSpan loc;
};
struct CheckTensorLikeOp {
    TType type_;
    ast::ShapeOp op;
    ast::SourceSpan loc;
};
struct CheckRows {
    TType type_;
    TExprBox array;
    ast::SourceSpan loc;
};
struct CheckIndices {
    TType type_;
    TExprBox array;
    ast::SourceSpan loc;
};
struct CheckEnumerate {
    TType type_;
    ast::SourceSpan loc;
};
struct CheckNDEnumerate {
    Rc<TType> type_;
    TExprBox array;
    ast::SourceSpan loc;
};
struct InferOrder {
    UExprBox arg;
    ast::SourceSpan loc;
};
struct CheckPattern {
    Rc<ULocatedPattern> pat;
    TTypeBox ty;
};
}  // namespace frame

// The kinds of frame, in the order of TypeFrame::frame.
#define TOVELIN_TYPE_FRAMES(X)                                                                                         \
    X(Check) X(CheckTerm) X(CheckTuple) X(Infer) X(InferArrow) X(InferSupertype) X(ConvertType) X(CheckToBool)         \
    X(CheckFoldable) X(CheckFunctor) X(CheckSubscript) X(CheckNumericFold) X(CheckTensorFold) X(CheckMonoid)           \
    X(CheckComparison) X(CheckBinaryLogicalOp) X(CheckBinaryNumericOp) X(CheckUnaryLogicalOp) X(CheckUnaryNumericOp)   \
    X(CheckTensorLikeOp) X(CheckRows) X(CheckIndices) X(CheckEnumerate) X(CheckNDEnumerate) X(InferOrder)              \
    X(CheckPattern)

struct TypeFrame {
    std::variant<frame::Check, frame::CheckTerm, frame::CheckTuple, frame::Infer, frame::InferArrow,
                 frame::InferSupertype, frame::ConvertType, frame::CheckToBool, frame::CheckFoldable,
                 frame::CheckFunctor, frame::CheckSubscript, frame::CheckNumericFold, frame::CheckTensorFold,
                 frame::CheckMonoid, frame::CheckComparison, frame::CheckBinaryLogicalOp,
                 frame::CheckBinaryNumericOp, frame::CheckUnaryLogicalOp, frame::CheckUnaryNumericOp,
                 frame::CheckTensorLikeOp, frame::CheckRows, frame::CheckIndices, frame::CheckEnumerate,
                 frame::CheckNDEnumerate, frame::InferOrder, frame::CheckPattern>
        frame;

#define TOVELIN_TYPE_FRAME_CONSTRUCTOR(name) TypeFrame(frame::name f);
    TOVELIN_TYPE_FRAMES(TOVELIN_TYPE_FRAME_CONSTRUCTOR)
#undef TOVELIN_TYPE_FRAME_CONSTRUCTOR
    TOVELIN_DECLARE_SPECIAL_MEMBERS(TypeFrame);

    template <typename V>
    const V* get_if() const {
        return std::get_if<V>(&frame);
    }
    //! The line of the traceback ("inferring the type of expression `x`").
    std::string text() const;
    //! Where the frame points: its `loc`, or the span of its expression, type or pattern.
    ast::SourceSpan loc() const;
};

}  // namespace tovelin::typing
