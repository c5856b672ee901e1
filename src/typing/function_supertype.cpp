// typing/function_supertype.cpp - the type of an expression under pending arguments.
//
// A function type A1 -> ... -> An -> R under pending arguments a1 ... an (each
// fitting its domain) becomes a1 -> ... -> an -> R. The walk peels one arrow per
// argument in a loop; on failure it appends one frame per level, innermost first.
#include <fmt/format.h>

#include "typing/infer_internal.h"

namespace tovelin::typing {

TType arrow(TTypeBox domain, TTypeBox codomain) { return TType(TType::Arrow{std::move(domain), std::move(codomain)}); }

TypingResult<TType> infer_supertype(const TypingContext& context, const TType& input, const ast::SourceSpan& loc) {
    // Levels visited: the input and the context at each level.
    std::vector<std::pair<const TType*, TypingContext>> levels;
    std::vector<TType> args;  // the argument types applied so far, outermost first
    const TType* current = &input;
    TypingContext rest = context;
    std::optional<TypeError> error;
    for (;;) {
        levels.emplace_back(current, rest);
        const auto* arr = current->get_if<TType::Arrow>();
        if (!arr) {
            if (!rest.empty()) {
                error.emplace(te::ExpectedFunction{fmt::format("an expression of type `{}`", type_text(*current)),
                                                   context_types(rest), loc});
            }
            break;
        }
        if (rest.empty()) {
            error.emplace(te::CouldNotInferFunction{arr->domain, arr->codomain});
            break;
        }
        const TType& a = *rest.front();
        if (!fits(a, arr->domain->inner)) {
            error.emplace(te::TypeMismatch{type_text(arr->domain->inner), type_text(a), std::nullopt, loc});
            break;
        }
        args.push_back(a);
        rest = rest.pop_front();
        current = &arr->codomain->inner;
    }
    if (error) {
        for (size_t i = levels.size(); i-- > 0;) {
            error->push_frame(frame::InferSupertype{*levels[i].first, context_types(levels[i].second), loc});
        }
        return Err{std::move(*error)};
    }
    TType result = *current;
    for (size_t i = args.size(); i-- > 0;) result = arrow(unlocated(std::move(args[i])), unlocated(std::move(result)));
    return result;
}

}  // namespace tovelin::typing
