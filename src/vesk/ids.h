// vesk/ids.h - identifiers of decision variables, constraints, named functions and samples.
//
// Each wraps one unsigned 64-bit integer. The display form is the bare number;
// the debug form names the type: VariableID(3).
#pragma once

#include <compare>
#include <cstdint>
#include <string>

namespace tovelin::vesk {

template <typename Tag>
struct Id {
    uint64_t value = 0;

    constexpr Id() = default;
    constexpr explicit Id(uint64_t v) : value(v) {}

    friend constexpr bool operator==(Id, Id) = default;
    friend constexpr auto operator<=>(Id, Id) = default;

    //! The bare decimal number.
    std::string text() const { return std::to_string(value); }
    //! The number wrapped in the type's name: VariableID(3).
    std::string debug() const { return std::string(Tag::kName) + "(" + std::to_string(value) + ")"; }

    template <typename H>
    friend H AbslHashValue(H h, Id id) {
        return H::combine(std::move(h), id.value);
    }
};

struct VariableIdTag {
    static constexpr const char* kName = "VariableID";
};
struct ConstraintIdTag {
    static constexpr const char* kName = "ConstraintID";
};
struct NamedFunctionIdTag {
    static constexpr const char* kName = "NamedFunctionID";
};
struct SampleIdTag {
    static constexpr const char* kName = "SampleID";
};

using VariableID = Id<VariableIdTag>;
using ConstraintID = Id<ConstraintIdTag>;
using NamedFunctionID = Id<NamedFunctionIdTag>;
using SampleID = Id<SampleIdTag>;

}  // namespace tovelin::vesk
