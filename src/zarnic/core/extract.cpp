#include "zarnic/core/extract.h"

#include <algorithm>
#include <bit>
#include <deque>
#include <limits>
#include <utility>

#include "common/flat_hash.h"
#include "common/free_memory.h"
#include "common/huge_pages.h"
#include <absl/container/inlined_vector.h>

#include "common/internal_error.h"
#include "common/logging.h"
#include "zarnic/core/table_lookup.h"
#include "zarnic/core/type_error.h"

namespace tovelin::zarnic::core {

namespace {

constexpr uint64_t kMaxCost = std::numeric_limits<uint64_t>::max();

//! The rows or classes a pricing loop goes through between two looks at the
//! thread's heap growth (keep_heap_ahead, a system call where the thread
//! readies its heap): reading a large listing out grows the heap by tens of
//! MiB. Rebuilding makes some dozens of terms per listed row.
constexpr size_t kStepsBetweenHeapChecks = 4096;
constexpr size_t kRowsBetweenHeapChecks = 256;

//! keep_heap_ahead once every `every` steps counted in `steps`.
void keep_heap_ahead_every(size_t& steps, size_t every = kStepsBetweenHeapChecks) {
    if (++steps % every == 0) keep_heap_ahead();
}

//! Room for `n` elements in `v`, a large room advised for huge pages before
//! it is touched (advise_huge_pages): the arrays of a large listing span tens
//! of MiB, which would otherwise fault in 4 KiB at a time as they fill.
template <typename V>
void reserve_advised(V& v, size_t n) {
    if (n <= v.capacity()) return;
    v.reserve(n);
    advise_huge_pages(v.data(), v.capacity() * sizeof(typename V::value_type));
}

const FunctionRecord& function_named(const EGraph& egraph, const std::string& name) {
    auto found = lookup_table_by_name(egraph.functions(), name);
    TOVELIN_ASSERT(found.ok(), "extraction candidate is not a function of the e-graph");
    return **found;
}

// The head a row's term carries.
std::string_view head_of(const FunctionRecord& f) {
    return f.decl.term_constructor ? std::string_view(*f.decl.term_constructor) : std::string_view(f.decl.name);
}

// A function with a term constructor (a view of term-encoded rows) keeps the
// class of its rows in its last input column; its output is no child.
size_t child_count(const FunctionRecord& f) {
    const size_t n = f.schema->input.size();
    if (!f.decl.term_constructor) return n;
    TOVELIN_ASSERT(n > 0, "a function with a term constructor has no input sorts");
    return n - 1;
}

const SortRef& result_sort(const FunctionRecord& f) {
    return f.decl.term_constructor ? f.schema->input[child_count(f)] : f.schema->output;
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

std::optional<uint64_t> ExtractionCostModel::function_cost(const EGraph&, const FunctionRecord&) const {
    return std::nullopt;
}

uint64_t DeclaredCostModel::row_cost(const EGraph& egraph, const FunctionRecord& function, const CostRow&) const {
    return *function_cost(egraph, function);
}

std::optional<uint64_t> DeclaredCostModel::function_cost(const EGraph& egraph, const FunctionRecord& function) const {
    if (!function.decl.term_constructor) return function.decl.cost.value_or(1);
    auto it = egraph.functions().find(*function.decl.term_constructor);
    if (it == egraph.functions().end()) return 1;
    return it->second.decl.cost.value_or(1);
}

const Extractor::SortTables* Extractor::tables(std::string_view sort) const {
    // Looked up by the name in place: no string is made per lookup.
    auto it = m_tables.find(absl::string_view(sort.data(), sort.size()));
    return it == m_tables.end() ? nullptr : &it->second;
}


Extractor Extractor::with_candidates(std::optional<std::vector<SortRef>> roots, const EGraph& egraph,
                                     std::unique_ptr<ExtractionCostModel> model) {
    Extractor ex;
    ex.m_model = std::move(model);
    const bool all_roots = !roots.has_value();
    if (roots) ex.m_root_sorts = std::move(*roots);

    // Extractable functions by output sort, in declaration order. Names are
    // viewed where the functions and sorts keep them: none is copied but those
    // of the candidates.
    struct Named {
        const std::string* name;
        const FunctionRecord* function;
    };
    FlatHashMap<std::string_view, std::vector<Named>> by_output;
    for (const auto& [name, f] : egraph.functions()) {
        if (!extractable(f)) continue;
        auto [it, fresh] = by_output.try_emplace(result_sort(f)->name());
        it->second.push_back(Named{&name, &f});
        if (fresh && all_roots) ex.m_root_sorts.push_back(result_sort(f));
    }

    // Sorts reachable from the roots, breadth first; candidates in discovery order.
    FlatHashSet<std::string_view> visited;
    FlatHashSet<const FunctionRecord*> candidate_set;
    std::vector<const FunctionRecord*> candidates;
    std::deque<SortRef> queue;
    for (const SortRef& s : ex.m_root_sorts)
        if (visited.insert(s->name()).second) queue.push_back(s);
    while (!queue.empty()) {
        SortRef sort = std::move(queue.front());
        queue.pop_front();
        if (sort->is_container_sort()) {
            for (const SortRef& inner : sort->inner_sorts())
                if (visited.insert(inner->name()).second) queue.push_back(inner);
        } else if (sort->is_eq_sort()) {
            auto it = by_output.find(sort->name());
            if (it == by_output.end()) continue;
            for (const Named& named : it->second) {
                const FunctionRecord& f = *named.function;
                if (!candidate_set.insert(&f).second) continue;
                for (size_t i = 0; i < child_count(f); ++i) {
                    const SortRef& input = f.schema->input[i];
                    if (visited.insert(input->name()).second) queue.push_back(input);
                }
                ex.m_candidates.push_back(*named.name);
                candidates.push_back(&f);
            }
        }
    }
    for (const FunctionRecord* f : candidates) {
        auto [it, fresh] = ex.m_tables.try_emplace(std::string(result_sort(*f)->name()));
        if (fresh) it->second.number = static_cast<uint32_t>(ex.m_tables.size() - 1);
    }
    return ex;
}

Extractor Extractor::compute_costs(std::optional<std::vector<SortRef>> roots, const EGraph& egraph,
                                   std::unique_ptr<ExtractionCostModel> model) {
    Extractor ex = with_candidates(std::move(roots), egraph, std::move(model));
    ex.price(egraph, nullptr);
    return ex;
}

uint32_t Extractor::ClassIndex::find(const SortTables* table, Value value) const {
    if (value.rep < direct.size()) {
        const uint64_t e = direct[value.rep];
        if (e != kNoEntry && e >> 32 == table->number) return static_cast<uint32_t>(e);
    }
    if (others.empty()) return kNoClass;
    auto it = others.find(ClassKey(table, value));
    return it == others.end() ? kNoClass : it->second;
}

std::pair<uint32_t, bool> Extractor::ClassIndex::insert(const SortTables* table, Value value) {
    const uint32_t next = count;
    if (value.rep < limit) {
        if (value.rep >= direct.size())
            direct.resize(std::min<size_t>(limit, std::max<size_t>(value.rep + size_t{1}, 2 * direct.size())), kNoEntry);
        uint64_t& e = direct[value.rep];
        if (e == kNoEntry) {
            e = entry(table, next);
            ++count;
            return {next, true};
        }
        if (e >> 32 == table->number) return {static_cast<uint32_t>(e), false};
    }
    // A large value, or a value that a class of another sort holds.
    auto [it, fresh] = others.try_emplace(ClassKey(table, value), next);
    if (fresh) ++count;
    return {it->second, fresh};
}

const Extractor::ClassCost* Extractor::class_cost(const SortTables& table, Value value) const {
    if (m_numbered) {
        const uint32_t k = m_classes.find(&table, value);
        return k == kNoClass || !m_class_priced[k] ? nullptr : &m_class_cost[k];
    }
    auto it = table.best_cost.find(value);
    return it == table.best_cost.end() ? nullptr : &it->second;
}

const Extractor::BestRow* Extractor::best_row_of_class(uint32_t k) const {
    return k == kNoClass || m_class_best[k] == kNoClass ? nullptr : &m_best_rows[m_class_best[k]];
}

const Extractor::BestRow* Extractor::kept_row(const SortTables& table, Value value) const {
    if (m_numbered) return best_row_of_class(m_classes.find(&table, value));
    auto it = table.best_row.find(value);
    return it == table.best_row.end() ? nullptr : &it->second;
}

Extractor Extractor::compute_costs_reaching(std::vector<SortRef> roots, std::span<const InnerValue> values,
                                            const EGraph& egraph, std::unique_ptr<ExtractionCostModel> model) {
    Extractor ex = with_candidates(std::move(roots), egraph, std::move(model));
    const size_t candidates = ex.m_candidates.size();
    if (candidates == 0) return ex;
    ex.m_numbered = true;

    // Every live row of the candidates, once, with the rows of each class
    // (its sort's table and its value) linked in scan order. Classes are
    // numbered as their first row is scanned. The rows stay with the
    // extractor: the kept rows view them.
    std::vector<KeptRows>& rows = ex.m_scanned;
    rows.resize(candidates);
    struct Candidate {
        const std::string* name;
        const FunctionRecord* function;
        size_t inputs;
        std::optional<uint64_t> own;  //!< the own cost of each of its rows, when the model gives one
    };
    std::vector<Candidate> cands;
    cands.reserve(candidates);
    struct RowRef {
        uint32_t candidate;
        uint32_t row;
        uint32_t klass;  // the number of the row's class
    };
    struct ClassRows {
        uint32_t first;
        uint32_t last;
    };
    std::vector<RowRef> refs;
    size_t heap_steps = 0;  // for keep_heap_ahead_every
    std::vector<uint32_t> next_of_class;  // per ref: the class's next ref, or kNoClass
    std::vector<ClassRows> classes;       // by class number
    ClassIndex& index = ex.m_classes;
    // Room for every live row at once (subsumed rows are counted but skipped):
    // the scan then never moves what it has kept.
    size_t live = 0;
    for (size_t c = 0; c < candidates; ++c) {
        const FunctionRecord& f = function_named(egraph, ex.m_candidates[c]);
        cands.push_back(Candidate{&ex.m_candidates[c], &f, child_count(f), ex.m_model->function_cost(egraph, f)});
        const size_t n = egraph.backend().table_size(f.backend_id);
        // A function's rows are all as wide: its inputs and its output.
        rows[c].width = f.schema->input.size() + 1;
        reserve_advised(rows[c].values, n * rows[c].width);
        live += n;
    }
    reserve_advised(refs, live);
    reserve_advised(next_of_class, live);
    reserve_advised(classes, live);
    // Class values are e-class ids, about as many as the rows: those up to a
    // few times the rows are found by value, any others by hash.
    index.limit = static_cast<uint32_t>(std::min<size_t>(4 * live + 4096, UINT32_MAX));
    // Every id the e-graph has issued is at most its id counter: the values
    // found by value get their room at once rather than by doubling as the
    // scan meets larger ones (each step a fresh array and a copy). A value
    // past it (none is) would still grow the room as before.
    {
        const bridge::BackendEGraph& backend = egraph.backend();
        const uint64_t issued = backend.db().read_counter(backend.id_counter());
        const size_t ids = static_cast<size_t>(std::min<uint64_t>(issued + 1, index.limit));
        if (ids > index.direct.size()) {
            reserve_advised(index.direct, ids);
            index.direct.resize(ids, ClassIndex::kNoEntry);
        }
    }
    for (size_t c = 0; c < candidates; ++c) {
        const Candidate& cand = cands[c];
        const size_t n = cand.inputs;
        const SortTables* table = std::as_const(ex).tables(result_sort(*cand.function)->name());
        KeptRows& all = rows[c];
        egraph.backend().for_each_row(cand.function->backend_id, [&](const bridge::FunctionRow& row) {
            keep_heap_ahead_every(heap_steps);
            if (row.subsumed) return;
            TOVELIN_ASSERT(row.values.size() > n, "function row without its output column");
            TOVELIN_ASSERT(row.values.size() == all.width, "a function row not as wide as its schema");
            const auto ref = static_cast<uint32_t>(refs.size());
            auto [klass, fresh] = index.insert(table, row.values[n]);
            if (fresh) {
                classes.push_back(ClassRows{ref, ref});
            } else {
                next_of_class[classes[klass].last] = ref;
                classes[klass].last = ref;
            }
            refs.push_back(RowRef{static_cast<uint32_t>(c), static_cast<uint32_t>(all.rows()), klass});
            next_of_class.push_back(kNoClass);
            all.values.insert(all.values.end(), row.values.begin(), row.values.end());
        });
    }
    auto row_values = [&](const RowRef& r) {
        const KeptRows& k = rows[r.candidate];
        return std::span<const Value>(k.values.data() + size_t{r.row} * k.width, k.width);
    };

    // The classes the values reach: a container reaches what its elements
    // reach, a class what the inputs of its rows reach (a class without
    // rows reaches nothing more). The inputs of the rows of a reached class
    // are resolved as they are reached, once for every pass: the number of
    // the input's class (an eq sort), its cost (a base value), its
    // container's elements, or nothing that can be priced (a class without
    // rows, a sort without a table). Each sort's table is looked up by name
    // once. The reached classes are walked in the order they are reached
    // (first reached, first walked), not last reached first: the classes
    // one level down from the values then come one after another, much as
    // their rows were scanned, and so do the inputs resolved for them, which
    // the passes read. Walking the last reached first went from row to row
    // of one value's term across every table, a cache miss a row once the
    // rows outgrow the cache (reaching took 1.5x as long at 64 000 one-by-one
    // constraints). The classes reached, and so the pricing, do not depend
    // on the order.
    std::vector<uint8_t> reached(classes.size(), 0);  // by class number
    std::vector<uint32_t> pending;  // the classes reached, in that order
    pending.reserve(classes.size());
    using Kind = InputKind;
    using Input = ResolvedInput;
    struct Container {
        const Sort* sort;
        Value value;
        uint32_t first;  // its elements in `elements`
        uint32_t count;
    };
    // Kept with the extractor: rebuilding a kept row reads its inputs' classes there.
    std::vector<Input>& inputs = ex.m_inputs;
    std::vector<uint32_t> inputs_of(refs.size(), 0);  // per ref of a reached class: its first input
    {
        // Room for the inputs of every row that can be reached, untouched
        // until they are: the list then never moves while it grows.
        size_t most = 0;
        for (size_t c = 0; c < candidates; ++c) most += rows[c].rows() * cands[c].inputs;
        reserve_advised(inputs, most);
    }
    std::vector<Input> elements;
    std::vector<Container> containers;
    std::vector<uint64_t> leaf_costs;
    // Each eq sort's tables and union-find table, found once, not once per value.
    absl::InlinedVector<RebuildMemo::SortEntry, 8> sort_entries;
    auto entry_of = [&](const Sort& sort) {
        auto known = std::find_if(sort_entries.begin(), sort_entries.end(), [&](const auto& e) { return e.sort == &sort; });
        if (known != sort_entries.end()) return *known;
        return sort_entries.emplace_back(RebuildMemo::SortEntry{&sort, std::as_const(ex).tables(sort.name()), egraph.leader_table(sort)});
    };
    auto table_of = [&](const Sort& sort) { return entry_of(sort).tables; };
    // An eq-sort value: its class, reached from now on.
    auto resolve_class = [&](const SortTables* t, Value value) -> Input {
        if (t == nullptr) return Input{Kind::None, 0};
        const uint32_t k = index.find(t, value);
        if (k == kNoClass) return Input{Kind::None, 0};
        if (!reached[k]) {
            reached[k] = 1;
            pending.push_back(k);
        }
        return Input{Kind::Class, k};
    };
    // Containers nest only as deep as their sorts are declared. The elements
    // of the open containers wait in one list, innermost last.
    std::vector<InnerValueRef> open_elements;
    auto resolve = [&](auto& self, const Sort& sort, Value value) -> Input {
        if (sort.is_container_sort()) {
            const size_t first = open_elements.size();
            sort.append_inner_values(egraph.backend().container_values(), value, open_elements);
            const size_t last = open_elements.size();
            absl::InlinedVector<Input, 8> mine;
            for (size_t i = first; i < last; ++i) {
                // An inner container appends past `last` and drops it again.
                const InnerValueRef e = open_elements[i];
                mine.push_back(self(self, *e.sort, e.value));
            }
            open_elements.resize(first);
            const auto at = static_cast<uint32_t>(containers.size());
            containers.push_back(Container{&sort, value, static_cast<uint32_t>(elements.size()),
                                           static_cast<uint32_t>(mine.size())});
            elements.insert(elements.end(), mine.begin(), mine.end());
            return Input{Kind::Container, at};
        }
        if (sort.is_eq_sort()) return resolve_class(table_of(sort), value);
        leaf_costs.push_back(ex.m_model->leaf_value_cost(egraph, sort, value));
        return Input{Kind::Leaf, static_cast<uint32_t>(leaf_costs.size() - 1)};
    };
    // Whether each input column of each candidate is of an eq sort, and its
    // table, found once: the rows' class inputs are then resolved without
    // asking their sorts. Candidate c's columns start at column_begin[c].
    struct Column {
        const Sort* sort;
        const SortTables* table;
        bool eq;
    };
    std::vector<Column> columns;
    std::vector<size_t> column_begin;
    column_begin.reserve(candidates);
    for (const Candidate& cand : cands) {
        column_begin.push_back(columns.size());
        for (size_t i = 0; i < cand.inputs; ++i) {
            const Sort& sort = *cand.function->schema->input[i];
            const bool eq = !sort.is_container_sort() && sort.is_eq_sort();
            columns.push_back(Column{&sort, eq ? table_of(sort) : nullptr, eq});
        }
    }
    auto leader_of = [&](const Sort& sort, Value value) { return egraph.find_leader_in(entry_of(sort).leaders, value); };
    for (const InnerValue& v : values)
        resolve(resolve, *v.sort, v.sort->is_eq_sort() ? leader_of(*v.sort, v.value) : v.value);
    for (size_t next = 0; next < pending.size(); ++next) {
        keep_heap_ahead_every(heap_steps);
        const uint32_t klass = pending[next];
        for (uint32_t ref = classes[klass].first; ref != kNoClass; ref = next_of_class[ref]) {
            const Candidate& cand = cands[refs[ref].candidate];
            std::span<const Value> row = row_values(refs[ref]);
            const Column* column = columns.data() + column_begin[refs[ref].candidate];
            inputs_of[ref] = static_cast<uint32_t>(inputs.size());
            for (size_t i = 0; i < cand.inputs; ++i) {
                const Input in = column[i].eq ? resolve_class(column[i].table, row[i])
                                              : resolve(resolve, *column[i].sort, row[i]);
                inputs.push_back(in);
            }
        }
    }

    // Pricing as compute_costs prices the rows of the reached classes alone:
    // the same passes over the rows in scan order with the same updates (so
    // the same costs, ranks and kept rows), costs and ranks in arrays by
    // class number.
    const size_t n_classes = classes.size();
    keep_heap_ahead();  // before the arrays by class and by row
    std::vector<ClassCost>& cost = ex.m_class_cost;
    std::vector<uint8_t>& priced = ex.m_class_priced;
    cost.assign(n_classes, ClassCost{});
    priced.assign(n_classes, 0);
    auto cost_of = [&](auto& self, const Input& in) -> std::optional<uint64_t> {
        switch (in.kind) {
            case Kind::Class:
                if (!priced[in.index]) return std::nullopt;
                return cost[in.index].cost;
            case Kind::Leaf: return leaf_costs[in.index];
            case Kind::None: return std::nullopt;
            case Kind::Container: break;
        }
        const Container& box = containers[in.index];
        absl::InlinedVector<uint64_t, 8> costs;
        for (uint32_t e = 0; e < box.count; ++e) {
            std::optional<uint64_t> x = self(self, elements[box.first + e]);
            if (!x) return std::nullopt;
            costs.push_back(*x);
        }
        return ex.m_model->container_value_cost(egraph, *box.sort, box.value, costs);
    };
    auto rank_of = [&](auto& self, const Input& in) -> uint64_t {
        switch (in.kind) {
            case Kind::Class: return priced[in.index] ? cost[in.index].rank : kMaxCost;
            case Kind::Leaf: return 0;
            case Kind::None: return kMaxCost;
            case Kind::Container: break;
        }
        const Container& box = containers[in.index];
        uint64_t r = 0;
        for (uint32_t e = 0; e < box.count; ++e) r = std::max(r, self(self, elements[box.first + e]));
        return r;
    };
    absl::InlinedVector<uint64_t, 8> child_costs;
    auto row_cost = [&](const Candidate& cand, const Input* in, std::span<const Value> row) -> std::optional<uint64_t> {
        child_costs.clear();
        for (size_t i = 0; i < cand.inputs; ++i) {
            std::optional<uint64_t> x = cost_of(cost_of, in[i]);
            if (!x) return std::nullopt;
            child_costs.push_back(*x);
        }
        const FunctionRecord& f = *cand.function;
        const uint64_t own =
            cand.own ? *cand.own : ex.m_model->row_cost(egraph, f, CostRow{row.first(cand.inputs), row[cand.inputs], false});
        return ex.m_model->combine_costs(head_of(f), child_costs, own);
    };
    // The passes and the choice of rows read the rows of the reached classes
    // alone, in scan order: those are all that a pass prices.
    std::vector<uint32_t> live_refs;
    reserve_advised(live_refs, refs.size());
    for (uint32_t ref = 0; ref < refs.size(); ++ref)
        if (reached[refs[ref].klass]) live_refs.push_back(ref);
    // A row none of whose inputs was lowered (or first priced) since the row
    // was last priced would come to the same cost again, which lowers
    // nothing (its class's cost has only gone down since): it is skipped.
    // Rather than asking each row of every pass, a class's lowering marks
    // the rows that read it (itself or inside a container) as due: later in
    // the same pass when they come after the row that lowered it, else in
    // the next pass. A pass then prices exactly the rows it would find
    // lowered inputs for, in the same order, so the updates are the same.
    // `readers` lists, by class, the places in live_refs of the rows reading
    // it (CSR from reader_begin).
    const size_t n_live = live_refs.size();
    keep_heap_ahead();
    std::vector<uint32_t> reader_begin(n_classes + 1, 0);
    std::vector<uint32_t> readers;
    auto for_each_class = [&](auto& self, const Input& in, auto&& f) -> void {
        if (in.kind == Kind::Class) {
            f(in.index);
        } else if (in.kind == Kind::Container) {
            const Container& box = containers[in.index];
            for (uint32_t e = 0; e < box.count; ++e) self(self, elements[box.first + e], f);
        }
    };
    auto for_each_read = [&](auto&& f) {
        for (size_t at = 0; at < n_live; ++at) {
            const uint32_t ref = live_refs[at];
            const Input* in = inputs.data() + inputs_of[ref];
            for (size_t i = 0; i < cands[refs[ref].candidate].inputs; ++i)
                for_each_class(for_each_class, in[i], [&](uint32_t k) { f(k, static_cast<uint32_t>(at)); });
        }
    };
    for_each_read([&](uint32_t k, uint32_t) { ++reader_begin[k + 1]; });
    for (size_t k = 0; k < n_classes; ++k) reader_begin[k + 1] += reader_begin[k];
    readers.resize(reader_begin[n_classes]);
    {
        std::vector<uint32_t> fill(reader_begin.begin(), reader_begin.end() - 1);
        for_each_read([&](uint32_t k, uint32_t at) { readers[fill[k]++] = at; });
    }
    // The rows due in this pass and in the next, by place in live_refs; the
    // first pass prices every row.
    const size_t words = (n_live + 63) / 64;
    std::vector<uint64_t> due(words, ~uint64_t{0});
    if (n_live % 64 != 0) due.back() = (uint64_t{1} << (n_live % 64)) - 1;
    std::vector<uint64_t> due_next(words, 0);
    // The cost each row came to when it was last priced: the one it comes to
    // at the end, since a row is priced again after each lowering of a class
    // it reads (none when it has none).
    std::vector<std::optional<uint64_t>> row_costs(n_live);
    bool changed = true;
    while (changed) {
        changed = false;
        ++ex.m_passes;
        for (size_t w = 0; w < words; ++w) {
            // Rows marked while the word is read come after the row read.
            while (due[w] != 0) {
                const auto at = static_cast<uint32_t>(w * 64 + static_cast<size_t>(std::countr_zero(due[w])));
                due[w] &= due[w] - 1;
                const uint32_t ref = live_refs[at];
                const uint32_t klass = refs[ref].klass;
                const Candidate& cand = cands[refs[ref].candidate];
                const Input* in = inputs.data() + inputs_of[ref];
                const std::optional<uint64_t> x = row_costs[at] = row_cost(cand, in, row_values(refs[ref]));
                if (!x) continue;
                if (priced[klass] && *x >= cost[klass].cost) continue;
                priced[klass] = 1;
                cost[klass].cost = *x;
                changed = true;
                cost[klass].rank = ++ex.m_update_count;
                for (uint32_t r = reader_begin[klass]; r < reader_begin[klass + 1]; ++r) {
                    const uint32_t reader = readers[r];
                    std::vector<uint64_t>& into = reader > at ? due : due_next;
                    into[reader / 64] |= uint64_t{1} << (reader % 64);
                }
            }
        }
        due.swap(due_next);
    }

    // One row per class: the first that reaches the class's cost with every
    // input ranked below the class.
    std::vector<uint32_t>& best = ex.m_class_best;
    best.assign(n_classes, kNoClass);
    // At most one kept row per priced class: room for them at once.
    reserve_advised(ex.m_best_rows, ex.m_best_rows.size() + static_cast<size_t>(std::count(priced.begin(), priced.end(), uint8_t{1})));
    for (size_t at = 0; at < n_live; ++at) {
        keep_heap_ahead_every(heap_steps);
        const uint32_t ref = live_refs[at];
        const uint32_t klass = refs[ref].klass;
        if (!priced[klass] || best[klass] != kNoClass) continue;
        const std::optional<uint64_t> x = row_costs[at];
        if (!x || *x != cost[klass].cost) continue;
        const Candidate& cand = cands[refs[ref].candidate];
        const Input* in = inputs.data() + inputs_of[ref];
        std::span<const Value> row = row_values(refs[ref]);
        uint64_t row_rank = 0;
        for (size_t i = 0; i < cand.inputs; ++i) row_rank = std::max(row_rank, rank_of(rank_of, in[i]));
        if (row_rank >= cost[klass].rank) continue;
        for (size_t i = 0; i < cand.inputs; ++i) ex.m_kept_other_inputs += in[i].kind != Kind::Class ? 1 : 0;
        best[klass] = static_cast<uint32_t>(ex.m_best_rows.size());
        ex.m_best_rows.push_back(BestRow{*cand.name, row, cand.function,
                                         static_cast<uint32_t>(cand.name - ex.m_candidates.data()), inputs_of[ref]});
    }
    return ex;
}

void Extractor::price(const EGraph& egraph, const std::vector<KeptRows>* kept) {
    if (m_candidates.empty()) return;
    // Each candidate's function, input count and table, looked up once.
    struct Candidate {
        const std::string* name;
        const FunctionRecord* function;
        size_t inputs;
        SortTables* table;
        std::optional<uint64_t> own;  //!< the own cost of each of its rows, when the model gives one
    };
    std::vector<Candidate> candidates;
    candidates.reserve(m_candidates.size());
    // How each input column of each candidate is priced, looked up once: an
    // eq sort by its table (none when the roots do not lead to the sort),
    // any other sort through value_cost. Candidate c's columns start at
    // column_begin[c].
    struct Column {
        const SortRef* sort;
        bool eq;
        const SortTables* table;
    };
    std::vector<Column> columns;
    std::vector<size_t> column_begin;
    column_begin.reserve(m_candidates.size());
    for (const std::string& fname : m_candidates) {
        const FunctionRecord& f = function_named(egraph, fname);
        candidates.push_back(Candidate{&fname, &f, child_count(f), &m_tables.at(std::string(result_sort(f)->name())),
                                       m_model->function_cost(egraph, f)});
        column_begin.push_back(columns.size());
        for (size_t i = 0; i < candidates.back().inputs; ++i) {
            const SortRef& sort = f.schema->input[i];
            const bool eq = !sort->is_container_sort() && sort->is_eq_sort();
            columns.push_back(Column{&sort, eq, eq ? tables(sort->name()) : nullptr});
        }
    }
    // row_total_cost with the inputs' tables found above.
    absl::InlinedVector<uint64_t, 8> child_costs;
    auto row_cost = [&](size_t c, std::span<const Value> row) -> std::optional<uint64_t> {
        const Candidate& cand = candidates[c];
        const Column* in = columns.data() + column_begin[c];
        child_costs.clear();
        for (size_t i = 0; i < cand.inputs; ++i) {
            if (in[i].eq) {
                if (in[i].table == nullptr) return std::nullopt;
                auto it = in[i].table->best_cost.find(row[i]);
                if (it == in[i].table->best_cost.end()) return std::nullopt;
                child_costs.push_back(it->second.cost);
                continue;
            }
            std::optional<uint64_t> cost = value_cost(egraph, row[i], *in[i].sort);
            if (!cost) return std::nullopt;
            child_costs.push_back(*cost);
        }
        const FunctionRecord& f = *cand.function;
        const uint64_t own = cand.own ? *cand.own
                                      : m_model->row_cost(egraph, f, CostRow{row.first(cand.inputs), row[cand.inputs], false});
        return m_model->combine_costs(head_of(f), child_costs, own);
    };
    auto for_rows = [&](size_t c, auto&& visit) {
        if (kept == nullptr) {
            egraph.backend().for_each_row(candidates[c].function->backend_id, [&](const bridge::FunctionRow& row) {
                if (!row.subsumed) visit(row.values);
            });
            return;
        }
        const KeptRows& k = (*kept)[c];
        for (size_t r = 0; r < k.rows(); ++r) visit(std::span<const Value>(k.values.data() + r * k.width, k.width));
    };

    // Relaxation: whole passes until one lowers nothing. Costs stored during a
    // pass are seen by the rows scanned after them.
    bool changed = true;
    while (changed) {
        changed = false;
        ++m_passes;
        for (size_t c = 0; c < candidates.size(); ++c) {
            const Candidate& cand = candidates[c];
            SortTables& t = *cand.table;
            for_rows(c, [&](std::span<const Value> row) {
                TOVELIN_ASSERT(row.size() > cand.inputs, "function row without its output column");
                Value target = row[cand.inputs];
                std::optional<uint64_t> cost = row_cost(c, row);
                if (!cost) return;
                auto [it, fresh] = t.best_cost.try_emplace(target, ClassCost{*cost, 0});
                if (!fresh) {
                    if (*cost >= it->second.cost) return;
                    it->second.cost = *cost;
                }
                changed = true;
                it->second.rank = ++m_update_count;
            });
        }
    }

    // One row per class: the first that reaches the class's cost with every
    // input ranked below the class. The kept rows' values go into one store,
    // viewed by the rows once it no longer grows.
    struct Placed {
        SortTables* table;
        Value target;
        size_t at;
        size_t size;
    };
    std::vector<Placed> placed;
    for (size_t c = 0; c < candidates.size(); ++c) {
        const Candidate& cand = candidates[c];
        const size_t n = cand.inputs;
        SortTables& t = *cand.table;
        for_rows(c, [&](std::span<const Value> row) {
            TOVELIN_ASSERT(row.size() > n, "function row without its output column");
            Value target = row[n];
            auto best = t.best_cost.find(target);
            if (best == t.best_cost.end() || t.best_row.contains(target)) return;
            const ClassCost priced = best->second;
            std::optional<uint64_t> cost = row_cost(c, row);
            if (!cost || *cost != priced.cost) return;
            const uint64_t class_rank = priced.rank;
            uint64_t row_rank = 0;
            const Column* in = columns.data() + column_begin[c];
            for (size_t i = 0; i < n; ++i) {
                uint64_t rank = kMaxCost;
                if (!in[i].eq) {
                    rank = value_rank(egraph, row[i], *in[i].sort);
                } else if (in[i].table != nullptr) {
                    auto it = in[i].table->best_cost.find(row[i]);
                    if (it != in[i].table->best_cost.end()) rank = it->second.rank;
                }
                row_rank = std::max(row_rank, rank);
            }
            if (row_rank >= class_rank) return;
            t.best_row.emplace(target, BestRow{*cand.name, {}, cand.function,
                                                static_cast<uint32_t>(cand.name - m_candidates.data())});
            placed.push_back(Placed{&t, target, m_kept_values.size(), row.size()});
            m_kept_values.insert(m_kept_values.end(), row.begin(), row.end());
        });
    }
    for (const Placed& p : placed)
        p.table->best_row.find(p.target)->second.values = std::span<const Value>(m_kept_values.data() + p.at, p.size);
}

std::optional<uint64_t> Extractor::value_cost(const EGraph& egraph, Value value, const SortRef& sort) const {
    // Containers nest only as deep as their sorts are declared.
    if (sort->is_container_sort()) {
        std::vector<InnerValue> elements = sort->inner_values(egraph.backend().container_values(), value);
        std::vector<uint64_t> costs;
        costs.reserve(elements.size());
        for (const InnerValue& e : elements) {
            std::optional<uint64_t> c = value_cost(egraph, e.value, e.sort);
            if (!c) return std::nullopt;
            costs.push_back(*c);
        }
        return m_model->container_value_cost(egraph, *sort, value, costs);
    }
    if (sort->is_eq_sort()) {
        const SortTables* t = tables(sort->name());
        if (!t) return std::nullopt;
        const ClassCost* c = class_cost(*t, value);
        if (c == nullptr) return std::nullopt;
        return c->cost;
    }
    return m_model->leaf_value_cost(egraph, *sort, value);
}

std::optional<uint64_t> Extractor::row_total_cost(const EGraph& egraph, std::span<const Value> row,
                                                  const FunctionRecord& function) const {
    const size_t n = child_count(function);
    TOVELIN_ASSERT(row.size() > n, "function row without its output column");
    // Small rows price without touching the heap.
    absl::InlinedVector<uint64_t, 8> child_costs;
    child_costs.reserve(n);
    for (size_t i = 0; i < n; ++i) {
        std::optional<uint64_t> c = value_cost(egraph, row[i], function.schema->input[i]);
        if (!c) return std::nullopt;
        child_costs.push_back(*c);
    }
    uint64_t own = m_model->row_cost(egraph, function, CostRow{row.first(n), row[n], false});
    return m_model->combine_costs(head_of(function), child_costs, own);
}

uint64_t Extractor::value_rank(const EGraph& egraph, Value value, const SortRef& sort) const {
    if (sort->is_container_sort()) {
        uint64_t rank = 0;
        for (const InnerValue& e : sort->inner_values(egraph.backend().container_values(), value))
            rank = std::max(rank, value_rank(egraph, e.value, e.sort));
        return rank;
    }
    if (!sort->is_eq_sort()) return 0;
    const SortTables* t = tables(sort->name());
    if (!t) return kMaxCost;
    const ClassCost* c = class_cost(*t, value);
    return c == nullptr ? kMaxCost : c->rank;
}

size_t Extractor::kept_rows() const {
    if (m_numbered) return m_best_rows.size();
    size_t n = 0;
    for (const auto& [name, t] : m_tables) n += t.best_row.size();
    return n;
}

size_t Extractor::kept_row_other_inputs() const {
    if (m_numbered) return m_kept_other_inputs;
    size_t n = 0;
    const auto count_row = [&](const BestRow& row) {
        const size_t children = row.record == nullptr ? 0 : std::min(child_count(*row.record), row.values.size());
        if (row.inputs == kNoClass) {
            // Not resolved by the pricing: any child may be one.
            n += children;
            return;
        }
        for (size_t i = 0; i < children; ++i) n += m_inputs[row.inputs + i].kind != InputKind::Class ? 1 : 0;
    };
    for (const auto& [name, t] : m_tables)
        for (const auto& [value, row] : t.best_row) count_row(row);
    return n;
}

const Extractor::BestRow* Extractor::best_row(std::string_view sort, Value value) const {
    const SortTables* t = tables(sort);
    return t == nullptr ? nullptr : kept_row(*t, value);
}

// -- terms ---------------------------------------------------------------------

const char* const kNoValidExtraction = "Unable to find any valid extraction (likely due to subsume or delete)";

namespace {

constexpr std::string_view kExtractLogTarget = "zarnic::extract";

void log_unextractable(Value value, const Sort& sort) {
    if (log_enabled(LogLevel::Error))
        log_record(LogLevel::Error, kExtractLogTarget, "Unextractable root " + value.debug() + " with sort " + sort.debug());
}

}  // namespace

size_t RebuildMemo::size() const {
    return m_terms.size() + static_cast<size_t>(std::count_if(m_class_terms.begin(), m_class_terms.end(),
                                                              [](TermId t) { return t != kNoTerm; }));
}

const RebuildMemo::SortEntry& RebuildMemo::sort_entry(const EGraph& egraph, const Extractor& ex, const Sort& sort) {
    uint32_t& slot = m_sort_slots[(reinterpret_cast<uintptr_t>(&sort) >> 4) % kSortSlots];
    if (slot < m_sorts.size() && m_sorts[slot].sort == &sort) return m_sorts[slot];
    for (size_t i = 0; i < m_sorts.size(); ++i) {
        if (m_sorts[i].sort == &sort) {
            slot = static_cast<uint32_t>(i);
            return m_sorts[i];
        }
    }
    slot = static_cast<uint32_t>(m_sorts.size());
    return m_sorts.emplace_back(SortEntry{&sort, ex.tables(sort.name()), egraph.leader_table(sort)});
}

std::optional<TermId> Extractor::rebuild_term(const EGraph& egraph, TermDag& dag, Value value, const SortRef& sort,
                                              RebuildMemo& memo) const {
    // One frame per term under construction; the terms of finished children
    // wait in `built` until their parent is made. Terms can be as deep as the
    // e-graph's longest chain, so the walk keeps its own stack (the memo's,
    // left as a failed rebuild left it).
    using Frame = RebuildMemo::Frame;
    std::vector<Frame>& stack = memo.m_stack;
    std::vector<TermId>& built = memo.m_built;
    std::vector<InnerValueRef>& elements = memo.m_elements;
    stack.clear();
    built.clear();
    elements.clear();

    // Each sort's table and each function's head found once per memo, not
    // once per node.
    if (memo.m_heads.size() != m_candidates.size()) memo.m_heads.assign(m_candidates.size(), RebuildMemo::kNoHead);
    auto kept_row = [&](const Sort& s, Value v) -> const BestRow* {
        const SortTables* t = memo.sort_entry(egraph, *this, s).tables;
        return t == nullptr ? nullptr : this->kept_row(*t, v);
    };
    auto head = [&](const BestRow& row) {
        uint32_t& h = memo.m_heads[row.candidate];
        if (h == RebuildMemo::kNoHead) h = dag.head(head_of(*row.record)).name;
        return h;
    };

    enum class Step { Built, Opened, Failed };
    auto inputs_of = [&](const BestRow& row) -> const ResolvedInput* {
        return row.inputs == kNoClass ? nullptr : m_inputs.data() + row.inputs;
    };
    if (m_numbered && memo.m_class_terms.size() != m_class_best.size())
        memo.m_class_terms.assign(m_class_best.size(), RebuildMemo::kNoTerm);
    // Builds a leaf or a memoised term onto `built`, or opens a frame.
    // `known` is the class number of `v` when the pricing resolved it (an
    // input of a kept row), kNoClass to look it up.
    auto enter = [&](Value v, const Sort& s, uint32_t known = kNoClass) -> Step {
        const bool container = s.is_container_sort();
        const bool eq = !container && s.is_eq_sort();
        uint32_t k = kNoClass;
        const BestRow* row = nullptr;
        if (eq && m_numbered) {
            // A numbered class: its term and its kept row are found by its
            // number, not hashed again.
            if (known != kNoClass) {
                k = known;
            } else {
                const SortTables* t = memo.sort_entry(egraph, *this, s).tables;
                k = t == nullptr ? kNoClass : m_classes.find(t, v);
            }
            row = best_row_of_class(k);
            if (row == nullptr) return Step::Failed;  // a class without a kept row
            if (const TermId term = memo.m_class_terms[k]; term != RebuildMemo::kNoTerm) {
                built.push_back(term);
                return Step::Built;
            }
        } else if (auto it = memo.m_terms.find(std::pair(&s, v)); it != memo.m_terms.end()) {
            built.push_back(it->second);
            return Step::Built;
        }
        Frame f;
        f.value = v;
        f.sort = &s;
        f.base = built.size();
        f.klass = k;
        if (container) {
            f.elements = elements.size();
            s.append_inner_values(egraph.backend().container_values(), v, elements);
            f.count = elements.size() - f.elements;
        } else if (eq) {
            f.row = row != nullptr ? row : kept_row(s, v);
            if (f.row == nullptr) return Step::Failed;  // a class without a kept row
            f.inputs = inputs_of(*f.row);
            TOVELIN_ASSERT(f.row->record != nullptr, "a kept row without its function");
            f.function = f.row->record;
            f.count = std::min(child_count(*f.function), f.row->values.size());
        } else {
            TermId t = s.reconstruct_termdag_leaf(egraph, v, dag);
            memo.m_terms.emplace(std::pair(&s, v), t);
            built.push_back(t);
            return Step::Built;
        }
        stack.push_back(std::move(f));
        return Step::Opened;
    };

    if (enter(value, *sort) == Step::Failed) return std::nullopt;
    if (stack.empty()) return built.back();
    for (;;) {
        Frame& top = stack.back();
        if (top.next < top.count) {
            size_t i = top.next++;
            Step step;
            if (top.function == nullptr) {
                step = enter(elements[top.elements + i].value, *elements[top.elements + i].sort);
            } else {
                // An input the pricing left without a class (InputKind::None)
                // is one whose lookup finds none either: it fails as such.
                const uint32_t known = top.inputs != nullptr && top.inputs[i].kind == InputKind::Class
                                           ? top.inputs[i].index
                                           : kNoClass;
                step = enter(top.row->values[i], *top.function->schema->input[i], known);
            }
            if (step == Step::Failed) return std::nullopt;
            continue;
        }
        std::span<const TermId> children(built.data() + top.base, top.count);
        TermId term = top.function != nullptr
                          ? dag.app(TermDag::Head{head(*top.row)}, children)
                          : top.sort->reconstruct_termdag_container(egraph, top.value, dag, children);
        if (top.klass != kNoClass) {
            memo.m_class_terms[top.klass] = term;
        } else {
            memo.m_terms.emplace(std::pair(top.sort, top.value), term);
        }
        built.resize(top.base);
        if (top.function == nullptr) elements.erase(elements.begin() + static_cast<ptrdiff_t>(top.elements), elements.end());
        stack.pop_back();
        if (stack.empty()) return term;
        built.push_back(term);
    }
}

std::optional<ExtractedTerm> Extractor::extract_best(const EGraph& egraph, TermDag& dag, Value value) const {
    if (m_root_sorts.size() != 1) throw InternalError("extract_best requires a single rootsort");
    return extract_best_of_sort(egraph, dag, value, m_root_sorts[0]);
}

std::optional<ExtractedTerm> Extractor::extract_best_of_sort(const EGraph& egraph, TermDag& dag, Value value,
                                                             const SortRef& sort) const {
    RebuildMemo memo;
    return extract_best_of_sort(egraph, dag, value, sort, memo);
}

std::optional<ExtractedTerm> Extractor::extract_best_of_sort(const EGraph& egraph, TermDag& dag, Value value,
                                                             const SortRef& sort, RebuildMemo& memo) const {
    // In term-encoding mode the class of a value is its union-find leader.
    Value leader = value;
    std::optional<uint64_t> cost;
    if (sort->is_eq_sort()) {
        const RebuildMemo::SortEntry& entry = memo.sort_entry(egraph, *this, *sort);
        leader = egraph.find_leader_in(entry.leaders, value);
        const ClassCost* c = entry.tables == nullptr ? nullptr : class_cost(*entry.tables, leader);
        if (c != nullptr) cost = c->cost;
    } else {
        cost = value_cost(egraph, leader, sort);
    }
    std::optional<TermId> term;
    if (cost) term = rebuild_term(egraph, dag, leader, sort, memo);
    if (!term) {
        log_unextractable(value, *sort);
        return std::nullopt;
    }
    if (log_enabled(LogLevel::Debug))
        log_record(LogLevel::Debug, kExtractLogTarget, "Best cost for the extract root: " + std::to_string(*cost));
    return ExtractedTerm{*cost, *term};
}

std::vector<ExtractedTerm> Extractor::extract_variants(const EGraph& egraph, TermDag& dag, Value value,
                                                       size_t n) const {
    if (m_root_sorts.size() != 1) throw InternalError("extract_variants requires a single rootsort");
    return extract_variants_of_sort(egraph, dag, value, n, m_root_sorts[0]);
}

std::vector<ExtractedTerm> Extractor::extract_variants_of_sort(const EGraph& egraph, TermDag& dag, Value value,
                                                               size_t n, const SortRef& sort) const {
    std::vector<ExtractedTerm> out;
    if (!sort->is_eq_sort()) {
        if (log_enabled(LogLevel::Warn))
            log_record(LogLevel::Warn, kExtractLogTarget,
                       "extracting multiple variants for containers or primitives is not implemented, returning a "
                       "single variant.");
        if (auto best = extract_best_of_sort(egraph, dag, value, sort)) out.push_back(*best);
        return out;
    }
    struct Candidate {
        uint64_t cost;
        const std::string* function;
        size_t first;  // its values in `values`
        size_t size;
    };
    std::vector<Candidate> candidates;
    std::vector<Value> values;  // the rows of every candidate, one after the other
    value = egraph.find_leader(value, *sort);
    for (const std::string& fname : m_candidates) {
        const FunctionRecord& f = function_named(egraph, fname);
        if (result_sort(f)->name() != sort->name()) continue;
        const size_t k = child_count(f);
        egraph.backend().for_each_row(f.backend_id, [&](const bridge::FunctionRow& row) {
            if (row.subsumed) return;
            TOVELIN_ASSERT(row.values.size() > k, "function row without its output column");
            if (row.values[k] != value) return;
            std::optional<uint64_t> cost = row_total_cost(egraph, row.values, f);
            if (!cost) return;
            candidates.push_back(Candidate{*cost, &fname, values.size(), row.values.size()});
            values.insert(values.end(), row.values.begin(), row.values.end());
        });
    }
    auto row_of = [&values](const Candidate& c) { return std::span<const Value>(values.data() + c.first, c.size); };
    std::sort(candidates.begin(), candidates.end(), [&](const Candidate& a, const Candidate& b) {
        if (a.cost != b.cost) return a.cost < b.cost;
        if (*a.function != *b.function) return *a.function < *b.function;
        auto ra = row_of(a);
        auto rb = row_of(b);
        return std::lexicographical_compare(ra.begin(), ra.end(), rb.begin(), rb.end(),
                                            [](Value x, Value y) { return x.rep < y.rep; });
    });
    if (candidates.size() > n) candidates.resize(n);

    RebuildMemo memo;  // shared by every variant: common children are built once
    std::vector<TermId> children;
    for (const Candidate& c : candidates) {
        const FunctionRecord& f = function_named(egraph, *c.function);
        auto row = row_of(c);
        const size_t count = std::min(child_count(f), row.size());
        children.clear();
        bool complete = true;
        for (size_t i = 0; i < count && complete; ++i) {
            std::optional<TermId> t = rebuild_term(egraph, dag, row[i], f.schema->input[i], memo);
            if (t) children.push_back(*t);
            complete = t.has_value();
        }
        if (!complete) continue;  // a child class without a kept row
        out.push_back(ExtractedTerm{c.cost, dag.app(head_of(f), children)});
    }
    return out;
}

FunctionListing::FunctionListing(std::shared_ptr<const TermDag> dag, std::vector<TermId> rows)
    : m_printed(std::move(dag)) {
    m_terms.rows = std::move(rows);
}

FunctionListing::FunctionListing(const EGraph& egraph, std::string name, bool outputs, Extractor extractor)
    : m_egraph(&egraph),
      m_name(std::move(name)),
      m_outputs(outputs),
      m_extractor(std::move(extractor)),
      m_memo(std::make_unique<RebuildMemo>()) {}

FunctionListing::~FunctionListing() = default;

void FunctionListing::build(size_t count) {
    const size_t first = built();
    const size_t last = first + std::min(count, rows() - first);
    if (first == last) return;
    const Extractor& ex = *m_extractor;
    auto term_of = [&](const InnerValue& v) {
        std::optional<ExtractedTerm> best = ex.extract_best_of_sort(*m_egraph, m_terms.dag, v.value, v.sort, *m_memo);
        return best ? best->term : m_terms.dag.var("Unextractable");
    };
    size_t begin = first == 0 ? 0 : m_ends[first - 1];
    for (size_t r = first; r < last; ++r) {
        keep_heap_ahead_every(m_heap_steps, kRowsBetweenHeapChecks);
        const size_t end = m_ends[r];
        const size_t count_in = end - begin - (m_outputs ? 1 : 0);
        m_children.clear();
        for (size_t i = 0; i < count_in; ++i) m_children.push_back(term_of(m_values[begin + i]));
        m_terms.rows.push_back(m_terms.dag.app(m_name, m_children));
        if (m_outputs) m_terms.outputs->push_back(term_of(m_values[end - 1]));
        begin = end;
    }
    // Every term is built: nothing of the engine is read any more.
    if (built() == rows()) release_engine();
}

void FunctionListing::release_engine() {
    m_extractor.reset();
    m_memo.reset();
    m_values = {};
    m_egraph = nullptr;
}

Result<std::unique_ptr<FunctionListing>, EngineError> open_function_listing(const EGraph& egraph,
                                                                           const std::string& name,
                                                                           std::optional<size_t> limit, bool outputs) {
    auto it = egraph.functions().find(name);
    if (it == egraph.functions().end())
        return Err(EngineError(TypeError(type_errors::UnboundFunction{{name, RuleSpan::panic()}})));
    const FunctionRecord& f = it->second;
    const std::vector<SortRef>& inputs = f.schema->input;
    std::vector<SortRef> roots = inputs;
    if (outputs) roots.push_back(f.schema->output);

    // The rows to print, each with the values that become its terms: only
    // the classes those reach are priced.
    const size_t max_rows = limit.value_or(SIZE_MAX);
    std::vector<InnerValue> values;
    std::vector<size_t> ends;
    egraph.backend().for_each_row_until(f.backend_id, [&](const bridge::FunctionRow& row) {
        if (ends.size() >= max_rows) return false;
        const size_t count = std::min(inputs.size(), row.values.size());
        for (size_t i = 0; i < count; ++i) values.push_back(InnerValue{inputs[i], row.values[i]});
        if (outputs) {
            TOVELIN_ASSERT(row.values.size() > inputs.size(), "function row without its output column");
            values.push_back(InnerValue{f.schema->output, row.values[inputs.size()]});
        }
        ends.push_back(values.size());
        return true;
    });
    Extractor ex =
        Extractor::compute_costs_reaching(std::move(roots), values, egraph, std::make_unique<DeclaredCostModel>());

    std::unique_ptr<FunctionListing> listing(new FunctionListing(egraph, name, outputs, std::move(ex)));
    FunctionTerms& out = listing->m_terms;
    if (outputs) out.outputs.emplace();
    // Room for about every term the rows reach in the store (one per kept
    // row, per base value or container a kept row reads, per value listed
    // and per row), and for the leaves and containers in the memo (classes
    // are kept by number): both then grow little while the terms are
    // rebuilt. Counting the kept rows alone left the store short of the
    // leaves, so that its index was built again, twice as large, near the
    // end of a large listing, and probed at three quarters full until then.
    const Extractor& priced = *listing->m_extractor;
    const size_t terms = priced.kept_rows() + priced.kept_row_other_inputs() + values.size() + ends.size() + 1;
    keep_heap_ahead();
    out.dag.reserve(terms);
    out.rows.reserve(ends.size());
    if (outputs) out.outputs->reserve(ends.size());
    // The rows share their terms' parts (the same variables and sources in
    // many rows): each is rebuilt once. A memoised term is the one the store
    // would give again, so the terms are those of separate rebuilds.
    listing->m_memo->reserve(values.size());
    if (ends.empty()) listing->release_engine();
    listing->m_values = std::move(values);
    listing->m_ends = std::move(ends);
    return listing;
}

Result<FunctionTerms, EngineError> function_to_dag(const EGraph& egraph, const std::string& name,
                                                   std::optional<size_t> limit, bool outputs) {
    TOVELIN_TRY_ASSIGN(std::unique_ptr<FunctionListing> listing, open_function_listing(egraph, name, limit, outputs));
    listing->build(listing->rows());
    return listing->take_terms();
}

Result<CheapestTerm, EngineError> extract_cheapest(const EGraph& egraph, const SortRef& sort, Value value,
                                                   std::unique_ptr<ExtractionCostModel> model) {
    Extractor ex = Extractor::compute_costs(std::vector<SortRef>{sort}, egraph, std::move(model));
    CheapestTerm out;
    std::optional<ExtractedTerm> best = ex.extract_best(egraph, out.dag, value);
    if (!best) return Err(EngineError(engine_errors::Extract{kNoValidExtraction}));
    out.term = best->term;
    out.cost = best->cost;
    return out;
}

}  // namespace tovelin::zarnic::core
