// compiler/compile/compiler.cpp - building a compiler: labels, data checks, parameter order, registrations.
#include "compiler/compile/compiler.h"

#include "common/internal_error.h"
#include "common/ordered.h"
#include "compiler/compile/parameter_order.h"
#include "compiler/compile/value_source.h"
#include "compiler/eval/eval.h"
#include "compiler/values/declaration_producers.h"
#include "compiler/values/exact_integer.h"
#include "compiler/values/stream_plan.h"
#include "compiler/values/value_conversions.h"
#include "model/parameters/declaration_texts.h"
#include "model/parameters/instance_check.h"
#include "vesk/to_v1.h"

namespace tovelin::compiler {

namespace {

using Frame = model::CompilerFrame;

// Turns a problem's declarations, instance data and fixed values into a Compiler whose shared
// state later evaluations read. Construction takes the category labels out of the data, rejects
// leftover data that no placeholder claims, orders the parameters, then handles them one by one,
// so that shapes, key sets and bounds are evaluated against tables the earlier parameters have
// filled. The file-local helpers make a declaration concrete: a placeholder becomes a spec to
// check its data against, a decision variable becomes a domain of subscripts that its bounds and
// fixed values must fit. A fault comes back as a CompilerError inside a Result and ends
// construction at once. Afterwards the state is copied before a change whenever another holder
// shares it.
CompilerError framed(CompilerError e, Frame frame) {
    e.push_frame(std::move(frame));
    return e;
}

// ---- placeholders ---------------------------------------------------------------------------

Result<model::ResolvedDType, CompilerError> resolve_dtype(const Compiler& c, const model::PlaceholderDType& d,
                                                          const CompilerValueSource& source) {
    using D = model::PlaceholderDType;
    // A scalar kind needs no evaluation. The other alternatives depend on instance data or labels,
    // or hold components that may.
    if (const auto* s = std::get_if<D::Scalar>(&d.dtype)) return model::ResolvedDType{model::ResolvedDType::Scalar{s->kind}};
    if (const auto* r = std::get_if<D::RangeNat>(&d.dtype)) {
        // The bound is an expression, so whatever it refers to must already have its value: a
        // bound N with N = 5 gives RangeNat{5}.
        auto n = eval_as_natural(c, r->upper_bound);
        if (!n.ok()) return Err(std::move(n).error());
        return model::ResolvedDType{model::ResolvedDType::RangeNat{*n}};
    }
    if (const auto* l = std::get_if<D::CategoryLabel>(&d.dtype)) {
        auto def = source.category_label(l->name);
        if (!def.ok()) return Err(std::move(def).error());
        return model::ResolvedDType{model::ResolvedDType::CategoryLabel{std::move(def).value()}};
    }
    // Tuple is the one alternative left, so std::get cannot fail here. Components are resolved
    // recursively in order, and the first one that fails decides the error.
    model::ResolvedDType::Tuple out;
    for (const auto& component : std::get<D::Tuple>(d.dtype).components) {
        auto r = resolve_dtype(c, component, source);
        if (!r.ok()) return Err(std::move(r).error());
        out.components.push_back(std::move(r).value());
    }
    return model::ResolvedDType{std::move(out)};
}

// Makes a placeholder's declaration concrete for the data check in create. The dtype is resolved
// before any length, so when both are faulty the dtype's error is the one reported.
Result<model::PlaceholderValueSpec, CompilerError> resolve_placeholder(const Compiler& c, const model::Placeholder& p,
                                                                       const CompilerValueSource& source) {
    using Spec = model::PlaceholderValueSpec;
    auto dtype = resolve_dtype(c, p.dtype, source);
    if (!dtype.ok()) return Err(std::move(dtype).error());
    using R = model::PlaceholderRepr;
    if (const auto* a = std::get_if<R::Array>(&p.repr.repr)) {
        Spec::Lengths lengths;
        if (a->shape) {
            for (const auto& entry : *a->shape) {
                if (!entry) {
                    // An axis without a declared length stays nullopt but keeps its position, so a
                    // shape of N and an open axis, with N = 3, gives {3, nullopt}.
                    lengths.push_back(std::nullopt);
                    continue;
                }
                auto n = eval_as_natural(c, *entry);
                if (!n.ok()) return Err(std::move(n).error());
                lengths.push_back(*n);
            }
        } else {
            // With only the number of dimensions known, every length is open: ndim 2 gives
            // {nullopt, nullopt}, and ndim 0 gives an empty list, which becomes an Element below
            // unless the array is jagged.
            lengths.assign(a->ndim.inner, std::nullopt);
        }
        // Jagged is tested before the empty list, so a jagged array never turns into an Element,
        // whatever its lengths are.
        if (a->jagged) return Spec{Spec::Jagged{std::move(dtype).value(), std::move(lengths)}};
        if (lengths.empty()) return Spec{Spec::Element{std::move(dtype).value()}};
        return Spec{Spec::Tensor{std::move(dtype).value(), std::move(lengths)}};
    }
    if (const auto* t = std::get_if<R::TotalDict>(&p.repr.repr)) {
        return Spec{Spec::TotalDict{t->spec, std::move(dtype).value(), std::nullopt}};
    }
    return Spec{Spec::PartialDict{std::get<R::PartialDict>(p.repr.repr).spec, std::move(dtype).value()}};
}

// ---- decision variables -----------------------------------------------------------------------

//! A key value as a key tuple: one integer or text, or a tuple of them.
std::optional<KeyTuple> value_to_key_tuple(const EvalValue& v) {
    // Converts one part of a key. A nested tuple or any other kind of value gives nullopt, which
    // makes the whole key fail rather than lose a part.
    auto component = [](const EvalValue& c) -> std::optional<SubscriptKey> {
        if (const auto* s = c.get_if<EvalValue::String>()) return SubscriptKey{s->value};
        if (const auto* n = c.get_if<EvalValue::Constant>()) {
            if (n->value.is_integer()) return SubscriptKey{n->value.as_integer()};
            // A float is accepted as a key only if it converts exactly to a 64-bit integer, so 2.0
            // and the integer 2 name the same element, while 2.5 is no key.
            auto i = f64_to_i64_exact(n->value.as_float());
            if (i.ok()) return SubscriptKey{*i};
        }
        return std::nullopt;
    };
    if (const auto* t = v.get_if<EvalValue::Tuple>()) {
        KeyTuple out;
        out.reserve(t->items.size());
        for (const EvalValue& item : t->items) {
            auto c = component(item);
            if (!c) return std::nullopt;
            out.push_back(std::move(*c));
        }
        return out;
    }
    auto c = component(v);
    if (!c) return std::nullopt;
    // A bare value becomes a tuple of one, so the keys 3 and (3,) lead to the same KeyTuple.
    return KeyTuple{std::move(*c)};
}

// One axis of a dictionary's key product. A natural range evaluates its bound, a category label
// takes its definition from the source, and literal names are used as they stand.
Result<DictKeysDomain::Axis, CompilerError> key_axis(const Compiler& c, const ast::DictKeyKind& kind,
                                                     const CompilerValueSource& source) {
    using K = ast::DictKeyKind;
    using Axis = DictKeysDomain::Axis;
    if (const auto* r = std::get_if<K::RangeNat>(&kind.kind)) {
        auto n = eval_as_natural(c, r->bound);
        if (!n.ok()) return Err(std::move(n).error());
        return Axis{Axis::RangeNat{*n}};
    }
    if (const auto* l = std::get_if<K::CategoryLabel>(&kind.kind)) {
        auto def = source.category_label(l->name);
        if (!def.ok()) return Err(std::move(def).error());
        return Axis{Axis::CatLabel{std::move(def).value()}};
    }
    Axis::Variants v;
    for (const auto& name : std::get<K::Literal>(kind.kind).names.names) v.texts.insert(std::string(name.str()));
    return Axis{std::move(v)};
}

// Works out which subscripts a decision variable has: an array's shape, the keys an expression
// yields, or the product of declared key types. It must run before the bounds and fixed values are
// looked at, since both are read against the domain.
Result<Domain, CompilerError> variable_domain(const Compiler& c, const model::DecisionVariable& v,
                                              const CompilerValueSource& source) {
    if (const auto* a = std::get_if<model::DecisionVarRepr::Array>(&v.repr.repr)) {
        std::vector<uint64_t> dims;
        dims.reserve(a->shape.inner.size());
        for (const auto& e : a->shape.inner) {
            auto n = eval_as_natural(c, e);
            if (!n.ok()) return Err(std::move(n).error());
            dims.push_back(*n);
        }
        // An array with no dimensions gives an empty shape, which check_fixed_values takes as the
        // mark of a scalar variable.
        return Domain::shape(std::move(dims));
    }
    const auto& keys = std::get<model::DecisionVarRepr::Dict>(v.repr.repr).keys;
    if (const auto* e = std::get_if<ast::DecisionVarKeys::Expr>(&keys.keys)) {
        // The key expression is evaluated in full during construction, so the placeholders it
        // refers to must already be in the compiler's state.
        auto value = lower_and_eval_expr(c.value_source(), *e->keys->inner.expr);
        if (!value.ok()) return Err(std::move(value).error());
        auto plan = into_stream(std::move(value).value());
        if (!plan.ok()) return Err(std::move(plan).error());
        // The keys of a list of integer or label tuples are its tuples, read as they are held.
        if (const auto* tensor = std::get_if<StreamPlan::Base::Tensor>(&(*plan)->node())) {
            const model::IntegerTuples* held = held_tuples(tensor->array);
            // An empty list is left to the stream below, which then yields no items and so an
            // empty set of keys.
            if (held != nullptr && held->size() > 0) {
                // Tuples with labels go to a builder of their own, which also gets the array's
                // producer; the integer-only builder needs just the arity and the parts.
                if (held->has_labels()) {
                    return Domain{std::make_shared<const DictKeysDomain>(DictKeysDomain::from_label_tuples(*held, tensor->array.producer()))};
                }
                return Domain{std::make_shared<const DictKeysDomain>(
                    DictKeysDomain::from_integer_tuples(held->arity(), held->parts()))};
            }
        }
        auto stream = build_value_stream(**plan);
        if (!stream.ok()) return Err(std::move(stream).error());
        OrderedSet<KeyTuple, KeyTupleHash> tuples;
        while (auto item = (*stream)->next()) {
            // The stream reports a failure as an item, so this test has to come before the key
            // conversion, which would otherwise hide the real error behind a conversion error.
            if (const auto* err = item->get_if<EvalValue::Error>()) return Err(CompilerError(*err->error));
            auto k = value_to_key_tuple(*item);
            if (!k) {
                return Err(compiler_error(
                    ast::ConversionError{ast::ConversionError::CouldNotConvertValue{item->kind_name(), "key"}}));
            }
            // The set drops repeated keys: a stream of 1, 2, 1 gives two elements, not three.
            tuples.insert(std::move(*k));
        }
        return Domain{std::make_shared<const DictKeysDomain>(DictKeysDomain::from_key_tuples(std::move(tuples)))};
    }
    const auto& spec = std::get<ast::DecisionVarKeys::Type>(keys.keys).spec;
    std::vector<DictKeysDomain::Axis> axes;
    std::vector<const ast::DictKeyKind*> kinds;
    if (const auto* prim = std::get_if<ast::DictKeySpec<ast::DictKeyKind>::Prim>(&spec.spec)) {
        // A single key type is handled as a product with one axis, so the loop below serves both
        // forms.
        kinds.push_back(&prim->kind);
    } else {
        for (const auto& k : std::get<ast::DictKeySpec<ast::DictKeyKind>::Tuple>(spec.spec).kinds) kinds.push_back(&k);
    }
    // Axes are built in declared order, because the position of an axis is the position of its
    // part in the key tuple.
    for (const ast::DictKeyKind* k : kinds) {
        auto axis = key_axis(c, *k, source);
        if (!axis.ok()) return Err(std::move(axis).error());
        axes.push_back(std::move(axis).value());
    }
    return Domain{std::make_shared<const DictKeysDomain>(DictKeysDomain::product(std::move(axes)))};
}

//! The fault of the fixed values of a variable with `domain`, if any: of the
//! key tuples outside the domain, the least one's. The values are kept by hash,
//! and their table's order changes from run to run.
std::optional<CompilerError> check_fixed_values(Symbol name, const Domain& domain, const FixedValues& fixed) {
    // Only a shape without dimensions counts as scalar. A dictionary variable is indexed even if
    // it has just one key.
    const bool scalar_variable = domain.as_shape() && domain.as_shape()->dims.empty();
    // A plain number can fix only a scalar variable; it is not spread over the elements of an
    // indexed one.
    if (const auto* v = std::get_if<double>(&fixed.values)) {
        if (scalar_variable) return std::nullopt;
        return compiler_error(ce::ScalarFixedValueForIndexedVariable{name, *v, domain.message_domain()});
    }
    const FixedValues::Map::value_type* outside = nullptr;
    for (const auto& entry : std::get<FixedValues::Map>(fixed.values)) {
        if (domain.contains(entry.first)) continue;
        // Keeps the smallest offending key without sorting. In a 2 by 3 domain, with (0, 1) and
        // (5, 0) fixed, only (5, 0) is outside and gets reported.
        if (outside == nullptr || entry.first < outside->first) outside = &entry;
    }
    if (outside != nullptr) {
        const auto& [subscript, value] = *outside;
        // An empty subscript means a value given without indices, so it gets the same error as a
        // plain number on an indexed variable.
        if (subscript.empty()) {
            return compiler_error(ce::ScalarFixedValueForIndexedVariable{name, value, domain.message_domain()});
        }
        if (!scalar_variable) {
            return compiler_error(ce::FixedValueOutOfDomain{name, value, subscript, domain.message_domain()});
        }
        // What remains is a scalar variable fixed under a subscript that is not empty, such as x
        // fixed at (0).
        return compiler_error(ce::SubscriptedFixedValueForScalarVariable{name, value, subscript});
    }
    return std::nullopt;
}

}  // namespace

// Reads only the problem's namespace, so faults in its objective or constraints do not show until
// those are evaluated.
Result<Compiler, CompilerError> Compiler::from_problem(const model::Problem& problem, InstanceData data,
                                                       FixedVariables fixed) {
    return create(problem.ns, std::move(data), std::move(fixed));
}

// Takes data and fixed by value because it uses them up: label entries and fixed values are erased
// as they are claimed, and what is left over shows which names nobody declared.
Result<Compiler, CompilerError> Compiler::create(const model::Namespace& ns, InstanceData data, FixedVariables fixed) {
    // Category labels take their labels out of the instance data first.
    auto labels = std::make_shared<model::CategoryLabelValues>();
    for (const auto& [name, _] : ns.category_labels) {
        auto it = data.find(name);
        // Every declared category label must have data, even one that no other declaration refers
        // to.
        if (it == data.end()) return Err(compiler_error(ce::MissingCategoryLabel{name}));
        auto set = it->second.value->labels();
        if (!set.ok()) return Err(compiler_error(std::move(set).error()));
        labels->insert_or_assign(name, std::make_shared<const model::CategoryLabelDef>(
                                           model::CategoryLabelDef{name, std::move(set).value()}));
        // Erasing the entry lets the next loop treat whatever is left as placeholder data. The
        // loop runs over the namespace, so changing data here does not disturb it.
        data.erase(it);
    }
    // Everything left must be a placeholder's data.
    for (const auto& [name, _] : data) {
        if (ns.placeholders.find(name) != ns.placeholders.end()) continue;
        // A name declared as something other than a placeholder is reported with its kind; a name
        // declared nowhere is reported with the names that could have been given.
        model::DeclarationKind kind;
        if (ns.decision_vars.find(name) != ns.decision_vars.end()) {
            kind = model::DeclarationKind::DecisionVariable;
        } else if (ns.named_exprs.find(name) != ns.named_exprs.end()) {
            kind = model::DeclarationKind::NamedExpr;
        } else if (ns.category_labels.find(name) != ns.category_labels.end()) {
            kind = model::DeclarationKind::CategoryLabel;
        } else {
            std::vector<Symbol> candidates;
            for (const auto& [p, _] : ns.placeholders) candidates.push_back(p);
            for (const auto& [l, _] : ns.category_labels) candidates.push_back(l);
            return Err(compiler_error(ce::UndefinedInstanceValue{name, std::move(candidates)}));
        }
        return Err(compiler_error(ce::ConflictingNameWithNonPlaceholder{name, kind}));
    }
    // The order puts a parameter after those it refers to. If a placeholder has shape N, N's value
    // must be in the table before that shape is evaluated; a cycle has no such order and is an
    // error.
    auto order = order_parameters(ns.dependency_graph());
    if (!order.ok()) return Err(compiler_error(ce::CyclicParameterDependency{std::move(order).error()}));

    auto state = std::make_shared<CompilerState>();
    // The state keeps its own copy of the namespace, so the compiler does not depend on how long
    // the caller's lives.
    state->ns = std::make_shared<const model::Namespace>(ns);
    auto placeholder_values = std::make_shared<FlatHashMap<Symbol, model::PlaceholderValue>>();
    placeholder_values->reserve(data.size());
    auto dvars = std::make_shared<DVarNamespace>();
    auto named = std::make_shared<NamedExprTable>();
    // The state refers to the same tables as the local pointers. A value inserted through a local
    // is therefore seen by the next evaluation without touching the state again.
    state->placeholder_values = placeholder_values;
    state->category_label_values = labels;
    state->dvar_namespace = dvars;
    state->named_expr_values = named;
    state->memo = std::make_shared<EvaluationMemo>();
    // The compiler has to exist before the loop, since the helpers evaluate shapes, keys and
    // bounds through it while its tables are still being filled.
    Compiler compiler(state);
    // The tables are filled in place while construction holds them alone:
    // evaluations during construction read them through the shared pointers.
    for (const model::ParameterId& p : *order) {
        const Symbol name = p.name;
        auto source = std::make_shared<CompilerValueSource>(*state);
        switch (p.kind) {
            case model::ParameterId::Kind::DecisionVar: {
                auto decl_it = ns.decision_vars.find(name);
                if (decl_it == ns.decision_vars.end()) return Err(compiler_error(ns.undefined_name_error(name)));
                const model::DecisionVariable& v = decl_it->second.inner;
                std::shared_ptr<const FixedValues> fixed_values;
                if (auto f = fixed.find(name); f != fixed.end()) {
                    fixed_values = std::make_shared<const FixedValues>(f->second);
                    // Claimed values are removed, so that anything still in fixed after the loop
                    // belongs to no decision variable.
                    fixed.erase(f);
                }
                auto domain = variable_domain(compiler, v, *source);
                if (!domain.ok()) return Err(std::move(domain).error());
                // Bounds are evaluated over the domain. This happens before the fixed values are
                // checked, so a faulty bound is reported ahead of a faulty fixed value.
                auto lower = eval_bound(compiler, v.lower_bound, *domain);
                if (!lower.ok()) return Err(std::move(lower).error());
                auto upper = eval_bound(compiler, v.upper_bound, *domain);
                if (!upper.ok()) return Err(std::move(upper).error());
                if (fixed_values) {
                    if (auto fault = check_fixed_values(name, *domain, *fixed_values)) return Err(std::move(*fault));
                }
                // Registration comes last because it moves the domain and both bounds out; none of
                // them may be read after this call.
                auto registered = dvars->register_variable(
                    name, std::move(domain).value(), v.kind,
                    std::make_pair(std::move(lower).value(), std::move(upper).value()), fixed_values, v.description);
                if (!registered.ok()) {
                    return Err(framed(compiler_error(std::move(registered).error()),
                                      Frame{Frame::RegisterDVar{name, std::make_shared<const model::DecisionVariable>(v),
                                                                ast::SourceSpan{}}}));
                }
                break;
            }
            case model::ParameterId::Kind::Placeholder: {
                auto decl_it = ns.placeholders.find(name);
                if (decl_it == ns.placeholders.end()) return Err(compiler_error(ns.undefined_name_error(name)));
                const model::Placeholder& decl = decl_it->second.inner;
                const ast::SourceSpan& site = decl_it->second.source_span;
                auto entry = data.find(name);
                // A declared placeholder without data is an error here even if no expression uses
                // it. The frame points to its declaration.
                if (entry == data.end()) {
                    return Err(framed(compiler_error(ce::MissingPlaceholderValue{name, model::format_placeholder(decl)}),
                                      Frame{Frame::CheckPlaceholderValue{name, site}}));
                }
                auto spec = resolve_placeholder(compiler, decl, *source);
                if (!spec.ok()) return Err(std::move(spec).error());
                // The data is checked against the resolved spec, with real lengths and bounds in
                // place of expressions, and against the labels read at the start.
                auto checked = entry->second.value->check(*spec, *labels);
                if (!checked.ok()) {
                    return Err(framed(compiler_error(std::move(checked).error()),
                                      Frame{Frame::CheckPlaceholderValue{name, site}}));
                }
                // Stored before the next parameter is handled, since later shapes, keys and bounds
                // may read it.
                placeholder_values->insert_or_assign(name, std::move(checked).value());
                break;
            }
            case model::ParameterId::Kind::NamedExpr: {
                auto decl_it = ns.named_exprs.find(name);
                if (decl_it == ns.named_exprs.end()) return Err(compiler_error(ns.undefined_name_error(name)));
                // Only the definition is stored, with no value yet, so a fault in the expression
                // does not surface at this step but when something first evaluates it.
                named->slots.insert_or_assign(name, NamedExprSlot{decl_it->second.inner.definition, std::nullopt, false});
                break;
            }
        }
    }
    // All leftover names go into one error, so the caller sees every unknown fixed variable at
    // once.
    if (!fixed.empty()) {
        std::vector<Symbol> names;
        for (const auto& [name, _] : fixed) names.push_back(name);
        return Err(compiler_error(ce::UndefinedFixedVariable{std::move(names)}));
    }
    return compiler;
}

// Returns the state for writing. Fetch the reference again after copying the compiler: one
// obtained earlier still points to the state that both copies then share, and a write through it
// would show in both.
CompilerState& Compiler::state_mut() {
    if (m_state.use_count() != 1) {
        // This copy is shallow: the tables behind shared pointers stay common to both states,
        // while named_functions is a member by value and is copied.
        m_state = std::make_shared<CompilerState>(*m_state);
        // A memo of its own: the compilers that shared one may run on different threads.
        m_state->memo = std::make_shared<EvaluationMemo>();
    }
    return *m_state;
}

std::shared_ptr<const FreeVariableSource> Compiler::value_source() const {
    // Each call makes a new source from the state held at that moment, so fetch it again after
    // state_mut may have replaced the state.
    return std::make_shared<const CompilerValueSource>(*m_state);
}

Result<vesk::DecisionVariable, DVarNamespaceError> Compiler::get_decision_variable_by_name(
    Symbol name, const KeyTuple& subscript) const {
    return m_state->dvar_namespace->lookup_by_name(name, subscript);
}

// Works in two steps, first evaluating to a term and then converting that to a VESK function.
// Either can fail, and the conversion's error is wrapped so that callers see one error type.
Result<vesk::Function, CompilerError> Compiler::eval_function(const TLocatedExpr& expr) {
    auto term = eval_as_function(*this, TExprBox(expr));
    if (!term.ok()) return Err(std::move(term).error());
    auto f = term->to_vesk_function();
    if (!f.ok()) return Err(compiler_error(std::move(f).error()));
    return std::move(f).value();
}


}  // namespace tovelin::compiler
