// constraint_detection/detect.cpp - one detection run over a problem.
#include "constraint_detection/detect.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "common/finishing_threads.h"
#include "common/free_memory.h"
#include "common/hash.h"
#include "common/internal_error.h"
#include "common/interrupt.h"
#include "common/usable_cpus.h"
#include "common/xoshiro.h"
#include "constraint_detection/constraint_sources.h"
#include "constraint_detection/model_analysis.h"
#include "engine_rules/detection/detection_engine.h"
#include "engine_rules/model_egraph.h"
#include "engine_rules/rule_helpers.h"
#include "engine_rules/rules/comprehension.h"
#include "engine_rules/rules/typing_rules.h"
#include "model/problem/detection_options.h"
#include "zarnic/core/egraph_digest.h"
#include "zarnic/core/run_report.h"
#include "zarnic/experimental/interface.h"

namespace tovelin::detection {

namespace {

//! The environment with every declared name of the namespace free: the
//! placeholders, then the decision variables, then the named expressions,
//! each in declaration order (category labels are not names of terms). Its
//! nonces come from a fixed seed: they only tell variables of one run apart,
//! and a run that draws the same ones gives the same hints in the same order.
engine::NamingEnv namespace_env(const model::Namespace& ns) {
    engine::NamingEnv env = engine::NamingEnv::with_generator(Xoshiro256({0x6465746563746f72, 1, 2, 3}));
    for (const auto& [name, _] : ns.placeholders) env.fresh_var(name);
    for (const auto& [name, _] : ns.decision_vars) env.fresh_var(name);
    for (const auto& [name, _] : ns.named_exprs) env.fresh_var(name);
    return env;
}

//! Writes the report to `path`, making its folder first; failing is internal.
void write_report(const zarnic::core::RunReport& report, const std::string& path) {
    std::error_code ec;
    std::filesystem::path absolute = std::filesystem::absolute(path, ec);
    if (ec) throw InternalError("cannot write the detection report " + path + ": " + ec.message());
    if (absolute.has_parent_path()) {
        std::filesystem::create_directories(absolute.parent_path(), ec);
        if (ec) {
            throw InternalError("cannot write the detection report " + absolute.string() + ": " + ec.message());
        }
    }
    auto written = zarnic::core::write_run_report_file(report, absolute.string());
    if (!written.ok()) throw InternalError("cannot write the detection report " + written.error());
}

//! What a run leaves of its engine for the caller, read once the schedule has run.
struct EngineReadings {
    size_t* rows = nullptr;
    std::vector<EngineTableDigest>* tables = nullptr;
};

//! The rows of every function of `egraph`.
size_t egraph_rows(const zarnic::core::EGraph& egraph) {
    size_t rows = 0;
    for (const auto& [name, n] : zarnic::core::function_sizes(egraph)) rows += n;
    return rows;
}

std::vector<EngineTableDigest> egraph_tables(const zarnic::core::EGraph& egraph) {
    std::vector<EngineTableDigest> out;
    const std::vector<zarnic::core::CanonicalTableDigest> canonical = zarnic::core::canonical_table_digests(egraph);
    for (std::string& name : zarnic::core::function_names(egraph)) {
        EngineTableDigest d{std::move(name), 0, 0, canonical[out.size()].digest};
        FxHasher h;
        zarnic::core::for_each_function_row(egraph, d.name, [&](std::span<const zarnic::Value> values, bool subsumed) {
            for (zarnic::Value v : values) h.add_u64(v.rep);
            h.add_u64(subsumed ? 1 : 0);
            ++d.rows;
        });
        d.digest = h.finish();
        out.push_back(std::move(d));
    }
    return out;
}

void read_engine(const zarnic::core::EGraph& egraph, const EngineReadings& readings) {
    if (readings.rows != nullptr) *readings.rows = egraph_rows(egraph);
    if (readings.tables != nullptr) *readings.tables = egraph_tables(egraph);
}

//! The constraints' terms as loaded and the types they were loaded with (a
//! box per expression node), which nothing reads once they are in the engine.
//! release() hands them to a thread of its own that frees them while the
//! engine's passes run, so that the heap has their blocks back for the
//! passes to reuse (fresh pages would cost the kernel's zeroing on top) and
//! the run does not wait for the freeing. Where no thread can be started
//! they are freed on the run's thread before its passes; a run that fails
//! before they are released frees them when this is dropped, which also
//! joins the thread.
class LoadedTerms {
public:
    LoadedTerms() : types(std::make_unique<TypeAssertionTable>()), loaded(std::make_unique<LoadedConstraints>()) {}
    LoadedTerms(const LoadedTerms&) = delete;
    LoadedTerms& operator=(const LoadedTerms&) = delete;
    ~LoadedTerms() {
        if (m_thread.joinable()) m_thread.join();
    }

    void release() {
        if (m_thread.joinable()) return;
        try {
            m_thread = std::thread([t = std::move(types), l = std::move(loaded)]() mutable {
                l.reset();
                t.reset();
            });
        } catch (const std::system_error&) {
        } catch (const std::bad_alloc&) {
        }
    }

    std::unique_ptr<TypeAssertionTable> types;
    std::unique_ptr<LoadedConstraints> loaded;

private:
    std::thread m_thread;
};

//! A run on `egraph`, its constraints loaded with the types of `table`.
Result<DetectedHints, ConstraintDetectionError> detect_in(zarnic::core::EGraph& egraph, const model::Problem& problem,
                                                          const ConstraintDetectionOptions& options,
                                                          zarnic::core::RunReport& report,
                                                          const EngineReadings& readings, LoadedTerms& terms,
                                                          engine::HintReadOut read_out) {
    TypeAssertionTable& table = *terms.types;
    // The run's report is read only when it is written out: otherwise its
    // steps keep no figures.
    zarnic::core::set_keeping_run_figures(egraph, options.report_path.has_value());
    const engine::NamingEnv env = namespace_env(problem.ns);
    if (auto r = build_model_analysis_program(problem, egraph, env, table); !r.ok()) {
        return Err(std::move(r).error());
    }
    auto added = add_constraint_sources(env, egraph, table, problem, *terms.loaded);
    if (!added.ok()) return Err(std::move(added).error());
    // Nothing reads the loaded terms any more: the engine's passes reuse their memory.
    terms.release();
    engine::merge_run_reports(*added, report);
    auto hints = engine::run_declared_detection(egraph, options, &report, read_out);
    if (!hints.ok()) return Err(detection_error_from_conversion(std::move(hints).error()));
    read_engine(egraph, readings);
    return std::move(hints).value();
}

//! The most heap a run readies before it starts. Declaring the program in a
//! fresh process grows the heap by some 6 MiB, and the schedule by some 11 MiB
//! more on a model of 10 000 constraint rows (400 rows of 200 terms alike); an
//! engine that outgrows the reserve goes on growing the heap as before.
constexpr size_t kDetectionHeapBytes = size_t(24) << 20;
//! What a run of a model with few constraints grows the heap by, and what
//! each constraint the model states adds, with room to spare: some 5 MiB
//! for the assignment model of two families; 7.0, 7.9, 9.3 and 14.4 MiB for
//! 4, 16, 40 and 100 constraints written one by one (one sum each).
constexpr size_t kRunHeapBytes = size_t(6) << 20;
constexpr size_t kRunHeapBytesPerConstraint = size_t(96) << 10;

//! The heap a run of `problem` readies: backing pages that the run never
//! touches takes processor time beside the run (and the address space's
//! lock, see populate_heap_block), about 3 ms of a 22 ms run of the
//! assignment model on two cores when it was always the most.
size_t run_heap_bytes(const model::Problem& problem) {
    size_t constraints = 0;
    for (const auto& [name, list] : problem.constraint_map) constraints += list.size();
    constexpr size_t kMostConstraints = (kDetectionHeapBytes - kRunHeapBytes) / kRunHeapBytesPerConstraint;
    return kRunHeapBytes + std::min(constraints, kMostConstraints) * kRunHeapBytesPerConstraint;
}

//! The heap readied for a declaration on its own (declare_engine_ahead).
constexpr size_t kDeclarationHeapBytes = size_t(8) << 20;

//! The CPUs a process needs for HeapPopulation to back its pages on a thread
//! of its own.
constexpr size_t kPopulatingCpus = 4;

//! The pages of the heap's reserve backed by a thread of its own while the
//! run declares its engine and loads the problem: the kernel's zeroing of
//! them (a few milliseconds on a virtual machine, much of what declaring in a
//! fresh process waits for) is then off the run's path. The thread only
//! makes system calls (one per huge page) and touches no memory of the run;
//! it is never detached, and joined when this is dropped (a cancelled or
//! failed run waits for what is left of those calls), which also frees the
//! padding the reserve kept in front of its block.
//! A process on fewer than kPopulatingCpus CPUs backs the pages as the run
//! reaches them: the thread would share a CPU with the run, the compile
//! beside it and the engine's workers, and each of its calls holds the
//! address space's lock; taken off its CPU halfway through a huge page, it
//! kept every thread that maps or protects memory meanwhile (the run
//! starting a thread, its heap growing, the compile's buffers) waiting for
//! the rest of the scheduler's slice, and every page fault queued behind
//! those: 4 to 8 ms a huge page, in some first detecting compiles on two
//! CPUs, where the run touching the pages itself zeroes each in some 50 us.
//! Where no thread can be started the pages are backed as the run reaches them.
class HeapPopulation {
public:
    explicit HeapPopulation(HeapBlock block) : m_block(block) {
        static const bool populating = usable_cpus() >= kPopulatingCpus;
        if (block.data == nullptr || !populating) return;
        try {
            m_thread = std::thread([block] { populate_heap_block(block); });
        } catch (const std::system_error&) {
        } catch (const std::bad_alloc&) {
        }
    }
    HeapPopulation(const HeapPopulation&) = delete;
    HeapPopulation& operator=(const HeapPopulation&) = delete;
    ~HeapPopulation() {
        if (m_thread.joinable()) m_thread.join();
        release_heap_padding(m_block);
    }

private:
    HeapBlock m_block;
    std::thread m_thread;
};

using Detected = Result<DetectedHints, ConstraintDetectionError>;

std::atomic<uint64_t> g_runs{0};

//! One run, whose report goes to `report`: `take` gets its outcome while the
//! engine still stands (and pulls every hint it wants then, when they are
//! read out as pulled); the engine is gone when this returns.
void detect(const model::Problem& problem, const ConstraintDetectionOptions& options, const EngineReadings& readings,
            zarnic::core::RunReport& report, engine::HintReadOut read_out, absl::FunctionRef<void(Detected)> take) {
    g_runs.fetch_add(1, std::memory_order_relaxed);
    const HeapPopulation populated(reserve_heap_growth(run_heap_bytes(problem)));
    // The vocabulary, the program's rule sets (planned) and the rules of the
    // requested hint kinds are declared once per process and set of kinds;
    // each run works on its own copy of that engine.
    auto made = engine::EngineGuard::declared(engine::Vocabulary::ConstraintDetection,
                                              engine::planned_detection_declaration(options.hints));
    if (!made.ok()) {
        take(Err(detection_error_from_conversion(std::move(made).error())));
        return;
    }
    // The constraints' terms and the types they were loaded with go once
    // they are loaded (LoadedTerms); the thread that frees them is joined
    // once the outcome is taken: `take` hands it over without waiting for it.
    LoadedTerms terms;
    // A run that outgrows the block readied for it goes on growing the heap
    // on huge pages, a block at a time, up to reading its hints out.
    const HeapAhead ahead(kDetectionHeapBytes);
    take(made->run([&](zarnic::core::EGraph& egraph) {
        return detect_in(egraph, problem, options, report, readings, terms, read_out);
    }));
}

//! The same, its outcome returned once the engine is gone.
Detected detect(const model::Problem& problem, const ConstraintDetectionOptions& options,
                const EngineReadings& readings, zarnic::core::RunReport& report) {
    std::optional<Detected> out;
    detect(problem, options, readings, report, engine::HintReadOut::Whole,
           [&](Detected d) { out.emplace(std::move(d)); });
    return std::move(*out);
}

//! A run as detect_constraint_hints makes it, its report written when asked.
Result<DetectedHints, ConstraintDetectionError> detect(const model::Problem& problem,
                                                       const ConstraintDetectionOptions& options,
                                                       const EngineReadings& readings) {
    zarnic::core::RunReport report;
    auto hints = detect(problem, options, readings, report);
    if (hints.ok() && options.report_path) write_report(report, *options.report_path);
    return hints;
}

}  // namespace

Result<DetectedHints, ConstraintDetectionError> detect_constraint_hints(const model::Problem& problem,
                                                                        ConstraintDetectionOptions options) {
    return detect(problem, options, EngineReadings{});
}

DetectionFindings::DetectionFindings() = default;
DetectionFindings::DetectionFindings(DetectionFindings&&) noexcept = default;
DetectionFindings& DetectionFindings::operator=(DetectionFindings&&) noexcept = default;
DetectionFindings::~DetectionFindings() = default;

namespace {

std::atomic<size_t> g_handover_chunk{256};

}  // namespace

size_t set_hint_handover_chunk(size_t hints) { return g_handover_chunk.exchange(hints); }
size_t hint_handover_chunk() { return g_handover_chunk.load(std::memory_order_relaxed); }

namespace {

//! find_constraint_hints, handing the hints over every `chunk` of them (0: never).
void find_hints(const model::Problem& problem, const ConstraintDetectionOptions& options,
                absl::FunctionRef<void(Findings)> publish, std::vector<engine::ConstraintHint>& hints, size_t chunk,
                absl::FunctionRef<void(std::span<const engine::ConstraintHint>)> decoded) {
    auto report = std::make_unique<zarnic::core::RunReport>();
    // The hints' terms are built as they are decoded, a block of rows at a
    // time, so that the first chunk is handed over before the last is built.
    detect(problem, options, EngineReadings{}, *report, engine::HintReadOut::AsPulled, [&](Detected detected) {
        if (!detected.ok()) {
            publish(Err(std::move(detected).error()));
            return;
        }
        // Hands over chunk by chunk only where room for every row is made:
        // a hint decoded then stays where the caller reads it.
        if (chunk != 0) {
            if (std::optional<size_t> rows = detected->upper_bound()) {
                hints.reserve(*rows);
            } else {
                chunk = 0;
            }
        }
        while (std::optional<engine::ConstraintHint> hint = detected->next()) {
            // Each hint takes a row of its own, so the room made never runs out.
            if (chunk != 0 && hints.size() == hints.capacity()) {
                throw InternalError("detection read more hints than its listing has rows");
            }
            hints.push_back(std::move(*hint));
            if (hints.size() % 256 == 0) keep_heap_ahead();
            if (chunk != 0 && hints.size() % chunk == 0) decoded(std::span<const engine::ConstraintHint>(hints));
        }
        DetectionFindings found;
        found.hints = std::move(hints);
        if (options.report_path) found.report = std::move(report);
        publish(std::move(found));
    });
}

}  // namespace

void find_constraint_hints(const model::Problem& problem, const ConstraintDetectionOptions& options,
                           absl::FunctionRef<void(Findings)> publish, std::vector<engine::ConstraintHint>& hints,
                           absl::FunctionRef<void(std::span<const engine::ConstraintHint>)> decoded) {
    find_hints(problem, options, publish, hints, hint_handover_chunk(), decoded);
}

void find_constraint_hints(const model::Problem& problem, const ConstraintDetectionOptions& options,
                           absl::FunctionRef<void(Findings)> publish) {
    std::vector<engine::ConstraintHint> hints;
    find_hints(problem, options, publish, hints, 0, [](std::span<const engine::ConstraintHint>) {});
}

Findings find_constraint_hints(const model::Problem& problem, const ConstraintDetectionOptions& options) {
    std::optional<Findings> out;
    find_constraint_hints(problem, options, [&](Findings found) { out.emplace(std::move(found)); });
    return std::move(*out);
}

void write_detection_report(const DetectionFindings& findings, const ConstraintDetectionOptions& options) {
    if (options.report_path && findings.report) write_report(*findings.report, *options.report_path);
}

namespace {

std::atomic<bool> g_declaring_ahead{true};

}  // namespace

bool set_declaring_ahead(bool on) {
    const bool before = g_declaring_ahead.exchange(on);
    if (!on) engine::EngineGuard::forget_declared();
    return before;
}

void declare_engine_ahead() {
    if (!g_declaring_ahead.load()) return;
    const engine::HintKindSet kinds = model::detection_options_from_config(model::DetectionSettings::defaults())->hints;
    // The declaration's heap readied as a run's is, on the thread that declares.
    const auto with_heap = [](absl::FunctionRef<void()> declaration) {
        const HeapPopulation populated(reserve_heap_growth(kDeclarationHeapBytes));
        declaration();
    };
    engine::EngineGuard::declare_ahead(engine::Vocabulary::ConstraintDetection,
                                       engine::planned_detection_declaration(kinds), with_heap);
}

void finish_declaring_ahead() { engine::EngineGuard::finish_declaring_ahead(); }

void keep_engine_copy(engine::HintKindSet hints) {
    if (!g_declaring_ahead.load()) return;
    engine::EngineGuard::keep_spare(engine::Vocabulary::ConstraintDetection,
                                    engine::planned_detection_declaration(hints));
}

void stop_declaring_ahead() {
    // The searches that tear their engines down end first too.
    join_finishing_threads();
    engine::EngineGuard::stop_declaring_ahead();
}

uint64_t detection_runs() { return g_runs.load(std::memory_order_relaxed); }

Result<size_t, ConstraintDetectionError> detection_egraph_rows(const model::Problem& problem,
                                                               ConstraintDetectionOptions options) {
    size_t rows = 0;
    auto hints = detect(problem, options, EngineReadings{&rows, nullptr});
    if (!hints.ok()) return Err(std::move(hints).error());
    return rows;
}

Result<std::vector<EngineTableDigest>, ConstraintDetectionError> detection_egraph_tables(
    const model::Problem& problem, ConstraintDetectionOptions options) {
    std::vector<EngineTableDigest> tables;
    auto hints = detect(problem, options, EngineReadings{nullptr, &tables});
    if (!hints.ok()) return Err(std::move(hints).error());
    return tables;
}

}  // namespace tovelin::detection
