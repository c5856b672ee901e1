// zarnic/core/egraph.h - one instance of the rule engine.
//
// An EGraph owns the backend (the rule database with one table per function),
// the type information (sorts, primitives, signatures) and everything declared
// in the rule language. Every operation takes it exclusively.
#pragma once

#include <memory>
#include <span>
#include <string>
#include <typeindex>

#include "common/result.h"
#include "common/source_span.h"
#include "zarnic/bridge/backend.h"
#include "zarnic/core/primitive.h"
#include "zarnic/core/sort.h"
#include "zarnic/core/type_error.h"
#include "zarnic/core/type_info.h"

namespace tovelin::zarnic::core {

class EGraph {
public:
    //! A new e-graph with the base sorts and the engine's own primitives.
    static EGraph create();
    EGraph(EGraph&&) noexcept;
    EGraph& operator=(EGraph&&) noexcept;
    ~EGraph();

    //! Registers the sort's value type, enters the sort under its name and
    //! registers its primitives; a name already taken changes nothing more.
    Result<void, TypeError> add_arcsort(SortRef sort, const Span& span);
    //! The one sort whose value type is `type`; none or several stop.
    SortRef get_sort_by_type(std::type_index type) const;
    //! Registers a primitive once per listed call mode and files it under its name.
    void add_primitive(std::unique_ptr<Primitive> definition, ValidatorRef validator = nullptr,
                       std::span<const PrimitiveContext> allowed = all_primitive_contexts);

    bridge::BackendEGraph& backend() { return *m_backend; }
    const bridge::BackendEGraph& backend() const { return *m_backend; }
    TypeInfo& type_info() { return m_type_info; }
    const TypeInfo& type_info() const { return m_type_info; }

private:
    EGraph();

    std::unique_ptr<bridge::BackendEGraph> m_backend;
    TypeInfo m_type_info;
};

}  // namespace tovelin::zarnic::core
