// compiler/ir/occurrences.h - where each lowered sub-expression was written.
//
// Nodes are shared by hash-consing, so a node cannot say where it stands in the
// source. Every lowered source node gets an occurrence instead: its node, its
// source span (interned in a span pool) and the occurrences of its lowered
// children. Occurrences are interned too. The builder is filled in lowering
// sessions, one expression per session: the lowering opens a frame before it
// lowers a node's children and closes it with occurrence_frame, which takes the
// children's occurrences from the pending list.
#pragma once

#include <memory>
#include <vector>

#include "ast/located.h"
#include "compiler/ir/ir_node.h"

namespace tovelin::compiler::ir {

//! The frozen occurrence tables of a module.
struct Occurrences {
    std::vector<NodeId> nodes;
    std::vector<SpanId> spans;
    std::vector<ChildRange> children;
    std::vector<OccurrenceId> child_buffer;
    std::vector<ast::SourceSpan> span_list;
    //! Per occurrence: whether it stands in more than one place (a sub-tree
    //! shared in memory, or an equal one written at the same span).
    std::vector<bool> repeated;

    size_t size() const { return nodes.size(); }
    bool is_repeated(OccurrenceId o) const { return o < repeated.size() && repeated[o]; }
    //! The span of occurrence `o`.
    const ast::SourceSpan& span_of(OccurrenceId o) const;
    //! The child occurrences of `o`, in lowering order.
    std::vector<OccurrenceId> children_of(OccurrenceId o) const;
};

class OccurrenceBuilder {
public:
    OccurrenceBuilder();
    ~OccurrenceBuilder();
    OccurrenceBuilder(OccurrenceBuilder&&) noexcept;
    OccurrenceBuilder& operator=(OccurrenceBuilder&&) noexcept;

    void begin_lowering_session();
    //! Called before the children of a node are lowered.
    void open_occurrence_frame();
    //! Records the occurrence of `node` written at `span`, whose children are
    //! the occurrences completed since the innermost frame was opened; closes
    //! that frame.
    OccurrenceId occurrence_frame(NodeId node, const ast::SourceSpan& span);
    //! Records `o` again as a completed child of the innermost open frame: what
    //! lowering the same sub-tree again would record.
    void repeat_occurrence(OccurrenceId o);
    //! Ends the session and returns its single root occurrence.
    OccurrenceId finish_lowering_session();
    bool session_active() const;
    //! Consumes the builder's tables.
    Occurrences freeze_occurrences() &&;

    size_t occurrence_count() const;
    size_t span_count() const;
    size_t child_buffer_size() const;

    struct State;

private:
    std::unique_ptr<State> m;
};

}  // namespace tovelin::compiler::ir
