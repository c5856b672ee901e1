// compiler/values/binary_numeric_ops.cpp - lifting binary numeric operators over scalars, arrays and dictionaries.
#include "compiler/values/binary_numeric_ops.h"

#include <memory>
#include <utility>

#include "common/internal_error.h"
#include "common/visit.h"
#include "compiler/values/number_ops.h"
#include "compiler/values/value_conversions.h"
#include "compiler/values/value_payloads.h"

namespace tovelin::compiler {

namespace {

using Dict = ast::BinaryNumericDict;
using DictBox = Dict::Box;

//! What an operand must be on its side of the operation.
enum class Side : uint8_t { Scalar, Tensor, Jagged, Dict };

// The spec decides which conversion and which lifting function an array operand goes through,
// since rectangular and jagged arrays use different containers.
Side array_side(const ast::TensorLikeSpec& spec) { return spec.is_jagged() ? Side::Jagged : Side::Tensor; }

//! The sides of the dictionary's variant, left then right.
std::pair<Side, Side> sides_of(const Dict& dict) {
    using Sides = std::pair<Side, Side>;
    // There is no catch-all case, so an alternative added to the variant fails to compile here
    // until its sides are stated. One scalar side leads to a lift in eval_binary_op; two container
    // sides lead to a zip.
    return std::visit(
        Overloaded{
            [](const Dict::Scalar&) -> Sides { return {Side::Scalar, Side::Scalar}; },
            [](const Dict::TensorLikeVsScalar& v) -> Sides { return {array_side(v.spec), Side::Scalar}; },
            [](const Dict::ScalarVsTensorLike& v) -> Sides { return {Side::Scalar, array_side(v.spec)}; },
            [](const Dict::TensorLikeVsTensorLike&) -> Sides { return {Side::Tensor, Side::Tensor}; },
            []<typename V>(const V&) -> Sides requires OneOf<V, Dict::TotalDictVsScalar, Dict::PartialDictVsScalar> {
                // Total and partial dictionaries share one path from here on. Gaps in a partial
                // one are kept by its membership test, not by a separate side.
                return {Side::Dict, Side::Scalar};
            },
            []<typename V>(const V&) -> Sides requires OneOf<V, Dict::ScalarVsTotalDict, Dict::ScalarVsPartialDict> {
                return {Side::Scalar, Side::Dict};
            },
            [](const Dict::TotalDictVsTotalDict&) -> Sides { return {Side::Dict, Side::Dict}; },
        },
        dict.dict);
}

//! The element dictionary of a lifted variant.
const DictBox& element_dict(const Dict& dict) {
    // The reference points into the caller's dictionary and is valid only as long as that lives,
    // so producers that run later must hold their own DictBox.
    return std::visit(
        Overloaded{
            [](const Dict::Scalar&) -> const DictBox& {
                // eval_binary_op finishes scalar operations before it asks for an element
                // dictionary, so reaching this means that order was broken.
                throw InternalError("internal error: a scalar operation has no element dictionary");
            },
            []<typename V>(const V& v) -> const DictBox&
                requires OneOf<V, Dict::TensorLikeVsScalar, Dict::ScalarVsTensorLike, Dict::TensorLikeVsTensorLike>
            { return v.element; },
            []<typename V>(const V& v) -> const DictBox&
                requires OneOf<V, Dict::TotalDictVsScalar, Dict::ScalarVsTotalDict, Dict::PartialDictVsScalar,
                               Dict::ScalarVsPartialDict, Dict::TotalDictVsTotalDict>
            { return v.inner; },
        },
        dict.dict);
}

//! The operand converted to its side's kind, as a value again.
Result<EvalValue, CompilerError> convert(Side side, EvalValue v) {
    // Each case wraps its payload in the alternative that lift and the zip calls later read
    // through get_if without a null check. Keep a case and its wrapper in step.
    switch (side) {
        case Side::Scalar: {
            // A plain number also becomes a Function value here. When the scalar is later combined
            // with an element, holds_term accepts it and no second conversion is needed.
            TOVELIN_TRY_ASSIGN(FunctionTerm t, into_arithmetic_term(std::move(v)));
            return EvalValue(EvalValue::Function{std::move(t)});
        }
        case Side::Tensor: {
            TOVELIN_TRY_ASSIGN(ValueTensor a, into_tensor(std::move(v)));
            return EvalValue(EvalValue::Tensor{std::move(a)});
        }
        case Side::Jagged: {
            TOVELIN_TRY_ASSIGN(ValueJagged a, into_jagged_array(std::move(v)));
            return EvalValue(EvalValue::JaggedArray{std::move(a)});
        }
        case Side::Dict: {
            TOVELIN_TRY_ASSIGN(ValueDict d, into_dict(std::move(v)));
            return EvalValue(EvalValue::Dict{std::move(d)});
        }
    }
    throw InternalError("internal error: unknown operand side");
}

// The value must hold a Neutral, because the pointer is dereferenced unchecked; callers test for
// it first. The term is copied, so the operand itself stays intact.
NeutralBox neutral_box(const EvalValue& v) {
    return std::make_shared<const NeutralTerm>(v.get_if<EvalValue::Neutral>()->term);
}

// Which alternative the pair holds tells which operands were neutral, so left and right stay
// distinguishable in the recorded operation.
EvalValue neutral_result(ast::BinaryNumericOp op, NeutralPair pair) {
    return EvalValue::Neutral{NeutralTerm{NeutralTerm::BinaryNumeric{std::move(pair), op}}};
}

//! A result as an element: an error is carried in the value.
EvalValue element_of(Result<EvalValue, CompilerError> r) {
    // Element producers return a bare EvalValue and have no error channel. One failing element
    // therefore leaves the container and its other elements readable, and the error shows only
    // when that element is read.
    if (r) return std::move(r).value();
    return error_value(std::move(r).error());
}

//! Applies the element operation with the scalar on its side.
struct ScalarStep {
    // The step is stored in a producer that runs after eval_binary_op has returned, so it keeps
    // its own handle instead of a reference into the caller's dictionary.
    DictBox inner;
    ast::BinaryNumericOp op;
    EvalValue scalar;
    // Keeps the operand order of the source expression. With scalar 10 and element 3, true
    // evaluates 3 op 10 and false evaluates 10 op 3.
    bool container_left;

    // Recurses into eval_binary_op with the element dictionary, so nested containers are peeled
    // one level per call: for a dictionary of arrays, the first read lifts the array and a read of
    // that array reaches the numbers. The scalar is copied each time because the step serves many
    // elements.
    EvalValue operator()(EvalValue element) const {
        if (container_left) return element_of(eval_binary_op(*inner, op, std::move(element), scalar));
        return element_of(eval_binary_op(*inner, op, scalar, std::move(element)));
    }
};

// The result takes the operand's shape unchanged, and the producer holds the operand's own
// producer, so reading index i reads element i of the operand and then applies the step.
EvalValue lift_tensor(ValueTensor a, ScalarStep step) {
    model::Shape shape = a.shape();
    return EvalValue::Tensor{ValueTensor(
        std::move(shape), model::make_producer<EvalValue>([inner = a.producer(), step = std::move(step)](model::Index i) {
            return step(inner->produce(i));
        }))};
}

// Row lengths and dimension are carried over as they are; only the elements are wrapped.
EvalValue lift_jagged(ValueJagged a, ScalarStep step) {
    uint64_t dim = a.dim();
    auto lengths = a.lengths();
    return EvalValue::JaggedArray{ValueJagged(
        model::make_producer<std::optional<EvalValue>>(
            [inner = a.elements(), step = std::move(step)](model::Index i) -> std::optional<EvalValue> {
                std::optional<EvalValue> e = inner->produce(i);
                // A position the operand has no element for stays absent. The step is skipped, so
                // absence does not turn into an error value.
                if (!e) return std::nullopt;
                return step(std::move(*e));
            }),
        std::move(lengths), dim)};
}

//! Values of a dictionary passed through a function; keys and membership unchanged.
template <typename F>
class MappedValues final : public model::ValueProducer<DictKey, EvalValue> {
public:
    MappedValues(std::shared_ptr<const model::ValueProducer<DictKey, EvalValue>> inner, F f)
        : m_inner(std::move(inner)), m_f(std::move(f)) {}
    // Makes no membership test of its own. The function is called from a const method, so it must
    // be callable as const, as ScalarStep is.
    EvalValue produce(const DictKey& key) const override { return m_f(m_inner->produce(key)); }

private:
    std::shared_ptr<const model::ValueProducer<DictKey, EvalValue>> m_inner;
    F m_f;
};

//! A dictionary's lookup and membership, reachable from outside the container.
struct DictParts {
    std::shared_ptr<const model::KeyPredicate<DictKey>> contains;
    std::shared_ptr<const model::ValueProducer<DictKey, EvalValue>> get;
};

class ContainsOf final : public model::KeyPredicate<DictKey> {
public:
    // Holds its own ValueDict, so the lifted result can answer membership after the operand value
    // is gone.
    explicit ContainsOf(ValueDict d) : m_dict(std::move(d)) {}
    bool produce(const DictKey& key) const override { return m_dict.contains(key); }

private:
    ValueDict m_dict;
};

class GetOf final : public model::ValueProducer<DictKey, EvalValue> {
public:
    explicit GetOf(ValueDict d) : m_dict(std::move(d)) {}
    // Forwards the key without checking that it is present; membership is answered separately by
    // ContainsOf.
    EvalValue produce(const DictKey& key) const override { return m_dict.get(key); }

private:
    ValueDict m_dict;
};

EvalValue lift_dict(ValueDict d, ScalarStep step) {
    // Both adapters get a copy of the dictionary, which leaves d usable for its key list below.
    auto get = std::make_shared<const GetOf>(d);
    auto contains = std::make_shared<const ContainsOf>(d);
    auto mapped = std::make_shared<const MappedValues<ScalarStep>>(std::move(get), std::move(step));
    return EvalValue::Dict{ValueDict(d.keys(), std::move(contains), std::move(mapped))};
}

std::vector<uint64_t> shape_list(const model::Shape& s) { return {s.begin(), s.end()}; }

Result<EvalValue, CompilerError> zip_tensors(ValueTensor a, ValueTensor b, DictBox inner, ast::BinaryNumericOp op) {
    // Lengths must match axis by axis and nothing is broadcast: shapes (2,3) and (3,2) are
    // rejected although both have six elements. The test runs when the operation is evaluated,
    // before any element is read.
    if (a.shape() != b.shape()) {
        // The types agree on the number of axes, but the data decide the lengths.
        return Err(compiler_error(
            model::DelayedArrayError{model::DelayedArrayError::ShapeMismatch{shape_list(a.shape()), shape_list(b.shape())}}));
    }
    model::Shape shape = a.shape();
    return EvalValue::Tensor{ValueTensor(
        std::move(shape), model::make_producer<EvalValue>([l = a.producer(), r = b.producer(), inner = std::move(inner),
                                                           op](model::Index i) {
            // Two separate statements fix the reading order, left before right, which function
            // arguments would not guarantee.
            EvalValue x = l->produce(i);
            EvalValue y = r->produce(i);
            return element_of(eval_binary_op(*inner, op, std::move(x), std::move(y)));
        }))};
}

//! Keys of the left dictionary that the right one has too.
class BothContain final : public model::KeyPredicate<DictKey> {
public:
    BothContain(ValueDict a, ValueDict b) : m_a(std::move(a)), m_b(std::move(b)) {}
    // The right dictionary is asked only when the left one has the key.
    bool produce(const DictKey& key) const override { return m_a.contains(key) && m_b.contains(key); }

private:
    ValueDict m_a, m_b;
};

class ZippedValues final : public model::ValueProducer<DictKey, EvalValue> {
public:
    ZippedValues(ValueDict a, ValueDict b, DictBox inner, ast::BinaryNumericOp op)
        : m_a(std::move(a)), m_b(std::move(b)), m_inner(std::move(inner)), m_op(op) {}
    // Reads both dictionaries without a membership test, so the key should be one that BothContain
    // accepts.
    EvalValue produce(const DictKey& key) const override {
        EvalValue x = m_a.get(key);
        EvalValue y = m_b.get(key);
        return element_of(eval_binary_op(*m_inner, m_op, std::move(x), std::move(y)));
    }

private:
    ValueDict m_a, m_b;
    DictBox m_inner;
    ast::BinaryNumericOp m_op;
};

EvalValue zip_dicts(ValueDict a, ValueDict b, DictBox inner, ast::BinaryNumericOp op) {
    auto contains = std::make_shared<const BothContain>(a, b);
    auto values = std::make_shared<const ZippedValues>(a, b, std::move(inner), op);
    // The key list comes from the left dictionary, while membership asks both, so a listed key
    // that the right one lacks is reported as not contained.
    return EvalValue::Dict{ValueDict(a.keys(), std::move(contains), std::move(values))};
}

//! A container operand with the scalar on the other side.
EvalValue lift(EvalValue container, ScalarStep step) {
    // The container must come from convert with a Tensor, Jagged or Dict side. The last line takes
    // whatever is neither array kind to be a dictionary and dereferences it unchecked.
    if (const auto* t = container.get_if<EvalValue::Tensor>()) return lift_tensor(t->array, std::move(step));
    if (const auto* j = container.get_if<EvalValue::JaggedArray>()) return lift_jagged(j->array, std::move(step));
    return lift_dict(container.get_if<EvalValue::Dict>()->dict, std::move(step));
}

}  // namespace

FunctionTerm FunctionTerm::apply_binary(ast::BinaryNumericOp op, FunctionTerm lhs, FunctionTerm rhs) {
    const auto* a = lhs.get_if<Constant>();
    const auto* b = rhs.get_if<Constant>();
    // Two constants are folded at once, so 1 and 2 under addition give the constant 3. If the
    // number operation yields no result, the code falls through and keeps the operation as a term.
    if (a && b) {
        if (auto n = compiler::apply_binary(op, a->value, b->value)) return constant(*n);
    }
    return assoc(op, std::move(lhs), std::move(rhs));
}

namespace {

//! A number or a function of decision variables: an operand that is already a term.
bool holds_term(const EvalValue& v) {
    return v.get_if<EvalValue::Constant>() != nullptr || v.get_if<EvalValue::Function>() != nullptr;
}

//! The term of an operand that holds_term accepted, moved out of it.
FunctionTerm term_of(EvalValue&& v) {
    if (const auto* c = v.get_if<EvalValue::Constant>()) return FunctionTerm::constant(c->value);
    // Valid only for a Function, which holds_term guarantees once the Constant case is ruled out.
    return std::move(v).take<EvalValue::Function>().term;
}

}  // namespace

Result<EvalValue, CompilerError> eval_binary_op(const ast::BinaryNumericDict& dict, ast::BinaryNumericOp op,
                                                EvalValue lhs, EvalValue rhs) {
    // The common case, two terms under a scalar operation (c[i, j] * x[i, j]),
    // builds its term straight from the operands.
    if (std::holds_alternative<Dict::Scalar>(dict.dict) && holds_term(lhs) && holds_term(rhs)) {
        return EvalValue(EvalValue::Function{FunctionTerm::apply_binary(op, term_of(std::move(lhs)), term_of(std::move(rhs)))});
    }
    auto [left_side, right_side] = sides_of(dict);
    const bool lhs_neutral = lhs.get_if<EvalValue::Neutral>() != nullptr;
    const bool rhs_neutral = rhs.get_if<EvalValue::Neutral>() != nullptr;
    // Must come before the two single-neutral tests, which would otherwise pass the other neutral
    // operand to convert.
    if (lhs_neutral && rhs_neutral) {
        return neutral_result(op, NeutralPair{NeutralPair::NeutralBoth{neutral_box(lhs), neutral_box(rhs)}});
    }
    if (lhs_neutral) {
        // The operand that is not neutral is still converted, so an unsuitable one is reported now
        // and not stored inside the neutral term.
        TOVELIN_TRY_ASSIGN(EvalValue r, convert(right_side, std::move(rhs)));
        return neutral_result(op, NeutralPair{NeutralPair::NeutralLeft{neutral_box(lhs),
                                                                       std::make_shared<const EvalValue>(std::move(r))}});
    }
    if (rhs_neutral) {
        TOVELIN_TRY_ASSIGN(EvalValue l, convert(left_side, std::move(lhs)));
        return neutral_result(op, NeutralPair{NeutralPair::NeutralRight{std::make_shared<const EvalValue>(std::move(l)),
                                                                        neutral_box(rhs)}});
    }
    // Has to precede element_dict, which throws for a scalar dictionary. The left operand is
    // converted first, so its error wins if both are unsuitable.
    if (left_side == Side::Scalar && right_side == Side::Scalar) {
        TOVELIN_TRY_ASSIGN(FunctionTerm a, into_arithmetic_term(std::move(lhs)));
        TOVELIN_TRY_ASSIGN(FunctionTerm b, into_arithmetic_term(std::move(rhs)));
        return EvalValue(EvalValue::Function{FunctionTerm::apply_binary(op, std::move(a), std::move(b))});
    }
    TOVELIN_TRY_ASSIGN(EvalValue l, convert(left_side, std::move(lhs)));
    TOVELIN_TRY_ASSIGN(EvalValue r, convert(right_side, std::move(rhs)));

    const DictBox& inner = element_dict(dict);
    // The flag says the container was the left operand; the next line passes false for the
    // mirrored case.
    if (right_side == Side::Scalar) return lift(std::move(l), ScalarStep{inner, op, std::move(r), true});
    if (left_side == Side::Scalar) return lift(std::move(r), ScalarStep{inner, op, std::move(l), false});
    // Both sides are containers by now. sides_of pairs Tensor only with Tensor and Dict only with
    // Dict, so testing the left side settles both.
    if (left_side == Side::Tensor) {
        return zip_tensors(l.get_if<EvalValue::Tensor>()->array, r.get_if<EvalValue::Tensor>()->array, inner, op);
    }
    return zip_dicts(l.get_if<EvalValue::Dict>()->dict, r.get_if<EvalValue::Dict>()->dict, inner, op);
}

}  // namespace tovelin::compiler
