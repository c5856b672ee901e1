// compiler/eval/filter_index.h - filters that select by key through an index built once.
//
// A fold over `filter(lambda a: key(a) == v, source)`, where `key` reads only
// the element (and data), `v` is a variable bound outside the lambda and
// `source` is closed, would scan the whole source once for every value of `v`
// (a flow-conservation row per node scans every arc). Instead the elements of
// the source are grouped by their key once per context, and each fold reads
// its group: the same elements in the same order as the scan keeps. The index
// is used only when every element binds and every key is an integer; any
// other outcome (a failure, a symbolic value, a non-integer key or bound
// value) leaves the filter to the scan, which then behaves as it always has.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "compiler/eval/eval_context.h"
#include "compiler/values/stream_plan.h"

namespace tovelin::compiler {

//! The parts of a filter that an index can serve.
struct KeyedFilter {
    ir::NodeId collection; //!< the fold's collection: the Filter node or its stream
    ir::NodeId filter;     //!< the Filter node
    ir::NodeId key;        //!< the side of the predicate's equality that reads the element
    uint32_t bound_depth;  //!< the other side: a bound variable this many frames outside the lambda's (0: the filter's own environment)
    uint32_t bound_slot;
};

//! The keyed filter that `collection` (a fold's collection: a Filter node, or
//! a stream of one) is, when its predicate is `key == v` or `v == key` over
//! scalars with `v` bound outside the predicate, the key reading nothing
//! bound outside it, and the filtered source closed.
std::optional<KeyedFilter> keyed_filter_shape(const ir::IrModule& module, ir::NodeId collection);

//! The elements the filter keeps when its environment is `env`: read from the
//! context's index of the filter (built on first use), or nothing when the
//! index cannot serve (see above) and the filter is to be scanned.
std::optional<ValueStreamPtr> indexed_filter_elements(const EvalContextPtr& ctx, const KeyedFilter& shape,
                                                      ir::OccurrenceId collection_occurrence, const EvalEnv& env);

//! The indices of one context's keyed filters, by Filter node.
class FilterIndexCache {
public:
    FilterIndexCache();
    ~FilterIndexCache();
    FilterIndexCache(const FilterIndexCache&) = delete;
    FilterIndexCache& operator=(const FilterIndexCache&) = delete;

    struct State;
    State& state() { return *m; }

private:
    std::unique_ptr<State> m;
};

}  // namespace tovelin::compiler
