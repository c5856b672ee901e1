// model/text/texts.h - small text forms shared by the model's messages.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/flat_hash.h"

#include "ast/located.h"
#include "common/symbol.h"

namespace tovelin::model {

//! `File "m.py", line 3, col 1-9`, `File "m.py", 3:1-4:2`, or
//! "<location unavailable>" when the span is unknown.
std::string span_text(const ast::SourceSpan& span);

//! "NaN", "+inf", "-inf", or the shortest positional text of a finite value.
std::string non_finite_text(double v);

//! One end of a value range.
struct IntervalBound {
    enum class Kind : uint8_t { Included = 0, Excluded = 1, Unbounded = 2 };
    Kind kind = Kind::Unbounded;
    double value = 0;
};
struct ValueInterval {
    IntervalBound lower;
    IntervalBound upper;
};
//! "[0, 1)", "(-inf, 5]", "(-2.5, inf)".
std::string interval_text(const ValueInterval& v);

//! A wanted name: `base`, or `base_suffix` when a suffix is set.
struct NameRequest {
    std::string base;
    std::optional<uint64_t> suffix;
    std::string full_name() const;
    friend bool operator==(const NameRequest&, const NameRequest&) = default;
};

//! Gives each request, in order, the first suffix (none, 0, 1, ...) from the
//! one it carries whose name is neither in scope nor already taken, and adds
//! the chosen names to `taken`.
std::vector<NameRequest> freshen_names(std::vector<NameRequest> requests, const FlatHashSet<Symbol>& in_scope,
                                       FlatHashSet<Symbol>& taken);

}  // namespace tovelin::model
