// model/parameters/placeholder_builder.cpp - placeholders and key specifications from declarator arguments.
#include "model/parameters/placeholder_builder.h"

#include <algorithm>

#include "common/visit.h"
#include "model/parameters/key_expression.h"
#include "model/parameters/shape_and_bounds.h"
#include "typing/subtyping.h"

namespace tovelin::model {

namespace {

using ULit = ast::AstLiteral<ast::UntypedPhase>;

// Lists what was given, not what it was set to: partial_dict counts even when it is false, while
// jagged counts only when true. With dict_keys, shape and jagged set, the message holds
// "dict_keys" on one side and "shape", "jagged" on the other.
ModelError conflicting_parameters(Symbol name, const PlaceholderArgs& a) {
    std::vector<std::string> dict_params, array_params;
    if (a.dict_keys) dict_params.emplace_back("dict_keys");
    if (a.partial_dict) dict_params.emplace_back("partial_dict");
    if (a.ndim) array_params.emplace_back("ndim");
    if (a.shape) array_params.emplace_back("shape");
    if (a.jagged) array_params.emplace_back("jagged");
    return model_error(ModelErrorMessage(
        ModelErrorMessage::ConflictingPlaceholderParameters{name, std::move(dict_params), std::move(array_params)}));
}

//! `e[i]` for i = 0 .. count-1, located where `e` was written.
std::vector<std::optional<UExprBox>> tuple_components(const UExprBox& e, size_t count) {
    std::vector<std::optional<UExprBox>> out;
    out.reserve(count);
    for (size_t i = 0; i < count; ++i) {
        UExprBox index = ast::box(
            UExpr(UExpr::Literal{ast::located(ULit(ULit::Integer{ast::located(static_cast<int64_t>(i)), {}})), {}}));
        // The subscript takes the span of e because it has no source text of its own. An error
        // about one component then points at the entry the user wrote.
        out.emplace_back(ast::box(UExpr(UExpr::Subscript{e, ast::located(std::vector<UExprBox>{index}), {}}),
                                  e->source_span));
    }
    return out;
}

//! The entries as written, for the dimension-mismatch message; an open axis shows as None.
std::vector<UExprBox> written_entries(const std::vector<std::optional<UExprBox>>& shape) {
    std::vector<UExprBox> out;
    out.reserve(shape.size());
    // The free variable None exists only to be printed in the error message. It is not looked up
    // or typed.
    for (const auto& e : shape) out.push_back(e ? *e : ast::box(UExpr(UExpr::FVar{Symbol("None"), {}})));
    return out;
}

// Turns ndim and shape into an array representation in a fixed order: expand a lone tuple entry,
// compare the count with ndim, then type each axis. The comparison has to follow the expansion, as
// the count can change there.
Result<PlaceholderRepr::Array, ModelError> array_repr(const Namespace& ns, Symbol name, const PlaceholderArgs& a) {
    PlaceholderRepr::Array out{ast::located(a.ndim.value_or(0), a.call_site), std::nullopt, a.jagged};
    // With ndim alone the shape stays absent, which is a different value from a shape whose axes
    // are all open.
    if (!a.shape) return out;
    // A copy, because the expansion below replaces the entries while the mismatch message still
    // needs the shape as it was written.
    std::vector<std::optional<UExprBox>> entries = *a.shape;
    // One entry of tuple type (another array's shape, say) stands for one axis per component.
    if (entries.size() == 1 && entries[0]) {
        auto inferred = infer_in(ns, *entries[0]);
        // A failed inference is not reported here. The entry stays as it is and goes on to
        // check_shape_dimension with the others.
        if (inferred.ok()) {
            if (const auto* tuple = typing::type_annotation((*inferred)->inner).get_if<TType::Tuple>()) {
                // An entry whose type is a tuple of three components becomes e[0], e[1], e[2], so
                // the array gets three axes.
                entries = tuple_components(*entries[0], tuple->components.size());
            }
        }
    }
    // With one entry that expands to two components, ndim = 2 passes and ndim = 1 is an error,
    // although only one entry was written.
    if (a.ndim && *a.ndim != entries.size()) {
        return Err(model_error(
            ModelErrorMessage(ModelErrorMessage::InconsistentDimensionAndShape{name, *a.ndim, written_entries(*a.shape)})));
    }
    std::vector<std::optional<TExprBox>> checked;
    checked.reserve(entries.size());
    for (const auto& e : entries) {
        if (!e) {
            // An open axis still takes its slot, so position i in checked remains axis i and the
            // size remains the number of axes.
            checked.emplace_back();
            continue;
        }
        auto typed = check_shape_dimension(ns, *e);
        if (!typed.ok()) return Err(lift_type_error(typed.error()));
        checked.emplace_back(std::move(typed).value());
    }
    // Replaces the initial count, which was 0 if ndim was not given.
    out.ndim = ast::located<uint64_t>(checked.size(), a.call_site);
    out.shape = std::move(checked);
    return out;
}

// Both forms of ExpressionKeys are finite sets, names or the naturals below a bound, so this
// conversion cannot fail, unlike bounded().
TotalKeyType bounded_key(ExpressionKeys keys) {
    if (auto* names = std::get_if<ast::Variants>(&keys.keys)) return TotalKeyType{TotalKeyType::Literal{std::move(*names)}};
    return TotalKeyType{TotalKeyType::RangeNat{std::get<TExprBox>(std::move(keys.keys))}};
}

// The counterpart of bounded_key for placeholders, whose key types may also be unbounded. The
// other overload of this name starts from a TotalKeyType.
PartialKeyType partial_key(ExpressionKeys keys) {
    if (auto* names = std::get_if<ast::Variants>(&keys.keys)) {
        return PartialKeyType{PartialKeyType::Literal{std::move(*names)}};
    }
    return PartialKeyType{PartialKeyType::RangeNat{std::get<TExprBox>(std::move(keys.keys))}};
}

// Narrows a key type to the finite ones. Ranges, literal strings and category labels carry over
// unchanged; a plain scalar kind or String sets no limit on the keys and gives a conversion error.
// An entry of 5 therefore passes, while the string-key marker does not.
Result<TotalKeyType, ast::ConversionError> bounded(PartialKeyType k) {
    // The variant is visited as an rvalue, so the handlers can move the bound and the names out of
    // k instead of copying them.
    return std::visit(
        Overloaded{
            [](PartialKeyType::RangeNat&& v) -> Result<TotalKeyType, ast::ConversionError> {
                return TotalKeyType{TotalKeyType::RangeNat{std::move(v.bound)}};
            },
            [](PartialKeyType::Literal&& v) -> Result<TotalKeyType, ast::ConversionError> {
                return TotalKeyType{TotalKeyType::Literal{std::move(v.names)}};
            },
            [](PartialKeyType::CategoryLabel&& v) -> Result<TotalKeyType, ast::ConversionError> {
                return TotalKeyType{TotalKeyType::CategoryLabel{v.name}};
            },
            [](PartialKeyType::Scalar&& v) -> Result<TotalKeyType, ast::ConversionError> {
                return Err(ast::ConversionError{ast::ConversionError::CouldNotConvertValue{
                    "unbounded key of type " + std::string(ast::debug_name(v.kind)), "bounded key"}});
            },
            [](PartialKeyType::String&&) -> Result<TotalKeyType, ast::ConversionError> {
                return Err(ast::ConversionError{
                    ast::ConversionError::CouldNotConvertValue{"undeterminate String", "bounded key"}});
            },
        },
        std::move(k.type));
}

//! The labels of a category label, as the typed expression of its name gives them.
std::optional<Symbol> label_set(const TExprBox& e) {
    // The test is on the type: a stream whose elements are of a category label type. Any other
    // stream, and any type that is not a stream, gives nothing.
    const auto* stream = typing::type_annotation(e->inner).get_if<TType::Stream>();
    const auto* label = stream ? stream->element->inner.get_if<TType::CategoryLabel>() : nullptr;
    if (!label) return std::nullopt;
    return label->name.inner;
}

//! One key type per component of a tuple-typed key expression: the labels of a
//! category label, a list of string literals or the naturals below a number;
//! nothing when a component is none of these.
std::optional<KeyTypeSpec<TotalKeyType>::Tuple> tuple_key_types(const Namespace& ns, const TExprBox& typed, size_t n) {
    // Works in two ways. A tuple written out is read component by component from its typed parts;
    // any other expression of tuple type is read through the subscripts 0 to n-1. Only the first
    // way recognises category labels. Errors are dropped and become nullopt, so the callers can go
    // on to read the whole expression as a stream.
    KeyTypeSpec<TotalKeyType>::Tuple out;
    if (const auto* literal = typed->inner.get_if<TExpr::Tuple>()) {
        for (const TExprBox& c : literal->components) {
            // Labels are tested first because dict_keys_from_expression accepts only string lists
            // and natural bounds, and would turn a stream of labels down.
            if (std::optional<Symbol> label = label_set(c)) {
                out.kinds.push_back(TotalKeyType{TotalKeyType::CategoryLabel{*label}});
                continue;
            }
            auto keys = dict_keys_from_expression(c);
            // One component that cannot be read discards the whole result, including the key types
            // already collected.
            if (!keys.ok()) return std::nullopt;
            out.kinds.push_back(bounded_key(std::move(keys).value()));
        }
        return out;
    }
    // Here n has to be the number of components in the type of typed; both callers take it from
    // that annotation.
    auto parts = tuple_component_dict_keys(ns, typed, n);
    if (!parts.ok()) return std::nullopt;
    for (ExpressionKeys& k : *parts) out.kinds.push_back(bounded_key(std::move(k)));
    return out;
}

//! A key type read from an expression as the key type of a placeholder's keys.
PartialKeyType partial_key(TotalKeyType k) {
    // Each bounded kind has a partial counterpart, so this direction needs no error, whereas
    // bounded() can fail on the way back.
    return std::visit(Overloaded{
                          [](TotalKeyType::RangeNat&& v) { return PartialKeyType{PartialKeyType::RangeNat{std::move(v.bound)}}; },
                          [](TotalKeyType::Literal&& v) { return PartialKeyType{PartialKeyType::Literal{std::move(v.names)}}; },
                          [](TotalKeyType::CategoryLabel&& v) { return PartialKeyType{PartialKeyType::CategoryLabel{v.name}}; },
                      },
                      std::move(k.kind));
}

}  // namespace

// Checks the element type against the namespace and calls itself for tuples, so nested tuples
// follow the same rules at every depth. The first component that fails decides the error.
Result<PlaceholderDType, ModelError> convert_placeholder_dtype(const Namespace& ns, const DTypeArg& arg) {
    using D = PlaceholderDType;
    return std::visit(
        Overloaded{
            [&](const DTypeArg::Scalar& v) -> Result<PlaceholderDType, ModelError> { return D{D::Scalar{v.kind}}; },
            [&](const DTypeArg::Label& v) -> Result<PlaceholderDType, ModelError> {
                if (ns.category_labels.contains(v.name)) return D{D::CategoryLabel{v.name}};
                NamespaceError::UndefinedCategoryLabel u{v.name, {}};
                // The error carries the declared labels along with the unknown name, so the
                // message can show what would have been accepted.
                for (const auto& [label, _] : ns.category_labels) u.labels.push_back(label);
                return Err(model_error(ModelErrorMessage(NamespaceError{std::move(u)})));
            },
            [&](const DTypeArg::Below& v) -> Result<PlaceholderDType, ModelError> {
                // The bound goes through the same check as the length of an array axis, so both
                // accept the same expressions.
                auto typed = check_shape_dimension(ns, v.bound);
                if (!typed.ok()) return Err(lift_type_error(typed.error()));
                return D{D::RangeNat{std::move(typed).value()}};
            },
            [&](const DTypeArg::Tuple& v) -> Result<PlaceholderDType, ModelError> {
                D::Tuple tuple;
                tuple.components.reserve(v.components.size());
                for (const DTypeArg& c : v.components) {
                    auto part = convert_placeholder_dtype(ns, c);
                    if (!part.ok()) return Err(std::move(part).error());
                    tuple.components.push_back(std::move(part).value());
                }
                return D{std::move(tuple)};
            },
        },
        arg.arg);
}

// Simple entries are converted without consulting the namespace. An expression is tried first as
// direct keys, one or several, and then as a stream. The result may be unbounded;
// build_placeholder narrows it for total dictionaries.
Result<PartialKeySpec, ModelError> placeholder_key_spec(const Namespace& ns, const DictKeysArg& arg) {
    using Spec = KeyTypeSpec<PartialKeyType>;
    if (const auto* t = std::get_if<DictKeysArg::Tuple>(&arg.arg)) {
        return PartialKeySpec{PartialKeySpec::Type{Spec{Spec::Tuple{key_types_from_entries(t->entries)}}}};
    }
    if (const auto* one = std::get_if<DictKeysArg::One>(&arg.arg)) {
        return PartialKeySpec{PartialKeySpec::Type{Spec{Spec::Prim{key_type_from_entry(one->entry)}}}};
    }
    // The two alternatives tested above have returned, so Expr is the one left and this get cannot
    // throw.
    const UExprBox& keys = std::get<DictKeysArg::Expr>(arg.arg).keys;
    // A list of string literals or a natural number names the keys directly;
    // anything else must be a stream of keys, whose error is the one reported.
    // A tuple of such keys, (N, L) say, gives one key component each, as for a
    // decision variable's keys.
    auto typed = infer_in(ns, keys);
    if (typed.ok()) {
        if (const auto* tuple = typing::type_annotation((*typed)->inner).get_if<TType::Tuple>()) {
            // When one component of the tuple cannot be read, control leaves this branch without
            // an error and reaches the stream reading below.
            if (auto parts = tuple_key_types(ns, *typed, tuple->components.size())) {
                Spec::Tuple out;
                out.kinds.reserve(parts->kinds.size());
                // tuple_key_types serves decision variables as well and so returns bounded kinds,
                // which are widened here to the partial form.
                for (TotalKeyType& k : parts->kinds) out.kinds.push_back(partial_key(std::move(k)));
                return PartialKeySpec{PartialKeySpec::Type{Spec{std::move(out)}}};
            }
        } else if (auto direct = dict_keys_from_expression(std::move(typed).value()); direct.ok()) {
            // A natural expression N ends up here as a range with bound N. The typed tree has been
            // moved by now, so the stream reading below starts again from the untyped keys.
            return PartialKeySpec{PartialKeySpec::Type{Spec{Spec::Prim{partial_key(std::move(direct).value())}}}};
        }
    }
    auto stream = make_key_expression(ns, keys);
    if (!stream.ok()) return Err(lift_type_error(stream.error()));
    return PartialKeySpec{PartialKeySpec::Expr{ast::Rc<ast::DictKeyExpression>(std::move(stream).value())}};
}

// Takes the specification by value and moves its parts into the total form. One unbounded
// component is enough to reject a tuple: the entries 5 and a scalar kind fail together, although 5
// alone would pass.
Result<TotalKeySpec, ast::ConversionError> require_bounded_keys(PartialKeySpec spec) {
    using Spec = KeyTypeSpec<TotalKeyType>;
    // No conversion is tried for a key expression, since its keys are the elements of the stream
    // and not a key type.
    if (auto* e = std::get_if<PartialKeySpec::Expr>(&spec.keys)) return TotalKeySpec{TotalKeySpec::Expr{std::move(e->keys)}};
    auto& type = std::get<PartialKeySpec::Type>(spec.keys).spec;
    if (auto* prim = std::get_if<KeyTypeSpec<PartialKeyType>::Prim>(&type.spec)) {
        auto k = bounded(std::move(prim->kind));
        if (!k.ok()) return Err(std::move(k).error());
        return TotalKeySpec{TotalKeySpec::Type{Spec{Spec::Prim{std::move(k).value()}}}};
    }
    // Only the tuple form is left at this point. The components keep their order, which is the
    // order of the key's parts.
    Spec::Tuple tuple;
    for (PartialKeyType& part : std::get<KeyTypeSpec<PartialKeyType>::Tuple>(type.spec).kinds) {
        auto k = bounded(std::move(part));
        if (!k.ok()) return Err(std::move(k).error());
        tuple.kinds.push_back(std::move(k).value());
    }
    return TotalKeySpec{TotalKeySpec::Type{Spec{std::move(tuple)}}};
}

// Tries the same readings in the same order as the expression case of placeholder_key_spec, but
// keeps the bounded forms. No later narrowing is needed, because neither direct reading can
// produce an unbounded key type.
Result<TotalKeySpec, ModelError> decision_var_key_spec(const Namespace& ns, const UExprBox& keys) {
    using Spec = KeyTypeSpec<TotalKeyType>;
    auto typed = infer_in(ns, keys);
    if (typed.ok()) {
        if (const auto* tuple = typing::type_annotation((*typed)->inner).get_if<TType::Tuple>()) {
            if (std::optional<Spec::Tuple> parts = tuple_key_types(ns, *typed, tuple->components.size())) {
                return TotalKeySpec{TotalKeySpec::Type{Spec{std::move(*parts)}}};
            }
        } else if (auto direct = dict_keys_from_expression(std::move(typed).value()); direct.ok()) {
            // Reached only for types other than a tuple. A list of string literals becomes a
            // Literal key type and a natural bound becomes a RangeNat.
            return TotalKeySpec{TotalKeySpec::Type{Spec{Spec::Prim{bounded_key(std::move(direct).value())}}}};
        }
    }
    // Whatever failed above, the keys are read once more as a stream of keys,
    // and only that reading reports.
    auto stream = make_key_expression(ns, keys);
    if (!stream.ok()) return Err(lift_type_error(stream.error()));
    return TotalKeySpec{TotalKeySpec::Expr{ast::Rc<ast::DictKeyExpression>(std::move(stream).value())}};
}

// The order of the steps decides which error is seen when several arguments are wrong: parameter
// combination first, then keys or shape, then element type. The conflict checks also come before
// anything is moved out of args, because the message reads it.
Result<Placeholder, ModelError> build_placeholder(const Namespace& ns, PlaceholderArgs args) {
    Symbol name(args.name);
    const bool has_keys = args.dict_keys.has_value();
    const bool dimensions = args.ndim.has_value() || args.shape.has_value();
    // A dictionary cannot also be an array, so dict_keys excludes ndim, shape and jagged.
    if (has_keys && (dimensions || args.jagged)) return Err(conflicting_parameters(name, args));
    // The test is for presence: partial_dict = false next to a shape is a conflict too.
    if (!has_keys && args.partial_dict && dimensions) return Err(conflicting_parameters(name, args));
    // Without keys or dimensions, jagged still asks for an array and partial_dict for a
    // dictionary, so the pair is refused. Either one alone goes on to the scalar case.
    if (!has_keys && !dimensions && args.partial_dict && args.jagged) return Err(conflicting_parameters(name, args));

    PlaceholderRepr repr{PlaceholderRepr::Array{ast::located<uint64_t>(0, args.call_site), std::nullopt, args.jagged}};
    if (!has_keys && !dimensions) {
        // A scalar; a `partial_dict` given alone means nothing here.
        repr.repr = PlaceholderRepr::Array{ast::located<uint64_t>(0, args.call_site), std::nullopt, args.jagged};
    } else if (has_keys) {
        auto spec = placeholder_key_spec(ns, *args.dict_keys);
        if (!spec.ok()) return Err(std::move(spec).error());
        // Leaving partial_dict out means a total dictionary, so the keys then have to be bounded.
        if (args.partial_dict.value_or(false)) {
            repr.repr = PlaceholderRepr::PartialDict{std::move(spec).value()};
        } else {
            auto total = require_bounded_keys(std::move(spec).value());
            // A plain conversion error knows nothing of the model, so it is wrapped before it is
            // returned from here.
            if (!total.ok()) return Err(model_error(ModelErrorMessage(std::move(total).error())));
            repr.repr = PlaceholderRepr::TotalDict{std::move(total).value()};
        }
    } else {
        auto array = array_repr(ns, name, args);
        if (!array.ok()) return Err(std::move(array).error());
        repr.repr = std::move(array).value();
    }
    // The element type is checked for scalars, arrays and dictionaries alike, after the
    // representation has been settled.
    auto dtype = convert_placeholder_dtype(ns, args.dtype);
    if (!dtype.ok()) return Err(std::move(dtype).error());
    return Placeholder{name, std::move(repr), std::move(dtype).value(), std::move(args.description),
                       std::move(args.custom_latex)};
}

// Does not call array_repr, because a shape entry of tuple type must not be expanded here. The
// element type is also checked before the shape, the reverse of build_placeholder, so a
// declaration wrong in both reports its element type.
Result<Placeholder, ModelError> build_namespace_placeholder(const Namespace& ns, PlaceholderArgs args) {
    Symbol name(args.name);
    auto dtype = convert_placeholder_dtype(ns, args.dtype);
    if (!dtype.ok()) return Err(std::move(dtype).error());
    // With neither ndim nor shape this stays at zero axes, which is a scalar.
    PlaceholderRepr::Array array{ast::located(args.ndim.value_or(0), args.call_site), std::nullopt, args.jagged};
    if (args.shape) {
        // The count is of entries as written: one entry of tuple type counts as 1, so ndim = 2
        // beside it is an error here, while build_placeholder would accept it for a tuple of two.
        if (args.ndim && *args.ndim != args.shape->size()) {
            return Err(model_error(ModelErrorMessage(
                ModelErrorMessage::InconsistentDimensionAndShape{name, *args.ndim, written_entries(*args.shape)})));
        }
        std::vector<std::optional<TExprBox>> checked;
        checked.reserve(args.shape->size());
        for (const auto& e : *args.shape) {
            if (!e) {
                checked.emplace_back();
                continue;
            }
            // The entry has to pass as a static natural by itself, without a prior look at whether
            // it is a tuple.
            auto typed = check_shape_dimension(ns, *e);
            if (!typed.ok()) return Err(lift_type_error(typed.error()));
            checked.emplace_back(std::move(typed).value());
        }
        array.ndim = ast::located<uint64_t>(checked.size(), args.call_site);
        array.shape = std::move(checked);
    }
    return Placeholder{name, PlaceholderRepr{std::move(array)}, std::move(dtype).value(), std::move(args.description),
                       std::move(args.custom_latex)};
}

bool is_vesk_storable(const TType& t) {
    // Used as the upper limit: a scalar is accepted when its type equals the dynamic float or is a
    // subtype of it.
    const TType dynamic_float = typing::scalar_type(ast::Stage::Dynamic, ast::ScalarKind::Float);
    auto numeric = [&](const TType& s) {
        // The kind is tested before the comparison, so only true scalar types count as numeric,
        // whatever the subtype relation says of others.
        if (!s.get_if<TType::Scalar>()) return false;
        const int cmp = typing::compare(s, dynamic_float);
        return cmp == 0 || cmp == -1;
    };
    if (numeric(t)) return true;
    // Looks one level deep only. A tensor of floats passes, and a tensor whose elements are
    // tensors or dictionaries does not.
    if (const auto* tensor = t.get_if<TType::Tensor>()) return numeric(tensor->spec.element->inner);
    // Only the value type matters, not the keys. Partial dictionaries do not match here and end in
    // false.
    if (const auto* dict = t.get_if<TType::TotalDict>()) return numeric(dict->value->inner);
    return false;
}

}  // namespace tovelin::model
