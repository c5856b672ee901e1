// zarnic/core/extract.h - the cheapest term of an e-class.
//
// The Extractor prices every e-class that the function tables can build from a
// set of root sorts: a row costs its own cost combined with the costs of its
// inputs, and a class costs the cheapest of its rows. Costs are unsigned 64-bit
// and saturate instead of wrapping. Each class then keeps one row that reaches
// its cost and whose inputs were priced before the class itself was last
// lowered (its rank), so rebuilding by the kept rows never comes back to a
// class it is still rebuilding, even through zero-cost nodes.
//
// A class that has a cost but no such row (possible once sums saturate) counts
// as unextractable: it gives no term, and extraction goes on.
//
// Terms are rebuilt from the kept rows into a caller's TermDag, children before
// parents, each (value, sort) once per request. The cost model is the seam for
// other pricing (declared costs here; cost tables elsewhere): everything below
// is the same whatever model prices the rows.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/flat_hash.h"

#include "common/result.h"
#include "zarnic/core/egraph.h"
#include "zarnic/core/engine_error.h"
#include "zarnic/core/sort.h"
#include "zarnic/core/term_dag.h"
#include "zarnic/relations/ids.h"

namespace tovelin::zarnic::core {

//! The sum of two costs, 2^64-1 when it would pass it.
uint64_t add_costs(uint64_t a, uint64_t b);

//! A row as the cost model sees it.
struct CostRow {
    std::span<const Value> inputs;
    Value output;
    bool subsumed = false;
};

//! How nodes, containers and base values are priced.
class ExtractionCostModel {
public:
    virtual ~ExtractionCostModel() = default;
    //! The node's own cost plus every child cost, saturating.
    virtual uint64_t combine_costs(std::string_view head, std::span<const uint64_t> child_costs, uint64_t own) const;
    //! The node's own cost.
    virtual uint64_t row_cost(const EGraph& egraph, const FunctionRecord& function, const CostRow& row) const = 0;
    //! The own cost of every row of the function, when it does not depend on
    //! the row (row_cost gives it for each row then); none otherwise.
    virtual std::optional<uint64_t> function_cost(const EGraph& egraph, const FunctionRecord& function) const;
    //! The saturating sum of the element costs.
    virtual uint64_t container_value_cost(const EGraph& egraph, const Sort& sort, Value value,
                                          std::span<const uint64_t> element_costs) const;
    //! 1 for every base value.
    virtual uint64_t leaf_value_cost(const EGraph& egraph, const Sort& sort, Value value) const;
};

//! The declared cost of the function (of the function its term constructor
//! names, when it has one), 1 when none is declared.
class DeclaredCostModel final : public ExtractionCostModel {
public:
    uint64_t row_cost(const EGraph& egraph, const FunctionRecord& function, const CostRow& row) const override;
    std::optional<uint64_t> function_cost(const EGraph& egraph, const FunctionRecord& function) const override;
};

//! A term of the caller's TermDag and the cost of the whole term.
struct ExtractedTerm {
    uint64_t cost = 0;
    TermId term = 0;
    friend bool operator==(const ExtractedTerm&, const ExtractedTerm&) = default;
};

class RebuildMemo;

class Extractor {
public:
    //! The row kept for a class: the function's own name and all the row's
    //! values, both held by the extractor (one store for the values of every
    //! kept row, not one allocation per class).
    struct BestRow {
        std::string_view function;
        std::span<const Value> values;
        //! The function itself, found once when the row is kept: rebuilding a
        //! term then looks up no name per node.
        const FunctionRecord* record = nullptr;
        //! The function's place among candidate_functions().
        uint32_t candidate = 0;
        //! Where the row's inputs, as pricing resolved them, start among the
        //! extractor's (compute_costs_reaching); UINT32_MAX when not kept.
        uint32_t inputs = UINT32_MAX;
    };

    //! Prices every class reachable from `roots` (from every output sort of an
    //! extractable function, in declaration order, when none are given).
    static Extractor compute_costs(std::optional<std::vector<SortRef>> roots, const EGraph& egraph,
                                   std::unique_ptr<ExtractionCostModel> model);
    //! compute_costs(roots) over only the classes that `values` (of sorts the
    //! roots lead to) reach through the rows of those classes: the classes a
    //! term of one of them can be built from. Each of these gets the cost and
    //! the kept row that compute_costs(roots) gives it (a class's cost and
    //! row depend only on the classes below it, priced in the same order);
    //! every other class is left unpriced. An eq-sort value is taken as its
    //! class's leader, as extraction takes it.
    static Extractor compute_costs_reaching(std::vector<SortRef> roots, std::span<const InnerValue> values,
                                            const EGraph& egraph, std::unique_ptr<ExtractionCostModel> model);

    std::optional<uint64_t> value_cost(const EGraph& egraph, Value value, const SortRef& sort) const;
    std::optional<uint64_t> row_total_cost(const EGraph& egraph, std::span<const Value> row,
                                           const FunctionRecord& function) const;
    uint64_t value_rank(const EGraph& egraph, Value value, const SortRef& sort) const;
    //! The row kept for a class of the eq sort `sort`; null when the class has none.
    const BestRow* best_row(std::string_view sort, Value value) const;
    //! The number of classes that keep a row.
    size_t kept_rows() const;
    //! The inputs of the kept rows that are no class (base values and
    //! containers), each counted as often as a kept row reads it: with
    //! kept_rows(), about the most terms a rebuild from these rows makes
    //! (the elements of containers aside).
    size_t kept_row_other_inputs() const;

    // -- terms -----------------------------------------------------------------

    //! The cheapest term of a value of the single root sort; none when the value
    //! has no cost or its term cannot be rebuilt. Stops unless there is exactly
    //! one root sort.
    std::optional<ExtractedTerm> extract_best(const EGraph& egraph, TermDag& dag, Value value) const;
    //! The same for a value of any sort the roots lead to.
    std::optional<ExtractedTerm> extract_best_of_sort(const EGraph& egraph, TermDag& dag, Value value,
                                                      const SortRef& sort) const;
    //! The same, the terms rebuilt on the way kept in `memo` for later calls
    //! into the same `dag`: a term shared by many values is rebuilt once.
    std::optional<ExtractedTerm> extract_best_of_sort(const EGraph& egraph, TermDag& dag, Value value,
                                                      const SortRef& sort, RebuildMemo& memo) const;
    //! Up to `n` terms of the class of `value`, one per costed row of the class,
    //! cheapest first (then by function name, then by row values); children are
    //! the best terms of their classes. A container or base value gives its best
    //! term alone. Stops unless there is exactly one root sort.
    std::vector<ExtractedTerm> extract_variants(const EGraph& egraph, TermDag& dag, Value value, size_t n) const;
    std::vector<ExtractedTerm> extract_variants_of_sort(const EGraph& egraph, TermDag& dag, Value value, size_t n,
                                                        const SortRef& sort) const;
    //! The term of a value that has a cost, from the kept rows; none when a
    //! class on the way has a cost but no kept row.
    std::optional<TermId> rebuild_term(const EGraph& egraph, TermDag& dag, Value value, const SortRef& sort,
                                       RebuildMemo& memo) const;

    const std::vector<SortRef>& root_sorts() const { return m_root_sorts; }
    const std::vector<std::string>& candidate_functions() const { return m_candidates; }
    //! Passes that lowered some cost, plus the last one that lowered none.
    size_t passes() const { return m_passes; }

private:
    friend class RebuildMemo;
    //! A priced class: its cost and the rank of its last lowering (every
    //! class with a cost has one).
    struct ClassCost {
        uint64_t cost = 0;
        uint64_t rank = 0;
    };
    struct SortTables {
        FlatHashMap<Value, ClassCost> best_cost;
        FlatHashMap<Value, BestRow> best_row;
        //! The table's place among the extractor's, which a class index
        //! keeps beside a class's number.
        uint32_t number = 0;
    };
    //! The rows of one candidate that pricing reads, one after the other,
    //! each of `width` values (the function's inputs and output).
    struct KeptRows {
        std::vector<Value> values;
        size_t width = 1;
        size_t rows() const { return values.size() / width; }
    };
    const SortTables* tables(std::string_view sort) const;
    static constexpr uint32_t kNoClass = UINT32_MAX;
    //! What an input of a row of a reached class is to compute_costs_reaching:
    //! a class by its number, a base value by its cost's place, a container
    //! by its place, or nothing that can be priced.
    enum class InputKind : uint8_t { Class, Leaf, Container, None };
    struct ResolvedInput {
        InputKind kind;
        uint32_t index;  // class number, leaf cost or container, by kind
    };
    //! A class: its sort's table and its value.
    using ClassKey = std::pair<const SortTables*, Value>;
    //! The classes compute_costs_reaching numbers, found by their keys. A
    //! value below `limit` finds its class in `direct` (the first sort's class
    //! of that value), whose entry holds the class's number and its table's
    //! (one read finds and checks it); every other class is found by hash.
    struct ClassIndex {
        //! By value: the table's number above the class's number, or kNoEntry.
        std::vector<uint64_t> direct;
        FlatHashMap<ClassKey, uint32_t> others;
        uint32_t count = 0;  //!< the classes numbered
        uint32_t limit = 0;
        static constexpr uint64_t kNoEntry = ~uint64_t{0};
        static uint64_t entry(const SortTables* table, uint32_t k) { return (uint64_t{table->number} << 32) | k; }
        //! The number of the class; kNoClass when it has none.
        uint32_t find(const SortTables* table, Value value) const;
        //! The number of the class, the next one when it has none yet (and then true).
        std::pair<uint32_t, bool> insert(const SortTables* table, Value value);
    };
    //! The cost of a class, null when it has none.
    const ClassCost* class_cost(const SortTables& table, Value value) const;
    //! The row kept for a class, null when it has none.
    const BestRow* kept_row(const SortTables& table, Value value) const;
    //! The kept row of numbered class `k` (none for kNoClass or a class without one).
    const BestRow* best_row_of_class(uint32_t k) const;
    //! The candidates and their tables of the classes reachable from the roots.
    static Extractor with_candidates(std::optional<std::vector<SortRef>> roots, const EGraph& egraph,
                                     std::unique_ptr<ExtractionCostModel> model);
    //! Prices the classes and keeps a row per class, reading every live row
    //! of each candidate, or only `kept[i]` of candidate i when given.
    void price(const EGraph& egraph, const std::vector<KeptRows>* kept);

    std::vector<SortRef> m_root_sorts;
    std::vector<std::string> m_candidates;
    std::unique_ptr<ExtractionCostModel> m_model;
    FlatHashMap<std::string, SortTables> m_tables;
    //! The values of every kept row, which the kept rows' spans view
    //! (compute_costs).
    std::vector<Value> m_kept_values;
    //! compute_costs_reaching keeps its costs and rows by class number
    //! instead of in the tables: the classes, the cost of each (when priced),
    //! the number of its row in m_best_rows (kNoClass when none), and the
    //! rows it scanned, which the kept rows view.
    bool m_numbered = false;
    ClassIndex m_classes;
    std::vector<ClassCost> m_class_cost;
    std::vector<uint8_t> m_class_priced;
    std::vector<uint32_t> m_class_best;
    std::vector<BestRow> m_best_rows;
    std::vector<KeptRows> m_scanned;
    //! The inputs of the rows of the reached classes, resolved, which the kept rows point into.
    std::vector<ResolvedInput> m_inputs;
    //! kept_row_other_inputs() of the rows kept by number, counted as each
    //! row is kept, while its inputs are at hand: counting them afterwards
    //! reads m_inputs in the kept rows' order, not the order it was filled.
    size_t m_kept_other_inputs = 0;
    uint64_t m_update_count = 0;
    size_t m_passes = 0;
};

//! What the rebuilds of one request share, for one extractor and one term
//! store: the terms already rebuilt, by sort and value; the head of each
//! candidate function in the store; and each eq sort's tables and union-find
//! table, found once per sort rather than once per value.
class RebuildMemo {
public:
    void reserve(size_t terms) { m_terms.reserve(terms); }
    //! The number of terms kept.
    size_t size() const;

private:
    friend class Extractor;
    struct SortEntry {
        const Sort* sort;
        const Extractor::SortTables* tables;
        const FunctionRecord* leaders;
    };
    //! A term under construction: a class by its kept row, or a container by
    //! its elements, and where its finished children wait.
    struct Frame {
        Value value;
        const Sort* sort = nullptr;
        const FunctionRecord* function = nullptr;  // eq sorts
        const Extractor::BestRow* row = nullptr;   // eq sorts
        size_t elements = 0;                       // containers: the first of its elements in `elements`
        size_t count = 0;                          // children to build
        size_t next = 0;
        size_t base = 0;                           // first child term in `built`
        uint32_t klass = UINT32_MAX;               // a numbered class: its number (none: UINT32_MAX)
        const Extractor::ResolvedInput* inputs = nullptr;  // eq sorts: the kept row's inputs, when resolved
    };
    //! The entry of an eq sort, made on its first use.
    const SortEntry& sort_entry(const EGraph& egraph, const Extractor& ex, const Sort& sort);
    FlatHashMap<std::pair<const Sort*, Value>, TermId> m_terms;
    //! The terms of the classes of an extractor that numbers its classes
    //! (compute_costs_reaching), by class number (kNoTerm until built): a
    //! class is found by its number, as its kept row is, not hashed again.
    std::vector<TermId> m_class_terms;
    std::vector<uint32_t> m_heads;  //!< by candidate; kNoHead until first used
    std::vector<SortEntry> m_sorts;
    //! The entries last found, by a few bits of their sort's address (a
    //! rebuild asks for a handful of sorts over and over): m_sorts numbers.
    static constexpr size_t kSortSlots = 16;
    std::array<uint32_t, kSortSlots> m_sort_slots{};
    //! A rebuild's walk: its frames, the terms of finished children and the
    //! elements of the open containers, innermost last; kept between the
    //! rebuilds of a request so that each does not allocate its own.
    std::vector<Frame> m_stack;
    std::vector<TermId> m_built;
    std::vector<InnerValueRef> m_elements;
    static constexpr uint32_t kNoHead = UINT32_MAX;
    static constexpr TermId kNoTerm = UINT32_MAX;
};

//! The rows of one function as terms: each row an application of the function's
//! name to the best terms of its inputs (the variable "Unextractable" where a
//! value has none), in scan order, at most `limit` rows; with `outputs`, the
//! term of each row's output at the same position.
struct FunctionTerms {
    TermDag dag;
    std::vector<TermId> rows;
    std::optional<std::vector<TermId>> outputs;
};
//! UnboundFunction (without a span) for a name that is not a function.
Result<FunctionTerms, EngineError> function_to_dag(const EGraph& egraph, const std::string& name,
                                                   std::optional<size_t> limit, bool outputs);

//! The rows of function_to_dag, their terms rebuilt a block of rows at a
//! time as the reader asks for them: the classes are priced once, when the
//! listing is opened, and after each block the store holds exactly what
//! function_to_dag builds for that many rows (the same terms under the same
//! ids), so a reader may decode the rows built while the rest wait. The
//! engine stands unchanged until every row is built; the built terms need
//! it no more.
class FunctionListing {
public:
    //! Rows printed whole elsewhere, into `dag`: nothing is left to build.
    FunctionListing(std::shared_ptr<const TermDag> dag, std::vector<TermId> rows);
    FunctionListing(const FunctionListing&) = delete;
    FunctionListing& operator=(const FunctionListing&) = delete;
    ~FunctionListing();

    //! The rows listed, built or not.
    size_t rows() const { return m_ends.empty() ? m_terms.rows.size() : m_ends.size(); }
    //! The rows whose terms are built, the first ones.
    size_t built() const { return m_terms.rows.size(); }
    //! Builds the terms of the next `count` rows (of the rest, when fewer remain).
    void build(size_t count);
    //! The store of the terms built so far; it keeps its place while rows are added.
    const TermDag& dag() const { return m_printed != nullptr ? *m_printed : m_terms.dag; }
    //! The term of built row `i`.
    TermId row(size_t i) const { return m_terms.rows[i]; }
    //! The terms built, moved out: the listing is left with none.
    FunctionTerms take_terms() { return std::move(m_terms); }

private:
    //! Drops what reading the engine needs, once no row is left to build.
    void release_engine();
    friend Result<std::unique_ptr<FunctionListing>, EngineError> open_function_listing(const EGraph&,
                                                                                      const std::string&,
                                                                                      std::optional<size_t>, bool);
    FunctionListing(const EGraph& egraph, std::string name, bool outputs, Extractor extractor);

    const EGraph* m_egraph = nullptr;
    std::string m_name;
    bool m_outputs = false;
    std::optional<Extractor> m_extractor;
    std::unique_ptr<RebuildMemo> m_memo;
    //! The values of each row's terms, one row after another (row i ends at m_ends[i]).
    std::vector<InnerValue> m_values;
    std::vector<size_t> m_ends;
    std::vector<TermId> m_children;
    size_t m_heap_steps = 0;  //!< for keep_heap_ahead_every
    FunctionTerms m_terms;
    std::shared_ptr<const TermDag> m_printed;  //!< the store of rows printed elsewhere
};

//! function_to_dag's listing with none of its rows built yet.
Result<std::unique_ptr<FunctionListing>, EngineError> open_function_listing(const EGraph& egraph,
                                                                           const std::string& name,
                                                                           std::optional<size_t> limit, bool outputs);

//! The cheapest term of one value under `model` (CheapestTerm, term_dag.h).
//! ExtractError when the value has no term.
Result<CheapestTerm, EngineError> extract_cheapest(const EGraph& egraph, const SortRef& sort, Value value,
                                                   std::unique_ptr<ExtractionCostModel> model);

//! "Unable to find any valid extraction (likely due to subsume or delete)".
extern const char* const kNoValidExtraction;

}  // namespace tovelin::zarnic::core
