// Lowering function terms into exchange-format functions: coefficient rules, sums, products, powers.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <optional>
#include <random>
#include <string_view>

#include "ast/conversion_error.h"
#include "common/internal_error.h"
#include "compiler/values/function_term.h"
#include "compiler/values/linear_row.h"
#include "vesk/function.h"

namespace tovelin::compiler::function_lowering_test {
namespace {

using F = FunctionTerm;
using model::Number;
using Op = ast::BinaryNumericOp;
using U = ast::UnaryNumericOp;

F var(uint64_t id) { return F::variable(id); }
F c(int64_t v) { return F::constant(Number::integer(v)); }
F cf(double v) { return F::constant(Number::floating(v)); }
F un(U op, F t) { return F::Unary{op, std::make_shared<const F>(std::move(t))}; }
F bin(Op op, F a, F b) { return F::assoc(op, std::move(a), std::move(b)); }
F list(AssocOpKind k, std::vector<F> terms) { return F::AssocOp{k, std::move(terms)}; }

const char* kind_word(vesk::Function::Kind k) {
    switch (k) {
        case vesk::Function::Kind::Zero: return "Zero";
        case vesk::Function::Kind::Constant: return "Constant";
        case vesk::Function::Kind::Linear: return "Linear";
        case vesk::Function::Kind::Quadratic: return "Quadratic";
        case vesk::Function::Kind::Polynomial: return "Polynomial";
    }
    return "?";
}

//! "Linear: 2*x1 + 3", or the error's message.
std::string lowered(const F& t) {
    auto r = t.to_vesk_function();
    if (!r) return "error: " + r.error().message();
    return std::string(kind_word(r->kind())) + ": " + r->text();
}

const std::string kNotConstant =
    "error: Could not convert value from an expression containing decision variables to a constant coefficient";
const std::string kConstantZero = "error: Could not convert value from the constant zero to a non-zero coefficient";
std::string coefficient(const char* what) {
    return std::string("error: Invalid coefficient for the VESK instance: ") + what +
           ".\n\nThe instance format stores each coefficient as a finite, non-zero number.\n\nPossible fix: look for "
           "NaN or infinite values in the instance data, and for constant parts of the model's expressions that "
           "evaluate to NaN, infinity, or exactly zero.";
}

TEST(FunctionLowering, Cases) {
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char* name;
        F term;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"variable", var(7), "Linear: x7"},
        {"integer zero", c(0), "Zero: 0"},
        {"tiny float is zero", cf(1e-17), "Zero: 0"},
        {"float at the threshold is kept", cf(2.220446049250313e-16), "Constant: 0.0000000000000002220446049250313"},
        {"float constant", cf(2.5), "Constant: 2.5"},
        {"infinite constant", cf(inf), coefficient("the coefficient is infinite")},
        {"negated variable", un(U::Neg, var(3)), "Linear: -x3"},
        {"negated zero", un(U::Neg, c(0)), "Zero: 0"},
        {"sin of a variable", un(U::Sin, var(3)), kNotConstant},
        {"floor to zero", un(U::Floor, cf(0.5)), coefficient("the coefficient is zero")},
        {"exp of zero", un(U::Exp, c(0)), kConstantZero},
        {"sqrt of -1", un(U::Sqrt, c(-1)), coefficient("the coefficient is NaN")},
        {"ceil", un(U::Ceil, cf(2.5)), "Constant: 3"},
        {"abs", un(U::Abs, cf(-2.5)), "Constant: 2.5"},
        {"atanh", un(U::Atanh, cf(0.5)), "Constant: 0.5493061443340548"},
        {"division by a constant", bin(Op::Div, var(1), c(4)), "Linear: 0.25*x1"},
        {"division by zero", bin(Op::Div, bin(Op::Add, var(1), c(2)), c(0)), "error: Division by zero: `x1 + 2 / 0`"},
        {"division by a variable", bin(Op::Div, c(1), var(1)), kNotConstant},
        {"remainder", bin(Op::Rem, cf(7.5), c(2)), "Constant: 1.5"},
        {"remainder of variables", bin(Op::Rem, var(1), c(2)), kNotConstant},
        {"difference", bin(Op::Sub, var(1), var(1)), "Linear: 0"},
        {"square", bin(Op::Pow, var(1), c(2)), "Quadratic: x1*x1"},
        {"exponent within 1e-10", bin(Op::Pow, var(1), cf(2.00000000001)), "Quadratic: x1*x1"},
        {"fractional exponent", bin(Op::Pow, var(1), cf(2.5)), kNotConstant},
        {"negative exponent", bin(Op::Pow, var(1), c(-1)), kNotConstant},
        {"exponent past 1000", bin(Op::Pow, var(1), c(1001)), kNotConstant},
        {"exponent zero with a variable base", bin(Op::Pow, var(1), c(0)), kNotConstant},
        {"constant power", bin(Op::Pow, c(2), cf(0.5)), "Constant: 1.4142135623730951"},
        {"cube of a sum", bin(Op::Pow, bin(Op::Add, var(1), c(1)), c(3)),
         "Polynomial: x1*x1*x1 + 3*x1*x1 + 3*x1 + 1"},
        {"fast sum", list(AssocOpKind::Add, {var(1), c(3), list(AssocOpKind::Mul, {c(2), var(2), var(1)})}),
         "Quadratic: 2*x1*x2 + x1 + 3"},
        {"sum through the general road",
         list(AssocOpKind::Add, {var(1), c(3), un(U::Neg, var(4)), list(AssocOpKind::Mul, {c(2), var(2), var(1)})}),
         "Quadratic: 2*x1*x2 + x1 - x4 + 3"},
        {"cancelling sum stays linear", list(AssocOpKind::Add, {var(1), list(AssocOpKind::Mul, {c(-1), var(1)})}),
         "Linear: 0"},
        {"cancelling constants", list(AssocOpKind::Add, {c(1), c(-1)}), "Zero: 0"},
        {"cancelled term comes back", list(AssocOpKind::Add, {var(1), un(U::Neg, var(1)), var(1)}), "Linear: x1"},
        {"a zero factor drops the product", list(AssocOpKind::Add, {var(1), list(AssocOpKind::Mul, {c(0), var(2)})}),
         "Linear: x1"},
        {"a zero factor does not hide a third variable",
         list(AssocOpKind::Add, {var(1), list(AssocOpKind::Mul, {c(0), var(2), var(3), var(4)})}), "Linear: x1"},
        {"sparse ids", list(AssocOpKind::Add, {var(1) , list(AssocOpKind::Mul, {c(3), var(1u << 30)}), var(1)}),
         "Linear: 2*x1 + 3*x1073741824"},
        {"an infinite summand", list(AssocOpKind::Add, {var(1), cf(inf)}), coefficient("the coefficient is infinite")},
        {"square as a product", list(AssocOpKind::Mul, {bin(Op::Add, var(1), var(2)), bin(Op::Add, var(1), var(2))}),
         "Quadratic: x1*x1 + 2*x1*x2 + x2*x2"},
        {"product of three variables", list(AssocOpKind::Mul, {var(1), var(2), var(3)}), "Polynomial: x1*x2*x3"},
        {"max of constants", list(AssocOpKind::Max, {c(1), c(5), c(3)}), "Constant: 5"},
        {"min with a variable", list(AssocOpKind::Min, {c(1), var(1)}), kNotConstant},
        {"min with zero", list(AssocOpKind::Min, {c(1), c(0)}), kConstantZero},
    };
    for (const auto& k : cases) EXPECT_EQ(lowered(k.term), k.expected) << k.name;
}

TEST(FunctionLowering, PowerTermCap) {
    // (x1 + ... + x10) ** 1000 would have about 10^21 terms: the expansion stops at the cap.
    std::vector<F> vars;
    for (uint64_t i = 1; i <= 10; ++i) vars.push_back(var(i));
    auto r = bin(Op::Pow, list(AssocOpKind::Add, vars), c(1000)).to_vesk_function();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), (ast::ConversionError{ast::ConversionError::PowerExpansionTooLarge{1000, kMaxPowerTermPairs}}));
    EXPECT_EQ(r.error().code().text(), "E-TE0510");
    EXPECT_EQ(r.error().message(),
              "Expanding the power `** 1000` of a function of decision variables would multiply more than 10000000 "
              "pairs of terms in one step.\n\nPossible fix: introduce a decision variable for the base, or use a "
              "smaller exponent.");
    // Large exponents of small bases stay allowed.
    EXPECT_EQ(lowered(bin(Op::Pow, bin(Op::Add, var(1), var(2)), c(4))),
              "Polynomial: x1*x1*x1*x1 + 4*x1*x1*x1*x2 + 6*x1*x1*x2*x2 + 4*x1*x2*x2*x2 + x2*x2*x2*x2");
    EXPECT_EQ(lowered(bin(Op::Pow, var(1), c(1000))).substr(0, 20), "Polynomial: x1*x1*x1");
}

TEST(FunctionLowering, BrokenInvariants) {
    EXPECT_THROW((void)list(AssocOpKind::Add, {}).to_vesk_function(), InternalError);
    EXPECT_THROW((void)list(AssocOpKind::Mul, {}).to_vesk_function(), InternalError);
}

TEST(FunctionLowering, CoefficientsThatAreNotFiniteAreRefused) {
    // Products of constant factors may overflow to infinities, which opposite
    // ones would cancel to NaN: the overflow is refused where it happens.
    const double big = std::numeric_limits<double>::max();
    const double inf = std::numeric_limits<double>::infinity();
    const auto infinite = ast::from_coefficient_problem(ast::CoefficientProblem::Infinite);
    const auto nan = ast::from_coefficient_problem(ast::CoefficientProblem::NaN);
    const std::pair<F, ast::ConversionError> cases[] = {
        {list(AssocOpKind::Add, {list(AssocOpKind::Mul, {cf(big), cf(big), var(1)}),
                                 list(AssocOpKind::Mul, {cf(-big), cf(big), var(1)})}),
         infinite},
        {list(AssocOpKind::Mul, {var(1), cf(1e308), cf(10.0)}), infinite},
        {list(AssocOpKind::Add, {list(AssocOpKind::Mul, {cf(1e308), var(1)}), list(AssocOpKind::Mul, {cf(1e308), var(1)})}),
         infinite},
        {list(AssocOpKind::Mul, {list(AssocOpKind::Add, {list(AssocOpKind::Mul, {cf(1e200), var(1)}), var(2)}),
                                 list(AssocOpKind::Add, {list(AssocOpKind::Mul, {cf(1e200), var(1)}), var(2)})}),
         infinite},
        {list(AssocOpKind::Mul, {cf(0.0), cf(inf), var(1)}), nan},
        {list(AssocOpKind::Add, {c(1), list(AssocOpKind::Mul, {c(0), cf(inf)})}), nan},
    };
    for (const auto& [term, error] : cases) {
        auto r = term.to_vesk_function();
        ASSERT_FALSE(r) << r->text();
        EXPECT_EQ(r.error(), error);
        EXPECT_EQ(r.error().code().text(), "E-TE0509");
    }
    // The largest finite coefficients stay.
    EXPECT_TRUE(list(AssocOpKind::Mul, {var(1), cf(1e300), cf(10.0)}).to_vesk_function());
}

TEST(FunctionLowering, DeepChainsDoNotOverflowTheStack) {
    F t = var(0);
    for (uint64_t i = 1; i <= 200000; ++i) t = F::sub(std::move(t), var(i % 7));
    auto r = t.to_vesk_function();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->text(), "-28570*x0 - 28572*x1 - 28572*x2 - 28572*x3 - 28571*x4 - 28571*x5 - 28571*x6");
}

// ---- property: lowered functions agree with plain evaluation -------------------------------------------------

double eval_term(const F& t, const std::vector<double>& x) {
    return std::visit(
        [&](const auto& v) -> double {
            using V = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<V, F::DecVar>) {
                return x[v.id];
            } else if constexpr (std::is_same_v<V, F::Constant>) {
                return v.value.to_double();
            } else if constexpr (std::is_same_v<V, F::Unary>) {
                return -eval_term(*v.arg, x);  // the generator only negates
            } else if constexpr (std::is_same_v<V, F::NonAssocBinary>) {
                double a = eval_term(*v.lhs, x), b = eval_term(*v.rhs, x);
                return v.op == NonAssocBinaryOp::Sub ? a - b : std::pow(a, b);
            } else if constexpr (std::is_same_v<V, F::Shared>) {
                return eval_term(*v.term, x);
            } else {
                double acc = v.op == AssocOpKind::Add ? 0.0 : 1.0;
                for (const F& s : v.terms) acc = v.op == AssocOpKind::Add ? acc + eval_term(s, x) : acc * eval_term(s, x);
                return acc;
            }
        },
        t.node());
}

template <typename M>
double eval_map(const M& map, const std::vector<double>& x) {
    double total = 0;
    for (const auto& [key, c] : map) {
        double term = c.value();
        if constexpr (std::is_same_v<M, vesk::Linear>) {
            if (!key.is_constant()) term *= x[key.id.value];
        } else if constexpr (std::is_same_v<M, vesk::Quadratic>) {
            if (key.tag != vesk::QuadraticKey::Tag::Constant) term *= x[key.first.value];
            if (key.tag == vesk::QuadraticKey::Tag::Pair) term *= x[key.second.value];
        } else {
            for (auto id : key.ids()) term *= x[id.value];
        }
        total += term;
    }
    return total;
}

double eval_function(const vesk::Function& f, const std::vector<double>& x) {
    return std::visit(
        [&](const auto& v) -> double {
            using V = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<V, vesk::Zero>) {
                return 0.0;
            } else if constexpr (std::is_same_v<V, vesk::Coefficient>) {
                return v.value();
            } else {
                return eval_map(v, x);
            }
        },
        f.variant());
}

F random_term(std::mt19937_64& rng, int depth) {
    std::uniform_int_distribution<int> pick(0, depth <= 0 ? 1 : 6);
    switch (pick(rng)) {
        case 0: return var(rng() % 5);
        case 1: return c(static_cast<int64_t>(rng() % 7) - 3);
        case 2: return F::add(random_term(rng, depth - 1), random_term(rng, depth - 1));
        case 3: return F::mul(random_term(rng, depth - 1), random_term(rng, depth - 1));
        case 4: return F::sub(random_term(rng, depth - 1), random_term(rng, depth - 1));
        case 5: return un(U::Neg, random_term(rng, depth - 1));
        default: return bin(Op::Pow, random_term(rng, depth - 2), c(static_cast<int64_t>(rng() % 4)));
    }
}

TEST(FunctionLowering, RandomPolynomialsAgreeWithPlainEvaluation) {
    std::mt19937_64 rng(20261217);
    std::uniform_real_distribution<double> point(-2.0, 2.0);
    int checked = 0;
    for (int round = 0; round < 400; ++round) {
        F t = random_term(rng, 4);
        auto f = t.to_vesk_function();
        if (!f) {
            // Only unfolded powers with exponent 0 may fail (their exponent lowers to Zero).
            const std::string m = "error: " + f.error().message();
            EXPECT_TRUE(m == kNotConstant || m == kConstantZero) << t.debug();
            continue;
        }
        for (int k = 0; k < 3; ++k) {
            std::vector<double> x(5);
            for (double& v : x) v = point(rng);
            double expected = eval_term(t, x);
            EXPECT_NEAR(eval_function(*f, x), expected, 1e-7 * (1 + std::fabs(expected))) << t.debug();
        }
        ++checked;
    }
    EXPECT_GT(checked, 200);
}

TEST(FunctionLowering, SharedTermsAreLoweredOnce) {
    // x1 + 1 doubled 64 times as shared nodes: the function of 2^64 copies.
    F e = F::share(F::add(var(1), c(1)));
    for (int i = 0; i < 64; ++i) e = F::share(F::add(e, e));
    EXPECT_EQ(lowered(e), "Linear: 18446744073709552000*x1 + 18446744073709552000");
    // Beside other entries of a sum, and inside products and differences.
    F s = F::share(F::add(var(1), var(2)));
    const F plain = F::add(var(1), var(2));
    EXPECT_EQ(lowered(F::add(F::add(var(3), s), s)), lowered(F::add(F::add(var(3), plain), plain)));
    EXPECT_EQ(lowered(F::mul(s, s)), lowered(F::mul(plain, plain)));
    EXPECT_EQ(lowered(F::sub(s, F::mul(c(2), s))), "Linear: -x1 - x2");
    // A failure inside a shared part is the failure of the whole term.
    F bad = F::share(F::add(var(1), cf(std::numeric_limits<double>::infinity())));
    EXPECT_EQ(lowered(F::add(bad, bad)), coefficient("the coefficient is infinite"));
}

//! The ids of a function's terms in the order the instance writes them.
std::vector<uint64_t> ids_of(const vesk::Function& f) {
    std::vector<uint64_t> out;
    f.for_each_id([&](vesk::VariableID id) { out.push_back(id.value); });
    return out;
}

//! The ids of the lowered function's terms in the order the instance writes them.
std::vector<uint64_t> term_ids(const F& t) { return ids_of(*t.to_vesk_function()); }

//! The ids of `f`'s terms as a row's flat road writes them, if it takes that road.
std::optional<std::vector<uint64_t>> flat_ids(const F& f) {
    LinearRow row;
    LinearRowLowering flat;
    if (!flat.function(f, row)) return std::nullopt;
    std::vector<uint64_t> ids;
    for (const LinearRow::Term& t : row.terms()) ids.push_back(t.first.id.value);
    return ids;
}

//! s + x2 + s, shared when s is.
F held_twice(const F& s) {
    F outer = F::add(F::add(s, var(2)), s);
    return s.get_if<F::Shared>() != nullptr ? F::share(std::move(outer)) : outer;
}

TEST(FunctionLowering, ASharedEntryOrSumStandsInASumAsWrittenOut) {
    // The evaluator keeps a value it meets twice behind a Shared node; the sum
    // must not tell it from the entry, or the sum, written out twice: the same
    // terms in the same order.
    const F entry = F::mul(cf(1.5), var(2));
    const F sum = F::add(F::mul(cf(1.5), var(2)), var(1));
    for (const F& part : {entry, sum}) {
        const F shared = F::share(part);
        const F written = F::add(F::add(part, F::mul(cf(-0.25), var(0))), part);
        const F kept = F::add(F::add(shared, F::mul(cf(-0.25), var(0))), shared);
        EXPECT_EQ(term_ids(kept), term_ids(written)) << part.debug();
        EXPECT_EQ(lowered(kept), lowered(written));
    }
    // A shared product as a factor of an entry: its factors stand in its place.
    const F scaled = F::add(F::add(F::mul(cf(0.5), F::share(entry)), F::mul(cf(-0.25), var(0))),
                            F::mul(F::share(entry), cf(3)));
    const F scaled_written = F::add(F::add(F::mul(cf(0.5), entry), F::mul(cf(-0.25), var(0))), F::mul(entry, cf(3)));
    EXPECT_EQ(term_ids(scaled), term_ids(scaled_written));
    EXPECT_EQ(lowered(scaled), lowered(scaled_written));
    // A row's flat road takes a shared entry as it takes the entry written out.
    const F kept = F::add(F::add(F::share(entry), F::mul(cf(-0.25), var(0))), F::share(entry));
    const auto ids = flat_ids(kept);
    ASSERT_TRUE(ids.has_value());
    EXPECT_EQ(*ids, (std::vector<uint64_t>{0, 2}));
    EXPECT_EQ(term_ids(kept), *ids);
}

TEST(FunctionLowering, ASumHoldingASharedSumIsLoweredAsTheSumWrittenOut) {
    // s = x0 + x1 and r = x0 - 2 x1, shared or written out at every place:
    // where a sum's entry leaves the flat road, the entries are lowered and
    // added one by one, and a shared sum must add its entries where it stands
    // as the sum written out has them, not its function at once (whose terms
    // would come in another order).
    using Form = F (*)(const F& s);
    static const auto r = [] { return F::add(var(0), F::mul(cf(-2), var(1))); };
    const std::pair<const char*, Form> forms[] = {
        {"beside a difference, then under a product by a constant",
         [](const F& s) {
             F t = F::add(F::sub(s, r()), s);
             t = F::add(std::move(t), F::mul(cf(0.5), F::sub(var(2), F::mul(c(2), var(0)))));
             return F::add(std::move(t), F::mul(c(3), s));
         }},
        {"after a difference", [](const F& s) { return F::add(F::sub(var(1), var(2)), s); }},
        {"as a factor of an entry", [](const F& s) { return F::add(F::add(F::sub(var(1), var(2)), F::mul(s, cf(-1))), s); }},
        {"in a shared sum", [](const F& s) { return F::add(F::add(F::sub(var(1), var(2)), held_twice(s)), var(0)); }},
        {"in a shared sum on the flat road",
         [](const F& s) { return F::add(F::add(var(2), held_twice(s)), F::mul(cf(-1), var(0))); }},
    };
    for (const auto& [name, form] : forms) {
        SCOPED_TRACE(name);
        const F kept = form(F::share(F::add(var(0), var(1))));
        const F written = form(F::add(var(0), var(1)));
        EXPECT_EQ(term_ids(kept), term_ids(written)) << written.debug();
        EXPECT_EQ(lowered(kept), lowered(written));
        // The term written out may take a row's flat road, which writes the
        // terms of its full lowering.
        if (const auto ids = flat_ids(written)) {
            EXPECT_EQ(*ids, term_ids(kept));
        }
    }
    // A long shared sum met twice is written out too; a sum doubled 64 times
    // (SharedTermsAreLoweredOnce) keeps its parts as functions.
    std::vector<F> entries;
    for (uint64_t k = 0; k < 100'000; ++k) entries.push_back(F::mul(cf(0.5), var(3 + (k * 7919) % 5000)));
    const F long_sum = list(AssocOpKind::Add, entries);
    const F shared = F::share(long_sum);
    const F difference = F::sub(var(1), var(3));
    const F kept = F::add(F::add(difference, shared), shared);
    const F written = F::add(F::add(difference, long_sum), long_sum);
    EXPECT_EQ(term_ids(kept), term_ids(written));
}

TEST(FunctionLowering, ASharedSumInFrontOfASumComesInAsTheSumWrittenOut) {
    // b = x0 - x1 + x2 (or x2 + 0.5 x0, on the flat road), then b = b + r * b
    // + x_t: each level holds the level below in front and under a product,
    // shared or written out (2^t copies). A ratio of -1 cancels terms that
    // later entries bring back.
    for (const bool flat : {false, true}) {
        for (const double r : {0.05, -1.0}) {
            SCOPED_TRACE(::testing::Message() << "flat " << flat << " r " << r);
            F kept = flat ? F::add(var(2), F::mul(cf(0.5), var(0))) : F::add(F::sub(var(0), var(1)), var(2));
            F written = kept;
            for (uint64_t t = 0; t < 10; ++t) {
                const F b = F::share(std::move(kept));
                kept = F::add(F::add(b, F::mul(cf(r), b)), var(3 + t % 4));
                written = F::add(F::add(written, F::mul(cf(r), written)), var(3 + t % 4));
            }
            EXPECT_EQ(term_ids(kept), term_ids(written));
            EXPECT_EQ(lowered(kept), lowered(written));
        }
    }
}

TEST(FunctionLowering, ADeepChainWhoseCoefficientsOverflowIsRefused) {
    // b = b + 0.5 * b + x_t: the coefficients grow by half at each level and
    // pass the largest double after some 1 750 levels; every level above holds
    // a shared sum that does not lower, in front and under a product.
    F b = F::add(var(0), var(1));
    for (uint64_t t = 0; t < 20000; ++t) {
        const F s = F::share(std::move(b));
        b = F::add(F::add(s, F::mul(cf(0.5), s)), var(2 + t % 4));
    }
    EXPECT_EQ(lowered(b), coefficient("the coefficient is infinite"));
}

TEST(FunctionLowering, ALoweringKeptFromRowToRowLowersEachRowAsItsOwn) {
    // The rows of a family are evaluated one by one: each row's shared parts
    // are terms of its own, most of them equal to the last row's. A lowering
    // kept from row to row must give every row the function a lowering of its
    // own gives it, whichever parts the rows share, change or free.
    struct Row {
        const char* name;
        F (*row)(uint64_t i);
        uint64_t count = 120;
    };
    // x0 - x1 + x2 + 0.5 x_{3..}: off the flat road.
    static const auto base = [](double a) {
        F e = F::add(F::sub(var(0), var(1)), var(2));
        for (uint64_t k = 0; k < 40; ++k) e = F::add(std::move(e), F::mul(cf(a), var(3 + k)));
        return e;
    };
    static const auto doubled = [](F e, int n) {
        for (int k = 0; k < n; ++k) {
            const F s = F::share(std::move(e));
            e = F::add(s, s);
        }
        return e;
    };
    static const F one_term = F::share(doubled(base(0.5), 6));
    const Row rows[] = {
        {"a shared sum doubled 3 times, written out", [](uint64_t i) { return F::add(F::share(doubled(base(0.5), 3)), var(i)); }},
        {"the halves of a shared sum doubled 3 times in front of the row's entry",
         [](uint64_t i) { return F::add(doubled(base(0.5), 3), var(i)); }},
        {"a shared sum doubled 24 times, kept as functions",
         [](uint64_t i) { return F::add(F::share(doubled(base(0.5), 24)), var(i)); }},
        {"in front and behind the row's entries",
         [](uint64_t i) {
             const F s = F::share(doubled(base(0.5), 2));
             return F::add(F::add(F::sub(var(i), var(1)), s), F::mul(cf(-1), s));
         }},
        {"a shared sum that changes from row to row",
         [](uint64_t i) { return F::add(F::share(doubled(base(0.5 + static_cast<double>(i % 3)), 4)), var(i)); }},
        {"nested shared sums",
         [](uint64_t i) {
             const F s0 = F::share(base(0.25));
             const F s1 = F::share(F::add(F::add(s0, F::mul(cf(2), s0)), var(i % 4)));
             return F::add(F::sub(s1, s0), F::mul(cf(3), var(i)));
         }},
        {"rows reading different shared sums",
         [](uint64_t i) {
             F e = i % 2 == 0 ? base(0.5) : F::add(var(60), base(0.5));
             return F::add(var(i), F::share(doubled(std::move(e), 3)));
         }},
        {"one shared term read by every row", [](uint64_t i) { return F::add(var(i), one_term); }},
        {"rows sharing nothing with each other, then one term, then nothing again",
         [](uint64_t i) {
             if (i >= 40 && i < 100) return F::add(var(i), one_term);
             return F::add(F::share(doubled(base(static_cast<double>(i + 1)), 3)), var(i));
         }},
        {"a shared sum that does not lower on some rows",
         [](uint64_t i) {
             const double a = i % 3 == 0 ? std::numeric_limits<double>::infinity() : 0.5;
             return F::add(F::share(doubled(F::add(base(0.5), cf(a)), 2)), var(i));
         }},
        {"each row a large shared sum of its own, met again later",
         [](uint64_t i) {
             std::vector<F> entries;
             for (uint64_t k = 0; k < 3000; ++k) entries.push_back(F::mul(cf(static_cast<double>(i % 40 + 1)), var(k)));
             entries.push_back(F::sub(var(0), var(1)));
             return F::add(doubled(list(AssocOpKind::Add, std::move(entries)), 1), var(i));
         }},
        {"a deep chain over a sum that overflows",
         [](uint64_t i) {
             F b = F::add(var(0), var(i));
             for (uint64_t t = 0; t < 20000; ++t) {
                 const F s = F::share(std::move(b));
                 b = F::add(F::add(s, F::mul(cf(0.5), s)), var(2 + t % 4));
             }
             return b;
         },
         3},
    };
    for (const auto& [name, row, count] : rows) {
        SCOPED_TRACE(name);
        SharedLowerings kept;
        for (uint64_t i = 0; i < count; ++i) {
            const F t = row(i);
            auto own = t.to_vesk_function();
            auto from_kept = t.to_vesk_function(kept);
            ASSERT_EQ(own.ok(), from_kept.ok()) << "row " << i;
            if (!own.ok()) {
                EXPECT_EQ(from_kept.error().message(), own.error().message()) << "row " << i;
                continue;
            }
            ASSERT_EQ(from_kept->text(), own->text()) << "row " << i;
            ASSERT_EQ(ids_of(*from_kept), ids_of(*own)) << "row " << i;
        }
    }
}

TEST(FunctionLowering, ALoweringKeptFromRowToRowLetsGoOfTheSharedSumsOfEarlierRows) {
    // Rows that each read a large shared sum of their own: once the kept
    // weight has doubled, what the last row did not meet is let go, so that a
    // huge family keeps about a row's worth, not all that the rows since the
    // last drop added.
    SharedLowerings kept;
    std::vector<std::weak_ptr<const FunctionTerm>> sums;
    for (uint64_t i = 0; i < 12; ++i) {
        std::vector<F> entries;
        for (uint64_t k = 0; k < 70000; ++k) entries.push_back(F::mul(cf(static_cast<double>(i + 1)), var(k)));
        const F s = F::share(list(AssocOpKind::Add, std::move(entries)));
        sums.push_back(s.get_if<FunctionTerm::Shared>()->term);
        const F row = F::add(F::add(s, s), var(i));
        ASSERT_TRUE(row.to_vesk_function(kept).ok()) << "row " << i;
        if (i >= 3) {
            EXPECT_TRUE(sums[i - 3].expired()) << "row " << i;
        }
    }
}

}  // namespace
}  // namespace tovelin::compiler::function_lowering_test
