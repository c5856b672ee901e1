// zarnic/join/binding_frames.h - batched binding updates of a join stage.
//
// A join stage does not recurse once per candidate: it records each candidate
// as a frame of flat update records (bind a variable, give an atom a shared row
// set, give an atom a dense row range) closed by an end record, and the frames
// are later drained one after another, each followed by a run of the next
// stage, or handed whole to a forked task. Dense ranges and values travel
// inline in their record; only a shared row set is held by reference, in a side
// list that the record points into.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "common/internal_error.h"
#include "zarnic/relations/ids.h"
#include "zarnic/relations/offsets.h"

namespace tovelin::zarnic {

//! A flat update record: kind, id (Variable or AtomId) and a 64-bit payload.
struct BindingUpdate {
    enum Kind : uint32_t { Bind = 0, SharedSubset = 1, DenseSubset = 2, EndFrame = 3 };
    uint32_t kind = EndFrame;
    uint32_t id = 0;
    uint64_t payload = 0;

    Value value() const { return Value(static_cast<uint32_t>(payload)); }
    OffsetRange range() const {
        return OffsetRange{RowId(static_cast<uint32_t>(payload)), RowId(static_cast<uint32_t>(payload >> 32))};
    }
};

//! The frames of one stage run. `Shared` is the reference type of a shared row set.
template <typename Shared>
class BindingFrames {
public:
    BindingFrames() = default;
    //! Room for `frames` frames of two records each.
    explicit BindingFrames(size_t frames) { m_records.reserve(2 * frames); }

    void push_binding(Variable v, Value x) {
        m_records.push_back({BindingUpdate::Bind, static_cast<uint32_t>(v.rep), x.rep});
    }
    void push_dense(AtomId atom, OffsetRange r) {
        m_records.push_back({BindingUpdate::DenseSubset, static_cast<uint32_t>(atom.rep),
                             uint64_t(r.start.rep) | uint64_t(r.end.rep) << 32});
    }
    void push_shared(AtomId atom, Shared set) {
        m_records.push_back({BindingUpdate::SharedSubset, static_cast<uint32_t>(atom.rep), m_shared.size()});
        m_shared.push_back(std::move(set));
    }
    void end_frame() {
        m_records.push_back({BindingUpdate::EndFrame, 0, 0});
        m_frame_start = m_records.size();
        m_frame_shared = m_shared.size();
        ++m_frames;
    }
    //! Drops the records of the open frame.
    void rollback_frame() {
        m_records.resize(m_frame_start);
        m_shared.resize(m_frame_shared);
    }
    void clear() {
        m_records.clear();
        m_shared.clear();
        m_frames = m_frame_start = m_frame_shared = 0;
    }

    //! Complete frames held.
    size_t frames() const { return m_frames; }
    const std::vector<BindingUpdate>& records() const { return m_records; }
    //! The shared row sets that the records refer to.
    const std::vector<Shared>& shared_sets() const { return m_shared; }
    //! The row set a SharedSubset record refers to (moved out: each is applied once).
    Shared take_shared(const BindingUpdate& u) {
        TOVELIN_ASSERT(u.kind == BindingUpdate::SharedSubset && u.payload < m_shared.size(),
                       "a shared row set record without its set");
        return std::move(m_shared[u.payload]);
    }

private:
    std::vector<BindingUpdate> m_records;
    std::vector<Shared> m_shared;
    size_t m_frames = 0;
    size_t m_frame_start = 0;
    size_t m_frame_shared = 0;
};

}  // namespace tovelin::zarnic
