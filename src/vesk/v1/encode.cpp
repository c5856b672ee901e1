// vesk/v1/encode.cpp - the wire encoding of the v1 messages.
//
// Encoding runs in two passes over the message. The measuring pass computes the
// body length of every message and packed list and records the lengths in
// pre-order in a flat plan; the writing pass then writes each record straight
// into the output, taking its length prefix from the plan, so nothing is
// encoded twice and the output is allocated once at its exact size. Small
// fixed-shape messages (bounds, linear terms) and map entries are cheaper to
// re-measure than to record and take no plan slot.
#include <type_traits>

#include "common/internal_error.h"
#include "common/protobuf_wire.h"
#include "common/visit.h"
#include "vesk/v1/messages.h"

namespace tovelin::vesk::v1 {
namespace {

using wire::delimited_len;
using wire::key_len;
using wire::varint_len;
using wire::WireWriter;

class Plan {
public:
    size_t reserve() {
        m_slots.push_back(0);
        return m_slots.size() - 1;
    }
    void set(size_t slot, size_t value) { m_slots[slot] = value; }
    void push(size_t value) { m_slots.push_back(value); }
    const size_t* data() const { return m_slots.data(); }

private:
    std::vector<size_t> m_slots;
};

struct Cursor {
    const size_t* pos;
    size_t next() { return *pos++; }
};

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
    size_t body = wire::packed_varints_body_len(std::span<const T>(values));
    if (plan) plan->push(body);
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
    size_t n = 0;
    for (const M& m : items) n += nested_len(f, m, plan);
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
    w.packed_varints(f, std::span<const T>(values), c.next());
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
    for (const M& m : items) write_nested(w, f, m, c);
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
    size_t n = packed_len(1, m.rows, plan) + packed_len(2, m.columns, plan);
    if (!m.values.empty()) n += delimited_len(3, m.values.size() * 8);
    if (m.linear) n += nested_len(4, *m.linear, plan);
    return n;
}
void write(const Quadratic& m, WireWriter& w, Cursor& c) {
    write_packed(w, 1, m.rows, c);
    write_packed(w, 2, m.columns, c);
    if (!m.values.empty()) w.packed_doubles(3, m.values);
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
    return varint_field_len(1, m.binary_constraint_id) + packed_len(2, m.big_m_constraint_ids, plan) +
           packed_len(3, m.decision_variables, plan);
}
void write(const Sos1& m, WireWriter& w, Cursor& c) {
    write_varint_field(w, 1, m.binary_constraint_id);
    write_packed(w, 2, m.big_m_constraint_ids, c);
    write_packed(w, 3, m.decision_variables, c);
}

size_t measure(const ConstraintHints& m, Plan* plan) {
    return repeated_len(2, m.one_hot_constraints, plan) + repeated_len(3, m.sos1_constraints, plan);
}
void write(const ConstraintHints& m, WireWriter& w, Cursor& c) {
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

size_t measure(const Instance& m, Plan* plan) {
    size_t n = 0;
    if (m.description) n += nested_len(1, *m.description, plan);
    n += repeated_len(2, m.decision_variables, plan);
    if (m.objective) n += nested_len(3, *m.objective, plan);
    n += repeated_len(4, m.constraints, plan);
    n += enum_field_len(5, m.sense);
    if (m.parameters) n += nested_len(6, *m.parameters, plan);
    if (m.constraint_hints) n += nested_len(7, *m.constraint_hints, plan);
    n += repeated_len(8, m.removed_constraints, plan);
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
void write(const Instance& m, WireWriter& w, Cursor& c) {
    if (m.description) write_nested(w, 1, *m.description, c);
    write_repeated(w, 2, m.decision_variables, c);
    if (m.objective) write_nested(w, 3, *m.objective, c);
    write_repeated(w, 4, m.constraints, c);
    write_enum_field(w, 5, m.sense);
    if (m.parameters) write_nested(w, 6, *m.parameters, c);
    if (m.constraint_hints) write_nested(w, 7, *m.constraint_hints, c);
    write_repeated(w, 8, m.removed_constraints, c);
    for (const auto& [id, function] : m.decision_variable_dependency) {
        w.delimited_header(9, c.next());
        write_varint_field(w, 1, id);
        if (!std::holds_alternative<std::monostate>(function.function)) write_nested(w, 2, function, c);
    }
    write_repeated(w, 10, m.named_functions, c);
    write_varint_field(w, 100, m.format_version);
}

template <typename M>
void encode_into(const M& m, Bytes& out) {
    Plan plan;
    const size_t n = measure(m, &plan);
    const size_t start = out.size();
    out.resize(start + n);
    WireWriter w(out.data() + start);
    Cursor c{plan.data()};
    write(m, w, c);
    TOVELIN_ASSERT(w.position() == out.data() + start + n, "v1 encoding wrote a length other than the measured one");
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

}  // namespace tovelin::vesk::v1
