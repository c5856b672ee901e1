// tests/cpp/support/stopped_runs.h - runs of a rule program stopped at a chosen
// point of a step, then run on.
//
// The program's queries call (trip x), which is x: its k-th call requests the
// cancellation of the thread that runs the program, so that the step then
// under way stops at its stop flag (and the run at its next step, with
// Interrupted), or throws std::bad_alloc out of the step. The engine is then
// run on, uncancelled, and should reach the database of a run never stopped.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "common/interrupt.h"
#include "support/program_output.h"
#include "zarnic/core/egraph.h"
#include "zarnic/core/primitive.h"
#include "zarnic/core/term_validators.h"
#include "zarnic/database/execution_state.h"

namespace tovelin::zarnic::testing {

namespace stopped_runs_detail {
inline std::atomic<uint64_t> calls{0};
inline uint64_t trip_at = 0;  // 0: never
inline Cancellation* cancel = nullptr;  // null: the call throws

inline std::optional<Value> trip(ExecutionState&, std::span<const Value> args) {
    if (++calls == trip_at) {
        if (cancel == nullptr) throw std::bad_alloc();
        cancel->request();
    }
    return args[0];
}
inline const core::PrimitiveSpec kTrip{"trip", 1, trip};
}  // namespace stopped_runs_detail

//! Adds (trip x) of i64 to `egraph`; proof mode checks a call as the identity.
inline void add_trip_primitive(core::EGraph& egraph) {
    core::SortRef i64 = *egraph.type_info().sort("i64");
    egraph.add_primitive(
        std::make_unique<core::SpecPrimitive>(stopped_runs_detail::kTrip, std::vector<core::SortRef>{i64, i64}),
        core::make_validator([](TermDag&, std::span<const TermId> args) -> std::optional<TermId> {
            if (args.size() != 1) return std::nullopt;
            return args[0];
        }));
}

//! Every table's size, one line each.
inline std::string table_sizes(const core::EGraph& egraph) {
    std::string out;
    for (const auto& [name, n] : egraph.function_sizes()) out += name + " " + std::to_string(n) + "\n";
    return out;
}

//! Every table's size and rows (a match applied twice shows in an adding
//! merge's values, not in the sizes).
inline std::string table_rows(core::EGraph& egraph) {
    std::string out = table_sizes(egraph);
    for (const auto& [name, n] : egraph.function_sizes())
        out += program_output(egraph, "(print-function " + name + " " + std::to_string(n + 1) + ")");
    return out;
}

//! How the chosen call of trip stops the step under way.
enum class StopBy { Cancellation, Exception };

//! While it lives, the k-th call of trip from now stops the step under way
//! (`by`), and the calling thread watches the cancellation that call requests.
class StopAtCall {
public:
    explicit StopAtCall(uint64_t k, StopBy by = StopBy::Cancellation) {
        stopped_runs_detail::cancel = by == StopBy::Cancellation ? &m_cancel : nullptr;
        stopped_runs_detail::calls = 0;
        stopped_runs_detail::trip_at = k;
        watch_cancellation_on_this_thread(&m_cancel);
    }
    StopAtCall(const StopAtCall&) = delete;
    StopAtCall& operator=(const StopAtCall&) = delete;
    ~StopAtCall() {
        watch_cancellation_on_this_thread(nullptr);
        stopped_runs_detail::cancel = nullptr;
        stopped_runs_detail::trip_at = 0;
    }

private:
    Cancellation m_cancel;
};

//! 150 edges between 60 nodes, drawn from a fixed seed, one (edge a b) a line.
inline std::string random_edges() {
    std::string p;
    uint64_t s = 12345;
    auto next = [&s] {
        s = s * 6364136223846793005ull + 1442695040888963407ull;
        return (s >> 33) % 60;
    };
    for (int i = 0; i < 150; ++i) {
        const uint64_t a = next();
        p += "(edge " + std::to_string(a) + " " + std::to_string(next()) + ")\n";
    }
    return p;
}

struct StopSweep {
    //! What the program printed when the run never stopped printed anything
    //! (an error): nothing else is then filled in.
    std::string error;
    //! The tables of the run never stopped, and its calls of trip.
    std::string whole;
    uint64_t calls = 0;
    //! The tables that the run stopped at the first call left.
    std::string stopped_at_first;
    //! The stop points whose run, run on, ends with other tables than `whole`,
    //! and the first such tables.
    std::vector<uint64_t> differing;
    std::string first_difference;
};

//! On an engine of `make()` holding `decls`, runs `run` whole; then, for about
//! `points` calls of trip spread from the first to the last, the same with that
//! call stopping the run (`by`), followed by `run` again, uncancelled.
template <typename Make>
StopSweep sweep_stop_points(Make make, std::string_view decls, std::string_view run, uint64_t points,
                            StopBy by = StopBy::Cancellation) {
    namespace d = stopped_runs_detail;
    StopSweep sweep;
    {
        core::EGraph egraph = make();
        sweep.error = program_output(egraph, decls);
        if (!sweep.error.empty()) return sweep;
        d::calls = 0;
        d::trip_at = 0;
        sweep.error = program_output(egraph, run);
        if (!sweep.error.empty()) return sweep;
        sweep.whole = table_rows(egraph);
        sweep.calls = d::calls;
    }
    const uint64_t stride = std::max<uint64_t>(1, sweep.calls / std::max<uint64_t>(points, 1));
    for (uint64_t k = 1; k <= sweep.calls; k += stride) {
        core::EGraph egraph = make();
        (void)program_output(egraph, decls);
        try {
            const StopAtCall stop(k, by);
            (void)program_output(egraph, run);
        } catch (const Interrupted&) {
        } catch (const std::bad_alloc&) {
        }
        if (k == 1) sweep.stopped_at_first = table_rows(egraph);
        const std::string rest = program_output(egraph, run);
        const std::string got = rest + table_rows(egraph);
        if (got != sweep.whole) {
            if (sweep.differing.empty()) sweep.first_difference = got;
            sweep.differing.push_back(k);
        }
    }
    return sweep;
}

}  // namespace tovelin::zarnic::testing
