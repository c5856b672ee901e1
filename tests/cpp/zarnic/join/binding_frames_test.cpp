/*
 * Pushes updates into frames and reads them back as one flat list of records, in which end_frame
 * adds a closing record of its own. A rollback cuts the list back to the last such record, and
 * clear empties it. Shared sets are held through shared_ptr, so their use counts show when the
 * frames let go of one.
 */
#include <gtest/gtest.h>

#include <memory>

#include "zarnic/join/binding_frames.h"

namespace tovelin::zarnic::binding_frames_test {
namespace {

using Frames = BindingFrames<std::shared_ptr<int>>;

TEST(BindingFrames, RecordsCarryValuesAndRangesInline) {
    Frames f(4);
    f.push_binding(Variable(5), Value(42));
    f.push_dense(AtomId(2), OffsetRange{RowId(7), RowId(8)});
    f.end_frame();
    ASSERT_EQ(f.records().size(), 3u);
    const BindingUpdate& bind = f.records()[0];
    EXPECT_EQ(bind.kind, BindingUpdate::Bind);
    EXPECT_EQ(bind.id, 5u);
    EXPECT_EQ(bind.value(), Value(42));
    const BindingUpdate& dense = f.records()[1];
    EXPECT_EQ(dense.kind, BindingUpdate::DenseSubset);
    // The range is packed into 64 bits, its end in the high half and its start in the low: 7 to 8
    // gives 8 * 2^32 + 7.
    EXPECT_EQ(dense.payload, uint64_t(8) << 32 | 7);
    EXPECT_EQ(dense.range(), (OffsetRange{RowId(7), RowId(8)}));
    EXPECT_EQ(f.records()[2].kind, BindingUpdate::EndFrame);
    EXPECT_EQ(f.frames(), 1u);
}

TEST(BindingFrames, RollbackDropsOnlyTheOpenFrameAndItsSharedSets) {
    auto kept = std::make_shared<int>(1);
    auto dropped = std::make_shared<int>(2);
    Frames f;
    f.push_shared(AtomId(0), kept);
    f.end_frame();
    f.rollback_frame();  // right after end_frame: nothing to drop
    EXPECT_EQ(f.records().size(), 2u);
    f.push_binding(Variable(0), Value(1));
    f.push_shared(AtomId(1), dropped);
    // Two owners: the local pointer and the open frame.
    EXPECT_EQ(dropped.use_count(), 2);
    f.rollback_frame();
    EXPECT_EQ(dropped.use_count(), 1);
    EXPECT_EQ(f.records().size(), 2u);
    EXPECT_EQ(f.frames(), 1u);
    // The first frame's set is still reachable from its record.
    EXPECT_EQ(f.take_shared(f.records()[0]), kept);
    f.clear();
    EXPECT_EQ(f.frames(), 0u);
    EXPECT_TRUE(f.records().empty());
}

}  // namespace
}  // namespace tovelin::zarnic::binding_frames_test
