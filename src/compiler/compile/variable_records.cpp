// compiler/compile/variable_records.cpp - the records of an array-shaped variable, written in a tight loop.
#include "compiler/compile/variable_records.h"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cstring>
#include <limits>

#include <absl/container/inlined_vector.h>
#include <absl/functional/function_ref.h>

#include "common/huge_pages.h"
#include "common/internal_error.h"
#include "common/protobuf_wire.h"
#include "compiler/compile/dvar_namespace.h"
#include "compiler/compile/family_rows.h"
#include "compiler/compile/variable_row.h"
#include "vesk/atol.h"
#include "vesk/decision_variable.h"
#include "vesk/to_v1.h"

namespace tovelin::compiler {

namespace {

namespace f = variable_fields;
using wire::delimited_len;
using wire::key_len;
using wire::varint_len;

constexpr uint8_t kLengthDelimited = 2;
constexpr uint8_t kFixed64 = 1;

constexpr uint8_t key_byte(uint32_t field, uint8_t type) { return static_cast<uint8_t>((field << 3) | type); }

uint8_t* put_varint(uint8_t* p, uint64_t v) {
    while (v >= 0x80) {
        *p++ = static_cast<uint8_t>(v) | 0x80;
        v >>= 7;
    }
    *p++ = static_cast<uint8_t>(v);
    return p;
}

uint8_t* put_double(uint8_t* p, double v) {
    wire::WireWriter w(p);
    w.float64(v);
    return w.position();
}

uint8_t* put_bytes(uint8_t* p, const std::string& bytes) {
    if (bytes.empty()) return p;
    std::memcpy(p, bytes.data(), bytes.size());
    return p + bytes.size();
}

size_t bound_body_len(double lower, double upper) { return (lower != 0.0 ? 9 : 0) + (upper != 0.0 ? 9 : 0); }

//! The bound record: key, length, the non-zero ends.
uint8_t* put_bound(uint8_t* p, double lower, double upper) {
    *p++ = key_byte(f::kBound, kLengthDelimited);
    *p++ = static_cast<uint8_t>(bound_body_len(lower, upper));
    if (lower != 0.0) {
        *p++ = key_byte(f::kLower, kFixed64);
        p = put_double(p, lower);
    }
    if (upper != 0.0) {
        *p++ = key_byte(f::kUpper, kFixed64);
        p = put_double(p, upper);
    }
    return p;
}

//! Copies `n` bytes without a call for the short texts of labels, writing only [p, p + n).
uint8_t* put_short(uint8_t* p, const char* from, size_t n) {
    if (n >= 4 && n <= 16) {
        const size_t half = n <= 8 ? 4 : 8;
        if (half == 4) {
            std::memcpy(p, from, 4);
            std::memcpy(p + n - 4, from + n - 4, 4);
        } else {
            std::memcpy(p, from, 8);
            std::memcpy(p + n - 8, from + n - 8, 8);
        }
    } else if (n < 4) {
        for (size_t i = 0; i < n; ++i) p[i] = static_cast<uint8_t>(from[i]);
    } else {
        std::memcpy(p, from, n);
    }
    return p + n;
}

size_t signed_text_len(int64_t v);

//! One axis of the index list, counted up by one: its value, decimal text
//! (right-aligned in `text`) and varint.
struct AxisDigits {
    uint64_t value = 0;
    uint8_t text_len = 1;
    uint8_t varint_len = 1;
    char text[20] = {};
    uint8_t varint[10] = {};

    void set(uint64_t v) {
        value = v;
        text_len = 0;
        do {
            text[sizeof text - 1 - text_len++] = static_cast<char>('0' + v % 10);
            v /= 10;
        } while (v != 0);
        varint_len = static_cast<uint8_t>(put_varint(varint, value) - varint);
    }
    void increment() {
        ++value;
        size_t i = sizeof text;
        while (i-- > sizeof text - text_len) {
            if (text[i] != '9') {
                ++text[i];
                break;
            }
            text[i] = '0';
        }
        // All nines: one digit more.
        if (i == sizeof text - text_len - 1) {
            text[i] = '1';
            ++text_len;
        }
        if (value < 0x80) {
            varint[0] = static_cast<uint8_t>(value);
        } else {
            varint_len = static_cast<uint8_t>(put_varint(varint, value) - varint);
        }
    }
    //! Any integer, as a key tuple's component: only the lengths of its
    //! decimal text with its sign and of the varint of its two's-complement
    //! pattern, both written from `value` where the record is written.
    void set_signed_lengths(int64_t v) {
        value = static_cast<uint64_t>(v);
        text_len = static_cast<uint8_t>(signed_text_len(v));
        varint_len = static_cast<uint8_t>(wire::varint_len(value));
    }
    //! A key part written as a label's text: only the varint of its subscript.
    void set_varint(int64_t v) {
        varint_len = static_cast<uint8_t>(put_varint(varint, static_cast<uint64_t>(v)) - varint);
    }
    const char* text_begin() const { return text + sizeof text - text_len; }
};

//! One component of an index list: its integer, and the JSON text of the key
//! part when that is a label (empty when it is the integer's own text).
//! A key tuple's integer (`direct`) holds only its lengths in `digits`.
struct AxisPart {
    AxisDigits digits;
    std::string_view label;
    bool direct = false;

    size_t json_len() const { return label.empty() ? digits.text_len : label.size(); }
};

//! The index list of the current position, counted out in row-major order,
//! with the lengths of its packed varints and of its JSON text.
class IndexCounter {
public:
    //! Over the key tuples of integers `tuples` (`arity` per tuple, `count`
    //! of them) instead of a shape's index lists: position p's list is tuple p.
    //! With `labels`, the integers are the subscripts of a domain of label
    //! tuples, whose key texts are its labels'.
    struct Tuples {
        const int64_t* parts = nullptr;
        uint32_t arity = 0;
        uint64_t count = 0;
        const DictKeysDomain* labels = nullptr;
    };
    IndexCounter(const std::vector<uint64_t>& dims, const Tuples& tuples, uint64_t position)
        : m_dims(dims), m_tuples(tuples), m_position(position) {
        if (tuples.parts != nullptr) {
            m_axes.resize(tuples.arity);
            if (tuples.labels != nullptr) {
                m_texts.resize(tuples.arity);
                m_labelled.resize(tuples.arity);
                for (uint32_t a = 0; a < tuples.arity; ++a) m_labelled[a] = tuples.labels->label_texts(a, m_texts[a]) ? 1 : 0;
            }
            load();
            return;
        }
        m_axes.resize(dims.size());
        for (size_t a = dims.size(); a-- > 0;) {
            m_axes[a].digits.set(position % dims[a]);
            position /= dims[a];
        }
        m_packed = 0;
        m_json = 2 + (dims.empty() ? 0 : dims.size() - 1);
        for (const AxisPart& d : m_axes) {
            m_packed += d.digits.varint_len;
            m_json += d.digits.text_len;
        }
    }

    size_t packed_len() const { return m_packed; }
    size_t json_len() const { return m_json; }

    void next() {
        if (m_tuples.parts != nullptr) {
            ++m_position;
            load();
            return;
        }
        for (size_t a = m_axes.size(); a-- > 0;) {
            AxisDigits& d = m_axes[a].digits;
            m_packed -= d.varint_len;
            m_json -= d.text_len;
            const bool wraps = d.value + 1 == m_dims[a];
            if (wraps) {
                d.set(0);
            } else {
                d.increment();
            }
            m_packed += d.varint_len;
            m_json += d.text_len;
            if (!wraps) return;
        }
    }

    uint8_t* put_varints(uint8_t* p) const {
        for (const AxisPart& d : m_axes) {
            if (d.direct) {
                p = put_varint(p, d.digits.value);
                continue;
            }
            std::memcpy(p, d.digits.varint, d.digits.varint_len);
            p += d.digits.varint_len;
        }
        return p;
    }
    uint8_t* put_json(uint8_t* p) const {
        *p++ = '[';
        for (size_t a = 0; a < m_axes.size(); ++a) {
            if (a != 0) *p++ = ',';
            const AxisPart& part = m_axes[a];
            if (part.direct) {
                p = reinterpret_cast<uint8_t*>(std::to_chars(reinterpret_cast<char*>(p), reinterpret_cast<char*>(p) + 20,
                                                             static_cast<int64_t>(part.digits.value))
                                                   .ptr);
            } else if (part.label.empty()) {
                std::memcpy(p, part.digits.text_begin(), part.digits.text_len);
                p += part.digits.text_len;
            } else {
                std::memcpy(p, part.label.data(), part.label.size());
                p += part.label.size();
            }
        }
        *p++ = ']';
        return p;
    }

private:
    //! The components of tuple `m_position`, when there is one.
    void load() {
        if (m_position >= m_tuples.count) return;
        const int64_t* at = m_tuples.parts + m_position * m_tuples.arity;
        m_packed = 0;
        m_json = 2 + (m_axes.empty() ? 0 : m_axes.size() - 1);
        for (size_t a = 0; a < m_axes.size(); ++a) {
            AxisPart& part = m_axes[a];
            if (!m_labelled.empty() && m_labelled[a] != 0) {
                // A label's key text is its own; its subscript is only packed.
                part.digits.set_varint(at[a]);
                part.label = m_texts[a].at(m_texts[a].held[m_position * m_axes.size() + a]);
                part.direct = false;
            } else {
                part.digits.set_signed_lengths(at[a]);
                part.label = {};
                part.direct = true;
            }
            m_packed += part.digits.varint_len;
            m_json += part.json_len();
        }
    }

    const std::vector<uint64_t>& m_dims;
    Tuples m_tuples;
    uint64_t m_position = 0;
    std::vector<AxisPart> m_axes;
    //! With `labels`: per axis, whether it holds labels, and their texts.
    std::vector<uint8_t> m_labelled;
    std::vector<DictKeysDomain::LabelTexts> m_texts;
    size_t m_packed = 0;
    size_t m_json = 0;
};

}  // namespace

//! The parts of every record that are the same for all elements, encoded once.
struct VariableRecords::Layout {
    std::string kind;         //!< the kind field
    std::string bound;        //!< the bound record, when shared
    std::string name;         //!< the name field
    std::string description;  //!< the description field, when present
    //! The kind, the shared bound and the name one after another, as every record has them.
    std::string fields;

    explicit Layout(const VariableRecords& r) {
        const uint64_t kind_value = static_cast<uint64_t>(static_cast<int64_t>(vesk::kind_to_v1(r.m_kind)));
        if (kind_value != 0) {
            kind.push_back(static_cast<char>(key_byte(f::kKind, 0)));
            kind.push_back(static_cast<char>(kind_value));
        }
        if (!r.m_element_bounds) {
            bound.resize(2 + bound_body_len(r.m_bound.first, r.m_bound.second));
            put_bound(reinterpret_cast<uint8_t*>(bound.data()), r.m_bound.first, r.m_bound.second);
        }
        name.resize(delimited_len(f::kName, r.m_name.size()));
        wire::WireWriter w(reinterpret_cast<uint8_t*>(name.data()));
        w.bytes_field(f::kName, r.m_name);
        if (*r.m_description) {
            description.resize(delimited_len(f::kDescription, (*r.m_description)->size()));
            wire::WireWriter d(reinterpret_cast<uint8_t*>(description.data()));
            d.bytes_field(f::kDescription, **r.m_description);
        }
        fields = kind + bound + name;
    }
    //! The bytes of the fields that do not depend on the element.
    size_t shared_len() const { return kind.size() + bound.size() + name.size() + description.size(); }
};

std::optional<VariableRecords> VariableRecords::of(std::string_view name, const DVarEntry& entry,
                                                   const std::vector<bool>* used) {
    std::optional<VariableRecords> r = checked(name, entry, used);
    if (!r || !r->measure_parts()) return std::nullopt;
    return r;
}

std::optional<VariableRecords> VariableRecords::written_ahead(std::string_view name, const DVarEntry& entry,
                                                              uint64_t max_bytes) {
    std::optional<VariableRecords> r = checked(name, entry, nullptr);
    if (!r) return std::nullopt;
    const std::optional<uint64_t> longest = r->longest_record();
    if (!longest || r->m_positions > max_bytes / std::max<uint64_t>(*longest, 1)) {
        // Measured first, then written where the records turn out to fit.
        if (!r->measure_parts()) return std::nullopt;
        r->write_ahead(max_bytes);
        return r;
    }
    // One walk: written into room for records of the longest length, then
    // measured by where the writing ended. Pages past the end are never touched.
    const uint64_t room = r->m_positions * *longest;
    std::shared_ptr<uint8_t[]> written(new uint8_t[std::max<uint64_t>(room, 1)]);
    advise_huge_pages(written.get(), room);
    const Layout layout(*r);
    uint8_t* const end = r->label_records() ? r->write_labels(0, r->m_positions, written.get(), layout)
                                            : r->write_integers(0, r->m_positions, written.get(), layout);
    r->m_size = static_cast<uint64_t>(end - written.get());
    TOVELIN_ASSERT(r->m_size <= room, "variable records longer than their longest length allows");
    r->m_part_begin = {0, r->m_positions};
    r->m_part_offset = {0, r->m_size};
    r->m_written = std::move(written);
    return r;
}

std::optional<uint64_t> VariableRecords::longest_record() const {
    if (!label_records() && !integer_records()) return std::nullopt;
    // Every varint at its longest (ten bytes): the record's key and length,
    // the id, the packed key and its length, the parameter entry with its
    // key, its length and the JSON text's; texts of integers take at most 20
    // characters, with their sign.
    uint64_t json = 2 + (m_arity - 1);
    DictKeysDomain::LabelTexts texts;
    for (uint32_t a = 0; a < m_arity; ++a) json += m_labels != nullptr && m_labels->label_texts(a, texts) ? texts.longest : 20;
    const size_t entry_key = delimited_len(1, f::kSubscriptsKey.size());
    const uint64_t body = Layout(*this).shared_len() + 11 + (11 + uint64_t{10} * m_arity) + (11 + entry_key + 11 + json);
    return 11 + body;
}

std::optional<VariableRecords> VariableRecords::checked(std::string_view name, const DVarEntry& entry,
                                                        const std::vector<bool>* used) {
    const ShapeDomain* shape = entry.domain.as_shape();
    const DictKeysDomain* keys = shape == nullptr ? entry.domain.as_dict() : nullptr;
    const std::vector<int64_t>* integers = keys != nullptr ? keys->integer_parts() : nullptr;
    const std::vector<int64_t>* label_subscripts = keys != nullptr && integers == nullptr ? keys->label_subscripts() : nullptr;
    if (label_subscripts != nullptr) integers = label_subscripts;
    if (shape == nullptr && integers == nullptr) return std::nullopt;
    VariableRecords r;
    r.m_name = name;
    r.m_description = &entry.description;
    if (shape != nullptr) {
        r.m_dims = shape->dims;
    } else {
        // Keys of integers held flat: each element's index list is its key.
        // Keys of labels held flat: their subscripts, and the labels' texts.
        r.m_tuples = integers->data();
        if (label_subscripts != nullptr) r.m_labels = keys;
        r.m_arity = static_cast<uint32_t>(keys->arity());
        if (r.m_arity == 0 || integers->size() != keys->size() * r.m_arity) return std::nullopt;
    }
    r.m_first_id = entry.id_start;
    r.m_positions = entry.id_end - entry.id_start;
    if (r.m_tuples != nullptr && r.m_positions != keys->size()) return std::nullopt;
    r.m_kind = vesk_kind(entry.kind);
    r.m_used = used;
    const vesk::ATol atol = vesk::ATol::default_();
    const std::pair<double, double> given = entry.bound_at(0);
    if (entry.bounds.size() > 1) {
        r.m_element_bounds = &entry.bounds;
    } else {
        auto bound = vesk::DecisionVariable::checked_bound(vesk::VariableID(r.m_first_id), r.m_kind,
                                                           vesk::Bound::unchecked(given.first, given.second),
                                                           std::nullopt, atol);
        if (!bound.ok()) return std::nullopt;
        r.m_bound = {bound->lower(), bound->upper()};
    }
    if (entry.fixed) {
        if (const double* value = std::get_if<double>(&entry.fixed->values)) {
            // A single value fixes the one element of a scalar variable (its key tuple is empty).
            if (r.m_dims.empty() && r.m_tuples == nullptr) r.m_all_fixed = *value;
        } else {
            // A fixed value whose key is no element of the domain is never looked up.
            for (const auto& [key, value] : std::get<FixedValues::Map>(entry.fixed->values)) {
                if (auto at = entry.domain.offset_of(key)) r.m_fixed.emplace_back(*at, value);
            }
            std::sort(r.m_fixed.begin(), r.m_fixed.end());
        }
    }
    if (!r.m_element_bounds) {
        // With one bound for all, only the fixed values need checks of their own.
        auto holds = [&](uint64_t position, double value) {
            if (used && !(*used)[r.m_first_id + position]) return true;
            return vesk::DecisionVariable::checked_bound(vesk::VariableID(r.m_first_id + position), r.m_kind,
                                                         vesk::Bound::unchecked(given.first, given.second), value,
                                                         atol)
                .ok();
        };
        if (r.m_all_fixed) {
            for (uint64_t p = 0; p < r.m_positions; ++p) {
                if (!holds(p, *r.m_all_fixed)) return std::nullopt;
                if (!used) break;  // every element is checked alike
            }
        }
        for (const auto& [position, value] : r.m_fixed) {
            if (!holds(position, value)) return std::nullopt;
        }
    }
    return r;
}

bool VariableRecords::measure_parts() {
    const FamilyPartSettings settings = family_part_settings();
    // A large variable is cut into parts at one thread too: the calling
    // thread polls for interrupts between parts, and the records of 10^8
    // elements take seconds to write.
    const uint64_t part_rows = m_positions >= settings.min_rows ? settings.rows : std::max<uint64_t>(m_positions, 1);
    const size_t parts = static_cast<size_t>((m_positions + part_rows - 1) / part_rows);
    m_part_begin.resize(parts + 1);
    for (size_t p = 0; p <= parts; ++p) m_part_begin[p] = std::min(m_positions, p * part_rows);
    std::vector<std::optional<uint64_t>> measured(parts);
    run_parts(
        parts, family_part_threads(), [&](size_t p) { measured[p] = measure(m_part_begin[p], m_part_begin[p + 1]); },
        [&](size_t p) { return m_part_begin[p + 1] - m_part_begin[p]; });
    m_part_offset.resize(parts + 1);
    for (size_t p = 0; p < parts; ++p) {
        if (!measured[p]) return false;
        m_part_offset[p + 1] = m_part_offset[p] + *measured[p];
    }
    m_size = m_part_offset[parts];
    return true;
}

namespace {

size_t decimal_digits(uint64_t v) {
    size_t n = 1;
    while (v >= 10) {
        v /= 10;
        ++n;
    }
    return n;
}

//! How many of v, v + 1, ... come before the next power of `base` (v's
//! varint or decimal text gets one byte longer there).
uint64_t before_next_power(uint64_t v, uint64_t base) {
    uint64_t power = base;
    while (power <= v) {
        if (power > UINT64_MAX / base) return UINT64_MAX - v;
        power *= base;
    }
    return power - v;
}

//! Calls `fn(p, run, packed, json)` for each run of positions from `begin` to
//! `end` along the last axis whose records have one length (an id of 0 is a
//! run of its own): `packed` and `json` are the varint and decimal text
//! lengths of the indexes before the last one, the same along the run.
template <class Fn>
void for_each_run(const std::vector<uint64_t>& dims, uint64_t first_id, uint64_t begin, uint64_t end, Fn&& fn) {
    const size_t rank = dims.size();
    const uint64_t last = dims[rank - 1];
    uint64_t p = begin;
    while (p < end) {
        uint64_t row = p / last;
        size_t packed = 0;
        size_t json = 2 + (rank - 1);
        for (size_t axis = rank - 1; axis-- > 0;) {
            const uint64_t v = row % dims[axis];
            row /= dims[axis];
            packed += varint_len(v);
            json += decimal_digits(v);
        }
        const uint64_t row_end = std::min(end, p - p % last + last);
        while (p < row_end) {
            const uint64_t at = p % last;
            const uint64_t id = first_id + p;
            uint64_t run = row_end - p;
            run = id == 0 ? 1 : std::min(run, before_next_power(id, 128));
            run = std::min({run, before_next_power(at, 128), before_next_power(at, 10)});
            fn(p, run, packed, json);
            p += run;
        }
    }
}

}  // namespace

uint64_t VariableRecords::measure_runs(uint64_t begin, uint64_t end, size_t shared_len) const {
    // Along the last axis, a record's length changes only where the id's
    // varint or the last index's varint or decimal text gets longer (an id
    // of 0 has no field): runs between those places have records of one length.
    const uint64_t last = m_dims.back();
    const size_t entry_key = delimited_len(1, f::kSubscriptsKey.size());
    uint64_t total = 0;
    for_each_run(m_dims, m_first_id, begin, end, [&](uint64_t p, uint64_t run, size_t packed, size_t json) {
        const uint64_t at = p % last;
        const uint64_t id = m_first_id + p;
        const size_t body = shared_len + (id != 0 ? 1 + varint_len(id) : 0) +
                            delimited_len(f::kSubscripts, packed + varint_len(at)) +
                            delimited_len(f::kParameters, entry_key + delimited_len(2, json + decimal_digits(at)));
        total += run * delimited_len(2, body);
    });
    return total;
}

bool VariableRecords::label_records() const {
    if (m_labels == nullptr || m_tuples == nullptr || m_element_bounds || m_all_fixed || !m_fixed.empty() || m_used) {
        return false;
    }
    DictKeysDomain::LabelTexts texts;
    for (uint32_t a = 0; a < m_arity; ++a) {
        if (!m_labels->label_texts(a, texts)) return false;
    }
    return true;
}

namespace {

//! The texts of each key part's labels (label_records() holds), at most four parts kept inline.
absl::InlinedVector<DictKeysDomain::LabelTexts, 4> label_texts_of(const DictKeysDomain& labels, uint32_t arity) {
    absl::InlinedVector<DictKeysDomain::LabelTexts, 4> texts(arity);
    for (uint32_t a = 0; a < arity; ++a) labels.label_texts(a, texts[a]);
    return texts;
}

//! The sizes of one record of a variable keyed by label tuples, as measure_labels adds
//! them up and write_labels writes them: its packed subscripts, the JSON text of its
//! labels (their texts left in part_texts) and its body.
class LabelRecordSizes {
public:
    LabelRecordSizes(const DictKeysDomain& labels, uint32_t arity, size_t shared_len)
        : m_texts(label_texts_of(labels, arity)), m_arity(arity), m_shared_len(shared_len),
          m_separators(2 + (arity - 1)) {}

    struct Sizes {
        size_t packed;
        size_t json;
        size_t entry;
        size_t body;
    };

    Sizes of(const int64_t* subscripts, uint64_t at, uint64_t id, std::string_view* part_texts) const {
        const DictKeysDomain::LabelTexts* const texts = m_texts.data();
        Sizes sizes{0, m_separators, 0, 0};
        for (uint32_t a = 0; a < m_arity; ++a) {
            sizes.packed += varint_len(static_cast<uint64_t>(subscripts[a]));
            part_texts[a] = texts[a].at(texts[a].held[at * m_arity + a]);
            sizes.json += part_texts[a].size();
        }
        sizes.entry = m_entry_key + delimited_len(2, sizes.json);
        sizes.body = m_shared_len + (id != 0 ? 1 + varint_len(id) : 0) + delimited_len(f::kSubscripts, sizes.packed) +
                     delimited_len(f::kParameters, sizes.entry);
        return sizes;
    }

private:
    absl::InlinedVector<DictKeysDomain::LabelTexts, 4> m_texts;
    uint32_t m_arity;
    size_t m_shared_len;
    size_t m_separators;
    size_t m_entry_key = delimited_len(1, f::kSubscriptsKey.size());
};

}  // namespace

bool VariableRecords::integer_records() const {
    return m_tuples != nullptr && m_labels == nullptr && !m_element_bounds && !m_all_fixed && m_fixed.empty() &&
           m_used == nullptr;
}

namespace {

constexpr std::array<uint64_t, 20> kPowersOf10 = [] {
    std::array<uint64_t, 20> powers{};
    uint64_t power = 1;
    for (uint64_t& p : powers) {
        p = power;
        power *= 10;  // wraps after the last, which is never read
    }
    return powers;
}();

//! The length of an integer's decimal text, with its sign.
size_t signed_text_len(int64_t v) {
    // 0 has the one digit of 1.
    const uint64_t magnitude = std::max<uint64_t>(v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v), 1);
    const int bits = 64 - std::countl_zero(magnitude);
    // A number of `bits` bits has t or t + 1 digits, t = floor(bits * log10 2): 10^t tells which.
    const size_t t = static_cast<size_t>((bits * 1233) >> 12);
    return t + (magnitude >= kPowersOf10[t] ? 1 : 0) + (v < 0 ? 1 : 0);
}

//! The sizes of one record of a variable keyed by integer tuples, as measure_integers adds them
//! up and write_integers writes them: its packed key, the JSON text of the key and its body.
class IntegerRecordSizes {
public:
    IntegerRecordSizes(uint32_t arity, size_t shared_len)
        : m_arity(arity), m_shared_len(shared_len), m_separators(2 + (arity - 1)) {}

    struct Sizes {
        size_t packed;
        size_t json;
        size_t entry;
        size_t body;
    };

    Sizes of(const int64_t* parts, uint64_t id) const {
        Sizes sizes{0, m_separators, 0, 0};
        for (uint32_t a = 0; a < m_arity; ++a) {
            sizes.packed += varint_len(static_cast<uint64_t>(parts[a]));
            sizes.json += signed_text_len(parts[a]);
        }
        sizes.entry = m_entry_key + delimited_len(2, sizes.json);
        sizes.body = m_shared_len + (id != 0 ? 1 + varint_len(id) : 0) + delimited_len(f::kSubscripts, sizes.packed) +
                     delimited_len(f::kParameters, sizes.entry);
        return sizes;
    }

private:
    uint32_t m_arity;
    size_t m_shared_len;
    size_t m_separators;
    size_t m_entry_key = delimited_len(1, f::kSubscriptsKey.size());
};

//! A record of integer or label subscripts up to the opening bracket of its
//! subscripts' text: its length, id, shared fields, packed subscripts and the
//! parameters entry's key, with the lengths its sizes gave.
template <class RecordLayout>
inline uint8_t* put_record_head(uint8_t* p, const RecordLayout& layout, uint64_t id, const int64_t* subscripts,
                                uint32_t arity, uint64_t packed, uint64_t entry, uint64_t json, uint64_t body) {
    *p++ = key_byte(2, kLengthDelimited);  // the instance's variables field
    p = put_varint(p, body);
    if (id != 0) {
        *p++ = key_byte(f::kId, 0);
        p = put_varint(p, id);
    }
    p = put_short(p, layout.fields.data(), layout.fields.size());
    *p++ = key_byte(f::kSubscripts, kLengthDelimited);
    p = put_varint(p, packed);
    for (uint32_t a = 0; a < arity; ++a) p = put_varint(p, static_cast<uint64_t>(subscripts[a]));
    *p++ = key_byte(f::kParameters, kLengthDelimited);
    p = put_varint(p, entry);
    *p++ = key_byte(1, kLengthDelimited);
    *p++ = static_cast<uint8_t>(f::kSubscriptsKey.size());
    std::memcpy(p, f::kSubscriptsKey.data(), f::kSubscriptsKey.size());
    p += f::kSubscriptsKey.size();
    *p++ = key_byte(2, kLengthDelimited);
    p = put_varint(p, json);
    *p++ = '[';
    return p;
}

}  // namespace

uint64_t VariableRecords::measure_integers(uint64_t begin, uint64_t end, size_t shared_len) const {
    const IntegerRecordSizes sizes(m_arity, shared_len);
    uint64_t total = 0;
    for (uint64_t p = begin; p < end; ++p) {
        total += delimited_len(2, sizes.of(m_tuples + p * m_arity, m_first_id + p).body);
    }
    return total;
}

uint8_t* VariableRecords::write_integers(uint64_t begin, uint64_t end, uint8_t* out, const Layout& layout) const {
    // The fields of write_records, in its order, for records measure_integers measures.
    const IntegerRecordSizes sizes(m_arity, layout.shared_len());
    uint8_t* p = out;
    for (uint64_t at = begin; at < end; ++at) {
        const int64_t* parts = m_tuples + at * m_arity;
        const uint64_t id = m_first_id + at;
        const auto [packed, json, entry, body] = sizes.of(parts, id);
        p = put_record_head(p, layout, id, parts, m_arity, packed, entry, json, body);
        for (uint32_t a = 0; a < m_arity; ++a) {
            if (a != 0) *p++ = ',';
            char* const text = reinterpret_cast<char*>(p);
            p = reinterpret_cast<uint8_t*>(std::to_chars(text, text + 20, parts[a]).ptr);
        }
        *p++ = ']';
        p = put_bytes(p, layout.description);
    }
    return p;
}

uint64_t VariableRecords::measure_labels(uint64_t begin, uint64_t end, size_t shared_len) const {
    // A record's length is its id's, its packed subscripts' and its labels'
    // texts' lengths and the fields every record shares.
    const LabelRecordSizes sizes(*m_labels, m_arity, shared_len);
    absl::InlinedVector<std::string_view, 4> part_texts(m_arity);
    uint64_t total = 0;
    for (uint64_t p = begin; p < end; ++p) {
        total += delimited_len(2, sizes.of(m_tuples + p * m_arity, p, m_first_id + p, part_texts.data()).body);
    }
    return total;
}

std::optional<uint64_t> VariableRecords::measure(uint64_t begin, uint64_t end) const {
    const Layout layout(*this);
    const bool has_subscripts = !m_dims.empty() || m_tuples != nullptr;
    // Records without checks of their own, all kept, that differ only in their id and index list.
    if (!m_dims.empty() && !m_element_bounds && !m_all_fixed && m_fixed.empty() && !m_used) {
        return measure_runs(begin, end, layout.shared_len());
    }
    if (label_records()) return measure_labels(begin, end, layout.shared_len());
    if (integer_records()) return measure_integers(begin, end, layout.shared_len());
    const vesk::ATol atol = vesk::ATol::default_();
    const size_t entry_key = delimited_len(1, f::kSubscriptsKey.size());
    auto fixed = std::lower_bound(m_fixed.begin(), m_fixed.end(), std::make_pair(begin, -std::numeric_limits<double>::infinity()));
    IndexCounter index(m_dims, IndexCounter::Tuples{m_tuples, m_arity, m_positions, m_labels}, begin);
    uint64_t total = 0;
    for (uint64_t p = begin; p < end; ++p, index.next()) {
        std::optional<double> substituted = m_all_fixed;
        if (fixed != m_fixed.end() && fixed->first == p) substituted = (fixed++)->second;
        const uint64_t id = m_first_id + p;
        if (m_used && !(*m_used)[id]) continue;
        size_t body = layout.shared_len() + (id != 0 ? 1 + varint_len(id) : 0);
        if (m_element_bounds) {
            const auto [lower, upper] = (*m_element_bounds)[p];
            auto bound = vesk::DecisionVariable::checked_bound(vesk::VariableID(id), m_kind,
                                                               vesk::Bound::unchecked(lower, upper), substituted, atol);
            if (!bound.ok()) return std::nullopt;
            body += 2 + bound_body_len(bound->lower(), bound->upper());
        }
        if (has_subscripts) body += delimited_len(f::kSubscripts, index.packed_len());
        body += delimited_len(f::kParameters, entry_key + delimited_len(2, index.json_len()));
        if (substituted) body += key_len(f::kSubstituted) + 8;
        total += delimited_len(2, body);
    }
    return total;
}

uint8_t* VariableRecords::write_part(uint64_t begin, uint64_t end, uint8_t* out) const {
    const Layout layout(*this);
    if (!m_dims.empty() && !m_element_bounds && !m_all_fixed && m_fixed.empty() && !m_used) {
        return write_runs(begin, end, out, layout);
    }
    if (label_records()) return write_labels(begin, end, out, layout);
    if (integer_records()) return write_integers(begin, end, out, layout);
    return write_records(begin, end, out, layout);
}

uint8_t* VariableRecords::write_labels(uint64_t begin, uint64_t end, uint8_t* out, const Layout& layout) const {
    // The fields of write_records, in its order, for records measure_labels measures.
    const LabelRecordSizes sizes(*m_labels, m_arity, layout.shared_len());
    absl::InlinedVector<std::string_view, 4> part_text_buffer(m_arity);
    std::string_view* const part_texts = part_text_buffer.data();
    uint8_t* p = out;
    for (uint64_t at = begin; at < end; ++at) {
        const int64_t* subscripts = m_tuples + at * m_arity;
        const uint64_t id = m_first_id + at;
        const auto [packed, json, entry, body] = sizes.of(subscripts, at, id, part_texts);
        p = put_record_head(p, layout, id, subscripts, m_arity, packed, entry, json, body);
        for (uint32_t a = 0; a < m_arity; ++a) {
            if (a != 0) *p++ = ',';
            p = put_short(p, part_texts[a].data(), part_texts[a].size());
        }
        *p++ = ']';
        p = put_bytes(p, layout.description);
    }
    return p;
}

uint8_t* VariableRecords::write_runs(uint64_t begin, uint64_t end, uint8_t* out, const Layout& layout) const {
    // The runs measure_runs sums: the first record of a run is written as
    // every record is, the others are copies of it with their id and last
    // index (varint and decimal text, of the same lengths) written over.
    const uint64_t last = m_dims.back();
    const size_t entry_key = delimited_len(1, f::kSubscriptsKey.size());
    const size_t fields = layout.kind.size() + layout.bound.size() + layout.name.size();
    uint8_t* p = out;
    for_each_run(m_dims, m_first_id, begin, end, [&](uint64_t at, uint64_t run, size_t packed, size_t json) {
        const uint64_t index = at % last;
        const uint64_t id = m_first_id + at;
        uint8_t* const first = p;
        p = write_records(at, at + 1, p, layout);
        if (run == 1) return;
        const size_t len = static_cast<size_t>(p - first);
        const size_t record_packed = packed + varint_len(index);
        const size_t record_json = json + decimal_digits(index);
        const size_t entry = entry_key + delimited_len(2, record_json);
        const size_t digits = decimal_digits(index);
        // Where the id's varint, the last index's varint and its text stand in the record.
        const size_t body = layout.shared_len() + 1 + varint_len(id) +
                            delimited_len(f::kSubscripts, record_packed) + delimited_len(f::kParameters, entry);
        const size_t id_at = 1 + varint_len(body) + 1;
        const size_t varints_end = id_at + varint_len(id) + fields + 1 + varint_len(record_packed) + record_packed;
        const size_t varint_at = varints_end - varint_len(index);
        const size_t text_end = varints_end + 1 + varint_len(entry) + entry_key + 1 + varint_len(record_json) +
                                record_json - 1;
        const size_t text_at = text_end - digits;
        for (uint64_t k = 1; k < run; ++k) {
            std::memcpy(p, first, len);
            put_varint(p + id_at, id + k);
            put_varint(p + varint_at, index + k);
            uint64_t v = index + k;
            for (size_t d = digits; d-- > 0; v /= 10) p[text_at + d] = static_cast<uint8_t>('0' + v % 10);
            p += len;
        }
    });
    return p;
}

uint8_t* VariableRecords::write_records(uint64_t begin, uint64_t end, uint8_t* out, const Layout& layout) const {
    const vesk::ATol atol = vesk::ATol::default_();
    const size_t entry_key = delimited_len(1, f::kSubscriptsKey.size());
    const bool has_subscripts = !m_dims.empty() || m_tuples != nullptr;
    auto fixed = std::lower_bound(m_fixed.begin(), m_fixed.end(), std::make_pair(begin, -std::numeric_limits<double>::infinity()));
    IndexCounter index(m_dims, IndexCounter::Tuples{m_tuples, m_arity, m_positions, m_labels}, begin);
    uint8_t* p = out;
    for (uint64_t at = begin; at < end; ++at, index.next()) {
        std::optional<double> substituted = m_all_fixed;
        if (fixed != m_fixed.end() && fixed->first == at) substituted = (fixed++)->second;
        const uint64_t id = m_first_id + at;
        if (m_used && !(*m_used)[id]) continue;
        std::pair<double, double> bound = m_bound;
        size_t body = layout.shared_len() + (id != 0 ? 1 + varint_len(id) : 0);
        if (m_element_bounds) {
            const auto [lower, upper] = (*m_element_bounds)[at];
            // Measured first: the check holds.
            auto checked = vesk::DecisionVariable::checked_bound(vesk::VariableID(id), m_kind,
                                                                 vesk::Bound::unchecked(lower, upper), substituted, atol);
            bound = {checked->lower(), checked->upper()};
            body += 2 + bound_body_len(bound.first, bound.second);
        }
        const size_t packed = index.packed_len();
        const size_t json = index.json_len();
        const size_t entry = entry_key + delimited_len(2, json);
        if (has_subscripts) body += delimited_len(f::kSubscripts, packed);
        body += delimited_len(f::kParameters, entry);
        if (substituted) body += key_len(f::kSubstituted) + 8;

        *p++ = key_byte(2, kLengthDelimited);  // the instance's variables field
        p = put_varint(p, body);
        if (id != 0) {
            *p++ = key_byte(f::kId, 0);
            p = put_varint(p, id);
        }
        if (m_element_bounds) {
            p = put_bytes(p, layout.kind);
            p = put_bound(p, bound.first, bound.second);
            p = put_bytes(p, layout.name);
        } else {
            p = put_bytes(p, layout.fields);
        }
        if (has_subscripts) {
            *p++ = key_byte(f::kSubscripts, kLengthDelimited);
            p = put_varint(p, packed);
            p = index.put_varints(p);
        }
        *p++ = key_byte(f::kParameters, kLengthDelimited);
        p = put_varint(p, entry);
        *p++ = key_byte(1, kLengthDelimited);
        *p++ = static_cast<uint8_t>(f::kSubscriptsKey.size());
        std::memcpy(p, f::kSubscriptsKey.data(), f::kSubscriptsKey.size());
        p += f::kSubscriptsKey.size();
        *p++ = key_byte(2, kLengthDelimited);
        p = put_varint(p, json);
        p = index.put_json(p);
        p = put_bytes(p, layout.description);
        if (substituted) {
            *p++ = key_byte(f::kSubstituted, kFixed64);
            p = put_double(p, *substituted);
        }
    }
    return p;
}

bool VariableRecords::write_ahead(uint64_t max_bytes) {
    if (m_written || m_size > max_bytes || !(label_records() || integer_records())) return false;
    std::shared_ptr<uint8_t[]> written(new uint8_t[std::max<uint64_t>(m_size, 1)]);
    // A fresh buffer filled front to back: huge pages fault far less.
    advise_huge_pages(written.get(), m_size);
    write(written.get());
    // From now on write() copies them.
    m_written = std::move(written);
    return true;
}

void VariableRecords::write(uint8_t* out) const {
    if (m_written) {
        // Copied in pieces on the threads that touch the output's pages first.
        constexpr uint64_t kPiece = uint64_t{4} << 20;
        const size_t pieces = static_cast<size_t>((m_size + kPiece - 1) / kPiece);
        run_parts(
            pieces, pieces > 1 ? family_part_threads() : 1,
            [&](size_t p) {
                const uint64_t begin = p * kPiece;
                std::memcpy(out + begin, m_written.get() + begin, std::min(kPiece, m_size - begin));
            },
            // About the records a piece holds, for the polls.
            [&](size_t p) { return m_positions * (std::min(kPiece, m_size - p * kPiece)) / std::max<uint64_t>(m_size, 1); });
        return;
    }
    const size_t parts = m_part_begin.size() - 1;
    const size_t threads = parts > 1 ? family_part_threads() : 1;
    run_parts(
        parts, threads,
        [&](size_t p) {
            uint8_t* const end = write_part(m_part_begin[p], m_part_begin[p + 1], out + m_part_offset[p]);
            TOVELIN_ASSERT(static_cast<uint64_t>(end - out) == m_part_offset[p + 1],
                           "a part of variable records has a length other than the measured one");
        },
        [&](size_t p) { return m_part_begin[p + 1] - m_part_begin[p]; });
}

void VariableRecords::for_each_fixed_id(absl::FunctionRef<void(uint64_t)> take) const {
    auto visit = [&](uint64_t position) {
        const uint64_t id = m_first_id + position;
        if (!m_used || (*m_used)[id]) take(id);
    };
    if (m_all_fixed) {
        for (uint64_t p = 0; p < m_positions; ++p) visit(p);
        return;
    }
    for (const auto& [position, value] : m_fixed) visit(position);
}

}  // namespace tovelin::compiler
