// model/problem/frames.h - what the compiler, instance generation or detection was doing.
//
// Errors of those stages carry a list of frames, innermost first; each frame
// has a one-line text and, where the step concerns the user's code, a span.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "ast/placeholder_dtype.h"
#include "ast/print.h"
#include "common/special_members.h"
#include "common/hint_kind.h"
#include "model/parameters/declarations.h"
#include "model/problem/errors.h"

namespace tovelin::model {

class Problem;

// The kinds of instance generation frame, in the order of InstanceGenerationFrame::frame.
#define TOVELIN_INSTANCE_GENERATION_FRAMES(X)                                                                          \
    X(GenerateRandomData) X(GenerateCategoryLabel) X(GeneratePlaceholderValue) X(GenerateElement) X(GenerateArray)    \
    X(GenerateJaggedArray) X(GeneratePartialDict) X(GenerateTotalDict) X(GenerateDictKey)

//! One frame of instance generation (no span).
struct InstanceGenerationFrame {
    struct GenerateRandomData {};
    struct GenerateCategoryLabel {
        std::string label;
    };
    struct GeneratePlaceholderValue {};
    struct GenerateElement {
        ast::PlaceholderDType type_;
    };
    struct GenerateArray {};
    struct GenerateJaggedArray {};
    struct GeneratePartialDict {};
    struct GenerateTotalDict {};
    struct GenerateDictKey {};
    std::variant<GenerateRandomData, GenerateCategoryLabel, GeneratePlaceholderValue, GenerateElement, GenerateArray,
                 GenerateJaggedArray, GeneratePartialDict, GenerateTotalDict, GenerateDictKey>
        frame;

#define TOVELIN_INSTANCE_GENERATION_FRAME_CONSTRUCTOR(name) InstanceGenerationFrame(name f);
    TOVELIN_INSTANCE_GENERATION_FRAMES(TOVELIN_INSTANCE_GENERATION_FRAME_CONSTRUCTOR)
#undef TOVELIN_INSTANCE_GENERATION_FRAME_CONSTRUCTOR
    TOVELIN_DECLARE_SPECIAL_MEMBERS(InstanceGenerationFrame);
    std::string text() const;
};

//! One frame of constraint detection.
struct ConstraintDetectionFrame {
    struct RegisterConstraint {
        std::string name;
        ast::SourceSpan loc;
    };
    struct ModelItem {
        ModelFrame item;
    };
    std::variant<RegisterConstraint, ModelItem> frame;

    ConstraintDetectionFrame(RegisterConstraint f);
    ConstraintDetectionFrame(ModelItem f);
    TOVELIN_DECLARE_SPECIAL_MEMBERS(ConstraintDetectionFrame);
};

//! A detected constraint hint, as far as its frame shows it.
using HintKind = engine::HintKind;

struct CompilerFrame {
    struct EvalExpr {
        std::string repr;
        ast::SourceSpan loc;
    };
    struct EvalExprAs {
        ast::AnyPhaseExpr expr;
        std::shared_ptr<const TType> type_;
    };
    struct EvalAsFunction {
        TExprBox expr;
    };
    struct EvalBool {
        TExprBox expr;
    };
    struct CheckPlaceholderValue {
        Symbol name;
        ast::SourceSpan loc;
    };
    struct RegisterDVar {
        Symbol name;
        std::shared_ptr<const DecisionVariable> dvar;
        ast::SourceSpan loc;
    };
    struct EvalRangedConstraints {
        std::string name;
        uint64_t id_start;
        UExprBox range;
        UExprBox body;
        ast::SourceSpan loc;
    };
    struct EvalConstraints {
        ast::Located<Constraint> constraint;
    };
    struct EvalProblem {
        //! The problem's text form and its span (the problem itself is large).
        std::string problem_text;
        ast::SourceSpan loc;
    };
    struct EvalObjective {
        TExprBox objective;
    };
    struct EvalConstraintHints {
        uint64_t hints;
        ast::SourceSpan loc;
    };
    struct EvalConstraintHint {
        HintKind hint;
        ast::SourceSpan loc;
    };
    struct CreateCompiler {
        ast::SourceSpan loc;
    };
    struct Typing {
        typing::TypeFrame frame;
    };
    std::variant<EvalExpr, EvalExprAs, EvalAsFunction, EvalBool, CheckPlaceholderValue, RegisterDVar,
                 EvalRangedConstraints, EvalConstraints, EvalProblem, EvalObjective, EvalConstraintHints,
                 EvalConstraintHint, CreateCompiler, Typing, ConstraintDetectionFrame, InstanceGenerationFrame>
        item;

    // One constructor per alternative, defined in frames.cpp.
    CompilerFrame(EvalExpr f);
    CompilerFrame(EvalExprAs f);
    CompilerFrame(EvalAsFunction f);
    CompilerFrame(EvalBool f);
    CompilerFrame(CheckPlaceholderValue f);
    CompilerFrame(RegisterDVar f);
    CompilerFrame(EvalRangedConstraints f);
    CompilerFrame(EvalConstraints f);
    CompilerFrame(EvalProblem f);
    CompilerFrame(EvalObjective f);
    CompilerFrame(EvalConstraintHints f);
    CompilerFrame(EvalConstraintHint f);
    CompilerFrame(CreateCompiler f);
    CompilerFrame(Typing f);
    CompilerFrame(ConstraintDetectionFrame f);
    CompilerFrame(InstanceGenerationFrame f);
    TOVELIN_DECLARE_SPECIAL_MEMBERS(CompilerFrame);

    //! The frame of evaluating a problem, holding its text form.
    static CompilerFrame eval_problem(const ast::Located<Problem>& p);

    std::string text() const;
    //! The frame's span; empty for instance generation.
    ast::SourceSpan loc() const;
};

//! The spans of the frames that have one, in frame order.
std::vector<ast::SourceSpan> frame_spans(const std::vector<CompilerFrame>& frames);

//! The frames from the outermost to the innermost, each as "    while {}," and,
//! with a span, "\n        defined at {}", joined by `separator`.
std::string call_stack_text(const std::vector<CompilerFrame>& frames, const std::string& separator);

}  // namespace tovelin::model
