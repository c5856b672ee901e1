// generation/ranges.h - the intervals and range parameters that steer random instance data.
//
// A size range (unsigned integers) bounds how many elements an open dimension, a
// category label or a partial dictionary gets; a value range (floats) bounds the
// element values. Neither type checks the order of its ends: the hint readers
// refuse inverted ranges and the samplers report empty ones.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tovelin::generation {

enum class BoundKind : uint8_t { Included = 0, Excluded = 1, Unbounded = 2 };

//! One end of an interval; `value` is meaningless for Unbounded.
template <typename T>
struct RangeBound {
    BoundKind kind = BoundKind::Unbounded;
    T value{};

    static RangeBound included(T v) { return {BoundKind::Included, v}; }
    static RangeBound excluded(T v) { return {BoundKind::Excluded, v}; }
    static RangeBound unbounded() { return {BoundKind::Unbounded, T{}}; }
    friend bool operator==(const RangeBound& a, const RangeBound& b) {
        return a.kind == b.kind && (a.kind == BoundKind::Unbounded || a.value == b.value);
    }
};

struct SizeRange {
    RangeBound<uint64_t> start;
    RangeBound<uint64_t> end;
    //! "[2, 10)", "(-inf, 5]": the lower end's text then the upper end's.
    std::string text() const;
    //! False when the first member exceeds the exclusive end ([4, 3] and [3, 3) pass).
    bool is_valid() const;
    friend bool operator==(const SizeRange&, const SizeRange&) = default;
};

struct ValueRange {
    RangeBound<double> start;
    RangeBound<double> end;
    //! An end given as a natural number that its float does not hold (above 2^53):
    //! naturals are drawn from the exact number and the text shows it.
    std::optional<uint64_t> start_natural{};
    std::optional<uint64_t> end_natural{};
    //! As SizeRange::text, the ends in shortest positional form ("[0.5, inf)", "[-5, 5]").
    std::string text() const;
    //! False when both ends are bounded and end < start or either end is NaN.
    bool is_valid() const;
    friend bool operator==(const ValueRange&, const ValueRange&) = default;
};

//! `n` when its float differs from it (the end of a value range then keeps it, see
//! ValueRange); nothing when the float holds it.
std::optional<uint64_t> natural_beyond_float(uint64_t n);

//! [-5.0, 5.0], the value range of a hint that gives none.
ValueRange default_value_range();

//! The generation hint of one placeholder or category label.
struct RangeParameter {
    std::optional<SizeRange> size;
    ValueRange value = default_value_range();
    std::optional<std::vector<std::string>> keys;
    friend bool operator==(const RangeParameter&, const RangeParameter&) = default;
};

//! No size, no keys, values from [-5.0, 5.0].
inline RangeParameter default_range_parameter() { return RangeParameter{}; }

//! The texts name + "_" + i for i = 0 .. count - 1, in that order.
std::vector<std::string> generate_category_label_keys(const std::string& name, uint64_t count);

//! The labels name_start .. name_(end - 1); empty when end <= start.
std::vector<std::string> make_category_labels(const std::string& name, uint64_t start, uint64_t end);

}  // namespace tovelin::generation
