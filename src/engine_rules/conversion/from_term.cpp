// engine_rules/conversion/from_term.cpp - engine terms back into model expressions.
#include "engine_rules/conversion/from_term.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <utility>

#include "common/flat_hash.h"

#include "ast/binders.h"
#include "common/float_text.h"
#include "common/internal_error.h"
#include "common/stack_room.h"
#include "engine_rules/terms/diagnostic_text.h"
#include "engine_rules/variable_names.h"

namespace tovelin::engine {

std::optional<int64_t> scalar_integer(double x) {
    constexpr double two_63 = 9223372036854775808.0;
    if (!(std::fabs(x) <= two_63 && x == std::trunc(x))) return std::nullopt;
    return x >= two_63 ? std::numeric_limits<int64_t>::max() : static_cast<int64_t>(x);
}

namespace {

using U = ast::UntypedPhase;
using Error = ZarnicConversionError;
using ULit = ast::AstLiteral<U>;

UExprBox node(UExpr e) { return ast::box<U>(std::move(e)); }

UExprBox fvar(Symbol name) { return node(UExpr::FVar{name, {}}); }

//! An Integer literal where scalar_integer gives one, else a Float.
UExprBox scalar_literal(double x) {
    if (const std::optional<int64_t> v = scalar_integer(x)) {
        return node(UExpr::Literal{ast::located(ULit(ULit::Integer{ast::located(*v), {}})), {}});
    }
    return node(UExpr::Literal{ast::located(ULit(ULit::Float{ast::located(x), {}})), {}});
}

//! Position of the first entry equal to `name` (names.size() when absent).
uint64_t slot_of(std::span<const Symbol> names, Symbol name) {
    return static_cast<uint64_t>(std::find(names.begin(), names.end(), name) - names.begin());
}

//! The pattern binding `names`: slot i binds names[i] (its first position when
//! repeated, as ast::abstract_vars numbers it); one name alone, else a tuple.
ULocatedPattern binder_pattern(std::span<const Symbol> names) {
    auto slot = [&](Symbol s) {
        return UPattern(UPattern::BVar{slot_of(names, s), ast::located(ast::IrrelevantName{s}), {}});
    };
    if (names.size() == 1) return ast::located(slot(names[0]));
    UPattern::Tuple tuple{{}, {}};
    tuple.patterns.reserve(names.size());
    for (Symbol s : names) tuple.patterns.emplace_back(ast::located(slot(s)));
    return ast::located(UPattern(std::move(tuple)));
}

//! A lambda with `pattern` whose body is `body` closed over `names`.
UExprBox lambda(ULocatedPattern pattern, UExprBox body, std::span<const Symbol> names) {
    return node(UExpr::Lam{std::move(pattern), std::nullopt, ast::rewrite_located_expr<U>(std::move(body), 0, names), {}});
}

//! A lambda over `names` whose body is `body` closed over them.
UExprBox close_over(UExprBox body, std::span<const Symbol> names) {
    return lambda(binder_pattern(names), std::move(body), names);
}

//! `p` with each free variable bound at its slot in `names`.
UPattern bind_slots(const UPattern& p, std::span<const Symbol> names) {
    return with_stack_room([&] {
        if (auto* f = p.get_if<UPattern::FVar>()) {
            return UPattern(UPattern::BVar{slot_of(names, f->var), ast::located(ast::IrrelevantName{f->var}), {}});
        }
        const auto& t = std::get<UPattern::Tuple>(p.node());
        UPattern::Tuple out{{}, {}};
        out.patterns.reserve(t.patterns.size());
        for (const auto& c : t.patterns) out.patterns.emplace_back(ast::located(bind_slots(c->inner, names)));
        return UPattern(std::move(out));
    });
}

//! The pattern that takes apart the elements of a generator's source: the
//! element's own shape when it is built of variables and tuples, so that a
//! nested element such as (j, (k, l)) destructures nested values; otherwise
//! the flat pattern of its variables.
template <typename X>
ULocatedPattern generator_pattern(const TVExpr<X>& element, std::span<const Symbol> names) {
    auto shaped = tv_pattern_to_pattern(element);
    if (!shaped.ok()) return binder_pattern(names);
    return ast::located(bind_slots(shaped->inner, names));
}

//! The value of the variables `names`: one variable itself, else their tuple.
UExprBox scope_tuple(std::span<const Symbol> names) {
    if (names.size() == 1) return fvar(names[0]);
    std::vector<UExprBox> items;
    items.reserve(names.size());
    for (Symbol s : names) items.push_back(fvar(s));
    return node(UExpr::Tuple{std::move(items), {}});
}

//! The map of a comprehension's body over its binder's source.
UExprBox comprehension_map(ComprehensionBinder binder, UExprBox body) {
    UExprBox closed = ast::abstract_vars<U>(body, 0, binder.names);
    UExprBox func = node(UExpr::Lam{std::move(binder.pattern), std::nullopt, std::move(closed), {}});
    return node(UExpr::Map{std::move(func), std::move(binder.source), {}});
}

//! The roll axis: the natural number of a Scalar term.
template <typename X>
ConversionResult<uint64_t> natural_number_argument(const TVExpr<X>& term) {
    if (auto* s = term.template get_if<typename TVExpr<X>::Scalar>()) return natural_from_f64(s->value.value);
    return Err(Error(Error::TypeMismatch{"natural number literal", debug_text(term)}));
}

Error arity(const char* node_text, uint64_t expected, uint64_t actual) {
    return Error(Error::ArityMismatch{node_text, expected, actual});
}

//! Where a lambda's pattern names are all distinct, those names in order;
//! otherwise none (the lambda then binds nothing).
std::vector<Symbol> distinct_free_var_names(const UPattern& p) {
    std::vector<Symbol> names;
    std::vector<const UPattern*> stack{&p};
    while (!stack.empty()) {
        const UPattern* q = stack.back();
        stack.pop_back();
        if (auto* f = q->get_if<UPattern::FVar>()) {
            if (std::find(names.begin(), names.end(), f->var) != names.end()) return {};
            names.push_back(f->var);
        } else if (auto* t = q->get_if<UPattern::Tuple>()) {
            for (auto it = t->patterns.rbegin(); it != t->patterns.rend(); ++it) stack.push_back(&(*it)->inner);
        }
    }
    return names;
}

// ---------------------------------------------------------------------------
// The expression walk. Each node that has sub-expressions opens a frame that
// lists them in conversion order; once all are converted the node is built
// from their results. Checks that the node's own fields need before its
// children (arities, a LenAt axis, a lambda's pattern, comprehension
// conditions) run when the frame opens, the others when it closes.

template <typename X>
class ToExpression {
    using E = TVExpr<X>;
    using TermBox = TVExprBox<X>;

public:
    ConversionResult<UExprBox> run(const E& root) {
        if (auto e = enter(root, nullptr)) return Err(std::move(*e));
        while (!m_frames.empty()) {
            Frame& f = m_frames.back();
            if (f.next < f.kids_end) {
                const TermBox* kid = m_kids[f.next++];
                const void* key = kid->shared().use_count() > 1 ? kid->get() : nullptr;
                if (auto e = enter(**kid, key)) return Err(std::move(*e));
                continue;
            }
            std::span<UExprBox> done(m_results.data() + f.results_base, m_results.size() - f.results_base);
            ConversionResult<UExprBox> built = finish(f, done);
            if (!built.ok()) return Err(std::move(built).error());
            const void* key = f.memo_key;
            m_results.resize(f.results_base);
            m_kids.resize(f.kids_begin);
            m_frames.pop_back();
            if (key) m_memo.emplace(key, *built);
            m_results.push_back(std::move(built).value());
        }
        return std::move(m_results.back());
    }

private:
    struct Frame {
        const E* term = nullptr;
        const void* memo_key = nullptr;
        size_t kids_begin = 0, next = 0, kids_end = 0, results_base = 0;
        uint64_t axis = 0;                          //!< the axis of a LenAt
        std::optional<ULocatedPattern> pattern;     //!< a lambda's pattern
        std::vector<Symbol> names;                  //!< the names it binds
        std::optional<ComprehensionBinder> binder;  //!< a comprehension's binder
    };

    std::vector<Frame> m_frames;
    std::vector<const TermBox*> m_kids;
    std::vector<UExprBox> m_results;
    FlatHashMap<const void*, UExprBox> m_memo;

    void leaf(UExprBox e) { m_results.push_back(std::move(e)); }

    Frame& open(const E& t, const void* key) {
        size_t begin = m_kids.size();
        Frame& f = m_frames.emplace_back();
        f.term = &t;
        f.memo_key = key;
        f.kids_begin = f.next = f.kids_end = begin;
        f.results_base = m_results.size();
        return f;
    }
    void kid(const TermBox& b) {
        m_kids.push_back(&b);
        m_frames.back().kids_end = m_kids.size();
    }

    std::optional<Error> enter(const E& t, const void* key) {
        if (key) {
            if (auto it = m_memo.find(key); it != m_memo.end()) {
                leaf(it->second);
                return std::nullopt;
            }
        }
        return std::visit([&](const auto& n) { return enter_node(t, key, n); }, t.node());
    }

    std::optional<Error> enter_node(const E&, const void*, const typename E::Var& n) {
        leaf(fvar(mangled_name(n.var)));
        return std::nullopt;
    }
    std::optional<Error> enter_node(const E&, const void*, const typename E::FVar& n) {
        leaf(fvar(n.name));
        return std::nullopt;
    }
    std::optional<Error> enter_node(const E&, const void*, const typename E::Scalar& n) {
        leaf(scalar_literal(n.value.value));
        return std::nullopt;
    }
    std::optional<Error> enter_node(const E&, const void*, const typename E::Str& n) {
        leaf(node(UExpr::Literal{ast::located(ULit(ULit::String{ast::located(n.value), {}})), {}}));
        return std::nullopt;
    }
    std::optional<Error> enter_node(const E&, const void*, const typename E::Bool& n) {
        leaf(node(UExpr::Literal{ast::located(ULit(ULit::Bool{ast::located(n.value), {}})), {}}));
        return std::nullopt;
    }
    std::optional<Error> enter_node(const E&, const void*, const typename E::Nothing&) {
        return Error(Error::NothingOnNonOptional{});
    }
    std::optional<Error> enter_node(const E& t, const void* key, const typename E::Tuple& n) {
        open(t, key);
        for (const TermBox& b : n.items) kid(b);
        return std::nullopt;
    }
    std::optional<Error> enter_node(const E& t, const void* key, const typename E::List& n) {
        open(t, key);
        for (const TermBox& b : n.items) kid(b);
        return std::nullopt;
    }
    std::optional<Error> enter_node(const E& t, const void* key, const typename E::Dict& n) {
        open(t, key);
        for (const TVExprPair<X>& p : n.entries) {
            kid(p.key);
            kid(p.value);
        }
        return std::nullopt;
    }
    std::optional<Error> enter_node(const E& t, const void* key, const typename E::SetComprehension& n) {
        auto binder = comprehension_to_expression(n.conditions);
        if (!binder.ok()) return std::move(binder).error();
        open(t, key).binder = std::move(binder).value();
        kid(n.term);
        return std::nullopt;
    }
    std::optional<Error> enter_node(const E& t, const void* key, const typename E::Slice& n) {
        open(t, key);
        for (const TermBox* part : {&n.start, &n.end, &n.step}) {
            if (!(*part)->template get_if<typename E::Nothing>()) kid(*part);
        }
        return std::nullopt;
    }
    std::optional<Error> enter_node(const E& t, const void* key, const typename E::Call& n);
    std::optional<Error> enter_node(const E& t, const void* key, const typename E::Fold& n) {
        std::optional<ComprehensionBinder> binder;
        if (!n.conditions.empty()) {
            auto b = comprehension_to_expression(n.conditions);
            if (!b.ok()) return std::move(b).error();
            binder = std::move(b).value();
        }
        open(t, key).binder = std::move(binder);
        kid(n.body);
        return std::nullopt;
    }
    std::optional<Error> enter_node(const E& t, const void* key, const typename E::TensorFold& n) {
        open(t, key);
        kid(n.operand);
        return std::nullopt;
    }
    std::optional<Error> enter_node(const E& t, const void* key, const typename E::Bin& n) {
        open(t, key);
        kid(n.lhs);
        kid(n.rhs);
        return std::nullopt;
    }
    std::optional<Error> enter_node(const E& t, const void* key, const typename E::Lam& n) {
        auto pattern = tv_pattern_to_pattern(*n.pattern);
        if (!pattern.ok()) return std::move(pattern).error();
        Frame& f = open(t, key);
        f.names = distinct_free_var_names(pattern->inner);
        f.pattern = std::move(pattern).value();
        kid(n.body);
        return std::nullopt;
    }
    std::optional<Error> enter_node(const E& t, const void* key, const typename E::App& n) {
        open(t, key);
        kid(n.function);
        kid(n.arg);
        return std::nullopt;
    }
    std::optional<Error> enter_node(const E& t, const void* key, const typename E::Subscript& n) {
        open(t, key);
        kid(n.base);
        for (const TermBox& b : n.subscripts) kid(b);
        return std::nullopt;
    }
    std::optional<Error> enter_node(const E& t, const void* key, const typename E::Sig& n) {
        open(t, key);
        kid(n.body);
        return std::nullopt;
    }
    std::optional<Error> enter_node(const E& t, const void*, const typename E::Ext&) {
        return Error(Error::UnexpectedTerm{"expression term", debug_text(t)});
    }

    ConversionResult<UExprBox> finish(Frame& f, std::span<UExprBox> r) {
        return std::visit([&](const auto& n) { return finish_node(f, r, n); }, f.term->node());
    }

    template <typename Leaf>
    ConversionResult<UExprBox> finish_node(Frame&, std::span<UExprBox>, const Leaf&) {
        throw InternalError("internal error: a leaf term opened a conversion frame");
    }
    ConversionResult<UExprBox> finish_node(Frame&, std::span<UExprBox> r, const typename E::Tuple&) {
        return node(UExpr::Tuple{{std::make_move_iterator(r.begin()), std::make_move_iterator(r.end())}, {}});
    }
    ConversionResult<UExprBox> finish_node(Frame&, std::span<UExprBox> r, const typename E::List&) {
        return node(UExpr::List{{std::make_move_iterator(r.begin()), std::make_move_iterator(r.end())}, {}});
    }
    ConversionResult<UExprBox> finish_node(Frame&, std::span<UExprBox> r, const typename E::Dict&) {
        ast::DictMap<U> entries(r.size() / 2);
        for (size_t i = 0; i + 1 < r.size(); i += 2) entries.insert(std::move(r[i]), std::move(r[i + 1]));
        return node(UExpr::Dict{std::move(entries), {}});
    }
    ConversionResult<UExprBox> finish_node(Frame& f, std::span<UExprBox> r, const typename E::SetComprehension&) {
        return comprehension_map(std::move(*f.binder), std::move(r[0]));
    }
    ConversionResult<UExprBox> finish_node(Frame&, std::span<UExprBox> r, const typename E::Slice& n) {
        ast::SliceSpec<U> spec;
        size_t i = 0;
        auto part = [&](const TermBox& b, std::optional<UExprBox>& out) {
            if (!b->template get_if<typename E::Nothing>()) out = std::move(r[i++]);
        };
        part(n.start, spec.start);
        part(n.end, spec.stop);
        part(n.step, spec.step);
        return node(UExpr::Slice{ast::located(std::move(spec)), {}});
    }
    ConversionResult<UExprBox> finish_node(Frame& f, std::span<UExprBox> r, const typename E::Call& n);
    ConversionResult<UExprBox> finish_node(Frame& f, std::span<UExprBox> r, const typename E::Fold& n) {
        UExprBox operand = f.binder ? comprehension_map(std::move(*f.binder), std::move(r[0])) : std::move(r[0]);
        return node(UExpr::OverloadedNumericFold{ast::located(n.op), std::move(operand), {}});
    }
    ConversionResult<UExprBox> finish_node(Frame&, std::span<UExprBox> r, const typename E::TensorFold& n) {
        std::vector<ast::Located<uint64_t>> axes;
        axes.reserve(n.axis.size());
        for (const TermBox& a : n.axis) {
            auto value = scalar_literal_value(*a);
            if (!value.ok()) return Err(std::move(value).error());
            auto natural = natural_from_f64(*value);
            if (!natural.ok()) return Err(std::move(natural).error());
            axes.push_back(ast::located(*natural));
        }
        return node(UExpr::FoldTensorLike{ast::located(n.op), std::move(r[0]), std::move(axes), {}});
    }
    ConversionResult<UExprBox> finish_node(Frame&, std::span<UExprBox> r, const typename E::Bin& n);
    ConversionResult<UExprBox> finish_node(Frame& f, std::span<UExprBox> r, const typename E::Lam& n) {
        UExprBox body = ast::abstract_vars<U>(r[0], 0, f.names);
        ULocatedPattern pattern{f.pattern->inner.abstract_names(f.names), {}};
        std::optional<UTypeBox> hint;
        if (n.type_hint) {
            auto t = tv_type_to_type(**n.type_hint);
            if (!t.ok()) return Err(std::move(t).error());
            hint = std::move(t).value();
        }
        return node(UExpr::Lam{std::move(pattern), std::move(hint), std::move(body), {}});
    }
    ConversionResult<UExprBox> finish_node(Frame&, std::span<UExprBox> r, const typename E::App&) {
        return node(UExpr::App{std::move(r[0]), std::move(r[1]), {}});
    }
    ConversionResult<UExprBox> finish_node(Frame&, std::span<UExprBox> r, const typename E::Subscript&) {
        std::vector<UExprBox> subs(std::make_move_iterator(r.begin() + 1), std::make_move_iterator(r.end()));
        return node(UExpr::Subscript{std::move(r[0]), ast::located(std::move(subs)), {}});
    }
    ConversionResult<UExprBox> finish_node(Frame&, std::span<UExprBox> r, const typename E::Sig& n) {
        auto t = tv_type_to_type(*n.sig);
        if (!t.ok()) return Err(std::move(t).error());
        return node(UExpr::Sig{std::move(r[0]), std::move(t).value(), {}});
    }
};

//! The arity text and count of a primitive and whether `n` arguments fit it.
struct CallShape {
    const char* text;
    uint64_t expected;
    bool fits;
};

CallShape call_shape(MathPrimOp op, size_t n) {
    using P = MathPrimOp;
    auto exactly = [&](const char* text, uint64_t k) { return CallShape{text, k, n == k}; };
    switch (op) {
        case P::Shape: return exactly("shape", 1);
        case P::LenAt: return exactly("len_at", 2);
        case P::Sum: return exactly("sum", 1);
        case P::Prod: return exactly("prod", 1);
        case P::Max: return exactly("max", 1);
        case P::Min: return exactly("min", 1);
        case P::Roll: return CallShape{"roll", 2, n == 2 || n == 3};
        case P::Rows: return exactly("rows", 1);
        case P::Indices: return exactly("indices", 1);
        case P::Not: return exactly("not", 1);
        case P::IterCategoryLabels: return exactly("iter_category_labels", 1);
        case P::CategoryLabelCount: return exactly("category_label_count", 1);
        case P::Stream: return exactly("to_stream", 1);
        case P::Unique: return exactly("unique", 1);
        case P::Enumerate: return exactly("enumerate", 1);
        case P::NDEnumerate: return exactly("n_d_enumerate", 1);
        case P::Map: return exactly("map", 2);
        case P::FlatMap: return exactly("flat_map", 2);
        case P::Filter: return exactly("filter", 2);
        case P::GenArray:
        case P::GenDict: return CallShape{"genarray", 2, n >= 2};
        case P::Range: return CallShape{"range", 3, n >= 1 && n <= 3};
        case P::DictKeys: return exactly("Keys", 1);
        case P::DictValues: return exactly("Values", 1);
        case P::DictItems: return exactly("Items", 1);
        case P::Neg: case P::Abs: case P::Sqrt: case P::Sin: case P::Cos: case P::Tan: case P::Asin:
        case P::Acos: case P::Atan: case P::Sinh: case P::Cosh: case P::Tanh: case P::Asinh: case P::Acosh:
        case P::Atanh: case P::Exp: case P::Ln: case P::Log10: case P::Log2: case P::Ceil: case P::Floor:
            break;
    }
    return exactly("op", 1);  // the unary numeric operations
}

// The unary numeric primitives run from Neg to Floor in the order of the
// model's unary numeric operators.
static_assert(static_cast<int>(MathPrimOp::Floor) - static_cast<int>(MathPrimOp::Neg) ==
              static_cast<int>(ast::UnaryNumericOp::Floor) - static_cast<int>(ast::UnaryNumericOp::Neg));
bool is_unary_numeric(MathPrimOp op) { return op >= MathPrimOp::Neg && op <= MathPrimOp::Floor; }
ast::UnaryNumericOp unary_numeric(MathPrimOp op) {
    return static_cast<ast::UnaryNumericOp>(static_cast<int>(op) - static_cast<int>(MathPrimOp::Neg));
}

template <typename X>
std::optional<Error> ToExpression<X>::enter_node(const E& t, const void* key, const typename E::Call& n) {
    using P = MathPrimOp;
    const auto& args = n.args;
    CallShape shape = call_shape(n.function, args.size());
    if (n.function == P::LenAt && shape.fits && !args[1]->template get_if<typename E::Scalar>()) shape.fits = false;
    if (!shape.fits) return arity(shape.text, shape.expected, args.size());
    switch (n.function) {
        case P::LenAt: {
            auto axis = natural_from_f64(args[1]->template get_if<typename E::Scalar>()->value.value);
            if (!axis.ok()) return std::move(axis).error();
            open(t, key).axis = *axis;
            kid(args[0]);
            return std::nullopt;
        }
        case P::IterCategoryLabels:
        case P::CategoryLabelCount: {
            auto* s = args[0]->template get_if<typename E::Str>();
            if (!s) return Error(Error::TypeMismatch{"string literal", debug_text(*args[0])});
            Symbol name(s->value);
            if (n.function == P::IterCategoryLabels) leaf(node(UExpr::IterCategoryLabels{name, {}}));
            else leaf(node(UExpr::CategoryLabelCount{name, {}}));
            return std::nullopt;
        }
        case P::Roll:
            open(t, key);
            kid(args[0]);
            kid(args[1]);
            return std::nullopt;
        case P::GenArray:
            open(t, key);
            for (size_t i = 1; i < args.size(); ++i) kid(args[i]);
            kid(args[0]);
            return std::nullopt;
        case P::GenDict:
            open(t, key);
            kid(args[0]);
            kid(args[1]);
            return std::nullopt;
        case P::Shape: case P::Sum: case P::Prod: case P::Rows: case P::Indices: case P::Max: case P::Min:
        case P::Neg: case P::Abs: case P::Sqrt: case P::Sin: case P::Cos: case P::Tan: case P::Asin:
        case P::Acos: case P::Atan: case P::Sinh: case P::Cosh: case P::Tanh: case P::Asinh: case P::Acosh:
        case P::Atanh: case P::Exp: case P::Ln: case P::Log10: case P::Log2: case P::Ceil: case P::Floor:
        case P::Not: case P::Stream: case P::Unique: case P::Enumerate: case P::NDEnumerate: case P::Map:
        case P::FlatMap: case P::Filter: case P::Range: case P::DictKeys: case P::DictValues:
        case P::DictItems:
            break;
    }
    open(t, key);
    for (const TermBox& a : args) kid(a);
    return std::nullopt;
}

template <typename X>
ConversionResult<UExprBox> ToExpression<X>::finish_node(Frame& f, std::span<UExprBox> r,
                                                       const typename E::Call& n) {
    using P = MathPrimOp;
    using Fold = ast::OverloadedFoldOp;
    auto fold = [&](Fold op) { return node(UExpr::OverloadedNumericFold{ast::located(op), std::move(r[0]), {}}); };
    auto dict_op = [&](ast::DictOpKind k) { return node(UExpr::DictOp{ast::located(k), std::move(r[0]), {}}); };
    if (is_unary_numeric(n.function)) {
        return node(UExpr::OverloadedUnaryNumeric{ast::located(unary_numeric(n.function)), std::move(r[0]), {}});
    }
    switch (n.function) {
        case P::Shape: return node(UExpr::OverloadedShapeOp{ast::located(ast::ShapeOp::shape()), std::move(r[0]), {}});
        case P::LenAt:
            return node(UExpr::OverloadedShapeOp{ast::located(ast::ShapeOp::len_at(f.axis)), std::move(r[0]), {}});
        case P::Sum: return fold(Fold::Sum);
        case P::Prod: return fold(Fold::Prod);
        case P::Max: return fold(Fold::Max);
        case P::Min: return fold(Fold::Min);
        case P::Roll: {
            std::optional<uint64_t> axis;
            if (n.args.size() == 3) {
                auto a = natural_number_argument(*n.args[2]);
                if (!a.ok()) return Err(std::move(a).error());
                axis = *a;
            }
            return node(UExpr::Roll{std::move(r[0]), std::move(r[1]), axis, {}});
        }
        case P::Rows: return node(UExpr::Rows{std::move(r[0]), {}});
        case P::Indices: return node(UExpr::Indices{std::move(r[0]), {}});
        case P::Not: return node(UExpr::OverloadedUnaryLogical{ast::located(ast::UnaryLogicalOp::Not), std::move(r[0]), {}});
        case P::Stream: return node(UExpr::ToStream{std::move(r[0]), {}});
        case P::Unique: return node(UExpr::Unique{std::move(r[0]), {}});
        case P::Enumerate: return node(UExpr::Enumerate{std::move(r[0]), {}});
        case P::NDEnumerate: return node(UExpr::NDEnumerate{std::move(r[0]), {}});
        case P::Map: return node(UExpr::Map{std::move(r[0]), std::move(r[1]), {}});
        case P::FlatMap: return node(UExpr::FlatMap{std::move(r[0]), std::move(r[1]), {}});
        case P::Filter: return node(UExpr::Filter{std::move(r[0]), std::move(r[1]), {}});
        case P::GenArray: {
            UExprBox func = std::move(r.back());
            std::vector<UExprBox> dims(std::make_move_iterator(r.begin()), std::make_move_iterator(r.end() - 1));
            return node(UExpr::GenArray{std::move(func), std::move(dims), {}});
        }
        case P::GenDict: return node(UExpr::GenDict{std::move(r[1]), std::move(r[0]), {}});
        case P::Range: {
            using Spec = ast::RangeSpec<U>;
            if (r.size() == 1) return node(UExpr::Range{Spec{Spec::To{std::move(r[0])}}, {}});
            if (r.size() == 2) return node(UExpr::Range{Spec{Spec::FromTo{std::move(r[0]), std::move(r[1])}}, {}});
            return node(
                UExpr::Range{Spec{Spec::FromToStep{std::move(r[0]), std::move(r[1]), std::move(r[2])}}, {}});
        }
        case P::DictKeys: return dict_op(ast::DictOpKind::Keys);
        case P::DictValues: return dict_op(ast::DictOpKind::Values);
        case P::DictItems: return dict_op(ast::DictOpKind::Items);
        case P::Neg: case P::Abs: case P::Sqrt: case P::Sin: case P::Cos: case P::Tan: case P::Asin:
        case P::Acos: case P::Atan: case P::Sinh: case P::Cosh: case P::Tanh: case P::Asinh: case P::Acosh:
        case P::Atanh: case P::Exp: case P::Ln: case P::Log10: case P::Log2: case P::Ceil: case P::Floor:
        case P::IterCategoryLabels: case P::CategoryLabelCount:
            break;
    }
    throw InternalError("internal error: a primitive without a model form opened a conversion frame");
}

template <typename X>
ConversionResult<UExprBox> ToExpression<X>::finish_node(Frame&, std::span<UExprBox> r, const typename E::Bin& n) {
    using B = MathBinOp;
    auto numeric = [&](ast::BinaryNumericOp op) {
        return node(UExpr::OverloadedBinaryNumeric{ast::located(op), std::move(r[0]), std::move(r[1]), {}});
    };
    auto logical = [&](ast::BinaryLogicalOp op) {
        return node(UExpr::OverloadedBinaryLogical{ast::located(op), std::move(r[0]), std::move(r[1]), {}});
    };
    auto compare = [&](ast::ComparisonOp op) {
        return node(UExpr::OverloadedComparison{ast::Comparison<U>{ast::located(op), std::move(r[0]), std::move(r[1]), {}}});
    };
    switch (n.op) {
        case B::Add: return numeric(ast::BinaryNumericOp::Add);
        case B::Sub: return numeric(ast::BinaryNumericOp::Sub);
        case B::Mul: return numeric(ast::BinaryNumericOp::Mul);
        case B::Div: return numeric(ast::BinaryNumericOp::Div);
        case B::Rem: return numeric(ast::BinaryNumericOp::Rem);
        case B::Pow: return numeric(ast::BinaryNumericOp::Pow);
        case B::Max: return numeric(ast::BinaryNumericOp::Max);
        case B::Min: return numeric(ast::BinaryNumericOp::Min);
        case B::And:
        case B::Intersect: return logical(ast::BinaryLogicalOp::And);
        case B::Or:
        case B::Union: return logical(ast::BinaryLogicalOp::Or);
        case B::Xor: return logical(ast::BinaryLogicalOp::Xor);
        case B::Diff: return logical(ast::BinaryLogicalOp::Diff);
        case B::Eql: return compare(ast::ComparisonOp::Eql);
        case B::Neq: return compare(ast::ComparisonOp::Neq);
        case B::Lt: return compare(ast::ComparisonOp::Lt);
        case B::Leq: return compare(ast::ComparisonOp::Leq);
        case B::Gt: return compare(ast::ComparisonOp::Gt);
        case B::Geq: return compare(ast::ComparisonOp::Geq);
    }
    throw InternalError("internal error: unknown binary operation");
}

// ---------------------------------------------------------------------------
// Types and patterns.

template <typename X>
ConversionResult<UTypeBox> type_of(const TVTypeBox<X>& t) {
    return tv_type_to_type(*t);
}

UTypeBox utype(UType t) { return ast::type_box<U>(std::move(t)); }

template <typename X>
ConversionResult<UTypeBox> convert_type(const TVType<X>& type) {
    using T = TVType<X>;
    return std::visit(
        [&](const auto& n) -> ConversionResult<UTypeBox> {
            using N = std::decay_t<decltype(n)>;
            if constexpr (std::is_same_v<N, typename T::Bool>) {
                return utype(UType::Bool{});
            } else if constexpr (std::is_same_v<N, typename T::String>) {
                return utype(UType::String{});
            } else if constexpr (std::is_same_v<N, typename T::LiteralString>) {
                return utype(UType::LiteralString{ast::located(literal_string_variants(n.variants))});
            } else if constexpr (std::is_same_v<N, typename T::CategoryLabel>) {
                return utype(UType::CategoryLabel{ast::located(Symbol(n.name))});
            } else if constexpr (std::is_same_v<N, typename T::Scalar>) {
                return utype(UType::Scalar{n.mode, n.kind});
            } else if constexpr (std::is_same_v<N, typename T::RangeNat>) {
                auto e = tv_expr_to_expression(*n.upper_bound);
                if (!e.ok()) return Err(std::move(e).error());
                return utype(UType::RangeNat{std::move(e).value()});
            } else if constexpr (std::is_same_v<N, typename T::ElementOf>) {
                auto e = tv_expr_to_expression(*n.set);
                if (!e.ok()) return Err(std::move(e).error());
                return utype(UType::ElementOf{std::move(e).value()});
            } else if constexpr (std::is_same_v<N, typename T::ArrayLike>) {
                auto element = type_of(n.element);
                if (!element.ok()) return element;
                std::deque<ast::DimensionSpec<U>> shape;
                for (const ArrayDim<X>& d : n.shape) {
                    if (std::holds_alternative<typename ArrayDim<X>::InferredFromData>(d.dim)) {
                        shape.emplace_back(ast::InferredFromData{});
                        continue;
                    }
                    const TVTypeBox<X>& inner = std::holds_alternative<typename ArrayDim<X>::Fixed>(d.dim)
                                                    ? std::get<typename ArrayDim<X>::Fixed>(d.dim).type
                                                    : std::get<typename ArrayDim<X>::AtMost>(d.dim).type;
                    auto t = type_of(inner);
                    if (!t.ok()) return t;
                    shape.emplace_back(ast::Specified<U>{std::move(t).value()});
                }
                if (n.jagged) return utype(UType::Jagged{ast::JaggedSpec<U>{std::move(shape), std::move(element).value()}});
                return utype(UType::Tensor{ast::TensorSpec<U>{std::move(shape), std::move(element).value()}});
            } else if constexpr (std::is_same_v<N, typename T::TotalDict> || std::is_same_v<N, typename T::PartialDict>) {
                auto key = type_of(n.keys);
                if (!key.ok()) return key;
                auto value = type_of(n.element);
                if (!value.ok()) return value;
                using D = std::conditional_t<std::is_same_v<N, typename T::TotalDict>, UType::TotalDict, UType::PartialDict>;
                return utype(D{std::move(key).value(), std::move(value).value()});
            } else if constexpr (std::is_same_v<N, typename T::Tuple>) {
                std::vector<UTypeBox> components;
                components.reserve(n.components.size());
                for (const TVTypeBox<X>& c : n.components) {
                    auto t = type_of(c);
                    if (!t.ok()) return t;
                    components.push_back(std::move(t).value());
                }
                return utype(UType::Tuple{std::move(components)});
            } else if constexpr (std::is_same_v<N, typename T::Stream>) {
                auto element = type_of(n.element);
                if (!element.ok()) return element;
                return utype(UType::Stream{std::move(element).value()});
            } else if constexpr (std::is_same_v<N, typename T::Arrow> || std::is_same_v<N, typename T::Comparison>) {
                const auto& [first, second] = n.fields();
                auto a = type_of(first);
                if (!a.ok()) return a;
                auto b = type_of(second);
                if (!b.ok()) return b;
                using D = std::conditional_t<std::is_same_v<N, typename T::Arrow>, UType::Arrow, UType::Comparison>;
                return utype(D{std::move(a).value(), std::move(b).value()});
            } else if constexpr (std::is_same_v<N, typename T::Bottom>) {
                return utype(UType::Bottom{});
            } else if constexpr (std::is_same_v<N, typename T::Slice>) {
                return utype(UType::Slice{});
            } else {
                static_assert(std::is_same_v<N, typename T::Other>);
                return Err(Error(Error::UnexpectedType{"TVType::Other(" + n.text + ")"}));
            }
        },
        type.node);
}

template <typename X>
ConversionResult<ULocatedPattern> convert_pattern(const TVExpr<X>& p) {
    using E = TVExpr<X>;
    if (auto* v = p.template get_if<typename E::Var>()) return ast::located(UPattern(UPattern::FVar{mangled_name(v->var), {}}));
    if (auto* t = p.template get_if<typename E::Tuple>()) {
        UPattern::Tuple out{{}, {}};
        out.patterns.reserve(t->items.size());
        for (const TVExprBox<X>& item : t->items) {
            auto q = tv_pattern_to_pattern(*item);
            if (!q.ok()) return q;
            out.patterns.emplace_back(std::move(q).value());
        }
        return ast::located(UPattern(std::move(out)));
    }
    return Err(Error(Error::UnexpectedTerm{"pattern (Var or Tuple)", debug_text(p)}));
}

template <typename X>
std::vector<Symbol> pattern_var_names(const TVExpr<X>& pattern) {
    using E = TVExpr<X>;
    std::vector<Symbol> names;
    std::vector<const E*> stack{&pattern};
    auto push_reversed = [&](const std::vector<TVExprBox<X>>& items) {
        for (auto it = items.rbegin(); it != items.rend(); ++it) stack.push_back(it->get());
    };
    while (!stack.empty()) {
        const E* p = stack.back();
        stack.pop_back();
        if (auto* v = p->template get_if<typename E::Var>()) names.push_back(mangled_name(v->var));
        else if (auto* t = p->template get_if<typename E::Tuple>()) push_reversed(t->items);
        else if (auto* l = p->template get_if<typename E::List>()) push_reversed(l->items);
        else if (auto* s = p->template get_if<typename E::Sig>()) stack.push_back(s->body.get());
    }
    return names;
}

template <typename X>
ConversionResult<double> scalar_value(const TVExpr<X>& term) {
    if (auto* s = term.template get_if<typename TVExpr<X>::Scalar>()) return s->value.value;
    return Err(Error(Error::UnexpectedTerm{"Scalar", debug_text(term)}));
}

template <typename X>
ConversionResult<ConditionScope> fold_conditions(std::span<const Condition<X>> conditions, ConditionScope scope) {
    using C = Condition<X>;
    for (const C& c : conditions) {
        if (auto* such = std::get_if<typename C::SuchThat>(&c.node)) {
            auto p = tv_expr_to_expression(*such->condition);
            if (!p.ok()) return Err(std::move(p).error());
            scope.stream = node(UExpr::Filter{close_over(*p, scope.names), std::move(scope.stream), {}});
            continue;
        }
        auto* belong = std::get_if<typename C::BelongTo>(&c.node);
        auto* let = std::get_if<typename C::Let>(&c.node);
        std::vector<Symbol> names = pattern_var_names(belong ? *belong->element : *let->lhs);
        auto converted = tv_expr_to_expression(belong ? *belong->set : *let->rhs);
        if (!converted.ok()) return Err(std::move(converted).error());
        UExprBox source = std::move(converted).value();
        if (let) source = node(UExpr::List{{std::move(source)}, {}});
        std::vector<Symbol> widened = names_not_in_set(scope.names, names);
        widened.insert(widened.end(), names.begin(), names.end());
        UExprBox inner = lambda(generator_pattern(belong ? *belong->element : *let->lhs, names), scope_tuple(widened), names);
        UExprBox mapped = node(UExpr::Map{std::move(inner), std::move(source), {}});
        UExprBox outer = close_over(std::move(mapped), scope.names);
        scope.stream = node(UExpr::FlatMap{std::move(outer), std::move(scope.stream), {}});
        scope.names = std::move(widened);
    }
    return scope;
}

template <typename X>
ConversionResult<ComprehensionBinder> comprehension_binder(std::span<const Condition<X>> conditions) {
    using C = Condition<X>;
    if (conditions.empty()) return Err(Error(Error::UnexpectedTerm{"at least one condition", "empty conditions"}));
    auto* first = std::get_if<typename C::BelongTo>(&conditions[0].node);
    if (!first) return Err(Error(Error::UnexpectedTerm{"first condition to be BelongTo", debug_text(conditions[0])}));
    auto set = tv_expr_to_expression(*first->set);
    if (!set.ok()) return Err(std::move(set).error());
    std::vector<Symbol> names = pattern_var_names(*first->element);
    UExprBox source = std::move(set).value();
    // A nested element is flattened first, so that every later step sees
    // the flat tuples of the variables bound so far.
    ULocatedPattern own = generator_pattern(*first->element, names);
    if (!(own == binder_pattern(names))) source = node(UExpr::Map{lambda(own, scope_tuple(names), names), source, {}});
    auto folded = fold_conditions(conditions.subspan(1), ConditionScope{std::move(names), source});
    if (!folded.ok()) return Err(std::move(folded).error());
    ConditionScope scope = std::move(folded).value();
    ULocatedPattern pattern = binder_pattern(scope.names);
    return ComprehensionBinder{std::move(scope.names), std::move(pattern), std::move(scope.stream), {}};
}

}  // namespace

// The entry points of both term extensions share one implementation.
#define TOVELIN_FROM_TERM_ENTRIES(X)                                                                              \
    ConversionResult<UExprBox> tv_expr_to_expression(const TVExpr<X>& term) {                                    \
        /* Types and conditions inside the term convert their expressions through                              \
           here again; each nesting level gets stack room of its own. */                                        \
        return with_stack_room([&] { return ToExpression<X>().run(term); });                                     \
    }                                                                                                            \
    ConversionResult<UTypeBox> tv_type_to_type(const TVType<X>& type) {                                          \
        return with_stack_room([&] { return convert_type(type); });                                              \
    }                                                                                                            \
    ConversionResult<ULocatedPattern> tv_pattern_to_pattern(const TVExpr<X>& pattern) {                          \
        return with_stack_room([&] { return convert_pattern(pattern); });                                        \
    }                                                                                                            \
    std::vector<Symbol> tv_pattern_var_names(const TVExpr<X>& pattern) { return pattern_var_names(pattern); }    \
    ConversionResult<double> scalar_literal_value(const TVExpr<X>& term) { return scalar_value(term); }          \
    ConversionResult<ComprehensionBinder> comprehension_to_expression(std::span<const Condition<X>> conditions) { \
        return comprehension_binder(conditions);                                                                 \
    }                                                                                                            \
    ConversionResult<ConditionScope> fold_comprehension_conditions(std::span<const Condition<X>> conditions,     \
                                                                   ConditionScope initial) {                     \
        return fold_conditions(conditions, std::move(initial));                                                  \
    }
TOVELIN_FROM_TERM_ENTRIES(PlainExt)
TOVELIN_FROM_TERM_ENTRIES(ConstraintDetection)
#undef TOVELIN_FROM_TERM_ENTRIES

Symbol mangled_name(const Var& var) { return Symbol(engine_var_display(var)); }

std::vector<Symbol> names_not_in_set(std::span<const Symbol> list, std::span<const Symbol> set) {
    std::vector<Symbol> out;
    out.reserve(list.size());
    for (Symbol s : list) {
        if (std::find(set.begin(), set.end(), s) == set.end()) out.push_back(s);
    }
    return out;
}

ConversionResult<uint64_t> natural_from_f64(double value) {
    // 2^64 itself has no unsigned 64-bit value: it is refused rather than
    // rounded down to the largest one.
    constexpr double two_64 = 18446744073709551616.0;
    if (!(value >= 0.0) || std::isinf(value) || value != std::trunc(value)) {
        return Err(Error(Error::TypeMismatch{"natural number literal", float_to_positional(value)}));
    }
    if (value >= two_64) {
        return Err(Error(Error::TypeMismatch{"natural number literal within usize range", float_to_positional(value)}));
    }
    return static_cast<uint64_t>(value);
}

ast::Variants literal_string_variants(const std::vector<std::string>& strings) {
    std::vector<Symbol> symbols;
    symbols.reserve(strings.size());
    for (const std::string& s : strings) symbols.emplace_back(s);
    return ast::Variants(symbols);
}

}  // namespace tovelin::engine
