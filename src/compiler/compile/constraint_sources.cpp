// compiler/compile/constraint_sources.cpp - the compiled instances of a hint's constraint.
#include "compiler/compile/constraint_sources.h"

#include <algorithm>
#include <utility>

#include "ast/binders.h"
#include "common/internal_error.h"
#include "compiler/compile/compiler.h"
#include "compiler/compile/engine_terms.h"
#include "compiler/eval/eval.h"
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

//! The subscripts of a family's elements, one list per element as the
//! constraint namespace keys the family's members: a tuple's components, or
//! the element alone. An element without a subscript form is keyed by its
//! position in the domain.
class FamilySubscripts final : public model::ValueIter<SourceSubscriptItem> {
public:
    explicit FamilySubscripts(ValueStreamPtr elements) : m_elements(std::move(elements)) {}

    std::optional<SourceSubscriptItem> next() override {
        std::optional<EvalValue> element = m_elements->next();
        if (!element) return std::nullopt;
        const uint64_t position = m_position++;
        if (const auto* e = element->get_if<EvalValue::Error>()) return SourceSubscriptItem(Err(CompilerError(*e->error)));
        SourceSubscript out;
        if (const auto* t = element->get_if<EvalValue::Tuple>()) {
            out.subscript.reserve(t->items.size());
            for (const EvalValue& v : t->items) {
                auto item = eval_value_to_namespace_value(v);
                if (!item.ok()) return SourceSubscriptItem(Err(std::move(item).error()));
                out.subscript.push_back(std::move(item).value());
            }
        } else if (auto item = subscript_item(*element)) {
            out.subscript.push_back(std::move(*item));
        } else {
            out.subscript.push_back(SubscriptItem{model::Number::integer(static_cast<int64_t>(position))});
        }
        out.element = std::move(*element);
        return SourceSubscriptItem(std::move(out));
    }
    model::SizeHint size_hint() const override { return m_elements->size_hint(); }
    model::IterPtr<SourceSubscriptItem> clone_box() const override {
        auto copy = std::make_unique<FamilySubscripts>(m_elements->clone_box());
        copy->m_position = m_position;
        return copy;
    }

private:
    ValueStreamPtr m_elements;
    uint64_t m_position = 0;
};

model::IterPtr<SourceSubscriptItem> one_subscript(ConstraintSubscript subscript) {
    return std::make_unique<model::OnceIter<SourceSubscriptItem>>(
        SourceSubscriptItem(SourceSubscript{std::move(subscript), std::nullopt}));
}

CompilerError detection_error(engine::ZarnicConversionError e) { return compiler_error(CompilerErrorMessage(std::move(e))); }

}  // namespace

ConstraintSourceInstances::ConstraintSourceInstances(const Compiler& compiler, std::string constraint_name,
                                                     std::optional<std::vector<Variable>> source_variables,
                                                     std::shared_ptr<const BinderPattern> binder_pattern,
                                                     model::IterPtr<SourceSubscriptItem> subscript_stream)
    : m_compiler(&compiler),
      m_name(std::move(constraint_name)),
      m_variables(std::move(source_variables)),
      m_pattern(std::move(binder_pattern)),
      m_subscripts(std::move(subscript_stream)) {
    // Every instance is typed in the same names: built once, shared.
    auto env = std::make_shared<typing::TypingEnv>(model::typing_env_of(*compiler.state().ns));
    if (m_variables) {
        for (const Variable& v : *m_variables) env->types.insert_or_assign(v.name, v.type);
    }
    m_context = std::move(env);
}

std::optional<ConstraintSourceItem> ConstraintSourceInstances::next() {
    std::optional<SourceSubscriptItem> item = m_subscripts->next();
    if (!item) return std::nullopt;
    if (!item->ok()) return ConstraintSourceItem(Err(std::move(*item).error()));
    SourceSubscript s = std::move(*item).value();
    std::optional<uint64_t> id = m_compiler->constraint_namespace().find_id(m_name, s.subscript);
    if (!id) return ConstraintSourceItem(Err(constraint_out_of_domain(m_name, s.subscript)));
    ConstraintSourceInstance out{std::nullopt, EvalValue(EvalValue::Tuple{}), m_context, *id};
    if (!m_variables) return ConstraintSourceItem(std::move(out));
    if (!s.element) throw InternalError("internal error: a family source instance without its element");
    out.subscript_value = std::move(*s.element);
    auto values = destructure_value(out.subscript_value, m_variables->size(), *m_pattern);
    if (!values.ok()) return ConstraintSourceItem(Err(std::move(values).error()));
    SourceBinding binding;
    binding.names.reserve(m_variables->size());
    for (const Variable& v : *m_variables) binding.names.push_back(v.name);
    binding.values = std::move(values).value();
    out.binding = std::move(binding);
    return ConstraintSourceItem(std::move(out));
}

model::IterPtr<ConstraintSourceItem> ConstraintSourceInstances::clone_box() const {
    return std::make_unique<ConstraintSourceInstances>(*m_compiler, m_name, m_variables, m_pattern,
                                                       m_subscripts->clone_box());
}

Result<std::unique_ptr<ConstraintSourceInstances>, CompilerError> iter_constraint_source_instances(
    const Compiler& compiler, const engine::ConstraintSource& source) {
    using D = engine::ConstraintDomain;
    auto stream = [&](std::optional<std::vector<ConstraintSourceInstances::Variable>> variables,
                      std::shared_ptr<const BinderPattern> pattern, model::IterPtr<SourceSubscriptItem> subscripts) {
        return std::make_unique<ConstraintSourceInstances>(compiler, source.name, std::move(variables),
                                                           std::move(pattern), std::move(subscripts));
    };
    if (std::holds_alternative<D::Single>(source.domain.node)) return stream(std::nullopt, nullptr, one_subscript({}));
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
        const typing::TypingEnv declared = model::typing_env_of(*compiler.state().ns);
        for (const UExprBox& e : exprs) {
            auto names = ast::free_vars<U>(e->inner, ast::FreeVars<U>::Occurrences::Names);
            while (auto v = names.next()) {
                if (!declared.types.contains(v->name)) {
                    return stream(std::nullopt, nullptr, std::make_unique<model::EmptyIter<SourceSubscriptItem>>());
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
        return stream(std::nullopt, nullptr, one_subscript(std::move(subscript)));
    }
    const auto& family = std::get<D::Family>(source.domain.node);
    auto domain = engine::tv_expr_to_expression(*family.domain);
    if (!domain.ok()) return Err(detection_error(std::move(domain).error()));
    typing::TypingEnv env = model::typing_env_of(*compiler.state().ns);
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
        if (std::find(names.begin(), names.end(), s) == names.end()) names.push_back(s);
    }
    ULocatedPattern pattern{free_pattern->inner.abstract_names(names), {}};
    typing::BindingTable table(pattern.inner.binder_count(), {std::nullopt, TType(TType::Bool{})});
    auto matched = typing::match_pattern(pattern, stream_type->element, table);
    if (!matched.ok()) return Err(from_type_error(std::move(matched).error()));
    std::vector<ConstraintSourceInstances::Variable> variables;
    variables.reserve(names.size());
    for (size_t i = 0; i < names.size(); ++i) {
        variables.push_back({names[i], i < table.size() ? table[i].second : TType(TType::Bool{})});
    }
    auto value = lower_and_eval_expr(compiler.value_source(), **typed);
    if (!value.ok()) return Err(std::move(value).error());
    auto plan = into_stream(std::move(value).value());
    if (!plan.ok()) return Err(std::move(plan).error());
    auto elements = build_value_stream(**plan);
    if (!elements.ok()) return Err(std::move(elements).error());
    return stream(std::move(variables), std::make_shared<const BinderPattern>(std::move(matched->second)),
                  std::make_unique<FamilySubscripts>(std::move(elements).value()));
}

CompilerError constraint_out_of_domain(const std::string& name, const ConstraintSubscript& subscript) {
    using D = detection::ConstraintDetectionErrorMessage;
    return compiler_error(CompilerErrorMessage(D(D::ConstraintOutOfDomain{name, subscript_text(subscript)})));
}

}  // namespace tovelin::compiler
