// The BigRat sort's primitives, called through their external functions.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>

#include "number_calls.h"
#include "zarnic/core/sort/number_sorts.h"
#include "zarnic/core/term_dag.h"

namespace tovelin::zarnic::core::bigrat_sort_test {
namespace {

using testing::bigint;
using testing::bigint_text;
using testing::bigrat;
using testing::bigrat_text;
using testing::PrimitiveCalls;

// A signature lists the argument sorts first and the result sort last, so kQQQ is a two-argument
// call that yields a BigRat and kQQ a one-argument call.
const std::vector<std::string> kQQQ = {"BigRat", "BigRat", "BigRat"};
const std::vector<std::string> kQQ = {"BigRat", "BigRat"};

// The table checks the normal form through text: the sign moves to the numerator, common factors
// cancel, zero becomes 0/1, and a zero denominator gives no value even under a zero numerator. The
// checks after it compare Values, which shows that equal numbers are stored once.
TEST(BigRatSort, ConstructionKeepsLowestTermsAndOneValuePerNumber) {
    struct Case {
        const char* n;
        const char* d;
        const char* expected;
    };
    // The last row is -2^64 over -2^65: the signs cancel and the quotient reduces to 1/2, although
    // neither operand fits in 64 bits.
    const Case cases[] = {
        {"6", "-4", "-3/2"}, {"-6", "-4", "3/2"}, {"0", "-7", "0/1"}, {"5", "0", "none"},
        {"0", "0", "none"},  {"10", "5", "2/1"},  {"-18446744073709551616", "-36893488147419103232", "1/2"},
    };
    PrimitiveCalls p;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.n) + "/" + c.d);
        auto r = p.call("bigrat", {"BigInt", "BigInt", "BigRat"}, {bigint(p, c.n), bigint(p, c.d)});
        EXPECT_EQ(bigrat_text(p, r), c.expected);
    }
    // These compare the Values themselves, not their text. If two spellings of one number got
    // different Values, equality in the engine would miss that they are the same number.
    EXPECT_EQ(bigrat(p, "6/-4"), bigrat(p, "-3/2"));
    EXPECT_EQ(bigrat(p, "3/-2"), bigrat(p, "-3/2"));
    EXPECT_EQ(bigrat(p, "0/-7"), bigrat(p, "0/1"));
    // -6/-4 is stored as 3/2, so numer and denom read the reduced parts, not the ones that were
    // written.
    const Value q = bigrat(p, "-6/-4");
    EXPECT_EQ(bigint_text(p, p.call("numer", {"BigRat", "BigInt"}, {q})), "3");
    EXPECT_EQ(bigint_text(p, p.call("denom", {"BigRat", "BigInt"}, {q})), "2");
    EXPECT_EQ(bigint_text(p, p.call("numer", {"BigRat", "BigInt"}, {bigrat(p, "-1/2")})), "-1");
    // Zero has one stored form, 0/1, so its denominator is 1.
    EXPECT_EQ(bigint_text(p, p.call("denom", {"BigRat", "BigInt"}, {bigrat(p, "0")})), "1");
}

TEST(BigRatSort, ArithmeticAndComparisons) {
    struct Case {
        const char* name;
        const char* a;
        const char* b;
        const char* expected;  // for the filters: "()" when they hold
    };
    // In the last two rows the left side is below 1/3 by about 3.3e-19, while doubles near 1/3 are
    // about 5.6e-17 apart. A comparison made through doubles would see equal numbers and get both
    // rows wrong, so the comparison has to be exact.
    const Case cases[] = {
        {"+", "1/3", "1/6", "1/2"},   {"-", "1/2", "1/2", "0/1"},  {"*", "2/3", "3/2", "1/1"},
        {"-", "1", "3", "-2/1"},      {"/", "1/2", "-1/4", "-2/1"}, {"/", "0", "5", "0/1"},
        {"/", "3", "0", "none"},      {"/", "0", "0", "none"},      {"min", "2", "4", "2/1"},
        {"max", "1/3", "-1/2", "1/3"},
        {"<", "1/2", "1/2", "none"},  {">", "1/2", "1/2", "none"},  {"<=", "1/2", "1/2", "()"},
        {">=", "1/2", "1/2", "()"},   {"<", "-1", "1/3", "()"},
        // Both sides are nearest to the same double, yet they differ.
        {"<", "333333333333333333/1000000000000000000", "1/3", "()"},
        {">=", "333333333333333333/1000000000000000000", "1/3", "none"},
    };
    PrimitiveCalls p;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " " + c.name + " " + c.b);
        const std::string name = c.name;
        const bool is_filter = name == "<" || name == ">" || name == "<=" || name == ">=";
        // The comparisons are filters: they take the same two arguments but yield Unit, so only
        // the last entry of the signature changes.
        std::vector<std::string> sig = kQQQ;
        if (is_filter) sig.back() = "Unit";
        auto r = p.call(c.name, sig, {bigrat(p, c.a), bigrat(p, c.b)});
        // A filter answers by having a result or not, so only the presence of r is turned into
        // text. The other rows hold a BigRat, or nothing, as for division by zero.
        EXPECT_EQ(is_filter ? (r ? "()" : "none") : bigrat_text(p, r), c.expected);
    }
    const Value two = bigrat(p, "2");
    // 2 and 4/2 are the same Value, so min must return exactly that Value whichever argument it
    // picks.
    EXPECT_EQ(p.call("min", kQQQ, {two, bigrat(p, "4/2")}), two);
    // There is no separate negative zero: negating 0 gives back the Value of 0.
    EXPECT_EQ(p.call("neg", kQQ, {bigrat(p, "0")}), bigrat(p, "0"));
}

TEST(BigRatSort, SignsAndRoundingToIntegers) {
    struct Case {
        const char* name;
        const char* a;
        const char* expected;
    };
    // floor goes toward negative infinity (-1/2 to -1) and ceil toward positive infinity (-1/2 to
    // 0), while round takes the nearest integer and sends halves away from zero (5/2 to 3, -5/2 to
    // -3). The long floor row is -(2^65 + 1)/2, whose result lies outside 64 bits. sqrt needs an
    // exact rational root: 9/4 gives 3/2, but 1/8 gives nothing because 8 is not a square. It also
    // gives nothing for 0.
    const Case cases[] = {
        {"neg", "-1/2", "1/2"}, {"abs", "-3/4", "3/4"}, {"abs", "0", "0/1"},    {"abs", "5/3", "5/3"},
        {"floor", "-1/2", "-1/1"}, {"floor", "7/2", "3/1"}, {"floor", "-3", "-3/1"}, {"ceil", "-1/2", "0/1"},
        {"ceil", "7/2", "4/1"},  {"ceil", "5", "5/1"},     {"round", "1/2", "1/1"}, {"round", "-1/2", "-1/1"},
        {"round", "5/2", "3/1"}, {"round", "-5/2", "-3/1"}, {"round", "4/3", "1/1"}, {"round", "5/3", "2/1"},
        {"round", "-5/3", "-2/1"}, {"round", "7", "7/1"},  {"round", "-1/3", "0/1"},
        {"floor", "-36893488147419103233/2", "-18446744073709551617/1"},
        {"sqrt", "9/4", "3/2"},  {"sqrt", "1", "1/1"},     {"sqrt", "2", "none"},   {"sqrt", "1/8", "none"},
        {"sqrt", "0", "none"},   {"sqrt", "-4", "none"},
        {"log", "1", "0/1"},     {"log", "2", "none"},     {"cbrt", "1", "1/1"},    {"cbrt", "8", "none"},
    };
    PrimitiveCalls p;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + c.a);
        // Rounding still yields a BigRat, not a BigInt, which is why whole results are expected
        // with a denominator, as in 3/1.
        EXPECT_EQ(bigrat_text(p, p.call(c.name, kQQ, {bigrat(p, c.a)})), c.expected);
    }
}

TEST(BigRatSort, IntegerPowers) {
    struct Case {
        const char* a;
        const char* b;
        const char* expected;
    };
    // A negative exponent inverts the base, so (-2/3)^-2 is 9/4 and 0^-1 has no value, while 0^0
    // is 1. A fractional exponent gives nothing even where the root is exact, as for 1/4 and 1/2.
    // For the bases 1 and -1 only the parity of a huge exponent matters, and stepping through 2^63
    // - 1 multiplications would not finish. An exponent of 2^63 is refused even for base 1, yet
    // base 0 accepts 2^70.
    const Case cases[] = {
        {"2/3", "3", "8/27"},     {"2", "-2", "1/4"},    {"-2", "-3", "-1/8"},  {"-2/3", "-2", "9/4"},
        {"0", "0", "1/1"},        {"7/3", "0", "1/1"},   {"0", "5", "0/1"},     {"0", "-1", "none"},
        {"4", "1/2", "none"},     {"1/4", "1/2", "none"}, {"0", "1/2", "none"},
        {"1", "9223372036854775807", "1/1"},  {"-1", "9223372036854775807", "-1/1"},
        {"-1", "-9223372036854775807", "-1/1"}, {"-1", "9223372036854775806", "1/1"},
        {"1", "9223372036854775808", "none"}, {"5", "-9223372036854775808", "none"},
        {"0", "1180591620717411303424", "0/1"},
        {"10", "20", "100000000000000000000/1"},
    };
    PrimitiveCalls p;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " ^ " + c.b);
        EXPECT_EQ(bigrat_text(p, p.call("pow", kQQQ, {bigrat(p, c.a), bigrat(p, c.b)})), c.expected);
    }
}

TEST(BigRatSort, PowersPastTheSizeCapGiveNoValue) {
    PrimitiveCalls p;
    const std::string cap = std::to_string(kMaxBigNumberBits);
    auto pow = [&](const std::string& a, const std::string& b) { return p.call("pow", kQQQ, {bigrat(p, a), bigrat(p, b)}); };
    // The size is measured by the engine's own primitives, denom and then bits, and comes back as
    // decimal text; that is why cap is kept as a string. The argument is a plain Value, so callers
    // must unwrap their optional first.
    auto bits_of_denom = [&](Value q) {
        Value d = *p.call("denom", {"BigRat", "BigInt"}, {q});
        return bigint_text(p, p.call("bits", {"BigInt", "BigInt"}, {d}));
    };
    // 1/2^(cap-1) has a denominator of exactly cap bits; 1/2^cap is refused.
    const std::optional<Value> largest = pow("1/2", std::to_string(kMaxBigNumberBits - 1));
    // This has to stop the test on failure, because largest is dereferenced in the checks below.
    ASSERT_TRUE(largest);
    // 2^n needs n + 1 bits (2^3 is 1000 in binary, four bits), so 2^(cap-1) fills the cap exactly.
    EXPECT_EQ(bits_of_denom(*largest), cap);
    EXPECT_FALSE(pow("1/2", cap));
    // This is the same number, 1/2^cap, reached through the negative exponent, so the limit must
    // hold for the inverted result too.
    EXPECT_FALSE(pow("2", "-" + cap));
    // The exponent fits in 64 bits but the result would need more than 10^19 bits, so the refusal
    // has to come before the power is computed. The next check does the same with a fraction and
    // the exponent 2^62.
    EXPECT_FALSE(pow("3", "9223372036854775807"));
    EXPECT_FALSE(pow("7/5", "4611686018427387904"));
    // The cap binds multiplication and addition as well as pow. The product is 1/2^cap, and the
    // sum has the denominator 3 * 2^(cap-1); both denominators need cap + 1 bits.
    EXPECT_FALSE(p.call("*", kQQQ, {*largest, bigrat(p, "1/2")}));
    EXPECT_FALSE(p.call("+", kQQQ, {*largest, bigrat(p, "1/3")}));
}

TEST(BigRatSort, ConversionsToI64AndToTheNearestDouble) {
    PrimitiveCalls p;
    // An absent result is passed on as nullopt, so the checks below can tell a refused conversion
    // from a converted number.
    auto to_i64 = [&](const std::string& q) -> std::optional<int64_t> {
        auto r = p.call("to-i64", {"BigRat", "i64"}, {bigrat(p, q)});
        if (!r) return std::nullopt;
        return p.read<int64_t>(*r);
    };
    // Only whole numbers within the i64 range convert. 7/2 is refused, not truncated, and both
    // ends of the range are tried along with the first integer beyond each.
    EXPECT_EQ(to_i64("7"), 7);
    EXPECT_EQ(to_i64("7/2"), std::nullopt);
    EXPECT_EQ(to_i64("9223372036854775808"), std::nullopt);
    EXPECT_EQ(to_i64("-9223372036854775808"), INT64_MIN);
    EXPECT_EQ(to_i64("9223372036854775807"), INT64_MAX);
    EXPECT_EQ(to_i64("-9223372036854775809"), std::nullopt);

    struct Case {
        const char* q;
        double expected;
    };
    // Each expected value is the double nearest to the exact quotient, with ties going to the even
    // significand. The row 9007199254740993/9007199254740992 is 1 + 2^-53, half of the last place
    // 2^-52, so it falls back to 1.0. The tie between the largest double and 2^1024 goes up, hence
    // infinity.
    const Case cases[] = {
        {"1/3", 0.3333333333333333},
        {"-7/2", -3.5},
        // 2^53 + 1: a tie, to the even significand
        {"9007199254740993", 9007199254740992.0},
        // 2^53 + 3: a tie, to the even significand
        {"9007199254740995", 9007199254740996.0},
        {"9007199254740993/9007199254740992", 1.0},
        // 1 + 3/4 of the last place
        {"18014398509481987/18014398509481984", 1.0000000000000002},
        // 1 + half the last place: a tie, to even
        {"18014398509481986/18014398509481984", 1.0},
        // 1 + 3/2 of the last place: a tie, to even
        {"18014398509481990/18014398509481984", 1.0000000000000004},
        // beyond the largest double
        {"179769313486231590772930519078902473361797697894230657273430081157732675805500963132708477322407536021120113879871393357658789768814416622492847430639474124377767893424865485276302219601246094119453082952085005768838150682342462881473913110540827237163350510684586298239947245938479716304835356329624224137216", HUGE_VAL},
        // halfway between the largest double and 2^1024
        {"179769313486231580793728971405303415079934132710037826936173778980444968292764750946649017977587207096330286416692887910946555547851940402630657488671505820681908902000708383676273854845817711531764475730270069855571366959622842914819860834936475292719074168444365510704342711559699508093042880177904174497792", HUGE_VAL},
        // the smallest subnormal
        {"1/202402253307310618352495346718917307049556649764142118356901358027430339567995346891960383701437124495187077864316811911389808737385793476867013399940738509921517424276566361364466907742093216341239767678472745068562007483424692698618103355649159556340810056512358769552333414615230502532186327508646006263307707741093494784", 5e-324},
        // 3/4 of the smallest subnormal
        {"3/809609013229242473409981386875669228198226599056568473427605432109721358271981387567841534805748497980748311457267247645559234949543173907468053599762954039686069697106265445457867630968372865364959070713890980274248029933698770794472413422596638225363240226049435078209333658460922010128745310034584025053230830964373979136", 5e-324},
        // half the smallest subnormal: zero
        {"1/404804506614621236704990693437834614099113299528284236713802716054860679135990693783920767402874248990374155728633623822779617474771586953734026799881477019843034848553132722728933815484186432682479535356945490137124014966849385397236206711298319112681620113024717539104666829230461005064372655017292012526615415482186989568", 0.0},
        // 3/2 of the smallest subnormal: a tie, to even
        {"3/404804506614621236704990693437834614099113299528284236713802716054860679135990693783920767402874248990374155728633623822779617474771586953734026799881477019843034848553132722728933815484186432682479535356945490137124014966849385397236206711298319112681620113024717539104666829230461005064372655017292012526615415482186989568", 1e-323},
        {"70550791086553325712464271575934796216507949612787315762871223209262085551582934156579298529447134158154952334825355911866929793071824566694145084454535257027960285323760313192443283334088001/33838570200749104093688312191360663049723538032163586311882583029937928817155484694868047033872426464394494995988271332913954603498574472214519578172866008667274238025742281231442261927858597726462360331182430633401319955052400299452568317841001584180001", 2.08492234358624e-63},
        {"-1000000000000000000000000000007/2503155504993241601315571986085849", -0.0003994957556592953},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.q);
        auto r = p.call("to-f64", {"BigRat", "f64"}, {bigrat(p, c.q)});
        // Unlike to-i64, this conversion has a value for each row: too large a quotient becomes
        // infinity and too small a one becomes zero.
        ASSERT_TRUE(r);
        // The comparison is exact, with no tolerance, so an error of one last place fails. It
        // cannot tell 0.0 from -0.0, which is why the sign of zero is checked separately below.
        EXPECT_EQ(p.read<double>(*r), c.expected);
    }
    // A tiny negative value gives negative zero (on an engine that has not
    // stored 0.0 first: the two zeros share one Value).
    PrimitiveCalls fresh;
    // The odd exponent keeps the sign, giving -1/2^1101. That is far below half the smallest
    // subnormal, 2^-1075, so it rounds to zero and only the sign is left.
    const std::optional<Value> tiny = fresh.call("pow", kQQQ, {bigrat(fresh, "-1/2"), bigrat(fresh, "1101")});
    const double zero = fresh.read<double>(*fresh.call("to-f64", {"BigRat", "f64"}, {*tiny}));
    EXPECT_EQ(zero, 0.0);
    // -0.0 == 0.0 holds, so the check before this one passes for either zero and only the sign bit
    // settles it.
    EXPECT_TRUE(std::signbit(zero));
}

// A stored number is written as the primitive call that builds it. A BigInt becomes from-string on
// its decimal text; a BigRat becomes bigrat on its reduced numerator, which carries the sign, and
// its denominator, which is written even when it is 1.
TEST(NumberSortTerms, StoredValuesAsTermsOfTheirOwnPrimitives) {
    PrimitiveCalls p;
    TermDag dag;
    EXPECT_EQ(dag.to_string(bigint_leaf_term(p.values(), bigint(p, "-42"), dag)), "(from-string \"-42\")");
    EXPECT_EQ(dag.to_string(bigint_leaf_term(p.values(), bigint(p, "0"), dag)), "(from-string \"0\")");
    EXPECT_EQ(dag.to_string(bigrat_leaf_term(p.values(), bigrat(p, "-3/4"), dag)),
              "(bigrat (from-string \"-3\") (from-string \"4\"))");
    EXPECT_EQ(dag.to_string(bigrat_leaf_term(p.values(), bigrat(p, "0"), dag)),
              "(bigrat (from-string \"0\") (from-string \"1\"))");
}

}  // namespace
}  // namespace tovelin::zarnic::core::bigrat_sort_test
