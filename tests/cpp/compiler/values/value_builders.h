// Small builders of values for the tests of the value layer.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ast/overload_dict.h"
#include "compiler/values/eval_value.h"
#include "compiler/values/stream_plan.h"
#include "model/containers/number.h"

namespace tovelin::compiler::testing {

// These one-line builders keep expected tables short. Integers and floats are both constants but
// stay distinct kinds: num(2) and flt(2.0) are different values.
inline EvalValue num(int64_t v) { return EvalValue::integer(v); }
inline EvalValue flt(double v) { return EvalValue::floating(v); }
inline EvalValue str(std::string s) { return EvalValue::String{std::move(s)}; }
inline EvalValue boolean(bool b) { return EvalValue::Bool{b}; }
inline EvalValue var(uint64_t id) { return EvalValue::Function{FunctionTerm::variable(id)}; }
inline EvalValue tuple(std::vector<EvalValue> items) { return EvalValue::Tuple{std::move(items)}; }
// A quoted variable is a neutral term known by its level alone; the debug tests show level 0
// printed as _0.
inline EvalValue quoted(uint64_t level) { return EvalValue::Neutral{NeutralTerm{NeutralTerm::QuotedVar{level}}}; }

//! A rank-n tensor over row-major `data`; `reads` counts element reads when given.
inline ValueTensor tensor_of(model::Shape shape, std::vector<EvalValue> data, int* reads = nullptr) {
    // The producer outlives this call, so the elements sit behind a shared pointer that it
    // captures. Copies of the producer then share one vector.
    auto shared = std::make_shared<const std::vector<EvalValue>>(std::move(data));
    // The lambda needs its own copy of the dimensions. Argument evaluation order is unspecified,
    // so capturing `shape` in the call below could pick up a moved-from object.
    model::Shape dims = shape;
    return ValueTensor(std::move(shape), model::make_producer<EvalValue>([shared, dims, reads](model::Index i) {
                           // Every producer call counts, repeated reads of one element included.
                           // The counter is held by pointer and must outlive the tensor.
                           if (reads) ++*reads;
                           uint64_t flat = 0;
                           // Row-major position: for dimensions [2, 3] and index [1, 2], flat goes
                           // 0*2+1 = 1, then 1*3+2 = 5. With rank 0 the loop doesn't run and flat
                           // stays 0, so `data` must then hold exactly the one element.
                           for (size_t k = 0; k < dims.size(); ++k) flat = flat * dims[k] + i[k];
                           return (*shared)[flat];
                       }));
}
inline EvalValue tensor(model::Shape shape, std::vector<EvalValue> data, int* reads = nullptr) {
    return EvalValue::Tensor{tensor_of(std::move(shape), std::move(data), reads)};
}

//! A jagged array over nested lists of integers given as rows of rows.
inline ValueJagged jagged_of(const std::vector<std::vector<int64_t>>& rows) {
    // Each inner list becomes a leaf array first, and the leaves are then joined as rows, which
    // may differ in length.
    std::vector<ValueJagged> out;
    for (const auto& r : rows) {
        std::vector<EvalValue> vals;
        for (int64_t x : r) vals.push_back(num(x));
        out.push_back(ValueJagged::from_values(std::move(vals)));
    }
    // Joining rows returns a result that can hold an error; the array is taken out directly, so
    // callers must pass rows that can be joined.
    return std::move(ValueJagged::from_rows(std::move(out))).value();
}

// Adapts a plain callable to the value layer's function interface. The call is const, so state
// that a test wants to change must live outside the object, for instance behind a captured
// reference.
class TestFn final : public ValueFunction {
public:
    explicit TestFn(std::function<EvalValue(EvalValue)> f) : m_f(std::move(f)) {}
    EvalValue call(EvalValue argument) const override { return m_f(std::move(argument)); }

private:
    std::function<EvalValue(EvalValue)> m_f;
};
// The symbol is left default constructed. The debug tests show such a lambda printed with the name
// x.
inline LamPayload lam(std::function<EvalValue(EvalValue)> f) {
    return LamPayload{std::make_shared<const TestFn>(std::move(f)), Symbol()};
}

inline ast::ToStreamDict from_natural() { return ast::ToStreamDict{ast::ToStreamDict::FromNatural{}}; }
inline ast::ToStreamDict from_stream() { return ast::ToStreamDict{ast::ToStreamDict::Stream{}}; }
inline ast::ToStreamDict from_tensor() {
    return ast::ToStreamDict{ast::ToStreamDict::TensorLike{ast::TensorLikeSpec{ast::TensorSpec<ast::TypedPhase>{}}, {}}};
}
inline ast::ToStreamDict from_jagged() {
    return ast::ToStreamDict{ast::ToStreamDict::TensorLike{ast::TensorLikeSpec{ast::JaggedSpec<ast::TypedPhase>{}}, {}}};
}
inline ast::ToStreamDict from_dict() { return ast::ToStreamDict{ast::ToStreamDict::Dict{}}; }
inline ast::ToStreamDict from_product(std::vector<ast::ToStreamDict> parts) {
    return ast::ToStreamDict{ast::ToStreamDict::Product{std::move(parts)}};
}

//! A short text of a value for comparisons in tests; the brief texts of a
//! stream's elements; the message of an error.

inline std::string brief(const EvalValue& v) {
    // The kinds are tried one after another, and those without a branch here fall through to the
    // name in angle brackets. A neutral filter, whose kind name is "stream", gives "<stream>".
    if (const auto* c = v.get_if<EvalValue::Constant>()) return model::number_text(c->value);
    if (const auto* b = v.get_if<EvalValue::Bool>()) return b->value ? "true" : "false";
    if (const auto* s = v.get_if<EvalValue::String>()) return "'" + s->value + "'";
    if (const auto* f = v.get_if<EvalValue::Function>()) return f->term.debug();
    if (const auto* t = v.get_if<EvalValue::Tuple>()) {
        std::string out = "(";
        // Items are rendered recursively, so nested tuples nest their parentheses: the integer 4
        // and the string a give (4, 'a'), and no items give ().
        for (size_t i = 0; i < t->items.size(); ++i) out += (i ? ", " : "") + brief(t->items[i]);
        return out + ")";
    }
    if (const auto* e = v.get_if<EvalValue::Error>()) return "error: " + e->error->error().message();
    std::string kind = "<";
    kind += v.kind_name();
    kind += '>';
    return kind;
}

// Pulls until the stream reports its end, so the caller's stream is used up afterwards. An endless
// stream would never return.
inline std::vector<std::string> drain(ValueStream& s) {
    std::vector<std::string> out;
    while (auto v = s.next()) out.push_back(brief(*v));
    return out;
}

inline std::string message_of(const CompilerError& e) { return e.error().message(); }


}  // namespace tovelin::compiler::testing
