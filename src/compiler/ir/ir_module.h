// compiler/ir/ir_module.h - the module builder and the frozen IR module.
//
// A builder interns nodes (hash-consing: an equal record gets the id it already
// has) and child lists (equal lists share one range of the child buffer), keeps
// the free depth of every node, the 22 side tables and the occurrence builder.
// Freezing drops the indexes and leaves flat arrays indexed by 32-bit ids,
// shared read-only by everything that evaluates or renders the module.
#pragma once

#include <memory>
#include <span>
#include <vector>

#include "compiler/ir/occurrences.h"
#include "compiler/ir/side_table.h"

namespace tovelin::compiler::ir {

class IrModuleBuilder {
public:
    IrModuleBuilder();
    ~IrModuleBuilder();
    IrModuleBuilder(IrModuleBuilder&&) noexcept;
    IrModuleBuilder& operator=(IrModuleBuilder&&) noexcept;

    //! The id of an equal node, or the node appended with its free depth.
    NodeId intern_node(const IrNode& node);
    //! The range of an equal list, or the list appended to the child buffer.
    ChildRange push_ir_children(std::span<const NodeId> ids);

    size_t node_count() const;
    const IrNode& node(NodeId id) const;
    uint32_t free_depth(NodeId id) const;
    std::span<const NodeId> children(ChildRange r) const;

    SideTables& side_tables();
    const SideTables& side_tables() const;
    OccurrenceBuilder& occurrences();
    const OccurrenceBuilder& occurrences() const;

    struct State;

private:
    friend class IrModule;
    std::unique_ptr<State> m;
};

class IrModule {
public:
    //! Consumes the builder; no lowering session may be active.
    static std::shared_ptr<const IrModule> freeze(IrModuleBuilder&& builder);

    size_t node_count() const { return m_nodes.size(); }
    //! Bounds-checked readers; an id or range past the end is an internal error.
    const IrNode& node(NodeId id) const {
        if (id >= m_nodes.size()) [[unlikely]] out_of_bounds("IR node index out of bounds");
        return m_nodes[id];
    }
    std::span<const NodeId> children(ChildRange r) const {
        const uint32_t end = r.start + r.len;
        if (end < r.start || end > m_children.size()) [[unlikely]] out_of_bounds("IR child range out of bounds");
        return std::span<const NodeId>(m_children.data() + r.start, r.len);
    }
    uint32_t free_depth(NodeId id) const;
    const SideTables& side_tables() const { return m_side_tables; }
    const Occurrences& occurrences() const { return m_occurrences; }

    //! The first child occurrence of `o`, paired with `node`.
    std::pair<OccurrenceId, NodeId> first_child_occurrence(OccurrenceId o, NodeId node) const;
    //! The first two child occurrences of `o`, paired with the nodes given.
    std::pair<std::pair<OccurrenceId, NodeId>, std::pair<OccurrenceId, NodeId>> first_two_child_occurrences(
        OccurrenceId o, NodeId first, NodeId second) const;
    //! The source span of occurrence `o`.
    const ast::SourceSpan& occurrence_record(OccurrenceId o) const;

    const std::vector<IrNode>& nodes() const { return m_nodes; }
    const std::vector<NodeId>& child_buffer() const { return m_children; }

private:
    IrModule() = default;
    [[noreturn]] static void out_of_bounds(const char* message);
    std::vector<IrNode> m_nodes;
    std::vector<NodeId> m_children;
    Occurrences m_occurrences;
    std::vector<uint32_t> m_free_depth;
    SideTables m_side_tables;
};

//! A frozen module and the ids of one lowered root in it.
struct LoweredRoot {
    NodeId node = 0;
    OccurrenceId occurrence = 0;
    friend bool operator==(LoweredRoot, LoweredRoot) = default;
};

}  // namespace tovelin::compiler::ir
