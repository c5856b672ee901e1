// engine_rules/terms/term_heads.h - the constructors of the term types as their
// codecs write and read them.
//
// The tables are taken from the vocabulary catalogue (vocabulary/catalogue.h),
// which declares the engines' constructors, so the codecs name exactly what the
// engines hold: per type the constructor names in variant order, the number of
// fields of each, and the name that an arity error gives.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "common/rule_span.h"
#include "ast/zarnic_conversion_error.h"

namespace tovelin::zarnic {
class TermDag;
using TermId = uint32_t;
}  // namespace tovelin::zarnic

namespace tovelin::engine {

enum class TermHeadsOf : uint8_t {
    TVExpr, Condition, TVExprPair, TVType, ArrayDim, OptionalTVType, FoldRangeHint, Var, Nonce,
    // The types of constraint detection (engine_rules/detection/hint_types.h).
    ConstraintHint, ConstraintSource, ConstraintDomain, ConstraintInstance, ConstraintInstances, Variables,
};

struct TermHeads {
    //! The type's name, the `expected` of an unexpected term ("TVType").
    std::string expected;
    //! Per variant: the constructor ("ScalarTy"), the name an arity error
    //! gives (the bare variant name "Scalar"; a struct's own name), the
    //! number of fields.
    std::vector<std::string> heads;
    std::vector<std::string> nodes;
    std::vector<uint32_t> arity;
    //! Names the type's definition; the calls that its encoder builds carry it.
    RuleSpan span;

    //! The variant whose constructor is `head`.
    std::optional<size_t> find(std::string_view head) const;
};

//! The table of a type, built once per process.
const TermHeads& term_heads(TermHeadsOf type);

//! The variant of `term`: `UnexpectedTerm` with the type's name for a literal,
//! a variable or another head, `ArityMismatch` for a known head with another
//! number of children.
Result<size_t, ZarnicConversionError> match_head(const TermHeads& heads, const zarnic::TermDag& dag,
                                                 zarnic::TermId term);

}  // namespace tovelin::engine
