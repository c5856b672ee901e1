// compiler/compile/family_rows.cpp - a family's rows over a product of ranges, counted out and run in parts.
#include "compiler/compile/family_rows.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <mutex>
#include <new>
#include <vector>

#include "common/internal_error.h"
#include "common/interrupt.h"
#include "compiler/compile/constraint_namespace.h"
#include "compiler/compile/instance_bytes.h"
#include "compiler/eval/filter_index.h"
#include "compiler/eval/part_threads.h"
#include "compiler/eval/row_template.h"
#include "compiler/values/family_constraints.h"
#include "compiler/values/stream_plan.h"
#include "model/containers/parameter_value.h"

namespace tovelin::compiler {

namespace {

// Elements per part (threads take the next part as they finish one, so a
// thread that the machine holds back delays the others little), and the
// shortest family cut into parts.
std::atomic<uint64_t> g_part_rows{FamilyPartSettings{}.rows};
std::atomic<uint64_t> g_min_rows{FamilyPartSettings{}.min_rows};

//! Each part's records go into chunks of about 128 bytes per element, within these sizes.
constexpr size_t kPartChunkBytes = size_t{4} << 20;
constexpr size_t kMinPartChunkBytes = size_t{64} << 10;
//! A family this long is cut into about this many parts per thread.
constexpr uint64_t kLongFamilyRows = uint64_t{1} << 19;
constexpr uint64_t kPartsPerThread = 4;

//! One part: its elements [begin, end), its records, and where it stopped.
//! Parts run on different threads and are written at every row: each has
//! cache lines of its own.
struct alignas(64) Part {
    uint64_t begin = 0;
    uint64_t end = 0;
    //! The first element not written (end when the part ran to its end).
    uint64_t stopped = 0;
    bool ran = false;
    //! The records are only measured (`bytes` of them) and written at their
    //! place when the instance is written; else they are in `batch`.
    bool placed = false;
    uint64_t bytes = 0;
    std::optional<InstanceBytesWriter::RecordBatch> batch;
};

//! A part whose rows the template's affine plan does not take beyond this
//! many keeps its records in a batch: making them again would cost more than
//! copying them.
constexpr uint64_t kMaxUnplannedPlacedRows = 64;

//! Parts of `part_rows` elements over [begin, end), each stopped at its begin until it runs.
template <typename P>
std::vector<P> cut_parts(uint64_t begin, uint64_t end, uint64_t part_rows) {
    std::vector<P> parts((end - begin + part_rows - 1) / part_rows);
    for (size_t p = 0; p < parts.size(); ++p) {
        parts[p].begin = begin + p * part_rows;
        parts[p].end = std::min(end, parts[p].begin + part_rows);
        parts[p].stopped = parts[p].begin;
    }
    return parts;
}

//! Notes that part `p` stopped before its end: `first_short` becomes the
//! first such part.
void note_short_part(std::atomic<size_t>& first_short, size_t p) {
    size_t seen = first_short.load();
    while (p < seen && !first_short.compare_exchange_weak(seen, p)) {
    }
}

//! A copy of `body` for each helper thread of `threads`, all made before any
//! thread starts (copying shares the template's values); none when memory
//! runs short, and then the calling thread runs every part.
std::vector<RowTemplate> helper_copies(const RowTemplate& body, size_t threads) {
    std::vector<RowTemplate> copies;
    try {
        copies.reserve(threads - 1);
        for (size_t t = 1; t < threads; ++t) copies.push_back(body.copy());
    } catch (const std::bad_alloc&) {
        copies.clear();
    }
    return copies;
}

//! Element after element of a box in row-major order, from element `k` on:
//! `row`'s integers are the element's.
class BoxWalk {
public:
    BoxWalk(const IntegerBox& box, uint64_t k, FamilyRow& row) : m_box(box), m_at(box.start.size()) {
        const size_t rank = box.start.size();
        row.integers.resize(rank);
        box.element(k, row.integers);
        for (size_t i = 0; i < rank; ++i) m_at[i] = std::bit_cast<uint64_t>(row.integers[i]) - box.start[i];
        row.integer_parameters = true;
        row.parameter_texts = {};
        row.id_known = true;
    }
    //! The elements from this one on that differ from it in their last integer only.
    uint64_t left_in_row() const { return m_box.extent.back() - m_at.back(); }
    //! As `n` calls of next, the first n - 1 of which stay in this row (n <= left_in_row()).
    void skip_in_row(uint64_t n, FamilyRow& row) {
        if (n > 1) {
            m_at.back() += n - 1;
            row.integers.back() = std::bit_cast<int64_t>(m_box.start.back() + m_at.back());
        }
        next(row);
    }
    void next(FamilyRow& row) {
        for (size_t i = m_at.size(); i-- > 0;) {
            if (++m_at[i] < m_box.extent[i]) {
                row.integers[i] = std::bit_cast<int64_t>(m_box.start[i] + m_at[i]);
                return;
            }
            m_at[i] = 0;
            row.integers[i] = std::bit_cast<int64_t>(m_box.start[i]);
        }
    }

private:
    const IntegerBox& m_box;
    std::vector<uint64_t> m_at;
};

//! The row of the element whose integers `row` holds: its terms straight from
//! the integers when the template has an affine plan for them (`planned`),
//! else through the template's run, which fills `row`; false when the
//! template does not lower the element. run_row leaves the bound integers as
//! they were: they are the row's parameters and subscripts. The caller asks
//! next for the `run - 1` elements after this one in its last integer.
bool make_row(RowTemplate& body, const IntegerBox& box, ast::ConstraintSense sense, FamilyRow& row, uint64_t run,
              std::span<const LinearRow::Term>& terms, vesk::Equality& equality, bool& planned) {
    planned = body.affine_row(row.integers, terms, equality, run);
    if (planned) return true;
    if (!body.run_row(row.integers, box.tuple, sense, row)) return false;
    body.affine_probe(row.integers, box.tuple, sense, row);
    terms = row.linear.terms();
    return true;
}

//! The rows of a family's placed parts, made again from their elements when
//! the instance is written, through templates of their own (one per thread at
//! a time).
class FamilyPlacement final : public PlacedRecords {
public:
    FamilyPlacement(const IntegerBox& box, uint64_t first_id, ast::ConstraintSense sense, const std::string& name,
                    const std::optional<std::string>& description, RowTemplate origin)
        : m_box(box), m_first_id(first_id), m_sense(sense), m_name(name), m_description(description),
          m_origin(std::move(origin)) {}

    //! A template that ran parts, with the shape its plan was shown.
    void keep(RowTemplate t) { m_free.push_back(std::move(t)); }
    //! The part of elements [begin, end); returns its number.
    size_t add_part(uint64_t begin, uint64_t end) {
        m_parts.emplace_back(begin, end);
        return m_parts.size() - 1;
    }

    uint64_t part_elements(size_t part) const override { return m_parts[part].second - m_parts[part].first; }

    void write_part(size_t part, uint8_t* out, uint64_t size) override {
        RowTemplate body = take();
        const auto [begin, end] = m_parts[part];
        FamilyRow row;
        InstanceBytesWriter::PlacedWriter writer(m_name, m_description);
        BoxWalk walk(m_box, begin, row);
        uint8_t* at = out;
        uint8_t* const stop = out + size;
        std::array<int64_t, RowTemplate::kMaxAffineTerms> id_steps{};
        int64_t run_constant = 0;
        int64_t run_constant_step = 0;
        for (uint64_t e = begin; e < end; ++e) {
            std::span<const LinearRow::Term> terms;
            vesk::Equality equality{};
            bool planned = false;
            if (!make_row(body, m_box, m_sense, row, std::min(walk.left_in_row(), end - e), terms, equality, planned)) {
                throw InternalError("internal error: a constraint row made once could not be made again");
            }
            row.id = m_first_id + e;
            // A checked run is written whole, as it was measured.
            const uint64_t left = planned ? body.take_affine_run(std::span(id_steps.data(), terms.size()), run_constant,
                                                                 run_constant_step)
                                          : 0;
            if (left > 0) {
                at = writer.place_short_run(at, stop, row.id, equality, terms,
                                            std::span<const int64_t>(id_steps.data(), terms.size()), run_constant,
                                            run_constant_step, row.integers, left + 1);
                e += left;
                walk.skip_in_row(left + 1, row);
                continue;
            }
            at = planned ? writer.place_short(at, stop, row.id, equality, terms, row.integers)
                         : writer.place(at, stop, row);
            walk.next(row);
        }
        TOVELIN_ASSERT(at == stop, "placed constraint records have a length other than the measured one");
        give_back(std::move(body));
    }

private:
    RowTemplate take() {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_free.empty()) return m_origin.copy();
        RowTemplate t = std::move(m_free.back());
        m_free.pop_back();
        return t;
    }
    void give_back(RowTemplate t) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_free.push_back(std::move(t));
    }

    IntegerBox m_box;
    uint64_t m_first_id;
    ast::ConstraintSense m_sense;
    std::string m_name;
    std::optional<std::string> m_description;
    std::vector<std::pair<uint64_t, uint64_t>> m_parts;
    std::mutex m_mutex;
    //! Never run: the source of further copies.
    RowTemplate m_origin;
    std::vector<RowTemplate> m_free;
};

//! Runs one part with `body`, a template of the calling thread's own: its
//! records measured only when `measure`, else written into its batch. False
//! when a measured part met more than kMaxUnplannedPlacedRows rows the affine
//! plan did not take (the caller then runs it again into a batch).
bool run_part(RowTemplate& body, const IntegerBox& box, uint64_t first_id, ast::ConstraintSense sense,
              const std::string& name, const std::optional<std::string>& description, FamilyRowSink& sink, Part& part,
              FamilyRow& row, bool measure, const std::atomic<bool>& stop) {
    part.ran = true;
    part.placed = measure;
    part.bytes = 0;
    if (!measure) part.batch.emplace(std::clamp<size_t>((part.end - part.begin) * 128, kMinPartChunkBytes, kPartChunkBytes));
    part.stopped = part.begin;
    InstanceBytesWriter::PlacedWriter measurer(name, description);
    BoxWalk walk(box, part.begin, row);
    uint64_t unplanned = 0;
    std::array<int64_t, RowTemplate::kMaxAffineTerms> id_steps{};
    int64_t run_constant = 0;
    int64_t run_constant_step = 0;
    for (uint64_t e = part.begin; e < part.end; ++e) {
        if (stop.load(std::memory_order_relaxed)) return true;
        std::span<const LinearRow::Term> terms;
        vesk::Equality equality{};
        bool planned = false;
        if (!make_row(body, box, sense, row, std::min(walk.left_in_row(), part.end - e), terms, equality, planned)) {
            return true;
        }
        row.id = first_id + e;
        // A checked run is measured whole: its rows differ from this one only
        // in ids, constant and last integer, by fixed steps.
        const uint64_t left = measure && planned ? body.take_affine_run(std::span(id_steps.data(), terms.size()),
                                                                         run_constant, run_constant_step)
                                                 : 0;
        for (size_t t = 0; t < terms.size(); ++t) {
            const auto& key = terms[t].first;
            if (key.is_constant()) continue;
            const int64_t step = left > 0 ? id_steps[t] : 0;
            uint64_t id = key.id.value;
            for (uint64_t k = 0; k <= left; ++k, id += static_cast<uint64_t>(step)) {
                if (id >= sink.marks.size()) {
                    sink.unknown.store(true, std::memory_order_relaxed);
                    continue;
                }
                std::atomic_ref<uint8_t> mark(sink.marks[id]);
                if ((mark.load(std::memory_order_relaxed) & sink.bit) == 0) {
                    mark.fetch_or(sink.bit, std::memory_order_relaxed);
                }
            }
        }
        if (left > 0) {
            part.bytes += measurer.measure_short_run(row.id, equality, terms,
                                                     std::span<const int64_t>(id_steps.data(), terms.size()),
                                                     run_constant, run_constant_step, row.integers, left + 1);
            e += left;
            part.stopped = e + 1;
            walk.skip_in_row(left + 1, row);
            continue;
        }
        if (measure) {
            if (!planned && ++unplanned > kMaxUnplannedPlacedRows) return false;
            part.bytes += planned ? measurer.measure_short(row.id, equality, terms, row.integers) : measurer.measure(row);
        } else if (planned) {
            part.batch->add_short(row.id, equality, terms, row.integers, name, description);
        } else {
            part.batch->add(row, name, description);
        }
        part.stopped = e + 1;
        walk.next(row);
    }
    return true;
}

//! A family over elements bound from their parts is cut into parts from
//! this fraction of the settings' min_rows on: its rows run loops, each
//! costing many of a box's rows.
constexpr uint64_t kElementRowsWeight = 16;

//! Marks the variables of a linear row's terms in the sink, as the calling
//! thread marks them.
void mark_terms(std::span<const LinearRow::Term> terms, FamilyRowSink& sink) {
    for (const LinearRow::Term& t : terms) {
        if (t.first.is_constant()) continue;
        const uint64_t id = t.first.id.value;
        if (id >= sink.marks.size()) {
            sink.unknown.store(true, std::memory_order_relaxed);
            continue;
        }
        std::atomic_ref<uint8_t> mark(sink.marks[id]);
        if ((mark.load(std::memory_order_relaxed) & sink.bit) == 0) mark.fetch_or(sink.bit, std::memory_order_relaxed);
    }
}

//! Runs one part of a family over elements bound from their parts with
//! `body`, a template of the calling thread's own, its records written into
//! its batch; it stops at the first element whose row the template does not
//! lower, is not linear, or has a part that is no label (the one-thread road
//! then takes it). `jsons` and `views` hold a row's parameter texts.
void run_element_part(RowTemplate& body, const SourceElements& source, const TextSubscripts& texts, uint64_t first_id,
                      ast::ConstraintSense sense, const std::string& name, const std::optional<std::string>& description,
                      FamilyRowSink& sink, Part& part, FamilyRow& row, std::vector<std::string>& jsons,
                      std::vector<std::string_view>& views, const std::atomic<bool>& stop) {
    part.ran = true;
    part.placed = false;
    part.batch.emplace(std::clamp<size_t>((part.end - part.begin) * 128, kMinPartChunkBytes, kPartChunkBytes));
    part.stopped = part.begin;
    const uint32_t arity = source.arity;
    jsons.resize(arity);
    views.resize(arity);
    for (uint64_t e = part.begin; e < part.end; ++e) {
        if (stop.load(std::memory_order_relaxed)) return;
        const auto position = static_cast<uint32_t>(e);
        if (!body.run_row_at(position, sense, row) || !row.is_linear) return;
        // A label's parameter is its text as JSON, as the one-thread road writes it.
        const IndexKey* parts = source.parts.data() + static_cast<size_t>(position) * arity;
        for (uint32_t i = 0; i < arity; ++i) {
            if (!parts[i].label) return;
            jsons[i].clear();
            model::append_json_string(body.label_text(parts[i].value), jsons[i]);
        }
        for (uint32_t i = 0; i < arity; ++i) views[i] = jsons[i];
        set_family_row_parameter_texts(views, row);
        const std::span<const int64_t> indices = texts.indices_of(e);
        row.id_known = true;
        row.integers.assign(indices.begin(), indices.end());
        row.id = first_id + e;
        mark_terms(row.linear.terms(), sink);
        part.batch->add(row, name, description);
        part.stopped = e + 1;
    }
}
//! A pair row costs about as much as this many rows of a box family's
//! part: a family of pair rows is cut into parts from min_rows / kPairRowsCost
//! elements on.
constexpr uint64_t kPairRowsCost = 4;

//! One part of a family of pair rows: its elements [begin, end), where it
//! stopped (end when it ran to its end) and its records.
struct alignas(64) PairPart {
    uint64_t begin = 0;
    uint64_t end = 0;
    uint64_t stopped = 0;
    std::optional<InstanceBytesWriter::RecordBatch> batch;
};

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

FamilyPartSettings family_part_settings() {
    return FamilyPartSettings{part_threads_setting(), g_part_rows.load(), g_min_rows.load()};
}

void set_family_part_settings(FamilyPartSettings settings) {
    set_part_threads(settings.threads);
    g_part_rows.store(std::max<uint64_t>(settings.rows, 1));
    g_min_rows.store(std::max<uint64_t>(settings.min_rows, 1));
}

uint64_t run_family_parts(const RowTemplate& body, const IntegerBox& box, uint64_t begin, uint64_t first_id,
                          ast::ConstraintSense sense, const std::string& name,
                          const std::optional<std::string>& description, FamilyRowSink& sink, size_t threads) {
    const uint64_t count = box.count();
    if (threads <= 1 || running_parts() || begin >= count || count - begin < g_min_rows.load(std::memory_order_relaxed) ||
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
    std::vector<Part> parts = cut_parts<Part>(begin, count, part_rows);
    // Parts are taken in order; every part after one that stopped early is not needed.
    std::atomic<size_t> next{0};
    std::atomic<size_t> first_short{parts.size()};
    std::atomic<bool> stop{false};
    // Runs parts until none is left; the calling thread (`polls`) also polls
    // for interrupts after each, as often as the one-thread road would.
    // Helper threads never run the interrupt check (see run_on_threads).
    auto work = [&](RowTemplate& own, bool polls) {
        InParts in_parts;
        FamilyRow row;
        for (size_t p = next.fetch_add(1); p < parts.size() && p < first_short.load(); p = next.fetch_add(1)) {
            Part& part = parts[p];
            try {
                // Measured first; a part the plan mostly leaves keeps its records.
                if (!run_part(own, box, first_id, sense, name, description, sink, part, row, true, stop)) {
                    run_part(own, box, first_id, sense, name, description, sink, part, row, false, stop);
                }
            } catch (...) {
                // The one-thread road meets the same failure at the same element.
            }
            if (part.stopped < part.end) note_short_part(first_short, p);
            if (polls) poll_interrupt(part.stopped - part.begin);
        }
    };
    // Every thread runs a copy of its own; the copies are kept to make the
    // placed parts' rows again.
    auto placement = std::make_shared<FamilyPlacement>(box, first_id, sense, name, description, body.copy());
    RowTemplate own = body.copy();
    std::vector<RowTemplate> copies = helper_copies(body, threads);
    run_on_threads(copies.size() + 1, stop, [&](size_t t) { work(t == 0 ? own : copies[t - 1], t == 0); });
    // The parts in order, as far as the first that stopped early (its rows before that element included).
    uint64_t done = 0;
    bool placed = false;
    for (Part& part : parts) {
        if (!part.ran) break;
        if (part.placed) {
            if (part.stopped > part.begin) {
                sink.writer.add_placed(placement, placement->add_part(part.begin, part.stopped), part.bytes,
                                       first_id + part.begin, part.stopped - part.begin);
                placed = true;
            }
        } else {
            sink.writer.add_batch(std::move(*part.batch));
        }
        done = part.stopped - begin;
        if (part.stopped < part.end) break;
    }
    if (placed) {
        placement->keep(std::move(own));
        for (RowTemplate& theirs : copies) placement->keep(std::move(theirs));
    }
    sink.written += done;
    return done;
}

uint64_t run_element_family_parts(const RowTemplate& body, const SourceElements& source, const TextSubscripts& texts,
                                  uint64_t first_id, ast::ConstraintSense sense, const std::string& name,
                                  const std::optional<std::string>& description, FamilyRowSink& sink, size_t threads) {
    const uint64_t count = source.count;
    const uint64_t min_rows = std::max<uint64_t>(1, g_min_rows.load(std::memory_order_relaxed) / kElementRowsWeight);
    if (threads <= 1 || running_parts() || count < min_rows || texts.size() != count || !source.flat ||
        !body.runs_at_positions_on_any_thread()) {
        return 0;
    }
    // About kPartsPerThread parts per thread, of at most the settings' rows each.
    const uint64_t part_rows = std::clamp<uint64_t>(count / (kPartsPerThread * threads), 1,
                                                    g_part_rows.load(std::memory_order_relaxed));
    std::vector<Part> parts = cut_parts<Part>(0, count, part_rows);
    std::atomic<size_t> next{0};
    std::atomic<size_t> first_short{parts.size()};
    std::atomic<bool> stop{false};
    auto work = [&](RowTemplate& own, bool polls) {
        InParts in_parts;
        FamilyRow row;
        std::vector<std::string> jsons;
        std::vector<std::string_view> views;
        for (size_t p = next.fetch_add(1); p < parts.size() && p < first_short.load(); p = next.fetch_add(1)) {
            Part& part = parts[p];
            try {
                run_element_part(own, source, texts, first_id, sense, name, description, sink, part, row, jsons, views,
                                 stop);
            } catch (const Interrupted&) {
                // Polled within a row's loops on the calling thread.
                throw;
            } catch (...) {
                // The one-thread road meets the same failure at the same element.
            }
            if (part.stopped < part.end) note_short_part(first_short, p);
            if (polls) poll_interrupt(part.stopped - part.begin);
        }
    };
    RowTemplate own = body.copy();
    std::vector<RowTemplate> copies = helper_copies(body, threads);
    run_on_threads(copies.size() + 1, stop, [&](size_t t) { work(t == 0 ? own : copies[t - 1], t == 0); });
    uint64_t done = 0;
    for (Part& part : parts) {
        if (!part.ran) break;
        sink.writer.add_batch(std::move(*part.batch));
        done = part.stopped;
        if (part.stopped < part.end) break;
    }
    sink.written += done;
    return done;
}

uint64_t run_pair_parts(const RowTemplate& body, const SourceElements& source, const TextSubscripts& texts,
                        uint64_t first_id, ast::ConstraintSense sense, const std::string& name,
                        const std::optional<std::string>& description, FamilyRowSink& sink, size_t threads) {
    const uint64_t count = source.count;
    const uint32_t arity = source.arity;
    if (threads <= 1 || running_parts() || count < g_min_rows.load(std::memory_order_relaxed) / kPairRowsCost ||
        !body.makes_pair_rows() || !source.flat || arity == 0 || arity > kMaxIntegerParameters ||
        source.parts.size() != count * arity || texts.size() != count || texts.arity() != arity) {
        return 0;
    }
    // A part per thread, of at least the settings' rows: a part's records
    // end in a partly filled chunk, which fewer, longer parts waste less of.
    const uint64_t part_rows = std::max<uint64_t>(g_part_rows.load(std::memory_order_relaxed),
                                                  (count + threads - 1) / threads);
    std::vector<PairPart> parts = cut_parts<PairPart>(0, count, part_rows);
    // A part of at least a huge page's worth of records writes them into huge pages.
    const size_t chunk_bytes = part_rows * 128 >= kPartChunkBytes ? kPartChunkBytes
                                                                 : std::max<size_t>(part_rows * 128, kMinPartChunkBytes);
    // Parts are taken in order; every part after one that stopped early is not needed.
    std::atomic<size_t> first_short{parts.size()};
    run_parts(
        parts.size(), threads,
        [&](size_t p) {
            if (p > first_short.load()) return;
            PairPart& part = parts[p];
            try {
                part.batch.emplace(chunk_bytes);
                FamilyRow row;
                row.id_known = true;
                row.integers.resize(arity);
                // A label's parameter text, made once per part when a row first binds it.
                std::vector<std::optional<std::string>> label_json;
                std::array<std::string_view, kMaxIntegerParameters> views{};
                for (uint64_t e = part.begin; e < part.end; ++e) {
                    const IndexKey* keys = source.parts.data() + e * arity;
                    if (!body.pair_row_at(static_cast<uint32_t>(e), sense, row)) break;
                    bool labels = true;
                    for (uint32_t i = 0; i < arity && labels; ++i) {
                        labels = keys[i].label && keys[i].value >= 0;
                        if (!labels) break;
                        const auto id = static_cast<size_t>(keys[i].value);
                        if (id >= label_json.size()) label_json.resize(id + 1);
                        if (!label_json[id]) {
                            label_json[id].emplace();
                            model::append_json_string(body.label_text(keys[i].value), *label_json[id]);
                        }
                    }
                    if (!labels) break;
                    // Viewed once every text is in place (a growing table moves its texts).
                    for (uint32_t i = 0; i < arity; ++i) views[i] = *label_json[static_cast<size_t>(keys[i].value)];
                    set_family_row_parameter_texts(std::span<const std::string_view>(views.data(), arity), row);
                    std::copy_n(texts.indices_of(e).data(), arity, row.integers.data());
                    row.id = first_id + e;
                    mark_terms(row.linear.terms(), sink);
                    part.batch->add_pair(row, name, description);
                    part.stopped = e + 1;
                }
            } catch (...) {
                // The one-thread road meets the same failure at the same
                // element; the part's records, which may end in a record
                // half written, are made there again.
                part.batch.reset();
                part.stopped = part.begin;
            }
            if (part.stopped < part.end) note_short_part(first_short, p);
        },
        [&](size_t p) { return parts[p].stopped - parts[p].begin; });
    // The parts in order, as far as the first that stopped early (its rows before that element included).
    uint64_t done = 0;
    for (PairPart& part : parts) {
        if (part.batch) sink.writer.add_batch(std::move(*part.batch));
        done = part.stopped;
        if (part.stopped < part.end) break;
    }
    sink.written += done;
    return done;
}

}  // namespace tovelin::compiler
