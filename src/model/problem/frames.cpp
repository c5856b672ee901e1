// model/problem/frames.cpp - texts and spans of evaluation frames.
#include "model/problem/frames.h"

#include <utility>

#include "model/problem/problem.h"
#include "model/text/texts.h"

namespace tovelin::model {

// Turns the records of what the compiler, instance generation or constraint detection was doing
// into readable text and source spans for error reports. Each frame is a variant with one small
// struct per kind of step, and CompilerFrame can hold the other two frame types whole. Its text()
// and loc() visit that variant and pass nested frames on to the text and span of what they hold.
// call_stack_text and frame_spans then work on a list of CompilerFrame, innermost first, using
// just those two methods. No state is shared; a frame owns or co-owns what it needs to describe
// itself later.
TOVELIN_DEFINE_SPECIAL_MEMBERS(InstanceGenerationFrame)
TOVELIN_DEFINE_SPECIAL_MEMBERS(ConstraintDetectionFrame)
TOVELIN_DEFINE_SPECIAL_MEMBERS(CompilerFrame)

ConstraintDetectionFrame::ConstraintDetectionFrame(RegisterConstraint f) : frame(std::move(f)) {}
// Wraps a frame of the model layer, so that the text and span of a ModelFrame can be reused for
// detection errors.
ConstraintDetectionFrame::ConstraintDetectionFrame(ModelItem f) : frame(std::move(f)) {}
// These constructors are not explicit, so a step's struct converts to a CompilerFrame where one is
// expected. Each takes its argument by value and moves it into the variant, which avoids a second
// copy of strings and expressions.
CompilerFrame::CompilerFrame(EvalExpr f) : item(std::move(f)) {}
CompilerFrame::CompilerFrame(EvalExprAs f) : item(std::move(f)) {}
CompilerFrame::CompilerFrame(EvalAsFunction f) : item(std::move(f)) {}
CompilerFrame::CompilerFrame(EvalBool f) : item(std::move(f)) {}
CompilerFrame::CompilerFrame(CheckPlaceholderValue f) : item(std::move(f)) {}
CompilerFrame::CompilerFrame(RegisterDVar f) : item(std::move(f)) {}
CompilerFrame::CompilerFrame(EvalRangedConstraints f) : item(std::move(f)) {}
CompilerFrame::CompilerFrame(EvalConstraints f) : item(std::move(f)) {}
CompilerFrame::CompilerFrame(EvalProblem f) : item(std::move(f)) {}
CompilerFrame::CompilerFrame(EvalObjective f) : item(std::move(f)) {}
CompilerFrame::CompilerFrame(EvalConstraintHints f) : item(std::move(f)) {}
CompilerFrame::CompilerFrame(EvalConstraintHint f) : item(std::move(f)) {}
CompilerFrame::CompilerFrame(CreateCompiler f) : item(std::move(f)) {}
CompilerFrame::CompilerFrame(Typing f) : item(std::move(f)) {}
// A detection or instance generation frame is stored as one alternative and not unpacked, so
// text() and loc() need a second dispatch for it.
CompilerFrame::CompilerFrame(ConstraintDetectionFrame f) : item(std::move(f)) {}
CompilerFrame::CompilerFrame(InstanceGenerationFrame f) : item(std::move(f)) {}

// The unqualified parameter type resolves to the nested struct, because names after
// `InstanceGenerationFrame::InstanceGenerationFrame(` are looked up in the scope of the class.
#define TOVELIN_INSTANCE_GENERATION_FRAME_CONSTRUCTOR(name) \
    InstanceGenerationFrame::InstanceGenerationFrame(name f) : frame(std::move(f)) {}
// The header declares the constructors from this same list, so declarations and definitions stay
// in step. A new kind also needs its struct, its place in the variant and an overload in text(),
// or the build fails.
TOVELIN_INSTANCE_GENERATION_FRAMES(TOVELIN_INSTANCE_GENERATION_FRAME_CONSTRUCTOR)
#undef TOVELIN_INSTANCE_GENERATION_FRAME_CONSTRUCTOR

std::string InstanceGenerationFrame::text() const {
    // One overload per alternative and no generic fallback: std::visit does not compile if a kind
    // lacks its text. Just the label and element kinds carry data to show; for label `L` the
    // result is "generating category label `L`".
    struct Text {
        std::string operator()(const GenerateRandomData&) const { return "generating random instance data"; }
        std::string operator()(const GenerateCategoryLabel& f) const {
            return "generating category label `" + f.label + "`";
        }
        std::string operator()(const GeneratePlaceholderValue&) const { return "generating placeholder value"; }
        std::string operator()(const GenerateElement& f) const {
            return "generating value of type `" + ast::to_string(f.type_) + "`";
        }
        std::string operator()(const GenerateArray&) const { return "generating array value"; }
        std::string operator()(const GenerateJaggedArray&) const { return "generating jagged array value"; }
        std::string operator()(const GeneratePartialDict&) const { return "generating partial dictionary value"; }
        std::string operator()(const GenerateTotalDict&) const { return "generating total dictionary value"; }
        std::string operator()(const GenerateDictKey&) const { return "generating dictionary keys"; }
    };
    return std::visit(Text{}, frame);
}

// Renders the problem right away and keeps the string, so the frame holds no reference to `p` and
// stays valid after it is gone. It is defined here because the header only forward-declares
// Problem, while text() needs the full type.
CompilerFrame CompilerFrame::eval_problem(const ast::Located<Problem>& p) {
    return CompilerFrame{EvalProblem{p.inner.text(), p.source_span}};
}

// Builds the one-line text on demand from the stored expressions and names. The text has no
// "while" and no trailing comma; call_stack_text adds both.
std::string CompilerFrame::text() const {
    // Joins head, body and tail. The opening backtick belongs to the head and the closing one is
    // the default tail, so q("evaluating expression `", "x + 1") gives "evaluating expression `x +
    // 1`". A caller that passes its own tail has to close the quote itself.
    auto quoted = [](const char* head, const std::string& body, const char* tail = "`") {
        std::string out = head;
        return out.append(body).append(tail);
    };
    // A local struct cannot capture, so the lambda is handed in as a reference member. That
    // reference is valid because the visitor lives only during the visit at the end of this
    // function.
    struct Text {
        decltype(quoted)& q;
        std::string operator()(const EvalExpr& f) const { return q("evaluating expression `", f.repr); }
        std::string operator()(const EvalExprAs& f) const {
            std::string out = "evaluating expression `";
            // `type_` is dereferenced without a test, so an EvalExprAs frame must be built with a
            // non-null type.
            return out.append(ast::to_string(f.expr)).append("` as type `").append(ast::to_string(*f.type_)).append("`");
        }
        std::string operator()(const EvalAsFunction& f) const {
            return q("evaluating expression `", ast::to_string(f.expr), "` as a function");
        }
        std::string operator()(const EvalBool& f) const {
            return q("evaluating expression `", ast::to_string(f.expr), "` as boolean");
        }
        std::string operator()(const CheckPlaceholderValue& f) const {
            return q("checking if `", std::string(f.name.str()), "` can be a placeholder value");
        }
        std::string operator()(const RegisterDVar& f) const {
            std::string out = "registering decision variable `";
            // `dvar` must be non-null here too. Only the name is quoted; the formatted declaration
            // follows the colon without backticks.
            return out.append(f.name.str()).append("`: ").append(format_decision_variable(*f.dvar));
        }
        std::string operator()(const EvalRangedConstraints& f) const {
            // With name `c` and id_start 3 this reads "evaluating ranged constraint named `c`,
            // starting from 3 with range `...`, body `...`".
            std::string out = "evaluating ranged constraint named `";
            return out.append(f.name)
                .append("`, starting from ")
                .append(std::to_string(f.id_start))
                .append(" with range `")
                .append(ast::to_string(f.range))
                .append("`, body `")
                .append(ast::to_string(f.body))
                .append("`");
        }
        std::string operator()(const EvalConstraints& f) const {
            return q("evaluating constraint `", constraint_text(f.constraint.inner));
        }
        std::string operator()(const EvalProblem& f) const { return q("evaluating problem `", f.problem_text); }
        std::string operator()(const EvalObjective& f) const {
            return q("evaluating objective `", ast::to_string(f.objective));
        }
        std::string operator()(const EvalConstraintHints& f) const {
            // The head has no backtick and the tail replaces the default one, so the count stands
            // unquoted: 2 hints give "evaluating 2 constraint hint(s)".
            return q("evaluating ", std::to_string(f.hints), " constraint hint(s)");
        }
        std::string operator()(const EvalConstraintHint& f) const {
            return q("evaluating detected `", std::string(engine::hint_kind_name(f.hint)), "` constraint hint");
        }
        std::string operator()(const CreateCompiler&) const { return "creating compiler"; }
        std::string operator()(const Typing& f) const { return f.frame.text(); }
        // The detection frame has no text() of its own, so both of its alternatives are resolved
        // here.
        std::string operator()(const ConstraintDetectionFrame& f) const {
            if (const auto* r = std::get_if<ConstraintDetectionFrame::RegisterConstraint>(&f.frame)) {
                return q("registering constraint `", r->name);
            }
            // The variant has two alternatives, so once RegisterConstraint is ruled out this
            // std::get finds ModelItem. A third alternative would compile and throw
            // std::bad_variant_access here and in loc().
            return std::get<ConstraintDetectionFrame::ModelItem>(f.frame).item.text();
        }
        std::string operator()(const InstanceGenerationFrame& f) const { return f.text(); }
    };
    return std::visit(Text{quoted}, item);
}

// Some frames store a span and others take it from the expression or constraint they hold, so
// those need a non-null expression. As in text(), a new alternative without an overload does not
// compile.
ast::SourceSpan CompilerFrame::loc() const {
    struct Loc {
        ast::SourceSpan operator()(const EvalExpr& f) const { return f.loc; }
        ast::SourceSpan operator()(const EvalExprAs& f) const {
            // The expression may be in any of its phases; the generic lambda works because each
            // alternative reaches a source_span through `->`.
            return std::visit([](const auto& e) { return e->source_span; }, f.expr.expr);
        }
        ast::SourceSpan operator()(const EvalAsFunction& f) const { return f.expr->source_span; }
        ast::SourceSpan operator()(const EvalBool& f) const { return f.expr->source_span; }
        ast::SourceSpan operator()(const CheckPlaceholderValue& f) const { return f.loc; }
        ast::SourceSpan operator()(const RegisterDVar& f) const { return f.loc; }
        ast::SourceSpan operator()(const EvalRangedConstraints& f) const { return f.loc; }
        ast::SourceSpan operator()(const EvalConstraints& f) const { return f.constraint.source_span; }
        ast::SourceSpan operator()(const EvalProblem& f) const { return f.loc; }
        ast::SourceSpan operator()(const EvalObjective& f) const { return f.objective->source_span; }
        ast::SourceSpan operator()(const EvalConstraintHints& f) const { return f.loc; }
        ast::SourceSpan operator()(const EvalConstraintHint& f) const { return f.loc; }
        ast::SourceSpan operator()(const CreateCompiler& f) const { return f.loc; }
        ast::SourceSpan operator()(const Typing& f) const { return f.frame.loc(); }
        ast::SourceSpan operator()(const ConstraintDetectionFrame& f) const {
            if (const auto* r = std::get_if<ConstraintDetectionFrame::RegisterConstraint>(&f.frame)) return r->loc;
            return std::get<ConstraintDetectionFrame::ModelItem>(f.frame).item.span();
        }
        // Generation steps have no location field, so a default-constructed span is returned;
        // callers test is_real() before using a span.
        ast::SourceSpan operator()(const InstanceGenerationFrame&) const { return {}; }
    };
    return std::visit(Loc{}, item);
}

// Frames without a real span are dropped, so the result can be shorter than `frames` and its
// indexes need not match: if the second of three frames has none, the third frame's span is at
// index 1.
std::vector<ast::SourceSpan> frame_spans(const std::vector<CompilerFrame>& frames) {
    std::vector<ast::SourceSpan> out;
    for (const auto& f : frames) {
        ast::SourceSpan s = f.loc();
        if (s.is_real()) out.push_back(std::move(s));
    }
    return out;
}

std::string call_stack_text(const std::vector<CompilerFrame>& frames, const std::string& separator) {
    std::string out;
    // The list is innermost first, so it is walked backwards to print the outermost frame first.
    // Testing before decrementing keeps the unsigned index from wrapping: three frames give 2, 1,
    // 0, and an empty list gives an empty string.
    for (size_t i = frames.size(); i-- > 0;) {
        // True for each frame but the first one printed, so the separator stands between entries
        // and not at either end.
        if (i + 1 != frames.size()) out.append(separator);
        // The comma is part of every entry, the last included: frames with texts a, b and no
        // spans, joined by a newline, give "    while b,", then "    while a,".
        out.append("    while ").append(frames[i].text()).append(",");
        ast::SourceSpan s = frames[i].loc();
        if (s.is_real()) out.append("\n        defined at ").append(span_text(s));
    }
    return out;
}

}  // namespace tovelin::model
