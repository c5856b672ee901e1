// support/random_terms.h - random engine terms of any extension, for round trips.
//
// A seeded generator of expression and type terms in which every variant of
// TVExpr, Condition, TVType and ArrayDim can occur, and a tally of the variants
// it produced (so a test can check that all of them were reached). The
// extension's payloads come from `Payloads`, which provides
//   static constexpr bool has_ext;   // whether Ext nodes exist
//   template <typename G> static ast::Rc<typename X::XFold> fold(G&);
//   template <typename G> static ast::Rc<typename X::XSubscript> subscript(G&);
//   template <typename G> static ast::Rc<typename X::XBelongTo> belong_to(G&);
//   template <typename G> static ast::Rc<typename X::XTVExpr> ext(G&);  // when has_ext
#pragma once

#include <cstdint>
#include <limits>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "engine_rules/terms/tv_expr.h"

namespace tovelin::test {

// Builds random expressions, conditions, types and array dimensions from one seed, for any
// extension X whose payloads come from Payloads. Each of these generators draws a variant index,
// notes it in the tally of its kind and builds the node from further calls. Expressions and types
// pass a depth one lower to their children and draw only leaves once it reaches zero, which ends
// the recursion. All draws come from a single engine in sequence, so adding, removing or
// reordering one changes the terms that follow for the same seed.
template <typename X, typename Payloads>
class RandomTerms {
public:
    using E = engine::TVExpr<X>;
    using Box = engine::TVExprBox<X>;
    using Type = engine::TVType<X>;
    using TypeBox = engine::TVTypeBox<X>;
    using Cond = engine::Condition<X>;
    using Dim = engine::ArrayDim<X>;

    explicit RandomTerms(uint64_t seed) : m_rng(seed) {}

    // n must be at least 1, since n - 1 would wrap for 0 and give an index far out of range. The
    // standard leaves the distribution's algorithm open, so a seed may give other terms with
    // another standard library.
    size_t below(size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(m_rng); }
    bool coin() { return below(2) == 0; }

    //! An expression at most `depth` levels deep (leaves at depth 0).
    Box expr(int depth) {
        constexpr size_t kLeaves = 6;  // Var .. Nothing come first
        // Without Ext nodes index 19 is never drawn, so a full tally holds 0 to 18; with them it
        // holds 0 to 19.
        const size_t variants = Payloads::has_ext ? 20 : 19;
        // Relies on cases 0 to 5 being the ones without children. A nested variant moved among
        // them would recurse at depth zero and below with nothing to stop it.
        size_t v = depth <= 0 ? below(kLeaves) : below(variants);
        expr_variants.insert(v);
        const int d = depth - 1;
        switch (v) {
            case 0: return box(typename E::Var{var()});
            case 1: return box(typename E::FVar{Symbol(pick({"x", "N", "weight"}))});
            case 2: return box(typename E::Scalar{engine::finite_float(number())});
            case 3: return box(typename E::Str{pick({"", "a", "with \"quotes\"", "ü"})});
            case 4: return box(typename E::Bool{coin()});
            case 5: return box(typename E::Nothing{});
            case 6: return box(typename E::Tuple{exprs(d)});
            case 7: return box(typename E::List{exprs(d)});
            case 8: {
                std::vector<engine::TVExprPair<X>> entries;
                // The count is drawn once, in the initialiser, giving 0 to 2 entries; drawing it
                // in the loop condition would repeat the draw on every pass. The braces matter
                // too: they evaluate left to right, so key and value take their draws in a fixed
                // order.
                for (size_t i = below(3); i > 0; --i) entries.push_back({expr(d), expr(d)});
                return box(typename E::Dict{std::move(entries)});
            }
            case 9: return box(typename E::SetComprehension{expr(d), conditions(d)});
            case 10: return box(typename E::Slice{expr(d), expr(d), expr(d)});
            case 11:
                return box(typename E::Call{static_cast<engine::MathPrimOp>(below(kPrimOps)), exprs(d)});
            // The payload hooks receive the generator but no depth, so a hook that builds nested
            // terms has to bound them itself.
            case 12: return box(typename E::Fold{fold_op(), conditions(d), expr(d), Payloads::fold(*this)});
            case 13: return box(typename E::TensorFold{fold_op(), expr(d), exprs(d), Payloads::fold(*this)});
            case 14: return box(typename E::Bin{expr(d), static_cast<engine::MathBinOp>(below(kBinOps)), expr(d)});
            case 15: {
                // The hint stays empty about half the time, so lambdas occur both with and without
                // a type.
                engine::OptionalTVType<X> hint;
                if (coin()) hint = type(d);
                return box(typename E::Lam{expr(d), expr(d), std::move(hint)});
            }
            case 16: return box(typename E::App{expr(d), expr(d)});
            case 17: return box(typename E::Subscript{expr(d), exprs(d), Payloads::subscript(*this)});
            case 18: return box(typename E::Sig{type(d), expr(d)});
            default:
                // The constexpr branch is dropped when has_ext is false, so such a Payloads need
                // not define ext at all. The return after it is there for the compiler; no drawn
                // index reaches it.
                if constexpr (Payloads::has_ext) return box(typename E::Ext{Payloads::ext(*this)});
                return box(typename E::Nothing{});
        }
    }

    std::vector<Box> exprs(int depth) {
        std::vector<Box> out;
        // Gives 0 to 3 children, so empty tuples, lists and argument lists occur as well.
        for (size_t i = below(4); i > 0; --i) out.push_back(expr(depth));
        return out;
    }

    Cond condition(int depth) {
        const size_t v = below(3);
        condition_variants.insert(v);
        switch (v) {
            // The depth is passed on unchanged because the expression that holds the condition has
            // already lowered it.
            case 0: return Cond{typename Cond::Let{expr(depth), expr(depth)}};
            case 1: return Cond{typename Cond::BelongTo{expr(depth), expr(depth), Payloads::belong_to(*this)}};
            default: return Cond{typename Cond::SuchThat{expr(depth)}};
        }
    }

    std::vector<Cond> conditions(int depth) {
        std::vector<Cond> out;
        for (size_t i = below(3); i > 0; --i) out.push_back(condition(depth));
        return out;
    }

    //! A type at most `depth` levels deep.
    TypeBox type(int depth) {
        // The leaf types are not contiguous as the leaf expressions are, so their case numbers are
        // listed: 0 to 4 and 14 to 16 out of 17. A new type without children has to be added here
        // to appear at depth zero.
        constexpr size_t kLeaves[] = {0, 1, 2, 3, 4, 14, 15, 16};
        const size_t v = depth <= 0 ? kLeaves[below(std::size(kLeaves))] : below(17);
        type_variants.insert(v);
        const int d = depth - 1;
        switch (v) {
            case 0: return tbox(typename Type::Bool{});
            case 1: return tbox(typename Type::String{});
            case 2: {
                std::vector<std::string> variants;
                // Picks are independent, so the same string can occur twice in one literal type.
                for (size_t i = below(3); i > 0; --i) variants.push_back(pick({"red", "green", ""}));
                return tbox(typename Type::LiteralString{std::move(variants)});
            }
            case 3: return tbox(typename Type::CategoryLabel{pick({"colours", "x"})});
            case 4:
                // Both bounds are written out, so a value added to either enumeration is not drawn
                // until its bound is raised.
                return tbox(typename Type::Scalar{static_cast<ast::ScalarKind>(below(4)),
                                                  static_cast<ast::Stage>(below(2))});
            case 5: return tbox(typename Type::RangeNat{expr(d)});
            case 6: return tbox(typename Type::ElementOf{expr(d)});
            case 7: return tbox(typename Type::ArrayLike{type(d), dims(d), coin()});
            case 8: return tbox(typename Type::TotalDict{type(d), type(d)});
            case 9: return tbox(typename Type::PartialDict{type(d), type(d)});
            case 10: {
                std::vector<TypeBox> components;
                for (size_t i = below(3); i > 0; --i) components.push_back(type(d));
                return tbox(typename Type::Tuple{std::move(components)});
            }
            case 11: return tbox(typename Type::Stream{type(d)});
            case 12: return tbox(typename Type::Arrow{type(d), type(d)});
            case 13: return tbox(typename Type::Comparison{type(d), type(d)});
            case 14: return tbox(typename Type::Bottom{});
            case 15: return tbox(typename Type::Slice{});
            default: return tbox(typename Type::Other{pick({"set[int]", ""})});
        }
    }

    Dim dim(int depth) {
        const size_t v = below(3);
        dim_variants.insert(v);
        switch (v) {
            case 0: return Dim{typename Dim::InferredFromData{}};
            case 1: return Dim{typename Dim::Fixed{type(depth)}};
            default: return Dim{typename Dim::AtMost{type(depth)}};
        }
    }

    std::vector<Dim> dims(int depth) {
        std::vector<Dim> out;
        for (size_t i = below(3); i > 0; --i) out.push_back(dim(depth));
        return out;
    }

    std::string pick(std::initializer_list<const char*> options) {
        // Returns a copy, because the list's array lives only until the end of the caller's full
        // expression. The list must not be empty.
        return *(options.begin() + static_cast<ptrdiff_t>(below(options.size())));
    }

    //! The variants produced so far, by index.
    std::set<size_t> expr_variants, condition_variants, type_variants, dim_variants;

private:
    // Counts the operators from the last enumerator, which holds only while values run from 0
    // without gaps and DictItems stays last; one added after it would never be drawn. The same
    // goes for Geq below.
    static constexpr size_t kPrimOps = static_cast<size_t>(engine::MathPrimOp::DictItems) + 1;
    static constexpr size_t kBinOps = static_cast<size_t>(engine::MathBinOp::Geq) + 1;

    std::mt19937_64 m_rng;

    template <typename V>
    static Box box(V v) {
        return engine::term<X>(std::move(v));
    }
    template <typename V>
    static TypeBox tbox(V v) {
        return TypeBox(Type{std::move(v)});
    }

    engine::Var var() {
        // Includes zero, a negative value and both ends of the 64-bit range, where sign handling
        // and parsing tend to break. With three names and three middle values there are 45
        // distinct variables, so the same one can recur within a term.
        const int64_t nonces[] = {0, 7, -3, std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max()};
        return engine::Var{Symbol(pick({"i", "j", "x"})), below(3), engine::Nonce{nonces[below(std::size(nonces))]}};
    }
    double number() {
        // Values that a careless text form would lose: 0.1 has no exact binary form, and
        // 4503599627370497 is 2^52 + 1, which needs all 53 bits of the significand. NaN is absent;
        // it is unequal even to itself.
        const double numbers[] = {0.0, 1.0, -2.5, 1e300, 0.1, std::numeric_limits<double>::infinity(),
                                  -std::numeric_limits<double>::infinity(), 4503599627370497.0};
        return numbers[below(std::size(numbers))];
    }
    ast::OverloadedFoldOp fold_op() { return static_cast<ast::OverloadedFoldOp>(below(4)); }
};

}  // namespace tovelin::test
