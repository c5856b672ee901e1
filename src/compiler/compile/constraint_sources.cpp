// compiler/compile/constraint_sources.cpp - the compiled instances of a hint's constraint.
#include "compiler/compile/constraint_sources.h"

#include <algorithm>
#include <utility>

#include "ast/binders.h"
#include "common/internal_error.h"
#include "compiler/compile/compiler.h"
#include "compiler/compile/engine_terms.h"
#include "compiler/eval/eval.h"
#include "compiler/values/static_values.h"
#include "compiler/values/stream_plan.h"
#include "compiler/values/typing_errors.h"
#include "compiler/values/value_conversions.h"
#include "engine_rules/conversion/from_term.h"
#include "model/problem/checker_typing.h"
#include "typing/infer.h"
#include "typing/pattern_match.h"
#include "typing/typed.h"

namespace tovelin::compiler {

namespace {

using U = ast::UntypedPhase;

CompilerError detection_error(engine::ZarnicConversionError e) { return compiler_error(CompilerErrorMessage(std::move(e))); }

//! A family member's subscript as the value its pattern takes apart: the
//! components of a tuple element as a tuple again (also a single one, whose
//! pattern was matched against a tuple), the one component of any other
//! element alone.
EvalValue subscript_value(const ConstraintSubscript& subscript, bool tuple) {
    // A lone element has exactly one component, so front() is there to read, while an empty tuple
    // takes the other path and comes back as the empty tuple. The text "a" therefore stays "a",
    // but the one-component tuple ("a",) is rebuilt as a tuple, so its pattern still finds the
    // shape it was typed against.
    if (!tuple) return static_to_eval_value(subscript.front().static_value());
    std::vector<EvalValue> items;
    items.reserve(subscript.size());
    for (const SubscriptItem& component : subscript) items.push_back(static_to_eval_value(component.static_value()));
    return EvalValue::Tuple{std::move(items)};
}

//! A family source's domain typed as a stream in the declared names, its
//! pattern matched against the stream's elements, and the context its
//! instances are typed in.
Result<std::shared_ptr<const FamilySourceTyping>, CompilerError> type_family_source(
    const engine::ConstraintDomain::Family& family, const std::shared_ptr<const typing::TypingEnv>& declared) {
    auto domain = engine::tv_expr_to_expression(*family.domain);
    if (!domain.ok()) return Err(detection_error(std::move(domain).error()));
    // The declared environment is shared and const, so inference works on a private copy. The
    // instances' context is copied from `declared` again further down, not from this one.
    typing::TypingEnv env = *declared;
    // Wrapping the domain in ToStream makes inference give the whole expression a Stream type,
    // whose element type the pattern is then matched against. It is also why a type other than
    // Stream counts as an internal error below and not as a mistake in the model.
    UExprBox as_stream = ast::box<U>(UExpr(UExpr::ToStream{std::move(domain).value(), {}}));
    auto typed = typing::infer(env, as_stream);
    if (!typed.ok()) return Err(from_type_error(std::move(typed).error()));
    const auto* stream_type = typing::type_annotation(*typed).get_if<TType::Stream>();
    if (!stream_type) throw InternalError("internal error: entered unreachable code: StreamExpression must have type Stream");
    auto free_pattern = engine::tv_pattern_to_pattern(*family.elements);
    if (!free_pattern.ok()) return Err(detection_error(std::move(free_pattern).error()));
    // The pattern binds its variables by slot, the first occurrence of a name taking it.
    std::vector<Symbol> names;
    for (Symbol s : engine::tv_pattern_var_names(*family.elements)) {
        // The pattern (i, j, i) gives the names [i, j], so i has slot 0 and j slot 1. This order
        // is shared by the table, the variables and the values bound later, so it must not be
        // sorted or changed.
        if (std::find(names.begin(), names.end(), s) == names.end()) names.push_back(s);
    }
    ULocatedPattern pattern{free_pattern->inner.abstract_names(names), {}};
    // One row per binder, with Bool as the starting type. The types are read back from here after
    // match_pattern has run.
    typing::BindingTable table(pattern.inner.binder_count(), {std::nullopt, TType(TType::Bool{})});
    auto matched = typing::match_pattern(pattern, stream_type->element, table);
    if (!matched.ok()) return Err(from_type_error(std::move(matched).error()));
    auto out = std::make_shared<FamilySourceTyping>();
    out->variables.reserve(names.size());
    // Every instance is typed in the same names: built once, shared.
    auto context = std::make_shared<typing::TypingEnv>(*declared);
    for (size_t i = 0; i < names.size(); ++i) {
        out->variables.push_back({names[i], i < table.size() ? table[i].second : TType(TType::Bool{})});
        // insert_or_assign and not insert: a source variable named like a declaration must replace
        // its type, where insert would keep the declared one.
        context->types.insert_or_assign(out->variables.back().name, out->variables.back().type);
    }
    // stream_type was obtained from `typed`, so the expression is moved out only now that
    // match_pattern has read the element type.
    out->domain = ir::lower_into_module(*std::move(typed).value());
    out->pattern = std::make_shared<const BinderPattern>(std::move(matched->second));
    out->context = std::move(context);
    return std::shared_ptr<const FamilySourceTyping>(std::move(out));
}

}  // namespace

// The finder is looked up from m_name because the parameter has already been moved from. This
// relies on m_name being declared before m_ids in the class, as members are initialised in
// declaration order.
ConstraintSourceInstances::ConstraintSourceInstances(const Compiler& compiler, std::string constraint_name)
    : m_compiler(&compiler),
      m_name(std::move(constraint_name)),
      m_ids(compiler.constraint_namespace().finder(m_name)) {}

// Leaves m_elements null, which is how next_into, size_hint and clone_box recognise a source
// without variables. An empty subscript still means one instance, the constraint without
// components, whereas nullopt means a stream that ends at once.
ConstraintSourceInstances::ConstraintSourceInstances(const Compiler& compiler, std::string constraint_name,
                                                     std::optional<ConstraintSubscript> subscript,
                                                     std::shared_ptr<const typing::TypingEnv> declared)
    : ConstraintSourceInstances(compiler, std::move(constraint_name)) {
    m_single = std::move(subscript);
    m_context = declared != nullptr ? std::move(declared) : declared_typing_env(compiler);
}

ConstraintSourceInstances::ConstraintSourceInstances(const Compiler& compiler, std::string constraint_name,
                                                     std::vector<Variable> source_variables,
                                                     std::shared_ptr<const BinderPattern> binder_pattern,
                                                     ValueStreamPtr elements,
                                                     std::shared_ptr<const typing::TypingEnv> context)
    : ConstraintSourceInstances(compiler, std::move(constraint_name)) {
    m_pattern = std::move(binder_pattern);
    m_elements = std::move(elements);
    m_context = std::move(context);
    m_names.reserve(source_variables.size());
    // The names are copied out before source_variables is moved into m_variables on the next line.
    for (const Variable& v : source_variables) m_names.push_back(v.name);
    m_variables = std::move(source_variables);
}

// `out` is filled step by step, so on an error it can already hold the new context, id or
// subscript value next to an older binding. Read it as an instance only when the result is true.
Result<bool, CompilerError> ConstraintSourceInstances::next_into(ConstraintSourceInstance& out) {
    // Comparing first spares a reference-count update per instance when the caller reuses `out`.
    if (out.context != m_context) out.context = m_context;
    if (m_elements == nullptr) {
        if (!m_single) return false;
        const ConstraintSubscript subscript = std::move(*m_single);
        // An optional that has been moved from still holds a value, so without the reset the same
        // instance would come again on the next call. Resetting before the lookup also means that
        // an unregistered subscript is reported once, after which the stream ends.
        m_single.reset();
        std::optional<uint64_t> id = m_ids.find(subscript);
        if (!id) return Err(constraint_out_of_domain(m_name, subscript));
        // `out` may carry the binding of a family's instance from earlier use.
        out.binding.reset();
        out.subscript_value = EvalValue(EvalValue::Tuple{});
        out.constraint_id = *id;
        return true;
    }
    // A family's members are keyed by a tuple's components, or by the
    // element alone; an element without a subscript form by its position in
    // the domain.
    std::optional<EvalValue> element = m_elements->next();
    if (!element) return false;
    // Counted before the error check, so a failing element uses up its position too: if element 1
    // of a domain fails, a row after it is still looked up as 2.
    const uint64_t position = m_position++;
    if (const auto* e = element->get_if<EvalValue::Error>()) return Err(CompilerError(*e->error));
    // Cleared at the start because a tuple that failed halfway leaves its first components in the
    // buffer.
    m_subscript.clear();
    const bool tuple = element->get_if<EvalValue::Tuple>() != nullptr;
    bool keyed = true;
    // A number is its own subscript, and the value converted back is that
    // number again: the element is kept as it is.
    if (const auto* number = element->get_if<EvalValue::Constant>()) {
        m_subscript.push_back(SubscriptItem{number->value});
        // Not keyed here means that the element itself is moved into the result below, skipping
        // the conversion back.
        keyed = false;
    } else if (tuple) {
        // The tuple (2, "a") is looked up as the two components 2 and "a". A component that cannot
        // be converted makes the instance an error; the fallback to the position applies to lone
        // elements only.
        for (const EvalValue& v : element->get_if<EvalValue::Tuple>()->items) {
            auto item = eval_value_to_namespace_value(v);
            if (!item.ok()) return Err(std::move(item).error());
            m_subscript.push_back(std::move(item).value());
        }
    } else if (auto item = subscript_item(*element)) {
        m_subscript.push_back(std::move(*item));
    } else {
        keyed = false;
        // The third element of the domain, if it has no subscript form, is looked up as the
        // integer 2.
        m_subscript.push_back(SubscriptItem{model::Number::integer(static_cast<int64_t>(position))});
    }
    std::optional<uint64_t> id = m_ids.find(m_subscript);
    if (!id) return Err(constraint_out_of_domain(m_name, m_subscript));
    out.constraint_id = *id;
    // The member's value is its subscript converted back; an element keyed by
    // its position (a row, a dictionary) is its own value, not the position.
    out.subscript_value = keyed ? subscript_value(m_subscript, tuple) : std::move(*element);
    // An existing binding is kept so that its buffers serve the next instance, and its names are
    // copied only when they differ.
    if (!out.binding) out.binding.emplace();
    if (out.binding->names != m_names) out.binding->names = m_names;
    // Runs last because it takes the pattern's values from out.subscript_value, which must already
    // be in its final form.
    auto bound = destructure_value_into(out.subscript_value, m_names.size(), *m_pattern, out.binding->values);
    if (!bound.ok()) return Err(std::move(bound).error());
    return true;
}

// Starts from a fresh instance at each call, so items handed out earlier are never overwritten. A
// failure becomes an item holding the error; nullopt is kept for the end of the stream.
std::optional<ConstraintSourceItem> ConstraintSourceInstances::next() {
    ConstraintSourceInstance out{std::nullopt, EvalValue(EvalValue::Tuple{}), nullptr, 0};
    auto pulled = next_into(out);
    if (!pulled.ok()) return ConstraintSourceItem(Err(std::move(pulled).error()));
    if (!*pulled) return std::nullopt;
    return ConstraintSourceItem(std::move(out));
}

model::SizeHint ConstraintSourceInstances::size_hint() const {
    // Each element pulled gives exactly one item, an instance or an error, so the elements' own
    // hint holds unchanged.
    if (m_elements != nullptr) return m_elements->size_hint();
    const uint64_t n = m_single ? 1 : 0;
    return {n, n};
}

model::IterPtr<ConstraintSourceItem> ConstraintSourceInstances::clone_box() const {
    if (m_elements == nullptr) {
        // Copies m_single as it stands: a clone made after the instance was pulled is empty as
        // well.
        return std::make_unique<ConstraintSourceInstances>(*m_compiler, m_name, m_single, m_context);
    }
    auto copy = std::make_unique<ConstraintSourceInstances>(*m_compiler, m_name, *m_variables, m_pattern,
                                                            m_elements->clone_box(), m_context);
    // The constructor starts counting at 0. A copy made after three elements has to key its next
    // positional element as 3, as this stream would.
    copy->m_position = m_position;
    return copy;
}

// Builds a new environment at each call, so the code here falls back on it only when the caller
// passed none.
std::shared_ptr<const typing::TypingEnv> declared_typing_env(const Compiler& compiler) {
    return std::make_shared<typing::TypingEnv>(model::typing_env_of(*compiler.state().ns));
}

// Failures in converting, typing or evaluating the domain or the subscripts are returned from this
// call, before there is a stream. An element that fails or is not registered shows up later, as an
// error item when it is pulled.
Result<std::unique_ptr<ConstraintSourceInstances>, CompilerError> iter_constraint_source_instances(
    const Compiler& compiler, const engine::ConstraintSource& source,
    const std::shared_ptr<const typing::TypingEnv>& declared, std::shared_ptr<const FamilySourceTyping>* typing,
    std::shared_ptr<const FreeVariableSource> values) {
    using D = engine::ConstraintDomain;
    auto single = [&](std::optional<ConstraintSubscript> subscript) {
        return std::make_unique<ConstraintSourceInstances>(compiler, source.name, std::move(subscript), declared);
    };
    // An empty subscript, not nullopt: the constraint itself is looked up by zero components.
    if (std::holds_alternative<D::Single>(source.domain.node)) return single(ConstraintSubscript{});
    if (const auto* inst = std::get_if<D::Instantiated>(&source.domain.node)) {
        std::vector<UExprBox> exprs;
        exprs.reserve(inst->subscripts.size());
        for (const auto& term : inst->subscripts) {
            auto expr = engine::tv_expr_to_expression(*term);
            if (!expr.ok()) return Err(detection_error(std::move(expr).error()));
            exprs.push_back(std::move(expr).value());
        }
        // A subscript that still names a variable of detection's own (one a
        // comprehension elsewhere binds) selects no member of the constraint:
        // the source has no instances.
        const std::shared_ptr<const typing::TypingEnv> names_in_scope =
            declared != nullptr ? declared : declared_typing_env(compiler);
        // Has to come before the evaluation below. For a source c[i, 2] where i is not declared,
        // the result is a stream without instances, and i is never evaluated.
        for (const UExprBox& e : exprs) {
            auto names = ast::free_vars<U>(e->inner, ast::FreeVars<U>::Occurrences::Names);
            while (auto v = names.next()) {
                if (!names_in_scope->types.contains(v->name)) {
                    return single(std::nullopt);
                }
            }
        }
        ConstraintSubscript subscript;
        subscript.reserve(exprs.size());
        for (const UExprBox& e : exprs) {
            auto item = eval_model_term(e, compiler);
            if (!item.ok()) return Err(std::move(item).error());
            subscript.push_back(std::move(item).value());
        }
        return single(std::move(subscript));
    }
    const auto& family = std::get<D::Family>(source.domain.node);
    // `typing` may be null (no reuse wanted) or point to a null pointer (nothing made yet); both
    // lead to typing the family here.
    std::shared_ptr<const FamilySourceTyping> typed = typing != nullptr ? *typing : nullptr;
    if (typed == nullptr) {
        auto made = type_family_source(family, declared != nullptr ? declared : declared_typing_env(compiler));
        if (!made.ok()) return Err(std::move(made).error());
        typed = std::move(made).value();
        // Stored only after success, so a failed typing leaves the caller's slot empty and is
        // tried again on the next call.
        if (typing != nullptr) *typing = typed;
    }
    if (values == nullptr) values = compiler.value_source();
    auto value = eval_ir_node(make_eval_context(std::move(values), typed->domain.module), typed->domain.root.node,
                              typed->domain.root.occurrence, nullptr);
    if (!value.ok()) return Err(std::move(value).error());
    auto plan = into_stream(std::move(value).value());
    if (!plan.ok()) return Err(std::move(plan).error());
    auto elements = build_value_stream(**plan);
    if (!elements.ok()) return Err(std::move(elements).error());
    return std::make_unique<ConstraintSourceInstances>(compiler, source.name, typed->variables, typed->pattern,
                                                       std::move(elements).value(), typed->context);
}

// The components are joined into one text, so the subscript 1, "a" is reported as "1, a".
CompilerError constraint_out_of_domain(const std::string& name, const ConstraintSubscript& subscript) {
    using D = detection::ConstraintDetectionErrorMessage;
    return compiler_error(CompilerErrorMessage(D(D::ConstraintOutOfDomain{name, subscript_text(subscript)})));
}

}  // namespace tovelin::compiler
