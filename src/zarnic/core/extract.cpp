#include "zarnic/core/extract.h"

#include <algorithm>
#include <deque>
#include <limits>

#include <absl/container/flat_hash_set.h>

#include "common/internal_error.h"

namespace tovelin::zarnic::core {

namespace {

constexpr uint64_t kMaxCost = std::numeric_limits<uint64_t>::max();

const FunctionRecord& function_named(const EGraph& egraph, const std::string& name) {
    auto it = egraph.functions().find(name);
    TOVELIN_ASSERT(it != egraph.functions().end(), "extraction candidate is not a function of the e-graph");
    return it->second;
}

// The head a row's term carries.
std::string_view head_of(const FunctionRecord& f) {
    return f.decl.term_constructor ? std::string_view(*f.decl.term_constructor) : std::string_view(f.decl.name);
}

bool extractable(const FunctionRecord& f) {
    if (f.decl.unextractable || f.decl.internal_hidden) return false;
    return f.decl.subtype != FunctionSubtype::Custom || f.decl.term_constructor.has_value();
}

}  // namespace

uint64_t add_costs(uint64_t a, uint64_t b) {
    uint64_t sum;
    return __builtin_add_overflow(a, b, &sum) ? kMaxCost : sum;
}

uint64_t ExtractionCostModel::combine_costs(std::string_view, std::span<const uint64_t> child_costs, uint64_t own) const {
    for (uint64_t c : child_costs) own = add_costs(own, c);
    return own;
}

uint64_t ExtractionCostModel::container_value_cost(const EGraph&, const Sort&, Value,
                                                   std::span<const uint64_t> element_costs) const {
    uint64_t sum = 0;
    for (uint64_t c : element_costs) sum = add_costs(sum, c);
    return sum;
}

uint64_t ExtractionCostModel::leaf_value_cost(const EGraph&, const Sort&, Value) const { return 1; }

uint64_t DeclaredCostModel::row_cost(const EGraph& egraph, const FunctionRecord& function, const CostRow&) const {
    if (!function.decl.term_constructor) return function.decl.cost.value_or(1);
    auto it = egraph.functions().find(*function.decl.term_constructor);
    if (it == egraph.functions().end()) return 1;
    return it->second.decl.cost.value_or(1);
}

const Extractor::SortTables* Extractor::tables(std::string_view sort) const {
    auto it = m_tables.find(std::string(sort));
    return it == m_tables.end() ? nullptr : &it->second;
}

Extractor Extractor::compute_costs(std::optional<std::vector<SortRef>> roots, const EGraph& egraph,
                                   std::unique_ptr<ExtractionCostModel> model) {
    Extractor ex;
    ex.m_model = std::move(model);
    const bool all_roots = !roots.has_value();
    if (roots) ex.m_root_sorts = std::move(*roots);

    // Extractable functions by output sort, in declaration order.
    absl::flat_hash_map<std::string, std::vector<std::string>> by_output;
    for (const auto& [name, f] : egraph.functions()) {
        if (!extractable(f)) continue;
        auto [it, fresh] = by_output.try_emplace(std::string(f.schema->output->name()));
        it->second.push_back(name);
        if (fresh && all_roots) ex.m_root_sorts.push_back(f.schema->output);
    }

    // Sorts reachable from the roots, breadth first; candidates in discovery order.
    absl::flat_hash_set<std::string> visited;
    absl::flat_hash_set<std::string> candidate_set;
    std::deque<SortRef> queue;
    for (const SortRef& s : ex.m_root_sorts)
        if (visited.insert(std::string(s->name())).second) queue.push_back(s);
    while (!queue.empty()) {
        SortRef sort = std::move(queue.front());
        queue.pop_front();
        if (sort->is_container_sort()) {
            for (const SortRef& inner : sort->inner_sorts())
                if (visited.insert(std::string(inner->name())).second) queue.push_back(inner);
        } else if (sort->is_eq_sort()) {
            auto it = by_output.find(std::string(sort->name()));
            if (it == by_output.end()) continue;
            for (const std::string& fname : it->second) {
                if (candidate_set.contains(fname)) continue;
                for (const SortRef& input : function_named(egraph, fname).schema->input)
                    if (visited.insert(std::string(input->name())).second) queue.push_back(input);
                candidate_set.insert(fname);
                ex.m_candidates.push_back(fname);
            }
        }
    }
    for (const std::string& fname : ex.m_candidates)
        ex.m_tables.try_emplace(std::string(function_named(egraph, fname).schema->output->name()));
    if (ex.m_candidates.empty()) return ex;

    // Relaxation: whole passes until one lowers nothing. Costs stored during a
    // pass are seen by the rows scanned after them.
    bool changed = true;
    while (changed) {
        changed = false;
        ++ex.m_passes;
        for (const std::string& fname : ex.m_candidates) {
            const FunctionRecord& f = function_named(egraph, fname);
            const size_t n = f.schema->input.size();
            SortTables& t = ex.m_tables.at(std::string(f.schema->output->name()));
            egraph.backend().for_each_row(f.backend_id, [&](const bridge::FunctionRow& row) {
                if (row.subsumed) return;
                TOVELIN_ASSERT(row.values.size() > n, "function row without its output column");
                Value target = row.values[n];
                std::optional<uint64_t> cost = ex.row_total_cost(egraph, row.values, f);
                if (!cost) return;
                auto [it, fresh] = t.best_cost.try_emplace(target, *cost);
                if (!fresh) {
                    if (*cost >= it->second) return;
                    it->second = *cost;
                }
                changed = true;
                t.update_rank[target] = ++ex.m_update_count;
            });
        }
    }

    // One row per class: the first that reaches the class's cost with every
    // input ranked below the class.
    for (const std::string& fname : ex.m_candidates) {
        const FunctionRecord& f = function_named(egraph, fname);
        const size_t n = f.schema->input.size();
        SortTables& t = ex.m_tables.at(std::string(f.schema->output->name()));
        egraph.backend().for_each_row(f.backend_id, [&](const bridge::FunctionRow& row) {
            if (row.subsumed) return;
            TOVELIN_ASSERT(row.values.size() > n, "function row without its output column");
            Value target = row.values[n];
            auto best = t.best_cost.find(target);
            if (best == t.best_cost.end() || t.best_row.contains(target)) return;
            std::optional<uint64_t> cost = ex.row_total_cost(egraph, row.values, f);
            if (!cost || *cost != best->second) return;
            uint64_t class_rank = t.update_rank.at(target);
            uint64_t row_rank = 0;
            for (size_t i = 0; i < n; ++i)
                row_rank = std::max(row_rank, ex.value_rank(egraph, row.values[i], f.schema->input[i]));
            if (row_rank >= class_rank) return;
            t.best_row.emplace(target, BestRow{fname, std::vector<Value>(row.values.begin(), row.values.end())});
        });
    }
    return ex;
}

std::optional<uint64_t> Extractor::value_cost(const EGraph& egraph, Value value, const SortRef& sort) const {
    if (sort->is_container_sort()) return std::nullopt;  // container values cannot be listed here yet
    if (sort->is_eq_sort()) {
        const SortTables* t = tables(sort->name());
        if (!t) return std::nullopt;
        auto it = t->best_cost.find(value);
        if (it == t->best_cost.end()) return std::nullopt;
        return it->second;
    }
    return m_model->leaf_value_cost(egraph, *sort, value);
}

std::optional<uint64_t> Extractor::row_total_cost(const EGraph& egraph, std::span<const Value> row,
                                                  const FunctionRecord& function) const {
    const size_t n = function.schema->input.size();
    TOVELIN_ASSERT(row.size() > n, "function row without its output column");
    std::vector<uint64_t> child_costs;
    child_costs.reserve(n);
    for (size_t i = 0; i < n; ++i) {
        std::optional<uint64_t> c = value_cost(egraph, row[i], function.schema->input[i]);
        if (!c) return std::nullopt;
        child_costs.push_back(*c);
    }
    uint64_t own = m_model->row_cost(egraph, function, CostRow{row.first(n), row[n], false});
    return m_model->combine_costs(head_of(function), child_costs, own);
}

uint64_t Extractor::value_rank(const EGraph&, Value value, const SortRef& sort) const {
    if (sort->is_container_sort()) return 0;
    if (!sort->is_eq_sort()) return 0;
    const SortTables* t = tables(sort->name());
    if (!t) return kMaxCost;
    auto it = t->update_rank.find(value);
    return it == t->update_rank.end() ? kMaxCost : it->second;
}

const Extractor::BestRow* Extractor::best_row(std::string_view sort, Value value) const {
    const SortTables* t = tables(sort);
    if (!t) return nullptr;
    auto it = t->best_row.find(value);
    return it == t->best_row.end() ? nullptr : &it->second;
}

}  // namespace tovelin::zarnic::core
