#include <gtest/gtest.h>

#include "zarnic/relations/pool.h"

namespace tovelin::zarnic::fresh_pools_test {
namespace {

// Each test of this binary starts with the calling thread's pools empty.
// Storage an earlier test gave back would otherwise serve the next one, and
// the tests that check which storage a buffer takes, or whether its pages
// may be huge, would pass or fail with the order the tests run in.
class FreshPools final : public ::testing::EmptyTestEventListener {
    void OnTestStart(const ::testing::TestInfo&) override {
        if (PoolSet* pools = PoolSet::local()) pools->clear();
    }
};

const bool kRegistered = [] {
    ::testing::UnitTest::GetInstance()->listeners().Append(new FreshPools);
    return true;
}();

}  // namespace
}  // namespace tovelin::zarnic::fresh_pools_test
