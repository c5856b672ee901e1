// compiler/compile/family_rows.cpp - a family's rows over a product of ranges, counted out and run in parts.
#include "compiler/compile/family_rows.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <system_error>
#include <thread>

#include "common/internal_error.h"
#include "common/interrupt.h"
#include "compiler/compile/instance_bytes.h"
#include "compiler/compile/row_template.h"
#include "compiler/values/family_constraints.h"
#include "compiler/values/stream_plan.h"

namespace tovelin::compiler {

namespace {

constexpr size_t kMaxThreads = 4;

// Elements per part (threads take the next part as they finish one, so a
// thread that the machine holds back delays the others little), and the
// shortest family cut into parts.
std::atomic<size_t> g_threads{0};
std::atomic<uint64_t> g_part_rows{FamilyPartSettings{}.rows};
std::atomic<uint64_t> g_min_rows{FamilyPartSettings{}.min_rows};
//! Each part's records go into chunks of about 128 bytes per element, within these sizes.
constexpr size_t kPartChunkBytes = size_t{4} << 20;
constexpr size_t kMinPartChunkBytes = size_t{64} << 10;
//! A family this long is cut into about this many parts per thread.
constexpr uint64_t kLongFamilyRows = uint64_t{1} << 19;
constexpr uint64_t kPartsPerThread = 4;

//! One part: its elements [begin, end), the records written, and where it
//! stopped. Parts run on different threads and are written at every row:
//! each has cache lines of its own.
struct alignas(64) Part {
    uint64_t begin = 0;
    uint64_t end = 0;
    //! The first element not written (end when the part ran to its end).
    uint64_t stopped = 0;
    std::optional<InstanceBytesWriter::RecordBatch> batch;
};

//! Runs one part with `body`, a template of the calling thread's own.
void run_part(RowTemplate& body, const IntegerBox& box, uint64_t first_id, ast::ConstraintSense sense,
              const std::string& name, const std::optional<std::string>& description, FamilyRowSink& sink, Part& part,
              FamilyRow& row, const std::atomic<bool>& stop) {
    const size_t rank = box.start.size();
    part.batch.emplace(std::clamp<size_t>((part.end - part.begin) * 128, kMinPartChunkBytes, kPartChunkBytes));
    part.stopped = part.begin;
    row.integers.resize(rank);
    box.element(part.begin, row.integers);
    std::vector<uint64_t> at(rank);
    for (size_t i = 0; i < rank; ++i) at[i] = std::bit_cast<uint64_t>(row.integers[i]) - box.start[i];
    row.integer_parameters = true;
    row.id_known = true;
    for (uint64_t e = part.begin; e < part.end; ++e) {
        if (stop.load(std::memory_order_relaxed)) return;
        // The row's terms straight from its integers when the template has
        // an affine plan for them, else through the template's run.
        std::span<const LinearRow::Term> terms;
        vesk::Equality equality{};
        const bool planned = body.affine_row(row.integers, terms, equality);
        if (!planned) {
            if (!body.run_row(row.integers, box.tuple, sense, row)) return;
            body.affine_probe(row.integers, box.tuple, sense, row);
            terms = row.linear.terms();
        }
        // run_row leaves the bound integers as they were: they are the row's parameters and subscripts.
        row.id = first_id + e;
        for (const auto& [key, c] : terms) {
            if (key.is_constant()) continue;
            const uint64_t id = key.id.value;
            if (id >= sink.marks.size()) {
                sink.unknown.store(true, std::memory_order_relaxed);
                continue;
            }
            std::atomic_ref<uint8_t> mark(sink.marks[id]);
            if ((mark.load(std::memory_order_relaxed) & sink.bit) == 0) mark.fetch_or(sink.bit, std::memory_order_relaxed);
        }
        if (planned) {
            part.batch->add_short(row.id, equality, terms, row.integers, name, description);
        } else {
            part.batch->add(row, name, description);
        }
        part.stopped = e + 1;
        for (size_t i = rank; i-- > 0;) {
            if (++at[i] < box.extent[i]) {
                row.integers[i] = std::bit_cast<int64_t>(box.start[i] + at[i]);
                break;
            }
            at[i] = 0;
            row.integers[i] = std::bit_cast<int64_t>(box.start[i]);
        }
    }
}

}  // namespace

uint64_t IntegerBox::count() const {
    uint64_t n = 1;
    for (uint64_t e : extent) {
        if (e == 0) return 0;
        if (n > UINT64_MAX / e) throw InternalError("internal error: a product domain has more elements than can be counted");
        n *= e;
    }
    return n;
}

void IntegerBox::element(uint64_t k, std::span<int64_t> out) const {
    for (size_t i = extent.size(); i-- > 0;) {
        out[i] = std::bit_cast<int64_t>(start[i] + k % extent[i]);
        k /= extent[i];
    }
}

EvalValue IntegerBox::value(std::span<const int64_t> element) const {
    if (!tuple) return EvalValue::integer(element[0]);
    std::vector<EvalValue> items;
    items.reserve(element.size());
    for (int64_t v : element) items.push_back(EvalValue::integer(v));
    return EvalValue::Tuple{std::move(items)};
}

std::optional<IntegerBox> integer_box(const StreamPlan& plan) {
    using Range = StreamPlan::Base::Range;
    IntegerBox box;
    auto range = [&](const StreamPlan::Base& s) {
        const auto* r = std::get_if<Range>(&s.node());
        if (r == nullptr) return false;
        box.start.push_back(r->start);
        box.extent.push_back(r->end > r->start ? r->end - r->start : 0);
        return true;
    };
    if (range(plan)) return box;
    const auto* product = std::get_if<StreamPlan::Base::Product>(&plan.node());
    if (product == nullptr || product->components.empty()) return std::nullopt;
    for (const auto& component : product->components) {
        if (!range(component)) return std::nullopt;
    }
    box.tuple = true;
    return box;
}

size_t family_part_threads() {
    static const size_t machine = std::clamp<size_t>(std::thread::hardware_concurrency(), 1, kMaxThreads);
    const size_t chosen = g_threads.load(std::memory_order_relaxed);
    return chosen == 0 ? machine : chosen;
}

void run_parts(size_t parts, size_t threads, absl::FunctionRef<void(size_t)> part,
               absl::FunctionRef<uint64_t(size_t)> elements) {
    std::atomic<size_t> next{0};
    std::atomic<bool> stop{false};
    auto work = [&](bool polls) {
        for (size_t p = next.fetch_add(1); p < parts && !stop.load(std::memory_order_relaxed); p = next.fetch_add(1)) {
            part(p);
            if (polls) {
                for (uint64_t e = elements(p); e > 0; --e) poll_interrupt();
            }
        }
    };
    if (parts == 0) return;
    const size_t running = std::clamp<size_t>(threads, 1, parts);
    std::vector<std::thread> helpers;
    try {
        helpers.reserve(running - 1);
        for (size_t t = 1; t < running; ++t) helpers.emplace_back([&work] { work(false); });
    } catch (const std::system_error&) {
    } catch (const std::bad_alloc&) {
    }
    std::exception_ptr interrupted;
    try {
        work(true);
    } catch (...) {
        interrupted = std::current_exception();
        stop.store(true);
    }
    for (std::thread& t : helpers) t.join();
    if (interrupted) std::rethrow_exception(interrupted);
}

FamilyPartSettings family_part_settings() {
    return FamilyPartSettings{g_threads.load(), g_part_rows.load(), g_min_rows.load()};
}

void set_family_part_settings(FamilyPartSettings settings) {
    g_threads.store(std::min(settings.threads, kMaxThreads));
    g_part_rows.store(std::max<uint64_t>(settings.rows, 1));
    g_min_rows.store(std::max<uint64_t>(settings.min_rows, 1));
}

uint64_t run_family_parts(const RowTemplate& body, const IntegerBox& box, uint64_t begin, uint64_t first_id,
                          ast::ConstraintSense sense, const std::string& name,
                          const std::optional<std::string>& description, FamilyRowSink& sink, size_t threads) {
    const uint64_t count = box.count();
    if (threads <= 1 || begin >= count || count - begin < g_min_rows.load(std::memory_order_relaxed) ||
        box.start.size() > kMaxIntegerParameters || !body.runs_on_any_thread() || !body.binds_integers(box.tuple)) {
        return 0;
    }
    // A family of kLongFamilyRows elements or more is cut into about
    // kPartsPerThread parts per thread, of at least the settings' rows each:
    // each part's records end in a partly filled huge page, which fewer,
    // longer parts waste less of.
    uint64_t part_rows = g_part_rows.load(std::memory_order_relaxed);
    if (count - begin >= kLongFamilyRows) {
        part_rows = std::max<uint64_t>(part_rows, (count - begin) / (kPartsPerThread * threads));
    }
    std::vector<Part> parts((count - begin + part_rows - 1) / part_rows);
    for (size_t p = 0; p < parts.size(); ++p) {
        parts[p].begin = begin + p * part_rows;
        parts[p].end = std::min(count, parts[p].begin + part_rows);
    }
    // Parts are taken in order; every part after one that stopped early is not needed.
    std::atomic<size_t> next{0};
    std::atomic<size_t> first_short{parts.size()};
    std::atomic<bool> stop{false};
    // Runs parts until none is left; the calling thread (`polls`) also polls
    // for interrupts after each, as often as the one-thread road would.
    auto work = [&](RowTemplate& own, bool polls) {
        FamilyRow row;
        for (size_t p = next.fetch_add(1); p < parts.size() && p < first_short.load(); p = next.fetch_add(1)) {
            Part& part = parts[p];
            try {
                run_part(own, box, first_id, sense, name, description, sink, part, row, stop);
            } catch (...) {
                // The one-thread road meets the same failure at the same element.
            }
            if (part.stopped < part.end) {
                size_t seen = first_short.load();
                while (p < seen && !first_short.compare_exchange_weak(seen, p)) {
                }
            }
            if (polls) {
                for (uint64_t e = part.begin; e < part.stopped; ++e) poll_interrupt();
            }
        }
    };
    // Every thread runs a copy of its own, all made before any thread starts
    // (copying shares the template's values). Helper threads never poll: the
    // check may need what only the calling thread holds.
    RowTemplate own = body.copy();
    std::vector<RowTemplate> copies;
    std::vector<std::thread> helpers;
    try {
        copies.reserve(threads - 1);
        for (size_t t = 1; t < threads; ++t) copies.push_back(body.copy());
        helpers.reserve(copies.size());
        for (RowTemplate& theirs : copies) helpers.emplace_back([&work, &theirs] { work(theirs, false); });
    } catch (const std::system_error&) {
    } catch (const std::bad_alloc&) {
    }
    std::exception_ptr interrupted;
    try {
        work(own, true);
    } catch (...) {
        interrupted = std::current_exception();
        stop.store(true);
    }
    for (std::thread& t : helpers) t.join();
    if (interrupted) std::rethrow_exception(interrupted);
    // The parts in order, as far as the first that stopped early (its rows before that element included).
    uint64_t done = 0;
    for (Part& part : parts) {
        if (!part.batch) break;
        sink.writer.add_batch(std::move(*part.batch));
        done = part.stopped - begin;
        if (part.stopped < part.end) break;
    }
    sink.written += done;
    return done;
}

}  // namespace tovelin::compiler
