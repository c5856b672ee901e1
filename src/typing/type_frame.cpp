// typing/type_frame.cpp - texts and locations of typing frames.
#include "typing/type_frame.h"

#include <utility>

#include <ranges>

#include <fmt/format.h>

#include "ast/print.h"
#include "typing/display_lists.h"
#include "typing/typed_node.h"

namespace tovelin::typing {

namespace {

// Turns a typing frame into its traceback line and its source span. Both go through std::visit on
// the variant in TypeFrame: text() applies FrameText, loc() applies FrameLoc, and the overload is
// picked by the kind of frame held. A new kind therefore needs a print overload, and either a
// `loc` field or a span overload, before the visits compile. The helper at the top collects the
// annotations of typed expressions into one printed list, which the subscript frame uses.
std::string types_of(const std::vector<TExprBox>& exprs) {
    std::vector<TType> types;
    types.reserve(exprs.size());
    for (const auto& e : exprs) types.push_back(type_annotation(e));
    return type_list_text(types);
}

// Boxed types are dereferenced before printing, so those boxes must hold a value; plain TType
// fields go to the printer as they are.
struct FrameText {
    std::string operator()(const frame::Check& f) const {
        return fmt::format("checking if expression `{}` has type `{}`", ast::to_string(f.expression),
                           ast::to_string(*f.type_));
    }
    // Both parts are stored as finished text, so this overload calls no printer.
    std::string operator()(const frame::CheckTerm& f) const {
        return fmt::format("checking if expression `{}` has type `{}`", f.expression, f.type_);
    }
    // The tuple's parentheses are written by the format string around the component list.
    std::string operator()(const frame::CheckTuple& f) const {
        return fmt::format("checking if expression `({})` has type `{}`", expr_list_text(f.components),
                           ast::to_string(f.type_));
    }
    std::string operator()(const frame::Infer& f) const {
        // With no pending arguments the clause about application is dropped, which keeps an empty
        // pair of backticks out of the line.
        if (f.arguments.empty()) return fmt::format("inferring the type of expression `{}`", ast::to_string(f.expression));
        return fmt::format("inferring the type of expression `{}` under application with argument types `{}`",
                           ast::to_string(f.expression), type_list_text(f.arguments));
    }
    std::string operator()(const frame::InferArrow& f) const {
        return fmt::format("checking if the type of expression `{}` is a function with domain `{}`",
                           ast::to_string(f.expression), ast::to_string(*f.domain_type));
    }
    // The stored list has its head first, but the line shows it from the other end: stored types
    // A, B are printed with B before A.
    std::string operator()(const frame::InferSupertype& f) const {
        return fmt::format("inferring the result type of `{}` applied to argument types `{}`", ast::to_string(f.input),
                           reversed_type_list_text(f.arg_types));
    }
    std::string operator()(const frame::ConvertType& f) const {
        return fmt::format("lifting type `{}` to a typing context", ast::to_string(*f.original_type));
    }
    std::string operator()(const frame::CheckToBool& f) const {
        return fmt::format("checking if type `{}` is convertible to Bool", ast::to_string(f.type_));
    }
    std::string operator()(const frame::CheckFoldable& f) const {
        return fmt::format("checking if type `{}` can be folded", ast::to_string(f.type_));
    }
    std::string operator()(const frame::CheckFunctor& f) const {
        return fmt::format("checking if type `{}` can be mappable", ast::to_string(f.type_));
    }
    // The subscripts are printed twice, first as expressions and then, through types_of, as the
    // types in their annotations. A subscript `i` typed as static natural ends the line with `(i):
    // (natural)`.
    std::string operator()(const frame::CheckSubscript& f) const {
        return fmt::format("checking if type `{}` can be subscripted with ({}): ({})", ast::to_string(f.body_type),
                           expr_list_text(f.index_types), types_of(f.index_types));
    }
    std::string operator()(const frame::CheckNumericFold& f) const {
        return fmt::format("checking if type `{}` is reducible with `{}`", ast::to_string(f.type_), ast::op_text(f.op));
    }
    std::string operator()(const frame::CheckTensorFold& f) const {
        std::string out =
            fmt::format("checking if type `{}` can be folded with `{}`", ast::to_string(f.body), ast::op_text(f.op));
        // An absent axis leaves the clause out. A list that is present but empty still adds it,
        // with nothing between the backticks.
        if (f.axis) {
            // Only the number in `inner` is printed, not its span; axes 0 and 2 give " along axis
            // `0, 2`". The view is lazy and reads from `f.axis`, and it is a named variable
            // because fmt::join keeps iterators into it until the format call ends.
            auto axes = *f.axis | std::views::transform([](const auto& a) { return a.inner; });
            out += fmt::format(" along axis `{}`", fmt::join(axes, ", "));
        }
        return out;
    }
    // Holds the same fields as CheckNumericFold; the wording, "reduced with" against "reducible
    // with", is what tells the two checks apart in a traceback.
    std::string operator()(const frame::CheckMonoid& f) const {
        return fmt::format("checking if type `{}` can be reduced with `{}`", ast::to_string(f.type_), ast::op_text(f.op));
    }
    std::string operator()(const frame::CheckComparison& f) const {
        return fmt::format("checking if types `{}` and `{}` can be compared with `{}`", ast::to_string(f.lhs_type),
                           ast::to_string(f.rhs_type), ast::op_text(f.op));
    }
    std::string operator()(const frame::CheckBinaryLogicalOp& f) const {
        return fmt::format("checking if types `{}` and `{}` can be combined with logical operator `{}`",
                           ast::to_string(f.lhs_type), ast::to_string(f.rhs_type), ast::op_text(f.op));
    }
    std::string operator()(const frame::CheckBinaryNumericOp& f) const {
        return fmt::format("checking if types `{}` and `{}` can be combined with numeric operator `{}`",
                           ast::to_string(f.lhs_type), ast::to_string(f.rhs_type), ast::op_text(f.op));
    }
    std::string operator()(const frame::CheckUnaryLogicalOp& f) const {
        return fmt::format("checking if type `{}` supports unary logical operator `{}`", ast::to_string(f.type_),
                           ast::op_text(f.op));
    }
    std::string operator()(const frame::CheckUnaryNumericOp& f) const {
        return fmt::format("checking if type `{}` supports unary numeric operator `{}`", ast::to_string(f.type_),
                           ast::op_text(f.op));
    }
    // The operation goes through ast::to_string, not ast::op_text as in the operator frames above.
    std::string operator()(const frame::CheckTensorLikeOp& f) const {
        return fmt::format("checking if type `{}` supports `{}`", ast::to_string(f.type_), ast::to_string(f.op));
    }
    // Names the type first and then the expression that has it, as CheckIndices does too.
    std::string operator()(const frame::CheckRows& f) const {
        return fmt::format("checking if type `{}` of expression `{}` supports `rows` operation",
                           ast::to_string(f.type_), ast::to_string(f.array));
    }
    std::string operator()(const frame::CheckIndices& f) const {
        return fmt::format("checking if type `{}` of expression `{}` supports `indices` operation",
                           ast::to_string(f.type_), ast::to_string(f.array));
    }
    std::string operator()(const frame::CheckEnumerate& f) const {
        return fmt::format("checking if type `{}` supports `enumerate` operation", ast::to_string(f.type_));
    }
    // `type_` is an Rc here, unlike in CheckEnumerate, hence the dereference. The frame also
    // carries `array`, which is not printed.
    std::string operator()(const frame::CheckNDEnumerate& f) const {
        return fmt::format("checking if type `{}` supports `ndenumerate` operation", ast::to_string(*f.type_));
    }
    // Only the argument is shown, as this frame holds no type.
    std::string operator()(const frame::InferOrder& f) const {
        return fmt::format("inferring the type of order operation with argument `{}`", ast::to_string(f.arg));
    }
    // `pat` is a located pattern: its `inner` is printed here, while its span is what FrameLoc
    // returns.
    std::string operator()(const frame::CheckPattern& f) const {
        return fmt::format("checking if pattern `{}` matches type `{}`", ast::to_string(f.pat->inner),
                           ast::to_string(*f.ty));
    }
};

// Frames that store a `loc` share the template; the five kinds without one have their own
// overloads, which take the span from the expression, type or pattern they hold.
struct FrameLoc {
    // The constraint removes this template for frames with no `loc`. If a kind that has its own
    // overload below gains the field as well, that overload still wins, because a non-template is
    // preferred over a template on an equal match.
    template <typename F>
        requires requires(const F& f) { f.loc; }
    ast::SourceSpan operator()(const F& f) const {
        return f.loc;
    }
    // Read through the box without a test, so the expression must be present; the same holds for
    // the node behind each overload below.
    ast::SourceSpan operator()(const frame::Check& f) const { return f.expression->source_span; }
    ast::SourceSpan operator()(const frame::Infer& f) const { return f.expression->source_span; }
    ast::SourceSpan operator()(const frame::InferArrow& f) const { return f.expression->source_span; }
    ast::SourceSpan operator()(const frame::ConvertType& f) const { return f.original_type->source_span; }
    ast::SourceSpan operator()(const frame::CheckPattern& f) const { return f.pat->source_span; }
};

}  // namespace

// Pairs with TOVELIN_DECLARE_SPECIAL_MEMBERS in the struct. The constructors after it are expanded
// from TOVELIN_TYPE_FRAMES, so that list must match the variant's alternatives: X(Check) gives a
// constructor that takes a frame::Check by value and moves it into the variant.
TOVELIN_DEFINE_SPECIAL_MEMBERS(TypeFrame)

#define TOVELIN_TYPE_FRAME_CONSTRUCTOR(name) \
    TypeFrame::TypeFrame(frame::name f) : frame(std::move(f)) {}
TOVELIN_TYPE_FRAMES(TOVELIN_TYPE_FRAME_CONSTRUCTOR)
#undef TOVELIN_TYPE_FRAME_CONSTRUCTOR

std::string TypeFrame::text() const { return std::visit(FrameText{}, frame); }
// A variant left valueless by an exception makes std::visit throw std::bad_variant_access, here as
// in text().
ast::SourceSpan TypeFrame::loc() const { return std::visit(FrameLoc{}, frame); }

}  // namespace tovelin::typing
