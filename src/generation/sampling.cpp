// generation/sampling.cpp - size, element and position draws of random instance data.
#include "generation/sampling.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <unordered_map>
#include <unordered_set>
#include <utility>

namespace tovelin::generation {

namespace {

// One table serves both the registration on the next line and the accessors defined after
// FieldValues.
constexpr auto kRows = TOVELIN_ERROR_ROWS("IG", "InstanceGenerationErrorMessage", TOVELIN_INSTANCE_GENERATION_ERRORS);
TOVELIN_REGISTER_ERROR_ROWS(kRows);

// kMax stands in for unbounded and infinite ends when a float is interpolated; kInf serves for
// comparisons and as a direction for nextafter.
constexpr double kMax = std::numeric_limits<double>::max();
constexpr double kInf = std::numeric_limits<double>::infinity();

double unit_closed_open(uint64_t x) {  // U[0,1) through a number in [1, 2)
    // The top 52 bits of the draw become the mantissa under the exponent of 1.0. With x = 2^63 the
    // double is 1.5 and the result 0.5; the largest result is 1 - 2^-52.
    const uint64_t bits = (x >> 12) | 0x3FF0000000000000ull;
    double one_two;
    std::memcpy(&one_two, &bits, sizeof one_two);
    return one_two - 1.0;
}
// The integer runs from 1 to 2^53, so 0 cannot come out and 1 can. Pairs with an excluded start.
double unit_open_closed(uint64_t x) { return static_cast<double>((x >> 11) + 1) * 0x1.0p-53; }
// Shifts the closed-open value up by 2^-53: results run from 2^-53 to 1 - 2^-53, so neither end is
// reached.
double unit_open(uint64_t x) { return (unit_closed_open(x) + 1.0) - (1.0 - 0x1.0p-53); }
double unit_zero_closed_open(uint64_t x) { return static_cast<double>(x >> 11) * 0x1.0p-53; }

bool finite_below_max(double d) { return std::isfinite(d) && d < kMax; }

// The naturals of a value range, as exact integers (doubles beyond 2^65 saturate).
using Wide = __int128;
// One past the largest uint64_t. The signed 128-bit type lets a bound step to -1 or 2^64 without
// wrapping, so emptiness can be tested as lo > hi.
constexpr Wide kTwo64 = static_cast<Wide>(1) << 64;

Wide to_wide(double integral) {
    if (std::isnan(integral)) return 0;  // the range is refused as holding NaN
    // Converting a double outside the integer type's range is undefined, and infinities arrive
    // here too. 2^65 lies beyond every uint64_t, so saturating there does not alter the later
    // clamping.
    if (integral >= 0x1.0p65) return static_cast<Wide>(1) << 65;
    if (integral <= -0x1.0p65) return -(static_cast<Wide>(1) << 65);
    return static_cast<Wide>(integral);
}

//! The largest natural a model's number holds.
constexpr Wide kLargestNatural = std::numeric_limits<int64_t>::max();

struct NaturalLimits {
    Wide lo;  //!< first natural in the range, at least 0
    Wide hi;  //!< last natural in the range that a number holds, at most 2^63 - 1
    bool nan;
};

// Turns the ends into inclusive whole numbers. [0.2, 3.5] gives lo = 1 and hi = 3; [0.2, 0.8]
// gives lo = 1 and hi = 0, which natural_range_is_empty reports as empty.
NaturalLimits natural_limits(const ValueRange& r) {
    NaturalLimits out{0, kTwo64 - 1, false};
    // An end given as a natural that its float does not hold counts as that natural.
    const Wide start_floor = r.start_natural ? Wide{*r.start_natural} : to_wide(std::floor(r.start.value));
    const Wide start_ceil = r.start_natural ? Wide{*r.start_natural} : to_wide(std::ceil(r.start.value));
    const Wide end_floor = r.end_natural ? Wide{*r.end_natural} : to_wide(std::floor(r.end.value));
    const Wide end_ceil = r.end_natural ? Wide{*r.end_natural} : to_wide(std::ceil(r.end.value));
    switch (r.start.kind) {
        case BoundKind::Included: out.lo = start_ceil; break;
        // Floor plus one is right for whole and fractional ends alike: a start above 2 and a start
        // above 2.5 both begin at 3. The excluded end mirrors this with ceil minus one, so below 3
        // gives 2 and below 3.5 gives 3.
        case BoundKind::Excluded: out.lo = start_floor + 1; break;
        case BoundKind::Unbounded: out.lo = 0; break;
    }
    switch (r.end.kind) {
        case BoundKind::Included: out.hi = end_floor; break;
        case BoundKind::Excluded: out.hi = end_ceil - 1; break;
        case BoundKind::Unbounded: out.hi = kTwo64 - 1; break;
    }
    // to_wide has already turned NaN into 0, so NaN must be recorded separately. The value of an
    // unbounded end is ignored.
    out.nan = (r.start.kind != BoundKind::Unbounded && std::isnan(r.start.value)) ||
              (r.end.kind != BoundKind::Unbounded && std::isnan(r.end.value));
    // Negative starts are cut to 0, while hi may stay negative, which leaves a wholly negative
    // range empty.
    if (out.lo < 0) out.lo = 0;
    // Naturals above 2^63 - 1 would not fit the element's integer: a range that
    // reaches beyond is drawn from its part below, one wholly beyond is empty.
    if (out.hi > kLargestNatural) out.hi = kLargestNatural;
    return out;
}

int64_t truncate_saturating(double v) {
    if (std::isnan(v)) return 0;
    // 2^63 is the first double above the int64_t maximum, so it must saturate, whereas -2^63 fits
    // exactly and passes to the cast. Values in between lose their fraction: -2.7 becomes -2.
    if (v >= 0x1.0p63) return std::numeric_limits<int64_t>::max();
    if (v < -0x1.0p63) return std::numeric_limits<int64_t>::min();
    return static_cast<int64_t>(v);
}

InstanceGenerationErrorMessage error_of(auto variant) { return InstanceGenerationErrorMessage{std::move(variant)}; }

// Sets only the error, as drawn sets only the value. Drawn::ok looks at the value alone, so a
// failure must leave it absent.
template <typename T>
Drawn<T> failed(InstanceGenerationErrorMessage e) {
    Drawn<T> d;
    d.error = std::move(e);
    return d;
}

template <typename T>
Drawn<T> drawn(T v) {
    Drawn<T> d;
    d.value = std::move(v);
    return d;
}

// The count comes as text because a product that overflowed has no number to print;
// checked_element_count then passes "more than" the uint64_t maximum.
InstanceGenerationErrorMessage too_many_elements(std::string count) {
    using CE = ast::ConversionError;
    return error_of(CE{CE::ValueOutOfRange{
        std::move(count) + " elements",
        "one generated placeholder or category label holds at most " + std::to_string(kMaxGeneratedElements) +
            " elements; give smaller size or value hints"}});
}

ElementValue tuple_value(std::vector<ElementValue> components) {
    ElementValue v;
    v.kind = ElementValue::Kind::Tuple;
    v.components = std::move(components);
    return v;
}

}  // namespace

ElementSchema ElementSchema::of_scalar(ast::ScalarKind k) {
    ElementSchema s;
    s.kind = Kind::Scalar;
    s.scalar = k;
    return s;
}
// upper is exclusive. A bound of 0 can be built here and is refused only when a value is drawn.
ElementSchema ElementSchema::of_range_nat(uint64_t upper, std::optional<std::string> bound) {
    ElementSchema s;
    s.kind = Kind::RangeNat;
    s.upper = upper;
    s.bound = std::move(bound);
    return s;
}
ElementSchema ElementSchema::of_label(std::string name, std::shared_ptr<const std::vector<std::string>> labels) {
    ElementSchema s;
    s.kind = Kind::CategoryLabel;
    s.label_name = std::move(name);
    s.labels = std::move(labels);
    return s;
}
ElementSchema ElementSchema::of_tuple(std::vector<ElementSchema> components) {
    ElementSchema s;
    s.kind = Kind::Tuple;
    s.components = std::move(components);
    return s;
}

// Recurses through tuples, giving for instance "(natural, RangeNat<3>)". sample_value puts this
// text into its empty-range errors as the type name.
std::string ElementSchema::text() const {
    switch (kind) {
        case Kind::Scalar: return std::string(ast::display_word(scalar));
        case Kind::RangeNat: return "RangeNat<" + std::to_string(upper) + ">";
        case Kind::CategoryLabel: return label_name;
        case Kind::Tuple: {
            std::string out = "(";
            for (size_t i = 0; i < components.size(); ++i) {
                if (i > 0) out += ", ";
                out += components[i].text();
            }
            return out + ")";
        }
    }
    return {};
}

bool ElementSchema::has_no_values() const {
    switch (kind) {
        case Kind::Scalar: return false;
        case Kind::RangeNat: return upper == 0;
        case Kind::CategoryLabel: return labels == nullptr || labels->empty();
        // One component without values empties the whole tuple. A tuple with no components still
        // has one value, the empty tuple, so it yields false.
        case Kind::Tuple:
            for (const ElementSchema& c : components) {
                if (c.has_no_values()) return true;
            }
            return false;
    }
    return false;
}

namespace {

using Values = ErrorFieldValues;

//! The values of a variant's fields, in the order its row names them.
struct FieldValues {
    // The message template puts this field directly before "specifying", so the trailing space
    // belongs to the value; without a bound both vanish and no double space is left.
    Values operator()(const ig::EmptyRangeNatTypeInRandomGeneration& e) const {
        return {e.bound ? "`" + *e.bound + "` " : std::string()};
    }
    Values operator()(const ig::EmptyCategoryLabelTypeInRandomGeneration& e) const { return {e.name}; }
    Values operator()(const ig::EmptyValueRangeInRandomGeneration& e) const { return {e.dtype, e.range.text()}; }
    Values operator()(const ig::EmptySizeRangeInRandomGeneration& e) const { return {e.range.text()}; }
    Values operator()(const ig::MissingPlaceholderSchema& e) const { return {e.name, e.spec}; }
};

std::string_view wrapped_name(const ast::ConversionError&) { return "GeneratedInvalidValue"; }

}  // namespace

TOVELIN_DEFINE_ERROR_ACCESSORS(InstanceGenerationErrorMessage, kRows, FieldValues)

std::optional<InstanceGenerationErrorMessage> check_element_count(uint64_t count) {
    if (count <= kMaxGeneratedElements) return std::nullopt;
    return too_many_elements(std::to_string(count));
}

std::optional<uint64_t> element_product(const std::vector<uint64_t>& sizes) {
    // Zeros are looked for first, so that sizes such as 2^40, 2^40 and 0 give 0 instead of being
    // reported as an overflow.
    for (uint64_t n : sizes) {
        if (n == 0) return 0;
    }
    // An empty list of sizes yields 1, the empty product.
    uint64_t count = 1;
    for (uint64_t n : sizes) {
        // The builtin stores the wrapped product even when it reports overflow, so count must not
        // be used after a true result.
        if (__builtin_mul_overflow(count, n, &count)) return std::nullopt;
    }
    return count;
}

// Refuses in two steps: first a product that does not fit 64 bits, then one above the limit. Sizes
// 8192 and 8192 give exactly 2^26 and pass; 8192 and 8193 do not.
Drawn<uint64_t> checked_element_count(const std::vector<uint64_t>& sizes) {
    const std::optional<uint64_t> count = element_product(sizes);
    if (!count) return failed<uint64_t>(too_many_elements("more than " + std::to_string(UINT64_MAX)));
    if (std::optional<InstanceGenerationErrorMessage> e = check_element_count(*count)) return failed<uint64_t>(*e);
    return drawn(*count);
}

Drawn<uint64_t> sample_size(const RangeParameter& parameter, GenerationRng& rng) {
    return sample_size(parameter.size, rng);
}

Drawn<uint64_t> sample_size(const std::optional<SizeRange>& size, GenerationRng& rng) {
    const SizeRange range =
        size ? *size : SizeRange{RangeBound<uint64_t>::included(1), RangeBound<uint64_t>::included(5)};
    // The ends are held in 128 bits because an excluded end of 0 becomes -1 and an excluded start
    // at the uint64_t maximum becomes 2^64. Both then show as lo > hi, where 64-bit arithmetic
    // would wrap to a huge range.
    Wide lo = 0;
    Wide hi = kTwo64 - 1;
    switch (range.start.kind) {
        case BoundKind::Included: lo = range.start.value; break;
        case BoundKind::Excluded: lo = static_cast<Wide>(range.start.value) + 1; break;
        case BoundKind::Unbounded: lo = 0; break;
    }
    switch (range.end.kind) {
        case BoundKind::Included: hi = range.end.value; break;
        case BoundKind::Excluded: hi = static_cast<Wide>(range.end.value) - 1; break;
        case BoundKind::Unbounded: hi = kTwo64 - 1; break;
    }
    if (lo > hi) return failed<uint64_t>(error_of(ig::EmptySizeRangeInRandomGeneration{range}));
    // Past the check both ends lie in 0 to 2^64 - 1, so the casts are exact. The full span is
    // allowed too: canon64 handles its wrapped range of 0.
    return drawn(uniform_inclusive(static_cast<uint64_t>(lo), static_cast<uint64_t>(hi), rng));
}

bool float_range_is_empty(const ValueRange& r) {
    // Nothing lies below an excluded -inf or above an excluded +inf.
    if (r.start.kind == BoundKind::Unbounded) {
        return r.end.kind == BoundKind::Excluded && (r.end.value == kInf || r.end.value == -kInf);
    }
    if (r.end.kind == BoundKind::Unbounded) return r.start.kind == BoundKind::Excluded && r.start.value == kInf;
    if (r.start.kind == BoundKind::Included && r.end.kind == BoundKind::Included) return r.start.value > r.end.value;
    // Two excluded ends one float apart hold no float between them.
    if (r.start.kind == BoundKind::Excluded && r.end.kind == BoundKind::Excluded) {
        // The first float after the start, stepping towards the end, must still lie below the end.
        // Equal or reversed ends fail this test, and so does NaN, since the comparison is negated.
        return !(std::nextafter(r.start.value, r.end.value) < r.end.value);
    }
    // One end is excluded here, so equal ends hold nothing: [3, 3) is empty while [3, 3] is not. A
    // NaN end compares false and passes as not empty; sample_value deals with the NaN draw
    // afterwards.
    return r.start.value >= r.end.value;
}

// Must be consulted before sample_natural_in_range, which does not check its limits. NaN counts as
// empty here.
bool natural_range_is_empty(const ValueRange& r) {
    const NaturalLimits l = natural_limits(r);
    return l.nan || l.lo > l.hi;
}

namespace {

double draw_float(const ValueRange& r, GenerationRng& rng) {
    // Drawn ahead of the switch, so each float costs one generator step whatever the kinds of its
    // ends, and later draws of a seeded run stay in place.
    const uint64_t x = rng.next_u64();
    // An infinite end bounds nothing beyond the largest float: interpolating
    // towards it would give infinities and NaN.
    const double a = std::clamp(r.start.value, -kMax, kMax);
    const double b = std::clamp(r.end.value, -kMax, kMax);
    switch (r.start.kind) {
        case BoundKind::Excluded: {
            switch (r.end.kind) {
                case BoundKind::Included: {
                    // The unit interval mirrors the range: u is never 0, so the excluded start
                    // never gets the full weight, while u = 1 reaches the included end.
                    const double u = unit_open_closed(x);
                    return a * (1.0 - u) + b * u;
                }
                case BoundKind::Excluded: {
                    const double u = unit_open(x);
                    return a * (1.0 - u) + b * u;
                }
                case BoundKind::Unbounded: {
                    const double u = unit_open_closed(x);
                    return a * (1.0 - u) + kMax * u;
                }
            }
            break;
        }
        case BoundKind::Included: {
            const double u = unit_closed_open(x);
            const double hi = r.end.kind == BoundKind::Unbounded ? kMax : b;
            const double d = hi - a;
            // Used when the width is representable. From -1e308 to 1e308 the width overflows to
            // infinity, so the weighted sum below is used instead. The two forms round
            // differently, so swapping them would change seeded data.
            if (finite_below_max(d)) return a + d * u;
            return a * (1.0 - u) + hi * u;
        }
        case BoundKind::Unbounded: {
            // With no ends at all the draw comes from [0, 1), not from the whole span of floats.
            if (r.end.kind == BoundKind::Unbounded) return unit_zero_closed_open(x);
            const double u = unit_closed_open(x);
            // The width measured from -kMax. For b = 5 the sum rounds back to kMax, which
            // finite_below_max rejects, so the weighted form is taken.
            const double d = b + kMax;
            if (finite_below_max(d)) return (d * u) + (-kMax);
            return b * u + (-kMax) * (1.0 - u);
        }
    }
    return 0.0;
}

}  // namespace

double sample_float_in_range(const ValueRange& r, GenerationRng& rng) {
    double v = draw_float(r, rng);
    // Rounding can carry the interpolation onto an excluded end or just past an end
    // (in a range a few floats wide it does so for most draws): the draw is moved
    // to the nearest float inside. A range with an interior is assumed (see
    // float_range_is_empty); a NaN draw is left for the caller to refuse.
    if (r.start.kind == BoundKind::Excluded && v <= r.start.value) v = std::nextafter(r.start.value, kInf);
    if (r.start.kind == BoundKind::Included && v < r.start.value) v = r.start.value;
    // In [1, 1 + 2^-52) a u of 0.75 rounds onto the excluded end, and this step brings it back to
    // 1. Comparisons with NaN are false, so a NaN draw passes all four corrections unchanged.
    if (r.end.kind == BoundKind::Excluded && v >= r.end.value) v = std::nextafter(r.end.value, -kInf);
    if (r.end.kind == BoundKind::Included && v > r.end.value) v = r.end.value;
    return v;
}

uint64_t sample_natural_in_range(const ValueRange& r, GenerationRng& rng) {
    const NaturalLimits l = natural_limits(r);
    // The limits also choose the arithmetic: uniform_inclusive works on 32 bits when hi is below
    // 2^32. With lo > hi the range would wrap, hence the need for a non-empty range.
    return uniform_inclusive(static_cast<uint64_t>(l.lo), static_cast<uint64_t>(l.hi), rng);
}

Drawn<ElementValue> sample_value(const ValueRange& range, GenerationRng& rng, const ElementSchema& schema) {
    switch (schema.kind) {
        case ElementSchema::Kind::Scalar: {
            switch (schema.scalar) {
                case ast::ScalarKind::Float:
                case ast::ScalarKind::Integer: {
                    // Integers share the float test because they are truncated floats; a range
                    // without a whole number is therefore not refused for them.
                    if (float_range_is_empty(range)) {
                        return failed<ElementValue>(
                            error_of(ig::EmptyValueRangeInRandomGeneration{range, schema.text()}));
                    }
                    const double v = sample_float_in_range(range, rng);
                    // Returns before the NaN check, so an integer element drawn from a range with
                    // a NaN end becomes 0, while a float element is refused.
                    if (schema.scalar == ast::ScalarKind::Integer) return drawn(ElementValue::of_integer(truncate_saturating(v)));
                    if (std::isnan(v)) {
                        using CE = ast::ConversionError;
                        return failed<ElementValue>(
                            error_of(CE{CE::CouldNotConvertValue{"the float `nan`", "a number a model can hold"}}));
                    }
                    return drawn(ElementValue::of_float(v));
                }
                case ast::ScalarKind::Natural:
                case ast::ScalarKind::Binary: {
                    if (natural_range_is_empty(range)) {
                        return failed<ElementValue>(
                            error_of(ig::EmptyValueRangeInRandomGeneration{range, schema.text()}));
                    }
                    const uint64_t v = sample_natural_in_range(range, rng);
                    // The natural is drawn in full before it is reduced, so a binary element uses
                    // the stream just as a natural one does. A range such as [2, 9] holds only
                    // positive naturals and gives 1 every time.
                    if (schema.scalar == ast::ScalarKind::Binary) return drawn(ElementValue::of_integer(v > 0 ? 1 : 0));
                    return drawn(ElementValue::of_integer(static_cast<int64_t>(v)));  // at most 2^63 - 1
                }
            }
            break;
        }
        case ElementSchema::Kind::RangeNat: {
            // Checked before drawing because canon64 reads a range of 0 as the full 64-bit span
            // and would return an arbitrary number.
            if (schema.upper == 0) {
                return failed<ElementValue>(error_of(ig::EmptyRangeNatTypeInRandomGeneration{schema.bound}));
            }
            const uint64_t k = uniform_below_u64(schema.upper, rng);
            return drawn(ElementValue::of_integer(static_cast<int64_t>(k)));
        }
        case ElementSchema::Kind::CategoryLabel: {
            if (schema.labels == nullptr || schema.labels->empty()) {
                return failed<ElementValue>(error_of(ig::EmptyCategoryLabelTypeInRandomGeneration{schema.label_name}));
            }
            // Takes the 32-bit path for fewer than 2^32 labels, unlike the RangeNat case, which
            // stays on 64 bits.
            const uint64_t i = uniform_below(0, schema.labels->size(), rng);
            return drawn(ElementValue::of_label((*schema.labels)[i]));
        }
        case ElementSchema::Kind::Tuple: {
            std::vector<ElementValue> components;
            components.reserve(schema.components.size());
            // Components are drawn left to right from the same range, so their order fixes which
            // draws each one gets. The first failure is returned as it is, and draws already made
            // stay consumed.
            for (const ElementSchema& c : schema.components) {
                Drawn<ElementValue> d = sample_value(range, rng, c);
                if (!d.ok()) return d;
                components.push_back(std::move(*d.value));
            }
            return drawn(tuple_value(std::move(components)));
        }
    }
    // Reached only when the kind or scalar matches none of the cases above.
    return failed<ElementValue>(error_of(ig::EmptyRangeNatTypeInRandomGeneration{}));
}

namespace {

// Floyd's method makes m draws without retries and needs m <= n < 2^32. The linear search for
// duplicates makes it quadratic in m, which suits the small m its caller sends.
std::vector<uint64_t> floyd(uint64_t n, uint64_t m, GenerationRng& rng) {
    std::vector<uint64_t> out;
    out.reserve(m);
    for (uint64_t j = n - m; j < n; ++j) {
        const uint64_t t = uniform_inclusive_u32(0, static_cast<uint32_t>(j), rng);
        for (uint64_t& e : out) {
            if (e == t) {
                // When t is already chosen, the earlier entry becomes j, which is new because the
                // entries so far are all below j. With n = 5, m = 3 and draws 1, 1, 4, the list
                // goes [1], [3, 1], [3, 1, 4].
                e = j;
                break;
            }
        }
        out.push_back(t);
    }
    return out;
}

// Beyond this many candidates the shuffle keeps only the entries it moved.
constexpr uint64_t kDenseShuffleLimit = uint64_t{1} << 20;

// The shuffle below over a list that is never written out: position i holds i
// until a swap moves another value there. Entries before i are final once chosen,
// so the draws and the result are exactly those of the dense shuffle.
std::vector<uint64_t> in_place_sparse(uint64_t n, uint64_t m, GenerationRng& rng) {
    std::unordered_map<uint64_t, uint64_t> moved;
    moved.reserve(2 * m);
    auto at = [&moved](uint64_t i) {
        auto it = moved.find(i);
        return it == moved.end() ? i : it->second;
    };
    std::vector<uint64_t> out;
    out.reserve(m);
    for (uint64_t i = 0; i < m; ++i) {
        const uint64_t k = uniform_inclusive_u32(static_cast<uint32_t>(i), static_cast<uint32_t>(n - 1), rng);
        // Must be read before the next line overwrites position k. With n = 10 and draws 7, 7, the
        // first step chooses 7 and stores 0 there; the second chooses that 0, giving [7, 0].
        const uint64_t chosen = at(k);
        // Position i needs no entry of its own, since later draws start at i + 1. The right side
        // is evaluated before moved[k] creates its entry, which matters when k equals i: at(i)
        // must not find a fresh 0.
        moved[k] = at(i);
        out.push_back(chosen);
    }
    return out;
}

// A shuffle stopped after m swaps. The dense list costs eight bytes per candidate whatever m is,
// hence the sparse form for large n; both make the same draws.
std::vector<uint64_t> in_place(uint64_t n, uint64_t m, GenerationRng& rng) {
    if (n > kDenseShuffleLimit) return in_place_sparse(n, m, rng);
    std::vector<uint64_t> list(n);
    for (uint64_t i = 0; i < n; ++i) list[i] = i;
    for (uint64_t i = 0; i < m; ++i) {
        const uint64_t k = uniform_inclusive_u32(static_cast<uint32_t>(i), static_cast<uint32_t>(n - 1), rng);
        std::swap(list[i], list[k]);
    }
    list.resize(m);
    return list;
}

template <bool Wide64>
std::vector<uint64_t> rejection(uint64_t n, uint64_t m, GenerationRng& rng) {
    std::vector<uint64_t> out;
    out.reserve(m);
    std::unordered_set<uint64_t> taken;
    taken.reserve(m);
    for (uint64_t i = 0; i < m; ++i) {
        for (;;) {
            uint64_t h;
            if constexpr (Wide64) {
                // z is 2^64 mod n. Products whose low word is below z are drawn again, which
                // leaves each h the same number of accepted draws and removes the bias.
                const uint64_t z = (0ull - n) % n;
                unsigned __int128 p;
                do {
                    p = static_cast<unsigned __int128>(rng.next_u64()) * n;
                } while (static_cast<uint64_t>(p) < z);
                h = static_cast<uint64_t>(p >> 64);
            } else {
                const uint32_t n32 = static_cast<uint32_t>(n);
                // The same threshold on 32 bits: for n = 10000000, 2^32 mod n is 4967296. The
                // 32-bit unsigned type is needed for the subtraction to wrap at 2^32.
                const uint32_t z = (0u - n32) % n32;
                uint64_t p;
                do {
                    p = static_cast<uint64_t>(rng.next_u32()) * n32;
                } while (static_cast<uint32_t>(p) < z);
                h = p >> 32;
            }
            // A position already taken sends the inner loop back for another draw, so m must not
            // exceed n or it would not end. The separate vector keeps the order of drawing, which
            // the set does not.
            if (taken.insert(h).second) {
                out.push_back(h);
                break;
            }
        }
    }
    return out;
}

}  // namespace

std::vector<uint64_t> select_distinct_positions(uint64_t n, uint64_t m, GenerationRng& rng) {
    if (m == 0) return {};
    // The other methods cast positions to uint32_t, so from 2^32 candidates on only the 64-bit
    // rejection applies, whatever m is.
    if (n >= (1ull << 32)) return rejection<true>(n, m, rng);
    // The thresholds are compared in single precision. Near a limit the rounding can decide the
    // method, and with it the draws, so changing the type can change seeded results.
    const float nf = static_cast<float>(n);
    const float mf = static_cast<float>(m);
    if (m < 163) {
        const float a = n < 500000 ? 1.6f : 8.0f / 45.0f;
        const float b = n < 500000 ? 10.0f : 70.0f / 9.0f;
        // For m = 20 and n below 500000 the limit is (1.6 * 20 + 10) * 20 = 840: n = 100 is
        // shuffled, n = 1000 goes to Floyd's method. With m up to 11 it is Floyd's method for any
        // n here.
        if (m > 11 && nf < (a * mf + b) * mf) return in_place(n, m, rng);
        return floyd(n, m, rng);
    }
    const float c = n < 500000 ? 270.0f : 330.0f / 9.0f;
    // For n = 1000000 the factor is about 36.7: m = 30000 gives a limit of 1100000 and a shuffle,
    // m = 20000 gives about 733333 and rejection, where repeats are rare enough to redraw.
    if (nf < c * mf) return in_place(n, m, rng);
    return rejection<false>(n, m, rng);
}

Drawn<std::vector<uint64_t>> resolve_dimension_sizes(const std::vector<std::optional<uint64_t>>& dimensions,
                                                     bool zero_fill, const RangeParameter& hint, GenerationRng& rng) {
    std::vector<uint64_t> sizes;
    sizes.reserve(dimensions.size());
    // Sizes are settled in declaration order, and only open dimensions without zero_fill consume
    // draws. Fixing a size that was open therefore shifts the later draws of a seeded run. The
    // product is not checked here; checked_element_count does that.
    for (const std::optional<uint64_t>& d : dimensions) {
        if (d) {
            sizes.push_back(*d);
        } else if (zero_fill) {
            sizes.push_back(0);
        } else {
            Drawn<uint64_t> s = sample_size(hint, rng);
            if (!s.ok()) return failed<std::vector<uint64_t>>(std::move(*s.error));
            sizes.push_back(*s.value);
        }
    }
    return drawn(std::move(sizes));
}

}  // namespace tovelin::generation
