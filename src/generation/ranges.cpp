// generation/ranges.cpp - texts and order tests of intervals, generated label names.
#include "generation/ranges.h"

#include <cmath>

#include "common/float_text.h"
#include "common/interrupt.h"

namespace tovelin::generation {

namespace {

std::string value_text(uint64_t v) { return std::to_string(v); }
std::string value_text(double v) { return std::isnan(v) ? std::string("NaN") : float_to_positional(v); }

// A kept natural wins over the float, so an end of 2^53 + 1 prints as 9007199254740993 rather than
// as its rounded neighbour.
template <typename T>
std::string end_text(const RangeBound<T>& b, const std::optional<uint64_t>& natural) {
    return natural ? value_text(*natural) : value_text(b.value);
}

// Each end picks its own bracket, so mixed kinds such as "(2, 10]" come out right. An unbounded
// end never reads its value or natural. Size ranges leave both naturals at nullopt.
template <typename T>
std::string range_text(const RangeBound<T>& start, const RangeBound<T>& end,
                       const std::optional<uint64_t>& start_natural = std::nullopt,
                       const std::optional<uint64_t>& end_natural = std::nullopt) {
    std::string out;
    switch (start.kind) {
        case BoundKind::Included: out.append("[").append(end_text(start, start_natural)).append(", "); break;
        case BoundKind::Excluded: out.append("(").append(end_text(start, start_natural)).append(", "); break;
        case BoundKind::Unbounded: out.append("(-inf, "); break;
    }
    switch (end.kind) {
        case BoundKind::Included: out.append(end_text(end, end_natural)).append("]"); break;
        case BoundKind::Excluded: out.append(end_text(end, end_natural)).append(")"); break;
        case BoundKind::Unbounded: out.append("inf)"); break;
    }
    return out;
}

}  // namespace

std::string SizeRange::text() const { return range_text(start, end); }
std::string ValueRange::text() const { return range_text(start, end, start_natural, end_natural); }

bool SizeRange::is_valid() const {
    // Compared in 65 bits: the first member may be 2^64 and the exclusive end 2^64.
    using Wide = unsigned __int128;
    // The smallest size the range admits; an unbounded start means 0 here, although its text shows
    // -inf.
    Wide first = 0;
    switch (start.kind) {
        case BoundKind::Included: first = start.value; break;
        // Widening comes before the + 1, otherwise an excluded start of 2^64 - 1 would wrap to 0
        // and pass. For (3, 3) this gives 4, which exceeds the end 3, so the range is refused.
        case BoundKind::Excluded: first = static_cast<Wide>(start.value) + 1; break;
        case BoundKind::Unbounded: first = 0; break;
    }
    switch (end.kind) {
        case BoundKind::Included: return first <= static_cast<Wide>(end.value) + 1;
        case BoundKind::Excluded: return first <= end.value;
        case BoundKind::Unbounded: return true;
    }
    return true;
}

bool ValueRange::is_valid() const {
    if (start.kind == BoundKind::Unbounded || end.kind == BoundKind::Unbounded) return true;
    // Every comparison with NaN is false, so the last test below would accept it.
    if (std::isnan(start.value) || std::isnan(end.value)) return false;
    // Distinct naturals can share one float: 2^60 + 2 and 2^60 + 1 both round to 2^60, and only
    // the exact numbers show that this order is inverted.
    if (start_natural && end_natural) return *start_natural <= *end_natural;
    return !(end.value < start.value);
}

std::optional<uint64_t> natural_beyond_float(uint64_t n) {
    const double x = static_cast<double>(n);
    // The bound test must run first: values near 2^64 round up to 2^64, and casting that back to
    // uint64_t is undefined.
    if (x < 0x1.0p64 && static_cast<uint64_t>(x) == n) return std::nullopt;
    return n;
}

ValueRange default_value_range() {
    return ValueRange{RangeBound<double>::included(-5.0), RangeBound<double>::included(5.0)};
}

std::vector<std::string> make_category_labels(const std::string& name, uint64_t start, uint64_t end) {
    std::vector<std::string> labels;
    // Guards the unsigned subtraction below, which would wrap to a huge reserve if end were less
    // than start.
    if (end <= start) return labels;
    labels.reserve(end - start);
    for (uint64_t k = start; k < end; ++k) {
        // Polled for each label, since the count may be very large.
        poll_interrupt();
        labels.push_back(name + "_" + std::to_string(k));
    }
    return labels;
}

std::vector<std::string> generate_category_label_keys(const std::string& name, uint64_t count) {
    return make_category_labels(name, 0, count);
}

}  // namespace tovelin::generation
