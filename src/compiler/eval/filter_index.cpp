#include "compiler/eval/filter_index.h"

#include <algorithm>
#include <unordered_map>
#include <utility>
#include <vector>

#include "common/interrupt.h"
#include "compiler/eval/eval.h"
#include "compiler/values/pattern_binding.h"
#include "compiler/values/value_collection.h"
#include "compiler/values/value_conversions.h"

namespace tovelin::compiler {
namespace {

using ir::IrNode;
using ir::IrNodeKind;
using ir::NodeId;
using ir::OccurrenceId;

//! Sources longer than this are scanned: the index keeps every element.
constexpr size_t kMaxIndexedElements = size_t{1} << 23;
//! Building an index evaluates keys, which may hold keyed filters of their
//! own; past this nesting the inner ones are scanned.
constexpr uint32_t kMaxNestedBuilds = 4;
thread_local uint32_t t_nested_builds = 0;

//! A source's elements grouped by key: `positions` lists the element
//! positions ordered by (key, position); `keys[i]` is the key of `positions[i]`.
struct FilterIndex {
    bool usable = false;
    std::vector<EvalValue> elements;
    std::vector<int64_t> keys;
    std::vector<uint32_t> positions;
};

//! The integer that a scalar comparison reads from `v` (a constant, a constant
//! function, a 0-dimensional array of one); nothing for any other value.
std::optional<int64_t> integer_of(const EvalValue& v) {
    Result<model::Number, CompilerError> n = into_operand(v);
    if (!n.ok() || !n->is_integer()) return std::nullopt;
    return n->as_integer();
}

//! The elements of one group, in source order.
class GroupIter final : public model::ValueIter<EvalValue> {
public:
    GroupIter(std::shared_ptr<const FilterIndex> index, size_t begin, size_t end)
        : m_index(std::move(index)), m_next(begin), m_end(end) {}
    std::optional<EvalValue> next() override {
        if (m_next == m_end) return std::nullopt;
        poll_interrupt();
        return m_index->elements[m_index->positions[m_next++]];
    }
    model::SizeHint size_hint() const override { return {m_end - m_next, m_end - m_next}; }
    uint64_t advance_by(uint64_t n) override {
        const uint64_t step = std::min<uint64_t>(n, m_end - m_next);
        m_next += step;
        return n - step;
    }
    model::IterPtr<EvalValue> clone_box() const override { return std::make_unique<GroupIter>(*this); }

private:
    std::shared_ptr<const FilterIndex> m_index;
    size_t m_next;
    size_t m_end;
};

struct Occurrences {
    OccurrenceId source;
    OccurrenceId key;
};

Occurrences filter_occurrences(const ir::IrModule& m, const IrNode& filter, OccurrenceId filter_occurrence,
                               NodeId key) {
    auto [pred, source] = m.first_two_child_occurrences(filter_occurrence, filter.w1(), filter.w2());
    const IrNode& lam = m.node(filter.w1());
    const NodeId body = lam.w1();
    const OccurrenceId body_occurrence = m.first_child_occurrence(pred.first, body).first;
    const IrNode& compare = m.node(body);
    auto [lhs, rhs] = m.first_two_child_occurrences(body_occurrence, compare.w1(), compare.w2());
    return {source.first, key == compare.w1() ? lhs.first : rhs.first};
}

//! Evaluates the source and every element's key; unusable at the first
//! outcome the scan would have to see for itself.
FilterIndex build_index(const EvalContextPtr& ctx, const KeyedFilter& shape, OccurrenceId filter_occurrence) {
    FilterIndex index;
    const ir::IrModule& m = *ctx->module;
    const IrNode& filter = m.node(shape.filter);
    const IrNode& lam = m.node(filter.w1());
    const Occurrences occ = filter_occurrences(m, filter, filter_occurrence, shape.key);

    EvalResult source = eval_ir_node(ctx, filter.w2(), occ.source, nullptr);
    if (!source.ok() || source->get_if<EvalValue::Neutral>() || source->get_if<EvalValue::Error>()) return index;
    Result<StreamPlan, CompilerError> plan =
        value_to_collection(m.side_tables().filter_dicts.get(filter.w3()).domain_to_stream, std::move(source).value());
    if (!plan.ok()) return index;
    Result<ValueStreamPtr, CompilerError> elements = build_value_stream(*plan);
    if (!elements.ok()) return index;

    const ast::LamDict& pattern = m.side_tables().lam_dicts.get(lam.w2());
    std::vector<std::pair<int64_t, uint32_t>> keyed;
    while (std::optional<EvalValue> element = (*elements)->next()) {
        poll_interrupt();
        if (element->get_if<EvalValue::Error>() || index.elements.size() >= kMaxIndexedElements) return FilterIndex{};
        auto values = destructure_value(*element, lam.w3(), pattern);
        if (!values.ok()) return FilterIndex{};
        EvalResult key = eval_ir_node(ctx, shape.key, occ.key, push_env_frame(nullptr, std::move(values).value()));
        if (!key.ok()) return FilterIndex{};
        const std::optional<int64_t> k = integer_of(*key);
        if (!k) return FilterIndex{};
        keyed.emplace_back(*k, static_cast<uint32_t>(index.elements.size()));
        index.elements.push_back(std::move(*element));
    }
    std::sort(keyed.begin(), keyed.end());
    index.keys.reserve(keyed.size());
    index.positions.reserve(keyed.size());
    for (const auto& [k, position] : keyed) {
        index.keys.push_back(k);
        index.positions.push_back(position);
    }
    index.usable = true;
    return index;
}

}  // namespace

struct FilterIndexCache::State {
    std::unordered_map<NodeId, std::shared_ptr<const FilterIndex>> indices;
};

FilterIndexCache::FilterIndexCache() : m(std::make_unique<State>()) {}
FilterIndexCache::~FilterIndexCache() = default;

std::optional<KeyedFilter> keyed_filter_shape(const ir::IrModule& module, NodeId collection) {
    const ir::SideTables& tables = module.side_tables();
    NodeId filter_node = collection;
    const IrNode* filter = &module.node(collection);
    if (filter->kind == IrNodeKind::ToStream) {
        // stream(filter(...)): a stream read as a stream is itself.
        if (!std::holds_alternative<ast::ToStreamDict::Stream>(tables.stream_dicts.get(filter->w2()).dict)) {
            return std::nullopt;
        }
        filter_node = filter->w1();
        filter = &module.node(filter_node);
    }
    if (filter->kind != IrNodeKind::Filter || module.free_depth(filter->w2()) != 0) return std::nullopt;
    const IrNode& lam = module.node(filter->w1());
    if (lam.kind != IrNodeKind::Lam) return std::nullopt;
    const IrNode& body = module.node(lam.w1());
    if (body.kind != IrNodeKind::Compare || static_cast<ast::ComparisonOp>(body.op) != ast::ComparisonOp::Eql) {
        return std::nullopt;
    }
    const auto* instance = std::get_if<ast::ComparisonDict::Static>(&tables.compare_dicts.get(body.w3()).dict);
    if (instance == nullptr || !std::holds_alternative<ast::StaticComparisonInstance::Scalar>(instance->instance.instance)) {
        return std::nullopt;
    }
    for (int side = 0; side < 2; ++side) {
        const NodeId key = body.w[side];
        const IrNode& other = module.node(body.w[1 - side]);
        // The other side is a variable of an enclosing binder; the key reads
        // no variable but the lambda's own.
        if (other.kind != IrNodeKind::BVar || other.w1() == 0 || other.w1() == 0xFFFFFFFFu) continue;
        if (module.free_depth(key) > 1) continue;
        return KeyedFilter{collection, filter_node, key, other.w1() - 1, other.w2()};
    }
    return std::nullopt;
}

std::optional<ValueStreamPtr> indexed_filter_elements(const EvalContextPtr& ctx, const KeyedFilter& shape,
                                                      OccurrenceId collection_occurrence, const EvalEnv& env) {
    const EnvFrame* frame = env.get();
    for (uint32_t i = 0; frame != nullptr && i < shape.bound_depth; ++i) frame = frame->parent.get();
    if (frame == nullptr || shape.bound_slot >= frame->values.size()) return std::nullopt;
    const std::optional<int64_t> wanted = integer_of(frame->values[shape.bound_slot]);
    if (!wanted) return std::nullopt;

    auto& indices = ctx->filter_indices->state().indices;
    auto found = indices.find(shape.filter);
    if (found == indices.end()) {
        if (t_nested_builds >= kMaxNestedBuilds) return std::nullopt;
        struct Nesting {
            Nesting() { ++t_nested_builds; }
            ~Nesting() { --t_nested_builds; }
        } nesting;
        const OccurrenceId filter_occurrence =
            shape.collection == shape.filter
                ? collection_occurrence
                : ctx->module->first_child_occurrence(collection_occurrence, shape.filter).first;
        auto built = std::make_shared<const FilterIndex>(build_index(ctx, shape, filter_occurrence));
        found = indices.emplace(shape.filter, std::move(built)).first;
    }
    const std::shared_ptr<const FilterIndex>& index = found->second;
    if (!index->usable) return std::nullopt;
    auto [first, last] = std::equal_range(index->keys.begin(), index->keys.end(), *wanted);
    return ValueStreamPtr(std::make_unique<GroupIter>(index, static_cast<size_t>(first - index->keys.begin()),
                                                      static_cast<size_t>(last - index->keys.begin())));
}

}  // namespace tovelin::compiler
