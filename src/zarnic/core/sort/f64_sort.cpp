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
#include "zarnic/core/sort/lifted_primitive.h"
#include "zarnic/relations/base_values.h"

namespace tovelin::zarnic::core {

namespace f64_sort {
namespace {

using F = double;
using Maybe = std::optional<double>;
using Filter = std::optional<Unit>;

// Turns a test into a filter result: Unit when it holds and no value when it fails, so a failed
// comparison is an ordinary miss and not an error.
Filter filter(bool holds) { return holds ? Filter(Unit{}) : std::nullopt; }

F add(F a, F b) { return a + b; }
F sub(F a, F b) { return a - b; }
F mul(F a, F b) { return a * b; }
// The zero test also catches -0.0, since -0.0 == 0.0. A NaN divisor passes it and gives NaN.
Maybe div(F a, F b) { return b == 0.0 ? std::nullopt : Maybe(a / b); }
// fmod keeps the sign of the dividend, so -7.0 % 3.0 gives -1.0, not 2.0.
Maybe rem(F a, F b) { return b == 0.0 ? std::nullopt : Maybe(std::fmod(a, b)); }
F pow(F a, F b) { return std::pow(a, b); }
F neg(F a) { return -a; }
// The explicit NaN tests impose the total order, because a plain < is false whenever either side
// is NaN. So 1.0 < NaN holds, while NaN < 1.0 and NaN < NaN both fail.
Filter lt(F a, F b) { return filter(!std::isnan(a) && (std::isnan(b) || a < b)); }
Filter gt(F a, F b) { return filter(!std::isnan(b) && (std::isnan(a) || a > b)); }
// Any a is <= a NaN b, including NaN itself, so NaN <= NaN holds while NaN <= 1.0 fails.
Filter le(F a, F b) { return filter(std::isnan(b) || (!std::isnan(a) && a <= b)); }
Filter ge(F a, F b) { return filter(std::isnan(a) || (!std::isnan(b) && a >= b)); }
// Only a NaN b needs its own test: with a NaN a, a <= b is false and b is returned. On a tie the
// first argument wins, so min(-0.0, 0.0) is -0.0.
F min(F a, F b) {
    if (std::isnan(b)) return a;
    return a <= b ? a : b;
}
// A NaN on either side wins: b through the test, a because a <= b is then false.
F max(F a, F b) {
    if (std::isnan(b)) return b;
    return a <= b ? b : a;
}
F abs(F a) { return std::fabs(a); }
F exp(F a) { return std::exp(a); }
// NaN fails the comparison and so passes through as a NaN result rather than as no value.
Maybe log(F a) { return a <= 0.0 ? std::nullopt : Maybe(std::log(a)); }
Maybe sqrt(F a) { return a < 0.0 ? std::nullopt : Maybe(std::sqrt(a)); }
F to_f64(int64_t a) { return static_cast<double>(a); }
int64_t to_i64(F a) { return saturating_f64_to_i64(a); }
std::string to_string(F a) { return float_to_debug(a); }

using lifted::lift;
const lifted::LiftedSpec kSpecs[] = {
    lift<add>("+"),   lift<sub>("-"),     lift<mul>("*"),           lift<div>("/"),           lift<rem>("%"),
    lift<pow>("^"),   lift<neg>("neg"),   lift<lt>("<"),            lift<gt>(">"),            lift<le>("<="),
    lift<ge>(">="),   lift<min>("min"),   lift<max>("max"),         lift<abs>("abs"),         lift<exp>("exp"),
    lift<log>("log"), lift<sqrt>("sqrt"), lift<to_f64>("to-f64"),   lift<to_i64>("to-i64"),   lift<to_string>("to-string"),
};

}  // namespace
}  // namespace f64_sort

int64_t saturating_f64_to_i64(double x) {
    // A cast of a value outside the target range is undefined: clamp first.
    if (std::isnan(x)) return 0;
    // The bound is 2^63, which a double holds exactly; INT64_MAX itself would round up to it. The
    // comparison must therefore be >=, as 2^63 is already out of range.
    if (x >= 9223372036854775808.0) return INT64_MAX;
    if (x <= -9223372036854775808.0) return INT64_MIN;
    // The cast truncates toward zero: -2.7 becomes -2.
    return static_cast<int64_t>(x);
}

void register_f64_primitives(EGraph& egraph) {
    const std::type_index f = typeid(double), u = typeid(Unit), i = typeid(int64_t), str = typeid(std::string);
    for (const lifted::LiftedSpec& entry : f64_sort::kSpecs) {
        const PrimitiveSpec& spec = entry.spec;
        const ValidatorRef validator = make_validator(entry.validator);
        const std::string_view n = spec.name;
        // The conversions are matched by name before the arity test, since they too take one
        // argument and would otherwise be typed f64 to f64.
        if (n == "to-f64") {
            add_spec_primitive(egraph, spec, {i, f}, validator);
        } else if (n == "to-i64") {
            add_spec_primitive(egraph, spec, {f, i}, validator);
        } else if (n == "to-string") {
            add_spec_primitive(egraph, spec, {f, str}, validator);
        } else if (spec.arity == 1u) {
            add_spec_primitive(egraph, spec, {f, f}, validator);
        } else if (n == "<" || n == ">" || n == "<=" || n == ">=") {
            add_spec_primitive(egraph, spec, {f, f, u}, validator);
        } else {
            // Binary entries not named above land here with an f64 result, min and max among them.
            // A new binary filter has to be added to the comparison branch to get a Unit result.
            add_spec_primitive(egraph, spec, {f, f, f}, validator);
        }
    }
}

}  // namespace tovelin::zarnic::core
