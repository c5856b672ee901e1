// zarnic/core/proofs/container_rebuild.cpp - rebuilding containers in term-encoding mode.
#include "zarnic/core/proofs/container_rebuild.h"

#include <mutex>
#include <shared_mutex>

#include "common/internal_error.h"
#include "zarnic/bridge/table_action.h"
#include "zarnic/core/atom_typing.h"
#include "zarnic/core/egraph.h"
#include "zarnic/core/exec_context.h"
#include "zarnic/core/sort/container_sorts.h"
#include "zarnic/core/typecheck_command.h"
#include "zarnic/database/container_contents.h"

namespace tovelin::zarnic::core {

namespace {

//! What both primitives read, fixed when the container sort is declared.
struct RebuildTables {
    //! Eq sort name to its union-find index function (one input: the element).
    FlatHashMap<std::string, std::string> uf_functions;
    //! Eq sort name to its union-find table ((element, parent) to the proof
    //! of element = parent).
    FlatHashMap<std::string, std::string> uf_tables;
    //! Sort name to its proof table (one input: a term of the sort).
    FlatHashMap<std::string, std::string> proof_tables;
    //! The union-find rows carry proofs.
    bool proofs = false;
    ProofConstructorNames names;
};

using Moved = FlatHashMap<Value, Value>;

//! The output of `function` (one input) for `key`, or none; a function that
//! cannot be read this way is a broken invariant named by `what`.
std::optional<Value> lookup_single_key(ExecContext& ctx, const std::string& function, Value key,
                                       std::string_view what) {
    auto out = ctx.lookup_function(function, {&key, 1});
    if (!out) throw InternalError(std::string(what) + ": " + out.error().display());
    return out.value();
}

//! An element's parent and, with proofs, the proof element = parent.
struct Parent {
    Value value;
    Value proof;
};

//! The parent an element of eq sort `sort` has in its union-find index, with
//! the proof element = parent read from its union-find row when the rows
//! carry proofs. No index row: none in `found`; no union-find row for the
//! index row: false.
bool uf_parent(ExecContext& ctx, const RebuildTables& t, const Sort& sort, Value v, std::optional<Parent>& found) {
    found.reset();
    const std::string name(sort.name());
    auto uf = t.uf_functions.find(name);
    if (uf == t.uf_functions.end()) return true;
    std::optional<Value> o = lookup_single_key(ctx, uf->second, v, "union-find index lookup failed");
    if (!o) return true;
    if (!t.proofs) {
        found = Parent{*o, Value(0)};
        return true;
    }
    auto table = t.uf_tables.find(name);
    if (table == t.uf_tables.end()) return false;
    const Value key[2] = {v, *o};
    auto proof = ctx.lookup_function(table->second, key);
    if (!proof) throw InternalError("union-find lookup failed: " + proof.error().display());
    if (!proof.value()) return false;
    found = Parent{*o, *proof.value()};
    return true;
}

//! The container `c` of `sort` with the elements in `moved` replaced.
Value remap(ExecutionState& state, const Sort& sort, Value c, const Moved& moved) {
    if (moved.empty()) return c;
    const std::optional<std::type_index> type = sort.value_type();
    if (!type) throw InternalError("container sorts have a value type");
    std::optional<Value> out = container_values(state).rebuild_val(*type, c, state, [&moved](Value v) {
        auto it = moved.find(v);
        return it == moved.end() ? v : it->second;
    });
    return out ? *out : c;
}

std::optional<Value> rebuild_value(ExecContext& ctx, const RebuildTables& t, const Sort& sort, Value c) {
    Moved moved;
    std::optional<Parent> parent;
    for (const InnerValue& child : sort.inner_values(container_values(ctx.state()), c)) {
        Value next = child.value;
        if (child.sort->is_eq_sort()) {
            if (!uf_parent(ctx, t, *child.sort, child.value, parent)) return std::nullopt;
            if (parent) next = parent->value;
        } else if (child.sort->is_eq_container_sort()) {
            std::optional<Value> inner = rebuild_value(ctx, t, *child.sort, child.value);
            if (!inner) return std::nullopt;
            next = *inner;
        }
        if (next != child.value) moved.insert_or_assign(child.value, next);
    }
    return remap(ctx.state(), sort, c, moved);
}

//! A row (rebuilt container, its existence proof) for a proof table.
struct StagedProof {
    const std::string* table;
    Value value;
    Value proof;
};

std::optional<Value> make(ExecContext& ctx, const std::string& constructor, std::initializer_list<Value> args) {
    auto out = ctx.lookup_or_insert_constructor(constructor, std::span<const Value>(args.begin(), args.size()));
    if (!out) return std::nullopt;
    return out.value();
}

struct Proved {
    Value value;
    Value proof;  //!< old container = rebuilt container
};

std::optional<Proved> prove_rebuild(ExecContext& ctx, const RebuildTables& t, const Sort& sort, Value c,
                                    std::vector<StagedProof>& staged) {
    auto table = t.proof_tables.find(std::string(sort.name()));
    if (table == t.proof_tables.end()) return std::nullopt;
    std::optional<Value> proof = lookup_single_key(ctx, table->second, c, "container proof lookup failed");
    if (!proof) return std::nullopt;
    Moved moved;
    std::vector<std::pair<int64_t, Value>> changed;  // (child number, proof old child = new child)
    std::optional<Parent> parent;
    const std::vector<InnerValue> children = sort.inner_values(container_values(ctx.state()), c);
    for (size_t i = 0; i < children.size(); ++i) {
        const InnerValue& child = children[i];
        if (child.sort->is_eq_sort()) {
            if (!uf_parent(ctx, t, *child.sort, child.value, parent)) return std::nullopt;
            if (parent && parent->value != child.value) {
                moved.insert_or_assign(child.value, parent->value);
                changed.emplace_back(static_cast<int64_t>(i), parent->proof);
            }
        } else if (child.sort->is_eq_container_sort()) {
            std::optional<Proved> inner = prove_rebuild(ctx, t, *child.sort, child.value, staged);
            if (!inner) return std::nullopt;
            if (inner->value != child.value) {
                moved.insert_or_assign(child.value, inner->value);
                changed.emplace_back(static_cast<int64_t>(i), inner->proof);
            }
        }
    }
    const Value rebuilt = remap(ctx.state(), sort, c, moved);
    for (const auto& [i, q] : changed) {
        proof = make(ctx, t.names.congr, {*proof, i64_value(ctx.state(), i), q});
        if (!proof) return std::nullopt;
    }
    std::optional<Value> normalized = make(ctx, t.names.normalize, {*proof});
    if (!normalized) return std::nullopt;
    if (rebuilt != c) {
        // The rebuilt value exists by the same proof read backwards and forwards.
        std::optional<Value> back = make(ctx, t.names.sym, {*normalized});
        if (!back) return std::nullopt;
        std::optional<Value> exists = make(ctx, t.names.trans, {*back, *normalized});
        if (!exists) return std::nullopt;
        staged.push_back(StagedProof{&table->second, rebuilt, *exists});
    }
    return Proved{rebuilt, *normalized};
}

class RebuildPrimitiveBase : public Primitive {
public:
    RebuildPrimitiveBase(std::string name, SortRef container, SortRef output, std::shared_ptr<const RebuildTables> tables,
                         std::shared_ptr<bridge::FunctionRegistry> registry)
        : m_name(std::move(name)),
          m_container(std::move(container)),
          m_output(std::move(output)),
          m_tables(std::move(tables)),
          m_registry(std::move(registry)) {}

    std::string_view name() const override { return m_name; }
    std::unique_ptr<AtomTyping> type_constraints(const RuleSpan& span) const override {
        return std::make_unique<FixedSignature>(m_name, std::vector<SortRef>{m_container, m_output}, span);
    }

protected:
    std::string m_name;
    SortRef m_container;
    SortRef m_output;
    std::shared_ptr<const RebuildTables> m_tables;
    std::shared_ptr<bridge::FunctionRegistry> m_registry;
};

class ContainerRebuildPrimitive final : public RebuildPrimitiveBase {
public:
    using RebuildPrimitiveBase::RebuildPrimitiveBase;
    std::optional<Value> apply(ExecutionState& state, PrimitiveContext, std::span<const Value> args) const override {
        if (args.empty()) throw InternalError("the container rebuild primitive takes a container");
        std::shared_lock lock(m_registry->lock);
        ExecContext ctx(state, &m_registry->functions, PrimitiveContext::Full);
        return rebuild_value(ctx, *m_tables, *m_container, args[0]);
    }
};

class ContainerRebuildProofPrimitive final : public RebuildPrimitiveBase {
public:
    using RebuildPrimitiveBase::RebuildPrimitiveBase;
    std::optional<Value> apply(ExecutionState& state, PrimitiveContext, std::span<const Value> args) const override {
        if (args.empty()) throw InternalError("the container rebuild proof primitive takes a container");
        std::vector<StagedProof> staged;
        std::optional<Proved> proved;
        {
            std::shared_lock lock(m_registry->lock);
            ExecContext ctx(state, &m_registry->functions, PrimitiveContext::Full);
            proved = prove_rebuild(ctx, *m_tables, *m_container, args[0], staged);
        }
        if (!proved) return std::nullopt;
        // Staging looks the table up under the registry's lock itself.
        for (const StagedProof& row : staged) {
            if (!bridge::set_function_row(state, *m_registry, *row.table, {&row.value, 1}, row.proof)) return std::nullopt;
        }
        return proved->proof;
    }
};

}  // namespace

void register_container_rebuild(EGraph& egraph, const ContainerRebuildSpec& spec, const SortRef& sort) {
    const SortRecords& records = egraph.sort_records();
    auto tables = std::make_shared<RebuildTables>();
    tables->uf_functions = records.uf_index_functions;
    tables->uf_tables = records.uf_constructors;
    tables->proof_tables = records.proof_functions;
    tables->proofs = records.proof_sort_names.has_value();
    if (records.proof_sort_names) {
        const ProofSortNames& p = *records.proof_sort_names;
        tables->names = ProofConstructorNames{p.congr, p.trans, p.sym, p.normalize};
    }
    const std::shared_ptr<bridge::FunctionRegistry>& registry = egraph.backend().registry();
    egraph.add_primitive(
        std::make_unique<ContainerRebuildPrimitive>(spec.internal_rebuild_prim, sort, sort, tables, registry));
    if (!spec.internal_rebuild_proof_prim) return;
    if (!records.proof_sort_names) throw InternalError("a container rebuild proof primitive needs the proof sort");
    const SortRef* proof = egraph.type_info().sort(records.proof_sort_names->sort);
    if (proof == nullptr) throw InternalError("the proof sort " + records.proof_sort_names->sort + " is not declared");
    egraph.add_primitive(std::make_unique<ContainerRebuildProofPrimitive>(*spec.internal_rebuild_proof_prim, sort,
                                                                          *proof, std::move(tables), registry));
}

}  // namespace tovelin::zarnic::core
