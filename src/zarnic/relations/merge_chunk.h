// zarnic/relations/merge_chunk.h - what one piece of a parallel merge or compaction finds.
#pragma once

#include <utility>
#include <vector>

#include "zarnic/relations/ids.h"

namespace tovelin::zarnic {

//! The sort-key offsets that one piece of a parallel append (or compaction)
//! would push in the serial walk, taken on their own: the piece's first row
//! always pushes, and the first row below the piece's rows before it breaks
//! the order. The lists of a merge's pieces are pooled (MergeVec).
struct MergeChunk {
    std::vector<std::pair<Value, RowId>> pushes;
    bool first_from_merge = false;
    bool broken = false;
    Value bad, bad_back;
    bool bad_from_merge = false;

    void add(Value k, RowId id, bool from_merge) {
        if (pushes.empty()) {
            first_from_merge = from_merge;
        } else if (!(pushes.back().first < k)) {
            if (k < pushes.back().first) {
                broken = true;
                bad = k;
                bad_back = pushes.back().first;
                bad_from_merge = from_merge;
            }
            return;
        }
        pushes.emplace_back(k, id);
    }
};

}  // namespace tovelin::zarnic
