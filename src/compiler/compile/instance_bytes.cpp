// compiler/compile/instance_bytes.cpp - encoded records kept in chunks and joined into the instance message.
#include "compiler/compile/instance_bytes.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cstring>
#include <exception>
#include <type_traits>
#include <new>

#include "common/free_memory.h"
#include "common/huge_pages.h"
#include "common/internal_error.h"
#include "common/protobuf_wire.h"
#include "compiler/compile/family_rows.h"
#include "compiler/values/family_constraints.h"
#include "vesk/instance_parts.h"
#include "vesk/to_v1.h"

namespace tovelin::compiler {

namespace {

using vesk::v1::Bytes;
using wire::delimited_len;
using wire::key_len;
using wire::varint_len;
using wire::put_varint;

// Field numbers of the instance message and of a constraint.
constexpr uint32_t kVariablesField = 2;
constexpr uint32_t kObjectiveField = 3;
constexpr uint32_t kConstraintsField = 4;
constexpr uint32_t kConstraintIdField = 1;
constexpr uint32_t kConstraintSubscriptsField = 8;

//! Record chunks this large or larger are mapped in huge pages (a family
//! part's chunk of 4 MiB among them).
constexpr size_t kHugeChunkBytes = kHugePageBytes;
//! A spool's first chunk, unless its chunks are smaller.
constexpr size_t kFirstChunkBytes = size_t{64} << 10;

size_t id_field_len(uint64_t id) { return id != 0 ? key_len(kConstraintIdField) + varint_len(id) : 0; }

// Fields of a constraint body, of a function and of a linear function and its terms.
constexpr uint32_t kEqualityField = 2;
constexpr uint32_t kFunctionField = 3;
constexpr uint32_t kParametersField = 5;
constexpr uint32_t kNameField = 6;
constexpr uint32_t kDescriptionField = 7;
constexpr uint32_t kConstantFunctionField = 1;
constexpr uint32_t kLinearFunctionField = 2;
constexpr uint32_t kLinearTermsField = 1;
constexpr uint32_t kLinearConstantField = 2;
constexpr uint32_t kTermIdField = 1;
constexpr uint32_t kTermCoefficientField = 2;

size_t term_body_len(uint64_t id, double c) {
    return (id != 0 ? key_len(kTermIdField) + varint_len(id) : 0) + (c != 0.0 ? key_len(kTermCoefficientField) + 8 : 0);
}

// Fields of a decision variable and of its bound.
constexpr uint32_t kVariableIdField = variable_fields::kId;
constexpr uint32_t kVariableKindField = variable_fields::kKind;
constexpr uint32_t kVariableBoundField = variable_fields::kBound;
constexpr uint32_t kVariableNameField = variable_fields::kName;
constexpr uint32_t kVariableSubscriptsField = variable_fields::kSubscripts;
constexpr uint32_t kVariableParametersField = variable_fields::kParameters;
constexpr uint32_t kVariableDescriptionField = variable_fields::kDescription;
constexpr uint32_t kVariableSubstitutedField = variable_fields::kSubstituted;
constexpr uint32_t kLowerField = variable_fields::kLower;
constexpr uint32_t kUpperField = variable_fields::kUpper;
constexpr std::string_view kSubscriptsKey = variable_fields::kSubscriptsKey;

size_t double_len(uint32_t f, double v) { return v != 0.0 ? key_len(f) + 8 : 0; }

size_t string_field_len(uint32_t f, std::string_view s) { return s.empty() ? 0 : delimited_len(f, s.size()); }

size_t entry_body_len(std::string_view key, std::string_view value) {
    return string_field_len(1, key) + string_field_len(2, value);
}

//! The lengths of a function message that is a constant (zero written too)
//! or the linear message: its terms in the map's order, its constant after them.
struct FunctionLengths {
    size_t function_body = 0;
    size_t linear_body = 0;
    double constant = 0.0;
    //! A long linear row is measured and written in parts of `part_terms`
    //! terms on several threads, as long families are: the bytes of each
    //! part's term records. Empty for a row written in one piece.
    size_t part_terms = 0;
    std::vector<size_t> part_bytes;
};

//! The bytes of the term records of `terms`; the constant's value, when it is among them, into `constant`.
size_t terms_len(std::span<const LinearRow::Term> terms, double& constant) {
    size_t n = 0;
    for (const auto& [key, c] : terms) {
        if (key.is_constant()) {
            constant = c.value();
        } else {
            n += delimited_len(kLinearTermsField, term_body_len(key.id.value, c.value()));
        }
    }
    return n;
}

//! The term records of `terms` (the constant's left out) from `at` on; returns
//! their end. The constant's value, when it is among them, goes into `constant`.
uint8_t* write_terms(uint8_t* at, std::span<const LinearRow::Term> terms, double& constant) {
    wire::WireWriter w(at);
    for (const auto& [key, c] : terms) {
        if (key.is_constant()) {
            constant = c.value();
            continue;
        }
        const uint64_t id = key.id.value;
        const double v = c.value();
        w.delimited_header(kLinearTermsField, term_body_len(id, v));
        if (id != 0) w.varint_field(kTermIdField, id);
        if (v != 0.0) w.double_field(kTermCoefficientField, v);
    }
    return w.position();
}

uint8_t* write_terms(uint8_t* at, std::span<const LinearRow::Term> terms) {
    double constant = 0.0;
    return write_terms(at, terms, constant);
}

std::span<const LinearRow::Term> part_of(std::span<const LinearRow::Term> terms, const FunctionLengths& n, size_t p) {
    const size_t begin = p * n.part_terms;
    return terms.subspan(begin, std::min(n.part_terms, terms.size() - begin));
}

FunctionLengths function_lengths(bool linear, std::span<const LinearRow::Term> terms, double constant) {
    FunctionLengths n;
    n.constant = constant;
    if (!linear) {
        n.function_body = key_len(kConstantFunctionField) + 8;
        return n;
    }
    const FamilyPartSettings settings = family_part_settings();
    // A long row is cut into parts at one thread too: the calling thread
    // polls for interrupts between them.
    if (terms.size() >= settings.min_rows && terms.size() > settings.rows) {
        n.part_terms = static_cast<size_t>(settings.rows);
        const size_t parts = (terms.size() + n.part_terms - 1) / n.part_terms;
        n.part_bytes.resize(parts);
        // A row holds its constant at most once: only its part sees it.
        std::vector<double> constants(parts, 0.0);
        run_parts(
            parts, family_part_threads(),
            [&](size_t p) { n.part_bytes[p] = terms_len(part_of(terms, n, p), constants[p]); },
            [&](size_t p) { return uint64_t{part_of(terms, n, p).size()}; });
        for (size_t p = 0; p < parts; ++p) {
            n.linear_body += n.part_bytes[p];
            if (constants[p] != 0.0) n.constant = constants[p];
        }
    } else {
        n.linear_body = terms_len(terms, n.constant);
    }
    if (n.constant != 0.0) n.linear_body += key_len(kLinearConstantField) + 8;
    n.function_body = delimited_len(kLinearFunctionField, n.linear_body);
    return n;
}

//! The function message's body as function_lengths measured it.
void write_function(wire::WireWriter& w, bool linear, std::span<const LinearRow::Term> terms, const FunctionLengths& n) {
    if (!linear) {
        w.double_field(kConstantFunctionField, n.constant);
        return;
    }
    w.delimited_header(kLinearFunctionField, n.linear_body);
    if (n.part_bytes.empty()) {
        w = wire::WireWriter(write_terms(w.position(), terms));
    } else {
        // Each part at its own offset, the parts in order.
        const size_t parts = n.part_bytes.size();
        std::vector<size_t> offset(parts + 1, 0);
        for (size_t p = 0; p < parts; ++p) offset[p + 1] = offset[p] + n.part_bytes[p];
        uint8_t* const start = w.position();
        run_parts(
            parts, family_part_threads(),
            [&](size_t p) {
                uint8_t* const end = write_terms(start + offset[p], part_of(terms, n, p));
                TOVELIN_ASSERT(static_cast<size_t>(end - start) == offset[p + 1],
                               "a part of a linear function has a length other than the measured one");
            },
            [&](size_t p) { return uint64_t{part_of(terms, n, p).size()}; });
        w = wire::WireWriter(start + offset[parts]);
    }
    if (n.constant != 0.0) w.double_field(kLinearConstantField, n.constant);
}

//! The parameters of a constraint body: texts in key order, or integers
//! whose position order is their key order ("forall.i" holding the decimal
//! text of the i-th).
struct Parameters {
    std::span<const std::pair<std::string, std::string>> texts;
    std::span<const int64_t> integers;
    bool integer = false;
    //! Texts viewed in position order (FamilyRow::parameter_texts), taken before `texts` when not empty.
    std::span<const std::string_view> viewed;
};

Parameters parameters_of(const FamilyRow& row) {
    if (row.integer_parameters) return Parameters{{}, row.integers, true, {}};
    return Parameters{row.parameters, {}, false, row.parameter_texts};
}

//! Calls `f(key, value)` for each text parameter of `p` in key order.
template <class F>
void each_text_parameter(const Parameters& p, F&& f) {
    if (p.viewed.empty()) {
        for (const auto& [key, value] : p.texts) f(std::string_view(key), std::string_view(value));
        return;
    }
    char key[] = "forall.0";
    for (size_t i = 0; i < p.viewed.size(); ++i) {
        key[7] = static_cast<char>('0' + i);
        f(std::string_view(key, 8), p.viewed[i]);
    }
}

constexpr size_t kIntegerKeyLen = 8;  // "forall.0" ... "forall.9"

size_t decimal_len(int64_t v) {
    uint64_t u = v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
    size_t n = v < 0 ? 2 : 1;
    while (u >= 10) {
        u /= 10;
        ++n;
    }
    return n;
}

size_t integer_entry_body_len(int64_t v) { return delimited_len(1, kIntegerKeyLen) + delimited_len(2, decimal_len(v)); }

size_t parameters_len(const Parameters& p) {
    size_t n = 0;
    if (p.integer) {
        for (int64_t v : p.integers) n += delimited_len(kParametersField, integer_entry_body_len(v));
        return n;
    }
    each_text_parameter(p, [&](std::string_view key, std::string_view value) {
        n += delimited_len(kParametersField, entry_body_len(key, value));
    });
    return n;
}

//! One text parameter's entry.
void write_text_entry(wire::WireWriter& w, std::string_view key, std::string_view value) {
    w.delimited_header(kParametersField, entry_body_len(key, value));
    if (!key.empty()) w.bytes_field(1, key);
    if (!value.empty()) w.bytes_field(2, value);
}

void write_parameters(wire::WireWriter& w, const Parameters& p) {
    if (p.integer) {
        char key[] = "forall.0";
        char text[24];
        for (size_t i = 0; i < p.integers.size(); ++i) {
            const int64_t v = p.integers[i];
            key[7] = static_cast<char>('0' + i);
            const auto end = std::to_chars(text, text + sizeof text, v).ptr;
            w.delimited_header(kParametersField, integer_entry_body_len(v));
            w.bytes_field(1, std::string_view(key, kIntegerKeyLen));
            w.bytes_field(2, std::string_view(text, static_cast<size_t>(end - text)));
        }
        return;
    }
    each_text_parameter(p, [&](std::string_view key, std::string_view value) { write_text_entry(w, key, value); });
}

//! A constraint body of a zero, constant or linear function, measured once and then written.
struct LinearBody {
    vesk::Equality equality;
    bool linear;
    std::span<const LinearRow::Term> terms;
    FunctionLengths function;
    Parameters parameters;
    const std::string& name;
    const std::optional<std::string>& description;

    uint64_t equality_bits() const { return static_cast<uint64_t>(static_cast<int32_t>(equality) + 1); }
    size_t len() const {
        size_t total = key_len(kEqualityField) + varint_len(equality_bits()) + delimited_len(kFunctionField, function.function_body);
        total += parameters_len(parameters);
        total += delimited_len(kNameField, name.size());
        if (description) total += delimited_len(kDescriptionField, description->size());
        return total;
    }
    void write(wire::WireWriter& w) const {
        w.varint_field(kEqualityField, equality_bits());
        w.delimited_header(kFunctionField, function.function_body);
        write_function(w, linear, terms, function);
        write_parameters(w, parameters);
        w.bytes_field(kNameField, name);
        if (description) w.bytes_field(kDescriptionField, *description);
    }
};

LinearBody linear_body(const FamilyRow& row, const std::string& name, const std::optional<std::string>& description) {
    const LinearRow& r = row.linear;
    const bool linear = r.kind() == LinearRow::Kind::Linear;
    std::span<const LinearRow::Term> terms;
    if (linear) terms = r.terms();
    const double constant = r.kind() == LinearRow::Kind::Constant ? r.constant() : 0.0;
    return LinearBody{row.equality, linear, terms, function_lengths(linear, terms, constant), parameters_of(row), name,
                      description};
}

//! The body of a row whose function is not held as a LinearRow, through the message road.
void encode_function_body(const FamilyRow& row, const std::string& name, const std::optional<std::string>& description,
                          Bytes& out) {
    vesk::Constraint c;
    c.equality = row.equality;
    c.function = row.function;
    c.name = name;
    for_each_family_row_parameter(row, [&](std::string_view key, std::string_view value) {
        c.parameters.emplace(std::string(key), std::string(value));
    });
    c.description = description;
    out.clear();
    vesk::to_v1(std::move(c)).encode_raw(out);
}

//! Rows of at most this many terms are written whole by write_short_record.
constexpr size_t kShortRowTerms = 64;

//! Where whole records go: room for a record of `n` bytes, or none when the
//! records are only measured.
//! Into a spool.
struct SpoolRoom {
    RecordSpool& spool;
    uint8_t* operator()(size_t n) const {
        RecordSpool::Ref at;
        return spool.room(n, at);
    }
};
//! Nowhere: the records' bytes are added up.
struct CountRoom {
    uint64_t& bytes;
    uint8_t* operator()(size_t n) const {
        bytes += n;
        return nullptr;
    }
};
//! At their place, one after another within [at, end).
struct PlaceRoom {
    uint8_t*& at;
    uint8_t* end;
    uint8_t* operator()(size_t n) const {
        if (n > static_cast<size_t>(end - at)) {
            throw InternalError("internal error: constraint records are longer than measured");
        }
        uint8_t* const start = at;
        at += n;
        return start;
    }
};

//! Frames a whole record of the instance's constraints field in `room`:
//! its id, a body of `body_len` bytes written by `write_body`, and its
//! subscripts, whose packed numbers end the record. Returns the record's
//! bytes (their address null when they are only measured).
template <class Room, class WriteBody>
std::span<uint8_t> write_record(const Room& room, uint64_t id, std::span<const int64_t> subscripts,
                                size_t body_len, WriteBody&& write_body) {
    const size_t packed = wire::packed_varints_body_len(subscripts);
    size_t record_body = id_field_len(id) + body_len;
    if (!subscripts.empty()) record_body += delimited_len(kConstraintSubscriptsField, packed);
    const size_t total = delimited_len(kConstraintsField, record_body);
    uint8_t* const start = room(total);
    if (start == nullptr) return {start, total};
    wire::WireWriter w(start);
    w.delimited_header(kConstraintsField, record_body);
    if (id != 0) w.varint_field(kConstraintIdField, id);
    write_body(w);
    if (!subscripts.empty()) w.packed_varints(kConstraintSubscriptsField, subscripts, packed);
    TOVELIN_ASSERT(static_cast<size_t>(w.position() - start) == total,
                   "a constraint record has a length other than the measured one");
    return {start, total};
}

using ShortShape = InstanceBytesWriter::RecordBatch::ShortShape;

//! The room write_short_record has for a record's parameter entries.
constexpr size_t kShortEntriesLen = kMaxIntegerParameters * 34;

//! Whether write_short_record frames the viewed texts `viewed` itself: keys
//! "forall.i", values of 1 to 115 bytes (every length of an entry in one
//! byte), all of them within kShortEntriesLen.
bool frames_viewed_texts(std::span<const std::string_view> viewed) {
    if (viewed.empty() || viewed.size() > kMaxIntegerParameters) return false;
    size_t n = 0;
    for (const std::string_view value : viewed) {
        if (value.empty() || value.size() >= 116) return false;
        n += 14 + value.size();
    }
    return n <= kShortEntriesLen;
}

//! As write_whole_record for a linear row of at most kShortRowTerms terms
//! whose parameters are its integers (or `texts`; the integers are then the
//! subscripts alone): measured in one pass over its parts and written in a
//! second, every length of a term held in one byte. With `shape` (integer
//! parameters, or viewed texts that frames_viewed_texts takes), where each
//! of the record's varying fields was written goes there. False, with
//! nothing written, when the entries of `texts` take more than
//! kShortEntriesLen bytes.
template <class Room>
bool write_short_record(const Room& room, uint64_t id, vesk::Equality equality_of,
                        std::span<const LinearRow::Term> terms, std::span<const int64_t> integers,
                        const std::string& name, const std::optional<std::string>& description,
                        ShortShape* shape = nullptr, const Parameters* texts = nullptr) {
    TOVELIN_ASSERT(texts == nullptr || shape == nullptr || frames_viewed_texts(texts->viewed),
                   "a record of text parameters keeps a shape only for texts it frames itself");
    // A term's body is at most 20 bytes, a parameter's entry at most 32. The
    // term records of a record that is written are written once, here, and
    // copied into the record below; one only measured has them measured.
    constexpr bool kMeasured = std::is_same_v<Room, CountRoom>;
    uint8_t term_records[kMeasured ? 1 : kShortRowTerms * 22];
    double constant = 0.0;
    size_t terms_len = 0;
    if constexpr (kMeasured) {
        for (const auto& [key, c] : terms) {
            if (key.is_constant()) {
                constant = c.value();
            } else {
                terms_len += 2 + term_body_len(key.id.value, c.value());
            }
        }
    } else {
        terms_len = static_cast<size_t>(write_terms(term_records, terms, constant) - term_records);
    }
    size_t linear_len = terms_len;
    if (constant != 0.0) linear_len += key_len(kLinearConstantField) + 8;
    const size_t function_len = delimited_len(kLinearFunctionField, linear_len);
    // The parameters' entries, encoded once here and copied into the record
    // below: a key "forall.i" of 8 bytes and a decimal text of at most 20.
    uint8_t entries[kShortEntriesLen];
    size_t parameters = 0;
    // An entry of key "forall.i" whose value of `len` bytes follows its 14
    // bytes of framing, all of whose lengths take one byte (len < 116).
    auto frame_entry = [](uint8_t* e, size_t i, size_t len) {
        e[0] = static_cast<uint8_t>(kParametersField << 3 | 2);
        e[1] = static_cast<uint8_t>(12 + len);
        e[2] = 1 << 3 | 2;
        e[3] = kIntegerKeyLen;
        std::memcpy(e + 4, "forall.", 7);
        e[11] = static_cast<uint8_t>('0' + i);
        e[12] = 2 << 3 | 2;
        e[13] = static_cast<uint8_t>(len);
    };
    // Texts viewed in position order: keys "forall.i", each value framed as
    // above (else as write_parameters writes them, or past the room).
    const bool framed = texts != nullptr && frames_viewed_texts(texts->viewed);
    for (size_t i = 0; framed && i < texts->viewed.size(); ++i) {
        const std::string_view value = texts->viewed[i];
        frame_entry(entries + parameters, i, value.size());
        std::memcpy(entries + parameters + 14, value.data(), value.size());
        if (shape) {
            shape->text_at[i] = static_cast<uint32_t>(parameters + 14);
            shape->digits[i] = static_cast<uint8_t>(value.size());
        }
        parameters += 14 + value.size();
    }
    if (texts != nullptr && !framed) {
        // As write_parameters writes them.
        wire::WireWriter e(entries);
        bool fits = true;
        each_text_parameter(*texts, [&](std::string_view key, std::string_view value) {
            if (!fits) return;
            const size_t body = entry_body_len(key, value);
            if (static_cast<size_t>(e.position() - entries) + delimited_len(kParametersField, body) > kShortEntriesLen) {
                fits = false;
                return;
            }
            write_text_entry(e, key, value);
        });
        if (!fits) return false;
        parameters = static_cast<size_t>(e.position() - entries);
    }
    for (size_t i = 0; i < integers.size() && texts == nullptr; ++i) {
        uint8_t* const e = entries + parameters;
        char* const text = reinterpret_cast<char*>(e + 14);
        const size_t digits = static_cast<size_t>(std::to_chars(text, text + 20, integers[i]).ptr - text);
        frame_entry(e, i, digits);
        if (shape) {
            shape->text_at[i] = static_cast<uint32_t>(parameters + 14);
            shape->digits[i] = static_cast<uint8_t>(digits);
        }
        parameters += 14 + digits;
    }
    const uint64_t equality = static_cast<uint64_t>(static_cast<int32_t>(equality_of) + 1);
    size_t body = key_len(kEqualityField) + varint_len(equality) + delimited_len(kFunctionField, function_len) + parameters +
                  delimited_len(kNameField, name.size());
    if (description) body += delimited_len(kDescriptionField, description->size());
    // Where the body's varying fields land, for `shape`.
    const uint8_t* body_at = nullptr;
    const uint8_t* terms_at = nullptr;
    const uint8_t* entries_at = nullptr;
    const std::span<uint8_t> record = write_record(room, id, integers, body, [&](wire::WireWriter& w) {
        body_at = w.position();
        w.varint_field(kEqualityField, equality);
        w.delimited_header(kFunctionField, function_len);
        w.delimited_header(kLinearFunctionField, linear_len);
        terms_at = w.position();
        if constexpr (!kMeasured) w.raw(term_records, terms_len);
        if (constant != 0.0) w.double_field(kLinearConstantField, constant);
        entries_at = w.position();
        w.raw(entries, parameters);
        w.bytes_field(kNameField, name);
        if (description) w.bytes_field(kDescriptionField, *description);
    });
    if (!shape) return true;
    shape->record = nullptr;
    shape->size = static_cast<uint32_t>(record.size());
    // Measured only: the lengths are all a later row is compared with.
    if (record.data() == nullptr) return true;
    // Rows of this shape are copied from a copy of the record that is never
    // written again: a copy of the record just patched would read bytes
    // still on their way to memory.
    shape->bytes.assign(record.begin(), record.end());
    shape->record = shape->bytes.data();
    const uint8_t* const start = record.data();
    auto offset = [start](const uint8_t* at) { return static_cast<uint32_t>(at - start); };
    shape->id_at = offset(body_at) - static_cast<uint32_t>(varint_len(id));
    // Each term's id (or the constant's value when it comes among them,
    // written after every term) as write_terms writes them.
    const uint8_t* at = terms_at;
    for (size_t k = 0; k < terms.size(); ++k) {
        const auto& [key, c] = terms[k];
        if (key.is_constant()) continue;
        const uint64_t term_id = key.id.value;
        at += 2;
        if (term_id != 0) {
            shape->term_at[k] = offset(at + 1);
            at += 1 + varint_len(term_id);
        }
        if (c.value() != 0.0) at += 9;
    }
    shape->constant_at = offset(at + 1);
    if (!integers.empty()) shape->subscripts_at = static_cast<uint32_t>(record.size() - wire::packed_varints_body_len(integers));
    const size_t parameter_texts = texts != nullptr ? texts->viewed.size() : integers.size();
    for (size_t i = 0; i < parameter_texts; ++i) shape->text_at[i] += offset(entries_at);
    return true;
}

//! Copies the last record of `shape` to `out`: whole when its subscripts
//! keep their packed length, else up to them, with the record's length and
//! theirs (`packed` bytes now, in varints of the same lengths) written over.
void copy_shaped_record(uint8_t* out, const ShortShape& shape, uint64_t packed, bool resized) {
    if (resized) {
        std::memcpy(out, shape.record, shape.subscripts_at);
        put_varint(out + 1, shape.record_body + packed - shape.packed);
        put_varint(out + shape.subscripts_at - varint_len(packed), packed);
    } else {
        std::memcpy(out, shape.record, shape.size);
    }
}

//! Writes the short record of these into `room` (see RecordBatch::add_short):
//! a row whose fields have the lengths of the last one `shape` holds is that
//! record copied and patched, or, when only measured, counted from the shape.
//! With `texts_fixed`, every row `shape` sees has the same name and
//! description, which are then not compared. With `viewed`, those are the
//! row's parameter texts and the integers its subscripts alone; false, with
//! nothing written, when frames_viewed_texts does not take them (a row of
//! the last one's shape has texts of the same lengths: it takes them).
template <class Room>
bool put_short(const Room& room, ShortShape& shape, uint64_t id, vesk::Equality equality,
               std::span<const LinearRow::Term> terms, std::span<const int64_t> integers, const std::string& name,
               const std::optional<std::string>& description, bool texts_fixed,
               std::span<const std::string_view> viewed) {
    TOVELIN_ASSERT(terms.size() <= kShortRowTerms && integers.size() <= kMaxIntegerParameters,
                   "a short constraint record has at most 64 terms and ten parameters");
    constexpr bool kMeasured = std::is_same_v<Room, CountRoom>;
    // The decimal texts of the integers, measured against the last record's.
    char texts[kMaxIntegerParameters][20];
    uint8_t digits[kMaxIntegerParameters];
    bool same = shape.known && id != 0 && shape.id_len == varint_len(id) && shape.terms == terms.size() &&
                shape.integers == integers.size() && shape.viewed == viewed.size() && shape.equality == equality &&
                (texts_fixed || (shape.name == name && shape.description == description));
    for (size_t k = 0; k < terms.size() && same; ++k) {
        const auto& [key, c] = terms[k];
        if (k == shape.constant_term) {
            same = key.is_constant() && (c.value() != 0.0) == shape.constant_written;
        } else {
            same = !key.is_constant() && key.id.value != 0 && varint_len(key.id.value) == shape.term_id_len[k] &&
                   std::bit_cast<uint64_t>(c.value()) == shape.coefficient_bits[k];
        }
    }
    for (size_t i = 0; i < viewed.size() && same; ++i) same = viewed[i].size() == shape.digits[i];
    size_t packed = 0;
    for (size_t i = 0; i < integers.size() && same; ++i) {
        const size_t len = varint_len(static_cast<uint64_t>(integers[i]));
        packed += len;
        if (viewed.empty()) {
            if constexpr (kMeasured) {
                digits[i] = static_cast<uint8_t>(decimal_len(integers[i]));
            } else {
                digits[i] = static_cast<uint8_t>(std::to_chars(texts[i], texts[i] + 20, integers[i]).ptr - texts[i]);
            }
            same = digits[i] == shape.digits[i] && len == shape.subscript_len[i];
        }
    }
    // The subscripts are the record's last field: a row of viewed texts whose
    // subscripts take other lengths is the record up to them, the record's
    // length and theirs written over (while those lengths' own lengths stay),
    // and its subscripts. Rows of integer parameters keep every length, as
    // the runs written from their shape (place_short_run) read them.
    size_t size = shape.size;
    bool resized = false;
    if (same && packed != shape.packed) {
        const uint64_t record_body = shape.record_body + packed - shape.packed;
        same = !viewed.empty() && varint_len(packed) == varint_len(shape.packed) &&
               varint_len(record_body) == varint_len(shape.record_body);
        size = shape.size + packed - shape.packed;
        resized = true;
    }
    if (!same) {
        if (!viewed.empty() && !frames_viewed_texts(viewed)) return false;
        const Parameters viewed_texts{{}, {}, false, viewed};
        write_short_record(room, id, equality, terms, integers, name, description, &shape,
                           viewed.empty() ? nullptr : &viewed_texts);
        shape.known = false;
        if (id == 0) return true;
        shape.name = name;
        shape.description = description;
        shape.equality = equality;
        shape.terms = static_cast<uint8_t>(terms.size());
        shape.integers = static_cast<uint8_t>(integers.size());
        shape.viewed = static_cast<uint8_t>(viewed.size());
        shape.id_len = static_cast<uint8_t>(varint_len(id));
        shape.constant_term = static_cast<uint8_t>(terms.size());
        shape.constant_written = false;
        for (size_t k = 0; k < terms.size(); ++k) {
            const auto& [key, c] = terms[k];
            if (key.is_constant()) {
                shape.constant_term = static_cast<uint8_t>(k);
                shape.constant_written = c.value() != 0.0;
                continue;
            }
            // A term without its id field is not written over.
            if (key.id.value == 0) return true;
            shape.term_id_len[k] = static_cast<uint8_t>(varint_len(key.id.value));
            shape.coefficient_bits[k] = std::bit_cast<uint64_t>(c.value());
        }
        shape.packed = 0;
        for (size_t i = 0; i < integers.size(); ++i) {
            shape.subscript_len[i] = static_cast<uint8_t>(varint_len(static_cast<uint64_t>(integers[i])));
            shape.packed += shape.subscript_len[i];
        }
        // The record is its one-byte key, its body's length and its body.
        shape.record_body = shape.size - 2;
        while (shape.record_body + 1 + varint_len(shape.record_body) > shape.size) --shape.record_body;
        shape.known = true;
        return true;
    }
    uint8_t* const out = room(size);
    if constexpr (!kMeasured) {
        copy_shaped_record(out, shape, packed, resized);
        put_varint(out + shape.id_at, id);
        for (size_t k = 0; k < terms.size(); ++k) {
            if (k != shape.constant_term) put_varint(out + shape.term_at[k], terms[k].first.id.value);
        }
        if (shape.constant_written) {
            wire::WireWriter(out + shape.constant_at).float64(terms[shape.constant_term].second.value());
        }
        if (viewed.empty()) {
            for (size_t i = 0; i < integers.size(); ++i) std::memcpy(out + shape.text_at[i], texts[i], digits[i]);
        } else {
            for (size_t i = 0; i < viewed.size(); ++i) std::memcpy(out + shape.text_at[i], viewed[i].data(), viewed[i].size());
        }
        uint8_t* at = out + shape.subscripts_at;
        for (int64_t v : integers) at = put_varint(at, static_cast<uint64_t>(v));
    }
    return true;
}

//! Writes the record of `row`, a linear row of two variables (no constant)
//! whose parameters are its viewed texts, into `spool` as a copy of the last
//! record of `shape` patched, when its fields have that one's lengths and its
//! coefficients are that one's (put_short's test for such a row, its terms
//! and texts a known two); false, with nothing written, otherwise.
bool put_pair(RecordSpool& spool, const ShortShape& shape, const FamilyRow& row) {
    const std::span<const LinearRow::Term> terms = row.linear.terms();
    const std::span<const std::string_view> viewed = row.parameter_texts;
    const std::span<const int64_t> integers = row.integers;
    if (!shape.known || shape.terms != 2 || shape.constant_term != 2 || terms.size() != 2 || row.id == 0 ||
        shape.id_len != varint_len(row.id) || shape.equality != row.equality || viewed.empty() ||
        shape.viewed != viewed.size() || shape.integers != integers.size()) {
        return false;
    }
    for (size_t k = 0; k < 2; ++k) {
        const auto& [key, c] = terms[k];
        if (key.is_constant() || key.id.value == 0 || varint_len(key.id.value) != shape.term_id_len[k] ||
            std::bit_cast<uint64_t>(c.value()) != shape.coefficient_bits[k]) {
            return false;
        }
    }
    for (size_t i = 0; i < viewed.size(); ++i) {
        if (viewed[i].size() != shape.digits[i]) return false;
    }
    size_t packed = 0;
    for (const int64_t v : integers) packed += varint_len(static_cast<uint64_t>(v));
    // Subscripts of other lengths: the record up to them, its length and
    // theirs written over, as put_short does.
    size_t size = shape.size;
    const bool resized = packed != shape.packed;
    if (resized) {
        const uint64_t record_body = shape.record_body + packed - shape.packed;
        if (varint_len(packed) != varint_len(shape.packed) || varint_len(record_body) != varint_len(shape.record_body)) {
            return false;
        }
        size = shape.size + packed - shape.packed;
    }
    RecordSpool::Ref ref;
    uint8_t* const out = spool.room(size, ref);
    copy_shaped_record(out, shape, packed, resized);
    put_varint(out + shape.id_at, row.id);
    put_varint(out + shape.term_at[0], terms[0].first.id.value);
    put_varint(out + shape.term_at[1], terms[1].first.id.value);
    for (size_t i = 0; i < viewed.size(); ++i) std::memcpy(out + shape.text_at[i], viewed[i].data(), viewed[i].size());
    uint8_t* at = out + shape.subscripts_at;
    for (const int64_t v : integers) at = put_varint(at, static_cast<uint64_t>(v));
    return true;
}

//! Writes `row` as the whole record of the instance's constraints field:
//! its id, body and subscripts (the row's integers). With `text_shape`, a
//! short row of viewed texts is written through it (put_short): a row of
//! the last one's shape is its record copied and patched.
template <class Room>
void write_whole_record(const Room& room, Bytes& scratch, const FamilyRow& row, const std::string& name,
                        const std::optional<std::string>& description, ShortShape* text_shape = nullptr,
                        bool texts_fixed = false) {
    TOVELIN_ASSERT(row.id_known, "a whole constraint record needs its id");
    if (row.is_linear && row.linear.kind() == LinearRow::Kind::Linear && row.linear.terms().size() <= kShortRowTerms) {
        if (row.integer_parameters && row.integers.size() <= kMaxIntegerParameters) {
            write_short_record(room, row.id, row.equality, row.linear.terms(), row.integers, name, description);
            return;
        }
        if (text_shape != nullptr && !row.integer_parameters && row.integers.size() <= kMaxIntegerParameters &&
            !row.parameter_texts.empty() &&
            put_short(room, *text_shape, row.id, row.equality, row.linear.terms(), row.integers, name, description,
                      texts_fixed, row.parameter_texts)) {
            return;
        }
        const Parameters texts = parameters_of(row);
        if (!row.integer_parameters && write_short_record(room, row.id, row.equality, row.linear.terms(), row.integers,
                                                          name, description, nullptr, &texts)) {
            return;
        }
    }
    std::optional<LinearBody> linear;
    size_t body_len = 0;
    if (row.is_linear) {
        linear.emplace(linear_body(row, name, description));
        body_len = linear->len();
    } else {
        encode_function_body(row, name, description, scratch);
        body_len = scratch.size();
    }
    write_record(room, row.id, row.integers, body_len, [&](wire::WireWriter& w) {
        if (linear) {
            linear->write(w);
        } else {
            w.raw(scratch.data(), scratch.size());
        }
    });
}

//! Copies `n` bytes to the writer's position; a large block in parts on up to
//! four threads, so that the output's fresh pages are faulted in on all of them.
//! At one thread too: the calling thread polls for interrupts between parts
//! (counting a term's record, at least 8 bytes, as an element).
void copy_in_parts(wire::WireWriter& w, const uint8_t* from, size_t n) {
    constexpr size_t kCopyPart = size_t{2} << 20;
    if (n < 2 * kCopyPart) {
        w.raw(from, n);
        return;
    }
    uint8_t* const to = w.position();
    run_parts(
        (n + kCopyPart - 1) / kCopyPart, family_part_threads(),
        [&](size_t p) {
            const size_t at = p * kCopyPart;
            std::memcpy(to + at, from + at, std::min(kCopyPart, n - at));
        },
        [&](size_t p) { return uint64_t{std::min(kCopyPart, n - p * kCopyPart) / 8}; });
    w = wire::WireWriter(to + n);
}

//! The length of the whole record that starts at `p` (the field's key is one byte).
size_t whole_record_len(const uint8_t* p) {
    uint64_t len = 0;
    size_t k = 1;
    for (int shift = 0;; shift += 7, ++k) {
        len |= static_cast<uint64_t>(p[k] & 0x7f) << shift;
        if ((p[k] & 0x80) == 0) break;
    }
    return k + 1 + len;
}

}  // namespace

PlacedRecords::~PlacedRecords() = default;

RecordSpool::RecordSpool(RecordSpool&& other) noexcept
    : m_chunk_bytes(other.m_chunk_bytes), m_chunks(std::move(other.m_chunks)), m_placed(std::move(other.m_placed)) {
    other.m_chunks.clear();
    other.m_placed.clear();
}

void RecordSpool::adopt(RecordSpool& other) {
    for (const Chunk& c : other.m_chunks) {
        if (c.size > 0) {
            m_chunks.push_back(c);
        } else {
            unmap_pages(c.data, c.capacity);
        }
    }
    other.m_chunks.clear();
    for (auto& p : other.m_placed) m_placed.push_back(std::move(p));
    other.m_placed.clear();
}

void RecordSpool::add_placed(std::shared_ptr<PlacedRecords> records, size_t part, uint64_t size) {
    if (size == 0) return;
    if (m_placed.empty() || m_placed.back() != records) m_placed.push_back(records);
    m_chunks.push_back(Chunk{nullptr, static_cast<size_t>(size), 0, records.get(), part});
}

void RecordSpool::materialize() {
    for (Chunk& c : m_chunks) {
        if (c.placed == nullptr) continue;
        auto* const data = static_cast<uint8_t*>(map_pages(c.size, c.size >= kHugeChunkBytes));
        try {
            c.placed->write_part(c.part, data, c.size);
        } catch (...) {
            unmap_pages(data, c.size);
            throw;
        }
        c.data = data;
        c.capacity = c.size;
        c.placed = nullptr;
    }
    std::vector<std::shared_ptr<PlacedRecords>>().swap(m_placed);
}

RecordSpool::Ref RecordSpool::append(std::span<const uint8_t> bytes) {
    Ref r;
    uint8_t* out = room(bytes.size(), r);
    if (!bytes.empty()) std::copy(bytes.begin(), bytes.end(), out);
    return r;
}

RecordSpool::~RecordSpool() {
    for (uint32_t c = 0; c < m_chunks.size(); ++c) release(c);
}

uint8_t* RecordSpool::room(size_t n, Ref& at) {
    if (m_chunks.empty() || m_chunks.back().placed != nullptr || m_chunks.back().capacity - m_chunks.back().size < n) {
        // Mapped pages are taken from the system as they are first written;
        // chunks of 4 MiB or more in huge pages: fewer faults as they fill,
        // and a released chunk gives back whole huge pages, which the
        // message's pages, first touched as the chunks are released, take
        // again. A chunk's partly filled last huge page costs up to 2 MiB more:
        // a spool's first chunk is small, so that a spool of a few records
        // never takes (and clears) a huge page.
        const size_t capacity = std::max(m_chunks.empty() ? std::min(m_chunk_bytes, kFirstChunkBytes) : m_chunk_bytes, n);
        m_chunks.push_back(Chunk{static_cast<uint8_t*>(map_pages(capacity, capacity >= kHugeChunkBytes)), 0, capacity});
    }
    Chunk& chunk = m_chunks.back();
    at = Ref{static_cast<uint32_t>(m_chunks.size() - 1), chunk.size, n};
    chunk.size += n;
    return chunk.data + at.offset;
}

void RecordSpool::move_into(wire::WireWriter& w) {
    // Pieces of at most kCopyPart bytes, each chunk's in order; a chunk is
    // released by the thread that copies its last piece.
    constexpr size_t kCopyPart = size_t{2} << 20;
    struct Piece {
        uint32_t chunk = 0;
        size_t from = 0;
        size_t size = 0;
        size_t to = 0;
    };
    std::vector<Piece> pieces;
    std::vector<std::atomic<uint32_t>> left(m_chunks.size());
    size_t total = 0;
    for (uint32_t c = 0; c < m_chunks.size(); ++c) {
        uint32_t n = 0;
        if (m_chunks[c].placed != nullptr) {
            // Written whole at its place, on the thread that takes it.
            pieces.push_back(Piece{c, 0, m_chunks[c].size, total});
            left[c].store(1, std::memory_order_relaxed);
            total += m_chunks[c].size;
            continue;
        }
        for (size_t at = 0; at < m_chunks[c].size; at += kCopyPart, ++n) {
            pieces.push_back(Piece{c, at, std::min(kCopyPart, m_chunks[c].size - at), total + at});
        }
        left[c].store(n, std::memory_order_relaxed);
        total += m_chunks[c].size;
    }
    uint8_t* const to = w.position();
    // A failure on a helper thread (placed records are made again) is reported on this one.
    std::exception_ptr failed;
    std::atomic<bool> failing{false};
    run_parts(
        pieces.size(), family_part_threads(),
        [&](size_t p) {
            const Piece& piece = pieces[p];
            const Chunk& chunk = m_chunks[piece.chunk];
            if (chunk.placed != nullptr) {
                if (failing.load(std::memory_order_relaxed)) return;
                try {
                    chunk.placed->write_part(chunk.part, to + piece.to, piece.size);
                } catch (...) {
                    if (!failing.exchange(true)) failed = std::current_exception();
                }
                return;
            }
            std::memcpy(to + piece.to, chunk.data + piece.from, piece.size);
            if (left[piece.chunk].fetch_sub(1, std::memory_order_acq_rel) == 1) release(piece.chunk);
        },
        [&](size_t p) {
            const Chunk& chunk = m_chunks[pieces[p].chunk];
            return chunk.placed != nullptr ? chunk.placed->part_elements(chunk.part) : uint64_t{0};
        });
    if (failed) std::rethrow_exception(failed);
    for (uint32_t c = 0; c < m_chunks.size(); ++c) release(c);
    std::vector<std::shared_ptr<PlacedRecords>>().swap(m_placed);
    w = wire::WireWriter(to + total);
}

void RecordSpool::release(uint32_t chunk) {
    Chunk& c = m_chunks[chunk];
    unmap_pages(c.data, c.capacity);
    c = Chunk{};
}

void InstanceBytesWriter::set_description(std::optional<vesk::v1::InstanceDescription> description) {
    vesk::v1::Instance head;
    head.description = std::move(description);
    m_description.clear();
    head.encode_raw(m_description);
}

void InstanceBytesWriter::add_variable(const VariableRow& row) {
    const size_t bound_body = double_len(kLowerField, row.lower) + double_len(kUpperField, row.upper);
    const size_t subscripts_body = wire::packed_varints_body_len(std::span<const int64_t>(row.subscripts));
    const size_t entry_body = delimited_len(1, kSubscriptsKey.size()) + delimited_len(2, row.subscripts_json.size());
    const uint64_t kind = static_cast<uint64_t>(static_cast<int64_t>(vesk::kind_to_v1(row.kind)));
    size_t body = (row.id != 0 ? key_len(kVariableIdField) + varint_len(row.id) : 0) +
                  (kind != 0 ? key_len(kVariableKindField) + varint_len(kind) : 0) +
                  delimited_len(kVariableBoundField, bound_body) + delimited_len(kVariableNameField, row.name.size()) +
                  delimited_len(kVariableParametersField, entry_body);
    if (!row.subscripts.empty()) body += delimited_len(kVariableSubscriptsField, subscripts_body);
    const std::optional<std::string>& description = *row.description;
    if (description) body += delimited_len(kVariableDescriptionField, description->size());
    if (row.substituted) body += key_len(kVariableSubstitutedField) + 8;
    const size_t total = delimited_len(kVariablesField, body);

    if (m_variables.empty() || m_variables.back().block) m_variables.push_back(VariablePiece{RecordSpool(m_chunk_bytes), {}});
    RecordSpool::Ref at;
    uint8_t* const start = m_variables.back().spool.room(total, at);
    wire::WireWriter w(start);
    w.delimited_header(kVariablesField, body);
    if (row.id != 0) w.varint_field(kVariableIdField, row.id);
    if (kind != 0) w.varint_field(kVariableKindField, kind);
    w.delimited_header(kVariableBoundField, bound_body);
    if (row.lower != 0.0) w.double_field(kLowerField, row.lower);
    if (row.upper != 0.0) w.double_field(kUpperField, row.upper);
    w.bytes_field(kVariableNameField, row.name);
    if (!row.subscripts.empty()) w.packed_varints(kVariableSubscriptsField, std::span<const int64_t>(row.subscripts), subscripts_body);
    w.delimited_header(kVariableParametersField, entry_body);
    w.bytes_field(1, kSubscriptsKey);
    w.bytes_field(2, row.subscripts_json);
    if (description) w.bytes_field(kVariableDescriptionField, *description);
    if (row.substituted) w.double_field(kVariableSubstitutedField, *row.substituted);
    TOVELIN_ASSERT(static_cast<size_t>(w.position() - start) == total,
                   "a decision variable has a length other than the measured one");
}

void InstanceBytesWriter::add_variable_records(VariableRecords records) {
    m_variables.push_back(VariablePiece{RecordSpool(m_chunk_bytes), std::move(records)});
}

void InstanceBytesWriter::set_objective(vesk::Function f) {
    vesk::v1::Instance part;
    part.objective = vesk::to_v1(std::move(f));
    m_objective.clear();
    m_objective_row.reset();
    part.encode_raw(m_objective);
}

struct InstanceBytesWriter::ObjectiveRow {
    LinearRow row;
    bool linear = false;
    FunctionLengths function;
    //! The bytes of the objective's field.
    size_t size = 0;
};

void InstanceBytesWriter::set_objective(LinearRow&& row) {
    auto objective = std::make_shared<ObjectiveRow>();
    objective->linear = row.kind() == LinearRow::Kind::Linear;
    const double constant = row.kind() == LinearRow::Kind::Constant ? row.constant() : 0.0;
    objective->row.swap(row);
    objective->function = function_lengths(objective->linear, objective->row.terms(), constant);
    objective->size = delimited_len(kObjectiveField, objective->function.function_body);
    m_objective.clear();
    m_objective_row = std::move(objective);
}

size_t InstanceBytesWriter::add_constraint_body(vesk::Constraint c) {
    // Without id and subscripts the encoding holds exactly the fields between them.
    c.id = vesk::ConstraintID(0);
    c.subscripts.clear();
    m_scratch.clear();
    vesk::to_v1(std::move(c)).encode_raw(m_scratch);
    m_constraints.push_back(ConstraintRecord{0, m_constraint_bodies.append(m_scratch), 0, 0});
    return m_constraints.size() - 1;
}

size_t InstanceBytesWriter::add_constraint_row(vesk::Equality equality, const vesk::Function& function,
                                               std::span<const std::pair<std::string, std::string>> parameters,
                                               const std::string& name, const std::optional<std::string>& description) {
    const auto* linear = std::get_if<vesk::Linear>(&function.variant());
    if (!linear && function.kind() != vesk::Function::Kind::Zero && function.kind() != vesk::Function::Kind::Constant) {
        // Quadratic and polynomial bodies take the message road.
        vesk::Constraint c;
        c.equality = equality;
        c.function = function;
        c.name = name;
        for (const auto& [key, value] : parameters) c.parameters.emplace(key, value);
        c.description = description;
        return add_constraint_body(std::move(c));
    }
    if (linear) {
        m_terms.assign(linear->begin(), linear->end());
        return add_linear_row(equality, true, m_terms, 0.0, parameters, name, description);
    }
    const auto* c = std::get_if<vesk::Coefficient>(&function.variant());
    return add_linear_row(equality, false, {}, c != nullptr ? c->value() : 0.0, parameters, name, description);
}

size_t InstanceBytesWriter::add_constraint_row(vesk::Equality equality, const LinearRow& row,
                                               std::span<const std::pair<std::string, std::string>> parameters,
                                               const std::string& name, const std::optional<std::string>& description) {
    if (row.kind() == LinearRow::Kind::Linear) return add_linear_row(equality, true, row.terms(), 0.0, parameters, name, description);
    return add_linear_row(equality, false, {}, row.kind() == LinearRow::Kind::Constant ? row.constant() : 0.0, parameters,
                          name, description);
}

template <typename Body>
size_t InstanceBytesWriter::add_measured_body(const Body& body) {
    const size_t total = body.len();
    RecordSpool::Ref at;
    uint8_t* const start = m_constraint_bodies.room(total, at);
    wire::WireWriter w(start);
    body.write(w);
    TOVELIN_ASSERT(static_cast<size_t>(w.position() - start) == total,
                   "a constraint row has a length other than the measured one");
    m_constraints.push_back(ConstraintRecord{0, at, 0, 0});
    return m_constraints.size() - 1;
}

size_t InstanceBytesWriter::add_linear_row(vesk::Equality equality, bool linear, std::span<const LinearRow::Term> terms,
                                           double constant,
                                           std::span<const std::pair<std::string, std::string>> parameters,
                                           const std::string& name, const std::optional<std::string>& description) {
    return add_measured_body(LinearBody{equality, linear, terms, function_lengths(linear, terms, constant),
                                        Parameters{parameters, {}, false, {}}, name, description});
}

size_t InstanceBytesWriter::add_family_row(const FamilyRow& row, const std::string& name,
                                           const std::optional<std::string>& description) {
    if (!row.is_linear) {
        encode_function_body(row, name, description, m_scratch);
        m_constraints.push_back(ConstraintRecord{0, m_constraint_bodies.append(m_scratch), 0, 0});
        return m_constraints.size() - 1;
    }
    return add_measured_body(linear_body(row, name, description));
}

void InstanceBytesWriter::add_family_record(const FamilyRow& row, const std::string& name,
                                            const std::optional<std::string>& description) {
    // The shape holds the family's name and description while every row
    // since begin_family passed them (it was dropped there).
    if (&name != m_family_name || &description != m_family_description) {
        m_family_name = nullptr;
        m_family_description = nullptr;
    }
    write_whole_record(SpoolRoom{m_records}, m_scratch, row, name, description, &m_text_shape,
                       m_family_name != nullptr);
    extend_runs(row.id, 1);
}

void InstanceBytesWriter::begin_family(const std::string& name, const std::optional<std::string>& description) {
    m_family_name = &name;
    m_family_description = &description;
    m_text_shape.known = false;
}

void InstanceBytesWriter::RecordBatch::add(const FamilyRow& row, const std::string& name,
                                           const std::optional<std::string>& description) {
    if (m_count == 0) m_first_id = row.id;
    TOVELIN_ASSERT(row.id == m_first_id + m_count, "a batch of constraint records takes consecutive ids");
    write_whole_record(SpoolRoom{m_records}, m_scratch, row, name, description, &m_text_shape);
    ++m_count;
}

void InstanceBytesWriter::RecordBatch::add_pair(const FamilyRow& row, const std::string& name,
                                                const std::optional<std::string>& description) {
    if (m_count == 0) m_first_id = row.id;
    TOVELIN_ASSERT(row.id == m_first_id + m_count, "a batch of constraint records takes consecutive ids");
    TOVELIN_ASSERT(row.id_known && row.is_linear && row.linear.kind() == LinearRow::Kind::Linear &&
                       !row.integer_parameters,
                   "a pair record is a linear row with its id and viewed parameter texts");
    if (!put_pair(m_records, m_text_shape, row)) {
        write_whole_record(SpoolRoom{m_records}, m_scratch, row, name, description, &m_text_shape, true);
    }
    ++m_count;
}

void InstanceBytesWriter::RecordBatch::add_short(uint64_t id, vesk::Equality equality,
                                                 std::span<const LinearRow::Term> terms,
                                                 std::span<const int64_t> integers, const std::string& name,
                                                 const std::optional<std::string>& description) {
    if (m_count == 0) m_first_id = id;
    TOVELIN_ASSERT(id == m_first_id + m_count, "a batch of constraint records takes consecutive ids");
    ++m_count;
    put_short(SpoolRoom{m_records}, m_shape, id, equality, terms, integers, name, description, false, {});
}

uint64_t InstanceBytesWriter::PlacedWriter::measure_short(uint64_t id, vesk::Equality equality,
                                                          std::span<const LinearRow::Term> terms,
                                                          std::span<const int64_t> integers) {
    uint64_t bytes = 0;
    put_short(CountRoom{bytes}, m_shape, id, equality, terms, integers, m_name, m_description, true, {});
    return bytes;
}

namespace {

//! How many of the values v, v + s, v + 2s, ... (all in range) have the
//! varint length of v, counted as an id, where 0 is a length of its own.
uint64_t steps_with_id_len(uint64_t v, int64_t s) {
    if (s == 0) return UINT64_MAX;
    if (v == 0) return 1;
    const size_t len = varint_len(v);
    const uint64_t lo = len == 1 ? 1 : uint64_t{1} << (7 * (len - 1));
    const uint64_t hi = len >= 10 ? UINT64_MAX : (uint64_t{1} << (7 * len)) - 1;
    if (s > 0) return (hi - v) / static_cast<uint64_t>(s) + 1;
    return (v - lo) / (0 - static_cast<uint64_t>(s)) + 1;
}

//! How many of the integers v, v + 1, v + 2, ... (all in range) have both
//! the decimal length and the varint length (as a subscript) of v.
uint64_t steps_with_integer_lens(int64_t v) {
    int64_t hi = INT64_MAX;
    if (v < 0) {
        // Every negative subscript takes ten bytes; -1 ... -9 take two characters, -10 ... -99 three.
        int64_t p = -1;
        for (size_t d = decimal_len(v); d > 2; --d) p *= 10;
        hi = p;
    } else {
        const size_t len = varint_len(static_cast<uint64_t>(v));
        if (len < 9) hi = static_cast<int64_t>((uint64_t{1} << (7 * len)) - 1);
        const size_t digits = decimal_len(v);
        if (digits < 19) {
            int64_t p = 1;
            for (size_t d = 0; d < digits; ++d) p *= 10;
            hi = std::min(hi, p - 1);
        }
    }
    return static_cast<uint64_t>(hi) - static_cast<uint64_t>(v) + 1;
}

}  // namespace

void InstanceBytesWriter::PlacedWriter::cut_run(uint64_t id, std::span<const LinearRow::Term> terms,
                                                std::span<const int64_t> id_steps, int64_t constant,
                                                int64_t constant_step, std::span<const int64_t> integers,
                                                uint64_t count, absl::FunctionRef<uint64_t(uint64_t, uint64_t)> segment) {
    TOVELIN_ASSERT(id_steps.size() == terms.size() && !integers.empty() && integers.size() <= kMaxIntegerParameters,
                   "a run of short constraint records steps each term and has one to ten parameters");
    m_run_terms.assign(terms.begin(), terms.end());
    m_run_integers.assign(integers.begin(), integers.end());
    int64_t& last = m_run_integers.back();
    const int64_t first_last = last;
    for (uint64_t k = 0; k < count;) {
        // Row k, then the rows after it whose fields all keep its lengths.
        uint64_t same = std::min(count - k, steps_with_id_len(id + k, 1));
        for (size_t t = 0; t < terms.size(); ++t) {
            auto& [key, c] = m_run_terms[t];
            if (key.is_constant()) {
                c = vesk::Coefficient::unchecked(
                    static_cast<double>(constant + static_cast<int64_t>(k) * constant_step));
            } else {
                key = vesk::LinearKey::variable(
                    vesk::VariableID{terms[t].first.id.value + k * static_cast<uint64_t>(id_steps[t])});
                same = std::min(same, steps_with_id_len(key.id.value, id_steps[t]));
            }
        }
        last = first_last + static_cast<int64_t>(k);
        same = std::min(same, steps_with_integer_lens(last));
        k += segment(k, same);
    }
}

uint64_t InstanceBytesWriter::PlacedWriter::measure_short_run(uint64_t id, vesk::Equality equality,
                                                              std::span<const LinearRow::Term> terms,
                                                              std::span<const int64_t> id_steps, int64_t constant,
                                                              int64_t constant_step,
                                                              std::span<const int64_t> integers, uint64_t count) {
    uint64_t bytes = 0;
    cut_run(id, terms, id_steps, constant, constant_step, integers, count, [&](uint64_t k, uint64_t same) -> uint64_t {
        bytes += measure_short(id + k, equality, m_run_terms, m_run_integers);
        // A row whose shape is not kept (an id 0) is followed by rows measured one by one.
        if (!m_shape.known) return 1;
        bytes += (same - 1) * m_shape.size;
        return same;
    });
    return bytes;
}

namespace {

//! Adds one to the decimal text [text, text + n) of a nonnegative integer
//! (`up`) or takes one from the digits of a negative one's, where the result
//! has as many characters.
void step_decimal(char* text, size_t n, bool up) {
    size_t i = n - 1;
    if (up) {
        for (; text[i] == '9'; --i) text[i] = '0';
        ++text[i];
    } else {
        for (; text[i] == '0'; --i) text[i] = '9';
        --text[i];
    }
}

}  // namespace

uint8_t* InstanceBytesWriter::PlacedWriter::place_short_run(uint8_t* at, uint8_t* end, uint64_t id,
                                                            vesk::Equality equality,
                                                            std::span<const LinearRow::Term> terms,
                                                            std::span<const int64_t> id_steps, int64_t constant,
                                                            int64_t constant_step, std::span<const int64_t> integers,
                                                            uint64_t count) {
    cut_run(id, terms, id_steps, constant, constant_step, integers, count, [&](uint64_t k, uint64_t same) -> uint64_t {
        uint8_t* const first = at;
        at = place_short(at, end, id + k, equality, m_run_terms, m_run_integers);
        const ShortShape& s = m_shape;
        if (!s.known || same == 1) return 1;
        // The rows after the first are its record with the fields that move
        // along the run written over: the id, the ids whose step is not 0,
        // the constant (when written and stepped) and the last integer's text
        // and subscript; every other byte stays as it is.
        const size_t size = s.size;
        const uint64_t rows = same - 1;
        if (rows > static_cast<uint64_t>(end - at) / size) {
            throw InternalError("internal error: constraint records are longer than measured");
        }
        m_run_record.assign(first, at);
        const uint8_t* const record = m_run_record.data();
        struct Stepped {
            uint32_t at;
            uint64_t value;
            uint64_t step;
        };
        Stepped ids[kShortRowTerms + 1];
        size_t stepped = 0;
        ids[stepped++] = Stepped{s.id_at, id + k, 1};
        for (size_t t = 0; t < terms.size(); ++t) {
            if (t == s.constant_term || id_steps[t] == 0) continue;
            ids[stepped++] = Stepped{s.term_at[t], m_run_terms[t].first.id.value, static_cast<uint64_t>(id_steps[t])};
        }
        const bool constant_moves = s.constant_written && constant_step != 0;
        int64_t value = constant + static_cast<int64_t>(k) * constant_step;
        const size_t last = m_run_integers.size() - 1;
        const uint32_t text_at = s.text_at[last];
        const size_t digits = s.digits[last];
        char text[20];
        std::memcpy(text, record + text_at, digits);
        const bool up = m_run_integers[last] >= 0;
        uint32_t subscript_at = s.subscripts_at;
        for (size_t i = 0; i < last; ++i) subscript_at += s.subscript_len[i];
        uint64_t subscript = static_cast<uint64_t>(m_run_integers[last]);
        uint8_t* out = at;
        for (uint64_t r = 0; r < rows; ++r, out += size) {
            std::memcpy(out, record, size);
            for (size_t f = 0; f < stepped; ++f) {
                ids[f].value += ids[f].step;
                put_varint(out + ids[f].at, ids[f].value);
            }
            if (constant_moves) {
                value += constant_step;
                wire::WireWriter(out + s.constant_at).float64(static_cast<double>(value));
            }
            step_decimal(text, digits, up);
            std::memcpy(out + text_at, text, digits);
            put_varint(out + subscript_at, ++subscript);
        }
        at = out;
        return same;
    });
    return at;
}

uint64_t InstanceBytesWriter::PlacedWriter::measure(const FamilyRow& row) {
    uint64_t bytes = 0;
    write_whole_record(CountRoom{bytes}, m_scratch, row, m_name, m_description);
    return bytes;
}

uint8_t* InstanceBytesWriter::PlacedWriter::place_short(uint8_t* at, uint8_t* end, uint64_t id,
                                                        vesk::Equality equality, std::span<const LinearRow::Term> terms,
                                                        std::span<const int64_t> integers) {
    put_short(PlaceRoom{at, end}, m_shape, id, equality, terms, integers, m_name, m_description, true, {});
    return at;
}

uint8_t* InstanceBytesWriter::PlacedWriter::place(uint8_t* at, uint8_t* end, const FamilyRow& row) {
    write_whole_record(PlaceRoom{at, end}, m_scratch, row, m_name, m_description);
    return at;
}

void InstanceBytesWriter::add_batch(RecordBatch&& batch) {
    batch.m_shape.known = false;
    if (batch.m_count == 0) return;
    m_records.adopt(batch.m_records);
    extend_runs(batch.m_first_id, batch.m_count);
    batch.m_count = 0;
}

void InstanceBytesWriter::add_placed(std::shared_ptr<PlacedRecords> records, size_t part, uint64_t bytes,
                                     uint64_t first_id, uint64_t count) {
    if (count == 0) return;
    m_records.add_placed(std::move(records), part, bytes);
    extend_runs(first_id, count);
}

void InstanceBytesWriter::extend_runs(uint64_t first_id, uint64_t count) {
    if (!m_runs.empty()) {
        Run& last = m_runs.back();
        if (last.first_id + last.count == first_id && last.handles_before == m_constraints.size()) {
            last.count += count;
            return;
        }
    }
    m_runs.push_back(Run{first_id, count, m_constraints.size()});
}

std::vector<InstanceBytesWriter::ConstraintRecord> InstanceBytesWriter::records_in_order() {
    std::vector<ConstraintRecord> out;
    size_t whole = 0;
    for (const Run& run : m_runs) whole += run.count;
    out.reserve(m_constraints.size() + whole);
    size_t handle = 0;
    uint32_t chunk = 0;
    size_t offset = 0;
    for (const Run& run : m_runs) {
        while (handle < run.handles_before) out.push_back(m_constraints[handle++]);
        for (uint64_t k = 0; k < run.count; ++k) {
            while (offset == m_records.chunk(chunk).size()) {
                ++chunk;
                offset = 0;
            }
            const size_t size = whole_record_len(m_records.chunk(chunk).data() + offset);
            out.push_back(ConstraintRecord{run.first_id + k, RecordSpool::Ref{chunk, offset, size}, 0, 0, true});
            offset += size;
        }
    }
    while (handle < m_constraints.size()) out.push_back(m_constraints[handle++]);
    return out;
}

void InstanceBytesWriter::define_constraint(size_t handle, uint64_t id, std::span<const int64_t> subscripts) {
    ConstraintRecord& r = m_constraints[handle];
    r.id = id;
    r.subscripts_begin = m_subscripts.size();
    m_subscripts.insert(m_subscripts.end(), subscripts.begin(), subscripts.end());
    r.subscripts_end = m_subscripts.size();
}

Bytes InstanceBytesWriter::finish(const vesk::v1::Instance& tail) {
    Bytes out;
    finish_into(tail, [&](size_t n) {
        out.resize(n);
        return out.data();
    });
    return out;
}

namespace {

//! The number of an instance's hints field.
constexpr uint32_t kHintsField = 7;

//! The bytes of a tail: the whole tail in `before`, or, with hints given as
//! bytes, its fields before the hints, the hints' field, and its fields after.
struct TailBytes {
    Bytes before;
    const Bytes* hints = nullptr;
    Bytes after;

    TailBytes(const vesk::v1::Instance& tail, const Bytes* given) : hints(given) {
        if (hints != nullptr) {
            vesk::v1::encode_around_hints(tail, before, after);
        } else {
            tail.encode_raw(before);
        }
    }
    size_t size() const {
        return before.size() + (hints != nullptr ? delimited_len(kHintsField, hints->size()) : 0) + after.size();
    }
    //! Writes them at `at`, which has room for size() bytes.
    void write(uint8_t* at) const {
        wire::WireWriter w(at);
        if (!before.empty()) w.raw(before.data(), before.size());
        if (hints != nullptr) {
            w.delimited_header(kHintsField, hints->size());
            if (!hints->empty()) w.raw(hints->data(), hints->size());
        }
        if (!after.empty()) w.raw(after.data(), after.size());
    }
};

}  // namespace

void InstanceBytesWriter::finish_into(const vesk::v1::Instance& tail, absl::FunctionRef<uint8_t*(size_t)> storage,
                                      const Bytes* hints) {
    const TailBytes tail_bytes(tail, hints);
    tail_bytes.write(write_parts(tail_bytes.size(), storage));
}

Bytes InstanceBytesWriter::finish_parts() {
    Bytes out;
    write_parts(0, [&](size_t n) {
        out.resize(n);
        return out.data();
    });
    return out;
}

void InstanceBytesWriter::finish_after(const Bytes& parts, const vesk::v1::Instance& tail,
                                       absl::FunctionRef<uint8_t*(size_t)> storage, const Bytes* hints) {
    const TailBytes tail_bytes(tail, hints);
    const size_t total = parts.size() + tail_bytes.size();
    uint8_t* const out = storage(total);
    // The room is fresh: backed in one go, its pages cost far less than
    // faulted in one by one by the copy (the caller waits for this part).
    advise_huge_pages(out, total);
    populate_heap_block(HeapBlock{out, total});
    if (!parts.empty()) std::memcpy(out, parts.data(), parts.size());
    tail_bytes.write(out + parts.size());
}

size_t InstanceBytesWriter::held_bytes() const {
    size_t n = m_description.size() + (m_objective_row ? m_objective_row->size : m_objective.size());
    for (const VariablePiece& piece : m_variables) {
        if (piece.block) n += piece.block->size();
        for (size_t c = 0; c < piece.spool.chunk_count(); ++c) n += piece.spool.chunk(static_cast<uint32_t>(c)).size();
    }
    for (size_t c = 0; c < m_records.chunk_count(); ++c) n += m_records.chunk(static_cast<uint32_t>(c)).size();
    for (size_t c = 0; c < m_constraint_bodies.chunk_count(); ++c) {
        n += m_constraint_bodies.chunk(static_cast<uint32_t>(c)).size();
    }
    return n + m_subscripts.size() * sizeof(int64_t);
}

uint8_t* InstanceBytesWriter::write_parts(size_t tail_size, absl::FunctionRef<uint8_t*(size_t)> storage) {
    // While every constraint came as a whole record, the records are the
    // constraints' part of the message as they stand: runs take fresh ids,
    // so they come in ascending id order.
    bool runs_only = m_constraints.empty();
    for (size_t k = 1; k < m_runs.size() && runs_only; ++k) {
        runs_only = m_runs[k - 1].first_id + m_runs[k - 1].count <= m_runs[k].first_id;
    }
    std::vector<ConstraintRecord> records;
    if (!runs_only) {
        // Records are read one by one: the placed ones are made first.
        m_records.materialize();
        records = records_in_order();
        std::vector<ConstraintRecord>().swap(m_constraints);
    }

    // Ascending ids; of records with one id the last one added stays.
    bool ascending = true;
    for (size_t k = 1; k < records.size() && ascending; ++k) ascending = records[k - 1].id < records[k].id;
    if (!ascending) {
        std::stable_sort(records.begin(), records.end(),
                         [](const ConstraintRecord& a, const ConstraintRecord& b) { return a.id < b.id; });
        size_t kept = 0;
        for (size_t k = 0; k < records.size(); ++k) {
            if (k + 1 < records.size() && records[k + 1].id == records[k].id) continue;
            records[kept++] = records[k];
        }
        records.resize(kept);
    }

    auto subscripts_of = [&](const ConstraintRecord& r) {
        return std::span<const int64_t>(m_subscripts.data() + r.subscripts_begin, r.subscripts_end - r.subscripts_begin);
    };
    auto subscripts_body = [&](const ConstraintRecord& r) { return wire::packed_varints_body_len(subscripts_of(r)); };
    auto record_body = [&](const ConstraintRecord& r, size_t packed) {
        size_t n = id_field_len(r.id) + r.body.size;
        if (r.subscripts_end != r.subscripts_begin) n += delimited_len(kConstraintSubscriptsField, packed);
        return n;
    };

    // The description and the variables, then the rest.
    size_t front = m_description.size();
    for (const VariablePiece& piece : m_variables) {
        if (piece.block) front += piece.block->size();
        for (size_t c = 0; c < piece.spool.chunk_count(); ++c) front += piece.spool.chunk(static_cast<uint32_t>(c)).size();
    }
    const size_t objective_size = m_objective_row ? m_objective_row->size : m_objective.size();
    size_t total = front + objective_size + tail_size;
    if (runs_only) {
        for (size_t c = 0; c < m_records.chunk_count(); ++c) total += m_records.chunk(static_cast<uint32_t>(c)).size();
    }
    for (const ConstraintRecord& r : records) {
        total += r.whole ? r.body.size : delimited_len(kConstraintsField, record_body(r, subscripts_body(r)));
    }

    // What follows the variables is written first, each part released once
    // copied, and the variables' records last (blocks write theirs in
    // place): the output's pages are touched only as the parts they copy are
    // released, never while all of them are still held.
    uint8_t* const out = storage(total);
    advise_huge_pages(out, total);
    wire::WireWriter w(out + front);
    if (m_objective_row) {
        // Written from the row, its parts on the threads that first touch their pages.
        uint8_t* const start = w.position();
        const ObjectiveRow& o = *m_objective_row;
        w.delimited_header(kObjectiveField, o.function.function_body);
        write_function(w, o.linear, o.row.terms(), o.function);
        TOVELIN_ASSERT(static_cast<size_t>(w.position() - start) == o.size,
                       "the objective has a length other than the measured one");
        m_objective_row.reset();
    } else {
        copy_in_parts(w, m_objective.data(), m_objective.size());
    }
    Bytes().swap(m_objective);
    if (runs_only) m_records.move_into(w);
    uint32_t open_chunk = 0;
    // Whole records and bodies come from two spools; only bodies alone in
    // insertion order let their chunks go as they are passed.
    const bool release_bodies = ascending && m_runs.empty();
    for (const ConstraintRecord& r : records) {
        if (r.whole) {
            const auto bytes = m_records.view(r.body);
            w.raw(bytes.data(), bytes.size());
            continue;
        }
        // In insertion order the chunks before the record's one are done.
        if (release_bodies) {
            while (open_chunk < r.body.chunk) m_constraint_bodies.release(open_chunk++);
        }
        const size_t packed = subscripts_body(r);
        w.delimited_header(kConstraintsField, record_body(r, packed));
        if (r.id != 0) w.varint_field(kConstraintIdField, r.id);
        const auto body = m_constraint_bodies.view(r.body);
        w.raw(body.data(), body.size());
        if (r.subscripts_end != r.subscripts_begin) w.packed_varints(kConstraintSubscriptsField, subscripts_of(r), packed);
    }
    for (size_t c = 0; c < m_constraint_bodies.chunk_count(); ++c) m_constraint_bodies.release(static_cast<uint32_t>(c));
    for (size_t c = 0; c < m_records.chunk_count(); ++c) m_records.release(static_cast<uint32_t>(c));
    std::vector<ConstraintRecord>().swap(records);
    std::vector<ConstraintRecord>().swap(m_constraints);
    std::vector<Run>().swap(m_runs);
    std::vector<int64_t>().swap(m_subscripts);
    uint8_t* const tail_at = w.position();
    TOVELIN_ASSERT(static_cast<size_t>(tail_at - out) + tail_size == total,
                   "the assembled instance has a length other than the measured one");
    wire::WireWriter v(out);
    v.raw(m_description.data(), m_description.size());
    Bytes().swap(m_description);
    for (VariablePiece& piece : m_variables) {
        if (piece.block) {
            // Blocks write their records in place, in parts on other threads too.
            uint8_t* const at = v.position();
            piece.block->write(at);
            v = wire::WireWriter(at + piece.block->size());
        }
        for (size_t c = 0; c < piece.spool.chunk_count(); ++c) {
            const auto chunk = static_cast<uint32_t>(c);
            const auto bytes = piece.spool.chunk(chunk);
            v.raw(bytes.data(), bytes.size());
            piece.spool.release(chunk);
        }
    }
    std::vector<VariablePiece>().swap(m_variables);
    TOVELIN_ASSERT(static_cast<size_t>(v.position() - out) == front,
                   "the instance's variables have a length other than the measured one");
    return tail_at;
}

}  // namespace tovelin::compiler
