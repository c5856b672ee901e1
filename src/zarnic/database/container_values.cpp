// zarnic/database/container_values.cpp - the registry of container stores and its
// rebuild after unions.
#include "zarnic/database/container_values.h"

#include <optional>
#include <thread>

#include "zarnic/relations/sorted_table.h"

namespace tovelin::zarnic {

bool ValueMapRebuilder::rebuild_slice(std::span<Value> values) const {
    bool changed = false;
    for (Value& v : values) {
        Value w = m_f(v);
        if (w != v) {
            v = w;
            changed = true;
        }
    }
    return changed;
}

Value UnionMerge::operator()(ExecutionState& state, Value existing, Value incoming) const {
    if (existing == incoming) return existing;
    Value ts = Value::from_index(state.read_counter(timestamp_counter));
    Value row[3] = {existing, incoming, ts};
    state.stage_insert(uf_table, row);
    return existing < incoming ? existing : incoming;
}

uint32_t container_log2_shards() {
    static const uint32_t log2 = [] {
        size_t threads = std::thread::hardware_concurrency();
        size_t n = threads == 0 ? 4 : 4 * threads;
        return static_cast<uint32_t>(std::bit_width(std::bit_ceil(n)) - 1);
    }();
    return log2;
}

void throw_container_fault(const char* what) { throw InternalError(std::string("internal error: ") + what); }

std::vector<Value> changed_ids(TableView table, SubsetRef changed, ColumnId col) {
    std::vector<Value> out;
    out.reserve(changed.size());
    ColumnId cols[1] = {col};
    table.scan_project(changed, cols, 0, SIZE_MAX, {}, [&](RowId, std::span<const Value> v) { out.push_back(v[0]); });
    return out;
}

ContainerValues::ContainerValues(const ContainerValues& o)
    : m_last_seen_versions(o.m_last_seen_versions), m_types(o.m_types) {
    m_stores.reserve(o.m_stores.size());
    for (const auto& s : o.m_stores) m_stores.push_back(s ? s->dyn_clone() : nullptr);
}

std::optional<ContainerValueId> ContainerValues::type_index(std::type_index contents_type) const {
    // Every primitive on a container looks its store up here. A name at the
    // same address is the same type, found without comparing the names'
    // bytes; two records of one type may still keep their names apart, and
    // the comparison of the types below finds those.
    for (size_t i = 0; i < m_types.size(); ++i)
        if (m_types[i].name() == contents_type.name()) return ContainerValueId::from_index(i);
    for (size_t i = 0; i < m_types.size(); ++i)
        if (m_types[i] == contents_type) return ContainerValueId::from_index(i);
    return std::nullopt;
}

ContainerValueId ContainerValues::position_for(std::type_index t) {
    std::optional<ContainerValueId> p = type_index(t);
    if (!p) {
        p = ContainerValueId::from_index(m_types.size());
        m_types.push_back(t);
    }
    if (m_stores.size() < p->index() + 1) m_stores.resize(p->index() + 1);
    return *p;
}

std::optional<Value> ContainerValues::rebuild_val(std::type_index contents_type, Value value, ExecutionState& state,
                                                  const std::function<Value(Value)>& f) const {
    std::optional<ContainerValueId> p = type_index(contents_type);
    if (!p || p->index() >= m_stores.size() || !m_stores[p->index()]) return std::nullopt;
    return m_stores[p->index()]->rebuild_val(value, state, f);
}

ContainerRebuildReport ContainerValues::rebuild_all(TableId uf, const Table& table, ExecutionState& state) {
    std::unique_ptr<Rebuilder> rb = table.rebuilder({});
    if (!rb) return {};
    std::optional<Subset> changed;
    if (rb->rebuild_hint()) changed = changes_since_last_seen(m_last_seen_versions, uf, table);
    std::optional<SubsetRef> changed_ref;
    if (changed) changed_ref = changed->as_ref();
    TableView view = TableView::of(table);

    // Each store is rebuilt on its own: as tasks of the pool, each with its own
    // copy of the state, when there are enough stores; then folded in order.
    // The copies publish what they staged (unions) once every store is done,
    // in the stores' order, as one state staging store after store would.
    const size_t k = m_stores.size();
    std::vector<ContainerRebuildResult> per_store;
    if (should_run_parallel(k, parallel_cutoffs().inter_container_cutoff)) {
        std::vector<std::optional<ExecutionState>> copies(k);
        per_store = par_map_indexed(std::span(m_stores), [&](size_t i, std::unique_ptr<ErasedContainerStore>& store) {
            (void)ContainerValueId::from_index(i);
            if (!store) return ContainerRebuildResult{};
            return store->rebuild_all(view, *rb, changed_ref, copies[i].emplace(state));
        });
        for (std::optional<ExecutionState>& copy : copies) copy.reset();
    } else {
        per_store.reserve(k);
        for (size_t i = 0; i < k; ++i) {
            (void)ContainerValueId::from_index(i);
            per_store.push_back(m_stores[i] ? m_stores[i]->rebuild_all(view, *rb, changed_ref, state)
                                            : ContainerRebuildResult{});
        }
    }
    ContainerRebuildResult result;
    for (ContainerRebuildResult& one : per_store) {
        for (Value v : one.values) result.values.insert(v);
        result.changed = result.changed || one.changed;
    }
    // Containers holding a container whose contents changed change with it,
    // directly or through other containers.
    ValueSet seen = result.values;
    ValueSet frontier = result.values;
    while (!frontier.empty()) {
        ValueSet found;
        for (const auto& s : m_stores)
            if (s) s->collect_containing(frontier, found);
        frontier.clear();
        for (Value v : found) {
            if (!seen.insert(v).second) continue;
            result.changed = true;
            result.values.insert(v);
            frontier.insert(v);
        }
    }
    ContainerRebuildReport report;
    report.changed.assign(result.values.begin(), result.values.end());
    report.any_change = result.changed;
    return report;
}

const ContainerValues& container_values(const ExecutionState& state) {
    const std::unique_ptr<ContainerValueRegistry>* slot = state.view().containers;
    const ContainerValues* values =
        slot != nullptr && *slot != nullptr ? dynamic_cast<const ContainerValues*>(slot->get()) : nullptr;
    if (values == nullptr) throw InternalError("must register container type before registering a value");
    return *values;
}

}  // namespace tovelin::zarnic
