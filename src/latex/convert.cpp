// latex/convert.cpp - type-checked expressions and types as the renderer's terms.
#include "latex/convert.h"

#include <cmath>

#include "ast/print_context.h"
#include "ast/text_sink.h"
#include "ast/visit.h"
#include "common/internal_error.h"
#include "common/stack_room.h"
#include "latex/render.h"
#include "typing/typed_node.h"

namespace tovelin::latex {

namespace {

using engine::MathBinOp;
using engine::MathPrimOp;

// Turns expressions and types of the syntax tree, typed or untyped, into the engine terms that the
// renderer reads. Converter walks the tree recursively: convert counts the node, lets custom LaTeX
// replace it, or else picks the `node` overload for its kind. Bound variables are positions in the
// tree and names in the output, so the walk keeps a stack of named frames that has to match the
// binders around the current node. Folds over map, flat map and filter are taken apart into
// conditions and a body. The functions at the end create a new Converter per call, so the count
// and the frames start afresh.
ExprTermBox scalar(double v) { return term(ExprTerm::Scalar{engine::finite_float(v)}); }
ExprTermBox call(MathPrimOp op, std::vector<ExprTermBox> args) { return term(ExprTerm::Call{op, std::move(args)}); }

// These overloads hide how the phases store the annotation: as the metadata itself, or inside a
// wrapper that also holds a type. The plain form yields a non-null pointer; the wrapped forms
// yield null when no metadata was attached.
const ast::LaTeXMetadata* metadata_in(const ast::LaTeXMetadata& m) { return &m; }
const ast::LaTeXMetadata* metadata_in(const ast::WithType& w) { return w.inner.empty() ? nullptr : w.inner.get(); }
template <typename D>
const ast::LaTeXMetadata* metadata_in(const ast::WithTypeAndDictionary<D>& w) {
    return w.inner.empty() ? nullptr : w.inner.get();
}

// The result may be null, and it points into the annotation of `e`, so it must not outlive the
// expression.
template <typename P>
const ast::LaTeXMetadata* metadata_of(const ast::AstExpr<P>& e) {
    // A comparison keeps its annotation in its payload; every other kind in its own `ext`.
    return ast::visit_expr(
        e, Overloaded{
               [](const typename ast::AstExpr<P>::OverloadedComparison& n) { return metadata_in(n.comparison.ext); },
               ast::Otherwise{[](const auto& n) { return metadata_in(n.ext); }},
           });
}

// The phase parameter P selects typed or untyped trees. Between calls m_frames must be as deep as
// before; a thrown error leaves frames behind, so a converter is not for reuse after one.
template <typename P>
class Converter {
    using TExpr = ast::AstExpr<P>;
    using TType = ast::AstType<P>;
    using TExprBox = ast::ExprBox<P>;

public:
    ExprTermBox convert(const TExpr& e) {
        // A part used in several places is converted, and written, at each of them:
        // past the cap the LaTeX would pass the text limit, so the walk stops early.
        if (++m_converted > kMaxLatexNodes) throw ast::TextTooLarge("LaTeX", "4194304 expression nodes");
        // The recursion is as deep as the expression is nested, so each step goes through
        // with_stack_room.
        return with_stack_room([&]() -> ExprTermBox {
            if (const ast::LaTeXMetadata* m = metadata_of<P>(e); m && m->custom_latex) {
                // The first dereference opens the optional, the second the box inside it. The
                // children of such a node are not visited, so nothing below it is counted or
                // checked.
                return term(ExprTerm::Ext{ast::Rc<RawLatex>(RawLatex{**m->custom_latex})});
            }
            // One `node` overload per kind: a kind without one has no case.
            return ast::visit_expr(e, [&](const auto& n) -> decltype(this->node(n, e)) { return node(n, e); });
        });
    }

    //! Converts `body` with one binder frame whose variables carry `names`.
    ExprTermBox with_frame(const std::vector<Symbol>& names, const TExpr& body) {
        // The frame has to be pushed before the body is converted: a variable of the body with
        // binder index 0 and offset k becomes names[k]. An offset past the end of `names` ends in
        // the InternalError of the bound-variable overload.
        push_frame(names);
        ExprTermBox out = convert(body);
        m_frames.pop_back();
        return out;
    }

    // Types that contain expressions, RangeNat and ElementOf, go back through convert. Those
    // expressions therefore count towards the node limit and read their bound variables from the
    // current frames.
    TypeTerm type(const TType& t) {
        using T = TypeTerm;
        return ast::visit_type(
            t, Overloaded{
                   [](const typename TType::Bool&) { return T{T::Bool{}}; },
                   [](const typename TType::String&) { return T{T::String{}}; },
                   [](const typename TType::LiteralString& n) {
                       std::vector<std::string> values;
                       // The variants are copied out of their symbols, in the order in which the
                       // type lists them.
                       for (Symbol s : n.variants.inner.names) values.emplace_back(s.str());
                       return T{T::LiteralString{std::move(values)}};
                   },
                   [](const typename TType::CategoryLabel& n) {
                       return T{T::CategoryLabel{std::string(n.name.inner.str())}};
                   },
                   [](const typename TType::Scalar& n) { return T{T::Scalar{n.kind, n.mode}}; },
                   [&](const typename TType::Tensor& n) { return array_like(n.spec.shape, *n.spec.element, false); },
                   [&](const typename TType::Jagged& n) { return array_like(n.spec.shape, *n.spec.element, true); },
                   [&](const typename TType::Tuple& n) {
                       std::vector<TypeTermBox> parts;
                       for (const auto& c : n.components) parts.push_back(TypeTermBox(type(c->inner)));
                       return T{T::Tuple{std::move(parts)}};
                   },
                   [&](const typename TType::Stream& n) { return T{T::Stream{TypeTermBox(type(n.element->inner))}}; },
                   [&](const typename TType::Arrow& n) {
                       return T{T::Arrow{TypeTermBox(type(n.domain->inner)), TypeTermBox(type(n.codomain->inner))}};
                   },
                   [&](const typename TType::Comparison& n) {
                       return T{T::Comparison{TypeTermBox(type(n.lhs->inner)), TypeTermBox(type(n.rhs->inner))}};
                   },
                   [&](const typename TType::RangeNat& n) { return T{T::RangeNat{convert(n.upper_bound->inner)}}; },
                   [&](const typename TType::ElementOf& n) { return T{T::ElementOf{convert(n.set->inner)}}; },
                   [](const typename TType::Slice&) { return T{T::Slice{}}; },
                   [](const typename TType::Bottom&) { return T{T::Bottom{}}; },
                   [&](const typename TType::PartialDict& n) {
                       return T{T::PartialDict{TypeTermBox(type(n.value->inner)), TypeTermBox(type(n.key->inner))}};
                   },
                   [&](const typename TType::TotalDict& n) {
                       return T{T::TotalDict{TypeTermBox(type(n.value->inner)), TypeTermBox(type(n.key->inner))}};
                   },
               });
    }

    // Tensors and jagged arrays share this form and differ in the flag. A shape of one specified
    // and one inferred dimension gives Fixed, then InferredFromData, so the number and order of
    // dimensions are kept.
    TypeTerm array_like(const std::deque<ast::DimensionSpec<P>>& shape, const ast::LocatedType<P>& element, bool jagged) {
        std::vector<ArrayDimTerm> dims;
        for (const auto& d : shape) {
            dims.push_back(std::visit(Overloaded{
                                          [&](const ast::Specified<P>& s) {
                                              return ArrayDimTerm{ArrayDimTerm::Fixed{TypeTermBox(type(s.type->inner))}};
                                          },
                                          [](const ast::InferredFromData&) {
                                              return ArrayDimTerm{ArrayDimTerm::InferredFromData{}};
                                          },
                                      },
                                      d));
        }
        return TypeTerm{TypeTerm::ArrayLike{TypeTermBox(type(element.inner)), std::move(dims), jagged}};
    }

    // Splits a constraint family into its variables, the two sides of its comparison and the
    // conditions on the variables. The lambda must return the comparison directly; a body of
    // another kind is an internal error.
    FamilyTerms family(const TExpr& body, const TExpr& domain) {
        const auto* lam = body.template get_if<typename TExpr::Lam>();
        const auto* cmp = lam ? lam->body->inner.template get_if<typename TExpr::OverloadedComparison>() : nullptr;
        if (cmp == nullptr) throw InternalError("a constraint family's body must be a lambda returning a comparison");
        FamilyTerms out;
        push_lambda_frame(*lam);
        // Copied while the lambda's frame is on top, since the frame is popped before the result
        // is returned.
        out.vars = m_frames.back();
        // Tells a one-element tuple pattern from a bare variable: both give a single entry in
        // `vars`.
        out.tuple_pattern = lam->pattern.inner.template get_if<typename ast::Pattern<P>::Tuple>() != nullptr;
        out.lhs = convert(cmp->comparison.lhs->inner);
        out.op = cmp->comparison.op.inner;
        out.rhs = convert(cmp->comparison.rhs->inner);
        // This fails when a filter in the domain has a predicate that is not a lambda. The pattern
        // is then written as a member of the whole domain, with the filter left as a call inside
        // it.
        if (!source_conditions(domain, lam->pattern.inner, out.conditions)) {
            out.conditions.clear();
            out.conditions.push_back(CondTerm{CondTerm::BelongTo{pattern(lam->pattern.inner), convert(domain),
                                                         ast::Rc<ast::SetKind>(ast::SetKind::General)}});
        }
        m_frames.pop_back();
        return out;
    }

private:
    // 1 << 22 is 4194304, the number that the error message in convert spells out; change both
    // together. The 4194304th conversion still passes and the next one throws.
    static constexpr uint64_t kMaxLatexNodes = uint64_t{1} << 22;
    uint64_t m_converted = 0;
    // The enclosing binders, outermost first, so the innermost is at the back. An inner vector
    // holds the variables of one binder, indexed by their offset.
    std::vector<std::vector<engine::Var>> m_frames;

    //! The names with their suffixes: one more than the greatest suffix of the
    //! same name in an enclosing frame.
    std::vector<ast::BinderName> frame_names(const std::vector<Symbol>& names) const {
        std::vector<ast::BinderName> out;
        out.reserve(names.size());
        for (Symbol name : names) {
            // A name that no enclosing frame uses keeps suffix 0. If enclosing frames hold x with
            // suffixes 0 and 1, a new x gets max(0 + 1, 1 + 1) = 2, so it hides neither of them.
            uint64_t suffix = 0;
            for (const auto& f : m_frames)
                for (const engine::Var& v : f)
                    if (v.name == name) suffix = std::max(suffix, v.suffix + 1);
            out.push_back(ast::BinderName{name, suffix});
        }
        return out;
    }

    void push_frame(const std::vector<ast::BinderName>& names) {
        std::vector<engine::Var> frame;
        frame.reserve(names.size());
        // The nonce is left at its default, so name and suffix are what set the variables apart.
        for (const ast::BinderName& n : names) frame.push_back(engine::Var{n.base, n.suffix, engine::Nonce{}});
        m_frames.push_back(std::move(frame));
    }
    // Computes the suffixes first, against the frames already on the stack. The overload above
    // takes its suffixes as given.
    void push_frame(const std::vector<Symbol>& names) { push_frame(frame_names(names)); }

    //! The frame of a lambda, its names kept apart from the names free in its body.
    void push_lambda_frame(const typename TExpr::Lam& lam) {
        // Must run before the push, because the suffixes are measured against the enclosing
        // frames.
        std::vector<ast::BinderName> names = frame_names(pattern_names(lam.pattern.inner));
        ast::avoid_free_names(names, lam.body->inner);
        // Pushes through the BinderName overload, which keeps the names as adjusted; starting
        // again from bare symbols would lose the adjustment.
        push_frame(names);
    }

    //! The names of a lambda's variables: their hints, else fresh letters.
    std::vector<Symbol> pattern_names(const ast::Pattern<P>& p) {
        static constexpr const char* kLetters[] = {"x", "y", "z", "u", "v", "w"};
        std::vector<Symbol> names;
        size_t k = 0;
        for (const auto& hint : p.collect_vars()) {
            // The counter moves on for hinted variables too, so a letter depends on the position:
            // a pattern with the hint i followed by an unnamed variable gives i, y.
            names.push_back(hint ? hint->inner.name : Symbol(kLetters[k % 6]));
            ++k;
        }
        return names;
    }

    // Writes a lambda's pattern as a term. It reads the top frame, so the frame of that lambda
    // must be the innermost one when this is called.
    ExprTermBox pattern(const ast::Pattern<P>& p) {
        using Pat = ast::Pattern<P>;
        return std::visit(Overloaded{
                              [&](const typename Pat::BVar& n) {
                                  // Variables inside nested tuples index the same flat frame. `at`
                                  // throws if the offset lies beyond it.
                                  return term(ExprTerm::Var{m_frames.back().at(n.var_offset)});
                              },
                              [](const typename Pat::FVar& n) { return term(ExprTerm::FVar{n.var}); },
                              [&](const typename Pat::Tuple& n) {
                                  // The tuple structure is kept, so a nested pattern comes out as
                                  // a nested tuple term.
                                  std::vector<ExprTermBox> items;
                                  for (const auto& sub : n.patterns) items.push_back(pattern(sub->inner));
                                  return term(ExprTerm::Tuple{std::move(items)});
                              },
                          },
                          p.node());
    }

    std::vector<ExprTermBox> all(const std::vector<TExprBox>& items) {
        std::vector<ExprTermBox> out;
        out.reserve(items.size());
        for (const TExprBox& e : items) out.push_back(convert(e->inner));
        return out;
    }

    // ---- comprehensions ------------------------------------------------------------------------

    //! The set a membership ranges over, and the kind it is written with.
    std::pair<ExprTermBox, ast::SetKind> member_set(const TExpr& source) {
        const TExpr* set = &source;
        // A conversion to a stream adds nothing to a membership, so the set under it is written
        // instead.
        if (const auto* s = source.template get_if<typename TExpr::ToStream>()) set = &s->operand->inner;
        ast::SetKind kind = ast::SetKind::General;
        // The kind is settled in steps, the later one winning: General by default, then the style
        // recorded in the metadata, then the type below.
        if (const ast::LaTeXMetadata* m = metadata_of<P>(*set); m && m->set_style) kind = m->set_style->kind;
        // Untyped trees carry no type annotation, so for them the recorded style decides.
        if constexpr (P::kTyped) {
            if (const auto* sc = typing::type_annotation(*set).template get_if<typename TType::Scalar>();
                sc && (sc->kind == ast::ScalarKind::Natural || sc->kind == ast::ScalarKind::Binary)) {
                // A source whose own type is a natural or binary scalar is a number, not a set. It
                // gets the Natural kind even if the metadata asked for another one.
                kind = ast::SetKind::Natural;
            }
        }
        return {convert(*set), kind};
    }

    //! The conditions under which a lambda's pattern ranges over `source`;
    //! a filter contributes its predicate after the membership.
    bool source_conditions(const TExpr& source, const ast::Pattern<P>& p, std::vector<CondTerm>& out) {
        // On entry the frame of `p` must be on top, and it is on top again when this returns true.
        // A false result comes back before the frames are touched at this level.
        if (const auto* f = source.template get_if<typename TExpr::Filter>()) {
            const auto* pred = f->predicate->inner.template get_if<typename TExpr::Lam>();
            if (pred == nullptr) return false;
            // The operand goes first, so the membership precedes the predicates and inner filters
            // precede outer ones: filter(p2, filter(p1, S)) gives x in S, then p1, then p2.
            if (!with_stack_room([&] { return source_conditions(f->operand->inner, p, out); })) return false;
            // The predicate's binder stands beside the binder of `p`, not inside it.
            std::vector<engine::Var> beside = std::move(m_frames.back());
            // Takes the frame of `p` off the stack, so the predicate's own frame takes its place
            // at the same depth.
            m_frames.pop_back();
            // It ranges over the same elements, so it reads with the same names
            // when its pattern binds as many variables.
            if (pred->pattern.inner.binder_count() == beside.size()) {
                // A copy is pushed, because the original is put back after the predicate has been
                // converted.
                m_frames.push_back(beside);
            } else {
                push_lambda_frame(*pred);
            }
            out.push_back(CondTerm{CondTerm::SuchThat{convert(pred->body->inner)}});
            // Overwrites the predicate's frame with that of `p`, which removes the one and
            // restores the other in a single step.
            m_frames.back() = std::move(beside);
            return true;
        }
        auto [set, kind] = member_set(source);
        // The pattern is converted while the frame of `p` is still on top, which is where it finds
        // its names.
        out.push_back(CondTerm{CondTerm::BelongTo{pattern(p), std::move(set), ast::Rc<ast::SetKind>(kind)}});
        return true;
    }

    //! A stream written as map, flat map and filter over lambdas, as the
    //! conditions and the body of a fold; false for any other stream. Frames
    //! pushed on the way are left for the caller to pop (`pushed`).
    bool comprehension(const TExpr& stream, std::vector<CondTerm>& conds, ExprTermBox& body, size_t& pushed) {
        const TExpr* func = nullptr;
        const TExpr* source = nullptr;
        bool flat = false;
        if (const auto* m = stream.template get_if<typename TExpr::Map>()) {
            func = &m->func->inner;
            source = &m->arg->inner;
        } else if (const auto* fm = stream.template get_if<typename TExpr::FlatMap>()) {
            func = &fm->func->inner;
            source = &fm->arg->inner;
            flat = true;
        } else if (const auto* fl = stream.template get_if<typename TExpr::Filter>()) {
            // A filter alone: the elements of its source that satisfy it.
            const auto* pred = fl->predicate->inner.template get_if<typename TExpr::Lam>();
            // Without a lambda there is no pattern to name the elements, so the caller has to
            // write the stream whole.
            if (pred == nullptr) return false;
            push_lambda_frame(*pred);
            ++pushed;
            // The whole filter is passed, not its operand, so that the predicate is added after
            // the membership.
            if (!source_conditions(stream, pred->pattern.inner, conds)) return false;
            // The elements themselves are folded: a sum over filter(x -> p, S) gets the conditions
            // x in S and p, and the body x.
            body = pattern(pred->pattern.inner);
            return true;
        } else {
            return false;
        }
        const auto* lam = func->template get_if<typename TExpr::Lam>();
        if (lam == nullptr) return false;
        // The frame comes before the conditions, since source_conditions reads the pattern's names
        // from the top of the stack.
        push_lambda_frame(*lam);
        ++pushed;
        // Conditions are appended to those of the outer levels, so they stay in the order in which
        // the variables are introduced.
        if (!source_conditions(*source, lam->pattern.inner, conds)) return false;
        if (!flat) {
            body = convert(lam->body->inner);
            return true;
        }
        return with_stack_room([&] { return comprehension(lam->body->inner, conds, body, pushed); });
    }

    // Tries to write the operand as conditions and a body; if that fails, the operand as a whole
    // becomes the body of a fold without conditions.
    ExprTermBox fold(ast::OverloadedFoldOp op, const TExpr& operand) {
        std::vector<CondTerm> conds;
        ExprTermBox body;
        size_t pushed = 0;
        const size_t depth = m_frames.size();
        const bool ok = comprehension(operand, conds, body, pushed);
        // Drops the frames of the attempt whether it succeeded or not. The fallback below needs
        // this, because it converts the operand from the depth at which the fold began.
        m_frames.resize(depth);
        if (ok) return term(ExprTerm::Fold{op, std::move(conds), std::move(body), ast::Rc<FoldRangeHint>(FoldRangeHint{})});
        // Conditions collected before the failure are discarded, but the nodes converted for them
        // stay in the count.
        return term(ExprTerm::Fold{op, {}, convert(operand), ast::Rc<FoldRangeHint>(FoldRangeHint{})});
    }

    // ---- nodes ---------------------------------------------------------------------------------

    ExprTermBox node(const typename TExpr::Literal& n, const TExpr&) {
        using L = ast::AstLiteral<P>;
        return ast::visit_literal(n.literal.inner,
                                  Overloaded{
                                      [](const typename L::Integer& v) {
                                          // A double holds integers exactly up to 2^53 in
                                          // magnitude; beyond that the value is rounded to a
                                          // neighbour that it can hold.
                                          return scalar(static_cast<double>(v.value.inner));
                                      },
                                      [](const typename L::Float& v) {
                                          // Handled before `scalar`, which passes its value
                                          // through finite_float; a NaN is written as a string
                                          // instead.
                                          if (std::isnan(v.value.inner)) return term(ExprTerm::Str{"NaN"});
                                          return scalar(v.value.inner);
                                      },
                                      [](const typename L::String& v) { return term(ExprTerm::Str{v.value.inner}); },
                                      [](const typename L::Bool& v) { return term(ExprTerm::Bool{v.value.inner}); },
                                  });
    }
    ExprTermBox node(const typename TExpr::FVar& n, const TExpr&) { return term(ExprTerm::FVar{n.name}); }
    ExprTermBox node(const typename TExpr::BVar& n, const TExpr&) {
        const uint64_t i = n.index.binder_index;
        // Index 0 is the innermost binder: with three frames, index 1 reads m_frames[3 - 1 - 1],
        // the middle one. The test comes first because the unsigned subtraction would wrap for a
        // larger index.
        if (i < m_frames.size()) {
            const auto& frame = m_frames[m_frames.size() - 1 - i];
            if (n.index.var_offset < frame.size()) return term(ExprTerm::Var{frame[n.index.var_offset]});
        }
        throw InternalError("a bound variable refers to no enclosing binder");
    }
    ExprTermBox node(const typename TExpr::Sig& n, const TExpr&) {
        return term(ExprTerm::Sig{TypeTermBox(type(n.sig->inner)), convert(n.body->inner)});
    }
    ExprTermBox node(const typename TExpr::Tuple& n, const TExpr&) { return term(ExprTerm::Tuple{all(n.components)}); }
    ExprTermBox node(const typename TExpr::List& n, const TExpr&) { return term(ExprTerm::List{all(n.elements)}); }
    ExprTermBox node(const typename TExpr::Dict& n, const TExpr&) {
        std::vector<ExprTermPair> entries;
        for (const auto& [k, v] : n.entries) entries.push_back(ExprTermPair{convert(k->inner), convert(v->inner)});
        return term(ExprTerm::Dict{std::move(entries)});
    }
    ExprTermBox node(const typename TExpr::Slice& n, const TExpr&) {
        // An absent part becomes Nothing, so the term keeps three parts in fixed places: a slice
        // with only a start of 1 gives 1, Nothing, Nothing.
        auto part = [&](const std::optional<TExprBox>& p) { return p ? convert((*p)->inner) : term(ExprTerm::Nothing{}); };
        const auto& s = n.spec.inner;
        return term(ExprTerm::Slice{part(s.start), part(s.stop), part(s.step)});
    }
    ExprTermBox node(const typename TExpr::Lam& n, const TExpr&) {
        push_lambda_frame(n);
        ExprTermBox pat = pattern(n.pattern.inner);
        ExprTermBox body = convert(n.body->inner);
        // Popped before the type hint is converted, because the hint stands outside the lambda and
        // must not see its variables.
        m_frames.pop_back();
        std::optional<TypeTermBox> hint;
        if (n.type_hint) hint = TypeTermBox(type((*n.type_hint)->inner));
        return term(ExprTerm::Lam{std::move(pat), std::move(body), std::move(hint)});
    }
    ExprTermBox node(const typename TExpr::App& n, const TExpr&) {
        return term(ExprTerm::App{convert(n.lhs->inner), convert(n.rhs->inner)});
    }
    ExprTermBox node(const typename TExpr::IterCategoryLabels& n, const TExpr&) {
        return call(MathPrimOp::IterCategoryLabels, {term(ExprTerm::FVar{n.name})});
    }
    ExprTermBox node(const typename TExpr::CategoryLabelCount& n, const TExpr&) {
        return call(MathPrimOp::CategoryLabelCount, {term(ExprTerm::FVar{n.name})});
    }
    ExprTermBox node(const typename TExpr::OverloadedShapeOp& n, const TExpr&) {
        // The length along one axis carries the axis as a second, numeric argument: axis 1 of a
        // gives LenAt(a, 1). The remaining case asks for the whole shape.
        if (const auto* l = std::get_if<ast::ShapeOp::LenAt>(&n.op.inner.op))
            return call(MathPrimOp::LenAt, {convert(n.arg->inner), scalar(static_cast<double>(l->axis.inner))});
        return call(MathPrimOp::Shape, {convert(n.arg->inner)});
    }
    ExprTermBox node(const typename TExpr::OverloadedUnaryNumeric& n, const TExpr&) {
        return call(engine::math_prim_op(n.op.inner), {convert(n.arg->inner)});
    }
    ExprTermBox node(const typename TExpr::OverloadedUnaryLogical& n, const TExpr&) {
        return call(MathPrimOp::Not, {convert(n.arg->inner)});
    }
    ExprTermBox node(const typename TExpr::OverloadedBinaryLogical& n, const TExpr&) {
        ExprTermBox lhs = convert(n.lhs->inner);
        return term(ExprTerm::Bin{std::move(lhs), engine::math_bin_op(n.op.inner), convert(n.rhs->inner)});
    }
    ExprTermBox node(const typename TExpr::OverloadedBinaryNumeric& n, const TExpr&) {
        ExprTermBox lhs = convert(n.lhs->inner);
        return term(ExprTerm::Bin{std::move(lhs), engine::math_bin_op(n.op.inner), convert(n.rhs->inner)});
    }
    ExprTermBox node(const typename TExpr::OverloadedComparison& n, const TExpr&) {
        ExprTermBox lhs = convert(n.comparison.lhs->inner);
        return term(ExprTerm::Bin{std::move(lhs), engine::math_bin_op(n.comparison.op.inner), convert(n.comparison.rhs->inner)});
    }
    ExprTermBox node(const typename TExpr::OverloadedNumericFold& n, const TExpr&) { return fold(n.op.inner, n.operand->inner); }
    ExprTermBox node(const typename TExpr::FoldTensorLike& n, const TExpr&) {
        // Without axes the fold runs over the whole array. With axes they become scalar terms in
        // the order given, and the node is a TensorFold instead.
        if (!n.axis) return term(ExprTerm::Fold{n.op.inner, {}, convert(n.arg->inner), ast::Rc<FoldRangeHint>(FoldRangeHint{})});
        std::vector<ExprTermBox> axes;
        for (const auto& a : *n.axis) axes.push_back(scalar(static_cast<double>(a.inner)));
        return term(ExprTerm::TensorFold{n.op.inner, convert(n.arg->inner), std::move(axes),
                                     ast::Rc<FoldRangeHint>(FoldRangeHint{})});
    }
    // Reached when a map is converted by itself. A fold over a map with a lambda goes through
    // `comprehension` and does not come here.
    ExprTermBox node(const typename TExpr::Map& n, const TExpr&) {
        return call(MathPrimOp::Map, {convert(n.func->inner), convert(n.arg->inner)});
    }
    ExprTermBox node(const typename TExpr::Roll& n, const TExpr&) {
        std::vector<ExprTermBox> args{convert(n.array->inner), convert(n.offset->inner)};
        // The number of arguments shows whether an axis was given: two without, three with.
        if (n.axis) args.push_back(scalar(static_cast<double>(*n.axis)));
        return call(MathPrimOp::Roll, std::move(args));
    }
    ExprTermBox node(const typename TExpr::Filter& n, const TExpr&) {
        return call(MathPrimOp::Filter, {convert(n.predicate->inner), convert(n.operand->inner)});
    }
    ExprTermBox node(const typename TExpr::FlatMap& n, const TExpr&) {
        return call(MathPrimOp::FlatMap, {convert(n.func->inner), convert(n.arg->inner)});
    }
    ExprTermBox node(const typename TExpr::Rows& n, const TExpr&) { return call(MathPrimOp::Rows, {convert(n.array->inner)}); }
    ExprTermBox node(const typename TExpr::Indices& n, const TExpr&) {
        return call(MathPrimOp::Indices, {convert(n.array->inner)});
    }
    ExprTermBox node(const typename TExpr::Enumerate& n, const TExpr&) {
        return call(MathPrimOp::Enumerate, {convert(n.operand->inner)});
    }
    ExprTermBox node(const typename TExpr::NDEnumerate& n, const TExpr&) {
        return call(MathPrimOp::NDEnumerate, {convert(n.operand->inner)});
    }
    ExprTermBox node(const typename TExpr::Subscript& n, const TExpr& e) {
        std::vector<ast::SubscriptStyle> styles;
        // The styles belong to the subscript expression as a whole, hence the use of `e`. Without
        // metadata the list is empty although the subscripts are still converted.
        if (const ast::LaTeXMetadata* m = metadata_of<P>(e)) styles = m->subscript_styles;
        return term(ExprTerm::Subscript{convert(n.body->inner), all(n.subscripts.inner),
                                    ast::Rc<std::vector<ast::SubscriptStyle>>(std::move(styles))});
    }
    ExprTermBox node(const typename TExpr::ToStream& n, const TExpr&) {
        return call(MathPrimOp::Stream, {convert(n.operand->inner)});
    }
    ExprTermBox node(const typename TExpr::Unique& n, const TExpr&) { return call(MathPrimOp::Unique, {convert(n.operand->inner)}); }
    ExprTermBox node(const typename TExpr::DictOp& n, const TExpr&) {
        // Indexed by the numeric value of the operator, so the order here must follow the
        // enumerators of that type.
        static constexpr MathPrimOp kOps[] = {MathPrimOp::DictKeys, MathPrimOp::DictValues, MathPrimOp::DictItems};
        return call(kOps[static_cast<size_t>(n.op.inner)], {convert(n.dict->inner)});
    }
    ExprTermBox node(const typename TExpr::Range& n, const TExpr&) {
        using R = ast::RangeSpec<P>;
        // The forms differ in their argument count, and defaults are not filled in: a range up to
        // n has the one argument n, not a start of 0.
        return std::visit(Overloaded{
                              [&](const typename R::To& s) {
                                  return call(MathPrimOp::Range, {convert(s.stop->inner)});
                              },
                              [&](const typename R::FromTo& s) {
                                  return call(MathPrimOp::Range, {convert(s.start->inner), convert(s.stop->inner)});
                              },
                              [&](const typename R::FromToStep& s) {
                                  return call(MathPrimOp::Range, {convert(s.start->inner), convert(s.stop->inner),
                                                                  convert(s.step->inner)});
                              },
                          },
                          n.spec.spec);
    }
    ExprTermBox node(const typename TExpr::GenArray& n, const TExpr&) {
        // The function comes first and the extents follow in order, so a shape of 3 by 4 gives
        // three arguments.
        std::vector<ExprTermBox> args{convert(n.func->inner)};
        for (const TExprBox& s : n.shape) args.push_back(convert(s->inner));
        return call(MathPrimOp::GenArray, std::move(args));
    }
    ExprTermBox node(const typename TExpr::GenDict& n, const TExpr&) {
        return call(MathPrimOp::GenDict, {convert(n.func->inner), convert(n.key_set->inner)});
    }
};

}  // namespace

ExprTermBox expression_to_term(const TExpr& e) { return Converter<ast::TypedPhase>().convert(e); }

// No types are available here, so the set kind of a membership rests on the recorded style alone.
ExprTermBox untyped_expression_to_term(const UExpr& e) { return Converter<ast::UntypedPhase>().convert(e); }

// Starts with no enclosing frame: a bound variable in the type must be bound within the type
// itself, or the conversion throws.
TypeTerm type_to_term(const TType& t) { return Converter<ast::TypedPhase>().type(t); }

// The given names replace the lambda's own hints and are matched by position. For the names {i}
// and a pattern with two variables, the frame is i, x.
ExprTermBox lambda_body_to_term(const TExpr& lambda, const std::vector<std::string>& names) {
    const auto* lam = lambda.get_if<TExpr::Lam>();
    if (lam == nullptr) throw InternalError("a function bound must be a lambda");
    std::vector<Symbol> symbols;
    for (const std::string& n : names) symbols.emplace_back(n);
    // A pattern binding more variables than names were given keeps letters of its own.
    for (size_t k = symbols.size(); k < lam->pattern.inner.binder_count(); ++k) symbols.emplace_back("x");
    // A new converter has no enclosing frames, so the names start with suffix 0.
    return Converter<ast::TypedPhase>().with_frame(symbols, lam->body->inner);
}

FamilyTerms family_to_terms(const TExpr& body, const TExpr& domain) { return Converter<ast::TypedPhase>().family(body, domain); }

ExprTermBox refine_expression_for_latex(const LatexContext&, const TExpr& e) { return expression_to_term(e); }

LatexNode render_type_latex(const TType& t, const LatexContext& ctx, unsigned prec) {
    return latex_of_type(type_to_term(t), ctx, prec);
}

}  // namespace tovelin::latex
