// compiler/ir/ir_node.h - identifiers, node kinds and the fixed-size node record of the IR.
//
// A node is 24 bytes: kind, operator and one auxiliary byte, then five 32-bit
// words whose meaning depends on the kind (children, ranges of the shared child
// buffer, side-table ids, immediates). The node kinds are listed once, in
// TOVELIN_IR_NODE_KINDS, with the words each kind uses; the table drives
// normalisation, equality, hashing, free-depth computation and the dump.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace tovelin::compiler::ir {

using NodeId = uint32_t;
using SideId = uint32_t;
using OccurrenceId = uint32_t;
using SpanId = uint32_t;

//! Marks an absent optional child (the parts of a Slice).
inline constexpr NodeId NO_NODE = 0xFFFFFFFFu;

//! `len` consecutive entries of a child buffer from `start`; the empty range is (0, 0).
struct ChildRange {
    uint32_t start = 0;
    uint32_t len = 0;
    friend bool operator==(ChildRange, ChildRange) = default;
};

// X(Kind, used words (bit i = word i+1), child words, range start word (0: none), op used, aux used)
// "Used" words take part in identity; "child" words hold NodeIds. A range's
// start word is followed by its length word; both are listed as used.
#define TOVELIN_IR_NODE_KINDS(X)                          \
    X(Literal, 0b11110, 0b00000, 0, false, false)         \
    X(FVar, 0b00001, 0b00000, 0, false, false)            \
    X(BVar, 0b00011, 0b00000, 0, false, false)            \
    X(Tuple, 0b00011, 0b00000, 1, false, false)           \
    X(List, 0b00111, 0b00000, 2, false, false)            \
    X(Dict, 0b00011, 0b00000, 1, false, false)            \
    X(Slice, 0b00111, 0b00111, 0, false, false)           \
    X(Subscript, 0b01111, 0b00001, 3, false, false)       \
    X(Lam, 0b01111, 0b00001, 0, false, false)             \
    X(App, 0b00011, 0b00011, 0, false, false)             \
    X(IterCategoryLabels, 0b00001, 0b00000, 0, false, false) \
    X(CategoryLabelCount, 0b00001, 0b00000, 0, false, false) \
    X(ShapeQuery, 0b01111, 0b00001, 0, false, false)      \
    X(UnaryNumericScalar, 0b00001, 0b00001, 0, true, true) \
    X(UnaryNumeric, 0b00011, 0b00001, 0, true, false)     \
    X(UnaryLogical, 0b00011, 0b00001, 0, false, false)    \
    X(BinaryNumericScalar, 0b00011, 0b00011, 0, true, false) \
    X(BinaryNumeric, 0b00111, 0b00011, 0, true, false)    \
    X(BinaryLogical, 0b00111, 0b00011, 0, true, false)    \
    X(Compare, 0b00111, 0b00011, 0, true, false)          \
    X(NumericFold, 0b00011, 0b00001, 0, true, false)      \
    X(FoldTensorLike, 0b00011, 0b00001, 0, true, false)   \
    X(Map, 0b00111, 0b00011, 0, false, false)             \
    X(Filter, 0b00111, 0b00011, 0, false, false)          \
    X(FlatMap, 0b00111, 0b00011, 0, false, false)         \
    X(Roll, 0b01111, 0b00011, 0, false, false)            \
    X(Rows, 0b00011, 0b00001, 0, false, false)            \
    X(Indices, 0b00011, 0b00001, 0, false, false)         \
    X(Enumerate, 0b00011, 0b00001, 0, false, false)       \
    X(NDEnumerate, 0b00011, 0b00001, 0, false, false)     \
    X(ToStream, 0b00011, 0b00001, 0, false, false)        \
    X(Unique, 0b00011, 0b00001, 0, false, false)          \
    X(DictOp, 0b00001, 0b00001, 0, true, false)           \
    X(GenArray, 0b00111, 0b00001, 2, false, false)        \
    X(GenDict, 0b00111, 0b00011, 0, false, false)         \
    X(RangeTo, 0b00001, 0b00001, 0, false, false)         \
    X(RangeFromTo, 0b00011, 0b00011, 0, false, false)     \
    X(RangeFromToStep, 0b00111, 0b00111, 0, false, false)

enum class IrNodeKind : uint8_t {
#define TOVELIN_IR_KIND_ENUM(name, ...) name,
    TOVELIN_IR_NODE_KINDS(TOVELIN_IR_KIND_ENUM)
#undef TOVELIN_IR_KIND_ENUM
};

inline constexpr size_t kIrNodeKindCount = 0
#define TOVELIN_IR_KIND_COUNT(...) +1
    TOVELIN_IR_NODE_KINDS(TOVELIN_IR_KIND_COUNT)
#undef TOVELIN_IR_KIND_COUNT
    ;

//! The literal kinds a Literal node stores in the low byte of w2.
enum class IrLiteralKind : uint8_t { Integer = 0, Float = 1, Bool = 2, String = 3 };

//! What the kind table says about one kind.
struct IrKindInfo {
    std::string_view name;
    uint8_t used_words;   //!< bit i: word i+1 takes part in identity
    uint8_t child_words;  //!< bit i: word i+1 holds a NodeId
    uint8_t range_word;   //!< 1-based word holding a range start (length in the next word), 0 for none
    bool uses_op;
    bool uses_aux;
};

inline constexpr std::array<IrKindInfo, kIrNodeKindCount> kIrKindInfo = {{
#define TOVELIN_IR_KIND_INFO(name, used, child, range, op, aux) {#name, used, child, range, op, aux},
    TOVELIN_IR_NODE_KINDS(TOVELIN_IR_KIND_INFO)
#undef TOVELIN_IR_KIND_INFO
}};

inline const IrKindInfo& kind_info(IrNodeKind k) { return kIrKindInfo[static_cast<size_t>(k)]; }
inline std::string_view kind_name(IrNodeKind k) { return kind_info(k).name; }

//! One node record. Words a kind does not use are kept at 0 (see normalized()).
struct IrNode {
    IrNodeKind kind = IrNodeKind::Literal;
    uint8_t op = 0;
    uint8_t aux = 0;
    uint8_t reserved = 0;
    std::array<uint32_t, 5> w{};  //!< w[0] is w1 ... w[4] is w5

    uint32_t w1() const { return w[0]; }
    uint32_t w2() const { return w[1]; }
    uint32_t w3() const { return w[2]; }
    uint32_t w4() const { return w[3]; }
    uint32_t w5() const { return w[4]; }

    //! Literal nodes: the literal kind and, for Bool, its value.
    IrLiteralKind literal_kind() const { return static_cast<IrLiteralKind>(w[1] & 0xff); }
    bool literal_bool() const { return ((w[1] >> 8) & 0xff) != 0; }
    //! The 64-bit payload of Integer and Float literals (w4 low half, w5 high half).
    uint64_t literal_bits() const { return static_cast<uint64_t>(w[3]) | (static_cast<uint64_t>(w[4]) << 32); }
    int64_t literal_int() const { return static_cast<int64_t>(literal_bits()); }
    double literal_float() const;

    //! The record with every word, operator and auxiliary byte that the kind
    //! does not use set to 0 (the axis of a Roll or ShapeQuery counts only when
    //! given), so that equal nodes are equal word for word.
    IrNode normalized() const;
};
static_assert(sizeof(IrNode) == 24, "IR nodes are 24-byte records");

//! Node identity: kind and used fields; Float literals compare as IEEE numbers
//! (0.0 equals -0.0, NaN equals nothing). Both nodes must be normalized.
bool same_node(const IrNode& a, const IrNode& b);
//! Agrees with same_node; a Float literal hashes the bits of (0.0 + value).
uint64_t node_hash(const IrNode& n);

IrNode literal_int_node(int64_t v);
IrNode literal_float_node(double v);
IrNode literal_bool_node(bool v);
IrNode literal_string_node(SideId string_id);

}  // namespace tovelin::compiler::ir
