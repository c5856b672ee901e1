// zarnic/core/sort/base_sorts.cpp - the base sort objects and their order.
#include "zarnic/core/sort/base_sorts.h"

#include <array>

#include "common/internal_error.h"
#include "zarnic/core/egraph.h"
#include "zarnic/core/sort/number_sorts.h"
#include "zarnic/core/term_dag.h"
#include "zarnic/relations/base_values.h"

namespace tovelin::zarnic::core {

namespace base_sorts {
namespace {

// Describes the base sorts Unit, String, bool, i64 and f64 as constant marker records of names, a
// C++ type and function pointers, and adds them to an e-graph together with the bigint and bigrat
// sorts. BaseSort forwards its virtual calls to its marker, so the sorts differ in data and not in
// class. The markers hold no backend state: the backend or e-graph comes in with each call, and
// one marker can serve several e-graphs.
template <typename T>
void register_value_type(bridge::BackendEGraph& backend) {
    backend.base_values().register_type<T>();
}

template <typename T>
bridge::ColumnTy value_column(const bridge::BackendEGraph& backend) {
    return bridge::ColumnTy::base_of(backend.base_values().get_ty<T>());
}

// Fills the primitives slot of a marker, so BaseSort::register_primitives can call through the
// pointer without testing for null.
void no_primitives(EGraph&) {}

Literal unit_literal(const bridge::BackendEGraph&, Value) { return Literal::unit(); }
// Reads the bits of the value directly instead of unwrapping it through the registry: rep 0 gives
// false and any other rep gives true. This depends on a bool being stored in the rep itself.
Literal bool_literal(const bridge::BackendEGraph&, Value v) { return Literal::boolean(v.rep != 0); }
Literal i64_literal(const bridge::BackendEGraph& backend, Value v) {
    return Literal::integer(backend.base_values().unwrap<int64_t>(v));
}
Literal f64_literal(const bridge::BackendEGraph& backend, Value v) {
    return Literal::floating(backend.base_values().unwrap<double>(v));
}
Literal string_literal(const bridge::BackendEGraph& backend, Value v) {
    return Literal::string(backend.base_values().unwrap<std::string>(v));
}

// The fields are positional. The same C++ type has to stand in the typeid, the registration, the
// column function and the unwrap of the literal function; changing one alone would type a column
// for one type and read its values as another.
const BaseSortMarker kUnit{"Unit", "UnitSort", typeid(Unit), register_value_type<Unit>, value_column<Unit>,
                           no_primitives, unit_literal};
const BaseSortMarker kString{"String",
                             "StringSort",
                             typeid(std::string),
                             register_value_type<std::string>,
                             value_column<std::string>,
                             register_string_primitives,
                             string_literal};
const BaseSortMarker kBool{"bool", "BoolSort", typeid(bool), register_value_type<bool>, value_column<bool>,
                           register_bool_primitives, bool_literal};
const BaseSortMarker kI64{"i64",           "I64Sort", typeid(int64_t), register_value_type<int64_t>,
                          value_column<int64_t>, register_i64_primitives, i64_literal};
const BaseSortMarker kF64{"f64",          "F64Sort", typeid(double), register_value_type<double>,
                          value_column<double>, register_f64_primitives, f64_literal};

}  // namespace
}  // namespace base_sorts

bridge::ColumnTy BaseSort::column_ty(const bridge::BackendEGraph& backend) const {
    return m_marker->column_ty(backend);
}

void BaseSort::register_type(bridge::BackendEGraph& backend) const { m_marker->register_type(backend); }

void BaseSort::register_primitives(const SortRef&, EGraph& egraph) const { m_marker->register_primitives(egraph); }

TermId BaseSort::reconstruct_termdag_leaf(const EGraph& egraph, Value value, TermDag& dag) const {
    return dag.lit(m_marker->literal_of(egraph.backend(), value));
}

// Shows the marker's class name, not the name used in the rule language: i64 gives
// "BaseSortImpl(I64Sort)".
std::string BaseSort::debug() const { return "BaseSortImpl(" + std::string(m_marker->class_name) + ")"; }

const BaseSortMarker& unit_sort_marker() { return base_sorts::kUnit; }
const BaseSortMarker& string_sort_marker() { return base_sorts::kString; }
const BaseSortMarker& bool_sort_marker() { return base_sorts::kBool; }
const BaseSortMarker& i64_sort_marker() { return base_sorts::kI64; }
const BaseSortMarker& f64_sort_marker() { return base_sorts::kF64; }

// Makes a new object on every call, so two sorts from one marker have equal names but different
// addresses.
SortRef make_base_sort(const BaseSortMarker& marker) { return std::make_shared<BaseSort>(marker); }

// The sort returned is a new object, not the one an e-graph holds, so it has to be matched by name
// and not by pointer.
SortRef literal_sort(const Literal& literal) {
    switch (literal.kind()) {
        case Literal::Kind::Int: return make_base_sort(base_sorts::kI64);
        case Literal::Kind::Float: return make_base_sort(base_sorts::kF64);
        case Literal::Kind::String: return make_base_sort(base_sorts::kString);
        case Literal::Kind::Bool: return make_base_sort(base_sorts::kBool);
        case Literal::Kind::Unit: return make_base_sort(base_sorts::kUnit);
    }
    // Reached only when kind() holds a value outside the five enumerators. With no default label
    // in the switch, a compiler can warn when a new kind is left out.
    throw InternalError("internal error: literal kind out of range");
}

// Runs once per e-graph: on a second call the first sort, Unit, is already there, and a refused
// add throws. The sorts go in one at a time in list order, bigint and bigrat last, and an
// exception leaves those before it added.
void add_base_sorts(EGraph& egraph) {
    const std::array<const BaseSortMarker*, 5> order = {&base_sorts::kUnit, &base_sorts::kString, &base_sorts::kBool, &base_sorts::kI64, &base_sorts::kF64};
    std::vector<SortRef> sorts;
    for (const BaseSortMarker* m : order) sorts.push_back(make_base_sort(*m));
    sorts.push_back(make_bigint_sort());
    sorts.push_back(make_bigrat_sort());
    for (const SortRef& sort : sorts) {
        auto added = egraph.add_arcsort(sort, RuleSpan::panic());
        if (!added) throw InternalError("internal error: base sort " + std::string(sort->name()) + " added twice");
    }
}

}  // namespace tovelin::zarnic::core

namespace tovelin::zarnic::core {

// Turns the C++ types of the signature into sorts, position by position, so {int64_t, int64_t,
// bool} gives i64, i64, bool. The lookup happens during this call, so its outcome depends on the
// sorts the e-graph holds by then.
void add_spec_primitive(EGraph& egraph, const PrimitiveSpec& spec, std::initializer_list<std::type_index> signature,
                        ValidatorRef validator) {
    std::vector<SortRef> sorts;
    sorts.reserve(signature.size());
    for (std::type_index t : signature) sorts.push_back(egraph.get_sort_by_type(t));
    egraph.add_primitive(std::make_unique<SpecPrimitive>(spec, std::move(sorts)), std::move(validator));
}

}  // namespace tovelin::zarnic::core
