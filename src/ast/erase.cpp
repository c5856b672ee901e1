// ast/erase.cpp - type erasure.
#include "ast/erase.h"

#include <utility>

#include "ast/phase_counterpart.h"
#include "ast/rebuild.h"
#include "ast/type_fields.h"

namespace tovelin::ast {

namespace {

using T = TypedPhase;
using U = UntypedPhase;

// Converts field by field; child expressions come from `kids` in declaration order.
struct Conv {
    // Cursor over the children, erased already. Each overload must advance it once per child box
    // it stands for, in declaration order; one step too many or too few would shift all later
    // children into the wrong fields. Nested records are zipped with this same object, so they
    // carry on where the cursor stands.
    const ExprBox<U>* kids = nullptr;

    template <typename SV, typename DV>
    void variant(const SV& src, DV& dst) {
        std::visit(
            [&](const auto& s) {
                using D = Counterpart<std::decay_t<decltype(s)>, SV, DV>;
                D d;
                // An alternative without a field list has nothing to convert and stays
                // default-constructed.
                if constexpr (HasFields<D>) {
                    zip_fields(s, d, *this);
                }
                dst = std::move(d);
            },
            src);
    }

    void field(const ExprBox<T>&, ExprBox<U>& d) { d = *kids++; }
    void field(const std::vector<ExprBox<T>>& s, std::vector<ExprBox<U>>& d) {
        d.reserve(s.size());
        for (size_t i = 0; i < s.size(); ++i) d.push_back(*kids++);
    }
    // An absent box consumes no child. A slice with start and step but no stop takes two: the
    // first becomes start, the second step.
    void field(const std::optional<ExprBox<T>>& s, std::optional<ExprBox<U>>& d) {
        if (s) d = *kids++;
    }
    void field(const Located<std::vector<ExprBox<T>>>& s, Located<std::vector<ExprBox<U>>>& d) {
        field(s.inner, d.inner);
        d.source_span = s.source_span;
    }
    // Key and value are read in separate statements because the evaluation order of call arguments
    // is unspecified. Should two keys be equal after erasure, insert keeps the first key's place
    // and the last value.
    void field(const DictMap<T>& s, DictMap<U>& d) {
        d = DictMap<U>(s.size());
        for (size_t i = 0, n = s.size(); i < n; ++i) {
            ExprBox<U> k = *kids++;
            ExprBox<U> v = *kids++;
            d.insert(std::move(k), std::move(v));
        }
    }
    void field(const Located<SliceSpec<T>>& s, Located<SliceSpec<U>>& d) {
        zip_fields(s.inner, d.inner, *this);
        d.source_span = s.source_span;
    }
    void field(const RangeSpec<T>& s, RangeSpec<U>& d) { variant(s.spec, d.spec); }
    void field(const Comparison<T>& s, Comparison<U>& d) { zip_fields(s, d, *this); }
    // Only the metadata in `inner` is carried over; this is where the inferred type is dropped,
    // and in the next overload the dictionary with it.
    void field(const WithType& s, LaTeXMetadata& d) { d = *s.inner; }
    template <typename Dict>
    void field(const WithTypeAndDictionary<Dict>& s, LaTeXMetadata& d) {
        d = *s.inner;
    }
    // AstLiteral gives only const access to its node, so the new node is assembled in a local and
    // then wrapped.
    void field(const Located<AstLiteral<T>>& s, Located<AstLiteral<U>>& d) {
        typename AstLiteral<U>::Node node;
        variant(s.inner.node(), node);
        d = Located<AstLiteral<U>>{AstLiteral<U>(std::move(node)), s.source_span};
    }
    // Types and patterns do not count as child expressions, so they are erased by their own walks
    // and leave the cursor alone.
    void field(const TypeBox<T>& s, TypeBox<U>& d) { d = TypeBox<U>(LocatedType<U>{erase_types(s->inner), s->source_span}); }
    void field(const std::optional<TypeBox<T>>& s, std::optional<TypeBox<U>>& d) {
        if (s) {
            TypeBox<U> t;
            field(*s, t);
            d = std::move(t);
        }
    }
    void field(const Located<Pattern<T>>& s, Located<Pattern<U>>& d) {
        d = Located<Pattern<U>>{erase_types(s.inner), s.source_span};
    }
    // Plain copy for fields of one type in both phases. A field whose type depends on the phase
    // cannot match, so a new one without its own overload fails to compile.
    template <typename X>
    void field(const X& s, X& d) {
        d = s;
    }
};

// Types: nested types come from `kids` (erased already), embedded expressions
// are erased on their own, the rest is copied.
struct TypeConv {
    // Must be consumed in the order in which TypeFieldOps<T>::for_each_child lists the nested
    // types.
    const TypeBox<U>* kids = nullptr;

    void field(const TypeBox<T>&, TypeBox<U>& d) { d = *kids++; }
    void field(const ExprBox<T>& s, ExprBox<U>& d) { d = erase_types(s); }
    void field(const std::vector<TypeBox<T>>& s, std::vector<TypeBox<U>>& d) {
        d.reserve(s.size());
        for (size_t i = 0; i < s.size(); ++i) d.push_back(*kids++);
    }
    // Only a Specified dimension owns a nested type. Specified, inferred, Specified takes two
    // kids, the second going to the third dimension.
    void field(const std::deque<DimensionSpec<T>>& s, std::deque<DimensionSpec<U>>& d) {
        for (const auto& dim : s) {
            if (std::holds_alternative<Specified<T>>(dim)) {
                d.emplace_back(Specified<U>{*kids++});
            } else {
                d.emplace_back(InferredFromData{});
            }
        }
    }
    void field(const TensorSpec<T>& s, TensorSpec<U>& d) { zip_fields(s, d, *this); }
    void field(const JaggedSpec<T>& s, JaggedSpec<U>& d) { zip_fields(s, d, *this); }
    template <typename X>
    void field(const X& s, X& d) {
        d = s;
    }
};

AstType<U> erase_type_node(const AstType<T>& t, const TypeBox<U>* kids) {
    return std::visit(
        [&](const auto& s) {
            using D = Counterpart<std::decay_t<decltype(s)>, typename AstType<T>::Node, typename AstType<U>::Node>;
            D d;
            TypeConv conv{kids};
            zip_fields(s, d, conv);
            return AstType<U>(std::move(d));
        },
        t.node());
}

}  // namespace

// `leaf` offers no replacement for any box. `build` makes the same variant in the untyped phase,
// with a fresh Conv per node so that its cursor starts at the first child; constructing the
// AstExpr computes its hash anew.
ExprBox<U> erase_types(const ExprBox<T>& e) {
    auto leaf = [](const ExprBox<T>&, uint64_t) -> std::optional<ExprBox<U>> { return std::nullopt; };
    auto build = [](const AstExpr<T>& node, const ExprBox<U>* kids) {
        return std::visit(
            [&](const auto& s) {
                using D = Counterpart<std::decay_t<decltype(s)>, typename AstExpr<T>::Node, typename AstExpr<U>::Node>;
                D d;
                Conv conv{kids};
                zip_fields(s, d, conv);
                return AstExpr<U>(std::move(d));
            },
            node.node());
    };
    return rebuild<T, U>(e, 0, leaf, build);
}

AstExpr<U> erase_types(const AstExpr<T>& e) {
    // Children of a bare node are boxes already; erase through a temporary box.
    ExprBox<T> tmp(LocatedExpr<T>{e, SourceSpan{}});
    return erase_types(tmp)->inner;
}

// Bottom-up with explicit stacks, so that deep types cannot exhaust the C++ stack.
AstType<U> erase_types(const AstType<T>& t) {
    // A frame's children occupy kids_begin to kids_end of the shared `kids` stack, `next` being
    // the one to visit. Their erased forms pile up in `results` from results_base on.
    struct Frame {
        const AstType<T>* type;
        const TypeBox<T>* box;  // null for the root
        size_t kids_begin;
        size_t next;
        size_t kids_end;
        size_t results_base;
    };
    std::vector<Frame> frames;
    std::vector<const TypeBox<T>*> kids;
    std::vector<TypeBox<U>> results;
    auto enter = [&](const AstType<T>& type, const TypeBox<T>* b) {
        size_t begin = kids.size();
        TypeFieldOps<T>::for_each_child(type, [&](const TypeBox<T>& c) { kids.push_back(&c); });
        frames.push_back(Frame{&type, b, begin, begin, kids.size(), results.size()});
    };
    enter(t, nullptr);
    for (;;) {
        Frame& f = frames.back();
        if (f.next < f.kids_end) {
            const TypeBox<T>* c = kids[f.next++];
            // Entering may reallocate `frames` and leave f dangling, so `next` is advanced
            // beforehand and f is not used again. c points into the source tree, not into `kids`,
            // and stays valid.
            enter((*c)->inner, c);
            continue;
        }
        // The node is built before its inputs are cut off. For a root with two childless types,
        // `results` holds both from index 0; they are copied into the new node, then the stack
        // shrinks to 0.
        AstType<U> out = erase_type_node(*f.type, results.data() + f.results_base);
        const TypeBox<T>* b = f.box;
        results.resize(f.results_base);
        kids.resize(f.kids_begin);
        frames.pop_back();
        // The root has a null box, so it must return before b is dereferenced for the span.
        if (frames.empty()) return out;
        results.push_back(TypeBox<U>(LocatedType<U>{std::move(out), (*b)->source_span}));
    }
}

// Variable offsets, name hints and component order are kept, while `ext` shrinks to its metadata.
// Recursion goes one call deeper per nested tuple.
Pattern<U> erase_types(const Pattern<T>& p) {
    using PT = Pattern<T>;
    using PU = Pattern<U>;
    if (auto* b = p.get_if<typename PT::BVar>()) return PU(typename PU::BVar{b->var_offset, b->name_hint, *b->ext.inner});
    if (auto* f = p.get_if<typename PT::FVar>()) return PU(typename PU::FVar{f->var, *f->ext.inner});
    auto& t = std::get<typename PT::Tuple>(p.node());
    typename PU::Tuple out{{}, *t.ext.inner};
    for (const auto& c : t.patterns) out.patterns.emplace_back(Located<PU>{erase_types(c->inner), c->source_span});
    return PU(std::move(out));
}

}  // namespace tovelin::ast
