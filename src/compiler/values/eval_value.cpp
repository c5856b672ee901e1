// compiler/values/eval_value.cpp - construction of values and the words that name their kinds.
#include "compiler/values/eval_value.h"

#include "common/hash.h"
#include "compiler/values/number_ops.h"

namespace tovelin::compiler {

EvalValue::EvalValue(Node node) : m_node(std::move(node)) {}
EvalValue::EvalValue(const EvalValue&) = default;

namespace {

using Node = EvalValue::Node;

//! The node moved out of `from`: numbers, truth values and functions (most of
//! the values that pass through the evaluator) are built in place without
//! the variant's generic dispatch.
Node moved_node(Node& from) noexcept {
    if (const auto* c = std::get_if<EvalValue::Constant>(&from)) return Node(std::in_place_type<EvalValue::Constant>, *c);
    if (auto* f = std::get_if<EvalValue::Function>(&from)) {
        return Node(std::in_place_type<EvalValue::Function>, std::move(*f));
    }
    if (const auto* b = std::get_if<EvalValue::Bool>(&from)) return Node(std::in_place_type<EvalValue::Bool>, *b);
    return std::move(from);
}

//! Takes nested tuples apart with a work list, one level at a time.
[[gnu::noinline]] void release_tuple_items(std::vector<EvalValue>& items) {
    std::vector<EvalValue> pending = std::move(items);
    while (!pending.empty()) {
        EvalValue last = std::move(pending.back());
        pending.pop_back();
        if (last.get_if<EvalValue::Tuple>() == nullptr) continue;
        Node node = std::move(last).take_node();
        auto& inner = std::get<EvalValue::Tuple>(node).items;
        for (EvalValue& item : inner) pending.push_back(std::move(item));
        inner.clear();
    }
}

}  // namespace

EvalValue::EvalValue(EvalValue&& other) noexcept : m_node(moved_node(other.m_node)) {}
EvalValue& EvalValue::operator=(const EvalValue&) = default;
EvalValue& EvalValue::operator=(EvalValue&& other) noexcept {
    // A number or a truth value over one of its kind is a plain copy.
    if (const auto* c = std::get_if<Constant>(&other.m_node)) {
        if (auto* mine = std::get_if<Constant>(&m_node)) {
            *mine = *c;
            return *this;
        }
    } else if (const auto* b = std::get_if<Bool>(&other.m_node)) {
        if (auto* mine = std::get_if<Bool>(&m_node)) {
            *mine = *b;
            return *this;
        }
    }
    m_node = std::move(other.m_node);
    return *this;
}
// Instance data can nest tuples thousands deep; take them apart with a work
// list so that dropping such a value never recurses once per level.
EvalValue::~EvalValue() {
    auto* tuple = std::get_if<Tuple>(&m_node);
    if (tuple != nullptr && !tuple->items.empty()) [[unlikely]] release_tuple_items(tuple->items);
}

std::string EvalValue::kind_name() const {
    return std::visit(
        [](const auto& v) -> std::string {
            using V = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<V, Constant>) {
                return number_type_name(v.value);
            } else if constexpr (std::is_same_v<V, Bool>) {
                return "boolean";
            } else if constexpr (std::is_same_v<V, Lam>) {
                return "lambda";
            } else if constexpr (std::is_same_v<V, String>) {
                return "string";
            } else if constexpr (std::is_same_v<V, Tuple>) {
                return "tuple";
            } else if constexpr (std::is_same_v<V, Dict>) {
                return "dict";
            } else if constexpr (std::is_same_v<V, Comparison>) {
                return "comparison";
            } else if constexpr (std::is_same_v<V, Tensor>) {
                return "tensor";
            } else if constexpr (std::is_same_v<V, JaggedArray>) {
                return "jagged array";
            } else if constexpr (std::is_same_v<V, Function>) {
                return "function of decision variable";
            } else if constexpr (std::is_same_v<V, Slice>) {
                return "slice";
            } else if constexpr (std::is_same_v<V, Stream>) {
                return "stream";
            } else if constexpr (std::is_same_v<V, Option>) {
                return "option";
            } else if constexpr (std::is_same_v<V, Neutral>) {
                return v.term.describe();
            } else {
                return "error";
            }
        },
        m_node);
}

std::string NeutralTerm::describe() const {
    using T = NeutralTerm;
    return std::visit(
        [](const auto& v) -> std::string {
            using V = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<V, T::QuotedVar>) {
                return "quoted var(" + std::to_string(v.level) + ")";
            } else if constexpr (std::is_same_v<V, T::Application>) {
                return "function application";
            } else if constexpr (std::is_same_v<V, T::ShapeOp>) {
                return "<neutral shape op>";
            } else if constexpr (std::is_same_v<V, T::UnaryNumeric>) {
                return "<neutral unary numeric op>";
            } else if constexpr (std::is_same_v<V, T::UnaryLogical>) {
                return "logical expression";
            } else if constexpr (std::is_same_v<V, T::BinaryNumeric>) {
                return "arithmetic function";
            } else if constexpr (std::is_same_v<V, T::BinaryLogical>) {
                return "logical operation";
            } else if constexpr (std::is_same_v<V, T::StreamSetOp>) {
                return "stream operation";
            } else if constexpr (std::is_same_v<V, T::Comparison>) {
                return "comparison";
            } else if constexpr (std::is_same_v<V, T::NumericFold>) {
                return "numeric fold";
            } else if constexpr (std::is_same_v<V, T::TensorFold>) {
                return "tensor fold";
            } else if constexpr (std::is_same_v<V, T::Map>) {
                return "map operation";
            } else if constexpr (std::is_same_v<V, T::Subscript>) {
                return "subscript";
            } else if constexpr (std::is_same_v<V, T::DictOp>) {
                return "dict operation";
            } else if constexpr (std::is_same_v<V, T::Roll> || std::is_same_v<V, T::Rows> ||
                                 std::is_same_v<V, T::NDEnumerate>) {
                return "tensor";
            } else {
                // Filter, FlatMap, Indices, Enumerate, ToStream and Unique name their result.
                return "stream";
            }
        },
        term);
}

namespace {

void take(NeutralBox& box, std::vector<NeutralBox>& out) {
    if (box && box.use_count() == 1) out.push_back(std::move(box));
}

void take(NeutralPair& pair, std::vector<NeutralBox>& out) {
    std::visit(
        [&](auto& p) {
            using P = std::decay_t<decltype(p)>;
            if constexpr (std::is_same_v<P, NeutralPair::NeutralLeft>) {
                take(p.lhs, out);
            } else if constexpr (std::is_same_v<P, NeutralPair::NeutralRight>) {
                take(p.rhs, out);
            } else {
                take(p.lhs, out);
                take(p.rhs, out);
            }
        },
        pair.pair);
}

//! Moves the neutral operands that only `t` holds onto `out`.
void take_children(NeutralTerm& t, std::vector<NeutralBox>& out) {
    std::visit(
        [&](auto& v) {
            using X = std::decay_t<decltype(v)>;
            if constexpr (requires { v.operands; }) {
                take(v.operands, out);
            } else if constexpr (requires { v.operand; }) {
                take(v.operand, out);
            } else if constexpr (std::is_same_v<X, NeutralTerm::Application>) {
                take(v.function, out);
            } else if constexpr (std::is_same_v<X, NeutralTerm::BinaryLogical>) {
                take(v.lhs, out);
            }
        },
        t.term);
}

}  // namespace

NeutralTerm::NeutralTerm(const NeutralTerm&) = default;
NeutralTerm::NeutralTerm(NeutralTerm&&) noexcept = default;
NeutralTerm& NeutralTerm::operator=(const NeutralTerm&) = default;
NeutralTerm& NeutralTerm::operator=(NeutralTerm&&) noexcept = default;

NeutralTerm::~NeutralTerm() {
    std::vector<NeutralBox> pending;
    take_children(*this, pending);
    while (!pending.empty()) {
        NeutralBox next = std::move(pending.back());
        pending.pop_back();
        // The last holder: empty the term before it goes, so that its own destructor stays shallow.
        if (next.use_count() == 1) take_children(const_cast<NeutralTerm&>(*next), pending);
    }
}

size_t DictKeyHash::operator()(const DictKey& k) const {
    FxHasher h;
    h.add_u64(k.size());
    for (const auto& part : k) {
        if (const auto* i = std::get_if<int64_t>(&part)) {
            h.add_u64(0);
            h.add_u64(static_cast<uint64_t>(*i));
        } else {
            h.add_u64(1);
            h.add_str(std::get<std::string>(part));
        }
    }
    return h.finish();
}

}  // namespace tovelin::compiler
