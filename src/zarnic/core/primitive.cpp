// zarnic/core/primitive.cpp - primitive entries and their external functions.
#include "zarnic/core/primitive.h"

#include <algorithm>

#include "common/internal_error.h"
#include "zarnic/bridge/backend.h"
#include "zarnic/core/atom_typing.h"
#include "zarnic/core/sort.h"

namespace tovelin::zarnic::core {

void Primitive::call_constraints(const RuleSpan& span, std::span<const SortTerm> args, SortTerms& terms,
                                 const TypeInfo& type_info, SortConstraints& out) const {
    type_constraints(span)->atom_constraints(args, terms, type_info, out);
}

ExternalFunctionId PrimitiveWithId::external_id(PrimitiveContext ctx) const {
    const std::optional<ExternalFunctionId>& id = id_for(ctx);
    if (!id) {
        throw InternalError("primitive " + std::string(primitive->name()) + " is not valid in context " +
                            std::string(context_name(ctx)));
    }
    return *id;
}

std::unique_ptr<ExternalFunction> PrimitiveExternalFunction::dyn_clone() const {
    return std::make_unique<PrimitiveExternalFunction>(m_definition, m_ctx);
}

std::optional<Value> PrimitiveExternalFunction::invoke(ExecutionState& state, std::span<const Value> args) const {
    return m_definition->apply(state, m_ctx, args);
}

namespace {

//! The values of the calls of one batch by their arguments, in a table of
//! 64 slots probed in turn from a hash of the arguments; a full table is
//! emptied before it takes the next call.
class PureCallMemo {
public:
    static constexpr size_t kSlots = 64;
    static constexpr size_t kMaxArgs = 4;

    //! The value of the call with `args`, made by `call` unless it is kept.
    template <typename F>
    std::optional<Value> value_of(std::span<const Value> args, F&& call) {
        // The high bits of a multiplicative mix: ids and small numbers that
        // differ in their low bits start far apart.
        uint64_t h = 0;
        for (Value v : args) h = ((h ^ v.rep) * 0x9E3779B97F4A7C15ull) ^ (h >> 29);
        const size_t first = static_cast<size_t>(h >> 58);
        size_t slot = first;
        for (size_t probes = 0; probes < kSlots && ((m_used >> slot) & 1) != 0; ++probes, slot = (slot + 1) % kSlots) {
            const Entry& e = m_entries[slot];
            if (std::equal(args.begin(), args.end(), e.args.begin())) return e.value;
        }
        std::optional<Value> value = call();
        if (m_used == ~uint64_t(0)) {
            m_used = 0;
            slot = first;
        }
        Entry& e = m_entries[slot];
        std::copy(args.begin(), args.end(), e.args.begin());
        e.value = value;
        m_used |= uint64_t(1) << slot;
        return value;
    }

private:
    struct Entry {
        std::array<Value, kMaxArgs> args;
        std::optional<Value> value;
    };
    static_assert(kSlots == 64, "one bit of m_used per slot");
    uint64_t m_used = 0;  //!< bit i: slot i holds a call
    std::array<Entry, kSlots> m_entries;
};

}  // namespace

void PrimitiveExternalFunction::invoke_batch(ExecutionState& state, Mask& mask, std::span<const ArgSource> args,
                                             std::vector<Value>& out) const {
    // Comparisons and orderings of ids: the memo would cost more than the call.
    if (const Primitive::ValuePairFn fn = m_definition->value_pair_function(); fn != nullptr && args.size() == 2) {
        MaskWalk(mask, args).collect_into(out, [fn](std::span<const Value> row) { return fn(row[0], row[1]); });
        return;
    }
    if (m_ctx != PrimitiveContext::Pure || args.empty() || args.size() > PureCallMemo::kMaxArgs) {
        ExternalFunction::invoke_batch(state, mask, args, out);
        return;
    }
    PureCallMemo memo;
    MaskWalk(mask, args).collect_into(out, [&](std::span<const Value> row) {
        return memo.value_of(row, [&] { return m_definition->apply(state, m_ctx, row); });
    });
}

ExternalFunctionId register_primitive_function(bridge::BackendEGraph& backend, PrimitiveRef primitive,
                                               PrimitiveContext ctx) {
    return backend.db().add_shared_external_function(
        std::make_shared<const PrimitiveExternalFunction>(std::move(primitive), ctx));
}

SpecPrimitive::SpecPrimitive(const PrimitiveSpec& spec, std::vector<SortRef> sorts)
    : m_spec(&spec), m_sorts(std::move(sorts)) {
    TOVELIN_ASSERT(m_spec->arity ? m_sorts.size() == *m_spec->arity + 1 : m_sorts.size() == 2,
                   "primitive signature does not match its arity");
}

std::unique_ptr<AtomTyping> SpecPrimitive::type_constraints(const RuleSpan& span) const {
    std::string name(m_spec->name);
    if (m_spec->arity) return std::make_unique<FixedSignature>(std::move(name), m_sorts, span);
    return std::make_unique<UniformSignature>(std::nullopt, span, std::move(name), m_sorts[0], m_sorts[1]);
}

void SpecPrimitive::call_constraints(const RuleSpan& span, std::span<const SortTerm> args, SortTerms&,
                                     const TypeInfo&, SortConstraints& out) const {
    // What type_constraints' signature appends, read from the primitive's own sorts.
    if (m_spec->arity) return fixed_signature_constraints(span, m_spec->name, m_sorts, args, out);
    uniform_signature_constraints(m_sorts[0], m_sorts[1], args, out);
}

bool SpecPrimitive::accepts_sorts(std::span<const SortRef> sorts) const {
    // Every term is fixed to its own sort and the signature's: the two agree
    // or the problem has no solution.
    const auto same = [](const SortRef& a, const SortRef& b) { return a == b || a->name() == b->name(); };
    if (m_spec->arity) {
        if (sorts.size() != m_sorts.size()) return false;
        for (size_t i = 0; i < sorts.size(); ++i)
            if (!same(sorts[i], m_sorts[i])) return false;
        return true;
    }
    if (sorts.empty() || !same(sorts.back(), m_sorts[1])) return false;
    for (size_t i = 0; i + 1 < sorts.size(); ++i)
        if (!same(sorts[i], m_sorts[0])) return false;
    return true;
}

std::optional<Value> SpecPrimitive::apply(ExecutionState& state, PrimitiveContext,
                                          std::span<const Value> args) const {
    if (m_spec->arity) check_arity(args, *m_spec->arity);
    return m_spec->body(state, args);
}

void check_arity(std::span<const Value> args, size_t n) {
    if (args.size() != n) throw InternalError("wrong number of arguments");
}

}  // namespace tovelin::zarnic::core
