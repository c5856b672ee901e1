// zarnic/core/sort/f64_sort.cpp - primitives of the f64 sort.
//
// Floats follow one total order: every NaN is one value, greater than all
// others; -0.0 equals 0.0. Arithmetic is IEEE 754 (infinities and NaN are
// ordinary values); only `/` and `%` by zero, `log` of a non-positive number and
// `sqrt` of a negative one yield no value.
#include <cmath>
#include <cstdint>
#include <string>
#include <typeindex>

#include "common/float_text.h"
#include "zarnic/core/egraph.h"
#include "zarnic/core/sort/base_sorts.h"
#include "zarnic/relations/base_values.h"

namespace tovelin::zarnic::core {

namespace {

using Args = std::span<const Value>;
using Out = std::optional<Value>;

double num(ExecutionState& s, Value v) { return s.base_values().unwrap<double>(v); }
Out make(ExecutionState& s, double x) { return s.base_values().intern<double>(x); }
Out filter(bool holds) { return holds ? Out(Value(0)) : std::nullopt; }

#define ZARNIC_F64_BINARY(fn, body)        \
    Out fn(ExecutionState& s, Args args) { \
        const double a = num(s, args[0]);  \
        const double b = num(s, args[1]);  \
        body                               \
    }
#define ZARNIC_F64_UNARY(fn, body)         \
    Out fn(ExecutionState& s, Args args) { \
        const double a = num(s, args[0]);  \
        body                               \
    }

ZARNIC_F64_BINARY(add, { return make(s, a + b); })
ZARNIC_F64_BINARY(sub, { return make(s, a - b); })
ZARNIC_F64_BINARY(mul, { return make(s, a * b); })
ZARNIC_F64_BINARY(div, { return b == 0.0 ? std::nullopt : make(s, a / b); })
ZARNIC_F64_BINARY(rem, { return b == 0.0 ? std::nullopt : make(s, std::fmod(a, b)); })
ZARNIC_F64_BINARY(pow, { return make(s, std::pow(a, b)); })
ZARNIC_F64_UNARY(neg, { return make(s, -a); })
ZARNIC_F64_BINARY(lt, { return filter(!std::isnan(a) && (std::isnan(b) || a < b)); })
ZARNIC_F64_BINARY(gt, { return filter(!std::isnan(b) && (std::isnan(a) || a > b)); })
ZARNIC_F64_BINARY(le, { return filter(std::isnan(b) || (!std::isnan(a) && a <= b)); })
ZARNIC_F64_BINARY(ge, { return filter(std::isnan(a) || (!std::isnan(b) && a >= b)); })
ZARNIC_F64_BINARY(min, {
    if (std::isnan(b)) return make(s, a);
    return make(s, a <= b ? a : b);
})
ZARNIC_F64_BINARY(max, {
    if (std::isnan(b)) return make(s, b);
    return make(s, a <= b ? b : a);
})
ZARNIC_F64_UNARY(abs, { return make(s, std::fabs(a)); })
ZARNIC_F64_UNARY(exp, { return make(s, std::exp(a)); })
ZARNIC_F64_UNARY(log, { return a <= 0.0 ? std::nullopt : make(s, std::log(a)); })
ZARNIC_F64_UNARY(sqrt, { return a < 0.0 ? std::nullopt : make(s, std::sqrt(a)); })
ZARNIC_F64_UNARY(to_string, { return s.base_values().intern<std::string>(float_to_debug(a)); })

#undef ZARNIC_F64_BINARY
#undef ZARNIC_F64_UNARY

Out to_f64(ExecutionState& s, Args args) {
    return make(s, static_cast<double>(s.base_values().unwrap<int64_t>(args[0])));
}

Out to_i64(ExecutionState& s, Args args) {
    return s.base_values().intern<int64_t>(saturating_f64_to_i64(num(s, args[0])));
}

const PrimitiveSpec kSpecs[] = {
    {"+", 2, add},     {"-", 2, sub},     {"*", 2, mul},       {"/", 2, div},          {"%", 2, rem},
    {"^", 2, pow},     {"neg", 1, neg},   {"<", 2, lt},        {">", 2, gt},           {"<=", 2, le},
    {">=", 2, ge},     {"min", 2, min},   {"max", 2, max},     {"abs", 1, abs},        {"exp", 1, exp},
    {"log", 1, log},   {"sqrt", 1, sqrt}, {"to-f64", 1, to_f64}, {"to-i64", 1, to_i64}, {"to-string", 1, to_string},
};

}  // namespace

int64_t saturating_f64_to_i64(double x) {
    // A cast of a value outside the target range is undefined: clamp first.
    if (std::isnan(x)) return 0;
    if (x >= 9223372036854775808.0) return INT64_MAX;
    if (x <= -9223372036854775808.0) return INT64_MIN;
    return static_cast<int64_t>(x);
}

void register_f64_primitives(EGraph& egraph) {
    const std::type_index f = typeid(double), u = typeid(Unit), i = typeid(int64_t), str = typeid(std::string);
    for (const PrimitiveSpec& spec : kSpecs) {
        const std::string_view n = spec.name;
        if (n == "to-f64") {
            add_spec_primitive(egraph, spec, {i, f});
        } else if (n == "to-i64") {
            add_spec_primitive(egraph, spec, {f, i});
        } else if (n == "to-string") {
            add_spec_primitive(egraph, spec, {f, str});
        } else if (spec.arity == 1u) {
            add_spec_primitive(egraph, spec, {f, f});
        } else if (n == "<" || n == ">" || n == "<=" || n == ">=") {
            add_spec_primitive(egraph, spec, {f, f, u});
        } else {
            add_spec_primitive(egraph, spec, {f, f, f});
        }
    }
}

}  // namespace tovelin::zarnic::core
