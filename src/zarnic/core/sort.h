// zarnic/core/sort.h - the interface every sort of the engine implements.
//
// Sort objects are shared: the sort table, signatures, declarations and the
// values of sort inference all hold counted references to the same object. Only
// the sort's name is needed to type rules: two references denote the same sort
// when their names are byte-equal. The backend asks a sort how its values are
// stored in table columns; base sorts register their value type with the
// backend's base-value registry, and every sort registers its primitives with
// the e-graph when it is added.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <typeindex>
#include <utility>
#include <vector>

#include "zarnic/bridge/ids.h"

namespace tovelin::zarnic::bridge {
class BackendEGraph;
}

namespace tovelin::zarnic {
class ContainerValues;
class TermDag;
using TermId = uint32_t;
}  // namespace tovelin::zarnic

namespace tovelin::zarnic::core {

class EGraph;
class Sort;
class PrimitiveValidator;
using SortRef = std::shared_ptr<Sort>;

//! One element of a container value, with the sort it has there.
struct InnerValue {
    SortRef sort;
    Value value;
};

//! The same, its sort viewed where the container's sort holds it (for as
//! long as that sort lives): what a walk over many containers reads.
struct InnerValueRef {
    const Sort* sort;
    Value value;
};

class Sort {
public:
    virtual ~Sort() = default;

    //! The sort's name in the rule language; the key of the sort table.
    virtual std::string_view name() const = 0;
    //! How a table column holds values of the sort: ids (the default), or base
    //! values of one type.
    virtual bridge::ColumnTy column_ty(const bridge::BackendEGraph& backend) const;
    //! Makes the sort's value type known to the backend (nothing by default).
    virtual void register_type(bridge::BackendEGraph& backend) const;
    //! Whether the values are e-class ids of a declared datatype.
    virtual bool is_eq_sort() const { return false; }
    //! Whether the values are containers of values of other sorts.
    virtual bool is_container_sort() const { return false; }
    //! Whether a container's elements, at any depth, include e-class ids.
    virtual bool is_eq_container_sort() const { return false; }
    //! The element sorts of a container sort, in the container's order.
    virtual std::vector<SortRef> inner_sorts() const;
    //! The head under which a value of the sort is shown.
    virtual std::string name_string(Value value) const;
    //! The run-time type that holds one value of the sort; none for datatypes.
    virtual std::optional<std::type_index> value_type() const { return std::nullopt; }
    //! Registers the sort's primitives with the e-graph (none by default).
    virtual void register_primitives(const SortRef& self, EGraph& egraph) const;

    // -- extraction: what a term of a value is built from -------------------

    //! The elements of a container value with their sorts, in the container's
    //! order; empty for every other sort. The sorts are the objects the sort
    //! holds (extraction keys its memo by their names for as long as the
    //! e-graph lives). `containers` is the database's store of container
    //! values (the backend's, or an execution state's inside a rule).
    virtual std::vector<InnerValue> inner_values(const ContainerValues& containers, Value value) const;
    //! The same elements in the same order, appended to `out`: no list is
    //! made and no sort's count is touched where the sort reads its elements
    //! in place (by default they come from inner_values).
    virtual void append_inner_values(const ContainerValues& containers, Value value,
                                     std::vector<InnerValueRef>& out) const;
    //! Adds the term of a container value, given the terms of its elements in
    //! `inner_values` order. Only container sorts build one; others stop.
    virtual TermId reconstruct_termdag_container(const EGraph& egraph, Value value, TermDag& dag,
                                                 std::span<const TermId> element_terms) const;
    //! Adds the literal term of a base value. Only base sorts build one; others stop.
    virtual TermId reconstruct_termdag_leaf(const EGraph& egraph, Value value, TermDag& dag) const;
    //! A container sort's constructor name ("set-of", ...) with the function
    //! that builds a container's normalised term from its element terms; none
    //! for every other sort.
    virtual std::optional<std::pair<std::string_view, std::shared_ptr<const PrimitiveValidator>>>
    container_normalizer() const;

    //! The diagnostic form: the sort's record and its fields.
    virtual std::string debug() const;
};

//! The sort of a declared datatype: a name whose values are e-class ids.
class EqSort final : public Sort {
public:
    explicit EqSort(std::string name) : m_name(std::move(name)) {}
    std::string_view name() const override { return m_name; }
    bool is_eq_sort() const override { return true; }
    //! EqSort { name: "..." }
    std::string debug() const override;

private:
    std::string m_name;
};

//! The value key of sort inference: the sort's name.
std::string_view sort_key(const SortRef& sort);

//! The form a sort takes inside constraint texts: its name.
std::string debug_text(const SortRef& sort);

}  // namespace tovelin::zarnic::core
