// ast/print_type.cpp - the text form of types and binding patterns.
//
// Arrows associate to the right and are enclosed only where the enclosing
// precedence is not 0: as an arrow's domain (1), or a stream's or array's
// element (11).
#include <string>

#include "ast/print.h"
#include "ast/string_escape.h"

namespace tovelin::ast {

namespace {

template <typename P>
FmtResult print_boxed(const TypeBox<P>& t, const PrintContext& ctx, uint64_t prec, TextSink& sink) {
    return print_type(t->inner, ctx.clone(prec), sink);
}

template <typename P>
FmtResult print_array(std::string_view head, const std::deque<DimensionSpec<P>>& shape, const TypeBox<P>& element,
                      const PrintContext& ctx, TextSink& sink) {
    TOVELIN_FMT(sink.write(head));
    for (size_t i = 0; i < shape.size(); ++i) {
        if (i > 0) TOVELIN_FMT(sink.write(", "));
        TOVELIN_FMT(print_dimension(shape[i], ctx.clone(0), sink));
    }
    TOVELIN_FMT(sink.write("; "));
    TOVELIN_FMT(print_boxed(element, ctx, 11, sink));
    return sink.write("]");
}

template <typename P>
FmtResult print_pair(std::string_view head, std::string_view sep, const TypeBox<P>& a, const TypeBox<P>& b,
                     const PrintContext& ctx, TextSink& sink) {
    TOVELIN_FMT(sink.write(head));
    TOVELIN_FMT(print_boxed(a, ctx, 0, sink));
    TOVELIN_FMT(sink.write(sep));
    TOVELIN_FMT(print_boxed(b, ctx, 0, sink));
    return sink.write("]");
}

}  // namespace

template <typename P>
FmtResult print_type(const AstType<P>& t, PrintContext ctx, TextSink& sink) {
    using T = AstType<P>;
    return std::visit(
        [&](const auto& n) -> FmtResult {
            using V = std::decay_t<decltype(n)>;
            if constexpr (std::is_same_v<V, typename T::Bool>) {
                return sink.write("bool");
            } else if constexpr (std::is_same_v<V, typename T::String>) {
                return sink.write("str");
            } else if constexpr (std::is_same_v<V, typename T::LiteralString>) {
                TOVELIN_FMT(sink.write("Literal["));
                const auto& names = n.variants.inner.names;
                for (size_t i = 0; i < names.size(); ++i) {
                    if (i > 0) TOVELIN_FMT(sink.write(", "));
                    TOVELIN_FMT(sink.write(quote_string(names[i].str())));
                }
                return sink.write("]");
            } else if constexpr (std::is_same_v<V, typename T::CategoryLabel>) {
                TOVELIN_FMT(sink.write("CategoryLabel("));
                TOVELIN_FMT(sink.write(quote_string(n.name.inner.str())));
                return sink.write(")");
            } else if constexpr (std::is_same_v<V, typename T::Scalar>) {
                TOVELIN_FMT(sink.write(type_word(n.kind)));
                return n.mode == Stage::Dynamic ? sink.write("!") : FmtResult{};
            } else if constexpr (std::is_same_v<V, typename T::Tensor>) {
                return print_array<P>("Array[", n.spec.shape, n.spec.element, ctx, sink);
            } else if constexpr (std::is_same_v<V, typename T::Jagged>) {
                return print_array<P>("JaggedArray[", n.spec.shape, n.spec.element, ctx, sink);
            } else if constexpr (std::is_same_v<V, typename T::Tuple>) {
                TOVELIN_FMT(sink.write("Tuple["));
                for (size_t i = 0; i < n.components.size(); ++i) {
                    if (i > 0) TOVELIN_FMT(sink.write(", "));
                    TOVELIN_FMT(print_boxed(n.components[i], ctx, 0, sink));
                }
                return sink.write("]");
            } else if constexpr (std::is_same_v<V, typename T::Stream>) {
                TOVELIN_FMT(sink.write("Stream["));
                TOVELIN_FMT(print_boxed(n.element, ctx, 11, sink));
                return sink.write("]");
            } else if constexpr (std::is_same_v<V, typename T::Arrow>) {
                bool paren = ctx.precedence() != 0;
                if (paren) TOVELIN_FMT(sink.write("("));
                TOVELIN_FMT(print_boxed(n.domain, ctx, 1, sink));
                TOVELIN_FMT(sink.write(" -> "));
                TOVELIN_FMT(print_boxed(n.codomain, ctx, 0, sink));
                return paren ? sink.write(")") : FmtResult{};
            } else if constexpr (std::is_same_v<V, typename T::Comparison>) {
                return print_pair<P>("Comparison[", ", ", n.lhs, n.rhs, ctx, sink);
            } else if constexpr (std::is_same_v<V, typename T::RangeNat>) {
                return print_expr(n.upper_bound->inner, ctx.clone(0), sink);
            } else if constexpr (std::is_same_v<V, typename T::ElementOf>) {
                TOVELIN_FMT(sink.write("ElementOf["));
                TOVELIN_FMT(print_expr(n.set->inner, ctx.clone(0), sink));
                return sink.write("]");
            } else if constexpr (std::is_same_v<V, typename T::Slice>) {
                return sink.write("Slice");
            } else if constexpr (std::is_same_v<V, typename T::Bottom>) {
                return sink.write("Never");
            } else if constexpr (std::is_same_v<V, typename T::PartialDict>) {
                return print_pair<P>("PartialDict[", "; ", n.key, n.value, ctx, sink);
            } else {
                return print_pair<P>("TotalDict[", "; ", n.key, n.value, ctx, sink);
            }
        },
        t.node());
}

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
    template FmtResult print_type(const AstType<P>&, PrintContext, TextSink&);                         \
    template FmtResult print_dimension(const DimensionSpec<P>&, PrintContext, TextSink&);              \
    template FmtResult print_pattern(const Pattern<P>&, const std::vector<BinderName>&, TextSink&);    \
    template FmtResult print_bound_pattern(const Pattern<P>&, PrintContext, TextSink&);                \
    template std::string to_string(const AstType<P>&);                                                 \
    template std::string to_string(const DimensionSpec<P>&);                                           \
    template std::string to_string(const Pattern<P>&);
TOVELIN_INSTANTIATE_PRINT_TYPE(UntypedPhase)
TOVELIN_INSTANTIATE_PRINT_TYPE(TypedPhase)

}  // namespace tovelin::ast
