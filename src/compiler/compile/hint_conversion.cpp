// compiler/compile/hint_conversion.cpp - detected constraint hints as VESK hints.
#include "compiler/compile/hint_conversion.h"

#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "common/internal_error.h"
#include "compiler/compile/compiler.h"
#include "compiler/compile/constraint_sources.h"
#include "compiler/compile/hint_sums.h"
#include "compiler/values/typing_errors.h"

namespace tovelin::compiler {

//! A hint's variables (and big-M set) in model expressions.
struct PreparedHints::Exprs {
    BinarySumExpr sum;
    std::optional<BigMInstances> big_m;
};

//! The sum and big-M set of a hint, typed in a source's context and closed
//! over `bound` (the source's variables), lowered into one module.
struct PreparedHints::Forms {
    std::vector<Symbol> bound;
    std::shared_ptr<const ir::IrModule> module;
    std::optional<ir::LoweredVariableSet> sum;
    std::optional<ir::LoweredConstraintInstances> big_m;
};

PreparedHints::PreparedHints(size_t hints) : m_slots(hints) {}

PreparedHints::~PreparedHints() = default;

std::shared_ptr<const PreparedHints::Exprs> PreparedHints::exprs(size_t index) const {
    const std::lock_guard<std::mutex> lock(m_mutex);
    return index < m_slots.size() ? m_slots[index].exprs : nullptr;
}

std::shared_ptr<const PreparedHints::Forms> PreparedHints::forms(size_t index) const {
    const std::lock_guard<std::mutex> lock(m_mutex);
    return index < m_slots.size() ? m_slots[index].forms : nullptr;
}

void PreparedHints::keep(size_t index, std::shared_ptr<const Exprs> exprs) {
    const std::lock_guard<std::mutex> lock(m_mutex);
    if (index < m_slots.size() && m_slots[index].exprs == nullptr) m_slots[index].exprs = std::move(exprs);
}

void PreparedHints::keep(size_t index, std::shared_ptr<const Forms> forms) {
    const std::lock_guard<std::mutex> lock(m_mutex);
    if (index < m_slots.size() && m_slots[index].forms == nullptr) m_slots[index].forms = std::move(forms);
}

namespace {

using Exprs = PreparedHints::Exprs;
using Forms = PreparedHints::Forms;

//! A hint's forms as one compile evaluates them: made for the context of
//! `context`, with the evaluation context of this compiler.
struct PreparedHint {
    std::shared_ptr<const typing::TypingEnv> context;
    std::shared_ptr<const Forms> forms;
    EvalContextPtr ctx;
    //! The domains that every instance iterates alike, evaluated once.
    FamilyDomainCache domains;
};

CompilerError detection_error(engine::ZarnicConversionError e) { return compiler_error(CompilerErrorMessage(std::move(e))); }

//! The names and values of a binding, checked to pair up.
const SourceBinding& resolve_constraint_source(const SourceBinding& binding) {
    if (binding.names.size() != binding.values.size()) {
        throw InternalError("constraint-source binding names and values must have equal lengths");
    }
    return binding;
}

//! Types the hint's sum (and big-M set) in the instance's names, closes them
//! over the source's variables and lowers them.
Result<std::shared_ptr<const Forms>, CompilerError> prepare(const ConstraintSourceInstance& instance,
                                                            const BinarySumExpr& sum, const BigMInstances* big_m) {
    typing::TypingEnv env = *instance.context;
    auto typed_sum = infer_binary_sum(sum, env);
    if (!typed_sum.ok()) return Err(from_type_error(std::move(typed_sum).error()));
    std::optional<ir::TypedConstraintInstances> typed_big_m;
    if (big_m) {
        auto t = infer_big_m_instances(*big_m, env);
        if (!t.ok()) return Err(from_type_error(std::move(t).error()));
        typed_big_m = std::move(t).value();
    }
    std::optional<ir::TypedVariableSet> closed_sum;
    if (instance.binding) {
        const auto& names = resolve_constraint_source(*instance.binding).names;
        closed_sum = abstract_vars(*typed_sum, 0, names);
        if (typed_big_m) typed_big_m = abstract_vars(*typed_big_m, 0, names);
    }
    ir::IrModuleBuilder builder;
    auto out = std::make_shared<Forms>();
    if (instance.binding) out->bound = instance.binding->names;
    out->sum = ir::lower_variable_set(builder, closed_sum ? *closed_sum : *typed_sum);
    if (typed_big_m) out->big_m = ir::lower_constraint_instances(builder, *typed_big_m);
    out->module = ir::IrModule::freeze(std::move(builder));
    return std::shared_ptr<const Forms>(std::move(out));
}

//! Whether `forms` were closed over the variables of `instance`.
bool closed_over(const Forms& forms, const ConstraintSourceInstance& instance) {
    if (!instance.binding) return forms.bound.empty();
    return forms.bound == instance.binding->names;
}

//! Whether `prepared` was made for the context of `instance` and closed over its variables.
bool made_for(const PreparedHint& prepared, const ConstraintSourceInstance& instance) {
    return prepared.context == instance.context && closed_over(*prepared.forms, instance);
}

//! The model expressions of `hint`.
Result<std::shared_ptr<const Exprs>, CompilerError> hint_exprs(const engine::ConstraintHint& hint) {
    const auto* one_hot = std::get_if<engine::ConstraintHint::OneHot>(&hint.node);
    const auto* sos1 = std::get_if<engine::ConstraintHint::Sos1>(&hint.node);
    auto sum = binary_sum_from_variables(one_hot ? one_hot->binary_sum : sos1->variables);
    if (!sum.ok()) return Err(detection_error(std::move(sum).error()));
    auto out = std::make_shared<Exprs>(Exprs{std::move(sum).value(), std::nullopt});
    if (sos1) {
        auto b = big_m_instances_from_detection(sos1->big_m_source);
        if (!b.ok()) return Err(detection_error(std::move(b).error()));
        out->big_m = std::move(b).value();
    }
    return std::shared_ptr<const Exprs>(std::move(out));
}

//! The ids of `sorted` (ascending, no repeats) as a set of their own, `sorted` kept for the next instance.
template <typename Id>
vesk::IdSet<Id> id_set(const std::vector<uint64_t>& sorted) {
    return vesk::IdSet<Id>::from_sorted_unique(std::vector<uint64_t>(sorted.begin(), sorted.end()));
}

//! The VESK hints of one detected hint, appended to `out`; with `kept`, the
//! hint's forms are taken from there (and kept there once made) as hint `index`.
Result<void, CompilerError> convert_hint(const Compiler& compiler, const engine::ConstraintHint& hint,
                                         vesk::ConstraintHints& out, PreparedHints* kept, size_t index) {
    const auto* one_hot = std::get_if<engine::ConstraintHint::OneHot>(&hint.node);
    const auto* sos1 = std::get_if<engine::ConstraintHint::Sos1>(&hint.node);
    const engine::ConstraintSources& sources = one_hot ? one_hot->sources : sos1->binary_var_source;
    if (sources.empty()) throw InternalError("internal error: a detected hint without a constraint source");
    std::shared_ptr<const Exprs> exprs = kept != nullptr ? kept->exprs(index) : nullptr;
    if (exprs == nullptr) {
        auto made = hint_exprs(hint);
        if (!made.ok()) return Err(std::move(made).error());
        exprs = std::move(made).value();
        if (kept != nullptr) kept->keep(index, exprs);
    }
    const BinarySumExpr& sum = exprs->sum;
    const BigMInstances* big_m = exprs->big_m ? &*exprs->big_m : nullptr;
    auto instances = iter_constraint_source_instances(compiler, *sources.begin());
    if (!instances.ok()) return Err(std::move(instances).error());
    std::optional<PreparedHint> prepared;
    std::vector<uint64_t> big_m_ids;
    std::vector<uint64_t> ids;  // reused by every instance
    // The frame of the instance's values, refilled for the next instance
    // unless something the evaluation made still holds it.
    std::shared_ptr<EnvFrame> frame;
    // One instance record for the whole walk: each pull refills it.
    ConstraintSourceInstance instance{std::nullopt, EvalValue(EvalValue::Tuple{}), nullptr, 0};
    while (true) {
        auto pulled = (*instances)->next_into(instance);
        if (!pulled.ok()) return Err(std::move(pulled).error());
        if (!*pulled) break;
        // Typing reads the instance's context alone, and closing the forms its
        // variables' names: forms made for one instance serve every instance
        // that brings the same context and names (the instances of one source
        // share both) and are made anew for one that brings others. Forms
        // kept by an earlier compile of the same declarations were made in
        // the context the first instance brings here.
        if (!prepared || !made_for(*prepared, instance)) {
            std::shared_ptr<const Forms> forms;
            if (!prepared && kept != nullptr) {
                forms = kept->forms(index);
                if (forms != nullptr && !closed_over(*forms, instance)) forms = nullptr;
            }
            if (forms == nullptr) {
                auto p = prepare(instance, sum, big_m);
                if (!p.ok()) return Err(std::move(p).error());
                forms = std::move(p).value();
                if (!prepared && kept != nullptr) kept->keep(index, forms);
            }
            prepared.emplace();
            prepared->context = instance.context;
            prepared->forms = std::move(forms);
            prepared->ctx = make_eval_context(compiler.value_source(), prepared->forms->module);
        }
        EvalEnv env;
        // The instance is read no further than its id: its values go into the
        // frame, whose previous values' storage the next pull refills.
        if (instance.binding) {
            resolve_constraint_source(*instance.binding);
            if (frame == nullptr || frame.use_count() != 1) frame = std::make_shared<EnvFrame>();
            frame->values.swap(instance.binding->values);
            env = frame;
        }
        if (prepared->forms->big_m) {
            big_m_ids.clear();
            // A big-M constraint that is missing or fails to evaluate drops this instance's hint.
            auto found = eval_big_m_instances(prepared->ctx, compiler, *prepared->forms->big_m, env, big_m_ids,
                                              &prepared->domains);
            if (!found.ok()) continue;
            sort_unique_ids(big_m_ids);
        }
        auto plain = eval_binary_sum(prepared->ctx, compiler, *prepared->forms->sum, env, ids, &prepared->domains);
        if (!plain.ok()) return Err(std::move(plain).error());
        if (!*plain) continue;  // a fixed or repeated variable: no hint for this instance
        // A sum over no variable at all (an empty range, a filter that keeps
        // nothing) reads 0 == 1 or 0 <= 1: it ties no variables together.
        if (ids.empty()) continue;
        if (one_hot) {
            out.one_hot_constraints.push_back(
                vesk::OneHot{vesk::ConstraintID(instance.constraint_id), id_set<vesk::VariableID>(ids)});
        } else {
            out.sos1_constraints.push_back(vesk::Sos1{vesk::ConstraintID(instance.constraint_id),
                                                      id_set<vesk::ConstraintID>(big_m_ids),
                                                      id_set<vesk::VariableID>(ids)});
        }
    }
    return {};
}

}  // namespace

Result<vesk::ConstraintHints, CompilerError> eval_constraint_hints(const Compiler& compiler,
                                                                   std::span<const engine::ConstraintHint> hints,
                                                                   PreparedHints* prepared) {
    vesk::ConstraintHints out;
    for (size_t i = 0; i < hints.size(); ++i) {
        auto done = convert_hint(compiler, hints[i], out, prepared, i);
        if (!done.ok()) {
            CompilerError e = std::move(done).error();
            e.push_frame(model::CompilerFrame{model::CompilerFrame::EvalConstraintHints{hints.size(), {}}});
            return Err(std::move(e));
        }
    }
    return out;
}

}  // namespace tovelin::compiler
