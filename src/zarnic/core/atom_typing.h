// zarnic/core/atom_typing.h - the constraints that tie a call's terms to sorts.
//
// A primitive hands out an `AtomTyping` for each call; given the call's argument
// terms (inputs first, result last) it produces the constraints of sort
// inference. Sorts with special typing rules bring their own; the two general
// ones are here: a fixed signature (one sort per position) and a uniform one
// (all inputs of one sort, or all inputs alike, with an optional result sort).
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/rule_span.h"
#include "zarnic/core/sort_constraints.h"

namespace tovelin::zarnic::core {

class TypeInfo;

class AtomTyping {
public:
    virtual ~AtomTyping() = default;

    //! Appends to `out` the constraints of one call over `args` (inputs, then
    //! the result); terms made for them are numbered in `terms`.
    virtual void atom_constraints(std::span<const SortTerm> args, SortTerms& terms, const TypeInfo& type_info,
                                  SortConstraints& out) const = 0;
};

//! What a FixedSignature of `name`, `sorts` and `span` appends, without one.
void fixed_signature_constraints(const RuleSpan& span, std::string_view name, std::span<const SortRef> sorts,
                                 std::span<const SortTerm> args, SortConstraints& out);

//! What a UniformSignature without an exact arity appends: the result sort,
//! then every input's.
void uniform_signature_constraints(const SortRef& all_sort, const SortRef& result_sort, std::span<const SortTerm> args,
                                   SortConstraints& out);

//! One sort per position: the inputs' sorts, then the result sort.
struct FixedSignature final : AtomTyping {
    std::string name;
    std::vector<SortRef> sorts;
    RuleSpan span;

    FixedSignature(std::string name, std::vector<SortRef> sorts, RuleSpan span)
        : name(std::move(name)), sorts(std::move(sorts)), span(std::move(span)) {}

    //! FixedValue for every position, or one Unsatisfiable arity mismatch.
    void atom_constraints(std::span<const SortTerm> args, SortTerms& terms, const TypeInfo& type_info,
                          SortConstraints& out) const override;
};

//! Calls whose inputs all share one sort: either a given one (`all_sort`) or
//! whatever their neighbours have. `exact_arity` counts the result too.
struct UniformSignature final : AtomTyping {
    std::optional<size_t> exact_arity;
    RuleSpan span;
    std::string name;
    std::optional<SortRef> all_sort;
    std::optional<SortRef> result_sort;

    UniformSignature(std::optional<size_t> exact_arity, RuleSpan span, std::string name, std::optional<SortRef> all_sort,
                     std::optional<SortRef> result_sort)
        : exact_arity(exact_arity),
          span(std::move(span)),
          name(std::move(name)),
          all_sort(std::move(all_sort)),
          result_sort(std::move(result_sort)) {}

    //! The result sort first (when set), then the inputs' sorts or SameValue
    //! between neighbours; only an Unsatisfiable arity mismatch when the count is wrong.
    void atom_constraints(std::span<const SortTerm> args, SortTerms& terms, const TypeInfo& type_info,
                          SortConstraints& out) const override;
};

}  // namespace tovelin::zarnic::core
