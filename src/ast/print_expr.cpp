// ast/print_expr.cpp - the expression printer.
//
// Each node expands into a short sequence of pieces (texts, child expressions
// with their contexts, types) that goes onto an explicit stack; the stack is
// drained in order into the sink. No recursion follows the tree's depth.
#include <cmath>
#include <string>

#include "ast/print.h"
#include "ast/string_escape.h"
#include "ast/visit.h"
#include "common/float_text.h"

namespace tovelin::ast {

// Prints expressions and types of either phase as one line of source text. A printer starts with
// the root as its only task, then repeatedly takes the top task: text goes to the sink, while a
// node expands into pieces that replace it on the stack. Each child piece carries its own
// PrintContext, which tells it the binder names in scope and the precedence its position demands,
// and the child decides from that whether to enclose itself. Types and expressions share the one
// stack, because types can hold expressions and expressions can hold types. Tasks point into the
// tree, so it must stay alive and unchanged during a run.
std::string float_literal_text(double v) { return float_to_positional(v); }

namespace {

std::string concat(std::initializer_list<std::string_view> parts) {
    std::string out;
    for (auto p : parts) out.append(p);
    return out;
}

// A negative number is enclosed from level 7 up, where its sign could be read as applying to a
// larger expression. Thus -2 stays bare as an operand of "+" at level 6, but becomes "(-2)" as a
// factor or as the receiver of a method call.
template <typename P>
std::string literal_text(const AstLiteral<P>& lit, uint64_t precedence) {
    using L = AstLiteral<P>;
    return visit_literal(
        lit, Overloaded{
                 [&](const typename L::Integer& i) {
                     std::string s = std::to_string(i.value.inner);
                     return i.value.inner < 0 && precedence >= 7 ? concat({"(", s, ")"}) : s;
                 },
                 [&](const typename L::Float& f) {
                     std::string s = float_literal_text(f.value.inner);
                     return f.value.inner < 0 && precedence >= 7 ? concat({"(", s, ")"}) : s;
                 },
                 [](const typename L::String& s) { return quote_string(s.value.inner); },
                 [](const typename L::Bool& b) { return std::string(b.value.inner ? "true" : "false"); },
             });
}

// Serves one traversal over both node kinds. The helpers below do not write to the sink; they
// append pieces to m_seq in reading order, and drain alone produces output. A helper must
// therefore queue whatever it needs later, since its locals are gone by the time the pieces are
// written.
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
            // The task is moved to a local before the pop, which keeps its context and owned text
            // alive while the expansion reads them by reference.
            Task t = std::move(m_stack.back());
            m_stack.pop_back();
            switch (t.kind) {
                case Kind::Text: TOVELIN_FMT(m_sink.write(t.text)); break;
                case Kind::Owned: TOVELIN_FMT(m_sink.write(t.owned)); break;
                case Kind::Type:
                case Kind::Expr:
                    // The buffer still holds the moved-from pieces of the previous node, so it
                    // must be emptied before the next expansion appends to it.
                    m_seq.clear();
                    if (t.kind == Kind::Expr) {
                        expand(*t.expr, t.ctx);
                    } else {
                        expand_type(*t.type, t.ctx);
                    }
                    // Pushing in reverse leaves the first piece on top. For a + b the pieces are
                    // a, " + ", b; they are pushed as b, " + ", a, and everything under a is
                    // written before " + " is reached.
                    for (auto it = m_seq.rbegin(); it != m_seq.rend(); ++it) m_stack.push_back(std::move(*it));
                    break;
            }
        }
        return {};
    }

    // Text borrows its characters and Owned carries them. The two node kinds are the ones that
    // expand further.
    enum class Kind : uint8_t { Text, Owned, Expr, Type };
    // `kind` tells which of the text, owned, expr and type fields is meaningful; the others stay
    // empty or null. The context matters for nodes only.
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

    // Only the view is queued, so the characters must outlive the drain. This suits string
    // literals and names held elsewhere; text built on the spot has to go through owned().
    void text(std::string_view s) { m_seq.push_back(Task{Kind::Text, s, {}, nullptr, nullptr, {}}); }
    void owned(std::string s) { m_seq.push_back(Task{Kind::Owned, {}, std::move(s), nullptr, nullptr, {}}); }
    // `prec` is the level demanded of the child, not the child's own. A higher number makes
    // enclosing more likely, and 0 is for places already delimited by brackets or commas. The
    // clone shares the binder frames, so bound variables keep their names.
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
    // Level 11 encloses operators and applications but leaves subscripts bare: a[0].rows(), but
    // (f(x)).rows().
    void method(const Box& receiver, const PrintContext& ctx, std::string_view call) {
        child(receiver, ctx, 11);
        text(call);
    }

    // The operand's demanded level depends on the form: 0 between a function's parentheses, 11 as
    // a method's receiver, and the operator's own level after a prefix, so that a prefix operator
    // directly under another of the same level needs no parentheses.
    void unary(const UnaryOpDoc& doc, const Box& operand, const PrintContext& ctx) {
        std::visit(Overloaded{
                       [&](const UnaryOpDoc::Function& f) {
                           owned(concat({doc.text, "("}));
                           for (const auto& a : f.prefix_args) owned(concat({a, ", "}));
                           child(operand, ctx, 0);
                           for (const auto& a : f.suffix_args) owned(concat({", ", a}));
                           text(")");
                       },
                       [&](const UnaryOpDoc::Method& m) {
                           child(operand, ctx, 11);
                           // The call is built as one string because the comma logic spans both
                           // argument lists: either may be empty, and `first` carries over from
                           // one to the other. The arguments a and b give ".name(a, b)", and none
                           // give ".name()".
                           std::string call = concat({".", doc.text, "("});
                           bool first = true;
                           for (const auto* args : {&m.prefix_args, &m.suffix_args}) {
                               for (const auto& a : *args) {
                                   if (!first) call += ", ";
                                   call += a;
                                   first = false;
                               }
                           }
                           owned(call + ")");
                       },
                       [&](const UnaryOpDoc::Prefix& prefix) {
                           uint64_t p = prefix.precedence;
                           // Only a strictly higher demand encloses. A prefix at level 6 is bare
                           // directly under a demand of 6 and enclosed as a factor, where the
                           // demand is 7.
                           bool paren = ctx.precedence() > p;
                           if (paren) text("(");
                           owned(concat({doc.text, " "}));
                           child(operand, ctx, p);
                           if (paren) text(")");
                       },
                   },
                   doc.form);
    }

    // The function form lists its operands between the fixed arguments, while the infix form
    // relies on precedence and associativity to keep the grouping of the tree.
    void binary(const BinaryOpDoc& doc, const Box& lhs, const Box& rhs, const PrintContext& ctx) {
        std::visit(Overloaded{
                       [&](const BinaryOpDoc::Function& f) {
                           owned(concat({doc.text, "("}));
                           for (const auto& a : f.prefix_args) owned(concat({a, ", "}));
                           child(lhs, ctx, 0);
                           text(", ");
                           child(rhs, ctx, 0);
                           for (const auto& a : f.suffix_args) owned(concat({", ", a}));
                           text(")");
                       },
                       [&](const BinaryOpDoc::Infix& infix) {
                           uint64_t p = infix.precedence;
                           bool paren = ctx.precedence() > p;
                           if (paren) text("(");
                           // The operand on the side that does not associate is asked for one
                           // level more. For a left-associative operator at level 6, the right
                           // operand gets 7, so a - (b - c) keeps its parentheses while (a - b) -
                           // c prints as a - b - c.
                           child(lhs, ctx, infix.assoc == Assoc::Right ? p + 1 : p);
                           owned(concat({" ", doc.text, " "}));
                           child(rhs, ctx, infix.assoc == Assoc::Left ? p + 1 : p);
                           if (paren) text(")");
                       },
                   },
                   doc.form);
    }

    void lambda(const typename E::Lam& lam, const PrintContext& ctx) {
        // A lambda's body extends as far right as it can, so the lambda is bare only where nothing
        // is demanded.
        bool paren = ctx.precedence() != 0;
        if (paren) text("(");
        text("lambda ");
        // The names are chosen once, before anything of the lambda is queued, so the pattern and
        // the body show the same ones. The new frame becomes binder index 0 for the body.
        PrintContext inner = bind_lambda_names(ctx.clone(0), lam.pattern.inner, lam.body->inner);
        // The pattern is printed at once into a local sink, since its names live in a temporary
        // copy. Dereferencing the innermost names is valid because bind_lambda_names adds a frame
        // even for a pattern without variables.
        StringSink pattern;
        (void)print_pattern(lam.pattern.inner, *inner.innermost_binder_names(), pattern);
        if (lam.type_hint) {
            owned(concat({"(", pattern.str(), ": "}));
            // The hint is printed with the outer context: it stands outside the lambda's own
            // binder, so its indices must not count the new frame.
            type(*lam.type_hint, ctx, 0);
            text(")");
        } else {
            owned(pattern.take());
        }
        text(": ");
        child(lam.body, inner, 0);
        if (paren) text(")");
    }

    // Queues the dimensions separated by commas, with ":" standing for one inferred from data. A
    // shape of a fixed 3 and an inferred dimension reads "3, :".
    void dims(const std::deque<DimensionSpec<P>>& shape, const PrintContext& ctx) {
        for (size_t i = 0; i < shape.size(); ++i) {
            if (i > 0) text(", ");
            std::visit(Overloaded{
                           [&](const Specified<P>& s) { type(s.type, ctx, 0); },
                           [&](const InferredFromData&) { text(":"); },
                       },
                       shape[i]);
        }
    }

    // Arrows associate to the right and are enclosed only where the enclosing
    // precedence is not 0: as an arrow's domain (1), a stream's or array's element (11).
    void expand_type(const AstType<P>& t, const PrintContext& ctx) {
        using T = AstType<P>;
        visit_type(
            t,
            Overloaded{
                [&](const typename T::Bool&) { text("bool"); },
                [&](const typename T::String&) { text("str"); },
                [&](const typename T::LiteralString& n) {
                    text("Literal[");
                    const auto& names = n.variants.inner.names;
                    for (size_t i = 0; i < names.size(); ++i) {
                        if (i > 0) text(", ");
                        owned(quote_string(names[i].str()));
                    }
                    text("]");
                },
                [&](const typename T::CategoryLabel& n) {
                    owned(concat({"CategoryLabel(", quote_string(n.name.inner.str()), ")"}));
                },
                [&](const typename T::Scalar& n) {
                    text(type_word(n.kind));
                    if (n.mode == Stage::Dynamic) text("!");
                },
                [&](const typename T::Tensor& n) { array_type("Array[", n.spec.shape, n.spec.element, ctx); },
                [&](const typename T::Jagged& n) { array_type("JaggedArray[", n.spec.shape, n.spec.element, ctx); },
                [&](const typename T::Tuple& n) {
                    text("Tuple[");
                    for (size_t i = 0; i < n.components.size(); ++i) {
                        if (i > 0) text(", ");
                        type(n.components[i], ctx, 0);
                    }
                    text("]");
                },
                [&](const typename T::Stream& n) {
                    text("Stream[");
                    // The element is asked for at 11, so an arrow inside is enclosed: Stream[(bool
                    // -> str)].
                    type(n.element, ctx, 11);
                    text("]");
                },
                [&](const typename T::Arrow& n) {
                    // The domain is printed at 1 and the codomain at 0, which encloses an arrow on
                    // the left only: (bool -> str) -> bool keeps its parentheses, while bool ->
                    // str -> bool means bool -> (str -> bool).
                    bool paren = ctx.precedence() != 0;
                    if (paren) text("(");
                    type(n.domain, ctx, 1);
                    text(" -> ");
                    type(n.codomain, ctx, 0);
                    if (paren) text(")");
                },
                [&](const typename T::Comparison& n) {
                    text("Comparison[");
                    type(n.lhs, ctx, 0);
                    text(", ");
                    type(n.rhs, ctx, 0);
                    text("]");
                },
                [&](const typename T::RangeNat& n) { child(n.upper_bound, ctx, 0); },
                [&](const typename T::ElementOf& n) {
                    text("ElementOf[");
                    child(n.set, ctx, 0);
                    text("]");
                },
                [&](const typename T::Slice&) { text("Slice"); },
                [&](const typename T::Bottom&) { text("Never"); },
                [&](const typename T::PartialDict& n) { dict_type("PartialDict[", n.key, n.value, ctx); },
                [&](const typename T::TotalDict& n) { dict_type("TotalDict[", n.key, n.value, ctx); },
            });
    }

    // `open` includes the bracket, which lets dense and jagged arrays share this. The semicolon
    // separates the shape from the element, since commas already separate the dimensions.
    void array_type(std::string_view open, const std::deque<DimensionSpec<P>>& shape, const TypeBox<P>& element,
                    const PrintContext& ctx) {
        text(open);
        dims(shape, ctx);
        text("; ");
        type(element, ctx, 11);
        text("]");
    }

    void dict_type(std::string_view open, const TypeBox<P>& key, const TypeBox<P>& value, const PrintContext& ctx) {
        text(open);
        type(key, ctx, 0);
        text("; ");
        type(value, ctx, 0);
        text("]");
    }

    // Queues just the bounds that the spec holds, so the printed argument count (one, two or
    // three) tells the forms apart. The caller supplies the surrounding "range(" and ")".
    void range_args(const RangeSpec<P>& spec, const PrintContext& ctx) {
        using R = RangeSpec<P>;
        std::visit(Overloaded{
                       [&](const typename R::To& r) { child(r.stop, ctx, 0); },
                       [&](const typename R::FromTo& r) {
                           child(r.start, ctx, 0);
                           text(", ");
                           child(r.stop, ctx, 0);
                       },
                       [&](const typename R::FromToStep& r) {
                           child(r.start, ctx, 0);
                           text(", ");
                           child(r.stop, ctx, 0);
                           text(", ");
                           child(r.step, ctx, 0);
                       },
                   },
                   spec.spec);
    }

    void expand(const E& e, const PrintContext& ctx) {
        // The level demanded of this node. The cases below compare it with their own level to
        // decide on parentheses, then pass new levels to their children.
        const uint64_t prec = ctx.precedence();
        visit_expr(
            e,
            Overloaded{
                [&](const typename E::Literal& n) { owned(literal_text(n.literal.inner, prec)); },
                [&]<typename V>(const V& n)
                    requires OneOf<V, typename E::FVar, typename E::IterCategoryLabels>
                { text(n.name.str()); },
                [&](const typename E::BVar& n) {
                    // A variable that no frame covers, or whose offset exceeds its frame, still
                    // prints: index 5 under two frames gives "__dangling_5". Fragments cut out of
                    // their binders can thus appear in messages.
                    auto name = ctx.binder_name(n.index);
                    // The Symbol here is a temporary and only its text is queued, so this relies
                    // on interned text outliving the Symbol that names it.
                    text((name ? *name : dangling_binder_name(n.index.binder_index)).str());
                },
                [&](const typename E::Sig& n) {
                    // Both sides are asked for at 1, which encloses a lambda or another signature
                    // on the left and an arrow on the right: (x as bool) as str, or f as (bool ->
                    // str).
                    bool paren = prec != 0;
                    if (paren) text("(");
                    child(n.body, ctx, 1);
                    text(" as ");
                    type(n.sig, ctx, 1);
                    if (paren) text(")");
                },
                [&](const typename E::Tuple& n) {
                    text("(");
                    list(n.components, ctx);
                    // The trailing comma tells a one-element tuple "(x, )" from a parenthesised
                    // expression. An empty tuple prints "()".
                    if (n.components.size() == 1) text(", ");
                    text(")");
                },
                [&](const typename E::List& n) {
                    text("[");
                    list(n.elements, ctx);
                    text("]");
                },
                [&](const typename E::Dict& n) {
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
                },
                [&](const typename E::Slice& n) {
                    const auto& s = n.spec.inner;
                    // The parts are asked for at 2, which encloses lambdas and signatures; a
                    // lambda's own colon would otherwise mix with the slice's. The first colon is
                    // always present: no bounds give ":", a start of 1 with a step of 2 gives
                    // "1::2", and without a step the second colon is dropped.
                    if (s.start) child(*s.start, ctx, 2);
                    text(":");
                    if (s.stop) child(*s.stop, ctx, 2);
                    if (s.step) {
                        text(":");
                        child(*s.step, ctx, 2);
                    }
                },
                [&](const typename E::Lam& n) { lambda(n, ctx); },
                [&](const typename E::App& n) {
                    // The callee is asked for at 10, so curried calls chain as f(x)(y). A receiver
                    // or subscripted position asks for 11 and gets (f(x)).
                    bool paren = prec > 10;
                    if (paren) text("(");
                    child(n.lhs, ctx, 10);
                    text("(");
                    child(n.rhs, ctx, 0);
                    text(")");
                    if (paren) text(")");
                },
                [&](const typename E::CategoryLabelCount& n) {
                    text(n.name.str());
                    text(".count()");
                },
                [&](const typename E::OverloadedShapeOp& n) { unary(method_call(n.op.inner), n.arg, ctx); },
                [&]<typename V>(const V& n)
                    requires OneOf<V, typename E::OverloadedUnaryNumeric, typename E::OverloadedUnaryLogical>
                { unary(to_doc(n.op.inner), n.arg, ctx); },
                [&]<typename V>(const V& n)
                    requires OneOf<V, typename E::OverloadedBinaryLogical, typename E::OverloadedBinaryNumeric>
                { binary(to_doc(n.op.inner), n.lhs, n.rhs, ctx); },
                [&](const typename E::OverloadedComparison& n) {
                    const auto& c = n.comparison;
                    // At level 4 the logical operators below it are enclosed and arithmetic stays
                    // bare: a + 1 < b, but (a && b) == c.
                    child(c.lhs, ctx, 4);
                    owned(concat({" ", op_text(c.op.inner), " "}));
                    child(c.rhs, ctx, 4);
                },
                [&](const typename E::OverloadedNumericFold& n) { unary(to_doc(n.op.inner), n.operand, ctx); },
                [&](const typename E::FoldTensorLike& n) {
                    child(n.arg, ctx, 11);
                    std::string call = concat({".", op_text(n.op.inner), "("});
                    // A fold without axes keeps its empty parentheses, while axes 0 and 1 are
                    // listed as "(0, 1)".
                    if (n.axis) {
                        for (size_t i = 0; i < n.axis->size(); ++i) {
                            if (i > 0) call += ", ";
                            call += std::to_string((*n.axis)[i].inner);
                        }
                    }
                    owned(call + ")");
                },
                [&](const typename E::Map& n) {
                    // The receiver needs level 11, but the function sits between parentheses and
                    // takes 0, so a lambda there is bare: xs.map(lambda x: x).
                    child(n.arg, ctx, 11);
                    text(".map(");
                    child(n.func, ctx, 0);
                    text(")");
                },
                [&](const typename E::Roll& n) {
                    child(n.array, ctx, 11);
                    text(".roll(");
                    child(n.offset, ctx, 0);
                    if (n.axis) owned(concat({", axis=", std::to_string(*n.axis)}));
                    text(")");
                },
                [&](const typename E::Filter& n) {
                    child(n.operand, ctx, 11);
                    text(".filter(");
                    child(n.predicate, ctx, 0);
                    text(")");
                },
                [&](const typename E::FlatMap& n) {
                    child(n.arg, ctx, 11);
                    text(".flat_map(");
                    child(n.func, ctx, 0);
                    text(")");
                },
                [&](const typename E::Rows& n) { method(n.array, ctx, ".rows()"); },
                [&](const typename E::Indices& n) { method(n.array, ctx, ".indices()"); },
                [&](const typename E::Enumerate& n) { method(n.operand, ctx, ".enumerate()"); },
                [&](const typename E::NDEnumerate& n) { method(n.operand, ctx, ".ndenumerate()"); },
                [&](const typename E::Subscript& n) {
                    bool paren = prec >= 12;
                    if (paren) text("(");
                    // Asking for 11 lets subscripts chain as a[0][1], while an applied function is
                    // enclosed: (f(x))[0].
                    child(n.body, ctx, 11);
                    text("[");
                    list(n.subscripts.inner, ctx);
                    text("]");
                    if (paren) text(")");
                },
                [&](const typename E::ToStream& n) {
                    text("stream(");
                    child(n.operand, ctx, 0);
                    text(")");
                },
                [&](const typename E::Unique& n) {
                    text("unique(");
                    child(n.operand, ctx, 0);
                    text(")");
                },
                [&](const typename E::DictOp& n) {
                    child(n.dict, ctx, 11);
                    owned(concat({".", op_text(n.op.inner), "()"}));
                },
                [&](const typename E::Range& n) {
                    text("range(");
                    range_args(n.spec, ctx);
                    text(")");
                },
                [&](const typename E::GenArray& n) {
                    text("genarray(");
                    child(n.func, ctx, 0);
                    // The shape gets parentheses of its own, which keeps its commas apart from the
                    // one after the function: genarray(f, (m, n)).
                    text(", (");
                    list(n.shape, ctx);
                    text("))");
                },
                [&](const typename E::GenDict& n) {
                    text("gendict(");
                    child(n.func, ctx, 0);
                    text(", (");
                    child(n.key_set, ctx, 0);
                    text("))");
                },
            });
    }

    TextSink& m_sink;
    // Work still to be printed, with the next piece at the back. Its heap storage grows with the
    // tree, in place of the call stack.
    std::vector<Task> m_stack;
    // The pieces of the node being expanded, in reading order. It is a member so that its capacity
    // is reused from one node to the next.
    std::vector<Task> m_seq;
};

}  // namespace

// Each call builds its own printer, so no pending work carries over between calls. The caller's
// context sets the names in scope and the level demanded of the root.
template <typename P>
FmtResult print_expr(const AstExpr<P>& e, PrintContext ctx, TextSink& sink) {
    return ExprPrinter<P>(sink).run(e, std::move(ctx));
}

template <typename P>
FmtResult print_type(const AstType<P>& t, PrintContext ctx, TextSink& sink) {
    return ExprPrinter<P>(sink).run(t, std::move(ctx));
}

// A literal has no children, so it is written directly without the task stack, with the same sign
// rule as inside expressions.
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
    // Both alternatives are boxes with an `inner` node, so one generic lambda picks the to_string
    // of the right phase.
    return std::visit([](const auto& b) { return to_string(b->inner); }, e.expr);
}

// The definitions above are visible in this file only, so a phase can be printed elsewhere only if
// it is instantiated here. Functions added to this group need a line in the macro too.
#define TOVELIN_INSTANTIATE_PRINT_EXPR(P)                                           \
    template FmtResult print_expr(const AstExpr<P>&, PrintContext, TextSink&);      \
    template FmtResult print_type(const AstType<P>&, PrintContext, TextSink&);      \
    template FmtResult print_literal(const AstLiteral<P>&, PrintContext, TextSink&); \
    template std::string to_string(const AstExpr<P>&);
TOVELIN_INSTANTIATE_PRINT_EXPR(UntypedPhase)
TOVELIN_INSTANTIATE_PRINT_EXPR(TypedPhase)

}  // namespace tovelin::ast
