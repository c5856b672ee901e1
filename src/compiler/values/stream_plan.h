// compiler/values/stream_plan.h - stream values: a symbolic plan and the iterators that run it.
//
// A StreamPlan is the model's lazy stream over evaluated values: a cheap,
// shareable description (from a tensor, a jagged array, a range, map, filter,
// flat_map, product, enumerate, the set operations, unique) that is turned
// into a running ValueStream only when a fold, a comparison or a collection
// consumes it. Failures while running come out as Error elements.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

#include "common/result.h"
#include "compiler/values/eval_value.h"
#include "model/streams/eval_stream.h"

namespace tovelin::ast {
struct ToStreamDict;
}

namespace tovelin::compiler {

//! A lambda as the callable of map, filter and flat_map.
struct LamCall {
    LamPayload lambda;
    EvalValue operator()(EvalValue argument) const { return lambda.fn->call(std::move(argument)); }
};

//! The evaluator's side of the model's streams.
struct EvalStreamTraits {
    using Value = EvalValue;
    using Error = CompilerError;
    using Func = LamCall;
    //! How each result of a flat_map function becomes a stream.
    using ToStream = std::shared_ptr<const ast::ToStreamDict>;
    struct Hash {
        size_t operator()(const EvalValue& v) const;
    };
    struct Eq {
        bool operator()(const EvalValue& a, const EvalValue& b) const;
    };
    static bool is_error(const EvalValue& v) { return v.get_if<EvalValue::Error>() != nullptr; }
    static CompilerError take_error(EvalValue&& v);
    static EvalValue from_error(CompilerError e);
    static EvalValue integer(int64_t v) { return EvalValue::integer(v); }
    static EvalValue tuple(std::vector<EvalValue> items) { return EvalValue::Tuple{std::move(items)}; }
    //! A Bool's truth; an Error's error; CouldNotConvertValue to "Bool" otherwise.
    static Result<bool, CompilerError> to_bool(EvalValue v);
    static Result<model::EvalStream<EvalStreamTraits>, CompilerError> to_stream(const ToStream& how, EvalValue v);
};

class StreamPlan : public model::EvalStream<EvalStreamTraits> {
public:
    using Base = model::EvalStream<EvalStreamTraits>;
    StreamPlan(Base base) : Base(std::move(base)) {}
    using Base::Base;

    //! The plan as the payload of a Stream value.
    EvalValue into_value() &&;
};

//! A running stream of values: next, size_hint, advance_by, nth, clone_box.
using ValueStream = model::ValueIter<EvalValue>;
using ValueStreamPtr = model::IterPtr<EvalValue>;

//! Opens a plan into its iterator; fails only where a part must be read in
//! full first (the right side of intersect and diff, both sides of a symmetric
//! difference, the source of unique).
Result<ValueStreamPtr, CompilerError> build_value_stream(const StreamPlan& plan);

//! The elements of a stream as function terms, in order; the first element
//! that is an error or no number or function ends it with that error.
Result<std::vector<FunctionTerm>, CompilerError> collect_function_terms(ValueStream& stream);

}  // namespace tovelin::compiler

extern template class tovelin::model::EvalStream<tovelin::compiler::EvalStreamTraits>;
