// zarnic/join/graph_programs.cpp - the two graph programs as rules.
#include "zarnic/join/graph_programs.h"

#include <chrono>
#include <ctime>

#include "zarnic/join/semi_naive.h"
#include "zarnic/relations/sorted_table.h"

namespace tovelin::zarnic {
namespace {

//! (x, y, timestamp) keyed by (x, y); timestamps ascend in row order.
WrappedTable timestamped_pairs() {
    return WrappedTable(std::make_unique<SortedTable>(2, 3, ColumnId(2), std::vector<ColumnId>{}, nullptr));
}

// Stages every edge with timestamp 0 and merges once at the end. The table is keyed by (x, y), so
// an edge given twice takes one row and cannot multiply the matches of a join.
TableId load_edges(Database& db, std::span<const Edge> edges) {
    TableId edge = db.add_table(timestamped_pairs(), "edge");
    {
        // The block ends the state before merge_all: dropping a state publishes the rows it
        // staged, and the merge takes only published rows.
        ExecutionState s = db.new_state();
        for (const Edge& e : edges) {
            Value row[] = {Value(e.first), Value(e.second), Value(0)};
            s.stage_insert(edge, row);
        }
    }
    db.merge_all();
    return edge;
}

AtomArg var(Variable v) { return AtomArg::var(v); }

//! Wall and processor time from the start of a span.
struct Timer {
    // Both clocks start when a Timer is constructed, so where it is declared decides what is
    // measured; the callers declare it after load_edges.
    std::chrono::steady_clock::time_point wall = std::chrono::steady_clock::now();
    std::clock_t cpu = std::clock();

    void finish(GraphRunResult& r) const {
        r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall).count();
        // std::clock counts the whole process, so with several threads at work this can exceed the
        // wall time.
        r.cpu_seconds = double(std::clock() - cpu) / CLOCKS_PER_SEC;
    }
};

}  // namespace

GraphRunResult transitive_closure(std::span<const Edge> edges) {
    Database db;
    TableId edge = load_edges(db, edges);
    Timer timer;
    TableId path = db.add_table(timestamped_pairs(), "path");
    CounterId ts = db.add_counter();
    db.inc_counter(ts);  // above the edges' timestamp 0
    std::vector<SemiNaiveRule> rules;
    // Builds each rule in a rule set of its own and keeps only its exported plan, which the
    // semi-naive rounds run again.
    auto compile = [&](auto&& body) {
        RuleSetBuilder rsb(db);
        QueryBuilder qb(rsb);
        body(qb);
        RuleId id = std::move(qb).build("tc");
        RuleSet set = std::move(rsb).build();
        return export_cached_plan(set, id);
    };
    // path(x, y) :- edge(x, y).
    rules.push_back({compile([&](QueryBuilder& q) {
                         Variable x = q.new_var_named("x"), y = q.new_var_named("y");
                         (void)q.add_atom(edge, std::vector<AtomArg>{var(x), var(y), var(PLACEHOLDER_VARIABLE)});
                         // The counter is read when the rule's action runs, not while it is
                         // compiled, so one plan can stamp rows with different timestamps.
                         Variable t = q.read_counter(ts);
                         (void)q.insert(path, std::vector<AtomArg>{var(x), var(y), var(t)});
                     }),
                     {{AtomId(0), ColumnId(2)}}});
    // path(x, z) :- path(x, y), edge(y, z).
    rules.push_back({compile([&](QueryBuilder& q) {
                         // With edges 1->2 and 2->3, path (1, 2) meets edge (2, 3) at y = 2 and
                         // adds path (1, 3).
                         Variable x = q.new_var_named("x"), y = q.new_var_named("y"), z = q.new_var_named("z");
                         (void)q.add_atom(path, std::vector<AtomArg>{var(x), var(y), var(PLACEHOLDER_VARIABLE)});
                         (void)q.add_atom(edge, std::vector<AtomArg>{var(y), var(z), var(PLACEHOLDER_VARIABLE)});
                         Variable t = q.read_counter(ts);
                         (void)q.insert(path, std::vector<AtomArg>{var(x), var(z), var(t)});
                     }),
                     {{AtomId(0), ColumnId(2)}, {AtomId(1), ColumnId(2)}}});
    FixpointReport r = run_semi_naive(db, rules, ts);
    // Counts distinct pairs, not routes: edges 1->2 and 2->1 give four, with (1, 1) and (2, 2)
    // among them.
    GraphRunResult out{db.get_table(path).len(), r.rounds};
    timer.finish(out);
    return out;
}

GraphRunResult count_triangles(std::span<const Edge> edges) {
    Database db;
    TableId edge = load_edges(db, edges);
    Timer timer;
    RuleSetBuilder rsb(db);
    QueryBuilder q(rsb);
    Variable a = q.new_var_named("a"), b = q.new_var_named("b"), c = q.new_var_named("c");
    (void)q.add_atom(edge, std::vector<AtomArg>{var(a), var(b), var(PLACEHOLDER_VARIABLE)});
    (void)q.add_atom(edge, std::vector<AtomArg>{var(b), var(c), var(PLACEHOLDER_VARIABLE)});
    (void)q.add_atom(edge, std::vector<AtomArg>{var(a), var(c), var(PLACEHOLDER_VARIABLE)});
    // The checks always hold and drop nothing, but they make the action read a, b and c. An action
    // that reads no variable runs as one row per batch, and the count would then be of batches.
    for (Variable v : {a, b, c}) q.check_equal(var(v), var(v));  // every match carries its three values
    std::move(q).build("triangles");
    RuleSet set = std::move(rsb).build();
    RuleSetReport r = run_rule_set(db, set);
    // Matches are ordered triples: edges 1->2, 2->3 and 1->3 give one, while a triangle with edges
    // in both directions gives six.
    GraphRunResult out{r.total_matches(), 1};
    timer.finish(out);
    return out;
}

}  // namespace tovelin::zarnic
