// protobuf/codec.cpp - field tables of every message and the generic encoder and decoder.
//
// Each message lists its fields once, in ascending number, through `fields`;
// the encoder, the length computation and the decoder all walk that list, so
// the three can never disagree about a number or a presence rule. A field's
// C++ type decides its wire treatment (see messages.h).
#include "protobuf/codec.h"

#include <concepts>
#include <type_traits>

#include "common/internal_error.h"
#include "common/protobuf_wire.h"
#include "common/visit.h"

namespace tovelin::protobuf {
namespace {

using wire::WireField;
using wire::WireReader;
using wire::WireType;
using wire::WireWriter;

//! Marks the one repeated number field that is written unpacked.
struct Unpacked {};

// S is deduced as the message type or its const form, so one table serves the measuring and
// writing visitors, which see a const message, and the reader, which fills a mutable one. The
// match is otherwise exact, so a type that merely converts to a message does not pick up that
// message's table.
template <typename S, typename T>
concept Is = std::is_same_v<std::remove_const_t<S>, T>;

// ---- field tables -------------------------------------------------------------------------
// f(number, field) for plain fields, f(number, field, Unpacked{}) for axis_ids,
// f(0, oneof) for a one-of (its members carry their own numbers).

#define TOVELIN_WIRE_FIELDS(Message, ...) \
    template <typename S, typename F>     \
        requires Is<S, Message>           \
    void fields(S& m, F&& f) {            \
        __VA_ARGS__;                      \
    }

// The writer emits fields in the order listed here, so a new field belongs at the place of its
// number; a one-of goes where its members' numbers fall. Number 0 is not a legal protobuf field
// number, so it cannot be mistaken for a real one. The reader does not depend on the order.
TOVELIN_WIRE_FIELDS(CategoryLabelRef, f(1, m.label))
TOVELIN_WIRE_FIELDS(SetStyle, f(1, m.element); f(2, m.kind))
TOVELIN_WIRE_FIELDS(LatexMetadata, f(1, m.custom_latex); f(2, m.set_style); f(3, m.subscript_styles))
TOVELIN_WIRE_FIELDS(NumberLit, f(1, m.type); f(2, m.value))
TOVELIN_WIRE_FIELDS(Literal, f(0, m.lit))
TOVELIN_WIRE_FIELDS(FVar, f(1, m.name))
TOVELIN_WIRE_FIELDS(BVar, f(1, m.binder_index); f(2, m.var_offset))
TOVELIN_WIRE_FIELDS(Tuple, f(1, m.component_ids))
TOVELIN_WIRE_FIELDS(List, f(1, m.element_ids))
TOVELIN_WIRE_FIELDS(Dict, f(1, m.keys); f(2, m.values))
TOVELIN_WIRE_FIELDS(Slice, f(1, m.start_id); f(2, m.stop_id); f(3, m.step_id))
TOVELIN_WIRE_FIELDS(Lambda, f(1, m.body_id); f(2, m.pattern_id))
TOVELIN_WIRE_FIELDS(App, f(1, m.left_id); f(2, m.right_id))
TOVELIN_WIRE_FIELDS(UnaryNumeric, f(1, m.kind); f(2, m.operand_id))
TOVELIN_WIRE_FIELDS(UnaryLogical, f(1, m.kind); f(2, m.operand_id))
TOVELIN_WIRE_FIELDS(BinaryNumeric, f(1, m.kind); f(2, m.left_id); f(3, m.right_id))
TOVELIN_WIRE_FIELDS(BinaryLogical, f(1, m.kind); f(2, m.left_id); f(3, m.right_id))
TOVELIN_WIRE_FIELDS(Comparison, f(1, m.kind); f(2, m.left_id); f(3, m.right_id))
TOVELIN_WIRE_FIELDS(NumericFold, f(1, m.kind); f(2, m.operand_id))
TOVELIN_WIRE_FIELDS(TensorFold, f(1, m.kind); f(2, m.operand_id); f(3, m.axis_ids, Unpacked{}); f(4, m.axes))
TOVELIN_WIRE_FIELDS(ArrayApplication, f(1, m.kind); f(2, m.func_id); f(3, m.operand_id))
TOVELIN_WIRE_FIELDS(ArrayOp, f(1, m.kind); f(2, m.operand_id))
TOVELIN_WIRE_FIELDS(Roll, f(1, m.array_id); f(2, m.offset_id); f(3, m.axis))
TOVELIN_WIRE_FIELDS(LenAt, f(1, m.operand_id); f(2, m.axis))
TOVELIN_WIRE_FIELDS(Subscript, f(1, m.body_id); f(2, m.subscript_ids))
TOVELIN_WIRE_FIELDS(DictOp, f(1, m.kind); f(2, m.dict_id))
TOVELIN_WIRE_FIELDS(Enumerate, f(1, m.operand_id))
TOVELIN_WIRE_FIELDS(NdEnumerate, f(1, m.operand_id))
TOVELIN_WIRE_FIELDS(Unique, f(1, m.operand_id))
TOVELIN_WIRE_FIELDS(Range, f(1, m.start_id); f(2, m.stop_id); f(3, m.step_id))
TOVELIN_WIRE_FIELDS(GenArray, f(1, m.func_id); f(2, m.shape_ids))
TOVELIN_WIRE_FIELDS(GenDict, f(1, m.key_id); f(2, m.func_id))
TOVELIN_WIRE_FIELDS(ExprNode, f(1, m.latex); f(0, m.kind))
TOVELIN_WIRE_FIELDS(Expr, f(1, m.root_id); f(2, m.expr_nodes))
TOVELIN_WIRE_FIELDS(CategoryLabel, f(1, m.name); f(2, m.description); f(3, m.custom_latex))
TOVELIN_WIRE_FIELDS(Variants, f(1, m.variants))
TOVELIN_WIRE_FIELDS(KeyType, f(0, m.type))
TOVELIN_WIRE_FIELDS(DictType, f(1, m.key_types))
TOVELIN_WIRE_FIELDS(DictKeyExpr, f(1, m.inner))
TOVELIN_WIRE_FIELDS(TotalDict, f(0, m.spec))
TOVELIN_WIRE_FIELDS(PartialDict, f(0, m.spec))
TOVELIN_WIRE_FIELDS(DataTypeTuple, f(1, m.types))
TOVELIN_WIRE_FIELDS(DataType, f(0, m.dtype))
TOVELIN_WIRE_FIELDS(DecisionVarArrayRepr, f(1, m.shapes))
TOVELIN_WIRE_FIELDS(DecisionVar, f(1, m.name); f(2, m.description); f(3, m.custom_latex); f(4, m.kind); f(0, m.repr);
               f(7, m.lower_bound); f(8, m.upper_bound))
TOVELIN_WIRE_FIELDS(PlaceholderArrayRepr, f(1, m.ndim); f(2, m.shape_exprs); f(3, m.jagged))
TOVELIN_WIRE_FIELDS(Placeholder, f(1, m.name); f(2, m.description); f(3, m.custom_latex); f(4, m.dtype); f(0, m.repr))
TOVELIN_WIRE_FIELDS(NamedExpr, f(1, m.name); f(2, m.expr); f(3, m.description); f(4, m.custom_latex);
               f(5, m.save_in_vesk))
TOVELIN_WIRE_FIELDS(Parameter, f(0, m.var))
TOVELIN_WIRE_FIELDS(Namespace, f(1, m.parameters); f(2, m.cat_labels))
TOVELIN_WIRE_FIELDS(SimpleComparison, f(1, m.sense); f(2, m.left); f(3, m.right))
TOVELIN_WIRE_FIELDS(ComparisonFamily, f(1, m.domain); f(2, m.body))
TOVELIN_WIRE_FIELDS(Constraint, f(1, m.name); f(2, m.description); f(0, m.body))
TOVELIN_WIRE_FIELDS(ConstraintList, f(1, m.constraints))

//! One entry of the constraints map.
struct MapEntry {
    // An empty key is left out of the entry and reads back as the empty string.
    std::string key;
    // An empty list is left out too, and a missing value reads back as an empty list, so the key
    // itself survives.
    ConstraintList value;
};
// Protobuf sends a map as repeated entry messages with the key in field 1 and the value in field
// 2, so this table lets entries go through the ordinary message code.
TOVELIN_WIRE_FIELDS(MapEntry, f(1, m.key); f(2, m.value))

TOVELIN_WIRE_FIELDS(Problem, f(1, m.name); f(2, m.description); f(3, m.sense); f(4, m.ns); f(5, m.objective);
               f(6, m.constraints))
TOVELIN_WIRE_FIELDS(Message, f(1, m.version); f(2, m.problem))
#undef TOVELIN_WIRE_FIELDS

template <typename T>
concept MessageType = requires(const T& m) { fields(m, [](uint32_t, const auto&, auto...) {}); };

// ReadVisitor branches on this trait because a one-of answers to a range of numbers, while other
// fields answer to exactly one.
template <typename T>
struct IsOneOf : std::false_type {};
template <uint32_t First, typename... Ms>
struct IsOneOf<OneOf<First, Ms...>> : std::true_type {};

// Widening through int64_t keeps the sign: -1 becomes 0xFFFFFFFFFFFFFFFF and takes ten varint
// bytes. The reader keeps the low 32 bits and gets -1 back.
uint64_t enum_bits(int32_t v) { return static_cast<uint64_t>(static_cast<int64_t>(v)); }

using wire::delimited_len;
using wire::key_len;
using wire::varint_len;

// A field's C++ type chooses its wire treatment: one overload per type below.
// Numbers and booleans are taken by their exact type (std::same_as), so that a
// field of any other type converts to none of them and fails to compile.

// ---- lengths ------------------------------------------------------------------------------

template <MessageType M>
size_t body_len(const M& m);

//! Bytes of one value of a singular or repeated element, key included.
size_t value_len(uint32_t n, std::same_as<uint64_t> auto v) { return key_len(n) + varint_len(v); }
// A value of -1 in field 1 counts 1 key byte and 10 value bytes, 11 in all.
size_t value_len(uint32_t n, std::same_as<int32_t> auto v) { return key_len(n) + varint_len(enum_bits(v)); }
// Both 0 and 1 fit in one varint byte, so the value itself does not matter.
size_t value_len(uint32_t n, std::same_as<bool> auto) { return key_len(n) + 1; }
size_t value_len(uint32_t n, const std::string& v) { return delimited_len(n, v.size()); }
// Measures a nested message by recursing through body_len. A 3-byte body in field 2 takes 5 bytes:
// key, length, body. An empty body still takes 2, so a message that is set but empty stays visible
// on the wire.
template <MessageType M>
size_t value_len(uint32_t n, const M& m) {
    return delimited_len(n, body_len(m));
}

// Counts the payload only, without key or length prefix: {1, 300} gives 1 + 2 = 3. The writer
// needs this same number for the length prefix.
size_t packed_body_len(const std::vector<uint64_t>& v) {
    size_t n = 0;
    for (uint64_t x : v) n += varint_len(x);
    return n;
}
size_t packed_body_len(const std::vector<int32_t>& v) {
    size_t n = 0;
    for (int32_t x : v) n += varint_len(enum_bits(x));
    return n;
}

// Adds up the size of one message body, one call per table entry. Each presence test here has a
// twin in WriteVisitor, and both must change together, or the measured length no longer fits what
// is written.
struct LenVisitor {
    size_t total = 0;

    // Implicit presence: zero numbers, empty strings (map keys) and empty
    // constraint lists (map values) are left out.
    void operator()(uint32_t n, std::same_as<uint64_t> auto field) {
        if (field != 0) total += value_len(n, field);
    }
    void operator()(uint32_t n, std::same_as<int32_t> auto field) {
        if (field != 0) total += value_len(n, field);
    }
    void operator()(uint32_t n, const std::string& field) {
        if (!field.empty()) total += value_len(n, field);
    }
    void operator()(uint32_t n, const ConstraintList& field) {
        if (!field.constraints.empty()) total += value_len(n, field);
    }
    void operator()(uint32_t n, const ConstraintMap& field) {
        // The entry is written even when its key and value are both left out; it then has an empty
        // body. MapEntry owns its members, so key and list are copied for the measurement.
        for (const auto& [key, value] : field) total += value_len(n, MapEntry{key, value});
    }
    // The table's number is ignored, since field.number() supplies that of the member that is set.
    // Going straight to value_len skips the zero and empty tests, so a member holding 0 still
    // counts and the choice of member is not lost.
    template <uint32_t First, typename... Ms>
    void operator()(uint32_t, const OneOf<First, Ms...>& field) {
        // No member set writes nothing; every set member is written alike.
        std::visit(Overloaded{
                       [](std::monostate) {},
                       [&](const auto& member) { total += value_len(field.number(), member); },
                   },
                   field.value);
    }
    // Only presence matters here: an optional holding 0, false or an empty string is still
    // counted, which keeps it distinct from an unset one.
    template <typename T>
    void operator()(uint32_t n, const std::optional<T>& field) {
        if (field) total += value_len(n, *field);
    }
    //! Repeated numbers are packed; other repeated fields repeat their key.
    void operator()(uint32_t n, const std::vector<uint64_t>& field) {
        if (!field.empty()) total += delimited_len(n, packed_body_len(field));
    }
    void operator()(uint32_t n, const std::vector<int32_t>& field) {
        if (!field.empty()) total += delimited_len(n, packed_body_len(field));
    }
    // Takes vectors of strings and messages; for the two number types the non-template overloads
    // above win. Empty elements are counted as well, so the number of elements and their positions
    // survive a round trip.
    template <typename T>
    void operator()(uint32_t n, const std::vector<T>& field) {
        for (const T& v : field) total += value_len(n, v);
    }
    // The extra marker argument selects this overload even for numbers. With {1, 2, 3} in field 3,
    // each value brings its own key, giving 6 bytes where the packed form would take 5.
    template <typename T>
    void operator()(uint32_t n, const std::vector<T>& field, Unpacked) {
        for (const T& v : field) total += value_len(n, v);
    }
};

template <MessageType M>
size_t body_len(const M& m) {
    LenVisitor v;
    // The visitor is passed as a named object, so `fields` takes it by reference and the sum is
    // still there to read afterwards.
    fields(m, v);
    return v.total;
}

// ---- writing ------------------------------------------------------------------------------

template <MessageType M>
void write_body(const M& m, WireWriter& w);

void write_value(uint32_t n, std::same_as<uint64_t> auto v, WireWriter& w) { w.varint_field(n, v); }
void write_value(uint32_t n, std::same_as<int32_t> auto v, WireWriter& w) { w.varint_field(n, enum_bits(v)); }
void write_value(uint32_t n, std::same_as<bool> auto v, WireWriter& w) { w.varint_field(n, v ? 1 : 0); }
void write_value(uint32_t n, const std::string& v, WireWriter& w) { w.bytes_field(n, v); }
// The length stands before the body on the wire, so the nested message is measured before any of
// it is written.
template <MessageType M>
void write_value(uint32_t n, const M& m, WireWriter& w) {
    w.delimited_header(n, body_len(m));
    write_body(m, w);
}

//! Writes what LenVisitor measures, field for field.
struct WriteVisitor {
    // One writer is shared by the visitors of all nesting levels, so its position runs on through
    // nested bodies without a gap.
    WireWriter& w;

    void operator()(uint32_t n, std::same_as<uint64_t> auto field) {
        if (field != 0) write_value(n, field, w);
    }
    void operator()(uint32_t n, std::same_as<int32_t> auto field) {
        if (field != 0) write_value(n, field, w);
    }
    void operator()(uint32_t n, const std::string& field) {
        if (!field.empty()) write_value(n, field, w);
    }
    void operator()(uint32_t n, const ConstraintList& field) {
        if (!field.constraints.empty()) write_value(n, field, w);
    }
    void operator()(uint32_t n, const ConstraintMap& field) {
        // Entries follow the map's own iteration order, which therefore decides the byte order of
        // the output.
        for (const auto& [key, value] : field) write_value(n, MapEntry{key, value}, w);
    }
    template <uint32_t First, typename... Ms>
    void operator()(uint32_t, const OneOf<First, Ms...>& field) {
        std::visit(Overloaded{
                       [](std::monostate) {},
                       [&](const auto& member) { write_value(field.number(), member, w); },
                   },
                   field.value);
    }
    template <typename T>
    void operator()(uint32_t n, const std::optional<T>& field) {
        if (field) write_value(n, *field, w);
    }
    void operator()(uint32_t n, const std::vector<uint64_t>& field) {
        if (!field.empty()) w.packed_varints(n, std::span<const uint64_t>(field), packed_body_len(field));
    }
    void operator()(uint32_t n, const std::vector<int32_t>& field) {
        if (field.empty()) return;
        // packed_varints takes a span of uint64_t, so signed values are written by hand. Each must
        // go through enum_bits, as in packed_body_len, or the prefix would not match the payload.
        w.delimited_header(n, packed_body_len(field));
        for (int32_t v : field) w.varint(enum_bits(v));
    }
    template <typename T>
    void operator()(uint32_t n, const std::vector<T>& field) {
        for (const T& v : field) write_value(n, v, w);
    }
    template <typename T>
    void operator()(uint32_t n, const std::vector<T>& field, Unpacked) {
        for (const T& v : field) write_value(n, v, w);
    }
};

template <MessageType M>
void write_body(const M& m, WireWriter& w) {
    fields(m, WriteVisitor{w});
}

// ---- reading ------------------------------------------------------------------------------

using Status = Result<Unit, WireFailure>;

Status fail(std::string what) { return Err(WireFailure{std::move(what)}); }
// Keeps only the message text of a wire error, so callers deal with a single failure type.
Status from_wire(Result<Unit, wire::WireError> r) {
    if (r.ok()) return Unit{};
    return fail(std::move(r).error().message);
}

template <MessageType M>
Status merge_body(M& m, std::string_view body, uint32_t budget);

// A known field number with the wrong wire type ends the decode; it is not skipped the way an
// unknown number is.
Status expect(const WireField& f, WireType t) { return from_wire(wire::expect_type(f, t)); }

//! Reads one value from `f` into `out` (messages merge into it).
Status read_value(const WireField& f, std::same_as<uint64_t> auto& out, uint32_t) {
    // The unnamed last parameter is the nesting budget. Scalars do not use it, but share the
    // signature so that ReadVisitor can call read_value alike for every type.
    TOVELIN_TRY(expect(f, WireType::Varint));
    out = f.varint;
    return Unit{};
}
Status read_value(const WireField& f, std::same_as<int32_t> auto& out, uint32_t) {
    TOVELIN_TRY(expect(f, WireType::Varint));
    // Drops the upper 32 bits, which undoes the sign extension. A larger number is not refused:
    // 4294967295 also reads as -1.
    out = static_cast<int32_t>(static_cast<uint32_t>(f.varint));
    return Unit{};
}
Status read_value(const WireField& f, std::same_as<bool> auto& out, uint32_t) {
    TOVELIN_TRY(expect(f, WireType::Varint));
    // Any nonzero varint counts as true, not just 1.
    out = f.varint != 0;
    return Unit{};
}
Status read_value(const WireField& f, std::string& out, uint32_t) {
    TOVELIN_TRY(expect(f, WireType::LengthDelimited));
    // Checked before the assignment, so `out` keeps its old value when the bytes are refused. Map
    // keys and one-of strings pass through here as well.
    if (!wire::is_valid_utf8(f.bytes)) return fail("string is not valid UTF-8");
    out.assign(f.bytes);
    return Unit{};
}
// Merges into `out` without clearing it, so fields absent from these bytes keep what an earlier
// occurrence set. A body gets one level less than its parent: decoding with budget 1 admits a
// child message, which runs at 0 and may hold scalars but no message of its own.
template <MessageType M>
Status read_value(const WireField& f, M& out, uint32_t budget) {
    TOVELIN_TRY(expect(f, WireType::LengthDelimited));
    if (budget == 0) return fail("messages nested too deeply");
    TOVELIN_TRY(merge_body(out, f.bytes, budget - 1));
    return Unit{};
}

Status read_repeated_number(const WireField& f, std::vector<uint64_t>& out) {
    return from_wire(wire::read_repeated_varints(f, out));
}
Status read_repeated_number(const WireField& f, std::vector<int32_t>& out) {
    // The values are gathered as 64-bit numbers first, so a failed read adds nothing to `out`.
    std::vector<uint64_t> raw;
    TOVELIN_TRY(from_wire(wire::read_repeated_varints(f, raw)));
    for (uint64_t v : raw) out.push_back(static_cast<int32_t>(static_cast<uint32_t>(v)));
    return Unit{};
}

// Lives for one wire field and is offered the whole field table of the message. Its calls return
// nothing, so the outcome is left in two members: `matched` separates an unknown field from a
// known one, and `status` tells whether a known one could be read.
struct ReadVisitor {
    const WireField& f;
    uint32_t budget;
    bool matched = false;
    Status status = Unit{};

    // The defaulted marker lets this one template accept both call shapes of the tables. It
    // changes nothing on reading, because repeated numbers are accepted packed or not.
    template <typename T>
    void operator()(uint32_t n, T& field, Unpacked = {}) {
        if (matched) return;
        if constexpr (IsOneOf<T>::value) {
            // A one-of starting at 5 with two members claims the numbers 5 and 6.
            if (f.number < T::kFirst || f.number >= T::kFirst + T::kCount) return;
            matched = true;
            // The search starts at index 1 because alternative 0 is the empty state and has no
            // field number.
            status = read_member<T, 1>(field);
        } else {
            if (f.number != n) return;
            matched = true;
            status = read_field(field);
        }
    }

    // Turns the run-time field number into a compile-time variant index, trying one alternative
    // per recursion. With kFirst 5, number 6 fails at I = 1 and matches at I = 2, since 5 + 2 - 1
    // = 6.
    template <typename O, size_t I>
    Status read_member(O& oneof) {
        if constexpr (I >= std::variant_size_v<decltype(oneof.value)>) {
            // The range test in operator() keeps control from getting here as long as kCount
            // equals the number of alternatives after the empty one.
            throw InternalError("internal error: entered unreachable code: invalid one-of tag");
        } else {
            if (f.number != O::kFirst + I - 1) return read_member<O, I + 1>(oneof);
            using Member = std::variant_alternative_t<I, decltype(oneof.value)>;
            if (oneof.value.index() != I) {
                // Another member (or none) was set: start this one afresh.
                // Failing reads end the whole decode, so the lost member never shows.
                oneof.value.template emplace<I>(Member{});
            }
            return read_value(f, std::get<I>(oneof.value), budget);
        }
    }

    template <typename T>
    Status read_field(T& field) {
        return read_value(f, field, budget);
    }
    Status read_field(ConstraintMap& field) {
        // Reading into a new entry makes a repeated key replace the old list, where merging in
        // place would join the two. The entry uses up a nesting level of its own: with 99 left in
        // the Problem, the entry body is read with 98 and its list with 97.
        MapEntry entry;
        TOVELIN_TRY(read_value(f, entry, budget));
        field.insert_or_assign(std::move(entry.key), std::move(entry.value));
        return Unit{};
    }
    template <typename T>
    Status read_field(std::optional<T>& field) {
        // Created only when absent, so a second occurrence of a message field merges into the
        // first, while a scalar is simply overwritten.
        if (!field) field.emplace();
        return read_value(f, *field, budget);
    }
    Status read_field(std::vector<uint64_t>& field) { return read_repeated_number(f, field); }
    Status read_field(std::vector<int32_t>& field) { return read_repeated_number(f, field); }
    template <typename T>
    Status read_field(std::vector<T>& field) {
        // Each occurrence adds an element, which starts from its defaults. If its read fails, the
        // half-filled element stays in the vector, but `decode` then returns only the failure.
        field.emplace_back();
        return read_value(f, field.back(), budget);
    }
};

// Applies the wire fields to `m` one at a time, so they may come in any order and may repeat. An
// empty body is valid and leaves `m` as it was.
template <MessageType M>
Status merge_body(M& m, std::string_view body, uint32_t budget) {
    WireReader r(body);
    while (!r.at_end()) {
        auto next = r.next(budget);
        if (!next.ok()) return fail(std::move(next).error().message);
        // The visitor keeps a reference to this field, which lives in `next` until the end of the
        // iteration.
        const WireField& f = *next;
        ReadVisitor v{f, budget};
        fields(m, v);
        // An unknown field is dropped and not stored, so encoding the message again does not bring
        // it back.
        if (!v.matched) {
            if (budget == 0) return fail("unknown field in a message at the nesting limit");
            continue;
        }
        TOVELIN_TRY(std::move(v.status));
    }
    return Unit{};
}

}  // namespace

template <typename M>
size_t encoded_len(const M& m) {
    return body_len(m);
}

// Measures first, grows the string once and then fills the new part in place; what `out` already
// held stays in front.
template <typename M>
void encode_append(const M& m, std::string& out) {
    size_t len = body_len(m);
    size_t start = out.size();
    out.resize(start + len);
    // Taken after the resize, which may move the string's storage.
    auto* begin = reinterpret_cast<uint8_t*>(out.data()) + start;
    // The writer receives a start and no end, so the buffer must already have its full measured
    // length.
    WireWriter w(begin);
    write_body(m, w);
    if (w.position() != begin + len) throw InternalError("internal error: encoded length differs from the measured one");
}

// The caller gets either a complete message or a failure; a partly filled `m` is never returned.
template <typename M>
Result<M, WireFailure> decode(std::string_view bytes, uint32_t budget) {
    M m;
    TOVELIN_TRY(merge_body(m, bytes, budget));
    return m;
}

// The three templates are only declared in the header, so other source files can use them just for
// the types instantiated here. Another message type needs its own line below, or its callers fail
// to link.
#define TOVELIN_INSTANTIATE(M)                                  \
    template size_t encoded_len<M>(const M&);                   \
    template void encode_append<M>(const M&, std::string&);     \
    template Result<M, WireFailure> decode<M>(std::string_view, uint32_t);
TOVELIN_INSTANTIATE(Message)
TOVELIN_INSTANTIATE(Problem)
TOVELIN_INSTANTIATE(Namespace)
TOVELIN_INSTANTIATE(Parameter)
TOVELIN_INSTANTIATE(DataType)
TOVELIN_INSTANTIATE(KeyType)
TOVELIN_INSTANTIATE(Constraint)
TOVELIN_INSTANTIATE(Expr)
TOVELIN_INSTANTIATE(ExprNode)
TOVELIN_INSTANTIATE(NamedExpr)
TOVELIN_INSTANTIATE(TensorFold)
TOVELIN_INSTANTIATE(FVar)
TOVELIN_INSTANTIATE(Placeholder)
#undef TOVELIN_INSTANTIATE

}  // namespace tovelin::protobuf
