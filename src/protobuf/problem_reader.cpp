// protobuf/problem_reader.cpp - the problem reader: declarations, objective and constraints.
#include "protobuf/problem_reader.h"

#include "ast/text_sink.h"

#include "model/parameters/key_expression.h"
#include "model/parameters/placeholder_builder.h"
#include "model/parameters/shape_and_bounds.h"
#include "model/problem/checker_typing.h"
#include "model/problem/constraint_builder.h"
#include "protobuf/codec.h"
#include "protobuf/expr_reader.h"
#include "protobuf/problem_writer.h"
#include "typing/newtypes/stream.h"

namespace tovelin::protobuf {
namespace {


// Each check in the reader fails with its own error type, while every method returns DecodeError.
// The three helpers here do the conversion, so a new call into the model or typing layer should
// pass its error through the matching one.
DecodeError type_error(const typing::TypeError& e) { return DecodeError{e.error()}; }
DecodeError namespace_error(model::NamespaceError e) { return DecodeError{std::move(e)}; }
//! A model error without its frames; a type error inside it is reported as one.
DecodeError modeling_error(model::ModelError e) {
    // The type error is looked for first because the fallback below would wrap the whole model
    // message, and callers would then see a different kind of DecodeError for the same typing
    // fault.
    if (const auto* t = std::get_if<typing::TypeErrorMessage>(&e.error().error)) return DecodeError{*t};
    return DecodeError{e.error()};
}

// Third part of the InvalidVariant errors in total_key_types. It has to match the cases accepted
// there; partial_key_type accepts plain strings and scalars as well and has no use for it.
const char* const kTotalKeyKinds = "`RangeNat`, `Variants`, or `CatLabel`";

// Rebuilds a model::Problem from a decoded message by filling m_ns and checking each expression
// against it. An expression goes through two steps: expr() turns the message into an untyped tree,
// then a model or typing function checks that tree against the namespace as filled so far. The
// order of reading is therefore part of the behaviour. The first error ends the whole read, and a
// Reader serves one read() only, since that call moves m_ns into the result.
class Reader {
public:
    explicit Reader(NodeBudget& budget) : m_budget(budget) {}

    // Takes the message by mutable reference because the name and description are moved out at the
    // end. Those moves come after the last check that can fail, so an error leaves the message
    // untouched.
    Result<model::Problem, DecodeError> read(Problem& msg) {
        model::ProblemSense sense{};
        // An absent sense reads as 0 and gets the same error as a written 0 or an unknown number
        // such as 3; only 1 (minimize) and 2 (maximize) pass.
        int32_t s = msg.sense.value_or(0);
        if (s != 1 && s != 2) return Err(unspecified_variant("sense", "Problem"));
        sense = s == 1 ? model::ProblemSense::Minimize : model::ProblemSense::Maximize;
        if (!msg.name) return Err(missing_field("name", "Problem"));
        if (!msg.ns) return Err(missing_field("namespace", "Problem"));

        // Labels go in before the parameters, so each parameter is checked and added with all
        // labels already in the namespace.
        for (const CategoryLabel& c : msg.ns->cat_labels) {
            if (!c.name) return Err(missing_field("name", "CategoryLabelDef"));
            auto added = m_ns.add_category_label(model::CategoryLabel{Symbol(*c.name), c.description, c.custom_latex});
            if (!added.ok()) return Err(namespace_error(std::move(added).error()));
        }
        // Parameters are taken in message order, and each is checked against a namespace holding
        // only the earlier ones. A placeholder N used in the shape of a variable x must come
        // before x in the list; sorting or grouping the list would change which messages are
        // accepted.
        for (const Parameter& p : msg.ns->parameters) TOVELIN_TRY(parameter(p));

        if (!msg.objective) return Err(DecodeError{DecodeError::NoObjectiveFunction{}});
        TOVELIN_TRY_ASSIGN(UExprBox objective, expr(*msg.objective));
        // The objective is checked against an expected type, a scalar float at the dynamic stage,
        // whereas a named expression only has its type inferred. It has to wait until all
        // parameters are in m_ns.
        auto typed_objective =
            model::check_in(m_ns, objective, typing::scalar_type(ast::Stage::Dynamic, ast::ScalarKind::Float));
        if (!typed_objective.ok()) return Err(type_error(std::move(typed_objective).error()));

        std::map<std::string, std::vector<ast::Located<model::Constraint>>> constraints;
        // A key with an empty list is kept and maps to an empty vector. Constraints keep the order
        // they have within their list.
        for (const auto& [name, list] : msg.constraints) {
            std::vector<ast::Located<model::Constraint>> out;
            for (const Constraint& c : list.constraints) {
                // The key is the name the constraint is looked up by; one that
                // differs from the constraint's own name is not a written table.
                if (c.name && *c.name != name) return Err(invalid_message());
                // A constraint without a name passes the comparison above and is refused in here
                // as a missing field, so a nameless entry never takes its name from the key.
                TOVELIN_TRY_ASSIGN(model::Constraint decoded, constraint(c));
                out.push_back(ast::located(std::move(decoded)));
            }
            constraints[name] = std::move(out);
        }

        model::Problem problem(std::move(*msg.name), sense);
        problem.objective = std::move(typed_objective).value();
        // Leaves m_ns moved-from, so nothing may be checked against it after this line.
        problem.ns = std::move(m_ns);
        problem.constraint_map = std::move(constraints);
        problem.description = std::move(msg.description);
        return problem;
    }

private:
    // Gives an untyped tree and checks no types; callers must do that against m_ns. The same
    // budget goes into each call, so it is shared by all expressions of the problem instead of
    // starting afresh for each one.
    Result<UExprBox, DecodeError> expr(const Expr& e) { return decode_root_expr(e, m_budget); }

    // Used for the upper bound of a RangeNat, in element types and in dictionary keys alike. The
    // bound has to satisfy the same rule as one axis of a shape, so both go through
    // check_shape_dimension.
    Result<TExprBox, DecodeError> static_natural(const Expr& e) {
        TOVELIN_TRY_ASSIGN(UExprBox u, expr(e));
        auto typed = model::check_shape_dimension(m_ns, u);
        if (!typed.ok()) return Err(type_error(std::move(typed).error()));
        return std::move(typed).value();
    }

    Result<Unit, DecodeError> parameter(const Parameter& p) {
        // The variant index picks the case, and the std::get numbers must follow the same order as
        // the ParameterIndex enumerators. Adding or moving an alternative means changing both
        // together.
        switch (static_cast<ParameterIndex>(p.var.value.index())) {
            case ParameterIndex::Unset: return Err(missing_field("var", "Namespace.Parameter"));
            case ParameterIndex::DecisionVar: return decision_var(std::get<1>(p.var.value));
            case ParameterIndex::Placeholder: return placeholder(std::get<2>(p.var.value));
            case ParameterIndex::NamedExpr: return named_expr(std::get<3>(p.var.value));
        }
        return Unit{};
    }

    // The order of the checks decides which error a message with several faults reports: kind,
    // name, repr, the contents of repr, then the lower and the upper bound.
    Result<Unit, DecodeError> decision_var(const DecisionVar& m) {
        if (m.kind < 1 || m.kind > 5) return Err(unspecified_variant("kind", "DecisionVar"));
        if (!m.name) return Err(missing_field("name", "DecisionVar"));
        if (!m.repr.has_value()) return Err(missing_field("repr", "DecisionVar"));
        model::DecisionVariableArgs args;
        args.name = *m.name;
        // Message kinds run from 1 to 5 with 0 meaning unspecified, while the model enum is taken
        // to start at 0. Kind 1 becomes enumerator 0 and kind 5 becomes enumerator 4, so the order
        // of DecisionVarKind has to stay in step with the message.
        args.kind = static_cast<model::DecisionVarKind>(m.kind - 1);
        // Either args.shape or args.keys gets filled, never both. The shape is typed here as a
        // whole, and an empty list of dimensions goes through the same check as an empty shape.
        if (const auto* a = std::get_if<1>(&m.repr.value)) {
            model::ShapeSpec<ast::UntypedPhase> shape;
            for (const Expr& dim : a->shapes) {
                TOVELIN_TRY_ASSIGN(UExprBox d, expr(dim));
                shape.inner.push_back(std::move(d));
            }
            auto typed = model::type_check_shape(m_ns, std::move(shape));
            if (!typed.ok()) return Err(modeling_error(std::move(typed).error()));
            args.shape = std::move(typed).value();
        } else {
            TOVELIN_TRY_ASSIGN(args.keys, total_keys(std::get<2>(m.repr.value)));
        }
        if (!m.lower_bound) return Err(missing_field("lower_bound", "DecisionVar"));
        // Bounds are handed on untyped; make_decision_variable receives them together with the
        // shape or keys and m_ns, and its failure comes back as a model error.
        TOVELIN_TRY_ASSIGN(args.lower, expr(*m.lower_bound));
        if (!m.upper_bound) return Err(missing_field("upper_bound", "DecisionVar"));
        TOVELIN_TRY_ASSIGN(args.upper, expr(*m.upper_bound));
        args.description = m.description;
        args.custom_latex = m.custom_latex;
        auto v = model::make_decision_variable(m_ns, std::move(args));
        if (!v.ok()) return Err(modeling_error(std::move(v).error()));
        // Adding is a separate step with its own failure, a namespace error. The variable is
        // visible to later parameters only once this has succeeded.
        auto added = m_ns.add_decision_variable(ast::located(std::move(v).value()));
        if (!added.ok()) return Err(namespace_error(std::move(added).error()));
        return Unit{};
    }

    Result<Unit, DecodeError> placeholder(const Placeholder& m) {
        if (!m.name) return Err(missing_field("name", "Placeholder"));
        if (!m.repr.has_value()) return Err(missing_field("repr", "Placeholder"));
        Symbol name(*m.name);
        // Each of the three branches below either fills this or returns an error, which is why it
        // can be dereferenced without a test further down.
        std::optional<model::PlaceholderRepr> repr;
        if (const auto* a = std::get_if<1>(&m.repr.value)) {
            TOVELIN_TRY_ASSIGN(auto array, array_repr(name, *a));
            repr = model::PlaceholderRepr{std::move(array)};
        } else if (const auto* t = std::get_if<2>(&m.repr.value)) {
            TOVELIN_TRY_ASSIGN(model::TotalKeySpec spec, total_keys(*t));
            repr = model::PlaceholderRepr{model::PlaceholderRepr::TotalDict{std::move(spec)}};
        } else {
            TOVELIN_TRY_ASSIGN(model::PartialKeySpec spec, partial_keys(std::get<3>(m.repr.value)));
            repr = model::PlaceholderRepr{model::PlaceholderRepr::PartialDict{std::move(spec)}};
        }
        if (!m.dtype) return Err(missing_field("dtype", "Placeholder"));
        // Tested here as well as in data_type so that an unset type at the top level is reported
        // against the Placeholder; an unset type nested in a tuple is reported against DataType.
        if (!m.dtype->dtype.has_value()) return Err(missing_field("dtype.dtype", "Placeholder"));
        TOVELIN_TRY_ASSIGN(model::PlaceholderDType dtype, data_type(*m.dtype));
        model::Placeholder p{name, std::move(*repr), std::move(dtype), m.description, m.custom_latex};
        auto added = m_ns.add_placeholder(ast::located(std::move(p)));
        if (!added.ok()) return Err(namespace_error(std::move(added).error()));
        return Unit{};
    }

    // Reads the axes of an array placeholder. With ndim 2 and shape expressions N and an empty
    // one, the result has two entries: the typed N and nullopt. The shape is either absent or
    // exactly ndim entries long.
    Result<model::PlaceholderRepr::Array, DecodeError> array_repr(Symbol name, const PlaceholderArrayRepr& a) {
        if (!a.ndim) return Err(missing_field("repr.ndim", "Placeholder"));
        if (!a.jagged) return Err(missing_field("repr.jagged", "Placeholder"));
        // Every later stage spends one entry per axis; no declaration has more axes.
        if (*a.ndim > model::kMaxPlaceholderDimensions) return Err(invalid_message());
        model::PlaceholderRepr::Array out{ast::located(*a.ndim), std::nullopt, *a.jagged};
        // No expressions at all means that no shape was given, which is valid for any allowed
        // ndim. It has to be told apart from a list of the wrong length, so it returns before the
        // length test below.
        if (a.shape_exprs.empty()) return out;
        std::vector<std::optional<TExprBox>> shape;
        std::vector<UExprBox> written;
        for (const Expr& dim : a.shape_exprs) {
            // An expression without nodes stands for an axis whose length is not given. It still
            // takes its place in the list, because position is what ties an entry to its axis.
            if (dim.expr_nodes.empty()) {
                shape.emplace_back(std::nullopt);
                continue;
            }
            // Same steps as static_natural, written out because the untyped tree is also needed
            // for the error below.
            TOVELIN_TRY_ASSIGN(UExprBox u, expr(dim));
            auto typed = model::check_shape_dimension(m_ns, u);
            if (!typed.ok()) return Err(type_error(std::move(typed).error()));
            written.push_back(std::move(u));
            shape.emplace_back(std::move(typed).value());
        }
        // A declaration from Python never holds a shape of another length than its
        // number of axes; later stages rely on that, so bytes may not break it either.
        if (shape.size() != *a.ndim) {
            // The error lists only the expressions that were written. With ndim 3 and two entries,
            // one of them empty, it carries the number 3 and a single expression.
            return Err(DecodeError{model::ModelErrorMessage(
                model::ModelErrorMessage::InconsistentDimensionAndShape{name, *a.ndim, std::move(written)})});
        }
        out.shape = std::move(shape);
        return out;
    }

    // Calls itself for tuple components, so a tuple may hold tuples. The first bad component ends
    // the whole type, and a tuple with no components is accepted here.
    Result<model::PlaceholderDType, DecodeError> data_type(const DataType& d) {
        using DT = model::PlaceholderDType;
        switch (static_cast<DataTypeIndex>(d.dtype.value.index())) {
            case DataTypeIndex::Unset: return Err(missing_field("dtype", "DataType"));
            case DataTypeIndex::Scalar: {
                // Ordered by message number: 1 is Float, 2 Integer, 3 Binary, 4 Natural.
                // Dictionary keys number their scalars differently (see partial_key_type), so the
                // two tables can't be merged.
                static constexpr ast::ScalarKind kKinds[] = {ast::ScalarKind::Float, ast::ScalarKind::Integer,
                                                             ast::ScalarKind::Binary, ast::ScalarKind::Natural};
                int32_t k = std::get<1>(d.dtype.value);
                // Zero is reported as an unspecified kind, while a negative number or one above 4
                // makes the message invalid.
                if (k == 0) return Err(unspecified_variant("kind", "ScalarKind"));
                if (k < 0 || k > 4) return Err(invalid_message());
                return DT{DT::Scalar{kKinds[k - 1]}};
            }
            case DataTypeIndex::Tuple: {
                DT::Tuple tuple;
                // Nesting is bounded by the decoder's budget.
                for (const DataType& c : std::get<2>(d.dtype.value).types) {
                    TOVELIN_TRY_ASSIGN(DT part, data_type(c));
                    tuple.components.push_back(std::move(part));
                }
                return DT{std::move(tuple)};
            }
            case DataTypeIndex::RangeNat: {
                TOVELIN_TRY_ASSIGN(TExprBox bound, static_natural(std::get<3>(d.dtype.value)));
                return DT{DT::RangeNat{std::move(bound)}};
            }
            case DataTypeIndex::CategoryLabel: {
                const auto& label = std::get<4>(d.dtype.value).label;
                if (!label) return Err(missing_field("label", "Placeholder.DataType.CategoryLabel"));
                return DT{DT::CategoryLabel{Symbol(*label)}};
            }
        }
        return Err(invalid_message());
    }

    Result<ast::DictKeySpec<ast::DictKeyKind>, DecodeError> total_key_types(const DictType& d) {
        using Spec = ast::DictKeySpec<ast::DictKeyKind>;
        std::vector<ast::DictKeyKind> kinds;
        for (const KeyType& k : d.key_types) {
            switch (static_cast<KeyTypeIndex>(k.type.value.index())) {
                case KeyTypeIndex::Unset: return Err(missing_field("type", "TotalDict.DictType.KeyType"));
                case KeyTypeIndex::RangeNat: {
                    TOVELIN_TRY_ASSIGN(TExprBox bound, static_natural(std::get<1>(k.type.value)));
                    kinds.push_back(ast::DictKeyKind{ast::DictKeyKind::RangeNat{std::move(bound)}});
                    break;
                }
                case KeyTypeIndex::Variants:
                    kinds.push_back(ast::DictKeyKind{ast::DictKeyKind::Literal{labels(std::get<2>(k.type.value))}});
                    break;
                case KeyTypeIndex::CatLabel: {
                    const auto& label = std::get<3>(k.type.value).label;
                    if (!label) return Err(missing_field("label", "TotalDict.KeyType.Type.CatLabel"));
                    kinds.push_back(ast::DictKeyKind{ast::DictKeyKind::CategoryLabel{Symbol(*label)}});
                    break;
                }
                case KeyTypeIndex::Str:
                    return Err(DecodeError{DecodeError::InvalidVariant{"KeyType.Type", "Str", kTotalKeyKinds}});
                case KeyTypeIndex::Scalar:
                    return Err(DecodeError{DecodeError::InvalidVariant{"KeyType.Type", "Scalar", kTotalKeyKinds}});
            }
        }
        // One key type gives a plain key, and any other count gives a tuple. A single RangeNat
        // becomes Prim, RangeNat with CatLabel becomes a Tuple of two, and an empty list becomes
        // an empty Tuple. partial_key_types follows the same rule.
        if (kinds.size() == 1) return Spec{typename Spec::Prim{std::move(kinds[0])}};
        return Spec{typename Spec::Tuple{std::move(kinds)}};
    }

    Result<ast::DictKeySpec<ast::DictKeyType>, DecodeError> partial_key_types(const DictType& d) {
        using Spec = ast::DictKeySpec<ast::DictKeyType>;
        std::vector<ast::DictKeyType> kinds;
        for (const KeyType& k : d.key_types) {
            TOVELIN_TRY_ASSIGN(ast::DictKeyType kind, partial_key_type(k));
            kinds.push_back(std::move(kind));
        }
        if (kinds.size() == 1) return Spec{typename Spec::Prim{std::move(kinds[0])}};
        return Spec{typename Spec::Tuple{std::move(kinds)}};
    }

    // Reads one component of a partial dictionary's key. Unlike total_key_types, it also accepts
    // Str and Scalar.
    Result<ast::DictKeyType, DecodeError> partial_key_type(const KeyType& k) {
        using KT = ast::DictKeyType;
        switch (static_cast<KeyTypeIndex>(k.type.value.index())) {
            case KeyTypeIndex::Unset: return Err(missing_field("type", "PartialDict.DictType.KeyType"));
            case KeyTypeIndex::RangeNat: {
                TOVELIN_TRY_ASSIGN(TExprBox bound, static_natural(std::get<1>(k.type.value)));
                return KT{KT::RangeNat{std::move(bound)}};
            }
            case KeyTypeIndex::Variants: return KT{KT::Literal{labels(std::get<2>(k.type.value))}};
            case KeyTypeIndex::CatLabel: {
                const auto& label = std::get<3>(k.type.value).label;
                if (!label) return Err(missing_field("label", "PartialDict.DictType.KeyType.Type.CatLabel"));
                return KT{KT::CategoryLabel{Symbol(*label)}};
            }
            case KeyTypeIndex::Str: return KT{KT::String{}};
            case KeyTypeIndex::Scalar: {
                // Here 1 is Binary, 2 Natural and 3 Integer, and there is no Float. A message
                // value of 2 therefore picks index 1, Natural, where the same number in data_type
                // means Integer.
                static constexpr ast::ScalarKind kKinds[] = {ast::ScalarKind::Binary, ast::ScalarKind::Natural,
                                                             ast::ScalarKind::Integer};
                int32_t v = std::get<5>(k.type.value);
                if (v == 0) return Err(unspecified_variant("kind", "KeyScalarKind"));
                if (v < 0 || v > 3) return Err(invalid_message());
                return KT{KT::Scalar{kKinds[v - 1]}};
            }
        }
        return Err(invalid_message());
    }

    static ast::Variants labels(const Variants& v) {
        std::vector<Symbol> names;
        names.reserve(v.variants.size());
        for (const std::string& s : v.variants) names.emplace_back(s);
        return ast::Variants(names);
    }

    // Shared by total_keys and partial_keys. The inferred type serves only for the stream test;
    // the key expression itself is built from the untyped tree, so make_key_expression runs its
    // own check and can still fail.
    Result<ast::Rc<ast::DictKeyExpression>, DecodeError> key_expression(const DictKeyExpr& k) {
        if (!k.inner) return Err(missing_field("inner", "TotalDict.KeyType.Expr"));
        TOVELIN_TRY_ASSIGN(UExprBox keys, expr(*k.inner));
        // The keys must be a stream; anything else is refused as the checker refuses it.
        auto typed = model::infer_in(m_ns, keys);
        if (!typed.ok()) return Err(type_error(std::move(typed).error()));
        auto stream = typing::StreamExpression::make(*typed);
        if (!stream.ok()) return Err(type_error(stream.error()));
        auto spec = model::make_key_expression(m_ns, keys);
        if (!spec.ok()) return Err(type_error(std::move(spec).error()));
        return ast::Rc<ast::DictKeyExpression>(std::move(spec).value());
    }

    // Serves both dictionary decision variables and total-dictionary placeholders. The keys are
    // given either as a list of key types or as one expression yielding them; with neither set,
    // the spec counts as missing.
    Result<model::TotalKeySpec, DecodeError> total_keys(const TotalDict& t) {
        if (const auto* d = std::get_if<1>(&t.spec.value)) {
            TOVELIN_TRY_ASSIGN(auto spec, total_key_types(*d));
            return model::TotalKeySpec{ast::DecisionVarKeys::Type{std::move(spec)}};
        }
        if (const auto* e = std::get_if<2>(&t.spec.value)) {
            TOVELIN_TRY_ASSIGN(auto keys, key_expression(*e));
            return model::TotalKeySpec{ast::DecisionVarKeys::Expr{std::move(keys)}};
        }
        return Err(missing_field("spec", "TotalDict"));
    }

    Result<model::PartialKeySpec, DecodeError> partial_keys(const PartialDict& t) {
        if (const auto* d = std::get_if<1>(&t.spec.value)) {
            TOVELIN_TRY_ASSIGN(auto spec, partial_key_types(*d));
            return model::PartialKeySpec{model::PartialKeySpec::Type{std::move(spec)}};
        }
        if (const auto* e = std::get_if<2>(&t.spec.value)) {
            TOVELIN_TRY_ASSIGN(auto keys, key_expression(*e));
            return model::PartialKeySpec{model::PartialKeySpec::Expr{std::move(keys)}};
        }
        return Err(missing_field("spec", "PartialDict"));
    }

    Result<Unit, DecodeError> named_expr(const NamedExpr& m) {
        if (!m.name) return Err(missing_field("name", "Namespace.Parameter.NamedExpr"));
        if (!m.expr) return Err(missing_field("expr", "Namespace.Parameter.NamedExpr"));
        TOVELIN_TRY_ASSIGN(UExprBox u, expr(*m.expr));
        auto typed = model::infer_in(m_ns, u);
        if (!typed.ok()) return Err(type_error(std::move(typed).error()));
        // The stored expression is the typed tree returned by infer_in. An absent save flag is
        // read as false.
        model::NamedExpr e{Symbol(*m.name), std::move(typed).value(), m.description, m.custom_latex,
                           m.save_in_vesk.value_or(false)};
        auto added = m_ns.add_named_expr(ast::located(std::move(e)));
        if (!added.ok()) return Err(namespace_error(std::move(added).error()));
        return Unit{};
    }

    // Picks the reader by the body: a single comparison goes to simple, a domain with a body
    // expression to family. The name is tested first because both need it.
    Result<model::Constraint, DecodeError> constraint(const Constraint& c) {
        if (!c.name) return Err(missing_field("name", "Constraint"));
        if (const auto* s = std::get_if<1>(&c.body.value)) return simple(*c.name, c.description, *s);
        if (const auto* f = std::get_if<2>(&c.body.value)) return family(*c.name, c.description, *f);
        return Err(missing_field("body", "Constraint"));
    }

    Result<model::Constraint, DecodeError> simple(const std::string& name, const std::optional<std::string>& description,
                                                  const SimpleComparison& s) {
        ast::ComparisonOp op{};
        // Only 1, 5 and 6 name a usable comparison. The numbers 2 to 4 are known but refused by
        // name, and anything else, including an absent sense, counts as unspecified.
        switch (s.sense.value_or(0)) {
            case 1: op = ast::ComparisonOp::Eql; break;
            case 5: op = ast::ComparisonOp::Leq; break;
            case 6: op = ast::ComparisonOp::Geq; break;
            case 2:
            case 3:
            case 4: {
                static constexpr const char* kNames[] = {"NotEqual", "LessThan", "GreaterThan"};
                // Reading the optional directly is fine here, since an absent sense gives 0 and
                // never reaches these cases. Sense 3 gives index 1, "LessThan".
                return Err(DecodeError{DecodeError::InvalidVariant{
                    "Constraint.SimpleComparison.sense", kNames[*s.sense - 2],
                    "`Equal`, `LessThanEqual`, or `GreaterThanEqual`"}});
            }
            default: return Err(unspecified_variant("sense", "Constraint.SimpleComparison"));
        }
        // The left side is decoded before the right one is looked for, so a broken left expression
        // is reported ahead of a missing right side.
        if (!s.left) return Err(missing_field("SimpleComparison.left", "Constraint"));
        TOVELIN_TRY_ASSIGN(UExprBox left, expr(*s.left));
        if (!s.right) return Err(missing_field("SimpleComparison.right", "Constraint"));
        TOVELIN_TRY_ASSIGN(UExprBox right, expr(*s.right));
        // Both sides are still untyped; make_constraint gets them with m_ns, and its errors go
        // through modeling_error so that a type error comes out as one.
        ast::Comparison<ast::UntypedPhase> comparison{ast::located(op), std::move(left), std::move(right), {}};
        auto built = model::make_constraint(m_ns, comparison, name, description);
        if (!built.ok()) return Err(modeling_error(std::move(built).error()));
        return std::move(built).value();
    }

    Result<model::Constraint, DecodeError> family(const std::string& name, const std::optional<std::string>& description,
                                                  const ComparisonFamily& f) {
        if (!f.domain) return Err(missing_field("ComparisonFamily.domain", "Constraint"));
        TOVELIN_TRY_ASSIGN(UExprBox domain, expr(*f.domain));
        if (!f.body) {
            // The domain's own type error comes before the missing body.
            auto env = model::typing_env_of(m_ns);
            // The stream is built only for its error and then dropped. When the domain is fine,
            // the missing body is reported instead.
            auto stream = typing::StreamExpression::from_iterable(env, domain);
            if (!stream.ok()) return Err(type_error(stream.error()));
            return Err(missing_field("ComparisonFamily.body", "Constraint"));
        }
        TOVELIN_TRY_ASSIGN(UExprBox body, expr(*f.body));
        auto built = model::make_constraint_family(m_ns, name, domain, body, description);
        if (!built.ok()) return Err(modeling_error(std::move(built).error()));
        return std::move(built).value();
    }

    // Held by reference, so the caller's budget must outlive the Reader, and what is spent here
    // remains visible to the caller.
    NodeBudget& m_budget;
    // Starts empty, grows with each label and parameter, and is the scope for every check. By the
    // time the objective and constraints are read it is complete.
    model::Namespace m_ns;
};

}  // namespace

// Takes the message by value because the reader moves strings out of it.
Result<model::Problem, DecodeError> message_to_problem(Problem message, NodeBudget& budget) {
    // A small message can stand for an expression whose text passes the
    // printers' limit (a node named twice by each of 60 others), and the
    // checks quote expressions in their errors: the error's text is written
    // here, and one that would pass the limit gives the coded error of that
    // limit instead of escaping the reader.
    try {
        Result<model::Problem, DecodeError> read = Reader(budget).read(message);
        // The text is thrown away; the call matters for its exception. Without it, the caller's
        // first call to message() could throw TextTooLarge outside this try block.
        if (!read.ok()) (void)read.error().message();
        return read;
    } catch (const ast::TextTooLarge& e) {
        return Err(DecodeError{ast::ConversionError{ast::ConversionError::TextTooLarge{e.form(), e.limit()}}});
    }
}

Result<model::Problem, DecodeError> deserialize_problem(std::string_view bytes) {
    auto decoded = decode_message(bytes);
    if (!decoded.ok()) return Err(invalid_message());
    Message& m = *decoded;
    // The version is tested before the body, so a message with an unsupported version and no
    // problem reports the version. Both ends of the range are accepted.
    if (m.version < kMinSchemaVersion || m.version > kSchemaVersion)
        return Err(DecodeError{DecodeError::UnsupportedSchemaVersion{m.version, kMinSchemaVersion, kSchemaVersion}});
    if (!m.problem) return Err(DecodeError{DecodeError::EmptyBody{}});
    // The budget is derived from the length of the input, so it must be made from the original
    // bytes and not from the decoded message.
    NodeBudget budget = NodeBudget::for_input(bytes.size());
    return message_to_problem(std::move(*m.problem), budget);
}

}  // namespace tovelin::protobuf
