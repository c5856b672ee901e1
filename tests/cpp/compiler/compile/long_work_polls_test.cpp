// Long runs of a compile (a variable's records, a long row's terms) run the
// interrupt check as often at one thread as the element-by-element road
// would, once a poll period: the records of 10^8 variables take seconds to
// write, and Ctrl-C must not wait for them.
#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "common/interrupt.h"
#include "compiler/compile/dvar_namespace.h"
#include "compiler/compile/family_rows.h"
#include "compiler/compile/instance_bytes.h"
#include "compiler/values/linear_row.h"

namespace tovelin::compiler::long_work_polls_test {
namespace {

constexpr uint64_t kPeriod = interrupt_detail::kPollPeriod;
constexpr uint64_t kElements = 64 * kPeriod;

std::atomic<uint64_t> g_checks{0};
bool counting_check() {
    ++g_checks;
    return false;
}

//! The checks run while `work` runs, with families cut into parts of
//! `rows` elements at `threads` threads.
template <class Work>
uint64_t checks_during(size_t threads, uint64_t rows, Work&& work) {
    const FamilyPartSettings was = family_part_settings();
    set_family_part_settings(FamilyPartSettings{threads, rows, 2 * rows});
    g_checks = 0;
    set_interrupt_check(&counting_check);
    work();
    set_interrupt_check(nullptr);
    set_family_part_settings(was);
    return g_checks.load();
}

TEST(LongWorkPolls, AVariablesRecordsAreMeasuredAndWrittenInPolledParts) {
    DVarNamespace ns;
    ASSERT_TRUE(ns.register_variable(Symbol("b"), Domain::shape({kElements}), model::DecisionVarKind::Binary,
                                     std::nullopt, nullptr, std::nullopt)
                    .ok());
    for (size_t threads : {1, 2}) {
        SCOPED_TRACE(threads);
        size_t written = 0;
        const uint64_t checks = checks_during(threads, kPeriod, [&] {
            InstanceBytesWriter writer;
            auto done = ns.for_each_variable_piece(
                nullptr, [&](const VariableRow& r) { writer.add_variable(r); },
                [&](VariableRecords r) { writer.add_variable_records(std::move(r)); }, nullptr);
            ASSERT_TRUE(done.ok()) << done.error().message();
            written = writer.finish(vesk::v1::Instance()).size();
        });
        EXPECT_GT(written, kElements);
        // Two walks of 64 periods each; a calling thread that shares its
        // parts with another one polls for the parts it runs.
        EXPECT_GE(checks, threads == 1 ? 2 * kElements / kPeriod - 2 : 16);
    }
}

TEST(LongWorkPolls, ALongRunOfTermsAndItsRowArePolledAtOneThread) {
    LinearRow row;
    row.make_linear(kElements);
    EXPECT_GE(checks_during(1, kPeriod, [&] { row.append_run(1, kElements, 2.0); }), kElements / kPeriod - 1);
    ASSERT_EQ(row.terms().size(), kElements);
    // The objective's row measured and written in parts of a period each.
    size_t written = 0;
    const uint64_t checks = checks_during(1, kPeriod, [&] {
        InstanceBytesWriter writer;
        writer.set_objective(std::move(row));
        written = writer.finish(vesk::v1::Instance()).size();
    });
    EXPECT_GT(written, kElements);
    EXPECT_GE(checks, 2 * kElements / kPeriod - 2);
}

}  // namespace
}  // namespace tovelin::compiler::long_work_polls_test
