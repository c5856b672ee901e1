// Engine terms back into model expressions: the forms that change on the way
// back, every operator row, binders rebuilt from names, comprehension
// conditions as flat-map and filter chains, types, the coded errors of
// malformed terms, and deep or widely shared terms.
#include "engine_rules/conversion/from_term.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "ast/print.h"
#include "engine_rules/terms/diagnostic_text.h"
#include "support/tree_builders.h"

namespace tovelin::engine::from_term_test {
namespace {

using namespace tovelin::trees;
using ZCE = ZarnicConversionError;
using E = PlainTerm;
using Box = TVExprBox<PlainExt>;
using Cond = PlainCondition;
using T = PlainType;
using TBox = TVTypeBox<PlainExt>;
using ast::OverloadedFoldOp;
using MP = MathPrimOp;
using MB = MathBinOp;

// Builds small engine terms with short helpers, converts them, and compares the result with model
// expressions from the shared tree builders. Good terms go through convert or expect_converts and
// malformed ones through failure; each helper records a test failure when the outcome is the
// opposite one. A term variable comes back free under a mangled name of name, suffix and nonce, so
// v("x", 1, 5) reads x_5_1, while fv("x") keeps its plain name. Most tests are tables of a term
// and its wanted result, and the order of conversion is shown by terms with two bad places that
// give different errors.
Box v(const char* name, int64_t nonce = 0, uint64_t suffix = 0) {
    return term<PlainExt>(E::Var{Var{Symbol(name), suffix, Nonce{nonce}}});
}
Box fv(const char* name) { return term<PlainExt>(E::FVar{Symbol(name)}); }
Box num(double x) { return term<PlainExt>(E::Scalar{finite_float(x)}); }
Box str(const char* s) { return term<PlainExt>(E::Str{s}); }
Box nothing() { return term<PlainExt>(E::Nothing{}); }
// Puts no limit on the number of arguments, so the tables can build calls with too few or too many
// and leave the refusal to the conversion.
Box call(MP op, std::vector<Box> args) { return term<PlainExt>(E::Call{op, std::move(args)}); }
Box bin(Box a, MB op, Box b) { return term<PlainExt>(E::Bin{std::move(a), op, std::move(b)}); }
Box tup(std::vector<Box> xs) { return term<PlainExt>(E::Tuple{std::move(xs)}); }
Box lst(std::vector<Box> xs) { return term<PlainExt>(E::List{std::move(xs)}); }
// The pattern is an ordinary term, so a test can also pass one that is no valid pattern, such as a
// list or a number.
Box tlam(Box p, Box body, OptionalTVType<PlainExt> hint = std::nullopt) {
    return term<PlainExt>(E::Lam{std::move(p), std::move(body), std::move(hint)});
}
// The first term is the element pattern, whose variables become visible to the conditions after
// this one and to the body; the second is the set they are drawn from.
Cond belong(Box e, Box s) { return Cond{Cond::BelongTo{std::move(e), std::move(s), ast::Rc<ast::NoExt>(ast::NoExt{})}}; }
Cond such(Box p) { return Cond{Cond::SuchThat{std::move(p)}}; }
// The left term is bound and the right one is its value. The conversion treats this as a generator
// over a list holding just that value.
Cond let(Box l, Box r) { return Cond{Cond::Let{std::move(l), std::move(r)}}; }
Box setc(Box t, std::vector<Cond> cs) { return term<PlainExt>(E::SetComprehension{std::move(t), std::move(cs)}); }
template <typename N>
TBox ty(N n) {
    return TBox(T{std::move(n)});
}
TBox t_float() { return ty(T::Scalar{ast::ScalarKind::Float, ast::Stage::Static}); }
// A type the conversion refuses with UnexpectedType. The text comes back in the error as
// TVType::Other(text), so two of these with different texts show which place was reached first.
TBox t_other(const char* s) { return ty(T::Other{s}); }

// On an error this records a non-fatal failure and returns an empty box, so the test runs on.
// expect_converts checks for that box with get() before it dereferences the result.
UExprBox convert(const Box& t) {
    auto r = tv_expr_to_expression(*t);
    if (!r.ok()) ADD_FAILURE() << debug_text(*t) << " failed: " << r.error().debug();
    return r.ok() ? *r : UExprBox();
}
// The counterpart of convert for terms that must be refused. If the term converts after all, the
// error returned is only a filler; a caller that expects that same error still fails, because the
// failure has already been recorded.
ZCE failure(const Box& t) {
    auto r = tv_expr_to_expression(*t);
    if (r.ok()) {
        ADD_FAILURE() << debug_text(*t) << " converted to " << ast::to_string(*r);
        return ZCE(ZCE::NothingOnNonOptional{});
    }
    return r.error();
}
// Compares the trees by value, not by pointer. The wanted trees use the same pvar(0) for binders
// of different names, so names are not covered here and are checked apart through hint_of and the
// binder's name list.
void expect_converts(const Box& t, const UExprBox& want) {
    UExprBox got = convert(t);
    // The failure is already recorded by convert, and there is nothing to dereference.
    if (!got.get()) return;
    EXPECT_EQ(*got, *want) << debug_text(*t) << "\n got  " << ast::to_string(*got) << "\n want "
                           << ast::to_string(*want);
}

// An integral double becomes an integer literal when its magnitude is at most 2^63. The largest
// int64_t is 2^63 - 1, so 2^63 itself is clamped to it, while -2^63 is exactly the smallest value.
// 1e19 lies above the limit and stays a float, as do fractions and infinities, and -0.0 becomes
// plain 0.
TEST(TermToExpression, ScalarsBecomeIntegersWhenIntegralWithin2To63) {
    constexpr double two_63 = 9223372036854775808.0;
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        double x;
        UExprBox want;
    };
    const std::vector<Case> cases = {
        {3.0, lit(3)},
        {2.5, flit(2.5)},
        {-0.0, lit(0)},
        {-7.0, lit(-7)},
        {two_63, lit(std::numeric_limits<int64_t>::max())},
        {-two_63, lit(std::numeric_limits<int64_t>::min())},
        {1e19, flit(1e19)},
        {inf, flit(inf)},
        {-inf, flit(-inf)},
    };
    for (const Case& c : cases) {
        UExprBox got = convert(num(c.x));
        ASSERT_TRUE(got.get());
        // The kind of literal is compared before the value, so the test does not depend on whether
        // equality tells the integer 3 from the float 3.0.
        EXPECT_EQ(got->inner.get_if<UExpr::Literal>()->literal.inner.kind(),
                  c.want->inner.get_if<UExpr::Literal>()->literal.inner.kind())
            << c.x;
        EXPECT_EQ(*got, *c.want) << c.x;
    }
}

// Gives the plain form of each row, mostly with free variables as operands. Several term shapes
// can lead to one family of expressions: Min called with one argument is a fold, while the binary
// operator Min is a numeric operation on two operands. The set operators Intersect and Union come
// back as the logical And and Or.
TEST(TermToExpression, EveryNodeAndOperatorRow) {
    using ast::DictOpKind;
    using ast::UnaryNumericOp;
    using ast::BinaryNumericOp;
    using ast::BinaryLogicalOp;
    using ast::ComparisonOp;
    // Three different names make the operand order visible, because a swapped pair gives another
    // tree. It matters for GenDict, whose term holds the value first and the key set second, the
    // reverse of the builder's order.
    const Box a = fv("a"), b = fv("b"), c = fv("c");
    struct Case {
        Box term;
        UExprBox want;
    };
    // Nothing is accepted here where a part is optional, as in the slice bounds, which become
    // nullopt. In a place that needs a value it is an error, as the table of malformed terms
    // shows.
    const std::vector<Case> cases = {
        {fv("N"), var("N")},
        {str("s"), slit("s")},
        {term<PlainExt>(E::Bool{true}), blit(true)},
        {tup({}), tuple({})},
        {tup({a, num(1)}), tuple({var("a"), lit(1)})},
        {lst({a, b}), list({var("a"), var("b")})},
        {term<PlainExt>(E::Slice{nothing(), a, nothing()}), slice(std::nullopt, var("a"))},
        {term<PlainExt>(E::Slice{a, nothing(), nothing()}), slice(var("a"), std::nullopt)},
        {term<PlainExt>(E::App{a, b}), app(var("a"), var("b"))},
        {term<PlainExt>(E::Subscript{a, {b, num(2)}, ast::Rc<ast::NoExt>(ast::NoExt{})}),
         sub(var("a"), {var("b"), lit(2)})},
        {term<PlainExt>(E::Sig{t_float(), a}), sig(var("a"), u_float())},
        {term<PlainExt>(E::Fold{OverloadedFoldOp::Prod, {}, a, ast::Rc<ast::NoExt>(ast::NoExt{})}),
         fold(OverloadedFoldOp::Prod, var("a"))},
        {term<PlainExt>(E::TensorFold{OverloadedFoldOp::Sum, a, {num(0), num(2)}, ast::Rc<ast::NoExt>(ast::NoExt{})}),
         fold_axes(OverloadedFoldOp::Sum, var("a"), std::vector<uint64_t>{0, 2})},
        // An empty axis list stays a present, empty list.
        {term<PlainExt>(E::TensorFold{OverloadedFoldOp::Max, a, {}, ast::Rc<ast::NoExt>(ast::NoExt{})}),
         fold_axes(OverloadedFoldOp::Max, var("a"), std::vector<uint64_t>{})},
        {call(MP::Shape, {a}), shape(var("a"))},
        {call(MP::LenAt, {a, num(1)}), len_at(var("a"), 1)},
        {call(MP::Sum, {a}), fold(OverloadedFoldOp::Sum, var("a"))},
        {call(MP::Min, {a}), fold(OverloadedFoldOp::Min, var("a"))},
        {call(MP::Max, {a}), fold(OverloadedFoldOp::Max, var("a"))},
        {call(MP::Roll, {a, b}), roll(var("a"), var("b"), std::nullopt)},
        {call(MP::Roll, {a, b, num(1)}), roll(var("a"), var("b"), 1)},
        {call(MP::Rows, {a}), rows(var("a"))},
        {call(MP::Indices, {a}), indices(var("a"))},
        {call(MP::Neg, {a}), neg(var("a"))},
        {call(MP::Sqrt, {a}), unary(UnaryNumericOp::Sqrt, var("a"))},
        {call(MP::Log10, {a}), unary(UnaryNumericOp::Log10, var("a"))},
        {call(MP::Floor, {a}), unary(UnaryNumericOp::Floor, var("a"))},
        {call(MP::Not, {a}), not_(var("a"))},
        {call(MP::IterCategoryLabels, {str("L")}), labels("L")},
        {call(MP::CategoryLabelCount, {str("L")}), label_count("L")},
        {call(MP::Stream, {a}), to_stream(var("a"))},
        {call(MP::Unique, {a}), unique(var("a"))},
        {call(MP::Enumerate, {a}), enumerate(var("a"))},
        {call(MP::NDEnumerate, {a}), ndenumerate(var("a"))},
        {call(MP::Map, {a, b}), map(var("a"), var("b"))},
        {call(MP::FlatMap, {a, b}), flat_map(var("a"), var("b"))},
        {call(MP::Filter, {a, b}), filter(var("a"), var("b"))},
        {call(MP::GenArray, {a, b, c}), gen_array(var("a"), {var("b"), var("c")})},
        // Arguments after the key set are dropped unconverted, even without a model form.
        {call(MP::GenDict, {a, b, nothing()}), gen_dict(var("b"), var("a"))},
        {call(MP::Range, {a}), range_to(var("a"))},
        {call(MP::Range, {a, b}),
         bx(UExpr::Range{ast::RangeSpec<ast::UntypedPhase>{
                             ast::RangeSpec<ast::UntypedPhase>::FromTo{var("a"), var("b")}},
                         {}})},
        {call(MP::Range, {a, b, c}), range3(var("a"), var("b"), var("c"))},
        {call(MP::DictKeys, {a}), dict_op(DictOpKind::Keys, var("a"))},
        {call(MP::DictValues, {a}), dict_op(DictOpKind::Values, var("a"))},
        {call(MP::DictItems, {a}), dict_op(DictOpKind::Items, var("a"))},
        {bin(a, MB::Min, b), binop(BinaryNumericOp::Min, var("a"), var("b"))},
        {bin(a, MB::Max, b), binop(BinaryNumericOp::Max, var("a"), var("b"))},
        {bin(a, MB::Pow, b), binop(BinaryNumericOp::Pow, var("a"), var("b"))},
        {bin(a, MB::Diff, b), logic(BinaryLogicalOp::Diff, var("a"), var("b"))},
        {bin(a, MB::Intersect, b), logic(BinaryLogicalOp::And, var("a"), var("b"))},
        {bin(a, MB::Union, b), logic(BinaryLogicalOp::Or, var("a"), var("b"))},
        {bin(a, MB::Leq, b), cmp(ComparisonOp::Leq, var("a"), var("b"))},
        {bin(a, MB::Gt, b), cmp(ComparisonOp::Gt, var("a"), var("b"))},
        {bin(a, MB::Neq, b), cmp(ComparisonOp::Neq, var("a"), var("b"))},
    };
    // A row that fails records its failure and the loop goes on, so one run reports each broken
    // row.
    for (const Case& c : cases) expect_converts(c.term, c.want);
}

TEST(TermToExpression, DictEntriesKeepTheFirstPlaceAndTheLastValue) {
    using Pair = TVExprPair<PlainExt>;
    // The key k occurs twice, with 1 and then 3, and j stands between them. The result has two
    // entries: k stays in front of j but carries 3.
    Box d = term<PlainExt>(E::Dict{{Pair{fv("k"), num(1)}, Pair{fv("j"), num(2)}, Pair{fv("k"), num(3)}}});
    UExprBox got = convert(d);
    ASSERT_TRUE(got.get());
    EXPECT_EQ(*got, *dict({{var("k"), lit(3)}, {var("j"), lit(2)}}));
    // Looks at the stored entries directly, so the check on the order does not depend on whether
    // dictionary equality takes order into account.
    auto& entries = got->inner.get_if<UExpr::Dict>()->entries;
    EXPECT_EQ(*entries.begin()->first, *var("k"));
    // The key of an entry converts before its value.
    Box both_fail = term<PlainExt>(E::Dict{{Pair{nothing(), tup({call(MP::Sum, {})})}}});
    // The value alone would give the arity error of sum, with 1 argument wanted and 0 given.
    // Getting the error of Nothing instead shows that the key was converted first.
    EXPECT_EQ(failure(both_fail), ZCE(ZCE::NothingOnNonOptional{}));
}

// Each row wants the exact error, including its texts and counts. Rows with two faults fix the
// order: adding Nothing to an empty sum reports the Nothing on the left, and with a good left
// operand the error of sum appears. Range takes one to three arguments and names 3 as the wanted
// count both for none and for four.
TEST(TermToExpression, MalformedTermsGiveTheErrorOfTheFirstFailingPlace) {
    const Box a = fv("a");
    struct Case {
        Box term;
        ZCE want;
    };
    // Held in a variable because its row needs the same term twice, as the argument and as the
    // text expected in the error.
    const Box scalar_text = num(1);
    const std::vector<Case> cases = {
        {call(MP::Map, {a}), ZCE::ArityMismatch{"map", 2, 1}},
        {call(MP::Sum, {}), ZCE::ArityMismatch{"sum", 1, 0}},
        {call(MP::Exp, {a, a}), ZCE::ArityMismatch{"op", 1, 2}},
        {call(MP::NDEnumerate, {a, a}), ZCE::ArityMismatch{"n_d_enumerate", 1, 2}},
        {call(MP::Range, {a, a, a, a}), ZCE::ArityMismatch{"range", 3, 4}},
        {call(MP::Range, {}), ZCE::ArityMismatch{"range", 3, 0}},
        {call(MP::Roll, {a}), ZCE::ArityMismatch{"roll", 2, 1}},
        {call(MP::GenDict, {a}), ZCE::ArityMismatch{"genarray", 2, 1}},
        {call(MP::GenArray, {a}), ZCE::ArityMismatch{"genarray", 2, 1}},
        {call(MP::DictItems, {}), ZCE::ArityMismatch{"Items", 1, 0}},
        // Arities are checked before any argument converts.
        {call(MP::Filter, {nothing()}), ZCE::ArityMismatch{"filter", 2, 1}},
        {call(MP::LenAt, {a, str("x")}), ZCE::ArityMismatch{"len_at", 2, 2}},
        // The axis is read before the array converts.
        {call(MP::LenAt, {nothing(), num(-1)}), ZCE::TypeMismatch{"natural number literal", "-1"}},
        {call(MP::LenAt, {a, num(1.5)}), ZCE::TypeMismatch{"natural number literal", "1.5"}},
        {call(MP::IterCategoryLabels, {scalar_text}), ZCE::TypeMismatch{"string literal", debug_text(*scalar_text)}},
        {call(MP::CategoryLabelCount, {a}), ZCE::TypeMismatch{"string literal", debug_text(*a)}},
        {call(MP::Roll, {a, a, str("x")}), ZCE::TypeMismatch{"natural number literal", debug_text(*str("x"))}},
        // ...but the roll axis only after the array and the offset.
        {call(MP::Roll, {nothing(), a, str("x")}), ZCE::NothingOnNonOptional{}},
        {term<PlainExt>(E::TensorFold{OverloadedFoldOp::Sum, a, {num(0), str("x")}, ast::Rc<ast::NoExt>(ast::NoExt{})}),
         ZCE::UnexpectedTerm{"Scalar", debug_text(*str("x"))}},
        {term<PlainExt>(E::TensorFold{OverloadedFoldOp::Sum, a, {num(2.5)}, ast::Rc<ast::NoExt>(ast::NoExt{})}),
         ZCE::TypeMismatch{"natural number literal", "2.5"}},
        {tup({a, nothing()}), ZCE::NothingOnNonOptional{}},
        {bin(nothing(), MB::Add, call(MP::Sum, {})), ZCE::NothingOnNonOptional{}},
        {bin(a, MB::Add, call(MP::Sum, {})), ZCE::ArityMismatch{"sum", 1, 0}},
        // A signature's body converts before its type.
        {term<PlainExt>(E::Sig{t_other("abc"), nothing()}), ZCE::NothingOnNonOptional{}},
        {term<PlainExt>(E::Sig{t_other("abc"), a}), ZCE::UnexpectedType{"TVType::Other(abc)"}},
        {tlam(lst({v("a")}), a), ZCE::UnexpectedTerm{"pattern (Var or Tuple)", debug_text(*lst({v("a")}))}},
        {tlam(tup({v("a"), tup({num(1)})}), a), ZCE::UnexpectedTerm{"pattern (Var or Tuple)", debug_text(*num(1))}},
        {tlam(v("a"), v("a"), t_other("h")), ZCE::UnexpectedType{"TVType::Other(h)"}},
        // The pattern converts before the body.
        {tlam(num(1), nothing()), ZCE::UnexpectedTerm{"pattern (Var or Tuple)", debug_text(*num(1))}},
        {setc(nothing(), {}), ZCE::UnexpectedTerm{"at least one condition", "empty conditions"}},
        {setc(a, {such(a), belong(v("i"), a)}),
         ZCE::UnexpectedTerm{"first condition to be BelongTo", debug_text(such(a))}},
        {setc(a, {belong(v("i"), nothing())}), ZCE::NothingOnNonOptional{}},
    };
    for (const Case& c : cases) EXPECT_EQ(failure(c.term), c.want) << debug_text(*c.term);
    // The table compares the fields of the errors; this checks the sentence that message() builds
    // from them, with the expected text before the actual one.
    EXPECT_EQ(ZCE(ZCE::TypeMismatch{"natural number literal", "-1"}).message(),
              "Internal error: type mismatch in the e-graph engine: expected natural number literal, got -1.");
}

// Accepts integral values from 0 up to but not including 2^64. This range is wider than that of
// scalar expressions: 1e19 is a valid natural number here, although as a scalar it stays a float.
// A value that is integral but too large gets its own message about the range; fractions,
// negatives, infinity and NaN share the shorter one.
TEST(TermToExpression, NaturalNumbersFromFloats) {
    const double two_64 = 18446744073709551616.0;
    struct Case {
        double x;
        std::optional<uint64_t> want;
        const char* expected;
        const char* actual;
    };
    // Doubles just below 2^64 are 2048 apart, so nextafter gives 2^64 - 2048, which is
    // 18446744073709549568 and the largest double accepted. The text for 2^64 ends in zeros
    // because only the digits needed to identify the double are printed, padded to full length.
    const std::vector<Case> cases = {
        {0.0, 0, "", ""},
        {-0.0, 0, "", ""},
        {1e19, 10000000000000000000ull, "", ""},
        {std::nextafter(two_64, 0.0), 18446744073709549568ull, "", ""},
        // 2^64 has no unsigned 64-bit value: refused, not rounded down.
        {two_64, std::nullopt, "natural number literal within usize range", "18446744073709552000"},
        {1e30, std::nullopt, "natural number literal within usize range", "1000000000000000000000000000000"},
        {2.5, std::nullopt, "natural number literal", "2.5"},
        {-1.0, std::nullopt, "natural number literal", "-1"},
        {std::numeric_limits<double>::infinity(), std::nullopt, "natural number literal", "inf"},
        {std::nan(""), std::nullopt, "natural number literal", "NaN"},
    };
    for (const Case& c : cases) {
        auto r = natural_from_f64(c.x);
        // The two texts are left empty in the rows with a wanted value, since they are read only
        // for refusals. The ASSERT comes before the result is opened, because a failed result
        // holds no value.
        if (c.want) {
            ASSERT_TRUE(r.ok()) << c.x;
            EXPECT_EQ(*r, *c.want);
        } else {
            ASSERT_FALSE(r.ok()) << c.x;
            EXPECT_EQ(r.error(), ZCE(ZCE::TypeMismatch{c.expected, c.actual}));
        }
    }
}

// The node must hold a lambda, as it is opened without a check. A pattern that is not a single
// bound variable, or one without a hint, gives the empty symbol.
Symbol hint_of(const UExprBox& lam_node) {
    const auto* p = lam_node->inner.get_if<UExpr::Lam>()->pattern.inner.get_if<UPattern::BVar>();
    return p && p->name_hint ? p->name_hint->inner.name : Symbol();
}

// A pattern leaf that carries a name but binds nothing. The conversion produces it when one name
// occurs twice in the same pattern.
ULocatedPattern pfree(const char* name) { return ast::located(UPattern(UPattern::FVar{Symbol(name), {}})); }

// Binders are numbered from left to right through nested tuples, so (a, (b, c)) gets positions 0,
// 1 and 2. A use is written bvar(depth, position), where depth counts the lambdas outward from the
// innermost: c in that body is bvar(0, 2), and an x bound one lambda further out is bvar(1, 0).
TEST(TermToExpression, LambdasAreRebuiltFromNames) {
    struct Case {
        const char* what;
        Box term;
        UExprBox want;
    };
    // Two variables are the same only if name, suffix and nonce all agree. With x bound under
    // nonce 1 outside and nonce 2 inside, both uses find their own lambda, while the x with suffix
    // 5 matches neither and stays free as x_5_1.
    const std::vector<Case> cases = {
        {"one variable", tlam(v("i", 17), v("i", 17)), lam(pvar(0), bvar(0, 0))},
        {"nested tuple pattern", tlam(tup({v("a"), tup({v("b"), v("c")})}), tup({v("c"), v("b"), v("a")})),
         lam(ptuple({pvar(0), ptuple({pvar(1), pvar(2)})}), tuple({bvar(0, 2), bvar(0, 1), bvar(0, 0)}))},
        {"a name bound twice binds nothing", tlam(tup({v("a"), v("a")}), v("a")),
         lam(ptuple({pfree("a_0_0"), pfree("a_0_0")}), var("a_0_0"))},
        {"outer variable seen from an inner lambda",
         tlam(v("x"), tlam(v("y"), bin(v("x"), MB::Add, v("y")))),
         lam(pvar(0), lam(pvar(0), add(bvar(1, 0), bvar(0, 0))))},
        {"the inner binder shadows an equal variable", tlam(v("x", 1), tlam(v("x", 1), v("x", 1))),
         lam(pvar(0), lam(pvar(0), bvar(0, 0)))},
        {"variables apart by nonce or suffix stay apart",
         tlam(v("x", 1), tlam(v("x", 2), tup({v("x", 1), v("x", 2), v("x", 1, 5)}))),
         lam(pvar(0), lam(pvar(0), tuple({bvar(1, 0), bvar(0, 0), var("x_5_1")})))},
        {"a dangling variable stays free", tlam(v("i"), v("__dangling_bvar_3")),
         lam(pvar(0), var("__dangling_bvar_3_0_0"))},
        {"negative nonces keep their sign", v("i", -17), var("i_0_-17")},
        {"a type hint comes back", tlam(v("i"), v("i"), t_float()), lam(pvar(0), bvar(0, 0), u_float())},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        expect_converts(c.term, c.want);
    }
    // The pattern keeps the mangled name as its display hint.
    EXPECT_EQ(hint_of(convert(tlam(v("i", 17), v("i", 17)))), Symbol("i_0_17"));
}

// The chain carries one element per combination of the variables bound so far: the bare value for
// a single variable, a flat tuple for several. A later generator is a flat_map over the chain
// whose inner map appends the new variables, a condition is a filter over it, and a let is a
// generator over a list of one. The body becomes a final map over the whole chain.
TEST(TermToExpression, ComprehensionsBecomeMapsOverFlatMapAndFilterChains) {
    const Box x = v("x"), y = v("y"), z = v("z");
    struct Case {
        const char* what;
        Box term;
        UExprBox want;
    };
    // x in A, y in B: the elements become the pairs (x, y).
    UExprBox xy = flat_map(lam(pvar(0), map(lam(pvar(0), tuple({bvar(1, 0), bvar(0, 0)})), var("B"))), var("A"));
    // The elements are pairs by now, so the filter takes them apart again: x is position 0 and y
    // is position 1, and x < y compares bvar(0, 0) with bvar(0, 1).
    UExprBox filtered = filter(lam(ptuple({pvar(0), pvar(1)}), cmp(ast::ComparisonOp::Lt, bvar(0, 0), bvar(0, 1))), xy);
    // z = x + y: a generator over a one-element list that sees x and y.
    UExprBox xyz = flat_map(lam(ptuple({pvar(0), pvar(1)}),
                                map(lam(pvar(0), tuple({bvar(1, 0), bvar(1, 1), bvar(0, 0)})),
                                    list({add(bvar(0, 0), bvar(0, 1))}))),
                            filtered);
    // A nested first element such as (x, (y, z)) costs one more map, which flattens it to (x, y,
    // z) before the body sees it; a flat element needs none. A generator without variables adds
    // nothing to the elements but still multiplies them: with two elements in A and three in B,
    // the result holds six values, each x three times.
    const std::vector<Case> cases = {
        {"one generator", setc(bin(v("i", 17), MB::Add, num(1)), {belong(v("i", 17), fv("S"))}),
         map(lam(pvar(0), add(bvar(0, 0), lit(1))), var("S"))},
        {"a fold over conditions",
         term<PlainExt>(E::Fold{OverloadedFoldOp::Sum, {belong(x, fv("S"))}, x, ast::Rc<ast::NoExt>(ast::NoExt{})}),
         fold(OverloadedFoldOp::Sum, map(lam(pvar(0), bvar(0, 0)), var("S")))},
        {"a filter right after the first generator", setc(x, {belong(x, fv("A")), such(bin(x, MB::Gt, num(0)))}),
         map(lam(pvar(0), bvar(0, 0)), filter(lam(pvar(0), cmp(ast::ComparisonOp::Gt, bvar(0, 0), lit(0))), var("A")))},
        {"generators, a filter and a let",
         setc(bin(bin(x, MB::Add, y), MB::Add, z),
              {belong(x, fv("A")), belong(y, fv("B")), such(bin(x, MB::Lt, y)), let(z, bin(x, MB::Add, y))}),
         map(lam(ptuple({pvar(0), pvar(1), pvar(2)}), add(add(bvar(0, 0), bvar(0, 1)), bvar(0, 2))), xyz)},
        {"a tuple element binds its variables in order",
         setc(tup({y, x}), {belong(tup({x, term<PlainExt>(E::Sig{t_float(), y})}), fv("P"))}),
         map(lam(ptuple({pvar(0), pvar(1)}), tuple({bvar(0, 1), bvar(0, 0)})), var("P"))},
        // The rebound x moves to the end; the new source still sees the old x.
        {"a variable bound again",
         setc(x, {belong(x, fv("A")), belong(x, term<PlainExt>(E::App{fv("B"), x}))}),
         map(lam(pvar(0), bvar(0, 0)),
             flat_map(lam(pvar(0), map(lam(pvar(0), bvar(0, 0)), app(var("B"), bvar(0, 0)))), var("A")))},
        // Nested elements are taken apart by their own shape, then carried as flat tuples.
        {"a nested first element",
         setc(tup({x, y, z}), {belong(tup({x, tup({y, z})}), fv("S"))}),
         map(lam(ptuple({pvar(0), pvar(1), pvar(2)}), tuple({bvar(0, 0), bvar(0, 1), bvar(0, 2)})),
             map(lam(ptuple({pvar(0), ptuple({pvar(1), pvar(2)})}), tuple({bvar(0, 0), bvar(0, 1), bvar(0, 2)})),
                 var("S")))},
        {"a nested later element",
         setc(z, {belong(x, fv("A")), belong(tup({y, tup({z})}), fv("B"))}),
         map(lam(ptuple({pvar(0), pvar(1), pvar(2)}), bvar(0, 2)),
             flat_map(lam(pvar(0), map(lam(ptuple({pvar(0), ptuple({pvar(1)})}), tuple({bvar(1, 0), bvar(0, 0), bvar(0, 1)})),
                                       var("B"))),
                      var("A")))},
        {"a generator without variables repeats the elements",
         setc(x, {belong(x, fv("A")), belong(num(1), fv("B"))}),
         map(lam(pvar(0), bvar(0, 0)), flat_map(lam(pvar(0), map(lam(ptuple({}), bvar(1, 0)), var("B"))), var("A")))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        expect_converts(c.term, c.want);
    }
}

TEST(TermToExpression, ComprehensionBinderNamesAndFirstFailure) {
    // Calls the step for the conditions directly, without a body. It returns the mangled names in
    // binding order, the pattern that takes an element apart, and the source expression to iterate
    // over.
    auto binder = comprehension_to_expression(std::vector<Cond>{belong(tup({v("i", 17), v("j", 17)}), fv("S"))});
    ASSERT_TRUE(binder.ok());
    EXPECT_EQ(binder->names, (std::vector<Symbol>{Symbol("i_0_17"), Symbol("j_0_17")}));
    EXPECT_EQ(binder->pattern, ptuple({pvar(0), pvar(1)}));
    // The pair is already flat and there is no further condition, so the source is the set itself
    // with no map around it.
    EXPECT_EQ(*binder->source, *var("S"));
    // The second of four later conditions fails; the third and fourth are never converted.
    std::vector<Cond> conditions = {belong(v("i"), fv("S")), belong(v("j"), fv("S")),
                                    such(call(MP::Sum, {})), let(v("k"), nothing()),
                                    such(call(MP::Map, {}))};
    // The let would give the error of Nothing, and the last condition an arity error of map with 2
    // wanted and 0 given. The error of sum therefore shows that conversion stopped at the second
    // of the later conditions.
    EXPECT_EQ(comprehension_to_expression(conditions).error(), ZCE(ZCE::ArityMismatch{"sum", 1, 0}));
}

TEST(TermToExpression, PatternNamesAndNamesNotInASet) {
    // The walk goes through tuples, lists and signatures from left to right and skips the number.
    // It is more lenient than the conversion of a lambda pattern, which refuses lists and numbers,
    // and it reports a name as often as it occurs.
    Box p = tup({lst({v("a"), term<PlainExt>(E::Sig{t_float(), v("b")})}), v("a"), num(1), v("c", 2, 1)});
    EXPECT_EQ(tv_pattern_var_names(*p),
              (std::vector<Symbol>{Symbol("a_0_0"), Symbol("b_0_0"), Symbol("a_0_0"), Symbol("c_1_2")}));
    EXPECT_TRUE(tv_pattern_var_names(*num(1)).empty());
    const std::vector<Symbol> list = {Symbol("a"), Symbol("b"), Symbol("a"), Symbol("c")};
    // Both occurrences of a are removed and the rest keeps its order. Duplicates are not
    // collapsed: with an empty set, the next check gets the list back unchanged, with a in it
    // twice.
    EXPECT_EQ(names_not_in_set(list, std::vector<Symbol>{Symbol("a")}), (std::vector<Symbol>{Symbol("b"), Symbol("c")}));
    EXPECT_EQ(names_not_in_set(list, {}), list);
}

// Watch the order of fields: the engine's dictionary types hold the value type first and the key
// type second, and the model types hold them the other way round. A literal string type drops
// repeated variants, so a, b, a comes back as a and b.
TEST(TermToExpression, TypesComeBackVariantByVariant) {
    using AD = ArrayDim<PlainExt>;
    using Spec = ast::TensorSpec<ast::UntypedPhase>;
    using JSpec = ast::JaggedSpec<ast::UntypedPhase>;
    const TBox str_t = ty(T::String{});
    // The second dimension is AtMost in a jagged array and Fixed in a regular one. Both come back
    // as the same specified range over n, and the choice between Jagged and Tensor follows the
    // flag.
    auto dims = [&](bool jagged) {
        std::vector<AD> shape = {AD{AD::InferredFromData{}},
                                 jagged ? AD{AD::AtMost{ty(T::RangeNat{fv("n")})}} : AD{AD::Fixed{ty(T::RangeNat{fv("n")})}}};
        return ty(T::ArrayLike{t_float(), std::move(shape), jagged});
    };
    // One wanted shape serves both array rows, with a dimension inferred from data followed by one
    // given by a range.
    std::deque<ast::DimensionSpec<ast::UntypedPhase>> shape = {ast::InferredFromData{},
                                                               ast::Specified<ast::UntypedPhase>{u_range(var("n"))}};
    struct Case {
        TBox type;
        UTypeBox want;
    };
    const std::vector<Case> cases = {
        {ty(T::Bool{}), ut(UType::Bool{})},
        {ty(T::LiteralString{{"a", "b", "a"}}),
         ut(UType::LiteralString{ast::located(ast::Variants({Symbol("a"), Symbol("b")}))})},
        {ty(T::CategoryLabel{"L"}), ut(UType::CategoryLabel{ast::located(Symbol("L"))})},
        {ty(T::Scalar{ast::ScalarKind::Integer, ast::Stage::Dynamic}), u_scalar(ast::Stage::Dynamic, ast::ScalarKind::Integer)},
        {ty(T::TotalDict{t_float(), str_t}), ut(UType::TotalDict{ut(UType::String{}), u_float()})},
        {ty(T::PartialDict{t_float(), str_t}), ut(UType::PartialDict{ut(UType::String{}), u_float()})},
        {dims(false), ut(UType::Tensor{Spec{shape, u_float()}})},
        {dims(true), ut(UType::Jagged{JSpec{shape, u_float()}})},
        {ty(T::Tuple{{t_float(), str_t}}), u_tuple({u_float(), ut(UType::String{})})},
        {ty(T::Stream{t_float()}), ut(UType::Stream{u_float()})},
        {ty(T::Arrow{t_float(), str_t}), u_arrow(u_float(), ut(UType::String{}))},
        {ty(T::Comparison{t_float(), str_t}), ut(UType::Comparison{u_float(), ut(UType::String{})})},
        {ty(T::ElementOf{tlam(v("i"), v("i"))}), u_element_of(lam(pvar(0), bvar(0, 0)))},
        {ty(T::Slice{}), ut(UType::Slice{})},
        {ty(T::Bottom{}), ut(UType::Bottom{})},
    };
    // The result wraps a box, hence the double dereference below, and it may only be opened once
    // ok() holds.
    for (const Case& c : cases) {
        auto got = tv_type_to_type(*c.type);
        ASSERT_TRUE(got.ok()) << debug_text(*c.type) << ": " << got.error().debug();
        EXPECT_EQ(**got, *c.want) << debug_text(*c.type);
    }
    // Keys convert before values; dimensions after the element.
    EXPECT_EQ(tv_type_to_type(*ty(T::TotalDict{t_other("v"), t_other("k")})).error(), ZCE(ZCE::UnexpectedType{"TVType::Other(k)"}));
    // The only dimension has Nothing as its size. Paired with a bad element type, the element's
    // error is reported; with a good element type, the dimension's own error comes through.
    std::vector<AD> bad = {AD{AD::Fixed{ty(T::RangeNat{nothing()})}}};
    EXPECT_EQ(tv_type_to_type(*ty(T::ArrayLike{t_other("e"), bad, false})).error(), ZCE(ZCE::UnexpectedType{"TVType::Other(e)"}));
    EXPECT_EQ(tv_type_to_type(*ty(T::ArrayLike{t_float(), bad, false})).error(), ZCE(ZCE::NothingOnNonOptional{}));
}

// Covers three shapes that break a naive recursive conversion: long chains that would exhaust the
// call stack, shared subterms that would be visited exponentially often, and comprehensions nested
// through their sets.
TEST(TermToExpression, DeepAndWidelySharedTermsConvertWithoutRecursion) {
    constexpr size_t kDepth = 100'000;
    Box chain = fv("x");
    UExprBox want = var("x");
    // The term and the wanted expression grow in step, each wrapping the previous one as its left
    // operand, so x ends up 100,000 levels below the top in both.
    for (size_t i = 0; i < kDepth; ++i) {
        chain = bin(std::move(chain), MB::Add, num(1));
        want = add(std::move(want), lit(1));
    }
    UExprBox got = convert(chain);
    ASSERT_TRUE(got.get());
    EXPECT_EQ(*got, *want);
    // A malformed leaf at the bottom of the chain is reported, not crashed on.
    Box bad = nothing();
    for (size_t i = 0; i < kDepth; ++i) bad = tup({std::move(bad)});
    EXPECT_EQ(failure(bad), ZCE(ZCE::NothingOnNonOptional{}));
    // e = e + e, 64 times: every shared subterm converts once.
    Box shared = fv("e");
    // Each step uses the same box for both operands. The term has 65 distinct nodes but would
    // unfold into 2^64 leaves, so a conversion without a memory of finished subterms would not end
    // in practice.
    for (int i = 0; i < 64; ++i) shared = bin(shared, MB::Mul, shared);
    UExprBox wide = convert(shared);
    ASSERT_TRUE(wide.get());
    const auto* top = wide->inner.get_if<UExpr::OverloadedBinaryNumeric>();
    ASSERT_NE(top, nullptr);
    // Compares pointers: both operands must be the same node, which shows that the sharing
    // survives into the result. It also avoids walking the unfolded tree.
    EXPECT_EQ(top->lhs.get(), top->rhs.get());
    // Comprehensions nested through their sets convert through stack segments.
    Box nested = fv("S");
    // Each level draws i from the comprehension built before it, so the depth lies in the sources
    // and not in the bodies. All levels use an equal variable, and each body refers to the binder
    // of its own level.
    for (size_t i = 0; i < 20'000; ++i) nested = setc(v("i"), {belong(v("i"), nested)});
    EXPECT_TRUE(convert(nested).get());
}

}  // namespace
}  // namespace tovelin::engine::from_term_test
