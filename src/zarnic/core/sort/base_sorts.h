// zarnic/core/sort/base_sorts.h - the base sorts: Unit, String, bool, i64, f64
// (and, from number_sorts.h, BigInt and BigRat).
//
// A base sort's values are base values of one type held by the backend's
// base-value registry: booleans, the unit value and integers from 0 to 2^31 - 1
// inline in the Value, every other value interned. Each base sort brings its
// primitives; they name only sorts added before it or the sort itself, which
// `add_base_sorts` guarantees by adding them in the order Unit, String, bool,
// i64, f64, BigInt, BigRat.
#pragma once

#include <string_view>
#include <typeindex>

#include "zarnic/core/sort.h"
#include "zarnic/frontend/literal.h"

namespace tovelin::zarnic::core {

//! What distinguishes one base sort from another.
struct BaseSortMarker {
    std::string_view name;        //!< the sort's name
    std::string_view class_name;  //!< for the debugging form
    std::type_index value_type;
    void (*register_type)(bridge::BackendEGraph& backend);
    bridge::ColumnTy (*column_ty)(const bridge::BackendEGraph& backend);
    void (*register_primitives)(EGraph& egraph);
    //! The literal of a stored value.
    Literal (*literal_of)(const bridge::BackendEGraph& backend, Value value);
};

//! A sort over a base value type.
class BaseSort final : public Sort {
public:
    explicit BaseSort(const BaseSortMarker& marker) : m_marker(&marker) {}

    std::string_view name() const override { return m_marker->name; }
    bridge::ColumnTy column_ty(const bridge::BackendEGraph& backend) const override;
    void register_type(bridge::BackendEGraph& backend) const override;
    std::optional<std::type_index> value_type() const override { return m_marker->value_type; }
    void register_primitives(const SortRef& self, EGraph& egraph) const override;
    TermId reconstruct_termdag_leaf(const EGraph& egraph, Value value, TermDag& dag) const override;
    //! "BaseSortImpl(I64Sort)".
    std::string debug() const override;

private:
    const BaseSortMarker* m_marker;
};

const BaseSortMarker& unit_sort_marker();
const BaseSortMarker& string_sort_marker();
const BaseSortMarker& bool_sort_marker();
const BaseSortMarker& i64_sort_marker();
const BaseSortMarker& f64_sort_marker();

//! A new sort object of the base sort of `marker`.
SortRef make_base_sort(const BaseSortMarker& marker);

//! A new object of the base sort of a literal's kind (i64, f64, String, bool, Unit).
SortRef literal_sort(const Literal& literal);

//! Adds the base sorts in the order Unit, String, bool, i64, f64, BigInt, BigRat.
void add_base_sorts(EGraph& egraph);

// The primitives of each base sort, registered when the sort is added.
void register_string_primitives(EGraph& egraph);
void register_bool_primitives(EGraph& egraph);
void register_i64_primitives(EGraph& egraph);
void register_f64_primitives(EGraph& egraph);

}  // namespace tovelin::zarnic::core

#include <initializer_list>

#include "zarnic/core/primitive.h"

namespace tovelin::zarnic::core {

//! Registers `spec` for every call mode over the sorts found by the value types
//! of its signature (arguments, then the result), with its term-level
//! validator when it has one.
void add_spec_primitive(EGraph& egraph, const PrimitiveSpec& spec, std::initializer_list<std::type_index> signature,
                        ValidatorRef validator = nullptr);

}  // namespace tovelin::zarnic::core

namespace tovelin::zarnic::core {

//! `x` truncated toward zero, clamped to the i64 range; NaN gives 0.
int64_t saturating_f64_to_i64(double x);

}  // namespace tovelin::zarnic::core
