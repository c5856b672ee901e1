// ast/placeholder_dtype.h - the element type of a placeholder declaration.
//
// A scalar kind, the naturals below a bound, the labels of a category label,
// or a tuple of element types. The model's declarations hold it; this file
// gives its text form, used in compiler messages.
#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "ast/scalar.h"
#include "ast/text_sink.h"
#include "common/symbol.h"

namespace tovelin::ast {

struct PlaceholderDType {
    struct Scalar {
        ScalarKind kind = ScalarKind::Float;
        friend bool operator==(const Scalar&, const Scalar&) = default;
    };
    //! The naturals below `upper_bound`.
    struct RangeNat {
        uint64_t upper_bound = 0;
        friend bool operator==(const RangeNat&, const RangeNat&) = default;
    };
    //! The labels of a category label, named by its definition's name.
    struct CategoryLabel {
        Symbol name;
        friend bool operator==(const CategoryLabel&, const CategoryLabel&) = default;
    };
    struct Tuple {
        std::vector<PlaceholderDType> components;
        friend bool operator==(const Tuple&, const Tuple&) = default;
    };
    std::variant<Scalar, RangeNat, CategoryLabel, Tuple> dtype;
    friend bool operator==(const PlaceholderDType&, const PlaceholderDType&) = default;
};

//! "natural", "RangeNat<3>", the label's name, or "(natural, RangeNat<3>)".
FmtResult print_placeholder_dtype(const PlaceholderDType& d, TextSink& sink);
std::string to_string(const PlaceholderDType& d);

}  // namespace tovelin::ast
