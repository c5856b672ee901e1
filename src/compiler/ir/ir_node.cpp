// compiler/ir/ir_node.cpp - normalisation, identity and hashing of node records.
#include "compiler/ir/ir_node.h"

#include <bit>
#include <cstring>

#include "common/hash.h"

namespace tovelin::compiler::ir {

// Gives node records one canonical form, and an equality and a hash that rely on it. Clearing what
// a kind does not use makes a byte comparison enough for identity, except that Float literals
// compare as numbers. The literal constructors at the end build records already in this form.
// Equality and hash must change together, since equal nodes with different hashes would be stored
// twice.
double IrNode::literal_float() const { return std::bit_cast<double>(literal_bits()); }

IrNode IrNode::normalized() const {
    const IrKindInfo& info = kind_info(kind);
    // Starts from a zeroed record and copies what the table names, so `reserved` ends up 0 as
    // well.
    IrNode n;
    n.kind = kind;
    if (info.uses_op) n.op = op;
    if (info.uses_aux) n.aux = aux;
    for (size_t i = 0; i < 5; ++i) {
        if (info.used_words & (1u << i)) n.w[i] = w[i];
    }
    if (kind == IrNodeKind::Literal) {
        switch (literal_kind()) {
            case IrLiteralKind::Integer:
            case IrLiteralKind::Float: n.w[1] &= 0xff; n.w[2] = 0; break;
            case IrLiteralKind::Bool: n.w[1] &= 0xffff; n.w[2] = n.w[3] = n.w[4] = 0; break;
            case IrLiteralKind::String: n.w[1] &= 0xff; n.w[3] = n.w[4] = 0; break;
        }
    }
    // The axis of a Roll or a ShapeQuery counts only when one is given.
    if ((kind == IrNodeKind::ShapeQuery || kind == IrNodeKind::Roll) && n.w[2] != 1) n.w[3] = 0;
    return n;
}

bool same_node(const IrNode& a, const IrNode& b) {
    if (a.kind == IrNodeKind::Literal && b.kind == IrNodeKind::Literal &&
        a.literal_kind() == IrLiteralKind::Float && b.literal_kind() == IrLiteralKind::Float) {
        // NaN matches no stored node, so a NaN literal gets a new id each time it is interned.
        return a.literal_float() == b.literal_float();
    }
    // The record has no padding, so the bytes compared are exactly its fields.
    return std::memcmp(&a, &b, sizeof(IrNode)) == 0;
}

uint64_t node_hash(const IrNode& n) {
    uint64_t head = static_cast<uint64_t>(n.kind) | (static_cast<uint64_t>(n.op) << 8) |
                    (static_cast<uint64_t>(n.aux) << 16);
    FxHasher h;
    h.add_u64(head | (static_cast<uint64_t>(n.w[0]) << 32));
    if (n.kind == IrNodeKind::Literal && n.literal_kind() == IrLiteralKind::Float) {
        h.add_u64(n.w[1]);
        // Adding 0.0 turns -0.0 into 0.0, so the two zeros, equal in same_node, also hash alike.
        h.add_u64(std::bit_cast<uint64_t>(n.literal_float() + 0.0));
    } else {
        h.add_u64(static_cast<uint64_t>(n.w[1]) | (static_cast<uint64_t>(n.w[2]) << 32));
        h.add_u64(static_cast<uint64_t>(n.w[3]) | (static_cast<uint64_t>(n.w[4]) << 32));
    }
    return h.finish();
}

namespace {
IrNode literal_node(IrLiteralKind kind) {
    IrNode n;
    n.kind = IrNodeKind::Literal;
    n.w[1] = static_cast<uint32_t>(kind);
    return n;
}
void set_bits(IrNode& n, uint64_t bits) {
    // The value -1 stores 0xFFFFFFFF in both words.
    n.w[3] = static_cast<uint32_t>(bits);
    n.w[4] = static_cast<uint32_t>(bits >> 32);
}
}  // namespace

IrNode literal_int_node(int64_t v) {
    IrNode n = literal_node(IrLiteralKind::Integer);
    set_bits(n, static_cast<uint64_t>(v));
    return n;
}

IrNode literal_float_node(double v) {
    IrNode n = literal_node(IrLiteralKind::Float);
    set_bits(n, std::bit_cast<uint64_t>(v));
    return n;
}

IrNode literal_bool_node(bool v) {
    IrNode n = literal_node(IrLiteralKind::Bool);
    // The value sits above the kind byte: true is 0x102, false is 0x002.
    n.w[1] |= (v ? 1u : 0u) << 8;
    return n;
}

IrNode literal_string_node(SideId string_id) {
    IrNode n = literal_node(IrLiteralKind::String);
    n.w[2] = string_id;
    return n;
}

}  // namespace tovelin::compiler::ir
