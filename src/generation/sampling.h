// generation/sampling.h - sizes, element values and key positions drawn for random instance data.
//
// Every number comes from one GenerationRng in a fixed order, with fixed
// arithmetic, so that a seed reproduces the data bit for bit:
//   - a size is one Canon draw in the size range ([1, 5] when none is given);
//   - a float is built from one 64-bit draw (see sample_float_in_range);
//   - an integer element is a float drawn from the value range and truncated
//     toward zero, so a range without a whole number in it, such as [0.2, 0.8],
//     still yields an integer (0) that lies outside it;
//   - a natural element is a Canon draw between the range's naturals;
//   - a binary element is a natural drawn from the range mapped to 1 when positive
//     and to 0 otherwise, so the default range [-5, 5] gives 1 with probability 5/6.
// These two integer and binary rules are kept as they are so that seeded data stays
// the same from release to release.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "ast/conversion_error.h"
#include "ast/scalar.h"
#include "common/error_family.h"
#include "generation/ranges.h"
#include "generation/rng.h"

namespace tovelin::generation {

//! The element type of a placeholder as generation draws it.
struct ElementSchema {
    enum class Kind : uint8_t { Scalar = 0, RangeNat = 1, CategoryLabel = 2, Tuple = 3 };
    Kind kind = Kind::Scalar;
    ast::ScalarKind scalar = ast::ScalarKind::Float;       //!< Scalar
    uint64_t upper = 0;                                    //!< RangeNat: naturals below it
    std::optional<std::string> bound;                      //!< RangeNat: the bound expression's text
    std::string label_name;                                //!< CategoryLabel
    std::shared_ptr<const std::vector<std::string>> labels;  //!< CategoryLabel: distinct labels in order
    std::vector<ElementSchema> components;                 //!< Tuple

    static ElementSchema of_scalar(ast::ScalarKind k);
    static ElementSchema of_range_nat(uint64_t upper, std::optional<std::string> bound = std::nullopt);
    static ElementSchema of_label(std::string name, std::shared_ptr<const std::vector<std::string>> labels);
    static ElementSchema of_tuple(std::vector<ElementSchema> components);

    //! "binary", "natural", "integer", "float", "RangeNat<n>", the label's name, "(a, b)".
    std::string text() const;
    //! RangeNat<0>, a label without labels, or a tuple with such a component.
    bool has_no_values() const;
};

//! One generated element.
struct ElementValue {
    enum class Kind : uint8_t { Integer = 0, Float = 1, Label = 2, Tuple = 3 };
    Kind kind = Kind::Integer;
    int64_t integer = 0;
    double number = 0.0;
    std::string label;
    std::vector<ElementValue> components;

    static ElementValue of_integer(int64_t v) { return ElementValue{Kind::Integer, v, 0.0, {}, {}}; }
    static ElementValue of_float(double v) { return ElementValue{Kind::Float, 0, v, {}, {}}; }
    static ElementValue of_label(std::string l) { return ElementValue{Kind::Label, 0, 0.0, std::move(l), {}}; }
    friend bool operator==(const ElementValue&, const ElementValue&) = default;
};

// X(variant, number, (field names), message template, title, internal, exception kind)
#define TOVELIN_INSTANCE_GENERATION_ERRORS(X)                                                                         \
    X(EmptyRangeNatTypeInRandomGeneration, 0, (""),                                                                   \
      "Cannot generate a random value of type `RangeNat<0>`: this type contains no values.\n\nPossible fix: make "     \
      "sure that the expression {}specifying the upper bound is a nonzero natural number.",                           \
      "Random generation for an empty RangeNat type", false, ModelingError)                                           \
    X(EmptyCategoryLabelTypeInRandomGeneration, 1, ("name"),                                                          \
      "Cannot generate a random value for category label `{name}`: it has no labels defined\n\nPossible fix: give "    \
      "`{name}` a non-empty keys list or a size of at least 1 in the generation options.",                            \
      "Category label with no labels", false, ModelingError)                                                          \
    X(EmptyValueRangeInRandomGeneration, 2, ("dtype", "range"),                                                       \
      "Cannot generate a random scalar of type `{dtype}`: the value range hint `{range}` contains no value of that "   \
      "type", "Empty value-range hint", false, ModelingError)                                                         \
    X(EmptySizeRangeInRandomGeneration, 3, ("range"),                                                                 \
      "Cannot generate a random collection: the size range hint `{range}` is empty.\n\nPossible fix: give the size "  \
      "hint a non-empty range in the generation options.", "Empty size-range hint", false, ModelingError)             \
    X(MissingPlaceholderSchema, 4, ("name", "spec"),                                                                  \
      "Internal error: no schema found for placeholder `{name}` (declared as {spec}) while generating random "        \
      "instance data.", "Missing placeholder schema", true, CompileError)

namespace ig {
struct EmptyRangeNatTypeInRandomGeneration {
    std::optional<std::string> bound;
};
struct EmptyCategoryLabelTypeInRandomGeneration {
    std::string name;
};
struct EmptyValueRangeInRandomGeneration {
    ValueRange range;
    std::string dtype;
};
struct EmptySizeRangeInRandomGeneration {
    SizeRange range;
};
struct MissingPlaceholderSchema {
    std::string name;
    std::string spec;
};
}  // namespace ig

//! A generation failure of its own (IG codes), or a drawn value that no model can
//! hold (a NaN float, a key of an unsupported type), which shows as the wrapped
//! conversion error.
struct InstanceGenerationErrorMessage {
#define TOVELIN_IG_ALIAS(name, ...) using name = ig::name;
    TOVELIN_INSTANCE_GENERATION_ERRORS(TOVELIN_IG_ALIAS)
#undef TOVELIN_IG_ALIAS

    TOVELIN_ERROR_VARIANT(TOVELIN_INSTANCE_GENERATION_ERRORS, ast::ConversionError) error;

    TOVELIN_ERROR_ACCESSORS;
};

template <typename T>
struct Drawn {
    std::optional<T> value;
    std::optional<InstanceGenerationErrorMessage> error;
    bool ok() const { return value.has_value(); }
};

//! The most elements (array entries, list entries, dictionary entries or labels)
//! that one generated placeholder or category label may hold: 2^26, an 8192 x 8192
//! array. Hints that ask for more are refused before anything is allocated.
inline constexpr uint64_t kMaxGeneratedElements = uint64_t{1} << 26;

//! Nothing when `count` elements may be generated (at most kMaxGeneratedElements);
//! otherwise the error that refuses them, a wrapped ValueOutOfRange.
std::optional<InstanceGenerationErrorMessage> check_element_count(uint64_t count);

//! The number of elements of an array of these sizes; nothing beyond 2^64 - 1.
std::optional<uint64_t> element_product(const std::vector<uint64_t>& sizes);

//! The number of elements of an array of these sizes, checked as check_element_count
//! does (a product beyond 2^64 is refused as well).
Drawn<uint64_t> checked_element_count(const std::vector<uint64_t>& sizes);

//! A size from the parameter's size range ([1, 5] without one); IG 3 when it holds no natural.
Drawn<uint64_t> sample_size(const RangeParameter& parameter, GenerationRng& rng);
Drawn<uint64_t> sample_size(const std::optional<SizeRange>& size, GenerationRng& rng);

//! One element of `schema` from `range` (the range is unused for RangeNat and labels).
Drawn<ElementValue> sample_value(const ValueRange& range, GenerationRng& rng, const ElementSchema& schema);

//! One float from the range, from exactly one 64-bit draw; the range must not be empty.
double sample_float_in_range(const ValueRange& range, GenerationRng& rng);
//! One natural between the range's naturals; the range must not be empty for naturals.
uint64_t sample_natural_in_range(const ValueRange& range, GenerationRng& rng);
//! No float lies in the range (two excluded ends one float apart hold none).
bool float_range_is_empty(const ValueRange& range);
//! No natural up to 2^63 - 1, the largest that an element holds, lies in the range.
bool natural_range_is_empty(const ValueRange& range);

//! m distinct positions among 0 .. n - 1 (m <= n), in the order they were chosen:
//! Floyd's method, the in-place shuffle or rejection, by the sizes.
std::vector<uint64_t> select_distinct_positions(uint64_t n, uint64_t m, GenerationRng& rng);

//! The sizes of the declared dimensions: a fixed size is kept; an open one is 0 when
//! `zero_fill` is set, else drawn. The first failing draw is returned.
Drawn<std::vector<uint64_t>> resolve_dimension_sizes(const std::vector<std::optional<uint64_t>>& dimensions,
                                                     bool zero_fill, const RangeParameter& hint, GenerationRng& rng);

}  // namespace tovelin::generation
