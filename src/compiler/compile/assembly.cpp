// compiler/compile/assembly.cpp - problems into instances: objective, constraints, named functions, variables.
#include <algorithm>

#include "common/internal_error.h"
#include "compiler/compile/compiler.h"
#include "compiler/compile/value_source.h"
#include "compiler/eval/eval.h"
#include "compiler/values/family_constraints.h"
#include "compiler/values/stream_plan.h"
#include "compiler/values/value_conversions.h"
#include "typing/typed.h"

namespace tovelin::compiler {

namespace {

using Frame = model::CompilerCallstackItem;

//! A domain element or subscript value as a subscript component; nothing for
//! values that cannot stand in a subscript.
std::optional<SubscriptItem> subscript_item(const EvalValue& v) {
    if (const auto* n = v.get_if<EvalValue::Constant>()) return SubscriptItem{n->value};
    if (const auto* s = v.get_if<EvalValue::String>()) return SubscriptItem{s->value};
    if (const auto* b = v.get_if<EvalValue::Bool>()) return SubscriptItem{b->value};
    if (const auto* f = v.get_if<EvalValue::Function>()) {
        if (const auto* c = std::get_if<FunctionTerm::Constant>(&f->term.node())) return SubscriptItem{c->value};
        return std::nullopt;
    }
    if (const auto* t = v.get_if<EvalValue::Tuple>()) {
        SubscriptItem::Tuple out;
        for (const EvalValue& item : t->items) {
            auto i = subscript_item(item);
            if (!i) return std::nullopt;
            out.items.push_back(std::move(*i));
        }
        return SubscriptItem{std::move(out)};
    }
    return std::nullopt;
}

//! A bound value as a parameter value of the family's constraints.
model::ParameterValue parameter_value(const SubscriptItem& item) {
    if (const auto* n = std::get_if<model::Number>(&item.item)) return model::ParameterValue{*n};
    if (const auto* s = std::get_if<std::string>(&item.item)) return model::ParameterValue{*s};
    if (const auto* b = std::get_if<bool>(&item.item)) return model::ParameterValue{*b};
    model::ParameterValue::List list;
    for (const SubscriptItem& i : std::get<SubscriptItem::Tuple>(item.item).items) list.push_back(parameter_value(i));
    return model::ParameterValue{std::move(list)};
}

std::optional<ast::ConstraintSense> sense_of(ast::ComparisonOp op) {
    switch (op) {
        case ast::ComparisonOp::Eql:
            return ast::ConstraintSense::Equal;
        case ast::ComparisonOp::Leq:
            return ast::ConstraintSense::LessThanEq;
        case ast::ComparisonOp::Geq:
            return ast::ConstraintSense::GreaterThanEq;
        case ast::ComparisonOp::Neq:
        case ast::ComparisonOp::Lt:
        case ast::ComparisonOp::Gt:
            return std::nullopt;
    }
    return std::nullopt;
}

CompilerError conversion_failure(const EvalValue& v, const char* to) {
    return compiler_error(ast::ConversionError{ast::ConversionError::CouldNotConvertValue{v.kind_name(), to}});
}

//! One comparison per element of an array side, in row-major order, subscripts the index.
struct ElementComparisons {
    std::vector<ConstraintSubscript> subscripts;
    std::vector<FamilyElement> elements;
};

Result<FunctionTerm, CompilerError> side_term(EvalValue v) {
    if (const auto* t = v.get_if<EvalValue::Tensor>(); t && t->array.rank() == 0) {
        if (auto element = into_scalar(t->array)) return into_function_term(std::move(*element));
    }
    return into_function_term(std::move(v));
}

}  // namespace

Result<std::vector<vesk::Constraint>, CompilerError> Compiler::eval_constraints(
    const ast::Located<model::Constraint>& located) {
    const model::Constraint& c = located.inner;
    auto fail = [&](CompilerError e) {
        e.push_frame(Frame{Frame::EvalConstraints{located}});
        return e;
    };
    ElementComparisons parts;
    if (const auto* simple = c.simple()) {
        auto lhs = lower_and_eval_expr(value_source(), *simple->left);
        if (!lhs.ok()) return Err(fail(std::move(lhs).error()));
        auto rhs = lower_and_eval_expr(value_source(), *simple->right);
        if (!rhs.ok()) return Err(fail(std::move(rhs).error()));
        const ast::ConstraintSense sense = simple->sense.inner;
        using S = model::ComparisonShape;
        const auto& shape = simple->shape.shape;
        const bool left_array = std::holds_alternative<S::TensorLikeVsScalar>(shape) ||
                                std::holds_alternative<S::StreamVsScalar>(shape) ||
                                std::holds_alternative<S::SameTensorLike>(shape);
        const bool right_array = std::holds_alternative<S::ScalarVsTensorLike>(shape) ||
                                 std::holds_alternative<S::ScalarVsStream>(shape) ||
                                 std::holds_alternative<S::SameTensorLike>(shape);
        if (std::holds_alternative<S::Scalar>(shape)) {
            auto l = side_term(std::move(lhs).value());
            if (!l.ok()) return Err(fail(std::move(l).error()));
            auto r = side_term(std::move(rhs).value());
            if (!r.ok()) return Err(fail(std::move(r).error()));
            parts.subscripts.emplace_back();
            parts.elements.push_back(FamilyElement{{}, c.description, std::move(l).value(), std::move(r).value(), sense});
        } else if (left_array || right_array) {
            // Element by element: tensors in row-major order, streams in their order.
            auto elements_of = [](EvalValue v) -> Result<std::vector<std::pair<ConstraintSubscript, FunctionTerm>>, CompilerError> {
                std::vector<std::pair<ConstraintSubscript, FunctionTerm>> out;
                if (const auto* t = v.get_if<EvalValue::Tensor>()) {
                    const auto& a = t->array;
                    if (model::element_count(a.shape()) == 0) return out;
                    model::IndexBuf index(a.rank(), 0);
                    do {
                        auto term = side_term(a.produce(index));
                        if (!term.ok()) return Err(std::move(term).error());
                        ConstraintSubscript s;
                        for (uint64_t i : index) s.push_back(SubscriptItem{model::Number::integer(static_cast<int64_t>(i))});
                        out.emplace_back(std::move(s), std::move(term).value());
                    } while (model::next_row_major(index, a.shape()));
                    return out;
                }
                auto plan = into_stream(std::move(v));
                if (!plan.ok()) return Err(std::move(plan).error());
                auto stream = build_value_stream(**plan);
                if (!stream.ok()) return Err(std::move(stream).error());
                auto terms = collect_function_terms(**stream);
                if (!terms.ok()) return Err(std::move(terms).error());
                for (size_t k = 0; k < terms->size(); ++k) {
                    out.emplace_back(ConstraintSubscript{SubscriptItem{model::Number::integer(static_cast<int64_t>(k))}},
                                     std::move((*terms)[k]));
                }
                return out;
            };
            std::vector<std::pair<ConstraintSubscript, FunctionTerm>> left, right;
            std::optional<FunctionTerm> left_scalar, right_scalar;
            if (left_array) {
                auto e = elements_of(std::move(lhs).value());
                if (!e.ok()) return Err(fail(std::move(e).error()));
                left = std::move(e).value();
            } else {
                auto t = side_term(std::move(lhs).value());
                if (!t.ok()) return Err(fail(std::move(t).error()));
                left_scalar = std::move(t).value();
            }
            if (right_array) {
                auto e = elements_of(std::move(rhs).value());
                if (!e.ok()) return Err(fail(std::move(e).error()));
                right = std::move(e).value();
            } else {
                auto t = side_term(std::move(rhs).value());
                if (!t.ok()) return Err(fail(std::move(t).error()));
                right_scalar = std::move(t).value();
            }
            const size_t n = left_array ? left.size() : right.size();
            if (left_array && right_array && left.size() != right.size()) {
                return Err(fail(compiler_error(ce::Impossible{"the two sides of an array constraint differ in shape"})));
            }
            parts.subscripts.reserve(n);
            parts.elements.reserve(n);
            for (size_t k = 0; k < n; ++k) {
                FunctionTerm l = left_array ? std::move(left[k].second) : *left_scalar;
                FunctionTerm r = right_array ? std::move(right[k].second) : *right_scalar;
                parts.subscripts.push_back(left_array ? std::move(left[k].first) : std::move(right[k].first));
                parts.elements.push_back(FamilyElement{{}, c.description, std::move(l), std::move(r), sense});
            }
        } else {
            return Err(fail(compiler_error(ce::Impossible{"constraints over dictionaries are not supported"})));
        }
    } else {
        const auto* family = c.family();
        auto domain = lower_and_eval_expr(value_source(), *family->domain);
        if (!domain.ok()) return Err(fail(std::move(domain).error()));
        auto body = lower_and_eval_expr(value_source(), *family->body);
        if (!body.ok()) return Err(fail(std::move(body).error()));
        const auto* lam = body->get_if<EvalValue::Lam>();
        if (!lam) return Err(fail(conversion_failure(*body, "lambda")));
        auto plan = into_stream(std::move(domain).value());
        if (!plan.ok()) return Err(fail(std::move(plan).error()));
        auto stream = build_value_stream(**plan);
        if (!stream.ok()) return Err(fail(std::move(stream).error()));
        if (auto hint = (*stream)->size_hint(); hint.upper) {
            parts.subscripts.reserve(*hint.upper);
            parts.elements.reserve(*hint.upper);
        }
        while (auto element = (*stream)->next()) {
            if (const auto* err = element->get_if<EvalValue::Error>()) return Err(fail(CompilerError(*err->error)));
            auto item = subscript_item(*element);
            if (!item) return Err(fail(conversion_failure(*element, "SubscriptItem")));
            EvalValue comparison = lam->lambda.fn->call(*element);
            if (const auto* err = comparison.get_if<EvalValue::Error>()) return Err(fail(CompilerError(*err->error)));
            auto cmp = into_comparison(std::move(comparison));
            if (!cmp.ok()) return Err(fail(std::move(cmp).error()));
            auto sense = sense_of(cmp->op);
            if (!sense) {
                return Err(fail(compiler_error(ast::ConversionError{ast::ConversionError::InvalidConstraintSense{cmp->op}})));
            }
            auto l = side_term(*cmp->lhs);
            if (!l.ok()) return Err(fail(std::move(l).error()));
            auto r = side_term(*cmp->rhs);
            if (!r.ok()) return Err(fail(std::move(r).error()));
            ConstraintSubscript s;
            std::vector<model::ParameterValue> bound;
            if (auto* t = std::get_if<SubscriptItem::Tuple>(&item->item)) {
                for (const SubscriptItem& part : t->items) bound.push_back(parameter_value(part));
                s = std::move(t->items);
            } else {
                bound.push_back(parameter_value(*item));
                s.push_back(std::move(*item));
            }
            parts.subscripts.push_back(std::move(s));
            parts.elements.push_back(
                FamilyElement{std::move(bound), c.description, std::move(l).value(), std::move(r).value(), *sense});
        }
    }
    auto origin = std::make_shared<const ConstraintOrigin>(
        ConstraintOrigin{ConstraintOrigin::Model{std::make_shared<const model::Constraint>(c)}});
    auto ids = m_constraints.define(c.name, parts.subscripts, std::move(origin));
    if (!ids.ok()) return Err(fail(compiler_error(std::move(ids).error())));
    std::vector<vesk::Constraint> out;
    out.reserve(parts.elements.size());
    for (size_t k = 0; k < parts.elements.size(); ++k) {
        auto& d = (*ids)[k];
        auto made = build_family_constraint(
            c.name, FamilyElementId{vesk::ConstraintID(d.id), std::move(d.component_indices)}, std::move(parts.elements[k]));
        if (!made.ok()) return Err(fail(std::move(made).error()));
        out.push_back(std::move(made).value());
    }
    return out;
}

namespace {

//! The records of one saved named expression, element by element.
Result<std::vector<NamedFunctionNamespace::Record>, CompilerError> named_records(const TType& type, EvalValue value) {
    std::vector<NamedFunctionNamespace::Record> out;
    auto scalar_record = [&](EvalValue v, std::vector<int64_t> subscripts, KeyTuple keys) -> std::optional<CompilerError> {
        auto term = into_function_term(std::move(v));
        if (!term.ok()) return std::move(term).error();
        auto f = term->to_vesk_function();
        if (!f.ok()) return compiler_error(std::move(f).error());
        out.push_back(NamedFunctionNamespace::Record{std::move(f).value(), std::move(subscripts), std::move(keys)});
        return std::nullopt;
    };
    if (std::holds_alternative<TType::Scalar>(type.node())) {
        if (auto e = scalar_record(std::move(value), {}, {})) return Err(std::move(*e));
        return out;
    }
    if (const auto* t = value.get_if<EvalValue::Tensor>()) {
        const auto& a = t->array;
        if (a.rank() == 0) {
            auto element = into_scalar(a);
            if (!element) throw InternalError("0-dim tensor must have scalar");
            if (auto e = scalar_record(std::move(*element), {}, {})) return Err(std::move(*e));
            return out;
        }
        if (model::element_count(a.shape()) == 0) return out;
        model::IndexBuf index(a.rank(), 0);
        do {
            std::vector<int64_t> subscripts(index.begin(), index.end());
            KeyTuple keys(subscripts.begin(), subscripts.end());
            if (auto e = scalar_record(a.produce(index), std::move(subscripts), std::move(keys))) return Err(std::move(*e));
        } while (model::next_row_major(index, a.shape()));
        return out;
    }
    if (const auto* d = value.get_if<EvalValue::Dict>()) {
        for (uint64_t p = 0; p < d->dict.size(); ++p) {
            model::IndexBuf index{p};
            DictKey key = d->dict.keys().produce(index);
            if (auto e = scalar_record(d->dict.get(key), {static_cast<int64_t>(p)}, key)) return Err(std::move(*e));
        }
        return out;
    }
    if (const auto* e = value.get_if<EvalValue::Error>()) return Err(CompilerError(*e->error));
    throw InternalError("internal error: entered unreachable code: type checked as Tensor but evaluated to non-Tensor value");
}

}  // namespace

Result<vesk::Instance, CompilerError> Compiler::eval_problem(const model::Problem& problem, ast::SrcSpan loc,
                                                             bool prune_unused_dec_vars,
                                                             const ConstraintHintDetector* detector) {
    auto fail = [&](CompilerError e) {
        e.push_frame(Frame{Frame::EvalProblem{problem.text(), loc}});
        return e;
    };
    auto objective_term = eval_as_function(*this, problem.objective);
    if (!objective_term.ok()) {
        CompilerError e = std::move(objective_term).error();
        e.push_frame(Frame{Frame::EvalObjective{problem.objective}});
        return Err(fail(std::move(e)));
    }
    auto objective = objective_term->to_vesk_function();
    if (!objective.ok()) return Err(fail(compiler_error(std::move(objective).error())));

    const uint64_t id_count = m_state->dvar_namespace->next_id();
    std::vector<bool> used;
    if (prune_unused_dec_vars) {
        used.assign(id_count, false);
        objective->for_each_id([&](vesk::VariableID id) {
            if (id.value < id_count) used[id.value] = true;
        });
    }
    vesk::ConstraintMap constraints;
    for (const auto& [name, list] : problem.constraint_map) {
        for (const auto& c : list) {
            auto made = eval_constraints(c);
            if (!made.ok()) return Err(fail(std::move(made).error()));
            for (vesk::Constraint& k : *made) {
                if (prune_unused_dec_vars) {
                    k.function.for_each_id([&](vesk::VariableID id) {
                        if (id.value < id_count) used[id.value] = true;
                    });
                }
                const vesk::ConstraintID id = k.id;
                constraints.insert_or_assign(id, std::move(k));
            }
        }
    }
    std::optional<vesk::ConstraintHints> hints;
    if (detector) {
        auto found = detector->detect(*this, problem);
        if (!found.ok()) return Err(fail(std::move(found).error()));
        hints = std::move(found).value();
    }
    // Saved named expressions, in the order of their interned names.
    std::vector<std::pair<Symbol, const model::NamedExpr*>> saved;
    for (const auto& [name, e] : problem.ns.named_exprs) {
        if (e.inner.save_in_vesk) saved.emplace_back(name, &e.inner);
    }
    std::sort(saved.begin(), saved.end(), [](const auto& a, const auto& b) { return a.first.id() < b.first.id(); });
    for (const auto& [name, e] : saved) {
        const TType& type = typing::type_annotation(e->definition);
        const bool storable = std::holds_alternative<TType::Scalar>(type.node()) ||
                              std::holds_alternative<TType::Tensor>(type.node()) ||
                              std::holds_alternative<TType::TotalDict>(type.node());
        if (!storable) {
            throw InternalError("internal error: entered unreachable code: Non-storable named expression `" +
                                std::string(name.str()) + "' with type `" + typing::type_text(type) +
                                "' should have been rejected at declaration time");
        }
        auto source = std::static_pointer_cast<const CompilerValueSource>(value_source());
        auto value = source->named_expr_value(name);
        if (!value) throw InternalError("named expr must be evaluable since it's in the namespace");
        if (!value->ok()) return Err(fail(std::move(*value).error()));
        auto records = named_records(type, std::move(*value).value());
        if (!records.ok()) return Err(fail(std::move(records).error()));
        state_mut().named_functions.set_entry(std::string(name.str()), std::move(records).value(), e->description);
    }
    vesk::DecisionVariableMap variables;
    if (prune_unused_dec_vars) {
        for (uint64_t id = 0; id < id_count; ++id) {
            if (!used[id]) continue;
            auto v = m_state->dvar_namespace->to_vesk_decision_variable_by_id(id);
            if (!v.ok()) return Err(fail(compiler_error(std::move(v).error())));
            variables.insert_or_assign(vesk::VariableID(id), std::move(v).value());
        }
    } else {
        auto all = m_state->dvar_namespace->all_decision_variables();
        if (!all.ok()) return Err(fail(compiler_error(std::move(all).error())));
        for (vesk::DecisionVariable& v : *all) {
            const vesk::VariableID id = v.id;
            variables.insert_or_assign(id, std::move(v));
        }
    }
    auto built = vesk::InstanceBuilder()
                     .sense(problem.sense == model::ProblemSense::Maximize ? vesk::Sense::Maximize : vesk::Sense::Minimize)
                     .objective(std::move(objective).value())
                     .decision_variables(std::move(variables))
                     .constraints(std::move(constraints))
                     .named_functions(m_state->named_functions.to_vesk_named_functions())
                     .build();
    if (!built.ok()) return Err(fail(compiler_error(ce::VeskError{built.error().text()})));
    vesk::Instance instance = std::move(built).value();
    if (problem.description) {
        vesk::v1::InstanceDescription d;
        d.description = *problem.description;
        instance.description = std::move(d);
    } else {
        instance.description.reset();
    }
    if (hints) {
        auto attached = instance.add_constraint_hints(std::move(*hints));
        if (!attached.ok()) return Err(fail(compiler_error(ce::VeskConstraintHintError{attached.error().text()})));
    }
    return instance;
}

}  // namespace tovelin::compiler
