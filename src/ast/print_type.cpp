// ast/print_type.cpp - dimensions, binding patterns and the display of types.
//
// Types themselves are written by the expression printer's walk (print_expr.cpp),
// which handles the expressions they embed in the same loop.
#include <string>

#include "ast/print.h"

namespace tovelin::ast {

template <typename P>
FmtResult print_dimension(const DimensionSpec<P>& d, PrintContext ctx, TextSink& sink) {
    if (auto* s = std::get_if<Specified<P>>(&d)) return print_type(s->type->inner, ctx.clone(0), sink);
    return sink.write(":");
}

template <typename P>
FmtResult print_pattern(const Pattern<P>& p, const std::vector<BinderName>& frame, TextSink& sink) {
    using Pat = Pattern<P>;
    if (auto* b = p.template get_if<typename Pat::BVar>()) {
        TOVELIN_ASSERT(b->var_offset < frame.size(), "pattern variable without a name in its binder frame");
        const BinderName& n = frame[b->var_offset];
        return sink.write(binder_display_name(n.base, n.suffix).str());
    }
    if (auto* f = p.template get_if<typename Pat::FVar>()) return sink.write(f->var.str());
    const auto& t = std::get<typename Pat::Tuple>(p.node());
    TOVELIN_FMT(sink.write("("));
    for (size_t i = 0; i < t.patterns.size(); ++i) {
        if (i > 0) TOVELIN_FMT(sink.write(", "));
        TOVELIN_FMT(print_pattern(t.patterns[i]->inner, frame, sink));
    }
    return sink.write(")");
}

template <typename P>
FmtResult print_bound_pattern(const Pattern<P>& p, PrintContext ctx, TextSink& sink) {
    PrintContext bound = bind_pattern_names(ctx, p);
    return print_pattern(p, *bound.innermost_binder_names(), sink);
}

template <typename P>
std::string to_string(const AstType<P>& t) {
    StringSink sink;
    (void)display(t, sink);
    return sink.take();
}

template <typename P>
std::string to_string(const DimensionSpec<P>& d) {
    StringSink sink;
    (void)print_dimension(d, PrintContext(), sink);
    return sink.take();
}

template <typename P>
std::string to_string(const Pattern<P>& p) {
    StringSink sink;
    (void)print_bound_pattern(p, PrintContext(), sink);
    return sink.take();
}

#define TOVELIN_INSTANTIATE_PRINT_TYPE(P)                                                              \
    template FmtResult print_dimension(const DimensionSpec<P>&, PrintContext, TextSink&);              \
    template FmtResult print_pattern(const Pattern<P>&, const std::vector<BinderName>&, TextSink&);    \
    template FmtResult print_bound_pattern(const Pattern<P>&, PrintContext, TextSink&);                \
    template std::string to_string(const AstType<P>&);                                                 \
    template std::string to_string(const DimensionSpec<P>&);                                           \
    template std::string to_string(const Pattern<P>&);
TOVELIN_INSTANTIATE_PRINT_TYPE(UntypedPhase)
TOVELIN_INSTANTIATE_PRINT_TYPE(TypedPhase)

}  // namespace tovelin::ast
