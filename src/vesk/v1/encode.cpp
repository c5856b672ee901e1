// vesk/v1/encode.cpp - the wire encoding of the v1 messages.
//
// Encoding runs in two passes over the message. The measuring pass computes the
// body length of every message and packed list and records the lengths in
// pre-order in a flat plan; the writing pass then writes each record straight
// into the output, taking its length prefix from the plan, so nothing is
// encoded twice and the output is allocated once at its exact size. Small
// fixed-shape messages (bounds, linear terms) and map entries are cheaper to
// re-measure than to record and take no plan slot.
//
// Long fields (many repeated messages, long packed lists) are cut into parts
// that up to four threads measure and write: each part's length is known
// after measuring, so each part writes at its own offset of the output, and
// the bytes are those of the one-thread encoding. Encoding a
// large instance is bound by memory traffic and by the kernel's first touch of
// the output's pages, both of which spread over cores.
#include <algorithm>
#include <atomic>
#include <exception>
#include <system_error>
#include <thread>
#include <type_traits>

#include "common/internal_error.h"
#include "common/protobuf_wire.h"
#include "common/visit.h"
#include "vesk/constraint_hints.h"
#include "vesk/v1/messages.h"

namespace tovelin::vesk::v1 {
namespace {

using wire::delimited_len;
using wire::key_len;
using wire::varint_len;
using wire::WireWriter;

// Fields are cut into parts only from these lengths on, into parts of at
// least the minimum each, and into at most kPartsPerThread parts per thread:
// threads take the next part as they finish one, so a thread that the machine
// holds back delays the others little.
constexpr size_t kMinPartItems = size_t{1} << 14;   // repeated messages
constexpr size_t kMinPartValues = size_t{1} << 18;  // packed values
constexpr size_t kMaxThreads = 4;
constexpr size_t kPartsPerThread = 4;

//! The threads one encoding may use (1 where the machine cannot say).
size_t encoding_threads() {
    static const size_t threads = std::clamp<size_t>(std::thread::hardware_concurrency(), 1, kMaxThreads);
    return threads;
}

//! Runs `task(0)` ... `task(n - 1)` on the calling thread and up to
//! `threads - 1` threads of its own (fewer when a thread cannot be started),
//! each taking the next task as it finishes one; returns once all are done.
//! The exception of the first task that throws is rethrown.
template <typename Task>
void run_parts(size_t n, size_t threads, const Task& task) {
    std::vector<std::exception_ptr> errors(n);
    std::atomic<size_t> next{0};
    auto work = [&] {
        for (size_t k = next.fetch_add(1); k < n; k = next.fetch_add(1)) {
            try {
                task(k);
            } catch (...) {
                errors[k] = std::current_exception();
            }
        }
    };
    std::vector<std::thread> helpers;
    helpers.reserve(threads);
    try {
        while (helpers.size() + 1 < std::min(threads, n)) helpers.emplace_back(work);
    } catch (const std::system_error&) {
    }
    work();
    for (std::thread& t : helpers) t.join();
    for (const std::exception_ptr& e : errors) {
        if (e) std::rethrow_exception(e);
    }
}

//! One part of a field cut into parts: items [begin, end), their bytes, and
//! the plan of the messages among them.
struct Part {
    size_t begin = 0;
    size_t end = 0;
    size_t bytes = 0;
    std::vector<size_t> slots;
};

class Plan {
public:
    //! A plan that cuts long fields into parts for `threads` threads (1: none).
    explicit Plan(size_t threads) : m_threads(threads) {}
    size_t threads() const { return m_threads; }

    size_t reserve() {
        m_slots.push_back(0);
        return m_slots.size() - 1;
    }
    void set(size_t slot, size_t value) { m_slots[slot] = value; }
    void push(size_t value) { m_slots.push_back(value); }
    const size_t* data() const { return m_slots.data(); }
    std::vector<size_t> take_slots() { return std::move(m_slots); }

    //! How many parts a field of `n` items whose parts hold at least `min` items is cut into.
    size_t parts_for(size_t n, size_t min) const {
        return m_threads <= 1 ? 1 : std::min(m_threads * kPartsPerThread, n / min);
    }
    //! Records the parts of the next field; the plan's next slot names them.
    void push_parts(std::vector<Part> parts) {
        push(m_parts.size());
        m_parts.push_back(std::move(parts));
    }
    const std::vector<Part>& parts(size_t k) const { return m_parts[k]; }

private:
    size_t m_threads;
    std::vector<size_t> m_slots;
    std::vector<std::vector<Part>> m_parts;
};

struct Cursor {
    const size_t* pos;
    const Plan* plan = nullptr;  //!< the plan whose parts the cursor meets; none inside a part
    size_t next() { return *pos++; }
    size_t parts_for(size_t n, size_t min) const { return plan ? plan->parts_for(n, min) : 1; }
    size_t threads() const { return plan ? plan->threads() : 1; }
    const std::vector<Part>& next_parts() { return plan->parts(next()); }
};

//! `n` items cut into `count` parts of nearly equal size.
std::vector<Part> cut(size_t n, size_t count) {
    std::vector<Part> parts(count);
    for (size_t k = 0; k < count; ++k) {
        parts[k].begin = n * k / count;
        parts[k].end = n * (k + 1) / count;
    }
    return parts;
}

//! Runs `write(part, writer)` for every part, each with a writer at the part's
//! offset from `w`'s position, and moves `w` past them all.
template <typename Write>
void write_parts(WireWriter& w, const std::vector<Part>& parts, size_t threads, const Write& write) {
    std::vector<uint8_t*> starts(parts.size());
    uint8_t* p = w.position();
    for (size_t k = 0; k < parts.size(); ++k) {
        starts[k] = p;
        p += parts[k].bytes;
    }
    run_parts(parts.size(), threads, [&](size_t k) {
        WireWriter part_writer(starts[k]);
        write(parts[k], part_writer);
        TOVELIN_ASSERT(part_writer.position() == starts[k] + parts[k].bytes,
                       "a part of a v1 encoding has a length other than the measured one");
    });
    w = WireWriter(p);
}

// Messages whose length is recomputed at write time instead of being recorded.
template <typename M>
constexpr bool kUnplanned = OneOf<M, Bound, LinearTerm>;

#define TOVELIN_DECLARE(M)                 \
    size_t measure(const M& m, Plan* plan); \
    void write(const M& m, WireWriter& w, Cursor& c)
TOVELIN_DECLARE(Bound);
TOVELIN_DECLARE(LinearTerm);
TOVELIN_DECLARE(Linear);
TOVELIN_DECLARE(Quadratic);
TOVELIN_DECLARE(Monomial);
TOVELIN_DECLARE(Polynomial);
TOVELIN_DECLARE(Function);
TOVELIN_DECLARE(DecisionVariable);
TOVELIN_DECLARE(Constraint);
TOVELIN_DECLARE(NamedFunction);
TOVELIN_DECLARE(OneHot);
TOVELIN_DECLARE(Sos1);
TOVELIN_DECLARE(ConstraintHints);
// The hints in memory, written as their v1 form would be.
TOVELIN_DECLARE(vesk::OneHot);
TOVELIN_DECLARE(vesk::Sos1);
TOVELIN_DECLARE(vesk::ConstraintHints);
TOVELIN_DECLARE(RemovedConstraint);
TOVELIN_DECLARE(InstanceDescription);
TOVELIN_DECLARE(Parameters);
TOVELIN_DECLARE(Instance);
#undef TOVELIN_DECLARE

// ---------------------------------------------------------------------------
// Field lengths

uint64_t enum_bits(int32_t v) { return static_cast<uint64_t>(static_cast<int64_t>(v)); }

// Implicit fields: left out at their default. -0.0 == 0.0 and NaN != 0.0.
size_t varint_field_len(uint32_t f, uint64_t v) { return v != 0 ? key_len(f) + varint_len(v) : 0; }
size_t enum_field_len(uint32_t f, int32_t v) { return varint_field_len(f, enum_bits(v)); }
size_t double_field_len(uint32_t f, double v) { return v != 0.0 ? key_len(f) + 8 : 0; }
size_t string_field_len(uint32_t f, const std::string& s) { return s.empty() ? 0 : delimited_len(f, s.size()); }
size_t optional_string_len(uint32_t f, const std::optional<std::string>& s) {
    return s ? delimited_len(f, s->size()) : 0;
}

template <typename T>
size_t packed_len(uint32_t f, const std::vector<T>& values, Plan* plan) {
    if (values.empty()) return 0;
    const std::span<const T> all(values);
    const size_t count = plan ? plan->parts_for(values.size(), kMinPartValues) : 1;
    if (count <= 1) {
        size_t body = wire::packed_varints_body_len(all);
        if (plan) plan->push(body);
        return delimited_len(f, body);
    }
    std::vector<Part> parts = cut(values.size(), count);
    run_parts(count, plan->threads(), [&](size_t k) {
        parts[k].bytes = wire::packed_varints_body_len(all.subspan(parts[k].begin, parts[k].end - parts[k].begin));
    });
    size_t body = 0;
    for (const Part& part : parts) body += part.bytes;
    plan->push(body);
    plan->push_parts(std::move(parts));
    return delimited_len(f, body);
}

template <typename M>
size_t nested_len(uint32_t f, const M& m, Plan* plan) {
    if constexpr (kUnplanned<M>) {
        return delimited_len(f, measure(m, nullptr));
    } else {
        size_t slot = plan ? plan->reserve() : 0;
        size_t body = measure(m, plan);
        if (plan) plan->set(slot, body);
        return delimited_len(f, body);
    }
}

template <typename M>
size_t repeated_len(uint32_t f, const std::vector<M>& items, Plan* plan) {
    const size_t count = plan ? plan->parts_for(items.size(), kMinPartItems) : 1;
    size_t n = 0;
    if (count <= 1) {
        for (const M& m : items) n += nested_len(f, m, plan);
        return n;
    }
    std::vector<Part> parts = cut(items.size(), count);
    run_parts(count, plan->threads(), [&](size_t k) {
        Part& part = parts[k];
        Plan own(1);
        for (size_t i = part.begin; i < part.end; ++i) part.bytes += nested_len(f, items[i], &own);
        part.slots = own.take_slots();
    });
    for (const Part& part : parts) n += part.bytes;
    plan->push_parts(std::move(parts));
    return n;
}

size_t string_entry_body(const std::pair<std::string, std::string>& e) {
    return string_field_len(1, e.first) + string_field_len(2, e.second);
}
size_t string_map_len(uint32_t f, const StringMap& map) {
    size_t n = 0;
    for (const auto& e : map) n += delimited_len(f, string_entry_body(e));
    return n;
}

// ---------------------------------------------------------------------------
// Field writers (mirror the lengths above)

void write_varint_field(WireWriter& w, uint32_t f, uint64_t v) {
    if (v != 0) w.varint_field(f, v);
}
void write_enum_field(WireWriter& w, uint32_t f, int32_t v) { write_varint_field(w, f, enum_bits(v)); }
void write_double_field(WireWriter& w, uint32_t f, double v) {
    if (v != 0.0) w.double_field(f, v);
}
void write_string_field(WireWriter& w, uint32_t f, const std::string& s) {
    if (!s.empty()) w.bytes_field(f, s);
}
void write_optional_string(WireWriter& w, uint32_t f, const std::optional<std::string>& s) {
    if (s) w.bytes_field(f, *s);
}

template <typename T>
void write_packed(WireWriter& w, uint32_t f, const std::vector<T>& values, Cursor& c) {
    if (values.empty()) return;
    const std::span<const T> all(values);
    const size_t body = c.next();
    if (c.parts_for(values.size(), kMinPartValues) <= 1) {
        w.packed_varints(f, all, body);
        return;
    }
    w.delimited_header(f, body);
    write_parts(w, c.next_parts(), c.threads(), [&](const Part& part, WireWriter& out) {
        out.varints(all.subspan(part.begin, part.end - part.begin));
    });
}

//! A packed list of doubles; a long one is copied in parts.
void write_packed_doubles(WireWriter& w, uint32_t f, const std::vector<double>& values, const Cursor& c) {
    const size_t count = c.parts_for(values.size(), kMinPartValues);
    if (count <= 1 || std::endian::native != std::endian::little) {
        w.packed_doubles(f, values);
        return;
    }
    w.delimited_header(f, values.size() * 8);
    std::vector<Part> parts = cut(values.size(), count);
    for (Part& part : parts) part.bytes = (part.end - part.begin) * 8;
    write_parts(w, parts, c.threads(), [&](const Part& part, WireWriter& out) {
        out.raw(values.data() + part.begin, part.bytes);
    });
}

template <typename M>
void write_nested(WireWriter& w, uint32_t f, const M& m, Cursor& c) {
    if constexpr (kUnplanned<M>) {
        w.delimited_header(f, measure(m, nullptr));
    } else {
        w.delimited_header(f, c.next());
    }
    write(m, w, c);
}

template <typename M>
void write_repeated(WireWriter& w, uint32_t f, const std::vector<M>& items, Cursor& c) {
    if (c.parts_for(items.size(), kMinPartItems) <= 1) {
        for (const M& m : items) write_nested(w, f, m, c);
        return;
    }
    write_parts(w, c.next_parts(), c.threads(), [&](const Part& part, WireWriter& out) {
        Cursor own{part.slots.data()};
        for (size_t i = part.begin; i < part.end; ++i) write_nested(out, f, items[i], own);
    });
}

void write_string_map(WireWriter& w, uint32_t f, const StringMap& map) {
    for (const auto& e : map) {
        w.delimited_header(f, string_entry_body(e));
        write_string_field(w, 1, e.first);
        write_string_field(w, 2, e.second);
    }
}

// ---------------------------------------------------------------------------
// Messages

size_t measure(const Bound& m, Plan*) { return double_field_len(1, m.lower) + double_field_len(2, m.upper); }
void write(const Bound& m, WireWriter& w, Cursor&) {
    write_double_field(w, 1, m.lower);
    write_double_field(w, 2, m.upper);
}

size_t measure(const LinearTerm& m, Plan*) { return varint_field_len(1, m.id) + double_field_len(2, m.coefficient); }
void write(const LinearTerm& m, WireWriter& w, Cursor&) {
    write_varint_field(w, 1, m.id);
    write_double_field(w, 2, m.coefficient);
}

size_t measure(const Linear& m, Plan* plan) { return repeated_len(1, m.terms, plan) + double_field_len(2, m.constant); }
void write(const Linear& m, WireWriter& w, Cursor& c) {
    write_repeated(w, 1, m.terms, c);
    write_double_field(w, 2, m.constant);
}

size_t measure(const Quadratic& m, Plan* plan) {
    // One statement per planned field: slots are recorded in field order.
    size_t n = packed_len(1, m.rows, plan);
    n += packed_len(2, m.columns, plan);
    if (!m.values.empty()) n += delimited_len(3, m.values.size() * 8);
    if (m.linear) n += nested_len(4, *m.linear, plan);
    return n;
}
void write(const Quadratic& m, WireWriter& w, Cursor& c) {
    write_packed(w, 1, m.rows, c);
    write_packed(w, 2, m.columns, c);
    if (!m.values.empty()) write_packed_doubles(w, 3, m.values, c);
    if (m.linear) write_nested(w, 4, *m.linear, c);
}

size_t measure(const Monomial& m, Plan* plan) { return packed_len(1, m.ids, plan) + double_field_len(2, m.coefficient); }
void write(const Monomial& m, WireWriter& w, Cursor& c) {
    write_packed(w, 1, m.ids, c);
    write_double_field(w, 2, m.coefficient);
}

size_t measure(const Polynomial& m, Plan* plan) { return repeated_len(1, m.terms, plan); }
void write(const Polynomial& m, WireWriter& w, Cursor& c) { write_repeated(w, 1, m.terms, c); }

size_t measure(const Function& m, Plan* plan) {
    return std::visit(Overloaded{
                          [](std::monostate) -> size_t { return 0; },
                          [](double) -> size_t { return key_len(1) + 8; },  // a chosen constant is written even when 0.0
                          [plan](const Linear& f) { return nested_len(2, f, plan); },
                          [plan](const Quadratic& f) { return nested_len(3, f, plan); },
                          [plan](const Polynomial& f) { return nested_len(4, f, plan); },
                      },
                      m.function);
}
void write(const Function& m, WireWriter& w, Cursor& c) {
    std::visit(Overloaded{
                   [](std::monostate) {},
                   [&w](double constant) { w.double_field(1, constant); },
                   [&](const Linear& f) { write_nested(w, 2, f, c); },
                   [&](const Quadratic& f) { write_nested(w, 3, f, c); },
                   [&](const Polynomial& f) { write_nested(w, 4, f, c); },
               },
               m.function);
}

size_t measure(const DecisionVariable& m, Plan* plan) {
    size_t n = varint_field_len(1, m.id) + enum_field_len(2, m.kind);
    if (m.bound) n += nested_len(3, *m.bound, plan);
    n += optional_string_len(4, m.name);
    n += packed_len(5, m.subscripts, plan);
    n += string_map_len(6, m.parameters);
    n += optional_string_len(7, m.description);
    if (m.substituted_value) n += key_len(8) + 8;
    return n;
}
void write(const DecisionVariable& m, WireWriter& w, Cursor& c) {
    write_varint_field(w, 1, m.id);
    write_enum_field(w, 2, m.kind);
    if (m.bound) write_nested(w, 3, *m.bound, c);
    write_optional_string(w, 4, m.name);
    write_packed(w, 5, m.subscripts, c);
    write_string_map(w, 6, m.parameters);
    write_optional_string(w, 7, m.description);
    if (m.substituted_value) w.double_field(8, *m.substituted_value);
}

size_t measure(const Constraint& m, Plan* plan) {
    size_t n = varint_field_len(1, m.id) + enum_field_len(2, m.equality);
    if (m.function) n += nested_len(3, *m.function, plan);
    n += string_map_len(5, m.parameters);
    n += optional_string_len(6, m.name);
    n += optional_string_len(7, m.description);
    n += packed_len(8, m.subscripts, plan);
    return n;
}
void write(const Constraint& m, WireWriter& w, Cursor& c) {
    write_varint_field(w, 1, m.id);
    write_enum_field(w, 2, m.equality);
    if (m.function) write_nested(w, 3, *m.function, c);
    write_string_map(w, 5, m.parameters);
    write_optional_string(w, 6, m.name);
    write_optional_string(w, 7, m.description);
    write_packed(w, 8, m.subscripts, c);
}

size_t measure(const NamedFunction& m, Plan* plan) {
    size_t n = varint_field_len(1, m.id);
    if (m.function) n += nested_len(2, *m.function, plan);
    n += packed_len(3, m.subscripts, plan);
    n += string_map_len(4, m.parameters);
    n += optional_string_len(5, m.name);
    n += optional_string_len(6, m.description);
    return n;
}
void write(const NamedFunction& m, WireWriter& w, Cursor& c) {
    write_varint_field(w, 1, m.id);
    if (m.function) write_nested(w, 2, *m.function, c);
    write_packed(w, 3, m.subscripts, c);
    write_string_map(w, 4, m.parameters);
    write_optional_string(w, 5, m.name);
    write_optional_string(w, 6, m.description);
}

size_t measure(const OneHot& m, Plan* plan) {
    return varint_field_len(1, m.constraint_id) + packed_len(2, m.decision_variables, plan);
}
void write(const OneHot& m, WireWriter& w, Cursor& c) {
    write_varint_field(w, 1, m.constraint_id);
    write_packed(w, 2, m.decision_variables, c);
}

size_t measure(const Sos1& m, Plan* plan) {
    const size_t n = varint_field_len(1, m.binary_constraint_id) + packed_len(2, m.big_m_constraint_ids, plan);
    return n + packed_len(3, m.decision_variables, plan);
}
void write(const Sos1& m, WireWriter& w, Cursor& c) {
    write_varint_field(w, 1, m.binary_constraint_id);
    write_packed(w, 2, m.big_m_constraint_ids, c);
    write_packed(w, 3, m.decision_variables, c);
}

size_t measure(const ConstraintHints& m, Plan* plan) {
    const size_t n = repeated_len(2, m.one_hot_constraints, plan);
    return n + repeated_len(3, m.sos1_constraints, plan);
}
void write(const ConstraintHints& m, WireWriter& w, Cursor& c) {
    write_repeated(w, 2, m.one_hot_constraints, c);
    write_repeated(w, 3, m.sos1_constraints, c);
}

// Field by field as the v1 messages above: a set's ascending ids are its packed list.
size_t measure(const vesk::OneHot& m, Plan* plan) {
    return varint_field_len(1, m.constraint_id.value) + packed_len(2, m.decision_variables.values(), plan);
}
void write(const vesk::OneHot& m, WireWriter& w, Cursor& c) {
    write_varint_field(w, 1, m.constraint_id.value);
    write_packed(w, 2, m.decision_variables.values(), c);
}

size_t measure(const vesk::Sos1& m, Plan* plan) {
    const size_t n =
        varint_field_len(1, m.binary_constraint_id.value) + packed_len(2, m.big_m_constraint_ids.values(), plan);
    return n + packed_len(3, m.decision_variables.values(), plan);
}
void write(const vesk::Sos1& m, WireWriter& w, Cursor& c) {
    write_varint_field(w, 1, m.binary_constraint_id.value);
    write_packed(w, 2, m.big_m_constraint_ids.values(), c);
    write_packed(w, 3, m.decision_variables.values(), c);
}

size_t measure(const vesk::ConstraintHints& m, Plan* plan) {
    const size_t n = repeated_len(2, m.one_hot_constraints, plan);
    return n + repeated_len(3, m.sos1_constraints, plan);
}
void write(const vesk::ConstraintHints& m, WireWriter& w, Cursor& c) {
    write_repeated(w, 2, m.one_hot_constraints, c);
    write_repeated(w, 3, m.sos1_constraints, c);
}

size_t measure(const RemovedConstraint& m, Plan* plan) {
    size_t n = m.constraint ? nested_len(1, *m.constraint, plan) : 0;
    return n + string_field_len(2, m.removed_reason) + string_map_len(3, m.removed_reason_parameters);
}
void write(const RemovedConstraint& m, WireWriter& w, Cursor& c) {
    if (m.constraint) write_nested(w, 1, *m.constraint, c);
    write_string_field(w, 2, m.removed_reason);
    write_string_map(w, 3, m.removed_reason_parameters);
}

size_t measure(const InstanceDescription& m, Plan*) {
    size_t n = optional_string_len(1, m.title) + optional_string_len(2, m.description);
    for (const auto& s : m.contributors) n += delimited_len(3, s.size());
    return n + optional_string_len(4, m.producer);
}
void write(const InstanceDescription& m, WireWriter& w, Cursor&) {
    write_optional_string(w, 1, m.title);
    write_optional_string(w, 2, m.description);
    for (const auto& s : m.contributors) w.bytes_field(3, s);
    write_optional_string(w, 4, m.producer);
}

size_t parameter_entry_body(const std::pair<uint64_t, double>& e) {
    return varint_field_len(1, e.first) + double_field_len(2, e.second);
}
size_t measure(const Parameters& m, Plan*) {
    size_t n = 0;
    for (const auto& e : m.entries) n += delimited_len(1, parameter_entry_body(e));
    return n;
}
void write(const Parameters& m, WireWriter& w, Cursor&) {
    for (const auto& e : m.entries) {
        w.delimited_header(1, parameter_entry_body(e));
        write_varint_field(w, 1, e.first);
        write_double_field(w, 2, e.second);
    }
}

//! The fields of an instance before its hints, and those after them.
size_t measure_before_hints(const Instance& m, Plan* plan) {
    size_t n = 0;
    if (m.description) n += nested_len(1, *m.description, plan);
    n += repeated_len(2, m.decision_variables, plan);
    if (m.objective) n += nested_len(3, *m.objective, plan);
    n += repeated_len(4, m.constraints, plan);
    n += enum_field_len(5, m.sense);
    if (m.parameters) n += nested_len(6, *m.parameters, plan);
    return n;
}
size_t measure_after_hints(const Instance& m, Plan* plan) {
    size_t n = repeated_len(8, m.removed_constraints, plan);
    for (const auto& [id, function] : m.decision_variable_dependency) {
        size_t slot = plan ? plan->reserve() : 0;
        size_t body = varint_field_len(1, id);
        if (!std::holds_alternative<std::monostate>(function.function)) body += nested_len(2, function, plan);
        if (plan) plan->set(slot, body);
        n += delimited_len(9, body);
    }
    n += repeated_len(10, m.named_functions, plan);
    n += varint_field_len(100, m.format_version);
    return n;
}
size_t measure(const Instance& m, Plan* plan) {
    size_t n = measure_before_hints(m, plan);
    if (m.constraint_hints) n += nested_len(7, *m.constraint_hints, plan);
    return n + measure_after_hints(m, plan);
}
void write_before_hints(const Instance& m, WireWriter& w, Cursor& c) {
    if (m.description) write_nested(w, 1, *m.description, c);
    write_repeated(w, 2, m.decision_variables, c);
    if (m.objective) write_nested(w, 3, *m.objective, c);
    write_repeated(w, 4, m.constraints, c);
    write_enum_field(w, 5, m.sense);
    if (m.parameters) write_nested(w, 6, *m.parameters, c);
}
void write_after_hints(const Instance& m, WireWriter& w, Cursor& c) {
    write_repeated(w, 8, m.removed_constraints, c);
    for (const auto& [id, function] : m.decision_variable_dependency) {
        w.delimited_header(9, c.next());
        write_varint_field(w, 1, id);
        if (!std::holds_alternative<std::monostate>(function.function)) write_nested(w, 2, function, c);
    }
    write_repeated(w, 10, m.named_functions, c);
    write_varint_field(w, 100, m.format_version);
}
void write(const Instance& m, WireWriter& w, Cursor& c) {
    write_before_hints(m, w, c);
    if (m.constraint_hints) write_nested(w, 7, *m.constraint_hints, c);
    write_after_hints(m, w, c);
}

//! Appends to `out` the fields of `m` that `measure_fields` measures and
//! `write_fields` writes, on up to `threads` threads.
template <typename M>
void encode_fields(const M& m, size_t threads, size_t (*measure_fields)(const M&, Plan*),
                   void (*write_fields)(const M&, WireWriter&, Cursor&), Bytes& out) {
    Plan plan(std::clamp<size_t>(threads, 1, kMaxThreads));
    const size_t n = measure_fields(m, &plan);
    const size_t start = out.size();
    out.resize(start + n);
    WireWriter w(out.data() + start);
    Cursor c{plan.data(), &plan};
    write_fields(m, w, c);
    TOVELIN_ASSERT(w.position() == out.data() + start + n, "v1 encoding wrote a length other than the measured one");
}

template <typename M>
void encode_into(const M& m, Bytes& out, size_t threads = encoding_threads()) {
    encode_fields<M>(m, threads, measure, write, out);
}

template <typename M>
Bytes encode_new(const M& m) {
    Bytes out;
    encode_into(m, out);
    return out;
}

}  // namespace

#define TOVELIN_DEFINE(M)                                                 \
    size_t M::encoded_len() const { return measure(*this, nullptr); }    \
    void M::encode_raw(Bytes& out) const { encode_into(*this, out); }
TOVELIN_DEFINE(Bound)
TOVELIN_DEFINE(LinearTerm)
TOVELIN_DEFINE(Linear)
TOVELIN_DEFINE(Quadratic)
TOVELIN_DEFINE(Monomial)
TOVELIN_DEFINE(Polynomial)
TOVELIN_DEFINE(Function)
TOVELIN_DEFINE(DecisionVariable)
TOVELIN_DEFINE(Constraint)
TOVELIN_DEFINE(NamedFunction)
TOVELIN_DEFINE(OneHot)
TOVELIN_DEFINE(Sos1)
TOVELIN_DEFINE(ConstraintHints)
TOVELIN_DEFINE(RemovedConstraint)
TOVELIN_DEFINE(InstanceDescription)
TOVELIN_DEFINE(Parameters)
TOVELIN_DEFINE(Instance)
#undef TOVELIN_DEFINE

Bytes Function::encode_to_vec() const { return encode_new(*this); }
Bytes DecisionVariable::encode_to_vec() const { return encode_new(*this); }
Bytes Constraint::encode_to_vec() const { return encode_new(*this); }
Bytes Instance::encode_to_vec() const { return encode_new(*this); }

Bytes encode_instance(const Instance& m, size_t max_threads) {
    Bytes out;
    encode_into(m, out, max_threads);
    return out;
}

void encode_around_hints(const Instance& m, Bytes& before, Bytes& after) {
    TOVELIN_ASSERT(!m.constraint_hints, "an instance encoded around other hints holds hints of its own");
    encode_fields<Instance>(m, encoding_threads(), measure_before_hints, write_before_hints, before);
    encode_fields<Instance>(m, encoding_threads(), measure_after_hints, write_after_hints, after);
}

}  // namespace tovelin::vesk::v1

namespace tovelin::vesk {

void ConstraintHints::encode_v1(v1::Bytes& out) const { v1::encode_into(*this, out); }

}  // namespace tovelin::vesk
