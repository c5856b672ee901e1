// compiler/compile/dvar_namespace.h - the registry of decision variables and their ids.
//
// Every element of every variable gets one VESK id: a variable takes the next
// contiguous block, its elements in domain order. Bounds are evaluated and
// checked once, at registration, and kept with their variable: one pair when
// it is the same for every element, else one pair per element in a flat array.
// Fixed values stay with their variable: evaluation
// sees a fixed element as its constant, export as the substituted value.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "common/flat_hash.h"
#include <absl/functional/function_ref.h>

#include "common/ordered.h"
#include "common/result.h"
#include "compiler/compile/dvar_domain.h"
#include "compiler/compile/variable_row.h"
#include "compiler/values/dvar_namespace_error.h"
#include "compiler/values/eval_value.h"
#include "model/parameters/declarations.h"
#include "vesk/decision_variable.h"
#include "vesk/instance_parts.h"

namespace tovelin::compiler {

class VariableRecords;

//! An evaluated bound: one number for all elements, or one per element.
struct EvalBound {
    struct Scalar {
        model::Number value;
    };
    //! Numbers by index list, row-major; `dims` is the array's shape.
    struct Tensor {
        std::vector<uint64_t> dims;
        std::shared_ptr<const std::vector<double>> values;
    };
    //! Numbers by key tuple, in the dictionary's key order.
    struct Dict {
        std::shared_ptr<const OrderedMap<KeyTuple, double, KeyTupleHash>> values;
    };
    std::variant<Scalar, Tensor, Dict> bound;

    //! The bound of the element with key tuple `k` of variable `name`;
    //! SubscriptOutOfRange when the bound has no element there.
    Result<double, DVarNamespaceError> value_at(std::string_view name, const KeyTuple& k) const;
};

struct DVarEntry {
    Domain domain;
    std::optional<std::string> description;
    uint64_t id_start = 0;
    uint64_t id_end = 0;
    std::shared_ptr<const FixedValues> fixed;
    model::DecisionVarKind kind = model::DecisionVarKind::Continuous;
    //! The (lower, upper) pair of each element, by position: empty when every
    //! element has the kind's default, one pair when all elements share it.
    std::vector<std::pair<double, double>> bounds;

    //! The pair of the element at `position`: its recorded pair or the kind's default.
    std::pair<double, double> bound_at(uint64_t position) const;
};

//! The default (lower, upper) bound of a kind: [0, 1] for binaries, unbounded otherwise.
std::pair<double, double> default_bound(model::DecisionVarKind kind);
vesk::Kind vesk_kind(model::DecisionVarKind kind);

class DVarNamespace {
public:
    //! Takes the next block of ids for `name`. With bounds, every element's
    //! pair is read and checked (a pair of two scalars once).
    Result<void, DVarNamespaceError> register_variable(Symbol name, Domain domain, model::DecisionVarKind kind,
                                                       std::optional<std::pair<EvalBound, EvalBound>> bounds,
                                                       std::shared_ptr<const FixedValues> fixed,
                                                       std::optional<std::string> description);

    Result<const DVarEntry*, DVarNamespaceError> get_entry(Symbol name) const;
    //! The value the name has in expressions: the function of each element's
    //! id, or a fixed element's constant; a scalar variable is its one element.
    Result<EvalValue, DVarNamespaceError> dvar_value(Symbol name) const;

    //! The VESK record of the element with id `id` of `entry`.
    Result<vesk::DecisionVariable, DVarNamespaceError> to_vesk_decision_variable(uint64_t id, Symbol name,
                                                                                 const DVarEntry& entry) const;
    //! The record of one element by name and key tuple (the empty tuple for a scalar variable).
    Result<vesk::DecisionVariable, DVarNamespaceError> lookup_by_name(Symbol name, const KeyTuple& k) const;
    Result<vesk::DecisionVariable, DVarNamespaceError> to_vesk_decision_variable_by_id(uint64_t id) const;

    //! Every element of every variable, in id order; with `used`, only the ids it marks.
    Result<vesk::DecisionVariableMap, DVarNamespaceError> all_decision_variables(
        const std::vector<bool>* used = nullptr) const;
    //! The same elements as rows handed to `take` one at a time, in id order;
    //! the row is valid during the call only.
    Result<void, DVarNamespaceError> for_each_variable_row(const std::vector<bool>* used,
                                                           absl::FunctionRef<void(const VariableRow&)> take) const;
    //! As for_each_variable_row, except that a variable over a shape comes as
    //! one block of records (`take_records`) unless an element fails its checks.
    //! With `ahead` (from records_ahead, and no `used`), the blocks it holds are taken from it.
    Result<void, DVarNamespaceError> for_each_variable_piece(
        const std::vector<bool>* used, absl::FunctionRef<void(const VariableRow&)> take_row,
        absl::FunctionRef<void(VariableRecords)> take_records,
        std::vector<std::optional<VariableRecords>>* ahead = nullptr) const;
    //! The blocks for_each_variable_piece makes without `used` for the
    //! variables keyed by label or integer tuples of at most `max_ids` elements, made
    //! now and written too where of at most `max_bytes` (see
    //! VariableRecords::write_ahead): one entry per variable in its order,
    //! nothing for the others (and for those written row by row). Once
    //! `stop` is set, no further variable is begun.
    std::vector<std::optional<VariableRecords>> records_ahead(uint64_t max_ids, uint64_t max_bytes,
                                                              const std::atomic<bool>& stop) const;
    //! How many ids the variables keyed by label or integer tuples take.
    uint64_t tuple_ids() const;

    uint64_t next_id() const { return m_next_id; }
    //! Registered names in registration order.
    const std::vector<Symbol>& names() const { return m_order; }

private:
    //! Fills `row` with the element at `position` of `entry`, leaving its key tuple in `keys`.
    Result<void, DVarNamespaceError> fill_variable_row(Symbol name, const DVarEntry& entry, uint64_t position,
                                                       KeyTuple& keys, VariableRow& row) const;
    //! The rows of the elements of one variable, in id order.
    Result<void, DVarNamespaceError> variable_rows(Symbol name, const DVarEntry& entry, const std::vector<bool>* used,
                                                   absl::FunctionRef<void(const VariableRow&)> take) const;

    FlatHashMap<Symbol, DVarEntry> m_variables;
    std::vector<Symbol> m_order;
    uint64_t m_next_id = 0;
};

}  // namespace tovelin::compiler
