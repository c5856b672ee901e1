// Size, element and position draws: seeded golden values, emptiness and the IG errors.
#include "generation/sampling.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace tovelin::generation::sampling_test {
namespace {

using B = RangeBound<double>;
using S = RangeBound<uint64_t>;

ValueRange closed(double a, double b) { return {B::included(a), B::included(b)}; }
ValueRange range_of(B a, B b) { return {a, b}; }
RangeParameter with_size(SizeRange r) {
    RangeParameter p;
    p.size = r;
    return p;
}

// The size and the floats come from one stream in this order. A draw added, dropped or moved
// anywhere before a float changes the floats after it.
TEST(Sampling, SeededSizeThenFloatsAreFixed) {
    // N from [10, 20) then eleven floats from [-1, 1], seed 123.
    GenerationRng rng = seeded_generation_rng(123);
    Drawn<uint64_t> n = sample_size(with_size({S::included(10), S::excluded(20)}), rng);
    ASSERT_TRUE(n.ok());
    EXPECT_EQ(*n.value, 11u);
    const double expected[] = {0.9391445850004434,  -0.06511935276658232, -0.7460324048682914, -0.3244370577929385,
                               0.9998145067841699,  -0.24407534521565966, 0.31329468992315457, 0.5220645290926087,
                               -0.12919360384851108, 0.30443086831711375, 0.531258381213684};
    const ElementSchema f = ElementSchema::of_scalar(ast::ScalarKind::Float);
    for (double e : expected) {
        Drawn<ElementValue> v = sample_value(closed(-1.0, 1.0), rng, f);
        ASSERT_TRUE(v.ok());
        EXPECT_EQ(v.value->kind, ElementValue::Kind::Float);
        // Exact equality, not a tolerance: seeded data must come out the same to the last bit.
        EXPECT_EQ(v.value->number, e);
    }
}

TEST(Sampling, SizeRanges) {
    GenerationRng rng = seeded_generation_rng(1);
    for (int i = 0; i < 200; ++i) {
        Drawn<uint64_t> d = sample_size(RangeParameter{}, rng);
        ASSERT_TRUE(d.ok());
        ASSERT_GE(*d.value, 1u);
        ASSERT_LE(*d.value, 5u);
    }
    Drawn<uint64_t> three = sample_size(with_size({S::included(3), S::included(3)}), rng);
    EXPECT_EQ(*three.value, 3u);
    struct Case {
        SizeRange range;
        const char* text;
    };
    // Three ways to hold no size: reversed ends, `(3, 4)` with no integer between its ends, and an
    // excluded end of 0, where stepping down to the last included size would wrap an unsigned
    // number. `[4, 3]` passes SizeRange::is_valid, so that test alone does not show that a size
    // can be drawn.
    const Case empty[] = {{{S::included(4), S::included(3)}, "[4, 3]"},
                          {{S::excluded(3), S::excluded(4)}, "(3, 4)"},
                          {{S::included(0), S::excluded(0)}, "[0, 0)"}};
    for (const Case& c : empty) {
        Drawn<uint64_t> d = sample_size(with_size(c.range), rng);
        ASSERT_FALSE(d.ok()) << c.text;
        EXPECT_EQ(d.error->code().text(), "E-IG0003");
        EXPECT_EQ(d.error->message(),
                  std::string("Cannot generate a random collection: the size range hint `") + c.text +
                      "` is empty.\n\nPossible fix: give the size hint a non-empty range in the generation options.");
    }
}

TEST(Sampling, ScalarElementsByKind) {
    GenerationRng rng = seeded_generation_rng(3);
    const auto nat = ElementSchema::of_scalar(ast::ScalarKind::Natural);
    const auto bin = ElementSchema::of_scalar(ast::ScalarKind::Binary);
    const auto integer = ElementSchema::of_scalar(ast::ScalarKind::Integer);
    const auto flt = ElementSchema::of_scalar(ast::ScalarKind::Float);
    struct Case {
        ValueRange range;
        const ElementSchema* schema;
        int64_t integer;
    };
    // Each range leads to one result whatever the draw, so all the repeats must agree. For a
    // natural, `[0.5, 1.5]` holds just 1.
    const Case always[] = {
        {closed(0.5, 1.5), &nat, 1},  {closed(0, 0), &bin, 0},      {closed(2.0, 2.0), &integer, 2},
        {closed(0.2, 0.8), &integer, 0},  // kept: truncation gives 0, outside the range
    };
    for (const Case& c : always) {
        for (int i = 0; i < 20; ++i) {
            Drawn<ElementValue> v = sample_value(c.range, rng, *c.schema);
            ASSERT_TRUE(v.ok());
            EXPECT_EQ(v.value->integer, c.integer) << c.range.text();
        }
    }
    Drawn<ElementValue> one = sample_value(closed(1.0, 1.0), rng, flt);
    EXPECT_EQ(one.value->number, 1.0);

    struct Empty {
        ValueRange range;
        const ElementSchema* schema;
        const char* message;
    };
    // Emptiness depends on the element type as well as on the range: `(1, 2)` holds many floats
    // but no natural, and `[-3, -1]` holds integers but no natural. `(1, 1]` excludes the one
    // float it could hold.
    const Empty empty[] = {
        {range_of(B::excluded(1), B::excluded(2)), &nat,
         "Cannot generate a random scalar of type `natural`: the value range hint `(1, 2)` contains no value of that type"},
        {closed(-3, -1), &nat,
         "Cannot generate a random scalar of type `natural`: the value range hint `[-3, -1]` contains no value of that type"},
        {closed(-5, -1), &bin,
         "Cannot generate a random scalar of type `binary`: the value range hint `[-5, -1]` contains no value of that type"},
        {range_of(B::excluded(1.0), B::included(1.0)), &flt,
         "Cannot generate a random scalar of type `float`: the value range hint `(1, 1]` contains no value of that type"},
    };
    for (const Empty& c : empty) {
        Drawn<ElementValue> v = sample_value(c.range, rng, *c.schema);
        ASSERT_FALSE(v.ok());
        EXPECT_EQ(v.error->code().text(), "E-IG0002");
        EXPECT_EQ(v.error->message(), c.message);
    }
}

TEST(Sampling, BinaryFromDefaultRangeFavoursOne) {
    // Kept as documented: a natural in 0..5 mapped to 1 when positive.
    GenerationRng rng = seeded_generation_rng(11);
    const auto bin = ElementSchema::of_scalar(ast::ScalarKind::Binary);
    int ones = 0;
    // The default range [-5, 5] leaves the six naturals 0 to 5, five of which map to 1, so about
    // 6000 * 5 / 6 = 5000 ones are expected. The limits lie 300 to each side, around ten standard
    // deviations; an even split near 3000 would fail.
    for (int i = 0; i < 6000; ++i) ones += static_cast<int>(sample_value(default_value_range(), rng, bin).value->integer);
    EXPECT_GT(ones, 4700);
    EXPECT_LT(ones, 5300);
}

TEST(Sampling, FloatsStayInsideTheirRanges) {
    GenerationRng rng = seeded_generation_rng(8);
    const double inf = std::numeric_limits<double>::infinity();
    // The last range is wider than the largest double: 1e308 - (-1e308) overflows to infinity, so
    // a plain start + u * (end - start) would not give a finite value.
    const ValueRange ranges[] = {closed(-1, 1),
                                 range_of(B::excluded(0), B::excluded(1)),
                                 range_of(B::excluded(2), B::unbounded()),
                                 range_of(B::unbounded(), B::excluded(-3)),
                                 range_of(B::unbounded(), B::unbounded()),
                                 closed(-1e308, 1e308)};
    for (const ValueRange& r : ranges) {
        for (int i = 0; i < 200; ++i) {
            const double v = sample_float_in_range(r, rng);
            // For a range without ends this is the check that catches NaN: the bound checks are
            // skipped, and NaN also passes the comparison with infinity.
            ASSERT_FALSE(std::isnan(v)) << r.text();
            if (r.start.kind != BoundKind::Unbounded) { ASSERT_GE(v, r.start.value) << r.text(); }
            if (r.end.kind != BoundKind::Unbounded) { ASSERT_LE(v, r.end.value) << r.text(); }
            ASSERT_NE(v, inf);
        }
    }
    // An unbounded start with an end that excludes +infinity counts as empty.
    EXPECT_TRUE(float_range_is_empty(range_of(B::unbounded(), B::excluded(inf))));
}

TEST(Sampling, ExcludedEndsAreNeverDrawn) {
    // Ranges a few floats wide: rounding of the interpolation lands on the ends
    // for most raw draws.
    GenerationRng rng = seeded_generation_rng(5);
    // 1.0, one_up and two_up are neighbouring doubles, and tiny is the smallest positive one, so
    // the members of each narrow range below can be counted.
    const double one_up = std::nextafter(1.0, 2.0);
    const double two_up = std::nextafter(one_up, 2.0);
    const double tiny = std::numeric_limits<double>::denorm_min();
    struct Case {
        ValueRange range;
        double only;  //!< the one float inside, or NaN when there are several
    };
    const double several = std::numeric_limits<double>::quiet_NaN();
    // `(1, two_up)` holds one_up alone, and `(-tiny, tiny)` holds just 0. The row that ends one
    // float after two_up holds three floats. The last range is not narrow; its width rounds to
    // 1e300, since 1e-300 is far below the precision of that number.
    const Case cases[] = {
        {range_of(B::excluded(1.0), B::excluded(two_up)), one_up},
        {range_of(B::included(0.0), B::excluded(tiny)), 0.0},
        {range_of(B::excluded(0.0), B::included(tiny)), tiny},
        {range_of(B::excluded(-tiny), B::excluded(tiny)), 0.0},
        {range_of(B::excluded(1.0), B::included(std::nextafter(two_up, 2.0))), several},
        {range_of(B::excluded(1e-300), B::excluded(1e300)), several},
    };
    for (const Case& c : cases) {
        for (int i = 0; i < 300; ++i) {
            const double v = sample_float_in_range(c.range, rng);
            // NaN marks a row with several members. It has to be tested with isnan, because NaN
            // does not equal itself.
            if (!std::isnan(c.only)) {
                ASSERT_EQ(v, c.only) << c.range.text();
                continue;
            }
            ASSERT_GT(v, c.range.start.value) << c.range.text();
            if (c.range.end.kind == BoundKind::Excluded) {
                ASSERT_LT(v, c.range.end.value) << c.range.text();
            } else {
                ASSERT_LE(v, c.range.end.value) << c.range.text();
            }
        }
    }
}

TEST(Sampling, RangesWithoutAFloatInsideAreEmpty) {
    const double one_up = std::nextafter(1.0, 2.0);
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        ValueRange range;
        bool empty;
    };
    // Between 1.0 and the next double there is nothing, so at least one of those two ends must be
    // included for the range to hold a float. An included +infinity counts as a member, while
    // nothing lies above an excluded +infinity or below an excluded -infinity.
    const Case cases[] = {
        {range_of(B::excluded(1.0), B::excluded(one_up)), true},
        {range_of(B::excluded(1.0), B::excluded(std::nextafter(one_up, 2.0))), false},
        {range_of(B::excluded(1.0), B::included(one_up)), false},
        {range_of(B::included(1.0), B::excluded(one_up)), false},
        {range_of(B::excluded(inf), B::unbounded()), true},
        {range_of(B::included(inf), B::unbounded()), false},
        {range_of(B::unbounded(), B::excluded(-inf)), true},
    };
    for (const Case& c : cases) EXPECT_EQ(float_range_is_empty(c.range), c.empty) << c.range.text();
    GenerationRng rng = seeded_generation_rng(4);
    // Uses the first row, so that row has to stay an empty range. The draw reports the emptiness
    // as an error instead of returning one of the ends.
    Drawn<ElementValue> v = sample_value(cases[0].range, rng, ElementSchema::of_scalar(ast::ScalarKind::Float));
    ASSERT_FALSE(v.ok());
    EXPECT_EQ(v.error->code().text(), "E-IG0002");
}

TEST(Sampling, NaturalsBeyondFloatsAreExact) {
    // 2^60 + 1 and 2^60 + 2 have no floats of their own: the ends keep the integers.
    const uint64_t base = uint64_t{1} << 60;
    // From 2^60 upward doubles lie 256 apart, so base + 1, base + 2 and base + 3 all convert to x.
    const double x = static_cast<double>(base);
    // Each end is kept twice: as a float and, where the float cannot hold the natural, as the
    // exact integer beside it. The caller passes both and has to keep them consistent.
    auto nat_range = [&](B start, B end, uint64_t s, uint64_t e) {
        ValueRange r = range_of(start, end);
        r.start_natural = natural_beyond_float(s);
        r.end_natural = natural_beyond_float(e);
        return r;
    };
    // A natural that a double holds exactly gives nothing, because the float end already says it;
    // others come back unchanged for the exact field.
    EXPECT_EQ(natural_beyond_float(base), std::nullopt);
    EXPECT_EQ(natural_beyond_float(base + 1), base + 1);
    EXPECT_EQ(natural_beyond_float(UINT64_MAX), UINT64_MAX);
    const auto nat = ElementSchema::of_scalar(ast::ScalarKind::Natural);
    GenerationRng rng = seeded_generation_rng(6);
    struct Case {
        ValueRange range;
        uint64_t lo, hi;
        const char* text;
    };
    // With floats alone all three ranges would start and end at x. The integers separate them:
    // excluding base and base + 2 leaves base + 1, and `[base + 1, base + 3)` leaves base + 1 and
    // base + 2.
    const Case cases[] = {
        {nat_range(B::excluded(x), B::excluded(x), base, base + 2), base + 1, base + 1,
         "(1152921504606847000, 1152921504606846978)"},  // 2^60 is a float: its shortest text
        {nat_range(B::included(x), B::included(x), base + 1, base + 1), base + 1, base + 1,
         "[1152921504606846977, 1152921504606846977]"},
        {nat_range(B::included(x), B::excluded(x), base + 1, base + 3), base + 1, base + 2,
         "[1152921504606846977, 1152921504606846979)"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.range.text(), c.text);
        EXPECT_FALSE(natural_range_is_empty(c.range)) << c.text;
        for (int i = 0; i < 20; ++i) {
            Drawn<ElementValue> v = sample_value(c.range, rng, nat);
            ASSERT_TRUE(v.ok()) << c.text;
            ASSERT_GE(static_cast<uint64_t>(v.value->integer), c.lo) << c.text;
            ASSERT_LE(static_cast<uint64_t>(v.value->integer), c.hi) << c.text;
        }
    }
    EXPECT_TRUE(natural_range_is_empty(nat_range(B::excluded(x), B::excluded(x), base + 1, base + 2)));
    // Beyond 2^63 - 1 no natural fits an element's integer.
    const double top = 0x1.0p64;
    // Ranges that start at 2^63 or above are empty because an element holds a signed 64-bit
    // integer, even though uint64_t goes on to UINT64_MAX. A start of 2^62 still leaves room.
    // UINT64_MAX - 2 and UINT64_MAX both round to top.
    EXPECT_TRUE(natural_range_is_empty(nat_range(B::included(top), B::excluded(top), UINT64_MAX - 2, UINT64_MAX)));
    EXPECT_TRUE(natural_range_is_empty(range_of(B::included(0x1.0p63), B::unbounded())));
    EXPECT_FALSE(natural_range_is_empty(range_of(B::included(0x1.0p62), B::unbounded())));
    // Both float ends equal x, so only the exact integers can show that the ends are reversed.
    EXPECT_FALSE(nat_range(B::included(x), B::included(x), base + 2, base + 1).is_valid());
}

// A NaN end behind an unbounded start counts as valid in ValueRange, so validity does not stop it.
// The result is a conversion error with code E-TE0500, not the empty-range code E-IG0002.
TEST(Sampling, NanDrawIsAConversionError) {
    GenerationRng rng = seeded_generation_rng(2);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    Drawn<ElementValue> v =
        sample_value(range_of(B::unbounded(), B::excluded(nan)), rng, ElementSchema::of_scalar(ast::ScalarKind::Float));
    ASSERT_FALSE(v.ok());
    EXPECT_EQ(v.error->code().text(), "E-TE0500");
    EXPECT_EQ(v.error->message(), "Could not convert value from the float `nan` to a number a model can hold");
}

TEST(Sampling, GenerationErrorsAreRaisedAsTheirRowsSay) {
    struct Case {
        InstanceGenerationErrorMessage error;
        const char* variant;
        ExceptionKind kind;
        bool internal;
    };
    // The variant decides the class of failure: an empty size range is a ModelingError, a missing
    // schema is an internal CompileError, and a wrapped conversion error surfaces as
    // GeneratedInvalidValue with the kind TypeError.
    const Case cases[] = {
        {{ig::EmptySizeRangeInRandomGeneration{}}, "EmptySizeRangeInRandomGeneration", ExceptionKind::ModelingError,
         false},
        {{ig::MissingPlaceholderSchema{"p", "float"}}, "MissingPlaceholderSchema", ExceptionKind::CompileError, true},
        {{ast::ConversionError{ast::ConversionError::CouldNotConvertValue{"the float `nan`", "a number"}}},
         "GeneratedInvalidValue", ExceptionKind::TypeError, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.error.variant_name(), c.variant);
        EXPECT_EQ(c.error.exception_kind(), c.kind) << c.variant;
        EXPECT_EQ(c.error.is_internal(), c.internal) << c.variant;
    }
}

TEST(Sampling, RangeNatLabelsAndTuples) {
    GenerationRng rng = seeded_generation_rng(4);
    // The text `K` is the source expression of the bound and is quoted in the message, so the user
    // sees what came out as 0.
    Drawn<ElementValue> zero = sample_value(closed(0, 1), rng, ElementSchema::of_range_nat(0, "K"));
    ASSERT_FALSE(zero.ok());
    EXPECT_EQ(zero.error->code().text(), "E-IG0000");
    EXPECT_EQ(zero.error->message(),
              "Cannot generate a random value of type `RangeNat<0>`: this type contains no values.\n\nPossible fix: "
              "make sure that the expression `K` specifying the upper bound is a nonzero natural number.");
    EXPECT_EQ(sample_value(closed(0, 1), rng, ElementSchema::of_range_nat(1)).value->integer, 0);

    auto labels = std::make_shared<const std::vector<std::string>>(std::vector<std::string>{"X", "Y"});
    for (int i = 0; i < 20; ++i) {
        const std::string l = sample_value(closed(0, 1), rng, ElementSchema::of_label("L", labels)).value->label;
        EXPECT_TRUE(l == "X" || l == "Y");
    }
    Drawn<ElementValue> none = sample_value(
        closed(0, 1), rng, ElementSchema::of_label("L", std::make_shared<const std::vector<std::string>>()));
    ASSERT_FALSE(none.ok());
    EXPECT_EQ(none.error->code().text(), "E-IG0001");

    // (natural, float) from [0, 1]: the natural draws first, then the float.
    GenerationRng a = seeded_generation_rng(6);
    GenerationRng b = seeded_generation_rng(6);
    const ElementSchema pair = ElementSchema::of_tuple({ElementSchema::of_scalar(ast::ScalarKind::Natural),
                                                        ElementSchema::of_scalar(ast::ScalarKind::Float)});
    EXPECT_EQ(pair.text(), "(natural, float)");
    Drawn<ElementValue> t = sample_value(closed(0, 1), a, pair);
    ASSERT_TRUE(t.ok());
    // Replays the tuple's draws on the twin generator. These two lines must keep the order of the
    // components, or the values would come from different words.
    const uint64_t n = sample_natural_in_range(closed(0, 1), b);
    const double f = sample_float_in_range(closed(0, 1), b);
    EXPECT_EQ(t.value->components[0].integer, static_cast<int64_t>(n));
    EXPECT_EQ(t.value->components[1].number, f);
}

TEST(Sampling, DistinctPositions) {
    // Floyd over 4 candidates choosing 2: t1 from [0, 2], t2 from [0, 3].
    for (uint64_t seed = 0; seed < 20; ++seed) {
        GenerationRng a = seeded_generation_rng(seed);
        GenerationRng b = seeded_generation_rng(seed);
        // The order of the result is checked too. When t2 repeats t1, the new top position 3 is
        // taken instead and placed before it: t1 = t2 = 2 gives {3, 2}, while t1 = 1 and t2 = 3
        // gives {1, 3}.
        const std::vector<uint64_t> got = select_distinct_positions(4, 2, a);
        const uint64_t t1 = uniform_inclusive(0, 2, b);
        const uint64_t t2 = uniform_inclusive(0, 3, b);
        const std::vector<uint64_t> want = t1 == t2 ? std::vector<uint64_t>{3, t1} : std::vector<uint64_t>{t1, t2};
        EXPECT_EQ(got, want);
    }
    // 12 of 20 shuffles in place: the first draw picks from [0, 19].
    {
        GenerationRng a = seeded_generation_rng(1);
        GenerationRng b = seeded_generation_rng(1);
        const std::vector<uint64_t> got = select_distinct_positions(20, 12, a);
        // The list starts as 0, 1, 2 and so on, so swapping the drawn index into place 0 puts the
        // draw itself there.
        EXPECT_EQ(got[0], uniform_inclusive(0, 19, b));
    }
    struct Case {
        uint64_t n, m;
    };
    // The pairs cover few and many picks from small and large counts, all positions (5 of 5) and a
    // count that does not fit 32 bits (2^33).
    const Case cases[] = {{20, 12}, {1000, 12}, {1000, 200}, {100000, 200}, {5, 5}, {1ull << 33, 3}};
    for (const Case& c : cases) {
        GenerationRng rng = seeded_generation_rng(c.n + c.m);
        std::vector<uint64_t> got = select_distinct_positions(c.n, c.m, rng);
        ASSERT_EQ(got.size(), c.m);
        std::sort(got.begin(), got.end());
        EXPECT_TRUE(std::adjacent_find(got.begin(), got.end()) == got.end());
        EXPECT_LT(got.back(), c.n);
    }
}

TEST(Sampling, ShuffleOverManyCandidatesKeepsTheSeededPositions) {
    // Past a million candidates the shuffle keeps only the entries it moved; the
    // positions must be those of the full shuffle, so seeded data does not change.
    struct Case {
        uint64_t n, m;
    };
    const Case cases[] = {{(1u << 21), 60000}, {(1u << 20) + 1, 30000}, {3000000, 90000}};
    for (const Case& c : cases) {
        GenerationRng a = seeded_generation_rng(c.n ^ c.m);
        GenerationRng b = seeded_generation_rng(c.n ^ c.m);
        const std::vector<uint64_t> got = select_distinct_positions(c.n, c.m, a);
        // The reference is the plain shuffle over all n entries. Step i swaps entry i with one
        // from [i, n - 1], so finished places are not touched again and the first m entries are
        // the answer.
        std::vector<uint64_t> list(c.n);
        for (uint64_t i = 0; i < c.n; ++i) list[i] = i;
        for (uint64_t i = 0; i < c.m; ++i) {
            std::swap(list[i], list[uniform_inclusive_u32(static_cast<uint32_t>(i), static_cast<uint32_t>(c.n - 1), b)]);
        }
        list.resize(c.m);
        EXPECT_EQ(got, list) << c.n << " " << c.m;
    }
}

TEST(Sampling, ElementCountsBeyondTheLimitAreRefused) {
    struct Case {
        std::vector<uint64_t> sizes;
        std::optional<uint64_t> count;  // nothing when refused
        const char* value;
    };
    // No dimensions give a product of 1, a single element. 8192 * 8192 is exactly 2^26, the limit,
    // and passes; 8192 * 8193 = 67117056 does not. A zero dimension makes the count 0 even when it
    // follows 2^40 * 2^40, which is past 64 bits, so an overflow cannot be reported before all
    // sizes are seen.
    const Case cases[] = {
        {{}, 1, ""},
        {{8192, 8192}, uint64_t{1} << 26, ""},
        {{8192, 8193}, std::nullopt, "67117056 elements"},
        {{uint64_t{1} << 40, uint64_t{1} << 40, 0}, 0, ""},
        {{uint64_t{1} << 40, uint64_t{1} << 40}, std::nullopt, "more than 18446744073709551615 elements"},
    };
    for (const Case& c : cases) {
        Drawn<uint64_t> d = checked_element_count(c.sizes);
        // Tests whether a count is present, not whether it is nonzero: the row with a zero
        // dimension expects success with 0.
        if (c.count) {
            ASSERT_TRUE(d.ok()) << c.sizes.size();
            EXPECT_EQ(*d.value, *c.count);
            continue;
        }
        ASSERT_FALSE(d.ok());
        EXPECT_EQ(d.error->code().text(), "E-TE0501");
        EXPECT_EQ(d.error->message(), std::string("Value `") + c.value +
                                          "` is out of the valid range: one generated placeholder or category label "
                                          "holds at most 67108864 elements; give smaller size or value hints");
    }
    // A value returned here is an error, so no value means accepted. The limit itself is allowed.
    EXPECT_FALSE(check_element_count(kMaxGeneratedElements).has_value());
    EXPECT_TRUE(check_element_count(kMaxGeneratedElements + 1).has_value());
}

TEST(Sampling, DimensionSizes) {
    GenerationRng rng = seeded_generation_rng(10);
    const RangeParameter two = with_size({S::included(2), S::included(2)});
    Drawn<std::vector<uint64_t>> d = resolve_dimension_sizes({3, std::nullopt}, false, two, rng);
    // Given sizes are kept and a missing one is drawn from the size hint, here fixed at 2.
    EXPECT_EQ(*d.value, (std::vector<uint64_t>{3, 2}));
    // With the flag set, the missing size becomes 0 where the hint would give 2.
    EXPECT_EQ(*resolve_dimension_sizes({std::nullopt, 4}, true, two, rng).value, (std::vector<uint64_t>{0, 4}));
    EXPECT_TRUE(resolve_dimension_sizes({}, false, two, rng).value->empty());
    const RangeParameter bad = with_size({S::included(4), S::included(3)});
    GenerationRng a = seeded_generation_rng(10);
    Drawn<std::vector<uint64_t>> f = resolve_dimension_sizes({std::nullopt, std::nullopt}, false, bad, a);
    ASSERT_FALSE(f.ok());
    EXPECT_EQ(f.error->code().text(), "E-IG0003");
    // A fresh generator with the same seed as a: equal next words mean that the failure did not
    // advance the stream.
    GenerationRng b = seeded_generation_rng(10);
    EXPECT_EQ(a.next_u64(), b.next_u64());  // nothing drawn
}

}  // namespace
}  // namespace tovelin::generation::sampling_test
