/*
 * Pins the exact protobuf wire bytes of hand-built messages, written out as hex, and checks the
 * computed lengths against the bytes produced. The small tests fix the rules for one message at a
 * time: which default values are left out, how negative numbers and long lengths are written, and
 * that fields come out in field-number order. every_kind() supplies a larger instance to the last
 * two tests, one comparing its full encoding and one joining separately encoded pieces around the
 * hints. In the expected strings a key is the field number times 8 plus the wire type, so 1a is
 * field 3 with a length-prefixed body.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "../../common/hex_bytes.h"
#include "vesk/v1/messages.h"

namespace tovelin::vesk::v1::encode_test {
namespace {

using ::tovelin::testing::hex;

// Encodes through encode_raw, which appends the message's fields without a key or length of its
// own. The buffer starts empty, so its final size must equal encoded_len().
template <typename M>
std::string body_hex(const M& m) {
    Bytes out;
    m.encode_raw(out);
    EXPECT_EQ(out.size(), m.encoded_len());
    return hex(out);
}

Function linear(uint64_t id, double k) {
    Linear l;
    l.terms.push_back({id, k});
    return Function{l};
}

TEST(V1Encode, Functions) {
    struct Case {
        const char* name;
        Function f;
        const char* bytes;
    };
    Quadratic q;
    q.rows = {1};
    q.columns = {2};
    q.values = {4.0};
    Polynomial p;
    p.terms.push_back({{1, 2, 3}, 1.5});
    Linear only_constant;
    // Negative zero equals 0.0, so the constant is dropped, yet the empty linear body is still
    // written as 12 00 to record which kind of function is set.
    only_constant.constant = -0.0;
    // A constant function writes its value even at 0.0, because the field's presence selects the
    // kind. Inside a linear term, zeros are dropped: variable 5 gives 08 05 plus nine bytes for
    // the coefficient, 11 (0b) in total, while variable 0 loses the 08 pair and gives 9.
    const Case cases[] = {
        {"constant", Function{2.5}, "09 00 00 00 00 00 00 04 40"},
        {"zero constant", Function{0.0}, "09 00 00 00 00 00 00 00 00"},
        {"linear", linear(5, 2.0), "12 0d 0a 0b 08 05 11 00 00 00 00 00 00 00 40"},
        {"linear of variable 0", linear(0, 2.0), "12 0b 0a 09 11 00 00 00 00 00 00 00 40"},
        {"quadratic", Function{q}, "1a 10 0a 01 01 12 01 02 1a 08 00 00 00 00 00 00 10 40"},
        {"polynomial", Function{p}, "22 10 0a 0e 0a 03 01 02 03 11 00 00 00 00 00 00 f8 3f"},
        {"linear with -0.0 constant", Function{only_constant}, "12 00"},
        {"unset", Function{}, ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(hex(c.f.encode_to_vec()), c.bytes) << c.name;
        EXPECT_EQ(c.f.encoded_len(), c.f.encode_to_vec().size()) << c.name;
    }
}

TEST(V1Encode, DecisionVariables) {
    DecisionVariable x;
    x.id = 7;
    x.kind = KIND_BINARY;
    x.bound = Bound{0, 1};
    x.name = "x";
    // A zero inside a list is kept, giving 2a 01 00, since dropping it would shorten the list. The
    // bound's lower end of 0 is a single field and is left out.
    x.subscripts = {0};
    EXPECT_EQ(hex(x.encode_to_vec()), "08 07 10 01 1a 09 11 00 00 00 00 00 00 f0 3f 22 01 78 2a 01 00");

    DecisionVariable s;
    // The packed body has 11 bytes (0b): ten for -1, sign-extended to 64 bits, and one for 2.
    s.subscripts = {-1, 2};
    EXPECT_EQ(hex(s.encode_to_vec()), "2a 0b ff ff ff ff ff ff ff ff ff 01 02");

    DecisionVariable named;
    // Present but empty is written as 22 00; an absent name, as in the default variable below,
    // writes nothing.
    named.name = "";
    EXPECT_EQ(hex(named.encode_to_vec()), "22 00");
    EXPECT_EQ(hex(DecisionVariable{}.encode_to_vec()), "");

    DecisionVariable zero_bound;
    zero_bound.bound = Bound{-0.0, 0.0};
    EXPECT_EQ(hex(zero_bound.encode_to_vec()), "1a 00");
    DecisionVariable nan_bound;
    // NaN compares unequal to zero, so it is written, while the upper end of 0.0 is dropped.
    nan_bound.bound = Bound{std::numeric_limits<double>::quiet_NaN(), 0.0};
    EXPECT_EQ(hex(nan_bound.encode_to_vec()), "1a 09 09 00 00 00 00 00 00 f8 7f");

    // Optional fields are written at their default values; maps leave empty parts out.
    DecisionVariable fixed;
    fixed.description = "";
    fixed.substituted_value = 0.0;
    // Assigned last but written first: the output follows field numbers (6, then 7 and 8), not the
    // order of assignment.
    fixed.parameters = {{"k", ""}, {"", "v"}};
    EXPECT_EQ(hex(fixed.encode_to_vec()), "32 03 0a 01 6b 32 03 12 01 76 3a 00 41 00 00 00 00 00 00 00 00");

    // A negative enum value is sign-extended to ten bytes.
    DecisionVariable odd;
    odd.kind = -1;
    EXPECT_EQ(hex(odd.encode_to_vec()), "10 ff ff ff ff ff ff ff ff ff 01");
}

TEST(V1Encode, ConstraintsAndNamedFunctions) {
    Constraint c;
    c.id = 3;
    c.equality = EQUALITY_LESS_THAN_OR_EQUAL_TO_ZERO;
    // A function that is present with no kind chosen gives 1a 00.
    c.function = Function{};
    c.parameters = {{"a", "b"}};
    c.name = "c";
    c.description = "d";
    c.subscripts = {1};
    EXPECT_EQ(hex(c.encode_to_vec()), "08 03 10 02 1a 00 2a 06 0a 01 61 12 01 62 32 01 63 3a 01 64 42 01 01");

    NamedFunction f;
    f.id = 1;
    f.function = Function{1.0};
    f.subscripts = {2};
    f.name = "f";
    EXPECT_EQ(body_hex(f), "08 01 12 09 09 00 00 00 00 00 00 f0 3f 1a 01 02 2a 01 66");

    RemovedConstraint r;
    r.constraint = Constraint{};
    r.removed_reason = "why";
    r.removed_reason_parameters = {{"k", "v"}};
    EXPECT_EQ(body_hex(r), "0a 00 12 03 77 68 79 1a 06 0a 01 6b 12 01 76");
}

TEST(V1Encode, Instances) {
    Instance inst;
    DecisionVariable x;
    x.kind = KIND_BINARY;
    x.bound = Bound{0, 1};
    inst.decision_variables.push_back(x);
    inst.objective = linear(0, 1.0);
    inst.sense = SENSE_MINIMIZE;
    inst.constraint_hints = ConstraintHints{};
    const Bytes bytes = inst.encode_to_vec();
    // 15 bytes for the variable, 15 for the objective, 2 for the sense and 2 for the empty hints.
    EXPECT_EQ(bytes.size(), 34u);
    EXPECT_EQ(hex(bytes),
              "12 0d 10 01 1a 09 11 00 00 00 00 00 00 f0 3f 1a 0d 12 0b 0a 09 11 00 00 00 00 00 00 f0 3f 28 01 "
              "3a 00");
    // The result is expected to be allocated once at its exact size; a buffer regrown during
    // writing would usually keep spare capacity.
    EXPECT_EQ(bytes.capacity(), bytes.size());

    Instance versioned;
    // Field 100 needs a two-byte key: 100 * 8 = 800, which as a varint is a0 06.
    versioned.format_version = 1;
    EXPECT_EQ(hex(versioned.encode_to_vec()), "a0 06 01");

    Instance full;
    full.description = InstanceDescription{"t", std::nullopt, {"", "b"}, "p"};
    full.parameters = Parameters{{{0, 1.0}, {2, 0.0}}};
    full.constraint_hints = ConstraintHints{{OneHot{1, {2, 3}}}, {Sos1{4, {5}, {6}}}};
    // Entries keep the given order, 4 before 0, and are not sorted by key. The first leaves out
    // its unset function, the second its zero key.
    full.decision_variable_dependency = {{4, Function{}}, {0, Function{2.0}}};
    full.sense = SENSE_MAXIMIZE;
    EXPECT_EQ(hex(full.encode_to_vec()),
              "0a 0b 0a 01 74 1a 00 1a 01 62 22 01 70 "                        // description
              "28 02 "                                                         // sense
              "32 0f 0a 09 11 00 00 00 00 00 00 f0 3f 0a 02 08 02 "            // parameters
              "3a 12 12 06 08 01 12 02 02 03 1a 08 08 04 12 01 05 1a 01 06 "   // hints
              "4a 02 08 04 4a 0b 12 09 09 00 00 00 00 00 00 00 40");            // dependency
    EXPECT_EQ(full.encode_to_vec().size(), full.encoded_len());
}

TEST(V1Encode, LongStringsTakeTwoByteLengths) {
    // A varint length holds 7 bits per byte, so 127 is the last one-byte length, 128 and 300 take
    // two, and 20000 exceeds 16383 and takes three.
    for (size_t n : {127u, 128u, 300u, 20000u}) {
        DecisionVariable x;
        x.name = std::string(n, 'a');
        Instance inst;
        inst.decision_variables.push_back(x);
        const Bytes bytes = inst.encode_to_vec();
        EXPECT_EQ(bytes.size(), inst.encoded_len());
        // Key, length bytes and text: for n = 300 that is 1 + 2 + 300 = 303.
        EXPECT_EQ(x.encoded_len(), 1 + (n < 128 ? 1 : n < 16384 ? 2 : 3) + n);
    }
}

// Every message kind inside one instance; tests/python/test_vesk_v1.py decodes
// the same bytes with a standard decoder.
Instance every_kind() {
    Instance inst;
    DecisionVariable x;
    x.id = 1;
    x.kind = KIND_INTEGER;
    x.bound = Bound{-1.5, 2.0};
    x.name = std::string("x");
    x.subscripts = {3, -4};
    x.parameters = {{"p", "q"}};
    x.description = std::string("d");
    x.substituted_value = 1.0;
    inst.decision_variables.push_back(x);
    Quadratic q;
    q.rows = {1};
    // 300 takes two varint bytes, ac 02, so the packed list's byte length (2) differs from its
    // element count (1).
    q.columns = {300};
    q.values = {-2.0};
    // This linear part has a 22-byte body (16): 13 for the term and 9 for the constant.
    q.linear = Linear{{LinearTerm{1, 0.5}}, 3.0};
    inst.objective = Function{q};
    Constraint c;
    c.id = 2;
    c.equality = EQUALITY_EQUAL_TO_ZERO;
    Polynomial p;
    p.terms = {Monomial{{1, 1, 300}, 1.0}, Monomial{{}, -1.0}};
    c.function = Function{p};
    c.subscripts = {7};
    inst.constraints.push_back(c);
    inst.sense = SENSE_MAXIMIZE;
    inst.constraint_hints = ConstraintHints{{OneHot{2, {1}}}, {}};
    RemovedConstraint r;
    Constraint removed;
    removed.id = 5;
    removed.equality = EQUALITY_LESS_THAN_OR_EQUAL_TO_ZERO;
    removed.function = Function{1.0};
    r.constraint = removed;
    r.removed_reason = "fixed";
    inst.removed_constraints.push_back(r);
    NamedFunction nf;
    nf.id = 9;
    nf.function = Function{Linear{{LinearTerm{1, 1.0}}, 0.0}};
    nf.name = std::string("cost");
    inst.named_functions.push_back(nf);
    return inst;
}

TEST(V1Encode, EveryMessageKindInOneInstance) {
    Instance inst = every_kind();
    Bytes bytes = inst.encode_to_vec();
    EXPECT_EQ(bytes.size(), inst.encoded_len());
    EXPECT_EQ(hex(bytes),
              "12 3c 08 01 10 02 1a 12 09 00 00 00 00 00 00 f8 bf 11 00 00 00 00 00 00 00 40 22 01 78 2a 0b 03 "
              "fc ff ff ff ff ff ff ff ff 01 32 06 0a 01 70 12 01 71 3a 01 64 41 00 00 00 00 00 00 f0 3f 1a 2b "
              "1a 29 0a 01 01 12 02 ac 02 1a 08 00 00 00 00 00 00 00 c0 22 16 0a 0b 08 01 11 00 00 00 00 00 00 "
              "e0 3f 11 00 00 00 00 00 00 08 40 22 27 08 02 10 01 1a 1e 22 1c 0a 0f 0a 04 01 01 ac 02 11 00 00 "
              "00 00 00 00 f0 3f 0a 09 11 00 00 00 00 00 00 f0 bf 42 01 07 28 02 3a 07 12 05 08 02 12 01 01 42 "
              "18 0a 0f 08 05 10 02 1a 09 09 00 00 00 00 00 00 f0 3f 12 05 66 69 78 65 64 52 19 08 09 12 0f 12 "
              "0d 0a 0b 08 01 11 00 00 00 00 00 00 f0 3f 2a 04 63 6f 73 74");
}

// The fields around an instance's hints, encoded apart, give with the hints'
// field between them the instance's bytes: fields before and after the hints
// (a plan's slots among them) stand where they stand, for no hints too.
TEST(V1Encode, TheFieldsAroundTheHintsJoinedWithTheHintsAreTheInstance) {
    const ConstraintHints empty;
    const ConstraintHints some{{OneHot{1, {2, 3}}, OneHot{7, {0, 300}}}, {Sos1{4, {5, 8}, {6}}}};
    // Adds parameters (field 6) ahead of the hints and the dependency and version (fields 9 and
    // 100) behind them, so both sides have more to place than every_kind() gives.
    Instance base = every_kind();
    base.parameters = Parameters{{{0, 1.0}}};
    base.decision_variable_dependency = {{4, Function{2.0}}};
    base.format_version = 1;
    for (const ConstraintHints* hints : {&empty, &some}) {
        Bytes encoded;
        // Yields only the hints' body; the key and length are added by hand below.
        hints->encode_raw(encoded);
        Instance with = base;
        with.constraint_hints = *hints;
        Instance without = base;
        // Hints are removed here, so any hint bytes in the joined result come from the separate
        // encoding.
        without.constraint_hints.reset();
        Bytes before{0xab};  // appended after what is there
        Bytes after{0xcd};
        encode_around_hints(without, before, after);
        // The hints' field between the two: key 7, the length, the hints' bytes.
        Bytes joined(before.begin() + 1, before.end());
        joined.push_back(0x3a);
        // One length byte is enough only below 128: the larger hints take 8 + 9 + 11 = 28 bytes.
        // Longer ones would need a varint of several bytes here.
        joined.push_back(static_cast<uint8_t>(encoded.size()));
        joined.insert(joined.end(), encoded.begin(), encoded.end());
        // Skips the marker byte that was in the buffer before the call, as is done for the first
        // part.
        joined.insert(joined.end(), after.begin() + 1, after.end());
        EXPECT_EQ(hex(joined), hex(with.encode_to_vec()));
        EXPECT_EQ(before.front(), 0xab);
        EXPECT_EQ(after.front(), 0xcd);
    }
}

}  // namespace
}  // namespace tovelin::vesk::v1::encode_test
