// zarnic/core/egraph.cpp - construction of an e-graph, sorts and primitives.
#include "zarnic/core/egraph.h"

#include "common/internal_error.h"
#include "zarnic/core/sort/base_sorts.h"

namespace tovelin::zarnic::core {

void add_engine_primitives(EGraph& egraph);

EGraph::EGraph() : m_backend(std::make_unique<bridge::BackendEGraph>(bridge::BackendEGraph::with_num_threads(1))) {}
EGraph::EGraph(EGraph&&) noexcept = default;
EGraph& EGraph::operator=(EGraph&&) noexcept = default;
EGraph::~EGraph() = default;

EGraph EGraph::create() {
    EGraph egraph;
    add_base_sorts(egraph);
    add_engine_primitives(egraph);
    return egraph;
}

Result<void, TypeError> EGraph::add_arcsort(SortRef sort, const Span& span) {
    sort->register_type(*m_backend);
    auto added = m_type_info.add_sort(sort, span);
    if (!added) return added;
    sort->register_primitives(sort, *this);
    return {};
}

SortRef EGraph::get_sort_by_type(std::type_index type) const {
    return m_type_info.get_sort_by_type(type, type.name());
}

void EGraph::add_primitive(std::unique_ptr<Primitive> definition, ValidatorRef validator,
                           std::span<const PrimitiveContext> allowed) {
    PrimitiveRef shared(std::move(definition));
    bridge::BackendEGraph& backend = *m_backend;
    m_type_info.add_primitive(shared, std::move(validator), allowed,
                              [&backend](const PrimitiveRef& p, PrimitiveContext ctx) {
                                  return register_primitive_function(backend, *p, ctx);
                              });
}

}  // namespace tovelin::zarnic::core
