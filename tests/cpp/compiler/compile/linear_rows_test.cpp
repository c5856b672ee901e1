// Constraint rows lowered into flat buffers are written with the bytes of the term's full lowering.
#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "compiler/compile/instance_bytes.h"
#include "compiler/values/family_constraints.h"
#include "compiler/values/function_term.h"
#include "compiler/values/linear_row.h"

namespace tovelin::compiler::linear_rows_test {
namespace {

using F = FunctionTerm;
using model::Number;
using Op = ast::BinaryNumericOp;
using Sense = ast::ConstraintSense;

F var(uint64_t id) { return F::variable(id); }
F c(int64_t v) { return F::constant(Number::integer(v)); }
F cf(double v) { return F::constant(Number::floating(v)); }
F neg(F t) { return F::Unary{ast::UnaryNumericOp::Neg, std::make_shared<const F>(std::move(t))}; }
F bin(Op op, F a, F b) { return F::assoc(op, std::move(a), std::move(b)); }
F list(AssocOpKind k, std::vector<F> terms) { return F::AssocOp{k, std::move(terms)}; }
F sum(std::vector<F> terms) { return list(AssocOpKind::Add, std::move(terms)); }

const std::vector<std::pair<std::string, std::string>> kParameters = {{"forall.0", "1"}, {"forall.1", "2"}};

//! The bytes of one row written from `function`.
vesk::v1::Bytes written(vesk::Equality equality, const vesk::Function& function) {
    InstanceBytesWriter w;
    w.define_constraint(w.add_constraint_row(equality, function, kParameters, "c", std::nullopt), 1, std::vector<int64_t>{0});
    return w.finish(vesk::v1::Instance());
}

//! The bytes of one row written from the flat buffers.
vesk::v1::Bytes written(vesk::Equality equality, const LinearRow& row) {
    InstanceBytesWriter w;
    w.define_constraint(w.add_constraint_row(equality, row, kParameters, "c", std::nullopt), 1, std::vector<int64_t>{0});
    return w.finish(vesk::v1::Instance());
}

//! Lowers `lhs sense rhs` both ways (flat buffers reused by `row` across
//! calls) and checks equal bytes; returns whether the flat road took it.
bool same_bytes(Sense sense, const F& lhs, const F& rhs, FamilyRow& row) {
    auto [inequality, term] = comparison_normal_form(sense, lhs, rhs);
    auto full = term.to_vesk_function();
    const bool greater = sense == Sense::GreaterThanEq;
    const bool flat = row.lowering.difference(greater ? rhs : lhs, greater ? lhs : rhs, row.linear);
    if (!flat) return false;
    EXPECT_TRUE(full.ok()) << term.debug();
    if (!full.ok()) return true;
    const auto equality = inequality ? vesk::Equality::LessThanOrEqualToZero : vesk::Equality::EqualToZero;
    EXPECT_EQ(written(equality, row.linear), written(equality, *full)) << term.debug();
    EXPECT_EQ(row.linear.to_function(), *full) << term.debug();
    return true;
}

TEST(LinearRows, FlatRowsHaveTheBytesOfTheFullLowering) {
    // Ids beyond the sum's dense range merge through the term map's own order.
    const uint64_t far = 1'000'000;
    std::vector<F> long_sum;
    for (uint64_t k = 0; k < 40; ++k) long_sum.push_back(var(far + k % 23));
    long_sum.push_back(list(AssocOpKind::Mul, {c(-2), var(far + 3)}));  // 2 - 2: removed, the last term moves in
    long_sum.push_back(var(far + 50));
    long_sum.push_back(list(AssocOpKind::Mul, {c(-1), var(far + 7)}));  // 2 - 1 stays
    // Dense ids appended without a search, then far ones merged, then a dense one taken out.
    std::vector<F> mixed;
    for (uint64_t k = 1; k <= 20; ++k) mixed.push_back(var(k));
    for (uint64_t k = 0; k < 6; ++k) mixed.push_back(var(far + k % 3));
    mixed.push_back(list(AssocOpKind::Mul, {c(-2), var(far + 1)}));
    std::vector<F> long_difference;
    for (uint64_t k = 0; k < 30; ++k) long_difference.push_back(var(far + 100 + k));
    struct Case {
        const char* name;
        Sense sense;
        F lhs;
        F rhs;
    };
    const Case cases[] = {
        {"a difference of variables", Sense::GreaterThanEq, bin(Op::Sub, var(5), var(9)), c(3)},
        {"a sum against zero", Sense::GreaterThanEq, bin(Op::Add, var(5), var(9)), c(0)},
        {"like terms merge in a sum, ascending in its dense range", Sense::Equal, sum({var(3), var(1), var(3), c(2)}), cf(0.5)},
        {"a removed term takes the last one's place", Sense::LessThanEq, bin(Op::Sub, sum({var(1), var(2), var(3)}), var(1)), c(7)},
        {"everything cancels into an empty linear function", Sense::Equal, sum({var(4), c(3)}), sum({var(4), c(3)})},
        {"the constants cancel", Sense::LessThanEq, sum({var(4), c(3)}), c(3)},
        {"the larger side takes the smaller one's terms", Sense::LessThanEq, var(1), sum({var(2), var(3), var(4), var(1)})},
        {"constant factors, negation and division", Sense::GreaterThanEq,
         sum({list(AssocOpKind::Mul, {c(2), var(1)}), list(AssocOpKind::Mul, {var(2), cf(0.5)}), neg(var(3)),
              bin(Op::Div, var(4), c(4))}),
         neg(c(1))},
        {"a zero factor and a tiny float", Sense::Equal, sum({list(AssocOpKind::Mul, {c(0), var(1)}), var(2), cf(1e-20)}), var(2)},
        {"a sum with an entry of its own lowered term by term", Sense::LessThanEq,
         sum({var(1), bin(Op::Sub, var(2), var(1)), c(4)}), c(0)},
        {"a square of a constant", Sense::LessThanEq, list(AssocOpKind::Mul, {c(3), c(3)}), var(8)},
        {"a product of a constant and a sum", Sense::GreaterThanEq,
         list(AssocOpKind::Mul, {bin(Op::Sub, c(5), c(3)), sum({var(1), var(6)})}), var(6)},
        {"long sums beyond the dense range", Sense::LessThanEq, sum(long_sum), c(10)},
        {"long rows taking terms out of each other", Sense::Equal, sum(long_difference), sum(long_sum)},
        {"a long dense sum searched once it has far terms", Sense::Equal, bin(Op::Sub, sum(mixed), var(5)), var(far + 2)},
        {"only constants, not folded", Sense::GreaterThanEq, sum({c(2), c(3)}), c(5)},
        {"variable zero", Sense::Equal, var(0), c(1)},
    };
    FamilyRow row;  // one row for all: each case also checks that the buffers keep nothing of the one before
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        EXPECT_TRUE(same_bytes(k.sense, k.lhs, k.rhs, row));
    }
}

TEST(LinearRows, TermsTheFlatRoadDoesNotTakeAreLeftToTheFullLowering) {
    struct Case {
        const char* name;
        F lhs;
        F rhs;
    };
    const Case cases[] = {
        {"two constants, folded by the term's arithmetic", c(2), c(3)},
        {"a product of variables", list(AssocOpKind::Mul, {var(1), var(2)}), c(0)},
        {"a square of a variable", list(AssocOpKind::Mul, {var(1), var(1)}), c(0)},
        {"division by a variable", bin(Op::Div, c(1), var(2)), c(0)},
        {"division by zero", bin(Op::Div, var(1), c(0)), c(0)},
        {"an infinite constant", var(1), cf(std::numeric_limits<double>::infinity())},
        {"a minimum", list(AssocOpKind::Min, {var(1), c(2)}), c(0)},
        {"a shared part", F::share(sum({var(1), var(2)})), c(1)},
        {"a sum holding a shared part", sum({var(3), F::share(sum({var(1), var(2)}))}), c(0)},
    };
    FamilyRow row;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        EXPECT_FALSE(row.lowering.difference(k.lhs, k.rhs, row.linear));
    }
    // A family row then holds the full lowering, or its error.
    ASSERT_TRUE(build_family_row(Sense::LessThanEq, list(AssocOpKind::Mul, {var(1), var(2)}), c(0), {}, row).ok());
    EXPECT_FALSE(row.is_linear);
    EXPECT_EQ(row.whole_function().text(), "x1*x2");
    EXPECT_FALSE(build_family_row(Sense::LessThanEq, bin(Op::Div, var(1), c(0)), c(0), {}, row).ok());
    // A part doubled 64 times is lowered once, not written out 2^64 times.
    F doubled = F::share(var(0));
    for (int i = 0; i < 64; ++i) doubled = F::share(sum({doubled, doubled}));
    ASSERT_TRUE(build_family_row(Sense::LessThanEq, doubled, c(1), {}, row).ok());
    EXPECT_FALSE(row.is_linear);
    EXPECT_EQ(row.whole_function().text(), "18446744073709552000*x0 - 1");
}

//! Random terms of few ids, so that terms repeat, merge and cancel; some beyond the dense range.
class RandomTerms {
public:
    explicit RandomTerms(uint64_t seed) : m_rng(seed) {}

    uint64_t pick(uint64_t n) { return std::uniform_int_distribution<uint64_t>(0, n - 1)(m_rng); }

    F leaf() {
        switch (pick(4)) {
            case 0: return c(static_cast<int64_t>(pick(5)) - 2);
            case 1: return var(pick(2) ? pick(6) : 1'000'000 + pick(6));
            case 2: return list(AssocOpKind::Mul, {c(static_cast<int64_t>(pick(5)) - 2), var(pick(6))});
            default: return var(pick(6));
        }
    }

    //! Differences, negations, constant multiples and sums, `depth` levels at most.
    F term(int depth) {
        if (depth == 0 || pick(3) == 0) return leaf();
        switch (pick(5)) {
            case 0: {
                F a = term(depth - 1);
                return bin(Op::Sub, std::move(a), term(depth - 1));
            }
            case 1: return neg(term(depth - 1));
            case 2: return list(AssocOpKind::Mul, {cf(0.5 * static_cast<double>(pick(4))), term(depth - 1)});
            default: {
                std::vector<F> entries;
                for (uint64_t k = 0, n = 1 + pick(24); k < n; ++k) entries.push_back(term(depth - 1));
                return sum(std::move(entries));
            }
        }
    }

private:
    std::mt19937_64 m_rng;
};

TEST(LinearRows, RandomLinearRowsHaveTheBytesOfTheFullLowering) {
    RandomTerms random(46);
    FamilyRow row;
    int flat = 0;
    for (int k = 0; k < 400; ++k) {
        const Sense sense = std::array{Sense::Equal, Sense::LessThanEq, Sense::GreaterThanEq}[random.pick(3)];
        F lhs = random.term(3);
        flat += same_bytes(sense, lhs, random.term(3), row);
    }
    EXPECT_GT(flat, 300);
}

TEST(LinearRows, RandomFunctionsLoweredFlatHaveTheObjectiveBytesOfTheFullLowering) {
    RandomTerms random(4646);
    LinearRowLowering lowering;
    LinearRow row;  // reused, as the rows of a family are
    int flat = 0;
    for (int k = 0; k < 400; ++k) {
        const F t = random.term(4);
        auto full = t.to_vesk_function();
        if (!lowering.function(t, row)) continue;
        ++flat;
        ASSERT_TRUE(full.ok()) << t.debug();
        EXPECT_EQ(row.to_function(), *full) << t.debug();
        InstanceBytesWriter from_row, from_function;
        LinearRow kept = row;
        from_row.set_objective(std::move(kept));
        from_function.set_objective(*full);
        EXPECT_EQ(from_row.finish(vesk::v1::Instance()), from_function.finish(vesk::v1::Instance())) << t.debug();
    }
    EXPECT_GT(flat, 300);
}

TEST(LinearRows, SumsOfClassifiedEntriesAreTheSumsOfTheirTerms) {
    // Each term of a sum beside the entry it is classified as.
    using K = SumEntry::Kind;
    const uint64_t far = 1'000'000;
    const std::vector<std::pair<F, SumEntry>> parts = {
        {var(3), {K::Linear, 3, 0, 1.0}},
        {var(far + 1), {K::Linear, far + 1, 0, 1.0}},
        {c(2), {K::Constant, 0, 0, 2.0}},
        {cf(-0.5), {K::Constant, 0, 0, -0.5}},
        {list(AssocOpKind::Mul, {c(-1), var(3)}), {K::Linear, 3, 0, -1.0}},
        {list(AssocOpKind::Mul, {var(far + 1), cf(0.25)}), {K::Linear, far + 1, 0, 0.25}},
        {list(AssocOpKind::Mul, {c(0), var(7)}), {K::Zero, 0, 0, 0.0}},
        {cf(1e-20), {K::Zero, 0, 0, 0.0}},
    };
    std::mt19937_64 rng(4646);
    FamilyRow row;
    LinearRow summed;
    for (int k = 0; k < 200; ++k) {
        std::vector<F> terms;
        std::vector<SumEntry> entries;
        for (size_t n = 1 + rng() % 12; n > 0; --n) {
            const auto& [term, entry] = parts[rng() % parts.size()];
            terms.push_back(term);
            entries.push_back(entry);
        }
        SCOPED_TRACE(sum(terms).debug());
        ASSERT_TRUE(LinearRowLowering::sum_of(entries, summed));
        // The sum's lowering as a row against zero: sum - 0.
        ASSERT_TRUE(row.lowering.difference(sum(terms), var(far + 9), row.linear));
        LinearRow variable;
        variable.set_variable(vesk::VariableID(far + 9));
        summed.combine(variable, true);
        EXPECT_EQ(written(vesk::Equality::EqualToZero, summed), written(vesk::Equality::EqualToZero, row.linear));
    }
}

TEST(LinearRows, ShortSumsMergeAndOrderAsLongOnes) {
    // A sum of at most eight terms keeps its slots apart from longer sums;
    // zeros added to it make it long without changing its value, so both
    // must give the same function in the same order, flat or in full.
    std::mt19937_64 rng(46);
    auto pick = [&](uint64_t n) { return std::uniform_int_distribution<uint64_t>(0, n - 1)(rng); };
    auto entry = [&]() -> F {
        switch (pick(5)) {
            case 0: return c(static_cast<int64_t>(pick(5)) - 2);
            case 1: return var(1'000'000 + pick(4));
            case 2: return list(AssocOpKind::Mul, {c(static_cast<int64_t>(pick(5)) - 2), var(pick(6))});
            case 3: return list(AssocOpKind::Mul, {var(4000 + pick(100)), cf(0.5)});  // dense at every length
            default: return var(pick(6));
        }
    };
    FamilyRow row;
    for (int k = 0; k < 400; ++k) {
        std::vector<F> terms;
        for (uint64_t n = 1 + pick(8); n > 0; --n) terms.push_back(entry());
        std::vector<F> padded = terms;
        for (uint64_t n = 1 + pick(4); n > 0; --n) padded.insert(padded.begin() + static_cast<int64_t>(pick(padded.size() + 1)), c(0));
        SCOPED_TRACE(sum(terms).debug());
        auto short_sum = sum(terms).to_vesk_function();
        auto long_sum = sum(padded).to_vesk_function();
        ASSERT_TRUE(short_sum.ok() && long_sum.ok());
        EXPECT_EQ(written(vesk::Equality::EqualToZero, *short_sum), written(vesk::Equality::EqualToZero, *long_sum));
        ASSERT_TRUE(row.lowering.function(sum(terms), row.linear));
        const vesk::v1::Bytes flat = written(vesk::Equality::EqualToZero, row.linear);
        ASSERT_TRUE(row.lowering.function(sum(padded), row.linear));
        EXPECT_EQ(flat, written(vesk::Equality::EqualToZero, row.linear));
        EXPECT_EQ(flat, written(vesk::Equality::EqualToZero, *long_sum));
    }
}

TEST(LinearRows, AFewTermsCombinedIntoALongRowAreFoundAsThroughItsIndex) {
    // A short row added into (or subtracted from) a long one that is not
    // indexed, whose terms are then found by scans, against the same terms
    // added one by one through the long row's index: a term the long row
    // holds (first, last, amid), one it lacks, one that cancels a term out
    // (the last term taking its place), the constant, and the long row
    // with and without a constant of its own, or already indexed.
    using Key = vesk::LinearKey;
    auto variable = [](uint64_t id) { return Key::variable(vesk::VariableID(id)); };
    auto coefficient = [](double c) { return vesk::Coefficient::unchecked(c); };
    struct Case {
        const char* name;
        std::vector<std::pair<uint64_t, double>> terms;  // id 0: the constant
        bool subtract;
    };
    const Case cases[] = {
        {"a term held amid", {{57, 2.0}}, false},
        {"the first and the last terms", {{10, 1.0}, {109, -3.0}}, true},
        {"a term the row lacks", {{5000, 1.5}}, true},
        {"a term cancelled out", {{30, -1.0}}, false},
        {"cancelled out when subtracted", {{30, 1.0}, {7000, 2.0}}, true},
        {"the constant and terms", {{0, 4.0}, {44, 1.0}, {6000, -1.0}, {99, 0.5}}, false},
        {"the constant cancelled out", {{0, 2.5}}, true},
    };
    for (const Case& c : cases) {
        for (const bool constant : {false, true}) {
            for (const bool indexed : {false, true}) {
                SCOPED_TRACE(std::string(c.name) + (constant ? ", with a constant" : "") + (indexed ? ", indexed" : ""));
                // The long row: variables 10 ... 109 with coefficient 1.
                LinearRow into;
                into.make_linear(101);
                for (uint64_t id = 10; id < 110; ++id) into.append_variable(vesk::VariableID(id), coefficient(1.0));
                if (constant) into.add_term(Key::constant(), coefficient(2.5));
                // A search of a term it lacks indexes a long row.
                if (indexed) into.add_term(variable(9000), coefficient(1.0));
                LinearRow expected = into;
                LinearRow from;
                from.make_linear(c.terms.size());
                for (const auto& [id, value] : c.terms) {
                    const double added = c.subtract ? -value : value;
                    from.add_term(id == 0 ? Key::constant() : variable(id), coefficient(value));
                    expected.add_term(id == 0 ? Key::constant() : variable(id), coefficient(added));
                }
                into.combine(from, c.subtract);
                EXPECT_EQ(into.to_function(), expected.to_function());
                ASSERT_EQ(into.terms().size(), expected.terms().size());
                for (size_t k = 0; k < into.terms().size(); ++k) {
                    EXPECT_EQ(into.terms()[k].first, expected.terms()[k].first) << k;
                    EXPECT_EQ(into.terms()[k].second.value(), expected.terms()[k].second.value()) << k;
                }
                // Terms found later in the combined row are where it holds them.
                into.add_term(variable(57), coefficient(1.0));
                expected.add_term(variable(57), coefficient(1.0));
                EXPECT_EQ(into.to_function(), expected.to_function());
            }
        }
    }
}

}  // namespace
}  // namespace tovelin::compiler::linear_rows_test
