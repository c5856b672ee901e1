// compiler/values/eval_value.cpp - construction of values and the words that name their kinds.
#include "compiler/values/eval_value.h"

#include "common/hash.h"
#include "common/visit.h"
#include "compiler/values/number_ops.h"

namespace tovelin::compiler {

// Builds, moves, names and destroys evaluator values and neutral terms, and hashes dictionary
// keys. Both destructors replace recursion with a work list on the heap: a value hands its tuple
// items to release_tuple_items, while a term gathers its operands through take_children and take.
// A shared operand is taken apart only by its last holder, which a use count of one shows. The
// moves matter to this scheme, because a moved-from tuple or box is empty and its destructor then
// finds nothing to do.
EvalValue::EvalValue(Node node) : m_node(std::move(node)) {}
EvalValue::EvalValue(const EvalValue&) = default;

namespace {

using Node = EvalValue::Node;

//! The node moved out of `from`: numbers, truth values and functions (most of
//! the values that pass through the evaluator) are built in place without
//! the variant's generic dispatch.
Node moved_node(Node& from) noexcept {
    // The source keeps its kind in each branch: a number or truth value stays as it was, and
    // another payload is left in its moved-from state.
    if (const auto* c = std::get_if<EvalValue::Constant>(&from)) return Node(std::in_place_type<EvalValue::Constant>, *c);
    if (auto* f = std::get_if<EvalValue::Function>(&from)) {
        return Node(std::in_place_type<EvalValue::Function>, std::move(*f));
    }
    if (const auto* b = std::get_if<EvalValue::Bool>(&from)) return Node(std::in_place_type<EvalValue::Bool>, *b);
    return std::move(from);
}

//! Takes nested tuples apart with a work list, one level at a time.
[[gnu::noinline]] void release_tuple_items(std::vector<EvalValue>& items) {
    // Moving the vector leaves the caller's tuple empty, so nothing remains in it to be destroyed
    // level by level.
    std::vector<EvalValue> pending = std::move(items);
    while (!pending.empty()) {
        // The item leaves the list before its children are pushed, since a push may reallocate the
        // vector. It is destroyed at the end of this turn.
        EvalValue last = std::move(pending.back());
        pending.pop_back();
        if (last.get_if<EvalValue::Tuple>() == nullptr) continue;
        // Taking the node leaves a tuple without items in `last`, so its destructor does not start
        // another release.
        Node node = std::move(last).take_node();
        auto& inner = std::get<EvalValue::Tuple>(node).items;
        // For ((1, 2), 3) the list starts as (1, 2) and 3. The 3 is dropped first, then (1, 2) is
        // replaced by 1 and 2, which are dropped in turn.
        for (EvalValue& item : inner) pending.push_back(std::move(item));
        // These items are moved-from, so a nested tuple among them is already empty and clearing
        // goes no deeper.
        inner.clear();
    }
}

}  // namespace

EvalValue::EvalValue(EvalValue&& other) noexcept : m_node(moved_node(other.m_node)) {}
EvalValue& EvalValue::operator=(const EvalValue&) = default;
EvalValue& EvalValue::operator=(EvalValue&& other) noexcept {
    // A number or a truth value over one of its kind is a plain copy.
    if (const auto* c = std::get_if<Constant>(&other.m_node)) {
        // When the kinds differ, control falls through to the variant's own assignment, which can
        // change the alternative.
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
    // Items of an overwritten tuple are destroyed as values of their own, so deeper levels still
    // go through the work list.
    m_node = std::move(other.m_node);
    return *this;
}
// Instance data can nest tuples thousands deep; take them apart with a work
// list so that dropping such a value never recurses once per level.
EvalValue::~EvalValue() {
    auto* tuple = std::get_if<Tuple>(&m_node);
    // An empty or moved-from tuple needs no work list, which also ends the chain of destructor
    // calls started by the release itself.
    if (tuple != nullptr && !tuple->items.empty()) [[unlikely]] release_tuple_items(tuple->items);
}

std::string EvalValue::kind_name() const {
    using Word = std::string;
    // Only a number and a neutral term choose their word by content. The visit has no catch-all
    // case, so a kind added to the list needs a word here before this compiles.
    return visit_value(m_node, Overloaded{
                                   [](const Constant& v) -> Word { return number_type_name(v.value); },
                                   [](const Bool&) -> Word { return "boolean"; },
                                   [](const Lam&) -> Word { return "lambda"; },
                                   [](const String&) -> Word { return "string"; },
                                   [](const Tuple&) -> Word { return "tuple"; },
                                   [](const Dict&) -> Word { return "dict"; },
                                   [](const Comparison&) -> Word { return "comparison"; },
                                   [](const Tensor&) -> Word { return "tensor"; },
                                   [](const JaggedArray&) -> Word { return "jagged array"; },
                                   [](const Function&) -> Word { return "function of decision variable"; },
                                   [](const Slice&) -> Word { return "slice"; },
                                   [](const Stream&) -> Word { return "stream"; },
                                   [](const Option&) -> Word { return "option"; },
                                   [](const Neutral& v) -> Word { return v.term.describe(); },
                                   [](const Error&) -> Word { return "error"; },
                               });
}

std::string NeutralTerm::describe() const {
    using T = NeutralTerm;
    using Word = std::string;
    // Different terms can give the same word, as Roll and Rows both give "tensor", so the text
    // cannot be used to tell terms apart.
    return visit_neutral(
        term, Overloaded{
                  [](const T::QuotedVar& v) -> Word { return "quoted var(" + std::to_string(v.level) + ")"; },
                  [](const T::Application&) -> Word { return "function application"; },
                  [](const T::ShapeOp&) -> Word { return "<neutral shape op>"; },
                  [](const T::UnaryNumeric&) -> Word { return "<neutral unary numeric op>"; },
                  [](const T::UnaryLogical&) -> Word { return "logical expression"; },
                  [](const T::BinaryNumeric&) -> Word { return "arithmetic function"; },
                  [](const T::BinaryLogical&) -> Word { return "logical operation"; },
                  [](const T::StreamSetOp&) -> Word { return "stream operation"; },
                  [](const T::Comparison&) -> Word { return "comparison"; },
                  [](const T::NumericFold&) -> Word { return "numeric fold"; },
                  [](const T::TensorFold&) -> Word { return "tensor fold"; },
                  [](const T::Map&) -> Word { return "map operation"; },
                  [](const T::Subscript&) -> Word { return "subscript"; },
                  [](const T::DictOp&) -> Word { return "dict operation"; },
                  []<typename V>(const V&) -> Word requires OneOf<V, T::Roll, T::Rows, T::NDEnumerate> {
                      return "tensor";
                  },
                  // These name their result.
                  []<typename V>(const V&) -> Word
                      requires OneOf<V, T::Filter, T::FlatMap, T::Indices, T::Enumerate, T::ToStream, T::Unique>
                  { return "stream"; },
              });
}

namespace {

// A null box or one with other holders stays where it is. A box that moves out is left null, so
// the term that held it has nothing to release there.
void take(NeutralBox& box, std::vector<NeutralBox>& out) {
    if (box && box.use_count() == 1) out.push_back(std::move(box));
}

void take(NeutralPair& pair, std::vector<NeutralBox>& out) {
    // Only the neutral sides are collected; a side that is a value is released by its own box.
    std::visit(Overloaded{
                   [&](NeutralPair::NeutralLeft& p) { take(p.lhs, out); },
                   [&](NeutralPair::NeutralRight& p) { take(p.rhs, out); },
                   [&](NeutralPair::NeutralBoth& p) {
                       take(p.lhs, out);
                       take(p.rhs, out);
                   },
               },
               pair.pair);
}

//! Moves the neutral operands that only `t` holds onto `out`.
void take_children(NeutralTerm& t, std::vector<NeutralBox>& out) {
    using T = NeutralTerm;
    // The argument of an Application and the right side of a BinaryLogical are value boxes, so
    // they are not collected either.
    visit_neutral(
        t.term,
        Overloaded{
            // No neutral operand: a subscript's body and subscripts are values.
            []<typename V>(V&) requires OneOf<V, T::QuotedVar, T::Subscript> {},
            [&](T::Application& v) { take(v.function, out); },
            [&](T::BinaryLogical& v) { take(v.lhs, out); },
            [&]<typename V>(V& v)
                requires OneOf<V, T::BinaryNumeric, T::StreamSetOp, T::Comparison, T::Map, T::Roll, T::Filter, T::FlatMap>
            { take(v.operands, out); },
            [&]<typename V>(V& v)
                requires OneOf<V, T::ShapeOp, T::UnaryNumeric, T::UnaryLogical, T::NumericFold, T::TensorFold, T::Rows,
                               T::Indices, T::Enumerate, T::NDEnumerate, T::ToStream, T::Unique, T::DictOp>
            { take(v.operand, out); },
        });
}

}  // namespace

// A copy shares the operands and raises their use counts, so destroying one copy leaves the
// operands to the other.
NeutralTerm::NeutralTerm(const NeutralTerm&) = default;
// The declared destructor suppresses implicit moves. Without these declarations a move would copy
// and raise use counts.
NeutralTerm::NeutralTerm(NeutralTerm&&) noexcept = default;
NeutralTerm& NeutralTerm::operator=(const NeutralTerm&) = default;
NeutralTerm& NeutralTerm::operator=(NeutralTerm&&) noexcept = default;

NeutralTerm::~NeutralTerm() {
    std::vector<NeutralBox> pending;
    // For (a + b) + c with unshared operands, this collects a + b and c. The loop drops c, then
    // empties a + b into the list before that term dies.
    take_children(*this, pending);
    while (!pending.empty()) {
        NeutralBox next = std::move(pending.back());
        pending.pop_back();
        // The last holder: empty the term before it goes, so that its own destructor stays shallow.
        if (next.use_count() == 1) take_children(const_cast<NeutralTerm&>(*next), pending);
    }
}

// Equal keys must hash alike, so only the length and the parts in order go in. The key (7, "a")
// feeds 2, 0, 7, 1 and "a".
size_t DictKeyHash::operator()(const DictKey& k) const {
    FxHasher h;
    h.add_u64(k.size());
    for (const auto& part : k) {
        if (const auto* i = std::get_if<int64_t>(&part)) {
            // The tag keeps an integer part distinct from a string part in the hashed sequence.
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
