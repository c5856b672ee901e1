/*
 * Pins the exact JSON text written for parameter values. Scalars and lists go through json, which
 * serializes into a fresh string, while bare jagged arrays are passed straight to
 * serialize_jagged_json. Text is compared character by character, so spacing and field order count
 * too.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "model/containers/parameter_value.h"

namespace tovelin::model::parameter_value_test {
namespace {

ParameterValue num(int64_t v) { return ParameterValue{Number::integer(v)}; }
ParameterValue flt(double v) { return ParameterValue{Number::floating(v)}; }

std::string json(const ParameterValue& v) {
    std::string out;
    serialize_value_json(v, out);
    return out;
}

TEST(ParameterJson, Scalars) {
    struct Case {
        ParameterValue value;
        const char* text;
    };
    const Case cases[] = {
        {num(2), "2"},
        {num(-7), "-7"},
        {flt(2.0), "2.0"},
        {flt(0.25), "0.25"},
        {flt(1e20), "1e20"},
        {flt(std::nan("")), "null"},
        {flt(-INFINITY), "null"},
        {ParameterValue{true}, "true"},
        {ParameterValue{std::string("a\"b\nc\\\x01")}, "\"a\\\"b\\nc\\\\\\u0001\""},
        {ParameterValue{ParameterValue::List{num(1), ParameterValue{false}}}, "[1,false]"},
    };
    for (const Case& c : cases) EXPECT_EQ(json(c.value), c.text);
}

TEST(ParameterJson, TensorsAndJaggedArrays) {
    // The flat data fills the 2 by 2 array. Here "dim" lists the axis lengths, while for the
    // jagged record below it is the depth, a single number.
    auto nd = std::make_shared<const NdArray<ParameterValue>>(
        NdArray<ParameterValue>::from_data({2, 2}, {num(1), num(2), num(3), flt(4.5)}));
    EXPECT_EQ(json(ParameterValue{DelayedArray<ParameterValue>::from_shared_array(nd)}),
              "{\"v\":1,\"dim\":[2,2],\"data\":[1,2,3,4.5]}");

    using NV = NestedVec<ParameterValue>;
    NV rows = NV::list({NV::list({NV::leaf(num(1)), NV::leaf(num(2))}), NV::list({NV::leaf(num(3))})});
    auto record = std::make_shared<const JaggedArray<ParameterValue>>(JaggedArray<ParameterValue>{rows, 2});
    EXPECT_EQ(json(ParameterValue{DelayedJaggedArray<ParameterValue>::from_jagged(record)}),
              "{\"data\":[[1,2],[3]],\"dim\":2}");

    std::string out;
    serialize_jagged_json(JaggedArray<ParameterValue>{NV::leaf(num(7)), 0}, out);
    EXPECT_EQ(out, "{\"data\":7,\"dim\":0}");
    out.clear();
    serialize_jagged_json(JaggedArray<ParameterValue>{NV::list({}), 1}, out);
    EXPECT_EQ(out, "{\"data\":[],\"dim\":1}");
}

}  // namespace
}  // namespace tovelin::model::parameter_value_test
