// compiler/ir/ir_module.cpp - node and child-list interning, free depths, freezing.
#include "compiler/ir/ir_module.h"

#include <algorithm>

#include "common/hash.h"
#include "common/internal_error.h"
#include "compiler/ir/detail/child_lists.h"
#include "compiler/ir/detail/id_index.h"

namespace tovelin::compiler::ir {

namespace {

// Builds a module in which equal nodes and equal child lists are stored once, then moves the
// arrays into a read-only module. A node is normalised, looked up in an index and, if new,
// appended with a free depth computed from its children, so children must be interned before their
// parents. Child lists go through a similar lookup into one shared buffer. The lookup structures
// refer to the arrays by address, so they live with them in one heap-allocated state. Freezing
// takes that state away from the builder. Bad ids and ranges end in an InternalError.
[[noreturn]] void stop(const char* message) { throw InternalError(std::string("internal error: ") + message); }

}  // namespace

struct IrModuleBuilder::State {
    std::vector<IrNode> nodes;
    std::vector<NodeId> children;
    OccurrenceBuilder occurrences;
    std::vector<uint32_t> free_depth;
    SideTables side_tables;
    detail::IdIndex<State> node_index = detail::make_id_index(this);
    detail::ChildLists child_lists{&children};

    State() = default;
    // Not copyable, because node_index is built on this object's address and child_lists on that
    // of `children`. Moving a builder moves just the pointer to the state, so both addresses stay
    // valid.
    State(const State&) = delete;
    State& operator=(const State&) = delete;

    // Hashing and comparing read the record behind an id, so a node must be in `nodes` before its
    // id goes into the index.
    uint64_t hash_of_id(uint32_t id) const { return node_hash(nodes[id]); }
    bool id_matches(uint32_t id, const IrNode& n) const { return same_node(nodes[id], n); }

    uint32_t depth_of(NodeId id) const {
        if (id >= free_depth.size()) stop("IR node index out of bounds");
        return free_depth[id];
    }

    //! The free depth of a new node, from its children's entries.
    uint32_t compute_free_depth(const IrNode& n) const {
        const IrKindInfo& info = kind_info(n.kind);
        // The free depth is the number of enclosing Lams a term still needs: index 0 gives 1,
        // index 2 gives 3. The largest index stays as it is, since adding 1 would wrap to 0 and
        // make the term look closed.
        if (n.kind == IrNodeKind::BVar) return n.w[0] == 0xFFFFFFFFu ? n.w[0] : n.w[0] + 1;
        if (n.kind == IrNodeKind::Lam) {
            uint32_t body = depth_of(n.w[0]);
            // A Lam takes off one level whatever its arity: a body of depth 3 gives 2, and a
            // closed body stays at 0 instead of wrapping.
            return body == 0 ? 0 : body - 1;
        }
        // Every other kind: the largest depth of the children the kind table names.
        uint32_t depth = 0;
        for (size_t i = 0; i < 5; ++i) {
            if (!(info.child_words & (1u << i))) continue;
            if (n.w[i] == NO_NODE && n.kind == IrNodeKind::Slice) continue;
            depth = std::max(depth, depth_of(n.w[i]));
        }
        if (info.range_word != 0) {
            // range_word is 1-based: for a Subscript it is 3, so the start is w[2] and the length
            // w[3].
            ChildRange r{n.w[info.range_word - 1], n.w[info.range_word]};
            for (NodeId c : range(r)) depth = std::max(depth, depth_of(c));
        }
        return depth;
    }

    std::span<const NodeId> range(ChildRange r) const {
        uint32_t end = r.start + r.len;  // unsigned 32-bit, as stored
        // A sum that wraps comes out below the start, which the first test catches: start
        // 0xFFFFFFFF with length 2 gives 1.
        if (end < r.start || end > children.size()) stop("IR child range out of bounds");
        return std::span<const NodeId>(children.data() + r.start, r.len);
    }
};

IrModuleBuilder::IrModuleBuilder() : m(std::make_unique<State>()) {}
IrModuleBuilder::~IrModuleBuilder() = default;
IrModuleBuilder::IrModuleBuilder(IrModuleBuilder&&) noexcept = default;
IrModuleBuilder& IrModuleBuilder::operator=(IrModuleBuilder&&) noexcept = default;

NodeId IrModuleBuilder::intern_node(const IrNode& raw) {
    State& s = *m;
    IrNode n = raw.normalized();
    uint64_t h = node_hash(n);
    if (!s.nodes.empty()) {
        auto it = s.node_index.find(detail::Probe<IrNode>{h, &n});
        if (it != s.node_index.end()) return *it;
    }
    if (s.nodes.size() > 0xFFFFFFFFull) stop("IR arena overflow");
    auto id = static_cast<NodeId>(s.nodes.size());
    // Computed before either array grows: a bad child id throws here and leaves `nodes` and
    // `free_depth` equally long.
    uint32_t depth = s.compute_free_depth(n);
    s.nodes.push_back(n);
    s.free_depth.push_back(depth);
    s.node_index.insert(id);
    return id;
}

// Equal lists share one start, so comparing the range words of two nodes is enough to compare
// their children.
ChildRange IrModuleBuilder::push_ir_children(std::span<const NodeId> ids) {
    State& s = *m;
    if (ids.empty()) return ChildRange{};
    const uint64_t h = detail::child_list_hash(ids);
    if (const ChildRange* found = s.child_lists.find(ids, h)) return *found;
    if (s.children.size() > 0xFFFFFFFFull) stop("IR child buffer overflow");
    ChildRange r{static_cast<uint32_t>(s.children.size()), static_cast<uint32_t>(ids.size())};
    s.children.insert(s.children.end(), ids.begin(), ids.end());
    s.child_lists.add(r, h);
    return r;
}

size_t IrModuleBuilder::node_count() const { return m->nodes.size(); }
const IrNode& IrModuleBuilder::node(NodeId id) const {
    if (id >= m->nodes.size()) stop("IR node index out of bounds");
    return m->nodes[id];
}
uint32_t IrModuleBuilder::free_depth(NodeId id) const { return m->depth_of(id); }
std::span<const NodeId> IrModuleBuilder::children(ChildRange r) const { return m->range(r); }
SideTables& IrModuleBuilder::side_tables() { return m->side_tables; }
const SideTables& IrModuleBuilder::side_tables() const { return m->side_tables; }
OccurrenceBuilder& IrModuleBuilder::occurrences() { return m->occurrences; }
const OccurrenceBuilder& IrModuleBuilder::occurrences() const { return m->occurrences; }

std::shared_ptr<const IrModule> IrModule::freeze(IrModuleBuilder&& builder) {
    // From here on the builder has no state and must not be used unless another builder is
    // assigned to it.
    auto state = std::move(builder.m);
    auto module = std::shared_ptr<IrModule>(new IrModule());
    module->m_occurrences = std::move(state->occurrences).freeze_occurrences();
    module->m_nodes = std::move(state->nodes);
    module->m_children = std::move(state->children);
    module->m_free_depth = std::move(state->free_depth);
    module->m_side_tables = std::move(state->side_tables);
    return module;
}

void IrModule::out_of_bounds(const char* message) { stop(message); }

uint32_t IrModule::free_depth(NodeId id) const {
    if (id >= m_free_depth.size()) stop("IR node index out of bounds");
    return m_free_depth[id];
}

// The occurrence id is read from the child range of `o`; `node` is the caller's and is handed back
// unchecked.
std::pair<OccurrenceId, NodeId> IrModule::first_child_occurrence(OccurrenceId o, NodeId node) const {
    if (o >= m_occurrences.children.size()) stop("occurrence index out of bounds");
    ChildRange r = m_occurrences.children[o];
    if (r.start >= m_occurrences.child_buffer.size()) stop("occurrence child index out of bounds");
    return {m_occurrences.child_buffer[r.start], node};
}

std::pair<std::pair<OccurrenceId, NodeId>, std::pair<OccurrenceId, NodeId>> IrModule::first_two_child_occurrences(
    OccurrenceId o, NodeId first, NodeId second) const {
    if (o >= m_occurrences.children.size()) stop("occurrence index out of bounds");
    ChildRange r = m_occurrences.children[o];
    // Widened to 64 bits so that start 0xFFFFFFFF plus 1 does not wrap to 0 and pass the test.
    if (static_cast<uint64_t>(r.start) + 1 >= m_occurrences.child_buffer.size()) {
        stop("occurrence child index out of bounds");
    }
    return {{m_occurrences.child_buffer[r.start], first}, {m_occurrences.child_buffer[r.start + 1], second}};
}

const ast::SourceSpan& IrModule::occurrence_record(OccurrenceId o) const { return m_occurrences.span_of(o); }

}  // namespace tovelin::compiler::ir
