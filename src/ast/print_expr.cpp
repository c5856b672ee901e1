// ast/print_expr.cpp - the expression printer.
//
// Each node expands into a short sequence of pieces (texts, child expressions
// with their contexts, types) that goes onto an explicit stack; the stack is
// drained in order into the sink. No recursion follows the tree's depth.
#include <cmath>
#include <string>

#include "ast/print.h"
#include "ast/string_escape.h"
#include "common/float_text.h"

namespace tovelin::ast {

std::string float_literal_text(double v) { return float_to_positional(v); }

namespace {

std::string concat(std::initializer_list<std::string_view> parts) {
    std::string out;
    for (auto p : parts) out.append(p);
    return out;
}

template <typename P>
std::string literal_text(const AstLiteral<P>& lit, uint64_t precedence) {
    using L = AstLiteral<P>;
    if (auto* i = lit.template get_if<typename L::Integer>()) {
        std::string s = std::to_string(i->value.inner);
        return i->value.inner < 0 && precedence >= 7 ? concat({"(", s, ")"}) : s;
    }
    if (auto* f = lit.template get_if<typename L::Float>()) {
        std::string s = float_literal_text(f->value.inner);
        return f->value.inner < 0 && precedence >= 7 ? concat({"(", s, ")"}) : s;
    }
    if (auto* s = lit.template get_if<typename L::String>()) return quote_string(s->value.inner);
    return std::get<typename L::Bool>(lit.node()).value.inner ? "true" : "false";
}

template <typename P>
class ExprPrinter {
public:
    explicit ExprPrinter(TextSink& sink) : m_sink(sink) {}

    FmtResult run(const AstExpr<P>& root, PrintContext ctx) {
        m_stack.push_back(Task{Kind::Expr, {}, {}, &root, nullptr, std::move(ctx)});
        return drain();
    }
    FmtResult run(const AstType<P>& root, PrintContext ctx) {
        m_stack.push_back(Task{Kind::Type, {}, {}, nullptr, &root, std::move(ctx)});
        return drain();
    }

private:
    FmtResult drain() {
        while (!m_stack.empty()) {
            Task t = std::move(m_stack.back());
            m_stack.pop_back();
            switch (t.kind) {
                case Kind::Text: TOVELIN_FMT(m_sink.write(t.text)); break;
                case Kind::Owned: TOVELIN_FMT(m_sink.write(t.owned)); break;
                case Kind::Type:
                case Kind::Expr:
                    m_seq.clear();
                    if (t.kind == Kind::Expr) {
                        expand(*t.expr, t.ctx);
                    } else {
                        expand_type(*t.type, t.ctx);
                    }
                    for (auto it = m_seq.rbegin(); it != m_seq.rend(); ++it) m_stack.push_back(std::move(*it));
                    break;
            }
        }
        return {};
    }

    enum class Kind : uint8_t { Text, Owned, Expr, Type };
    struct Task {
        Kind kind;
        std::string_view text;
        std::string owned;
        const AstExpr<P>* expr;
        const AstType<P>* type;
        PrintContext ctx;
    };
    using E = AstExpr<P>;
    using Box = ExprBox<P>;

    void text(std::string_view s) { m_seq.push_back(Task{Kind::Text, s, {}, nullptr, nullptr, {}}); }
    void owned(std::string s) { m_seq.push_back(Task{Kind::Owned, {}, std::move(s), nullptr, nullptr, {}}); }
    void child(const Box& b, const PrintContext& ctx, uint64_t prec) {
        m_seq.push_back(Task{Kind::Expr, {}, {}, &b->inner, nullptr, ctx.clone(prec)});
    }
    void type(const TypeBox<P>& t, const PrintContext& ctx, uint64_t prec) {
        m_seq.push_back(Task{Kind::Type, {}, {}, nullptr, &t->inner, ctx.clone(prec)});
    }
    void list(const std::vector<Box>& xs, const PrintContext& ctx) {
        for (size_t i = 0; i < xs.size(); ++i) {
            if (i > 0) text(", ");
            child(xs[i], ctx, 0);
        }
    }
    void method(const Box& receiver, const PrintContext& ctx, std::string_view call) {
        child(receiver, ctx, 11);
        text(call);
    }

    void unary(const UnaryOpDoc& doc, const Box& operand, const PrintContext& ctx) {
        if (auto* f = std::get_if<UnaryOpDoc::Function>(&doc.form)) {
            owned(concat({doc.text, "("}));
            for (const auto& a : f->prefix_args) owned(concat({a, ", "}));
            child(operand, ctx, 0);
            for (const auto& a : f->suffix_args) owned(concat({", ", a}));
            text(")");
        } else if (auto* m = std::get_if<UnaryOpDoc::Method>(&doc.form)) {
            child(operand, ctx, 11);
            std::string call = concat({".", doc.text, "("});
            bool first = true;
            for (const auto* args : {&m->prefix_args, &m->suffix_args}) {
                for (const auto& a : *args) {
                    if (!first) call += ", ";
                    call += a;
                    first = false;
                }
            }
            owned(call + ")");
        } else {
            uint64_t p = std::get<UnaryOpDoc::Prefix>(doc.form).precedence;
            bool paren = ctx.precedence() > p;
            if (paren) text("(");
            owned(concat({doc.text, " "}));
            child(operand, ctx, p);
            if (paren) text(")");
        }
    }

    void binary(const BinaryOpDoc& doc, const Box& lhs, const Box& rhs, const PrintContext& ctx) {
        if (auto* f = std::get_if<BinaryOpDoc::Function>(&doc.form)) {
            owned(concat({doc.text, "("}));
            for (const auto& a : f->prefix_args) owned(concat({a, ", "}));
            child(lhs, ctx, 0);
            text(", ");
            child(rhs, ctx, 0);
            for (const auto& a : f->suffix_args) owned(concat({", ", a}));
            text(")");
            return;
        }
        auto infix = std::get<BinaryOpDoc::Infix>(doc.form);
        uint64_t p = infix.precedence;
        bool paren = ctx.precedence() > p;
        if (paren) text("(");
        child(lhs, ctx, infix.assoc == Assoc::Right ? p + 1 : p);
        owned(concat({" ", doc.text, " "}));
        child(rhs, ctx, infix.assoc == Assoc::Left ? p + 1 : p);
        if (paren) text(")");
    }

    void lambda(const typename E::Lam& lam, const PrintContext& ctx) {
        bool paren = ctx.precedence() != 0;
        if (paren) text("(");
        text("lambda ");
        PrintContext inner = bind_pattern_names(ctx.clone(0), lam.pattern.inner);
        StringSink pattern;
        (void)print_pattern(lam.pattern.inner, *inner.innermost_binder_names(), pattern);
        if (lam.type_hint) {
            owned(concat({"(", pattern.str(), ": "}));
            type(*lam.type_hint, ctx, 0);
            text(")");
        } else {
            owned(pattern.take());
        }
        text(": ");
        child(lam.body, inner, 0);
        if (paren) text(")");
    }

    void dims(const std::deque<DimensionSpec<P>>& shape, const PrintContext& ctx) {
        for (size_t i = 0; i < shape.size(); ++i) {
            if (i > 0) text(", ");
            if (auto* s = std::get_if<Specified<P>>(&shape[i])) {
                type(s->type, ctx, 0);
            } else {
                text(":");
            }
        }
    }

    // Arrows associate to the right and are enclosed only where the enclosing
    // precedence is not 0: as an arrow's domain (1), a stream's or array's element (11).
    void expand_type(const AstType<P>& t, const PrintContext& ctx) {
        using T = AstType<P>;
        std::visit(
            [&](const auto& n) {
                using V = std::decay_t<decltype(n)>;
                if constexpr (std::is_same_v<V, typename T::Bool>) {
                    text("bool");
                } else if constexpr (std::is_same_v<V, typename T::String>) {
                    text("str");
                } else if constexpr (std::is_same_v<V, typename T::LiteralString>) {
                    text("Literal[");
                    const auto& names = n.variants.inner.names;
                    for (size_t i = 0; i < names.size(); ++i) {
                        if (i > 0) text(", ");
                        owned(quote_string(names[i].str()));
                    }
                    text("]");
                } else if constexpr (std::is_same_v<V, typename T::CategoryLabel>) {
                    owned(concat({"CategoryLabel(", quote_string(n.name.inner.str()), ")"}));
                } else if constexpr (std::is_same_v<V, typename T::Scalar>) {
                    text(type_word(n.kind));
                    if (n.mode == Stage::Dynamic) text("!");
                } else if constexpr (std::is_same_v<V, typename T::Tensor> || std::is_same_v<V, typename T::Jagged>) {
                    text(std::is_same_v<V, typename T::Tensor> ? "Array[" : "JaggedArray[");
                    dims(n.spec.shape, ctx);
                    text("; ");
                    type(n.spec.element, ctx, 11);
                    text("]");
                } else if constexpr (std::is_same_v<V, typename T::Tuple>) {
                    text("Tuple[");
                    for (size_t i = 0; i < n.components.size(); ++i) {
                        if (i > 0) text(", ");
                        type(n.components[i], ctx, 0);
                    }
                    text("]");
                } else if constexpr (std::is_same_v<V, typename T::Stream>) {
                    text("Stream[");
                    type(n.element, ctx, 11);
                    text("]");
                } else if constexpr (std::is_same_v<V, typename T::Arrow>) {
                    bool paren = ctx.precedence() != 0;
                    if (paren) text("(");
                    type(n.domain, ctx, 1);
                    text(" -> ");
                    type(n.codomain, ctx, 0);
                    if (paren) text(")");
                } else if constexpr (std::is_same_v<V, typename T::Comparison>) {
                    text("Comparison[");
                    type(n.lhs, ctx, 0);
                    text(", ");
                    type(n.rhs, ctx, 0);
                    text("]");
                } else if constexpr (std::is_same_v<V, typename T::RangeNat>) {
                    child(n.upper_bound, ctx, 0);
                } else if constexpr (std::is_same_v<V, typename T::ElementOf>) {
                    text("ElementOf[");
                    child(n.set, ctx, 0);
                    text("]");
                } else if constexpr (std::is_same_v<V, typename T::Slice>) {
                    text("Slice");
                } else if constexpr (std::is_same_v<V, typename T::Bottom>) {
                    text("Never");
                } else {
                    text(std::is_same_v<V, typename T::PartialDict> ? "PartialDict[" : "TotalDict[");
                    type(n.key, ctx, 0);
                    text("; ");
                    type(n.value, ctx, 0);
                    text("]");
                }
            },
            t.node());
    }

    void expand(const E& e, const PrintContext& ctx) {
        const uint64_t prec = ctx.precedence();
        std::visit(
            [&](const auto& n) {
                using V = std::decay_t<decltype(n)>;
                if constexpr (std::is_same_v<V, typename E::Literal>) {
                    owned(literal_text(n.literal.inner, prec));
                } else if constexpr (std::is_same_v<V, typename E::FVar> ||
                                     std::is_same_v<V, typename E::IterCategoryLabels>) {
                    text(n.name.str());
                } else if constexpr (std::is_same_v<V, typename E::BVar>) {
                    auto name = ctx.binder_name(n.index);
                    text((name ? *name : dangling_binder_name(n.index.binder_index)).str());
                } else if constexpr (std::is_same_v<V, typename E::Sig>) {
                    bool paren = prec != 0;
                    if (paren) text("(");
                    child(n.body, ctx, 1);
                    text(" as ");
                    type(n.sig, ctx, 1);
                    if (paren) text(")");
                } else if constexpr (std::is_same_v<V, typename E::Tuple>) {
                    text("(");
                    list(n.components, ctx);
                    if (n.components.size() == 1) text(", ");
                    text(")");
                } else if constexpr (std::is_same_v<V, typename E::List>) {
                    text("[");
                    list(n.elements, ctx);
                    text("]");
                } else if constexpr (std::is_same_v<V, typename E::Dict>) {
                    text("{");
                    bool first = true;
                    for (const auto& [k, v] : n.entries) {
                        if (!first) text(", ");
                        first = false;
                        child(k, ctx, 0);
                        text(": ");
                        child(v, ctx, 0);
                    }
                    text("}");
                } else if constexpr (std::is_same_v<V, typename E::Slice>) {
                    const auto& s = n.spec.inner;
                    if (s.start) child(*s.start, ctx, 2);
                    text(":");
                    if (s.stop) child(*s.stop, ctx, 2);
                    if (s.step) {
                        text(":");
                        child(*s.step, ctx, 2);
                    }
                } else if constexpr (std::is_same_v<V, typename E::Lam>) {
                    lambda(n, ctx);
                } else if constexpr (std::is_same_v<V, typename E::App>) {
                    bool paren = prec > 10;
                    if (paren) text("(");
                    child(n.lhs, ctx, 10);
                    text("(");
                    child(n.rhs, ctx, 0);
                    text(")");
                    if (paren) text(")");
                } else if constexpr (std::is_same_v<V, typename E::CategoryLabelCount>) {
                    text(n.name.str());
                    text(".count()");
                } else if constexpr (std::is_same_v<V, typename E::OverloadedShapeOp>) {
                    unary(method_call(n.op.inner), n.arg, ctx);
                } else if constexpr (std::is_same_v<V, typename E::OverloadedUnaryNumeric> ||
                                     std::is_same_v<V, typename E::OverloadedUnaryLogical>) {
                    unary(to_doc(n.op.inner), n.arg, ctx);
                } else if constexpr (std::is_same_v<V, typename E::OverloadedBinaryLogical> ||
                                     std::is_same_v<V, typename E::OverloadedBinaryNumeric>) {
                    binary(to_doc(n.op.inner), n.lhs, n.rhs, ctx);
                } else if constexpr (std::is_same_v<V, typename E::OverloadedComparison>) {
                    const auto& c = n.comparison;
                    child(c.lhs, ctx, 4);
                    owned(concat({" ", op_text(c.op.inner), " "}));
                    child(c.rhs, ctx, 4);
                } else if constexpr (std::is_same_v<V, typename E::OverloadedNumericFold>) {
                    unary(to_doc(n.op.inner), n.operand, ctx);
                } else if constexpr (std::is_same_v<V, typename E::FoldTensorLike>) {
                    child(n.arg, ctx, 11);
                    std::string call = concat({".", op_text(n.op.inner), "("});
                    if (n.axis) {
                        for (size_t i = 0; i < n.axis->size(); ++i) {
                            if (i > 0) call += ", ";
                            call += std::to_string((*n.axis)[i].inner);
                        }
                    }
                    owned(call + ")");
                } else if constexpr (std::is_same_v<V, typename E::Map>) {
                    child(n.arg, ctx, 11);
                    text(".map(");
                    child(n.func, ctx, 0);
                    text(")");
                } else if constexpr (std::is_same_v<V, typename E::Roll>) {
                    child(n.array, ctx, 11);
                    text(".roll(");
                    child(n.offset, ctx, 0);
                    if (n.axis) owned(concat({", axis=", std::to_string(*n.axis)}));
                    text(")");
                } else if constexpr (std::is_same_v<V, typename E::Filter>) {
                    child(n.operand, ctx, 11);
                    text(".filter(");
                    child(n.predicate, ctx, 0);
                    text(")");
                } else if constexpr (std::is_same_v<V, typename E::FlatMap>) {
                    child(n.arg, ctx, 11);
                    text(".flat_map(");
                    child(n.func, ctx, 0);
                    text(")");
                } else if constexpr (std::is_same_v<V, typename E::Rows>) {
                    method(n.array, ctx, ".rows()");
                } else if constexpr (std::is_same_v<V, typename E::Indices>) {
                    method(n.array, ctx, ".indices()");
                } else if constexpr (std::is_same_v<V, typename E::Enumerate>) {
                    method(n.operand, ctx, ".enumerate()");
                } else if constexpr (std::is_same_v<V, typename E::NDEnumerate>) {
                    method(n.operand, ctx, ".ndenumerate()");
                } else if constexpr (std::is_same_v<V, typename E::Subscript>) {
                    bool paren = prec >= 12;
                    if (paren) text("(");
                    child(n.body, ctx, 11);
                    text("[");
                    list(n.subscripts.inner, ctx);
                    text("]");
                    if (paren) text(")");
                } else if constexpr (std::is_same_v<V, typename E::ToStream>) {
                    text("stream(");
                    child(n.operand, ctx, 0);
                    text(")");
                } else if constexpr (std::is_same_v<V, typename E::Unique>) {
                    text("unique(");
                    child(n.operand, ctx, 0);
                    text(")");
                } else if constexpr (std::is_same_v<V, typename E::DictOp>) {
                    child(n.dict, ctx, 11);
                    owned(concat({".", op_text(n.op.inner), "()"}));
                } else if constexpr (std::is_same_v<V, typename E::Range>) {
                    text("range(");
                    std::visit(
                        [&](const auto& r) {
                            using R = std::decay_t<decltype(r)>;
                            if constexpr (std::is_same_v<R, typename RangeSpec<P>::To>) {
                                child(r.stop, ctx, 0);
                            } else {
                                child(r.start, ctx, 0);
                                text(", ");
                                child(r.stop, ctx, 0);
                                if constexpr (std::is_same_v<R, typename RangeSpec<P>::FromToStep>) {
                                    text(", ");
                                    child(r.step, ctx, 0);
                                }
                            }
                        },
                        n.spec.spec);
                    text(")");
                } else if constexpr (std::is_same_v<V, typename E::GenArray>) {
                    text("genarray(");
                    child(n.func, ctx, 0);
                    text(", (");
                    list(n.shape, ctx);
                    text("))");
                } else if constexpr (std::is_same_v<V, typename E::GenDict>) {
                    text("gendict(");
                    child(n.func, ctx, 0);
                    text(", (");
                    child(n.key_set, ctx, 0);
                    text("))");
                }
            },
            e.node());
    }

    TextSink& m_sink;
    std::vector<Task> m_stack;
    std::vector<Task> m_seq;
};

}  // namespace

template <typename P>
FmtResult print_expr(const AstExpr<P>& e, PrintContext ctx, TextSink& sink) {
    return ExprPrinter<P>(sink).run(e, std::move(ctx));
}

template <typename P>
FmtResult print_type(const AstType<P>& t, PrintContext ctx, TextSink& sink) {
    return ExprPrinter<P>(sink).run(t, std::move(ctx));
}

template <typename P>
FmtResult print_literal(const AstLiteral<P>& lit, PrintContext ctx, TextSink& sink) {
    return sink.write(literal_text(lit, ctx.precedence()));
}

template <typename P>
std::string to_string(const AstExpr<P>& e) {
    StringSink sink;
    (void)display(e, sink);
    return sink.take();
}

std::string to_string(const AnyPhaseExpr& e) {
    return std::visit([](const auto& b) { return to_string(b->inner); }, e.expr);
}

#define TOVELIN_INSTANTIATE_PRINT_EXPR(P)                                           \
    template FmtResult print_expr(const AstExpr<P>&, PrintContext, TextSink&);      \
    template FmtResult print_type(const AstType<P>&, PrintContext, TextSink&);      \
    template FmtResult print_literal(const AstLiteral<P>&, PrintContext, TextSink&); \
    template std::string to_string(const AstExpr<P>&);
TOVELIN_INSTANTIATE_PRINT_EXPR(UntypedPhase)
TOVELIN_INSTANTIATE_PRINT_EXPR(TypedPhase)

}  // namespace tovelin::ast
