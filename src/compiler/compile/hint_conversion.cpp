// compiler/compile/hint_conversion.cpp - detected constraint hints as VESK hints.
#include "compiler/compile/hint_conversion.h"

#include <algorithm>
#include <bit>
#include <atomic>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <utility>
#include <vector>

#include "common/internal_error.h"
#include "ast/binders.h"
#include "compiler/compile/compiler.h"
#include "compiler/compile/constraint_sources.h"
#include "compiler/compile/dvar_namespace.h"
#include "compiler/eval/filter_index.h"
#include "compiler/compile/hint_sums.h"
#include "compiler/values/typing_errors.h"
#include "engine_rules/conversion/from_term.h"
#include "engine_rules/detection/hint_types.h"
#include "common/flat_hash.h"
#include "typing/infer.h"
#include "typing/typed.h"
#include "typing/typed_node.h"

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

//! The ids of one decision variable, and what they stand for.
struct VariableLayout {
    Symbol name;
    uint64_t id_start = 0;
    uint64_t id_end = 0;
    std::vector<uint64_t> dims;
    friend bool operator==(const VariableLayout&, const VariableLayout&) = default;
};

//! The hints of one conversion with all that it read of its compile: the
//! placeholders it named with their values, the names of the placeholders
//! given data, every decision variable's ids and every constraint's.
struct PreparedHints::Reuse {
    std::vector<std::pair<Symbol, model::PrimitiveValue>> read;
    std::vector<uint32_t> given;
    std::vector<VariableLayout> variables;
    std::vector<ConstraintNamespace::NameLayout> constraints;
    //! The most constraint definitions compared one by one.
    uint64_t most_definitions = 0;
    std::shared_ptr<const KeptHints> hints;
};

//! Constraint definitions (other than boxes of integers) compared one by one
//! for a kept conversion, at most, per hint it made: comparing them must cost
//! less than converting again.
constexpr uint64_t kDefinitionsPerHint = 16;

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
    if (index >= m_slots.size()) m_slots.resize(index + 1);
    if (m_slots[index].exprs == nullptr) m_slots[index].exprs = std::move(exprs);
}

void PreparedHints::keep(size_t index, std::shared_ptr<const Forms> forms) {
    const std::lock_guard<std::mutex> lock(m_mutex);
    if (index >= m_slots.size()) m_slots.resize(index + 1);
    if (m_slots[index].forms == nullptr) m_slots[index].forms = std::move(forms);
}

std::shared_ptr<const FamilySourceTyping> PreparedHints::source_typing(size_t index) const {
    const std::lock_guard<std::mutex> lock(m_mutex);
    return index < m_slots.size() ? m_slots[index].source_typing : nullptr;
}

std::shared_ptr<const typing::TypingEnv> PreparedHints::declared() const {
    const std::lock_guard<std::mutex> lock(m_mutex);
    return m_declared;
}

void PreparedHints::keep(size_t index, std::shared_ptr<const FamilySourceTyping> typing) {
    const std::lock_guard<std::mutex> lock(m_mutex);
    if (index >= m_slots.size()) m_slots.resize(index + 1);
    if (m_slots[index].source_typing == nullptr) {
        m_slots[index].source_typing = std::move(typing);
    }
}

void PreparedHints::keep(std::shared_ptr<const typing::TypingEnv> declared) {
    const std::lock_guard<std::mutex> lock(m_mutex);
    if (m_declared == nullptr) m_declared = std::move(declared);
}

std::shared_ptr<const PreparedHints::Reuse> PreparedHints::reuse() const {
    const std::lock_guard<std::mutex> lock(m_mutex);
    return m_reuse;
}

void PreparedHints::keep(std::shared_ptr<const Reuse> reuse) {
    const std::lock_guard<std::mutex> lock(m_mutex);
    m_reuse = std::move(reuse);
}

namespace {

std::atomic<uint64_t> g_reused{0};

using Exprs = PreparedHints::Exprs;
using Reuse = PreparedHints::Reuse;

//! The compile's names as a conversion reads them: every name asked for is
//! noted, and whether a category label was. The conversion's evaluations
//! share indexes of their own, none with the compile's other evaluations (a
//! shared index is found by its name alone, without asking): every name the
//! conversion reads is asked for here first.
class NotingSource final : public FreeVariableSource {
public:
    explicit NotingSource(std::shared_ptr<const FreeVariableSource> inner) : m_inner(std::move(inner)) {}

    EvalResult free_variable_value(Symbol name) const override {
        m_names.push_back(name);
        return m_inner->free_variable_value(name);
    }
    Result<std::shared_ptr<const model::CategoryLabelDef>, CompilerError> category_label(Symbol name) const override {
        m_labels = true;
        return m_inner->category_label(name);
    }

    std::shared_ptr<SharedIndexes> shared_indexes() const override { return m_indexes; }

    const std::vector<Symbol>& names() const { return m_names; }
    bool labels() const { return m_labels; }

private:
    std::shared_ptr<const FreeVariableSource> m_inner;
    const std::shared_ptr<SharedIndexes> m_indexes = std::make_shared<SharedIndexes>();
    mutable std::vector<Symbol> m_names;
    mutable bool m_labels = false;
};

//! The ids of the placeholders given data, ascending.
std::vector<uint32_t> given_placeholders(const Compiler& compiler) {
    std::vector<uint32_t> out;
    out.reserve(compiler.state().placeholder_values->size());
    for (const auto& [name, value] : *compiler.state().placeholder_values) out.push_back(name.id());
    std::sort(out.begin(), out.end());
    return out;
}

//! Every decision variable's ids in declaration order; nothing when one is
//! not over a shape or has fixed elements.
std::optional<std::vector<VariableLayout>> variable_layout(const Compiler& compiler) {
    const DVarNamespace& variables = *compiler.state().dvar_namespace;
    std::vector<VariableLayout> out;
    out.reserve(variables.names().size());
    for (Symbol name : variables.names()) {
        auto entry = variables.get_entry(name);
        if (!entry.ok()) return std::nullopt;
        const DVarEntry& v = **entry;
        const ShapeDomain* shape = v.domain.as_shape();
        if (shape == nullptr || v.fixed) return std::nullopt;
        out.push_back(VariableLayout{name, v.id_start, v.id_end, shape->dims});
    }
    return out;
}

bool has_category_labels(const Compiler& compiler) {
    const auto& labels = compiler.state().category_label_values;
    return labels != nullptr && !labels->empty();
}

//! Whether a value read now is the one read then, exactly: an integer and the
//! float of its value, or 0.0 and -0.0, may give other hints (integer
//! arithmetic is exact, a division by zero takes the zero's sign).
bool same_input(const model::PrimitiveValue& a, const model::PrimitiveValue& b) {
    if (a.value.index() != b.value.index()) return false;
    if (const auto* x = std::get_if<model::Number>(&a.value)) {
        const model::Number& y = std::get<model::Number>(b.value);
        if (x->is_integer() != y.is_integer()) return false;
        return x->is_integer() ? x->as_integer() == y.as_integer()
                               : std::bit_cast<uint64_t>(x->as_float()) == std::bit_cast<uint64_t>(y.as_float());
    }
    if (const auto* x = std::get_if<model::PrimitiveValue::Tuple>(&a.value)) {
        const auto& y = std::get<model::PrimitiveValue::Tuple>(b.value);
        return std::equal(x->items.begin(), x->items.end(), y.items.begin(), y.items.end(), same_input);
    }
    return a == b;
}

//! Whether `compiler` brings all that the conversion of `reuse` read, as it was then.
bool reads_alike(const Reuse& reuse, const Compiler& compiler) {
    if (has_category_labels(compiler)) return false;
    const auto& values = *compiler.state().placeholder_values;
    for (const auto& [name, value] : reuse.read) {
        auto found = values.find(name);
        if (found == values.end()) return false;
        const auto* now = std::get_if<model::PrimitiveValue>(&found->second.value);
        if (now == nullptr || !same_input(*now, value)) return false;
    }
    // The placeholders given data, every variable's ids and every
    // constraint's are compared where they are, none of them collected.
    if (values.size() != reuse.given.size()) return false;
    for (const auto& [name, value] : values) {
        if (!std::binary_search(reuse.given.begin(), reuse.given.end(), name.id())) return false;
    }
    const DVarNamespace& variables = *compiler.state().dvar_namespace;
    if (variables.names().size() != reuse.variables.size()) return false;
    for (size_t k = 0; k < reuse.variables.size(); ++k) {
        const VariableLayout& kept = reuse.variables[k];
        const Symbol name = variables.names()[k];
        auto entry = variables.get_entry(name);
        if (name != kept.name || !entry.ok()) return false;
        const DVarEntry& v = **entry;
        const ShapeDomain* shape = v.domain.as_shape();
        if (shape == nullptr || v.fixed || v.id_start != kept.id_start || v.id_end != kept.id_end ||
            shape->dims != kept.dims) {
            return false;
        }
    }
    return compiler.constraint_namespace().has_layout(reuse.constraints, reuse.most_definitions);
}

using Forms = PreparedHints::Forms;
using U = ast::UntypedPhase;

//! The constraint sources of `hint` (defined below).
const engine::ConstraintSources& hint_sources(const engine::ConstraintHint& hint);

//! The constraints' layout of a compile, worked out before its conversion
//! ends, and the definitions it writes out one by one.
struct ReadyLayout {
    uint64_t loose = 0;
    std::vector<ConstraintNamespace::NameLayout> constraints;
};

//! What a later compile needs to bring to take `out`, the hints of `hints`
//! converted through `noted`, with `variables` the compile's variable_layout
//! and `ready`, when given, the compile's constraints' layout; null when the
//! conversion read what is not kept (a named expression, a category label,
//! data other than a single value) or evaluated the subscripts of a source
//! by themselves. The caller puts the hints in.
std::shared_ptr<Reuse> reuse_of(const Compiler& compiler, const NotingSource& noted,
                                std::span<const engine::ConstraintHint> hints, const vesk::ConstraintHints& out,
                                std::vector<VariableLayout> variables, std::optional<ReadyLayout> ready) {
    // No hints cost nothing to convert.
    if (hints.empty() || noted.labels() || has_category_labels(compiler)) return nullptr;
    for (const engine::ConstraintHint& hint : hints) {
        const engine::ConstraintSources& sources = hint_sources(hint);
        if (sources.empty() ||
            std::holds_alternative<engine::ConstraintDomain::Instantiated>(sources.begin()->domain.node)) {
            return nullptr;
        }
    }
    auto reuse = std::make_shared<Reuse>();
    std::vector<Symbol> names = noted.names();
    std::sort(names.begin(), names.end(), [](Symbol a, Symbol b) { return a.id() < b.id(); });
    names.erase(std::unique(names.begin(), names.end()), names.end());
    const auto& values = *compiler.state().placeholder_values;
    for (Symbol name : names) {
        if (auto found = values.find(name); found != values.end()) {
            const auto* value = std::get_if<model::PrimitiveValue>(&found->second.value);
            if (value == nullptr) return nullptr;
            reuse->read.emplace_back(name, *value);
        } else if (!compiler.state().dvar_namespace->get_entry(name).ok()) {
            return nullptr;
        }
    }
    reuse->given = given_placeholders(compiler);
    reuse->variables = std::move(variables);
    reuse->most_definitions =
        kDefinitionsPerHint * (hints.size() + out.one_hot_constraints.size() + out.sos1_constraints.size());
    if (ready) {
        if (ready->loose > reuse->most_definitions) return nullptr;
        reuse->constraints = std::move(ready->constraints);
        return reuse;
    }
    auto constraints = compiler.constraint_namespace().layout(reuse->most_definitions);
    if (!constraints) return nullptr;
    reuse->constraints = std::move(*constraints);
    return reuse;
}

//! `hints` kept with their encoding.
std::shared_ptr<const KeptHints> kept_hints(vesk::ConstraintHints hints) {
    auto kept = std::make_shared<KeptHints>();
    hints.encode_v1(kept->encoded);
    kept->hints = std::move(hints);
    return kept;
}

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

//! Whether `name` is free in the subscripts of a constraint of `instances`.
bool in_big_m_subscripts(const BigMInstances& instances, Symbol name) {
    std::vector<const BigMInstances*> open{&instances};
    while (!open.empty()) {
        const BigMInstances& at = *open.back();
        open.pop_back();
        if (const auto* one = std::get_if<BigMInstances::Instance>(&at.node)) {
            for (const UExprBox& subscript : one->subscripts) {
                ast::FreeVars<U> vars = ast::free_vars<U>(subscript->inner, ast::FreeVars<U>::Occurrences::Names);
                while (std::optional<ast::FreeVar<U>> v = vars.next()) {
                    if (v->name == name) return true;
                }
            }
        } else if (const auto* both = std::get_if<BigMInstances::Union>(&at.node)) {
            open.push_back(both->left.get());
            open.push_back(both->right.get());
        } else if (const auto* family = std::get_if<BigMInstances::Family>(&at.node)) {
            open.push_back(family->body.get());
        }
    }
    return false;
}

//! Whether typing failed on a variable that only the big-M constraints bind:
//! detection can take a constraint of another family, at that family's own
//! variables, for a big-M constraint of the hint (`z[v] <= 0` reads as
//! `z[v] <= 0 * x[0]`). The hint then stands for no instance of its source,
//! which does not bind them.
bool bound_elsewhere(const typing::TypeError& e, const BigMInstances* big_m) {
    const auto* unbound = e.error().get_if<typing::TypeErrorMessage::UnboundVariable>();
    return unbound != nullptr && big_m != nullptr && in_big_m_subscripts(*big_m, unbound->name);
}

//! Types the hint's sum (and big-M set) in the instance's names, closes them
//! over the source's variables and lowers them; null when they name variables
//! that only the big-M constraints bind (bound_elsewhere).
Result<std::shared_ptr<const Forms>, CompilerError> prepare(const ConstraintSourceInstance& instance,
                                                            const BinarySumExpr& sum, const BigMInstances* big_m) {
    typing::TypingEnv env = *instance.context;
    auto typed_sum = infer_binary_sum(sum, env);
    if (!typed_sum.ok()) {
        if (bound_elsewhere(typed_sum.error(), big_m)) return std::shared_ptr<const Forms>();
        return Err(from_type_error(std::move(typed_sum).error()));
    }
    std::optional<ir::TypedConstraintInstances> typed_big_m;
    if (big_m) {
        auto t = infer_big_m_instances(*big_m, env);
        if (!t.ok()) {
            if (bound_elsewhere(t.error(), big_m)) return std::shared_ptr<const Forms>();
            return Err(from_type_error(std::move(t).error()));
        }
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

//! The constraint sources of `hint`.
const engine::ConstraintSources& hint_sources(const engine::ConstraintHint& hint) {
    if (const auto* one_hot = std::get_if<engine::ConstraintHint::OneHot>(&hint.node)) return one_hot->sources;
    return std::get<engine::ConstraintHint::Sos1>(hint.node).binary_var_source;
}

//! The model expressions of `hint`.
Result<Exprs, CompilerError> derive_exprs(const engine::ConstraintHint& hint) {
    const auto* one_hot = std::get_if<engine::ConstraintHint::OneHot>(&hint.node);
    const auto* sos1 = std::get_if<engine::ConstraintHint::Sos1>(&hint.node);
    auto sum = binary_sum_from_variables(one_hot ? one_hot->binary_sum : sos1->variables);
    if (!sum.ok()) return Err(detection_error(std::move(sum).error()));
    Exprs out{std::move(sum).value(), std::nullopt};
    if (sos1) {
        auto b = big_m_instances_from_detection(sos1->big_m_source);
        if (!b.ok()) return Err(detection_error(std::move(b).error()));
        out.big_m = std::move(b).value();
    }
    return out;
}

//! The model expressions of `hint`, to be kept.
Result<std::shared_ptr<const Exprs>, CompilerError> hint_exprs(const engine::ConstraintHint& hint) {
    auto made = derive_exprs(hint);
    if (!made.ok()) return Err(std::move(made).error());
    return std::make_shared<const Exprs>(std::move(made).value());
}

//! The ids of `sorted` (ascending, no repeats) as a set of their own, `sorted` kept for the next instance.
template <typename Id>
vesk::IdSet<Id> id_set(const std::vector<uint64_t>& sorted) {
    return vesk::IdSet<Id>::from_sorted_unique(std::vector<uint64_t>(sorted.begin(), sorted.end()));
}

//! The VESK hints of one detected hint, appended to `out`; with `kept`, the
//! hint's forms are taken from there (and kept there once made) as hint `index`.
Result<void, CompilerError> convert_hint(const Compiler& compiler, const engine::ConstraintHint& hint,
                                         const std::shared_ptr<const typing::TypingEnv>& declared,
                                         const std::shared_ptr<const FreeVariableSource>& values,
                                         vesk::ConstraintHints& out, PreparedHints* kept, size_t index) {
    const bool one_hot = std::holds_alternative<engine::ConstraintHint::OneHot>(hint.node);
    const engine::ConstraintSources& sources = hint_sources(hint);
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
    std::shared_ptr<const FamilySourceTyping> source_typing = kept != nullptr ? kept->source_typing(index) : nullptr;
    const bool typed_before = source_typing != nullptr;
    auto instances = iter_constraint_source_instances(compiler, *sources.begin(), declared,
                                                      kept != nullptr ? &source_typing : nullptr, values);
    if (!instances.ok()) return Err(std::move(instances).error());
    if (kept != nullptr && !typed_before && source_typing != nullptr) kept->keep(index, source_typing);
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
                // A hint at variables that only its big-M constraints bind gives no VESK hint.
                if (forms == nullptr) return {};
                if (!prepared && kept != nullptr) kept->keep(index, forms);
            }
            prepared.emplace();
            prepared->context = instance.context;
            prepared->forms = std::move(forms);
            prepared->ctx = make_eval_context(values, prepared->forms->module);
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

//! What the hints of one shape share: their sum and big-M set with every
//! integer subscript taken out as a variable of its own, typed once with
//! those variables in the declared names and lowered into one module, in
//! which each hint then evaluates its own subscripts' values. Typing reads the
//! subscripts' types alone (the shape's key holds them), never their values,
//! so the forms are the ones each hint would type for itself with its values
//! bound. None when they do not type: each hint of the shape is then converted
//! by itself.
struct SharedForms {
    EvalContextPtr ctx;
    std::optional<ir::LoweredVariableSet> sum;
    std::optional<ir::LoweredConstraintInstances> big_m;
    FamilyDomainCache domains;
};

//! The conversion of hints that differ only in their integer subscripts (the
//! hints of constraints written one by one, or of a family's members), by
//! shape: a hint whose sources have no variables of their own and whose sum
//! and big-M set are unions of variables, elements at integer subscripts and
//! constraint instances at integer subscripts is evaluated in the forms its
//! shape shares. Only a hint that comes out whole that way is taken: one that
//! ends in a failure, names a fixed or repeated variable, or misses a big-M
//! constraint is converted by itself, which gives it exactly the outcome it
//! has without sharing.
class ShapeConversion {
public:
    ShapeConversion(const Compiler& compiler, std::shared_ptr<const typing::TypingEnv> declared,
                    std::shared_ptr<const FreeVariableSource> values)
        : m_compiler(compiler), m_declared(std::move(declared)), m_values_source(std::move(values)) {}

    //! The environment of the declared names, for the hints converted by themselves.
    const std::shared_ptr<const typing::TypingEnv>& declared() const { return m_declared; }

    //! Converts `hint` in its shape's forms, appending its VESK hint (if any)
    //! to `out`; false, with nothing appended, when the hint is to be
    //! converted by itself.
    bool convert(const engine::ConstraintHint& hint, vesk::ConstraintHints& out) {
        const bool one_hot = std::holds_alternative<engine::ConstraintHint::OneHot>(hint.node);
        const engine::ConstraintSources& sources = hint_sources(hint);
        if (sources.empty() || std::holds_alternative<engine::ConstraintDomain::Family>(sources.begin()->domain.node)) {
            return false;
        }
        const auto* sos1 = std::get_if<engine::ConstraintHint::Sos1>(&hint.node);
        // The key and the subscripts' values are read off the hint's terms; its
        // model expressions are made only for the first hint of a shape.
        m_key.assign(one_hot ? "o" : "s");
        m_values.clear();
        if (!take_out_subscripts(one_hot ? std::get<engine::ConstraintHint::OneHot>(hint.node).binary_sum
                                         : sos1->variables) ||
            (sos1 != nullptr && !take_out_subscripts(sos1->big_m_source))) {
            return false;
        }
        auto found = m_forms.find(m_key);
        if (found == m_forms.end()) {
            auto made = derive_exprs(hint);
            if (!made.ok()) return false;
            Exprs& exprs = made.value();
            size_t position = 0;
            put_holes(exprs.sum, position);
            if (exprs.big_m) put_holes(*exprs.big_m, position);
            found = m_forms.try_emplace(m_key, shared_forms(exprs.sum, exprs.big_m ? &*exprs.big_m : nullptr)).first;
        }
        if (found->second == nullptr) return false;
        return evaluate(*found->second, sources, one_hot, out);
    }

private:
    //! The variable that stands for the subscript at `position` in walk
    //! order: a name that no declaration takes (declared names are strings of
    //! the user's choosing), so that it hides none.
    const UExprBox& hole(size_t position) {
        while (m_holes.size() <= position) {
            std::string text = "subscript " + std::to_string(m_holes.size());
            while (m_declared->types.contains(Symbol(text))) text.push_back('\'');
            m_hole_names.emplace_back(text);
            m_holes.push_back(ast::box<U>(UExpr(UExpr::FVar{m_hole_names.back(), {}})));
        }
        return m_holes[position];
    }

    //! The type the literal `value` has, as the key writes it: each of the
    //! few types of integer literals is written once.
    const std::string& literal_type_text(int64_t value) {
        TType type = typing::integer_literal_type(value);
        for (const auto& [known, text] : m_literal_types)
            if (known == type) return text;
        std::string text = typing::type_text(type);
        return m_literal_types.emplace_back(std::move(type), std::move(text)).second;
    }

    //! Writes the types of one element's subscripts into the key and their
    //! values into m_values; false unless every one is a term that comes back
    //! as a natural-number literal.
    bool take_out(const std::vector<engine::DetectionExprBox>& subscripts) {
        m_key.append(std::to_string(subscripts.size()));
        for (const engine::DetectionExprBox& s : subscripts) {
            const auto* scalar = s->get_if<engine::DetectionExpr::Scalar>();
            const std::optional<int64_t> value =
                scalar == nullptr ? std::nullopt : engine::scalar_integer(scalar->value.value);
            if (!value || *value < 0) return false;
            m_key.push_back('#');
            m_key.append(literal_type_text(*value));
            m_key.push_back(';');
            m_values.push_back(*value);
        }
        return true;
    }

    void name(Symbol s) {
        m_key.append(std::to_string(s.id()));
        m_key.push_back(';');
    }

    //! The sum's skeleton onto the key (prefix order), its subscripts taken
    //! out; false for a form the shapes do not share (a family).
    bool take_out_subscripts(const engine::Variables& sum) {
        using V = engine::Variables;
        std::vector<const V*> stack{&sum};
        while (!stack.empty()) {
            const V* s = stack.back();
            stack.pop_back();
            if (const auto* v = std::get_if<V::Var>(&s->node)) {
                m_key.push_back(v->subs.empty() ? 'v' : 'e');
                name(v->var);
                if (!v->subs.empty() && !take_out(v->subs)) return false;
            } else if (const auto* u = std::get_if<V::Union>(&s->node)) {
                m_key.push_back('u');
                stack.push_back(&*u->right);
                stack.push_back(&*u->left);
            } else if (const auto* st = std::get_if<V::Stream>(&s->node)) {
                m_key.push_back('t');
                name(st->body);
            } else {
                return false;
            }
        }
        return true;
    }

    bool take_out_subscripts(const engine::ConstraintInstances& instances) {
        using C = engine::ConstraintInstances;
        m_key.push_back('|');
        std::vector<const C*> stack{&instances};
        while (!stack.empty()) {
            const C* s = stack.back();
            stack.pop_back();
            if (const auto* i = std::get_if<C::Instance>(&s->node)) {
                m_key.push_back('i');
                name(Symbol(i->instance.name));
                if (!take_out(i->instance.subscripts)) return false;
            } else if (const auto* u = std::get_if<C::Union>(&s->node)) {
                m_key.push_back('u');
                stack.push_back(&*u->right);
                stack.push_back(&*u->left);
            } else if (std::holds_alternative<C::Empty>(s->node)) {
                m_key.push_back('0');
            } else {
                return false;
            }
        }
        return true;
    }

    //! Replaces the subscripts of the model expressions of a hint whose
    //! subscripts were taken out by holes, in the same order: the one at
    //! `position` and on. `Leaf` holds subscripts, `Union` two subtrees.
    template <class Tree, class Leaf, class Union>
    void put_holes_in(Tree& tree, size_t& position) {
        std::vector<Tree*> stack{&tree};
        while (!stack.empty()) {
            Tree* s = stack.back();
            stack.pop_back();
            if (auto* e = std::get_if<Leaf>(&s->node)) {
                for (UExprBox& sub : e->subscripts) sub = hole(position++);
            } else if (auto* u = std::get_if<Union>(&s->node)) {
                stack.push_back(&*u->right);
                stack.push_back(&*u->left);
            }
        }
    }
    void put_holes(BinarySumExpr& sum, size_t& position) {
        put_holes_in<BinarySumExpr, BinarySumExpr::SubscriptedVar, BinarySumExpr::Union>(sum, position);
    }
    void put_holes(BigMInstances& instances, size_t& position) {
        put_holes_in<BigMInstances, BigMInstances::Instance, BigMInstances::Union>(instances, position);
    }

    //! The forms of the shape whose first hint has `sum` and `big_m`, holes in
    //! place of its subscripts; null when they do not type.
    std::unique_ptr<SharedForms> shared_forms(const BinarySumExpr& sum, const BigMInstances* big_m) {
        typing::TypingEnv env = *m_declared;
        const std::span<const Symbol> names(m_hole_names.data(), m_values.size());
        for (size_t i = 0; i < names.size(); ++i) env.types.insert_or_assign(names[i], typing::integer_literal_type(m_values[i]));
        auto typed_sum = infer_binary_sum(sum, env);
        if (!typed_sum.ok()) return nullptr;
        std::optional<ir::TypedConstraintInstances> typed_big_m;
        if (big_m) {
            auto t = infer_big_m_instances(*big_m, env);
            if (!t.ok()) return nullptr;
            typed_big_m = abstract_vars(*t, 0, names);
        }
        ir::IrModuleBuilder builder;
        auto forms = std::make_unique<SharedForms>();
        forms->sum = ir::lower_variable_set(builder, abstract_vars(*typed_sum, 0, names));
        if (typed_big_m) forms->big_m = ir::lower_constraint_instances(builder, *typed_big_m);
        forms->ctx = make_eval_context(m_values_source, ir::IrModule::freeze(std::move(builder)));
        return forms;
    }

    bool evaluate(SharedForms& forms, const engine::ConstraintSources& sources, bool one_hot,
                  vesk::ConstraintHints& out) {
        auto instances = iter_constraint_source_instances(m_compiler, *sources.begin(), m_declared, nullptr,
                                                          m_values_source);
        if (!instances.ok()) return false;
        ConstraintSourceInstance instance{std::nullopt, EvalValue(EvalValue::Tuple{}), nullptr, 0};
        auto pulled = (*instances)->next_into(instance);
        if (!pulled.ok() || instance.binding) return false;
        // A source without variables has one instance at most.
        if (!*pulled) return true;
        EvalEnv env;
        if (!m_values.empty()) {
            if (m_frame == nullptr || m_frame.use_count() != 1) m_frame = std::make_shared<EnvFrame>();
            m_frame->values.clear();
            for (int64_t v : m_values) m_frame->values.push_back(EvalValue::integer(v));
            env = m_frame;
        }
        if (forms.big_m) {
            m_big_m_ids.clear();
            auto found = eval_big_m_instances(forms.ctx, m_compiler, *forms.big_m, env, m_big_m_ids, &forms.domains);
            if (!found.ok()) return false;
            sort_unique_ids(m_big_m_ids);
        }
        auto plain = eval_binary_sum(forms.ctx, m_compiler, *forms.sum, env, m_ids, &forms.domains);
        if (!plain.ok() || !*plain) return false;
        if (m_ids.empty()) return true;
        if (one_hot) {
            out.one_hot_constraints.push_back(
                vesk::OneHot{vesk::ConstraintID(instance.constraint_id), id_set<vesk::VariableID>(m_ids)});
        } else {
            out.sos1_constraints.push_back(vesk::Sos1{vesk::ConstraintID(instance.constraint_id),
                                                      id_set<vesk::ConstraintID>(m_big_m_ids),
                                                      id_set<vesk::VariableID>(m_ids)});
        }
        return true;
    }

    const Compiler& m_compiler;
    const std::shared_ptr<const typing::TypingEnv> m_declared;
    //! Where the evaluations read the names.
    const std::shared_ptr<const FreeVariableSource> m_values_source;
    //! The forms of each shape by key; null for a shape whose forms do not type.
    FlatHashMap<std::string, std::unique_ptr<SharedForms>> m_forms;
    //! The holes by position, and their names.
    std::vector<UExprBox> m_holes;
    std::vector<Symbol> m_hole_names;
    //! The types of integer literals met so far, with their texts.
    std::vector<std::pair<TType, std::string>> m_literal_types;
    // The hint being converted: its key and its subscripts' values in walk order, reused.
    std::string m_key;
    std::vector<int64_t> m_values;
    std::shared_ptr<EnvFrame> m_frame;
    std::vector<uint64_t> m_ids;
    std::vector<uint64_t> m_big_m_ids;
};

}  // namespace

//! A conversion under way: what it set up before the first hint, the hints
//! converted so far, and the failure that ended it, if any.
struct HintConversion::State {
    State(const Compiler& compiler, PreparedHints* prepared)
        : compiler(compiler),
          prepared(prepared),
          declared(prepared != nullptr ? prepared->declared() : nullptr),
          values(compiler.value_source()) {
        if (declared == nullptr) {
            declared = declared_typing_env(compiler);
            if (prepared != nullptr) prepared->keep(declared);
        }
        // A conversion whose hints may be kept (no category labels, every
        // variable over a shape without fixed elements) reads the names through
        // a source that notes them; that source gives it indexes of its own.
        if (prepared != nullptr && !has_category_labels(compiler)) variables = variable_layout(compiler);
        if (variables) {
            noting = std::make_shared<const NotingSource>(std::move(values));
            values = noting;
        }
        shapes.emplace(compiler, declared, values);
    }

    const Compiler& compiler;
    PreparedHints* const prepared;
    std::shared_ptr<const typing::TypingEnv> declared;
    std::shared_ptr<const FreeVariableSource> values;
    std::shared_ptr<const NotingSource> noting;
    std::optional<std::vector<VariableLayout>> variables;
    std::optional<ShapeConversion> shapes;
    vesk::ConstraintHints out;
    size_t converted = 0;
    std::optional<CompilerError> failed;
    //! The constraints' definitions written out one by one, once counted (ready_ahead).
    std::optional<uint64_t> loose;
    //! The constraints' layout, once worked out ahead of the end (ready_ahead).
    std::optional<ReadyLayout> ready;
};

HintConversion::HintConversion(const Compiler& compiler, PreparedHints* prepared)
    : m_compiler(compiler), m_prepared(prepared) {}

HintConversion::~HintConversion() = default;

void HintConversion::add(std::span<const engine::ConstraintHint> hints) {
    if (m_state != nullptr && m_state->failed) return;
    if (m_state == nullptr) {
        // Nothing is set up for a list without hints.
        if (hints.empty()) return;
        m_state = std::make_unique<State>(m_compiler, m_prepared);
    }
    State& s = *m_state;
    for (size_t& i = s.converted; i < hints.size(); ++i) {
        if (s.shapes->convert(hints[i], s.out)) continue;
        auto done = convert_hint(s.compiler, hints[i], s.shapes->declared(), s.values, s.out, s.prepared, i);
        if (!done.ok()) {
            s.failed.emplace(std::move(done).error());
            return;
        }
    }
}

void HintConversion::ready_ahead(size_t hints) {
    if (m_state == nullptr || m_state->failed || m_state->noting == nullptr || m_state->ready) return;
    State& s = *m_state;
    // The layout is worked out only once the hints to come are sure to let
    // the conversion compare that many definitions (their count only grows):
    // otherwise it may be for nothing.
    const ConstraintNamespace& constraints = s.compiler.constraint_namespace();
    if (!s.loose) s.loose = constraints.loose_definitions();
    if (*s.loose > kDefinitionsPerHint * hints) return;
    s.ready.emplace(ReadyLayout{*s.loose, constraints.layout()});
}

Result<ConvertedHints, CompilerError> HintConversion::finish(std::span<const engine::ConstraintHint> hints) {
    add(hints);
    if (m_state == nullptr) {
        // No hints: the declared names' environment is still what a conversion keeps.
        if (m_prepared != nullptr && m_prepared->declared() == nullptr) m_prepared->keep(declared_typing_env(m_compiler));
        return ConvertedHints{};
    }
    State& s = *m_state;
    if (s.failed) {
        CompilerError e = std::move(*s.failed);
        s.failed.reset();
        e.push_frame(model::CompilerFrame{model::CompilerFrame::EvalConstraintHints{hints.size(), {}}});
        return Err(std::move(e));
    }
    if (s.noting != nullptr) {
        if (auto reuse = reuse_of(s.compiler, *s.noting, hints, s.out, std::move(*s.variables), std::move(s.ready));
            reuse != nullptr) {
            reuse->hints = kept_hints(std::move(s.out));
            ConvertedHints given{{}, reuse->hints};
            s.prepared->keep(std::move(reuse));
            return given;
        }
    }
    return ConvertedHints{std::move(s.out), nullptr};
}

Result<ConvertedHints, CompilerError> convert_constraint_hints(const Compiler& compiler,
                                                               std::span<const engine::ConstraintHint> hints,
                                                               PreparedHints* prepared) {
    if (prepared != nullptr) {
        if (std::shared_ptr<const Reuse> kept = prepared->reuse(); kept != nullptr && reads_alike(*kept, compiler)) {
            g_reused.fetch_add(1, std::memory_order_relaxed);
            return ConvertedHints{{}, kept->hints};
        }
    }
    HintConversion conversion(compiler, prepared);
    return conversion.finish(hints);
}

Result<vesk::ConstraintHints, CompilerError> eval_constraint_hints(const Compiler& compiler,
                                                                   std::span<const engine::ConstraintHint> hints,
                                                                   PreparedHints* prepared) {
    auto converted = convert_constraint_hints(compiler, hints, prepared);
    if (!converted.ok()) return Err(std::move(converted).error());
    return std::move(converted).value().take();
}

uint64_t reused_hint_conversions() { return g_reused.load(std::memory_order_relaxed); }

}  // namespace tovelin::compiler
