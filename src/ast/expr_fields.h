// ast/expr_fields.h - generic access to the child expressions of a node.
//
// Every node record lists its members with fields(). FieldOps<P> knows, per
// member type, which members hold child expressions (boxes, lists, optional
// boxes, dictionary entries, slice and range bounds, the comparison payload)
// and offers the operations that the tree walks share: visiting the children
// in declaration order, rebuilding a node with new children, the structural
// hash, shallow equality, and teardown. Types, patterns and annotations are
// never entered: they are plain fields here.
#pragma once

#include <cstdint>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include <absl/container/inlined_vector.h>

#include "ast/expr.h"

namespace tovelin::ast {

template <typename P>
struct FieldOps {
    using Box = ExprBox<P>;
    using Ptr = std::shared_ptr<const LocatedExpr<P>>;
    //! Pairs still to compare; a small tree compares without allocating.
    using PairStack = absl::InlinedVector<std::pair<const AstExpr<P>*, const AstExpr<P>*>, 16>;

    // ---- visiting children in declaration order -------------------------------------------

    template <typename F>
    static void children(const Box& b, F& f) {
        f(b);
    }
    template <typename F>
    static void children(const std::vector<Box>& v, F& f) {
        for (const auto& b : v) f(b);
    }
    template <typename F>
    static void children(const std::optional<Box>& b, F& f) {
        if (b) f(*b);
    }
    template <typename F>
    static void children(const Located<std::vector<Box>>& v, F& f) {
        children(v.inner, f);
    }
    template <typename F>
    static void children(const DictMap<P>& m, F& f) {
        for (const auto& [k, v] : m) {
            f(k);
            f(v);
        }
    }
    template <typename F>
    static void children(const Located<SliceSpec<P>>& s, F& f) {
        children(s.inner.start, f);
        children(s.inner.stop, f);
        children(s.inner.step, f);
    }
    template <typename F>
    static void children(const RangeSpec<P>& r, F& f) {
        std::visit([&](const auto& v) { all_children(v, f); }, r.spec);
    }
    template <typename F>
    static void children(const Comparison<P>& c, F& f) {
        f(c.lhs);
        f(c.rhs);
    }
    template <typename T, typename F>
    static void children(const T&, F&) {}

    template <typename R, typename F>
    static void all_children(const R& record, F& f) {
        std::apply([&](const auto&... x) { (children(x, f), ...); }, record.fields());
    }

    //! Calls f(child box) for each child of `e`, in declaration order.
    template <typename F>
    static void for_each_child(const AstExpr<P>& e, F&& f) {
        std::visit([&](const auto& v) { all_children(v, f); }, e.node());
    }

    //! Appends the address of each child box of `e` to `out`, in declaration order.
    static void push_children(const AstExpr<P>& e, std::vector<const Box*>& out);

    //! Whether `e` written out as a tree, every shared part once per place that
    //! holds it, has more than `limit` nodes. Each distinct node is visited once,
    //! so an expression built by doubling is measured in time linear in its size.
    static bool expanded_size_exceeds(const AstExpr<P>& e, uint64_t limit);

    // ---- replacing children (same phase) -------------------------------------------------

    static void set(Box& b, const Box*& it) { b = *it++; }
    static void set(std::vector<Box>& v, const Box*& it) {
        for (auto& b : v) b = *it++;
    }
    static void set(std::optional<Box>& b, const Box*& it) {
        if (b) *b = *it++;
    }
    static void set(Located<std::vector<Box>>& v, const Box*& it) { set(v.inner, it); }
    //! Entries are rebuilt in order; keys that became equal merge (first key, last value).
    static void set(DictMap<P>& m, const Box*& it) {
        DictMap<P> out(m.size());
        for (size_t i = 0, n = m.size(); i < n; ++i) {
            Box k = *it++;
            Box v = *it++;
            out.insert(std::move(k), std::move(v));
        }
        m = std::move(out);
    }
    static void set(Located<SliceSpec<P>>& s, const Box*& it) {
        set(s.inner.start, it);
        set(s.inner.stop, it);
        set(s.inner.step, it);
    }
    static void set(RangeSpec<P>& r, const Box*& it) {
        std::visit([&](auto& v) { set_all(v, it); }, r.spec);
    }
    static void set(Comparison<P>& c, const Box*& it) {
        c.lhs = *it++;
        c.rhs = *it++;
    }
    template <typename T>
    static void set(T&, const Box*&) {}

    template <typename R>
    static void set_all(R& record, const Box*& it) {
        std::apply([&](auto&... x) { (set(x, it), ...); }, record.fields());
    }

    //! A copy of `e` (same variant, same plain fields) with the children taken
    //! from `kids`, which lists one box per child in declaration order.
    static AstExpr<P> with_children(const AstExpr<P>& e, const Box* kids);

    // ---- structural hash -----------------------------------------------------------------

    static void hash(FxHasher& h, const Box& b) { h.add_u64(b->inner.hash()); }
    static void hash(FxHasher& h, const std::vector<Box>& v) {
        h.add_u64(v.size());
        for (const auto& b : v) hash(h, b);
    }
    static void hash(FxHasher& h, const std::optional<Box>& b) {
        h.add_u64(b ? 1 : 0);
        if (b) hash(h, *b);
    }
    static void hash(FxHasher& h, const Located<std::vector<Box>>& v) { hash(h, v.inner); }
    //! Entry order takes no part: equal maps hash alike.
    static void hash(FxHasher& h, const DictMap<P>& m) {
        uint64_t sum = 0;
        for (const auto& [k, v] : m) sum += hash_combine(hash_combine(0, k->inner.hash()), v->inner.hash());
        h.add_u64(sum);
    }
    static void hash(FxHasher& h, const Located<SliceSpec<P>>& s) { hash_all(h, s.inner); }
    static void hash(FxHasher& h, const RangeSpec<P>& r) {
        h.add_u64(r.spec.index());
        std::visit([&](const auto& v) { hash_all(h, v); }, r.spec);
    }
    static void hash(FxHasher& h, const Comparison<P>& c) { hash_all(h, c); }
    template <typename T>
    static void hash(FxHasher& h, const T& x) {
        hash_into(h, x);
    }
    template <typename R>
    static void hash_all(FxHasher& h, const R& record) {
        std::apply([&](const auto&... x) { (hash(h, x), ...); }, record.fields());
    }

    // ---- NaN literals --------------------------------------------------------------------

    static bool nan(const Box& b) { return b->inner.has_nan(); }
    static bool nan(const std::vector<Box>& v) {
        for (const auto& b : v)
            if (nan(b)) return true;
        return false;
    }
    static bool nan(const std::optional<Box>& b) { return b && nan(*b); }
    static bool nan(const Located<std::vector<Box>>& v) { return nan(v.inner); }
    static bool nan(const DictMap<P>& m) {
        for (const auto& [k, v] : m)
            if (nan(k) || nan(v)) return true;
        return false;
    }
    static bool nan(const Located<SliceSpec<P>>& s) { return nan_all(s.inner); }
    static bool nan(const RangeSpec<P>& r) {
        return std::visit([&](const auto& v) { return nan_all(v); }, r.spec);
    }
    static bool nan(const Comparison<P>& c) { return nan(c.lhs) || nan(c.rhs) || nan(c.ext); }
    static bool nan(const Located<AstLiteral<P>>& l) { return l.inner.is_nan(); }
    static bool nan(const TypeBox<P>& t) { return t->inner.has_nan(); }
    static bool nan(const std::optional<TypeBox<P>>& t) { return t && nan(*t); }
    static bool nan(const WithType& w) { return w.type_->has_nan(); }
    template <typename D>
    static bool nan(const WithTypeAndDictionary<D>& w) {
        return w.type_->has_nan();
    }
    template <typename T>
    static bool nan(const T&) {
        return false;
    }
    template <typename R>
    static bool nan_all(const R& record) {
        return std::apply([&](const auto&... x) { return (nan(x) || ...); }, record.fields());
    }

    // ---- shallow equality ----------------------------------------------------------------
    // Compares the plain fields; pushes pairs of children to compare later.

    static bool eq(const Box& a, const Box& b, PairStack& st) {
        st.emplace_back(&a->inner, &b->inner);
        return true;
    }
    static bool eq(const std::vector<Box>& a, const std::vector<Box>& b, PairStack& st) {
        if (a.size() != b.size()) return false;
        for (size_t i = 0; i < a.size(); ++i) st.emplace_back(&a[i]->inner, &b[i]->inner);
        return true;
    }
    static bool eq(const std::optional<Box>& a, const std::optional<Box>& b, PairStack& st) {
        if (a.has_value() != b.has_value()) return false;
        if (a) st.emplace_back(&(*a)->inner, &(*b)->inner);
        return true;
    }
    static bool eq(const Located<std::vector<Box>>& a, const Located<std::vector<Box>>& b, PairStack& st) {
        return eq(a.inner, b.inner, st);
    }
    //! Same number of entries, and each key of `a` present in `b` with an equal value.
    static bool eq(const DictMap<P>& a, const DictMap<P>& b, PairStack& st) {
        if (a.size() != b.size()) return false;
        for (const auto& [k, v] : a) {
            const Box* w = b.find(k);
            if (!w) return false;
            st.emplace_back(&v->inner, &(*w)->inner);
        }
        return true;
    }
    static bool eq(const Located<SliceSpec<P>>& a, const Located<SliceSpec<P>>& b, PairStack& st) {
        return eq_all(a.inner, b.inner, st);
    }
    static bool eq(const RangeSpec<P>& a, const RangeSpec<P>& b, PairStack& st) {
        if (a.spec.index() != b.spec.index()) return false;
        return std::visit(
            [&](const auto& x) {
                using X = std::decay_t<decltype(x)>;
                return eq_all(x, std::get<X>(b.spec), st);
            },
            a.spec);
    }
    static bool eq(const Comparison<P>& a, const Comparison<P>& b, PairStack& st) { return eq_all(a, b, st); }
    template <typename T>
    static bool eq(const T& a, const T& b, PairStack&) {
        return a == b;
    }
    template <typename R>
    static bool eq_all(const R& a, const R& b, PairStack& st) {
        return std::apply(
            [&](const auto&... x) {
                return std::apply([&](const auto&... y) { return (eq(x, y, st) && ...); }, b.fields());
            },
            a.fields());
    }

    // ---- teardown ------------------------------------------------------------------------

    static void take(Box& b, std::vector<Ptr>& out) {
        if (!b.empty()) out.push_back(b.release());
    }
    static void take(std::vector<Box>& v, std::vector<Ptr>& out) {
        for (auto& b : v) take(b, out);
    }
    static void take(std::optional<Box>& b, std::vector<Ptr>& out) {
        if (b) take(*b, out);
    }
    static void take(Located<std::vector<Box>>& v, std::vector<Ptr>& out) { take(v.inner, out); }
    static void take(DictMap<P>& m, std::vector<Ptr>& out) {
        for (const auto& [k, v] : m) {
            out.push_back(k.shared());
            out.push_back(v.shared());
        }
        m.clear();
    }
    static void take(Located<SliceSpec<P>>& s, std::vector<Ptr>& out) { take_all(s.inner, out); }
    static void take(RangeSpec<P>& r, std::vector<Ptr>& out) {
        std::visit([&](auto& v) { take_all(v, out); }, r.spec);
    }
    static void take(Comparison<P>& c, std::vector<Ptr>& out) {
        take(c.lhs, out);
        take(c.rhs, out);
    }
    template <typename T>
    static void take(T&, std::vector<Ptr>&) {}
    template <typename R>
    static void take_all(R& record, std::vector<Ptr>& out) {
        std::apply([&](auto&... x) { (take(x, out), ...); }, record.fields());
    }
};

//! Whether the children of this node lie one binder level deeper (only Lam).
template <typename P>
bool is_binder(const AstExpr<P>& e) {
    return e.template get_if<typename AstExpr<P>::Lam>() != nullptr;
}

}  // namespace tovelin::ast
