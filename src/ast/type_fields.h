// ast/type_fields.h - generic access to the nested types of a type.
//
// The counterpart of expr_fields.h for AstType: which members hold nested
// types (boxes, lists, array specs with their dimensions), visited in
// declaration order, for the walks that must not recurse on deep types.
// Embedded expressions are not nested types; they have their own walks.
#pragma once

#include <memory>
#include <utility>
#include <vector>

#include <absl/container/inlined_vector.h>

#include "ast/ast_type.h"

namespace tovelin::ast {

template <typename P>
struct TypeFieldOps {
    using Box = TypeBox<P>;
    using Ptr = std::shared_ptr<const LocatedType<P>>;
    //! Pairs still to compare; a small tree compares without allocating.
    using PairStack = absl::InlinedVector<std::pair<const AstType<P>*, const AstType<P>*>, 16>;

    template <typename F>
    static void children(const Box& b, F& f) {
        f(b);
    }
    template <typename F>
    static void children(const std::vector<Box>& v, F& f) {
        for (const auto& b : v) f(b);
    }
    template <typename F>
    static void children(const std::deque<DimensionSpec<P>>& shape, F& f) {
        for (const auto& d : shape)
            if (auto* s = std::get_if<Specified<P>>(&d)) f(s->type);
    }
    template <typename F>
    static void children(const TensorSpec<P>& s, F& f) {
        children(s.shape, f);
        f(s.element);
    }
    template <typename F>
    static void children(const JaggedSpec<P>& s, F& f) {
        children(s.shape, f);
        f(s.element);
    }
    template <typename T, typename F>
    static void children(const T&, F&) {}

    //! Calls f(nested type box) for each nested type of `t`, in declaration order.
    template <typename F>
    static void for_each_child(const AstType<P>& t, F&& f) {
        std::visit([&](const auto& v) { std::apply([&](const auto&... x) { (children(x, f), ...); }, v.fields()); },
                   t.node());
    }

    // Shallow equality: plain fields compared, nested type pairs pushed. A
    // box shared by both sides is equal unless it holds a NaN.
    static bool eq(const Box& a, const Box& b, PairStack& st) {
        if (a.get() == b.get() && !a->inner.has_nan()) return true;
        st.emplace_back(&a->inner, &b->inner);
        return true;
    }
    static bool eq(const ExprBox<P>& a, const ExprBox<P>& b, PairStack&) {
        if (a.get() == b.get() && !a.empty() && !a->inner.has_nan()) return true;
        return a == b;
    }
    static bool eq(const std::vector<Box>& a, const std::vector<Box>& b, PairStack& st) {
        if (a.size() != b.size()) return false;
        for (size_t i = 0; i < a.size(); ++i) eq(a[i], b[i], st);
        return true;
    }
    static bool eq(const std::deque<DimensionSpec<P>>& a, const std::deque<DimensionSpec<P>>& b, PairStack& st) {
        if (a.size() != b.size()) return false;
        for (size_t i = 0; i < a.size(); ++i) {
            if (a[i].index() != b[i].index()) return false;
            if (auto* s = std::get_if<Specified<P>>(&a[i])) eq(s->type, std::get<Specified<P>>(b[i]).type, st);
        }
        return true;
    }
    static bool eq(const TensorSpec<P>& a, const TensorSpec<P>& b, PairStack& st) {
        return eq(a.shape, b.shape, st) && eq(a.element, b.element, st);
    }
    static bool eq(const JaggedSpec<P>& a, const JaggedSpec<P>& b, PairStack& st) {
        return eq(a.shape, b.shape, st) && eq(a.element, b.element, st);
    }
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

    // Teardown: nested type boxes moved out.
    static void take(Box& b, std::vector<Ptr>& out) {
        if (!b.empty()) out.push_back(b.release());
    }
    static void take(std::vector<Box>& v, std::vector<Ptr>& out) {
        for (auto& b : v) take(b, out);
    }
    static void take(std::deque<DimensionSpec<P>>& shape, std::vector<Ptr>& out) {
        for (auto& d : shape)
            if (auto* s = std::get_if<Specified<P>>(&d)) take(s->type, out);
    }
    static void take(TensorSpec<P>& s, std::vector<Ptr>& out) {
        take(s.shape, out);
        take(s.element, out);
    }
    static void take(JaggedSpec<P>& s, std::vector<Ptr>& out) {
        take(s.shape, out);
        take(s.element, out);
    }
    template <typename T>
    static void take(T&, std::vector<Ptr>&) {}
};

}  // namespace tovelin::ast
