/*
 * Checks the wire codec in both directions against bytes written out by hand. Messages are encoded
 * and turned into spaced hex text for comparison, or hex text is turned back into bytes and
 * decoded into the message structs. The cases cover field presence, merging, skipping of unknown
 * fields, rejection of malformed input and the limit on nesting. Encoded bytes are compared
 * exactly, so the order in which fields are written matters too.
 */
#include "protobuf/codec.h"

#include <gtest/gtest.h>

#include <bit>

namespace tovelin::protobuf::codec_test {
namespace {

// The loop variable is unsigned so that a byte such as 0xfc shifts to digit 15; as a signed char
// it could be negative and index before the table.
std::string hex(const std::string& bytes) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        if (!out.empty()) out += ' ';
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

// Steps three characters at a time, two digits and a separator: "08 02" is read at 0 and 3. The
// loop condition amounts to i < text.size(), so empty text gives empty bytes.
std::string unhex(std::string_view text) {
    std::string out;
    for (size_t i = 0; i + 1 < text.size() + 1; i += 3) out += static_cast<char>(std::stoi(std::string(text.substr(i, 2)), nullptr, 16));
    return out;
}

// Picks the alternative by index, so the enumerators must match the variant's positions. The
// default latex is present but empty, which is why the encoded nodes below start with 0a 00.
template <ExprKindIndex I, typename M>
ExprNode node(M kind, LatexMetadata latex = {}) {
    ExprNode n;
    n.latex = std::move(latex);
    n.kind.value.template emplace<static_cast<size_t>(I)>(std::move(kind));
    return n;
}

TEST(Codec, EmptyBytesAreAnEmptyMessage) {
    auto m = decode_message("");
    ASSERT_TRUE(m.ok());
    EXPECT_EQ(m->version, 0u);
    EXPECT_FALSE(m->problem.has_value());
    // A zero version is left out, while 2 is written as key 08 (field 1, varint) and its value.
    EXPECT_EQ(encode(Message{}), "");
    EXPECT_EQ(hex(encode(Message{2, std::nullopt})), "08 02");
}

TEST(Codec, PinnedEncodings) {
    // Both operands name node 0. Their ids are written as 10 00 and 18 00 though zero, because
    // these fields record presence.
    Expr sum{1,
             {node<ExprKindIndex::FVar>(FVar{"x"}),
              node<ExprKindIndex::BinaryNumeric>(BinaryNumeric{1, 0, 0})}};
    // The number travels as its raw 64 bits in a varint: 1.5 is 0x3ff8000000000000, whose low 49
    // bits are zero and give the seven 80 bytes.
    NumberLit one_and_half{2, std::bit_cast<uint64_t>(1.5)};
    Literal lit;
    lit.lit.value.emplace<1>(one_and_half);
    KeyType str;
    str.type.value.emplace<static_cast<size_t>(KeyTypeIndex::Str)>(0);
    NamedExpr named{"e", Expr{}, std::nullopt, std::nullopt, false};
    Literal minus_one;
    // Sign extension sets all 64 bits, so -1 takes the full ten varint bytes.
    minus_one.lit.value.emplace<1>(NumberLit{1, static_cast<uint64_t>(int64_t{-1})});
    struct Case {
        const char* what;
        std::string bytes;
        const char* expected;
    };
    const Case cases[] = {
        {"x + x", encode(sum), "08 01 12 07 0a 00 1a 03 0a 01 78 12 0a 0a 00 72 06 08 01 10 00 18 00"},
        {"float 1.5", encode(node<ExprKindIndex::Literal>(lit)),
         "0a 00 12 0e 0a 0c 08 02 10 80 80 80 80 80 80 80 fc 3f"},
        {"integer -1", encode(node<ExprKindIndex::Literal>(minus_one)),
         "0a 00 12 0f 0a 0d 08 01 10 ff ff ff ff ff ff ff ff ff 01"},
        {"str key, a one-of member at 0", encode(str), "20 00"},
        {"save_in_vesk false", encode(named), "0a 01 65 12 00 28 00"},
        {"problem sense Maximize", encode(Problem{std::nullopt, std::nullopt, 2, std::nullopt, std::nullopt, {}}),
         "18 02"},
        {"axis_ids unpacked, axes packed", encode(TensorFold{1, 0, {1, 2}, {3, 4}}),
         "08 01 10 00 18 01 18 02 22 02 03 04"},
    };
    for (const Case& c : cases) EXPECT_EQ(hex(c.bytes), c.expected) << c.what;
}

TEST(Codec, DecodingMergesAsTheStandardRuntimeDoes) {
    // Each input is an ExprNode body.
    struct Case {
        const char* what;
        const char* bytes;
        ExprNode expected;
    };
    // The kind comes from the second fragment (1 becomes 2), the left id 7 from the first and the
    // right id 5 from the second.
    ExprNode merged = node<ExprKindIndex::BinaryNumeric>(BinaryNumeric{2, 7, 5});
    // Keys are varints too: 9a 06 is 794, field 99 with a length, and f8 06 is 888, field 111 with
    // a varint. The enum case sends 2^32 + 1, which reads as 1.
    const Case cases[] = {
        {"a later member replaces another", "0a 00 1a 03 0a 01 78 22 02 10 03",
         node<ExprKindIndex::BVar>(BVar{std::nullopt, 3})},
        {"the same member merges", "0a 00 72 04 08 01 10 07 72 04 08 02 18 05", merged},
        {"unknown fields are skipped", "0a 00 9a 06 02 01 02 1a 03 0a 01 78 f8 06 05", node<ExprKindIndex::FVar>(FVar{"x"})},
        {"an unknown group is skipped", "0a 00 9b 06 08 01 9c 06 1a 03 0a 01 78", node<ExprKindIndex::FVar>(FVar{"x"})},
        {"number 31 is category_label_count", "0a 00 fa 01 03 0a 01 43",
         node<ExprKindIndex::CategoryLabelCount>(CategoryLabelRef{"C"})},
        {"number 12 is unary_numeric", "0a 00 62 02 08 01", node<ExprKindIndex::UnaryNumeric>(UnaryNumeric{1, {}})},
        {"packed and unpacked ids both read", "0a 00 2a 06 0a 02 00 01 08 02",
         node<ExprKindIndex::Tuple>(Tuple{{0, 1, 2}})},
        {"an enum reads the low 32 bits", "0a 00 72 08 08 81 80 80 80 10 10 00",
         node<ExprKindIndex::BinaryNumeric>(BinaryNumeric{1, 0, {}})},
    };
    for (const Case& c : cases) {
        auto got = decode<ExprNode>(unhex(c.bytes));
        ASSERT_TRUE(got.ok()) << c.what << ": " << got.error().what;
        EXPECT_EQ(*got, c.expected) << c.what;
    }
    // Re-encoding drops what was skipped.
    auto skipped = decode<ExprNode>(unhex("0a 00 9a 06 02 01 02 1a 03 0a 01 78"));
    EXPECT_EQ(hex(encode(*skipped)), "0a 00 1a 03 0a 01 78");
    // A bool varint of 2 reads as true.
    auto boolean = decode<ExprNode>(unhex("0a 00 12 02 18 02"));
    ASSERT_TRUE(boolean.ok());
    EXPECT_EQ(std::get<3>(std::get<1>(boolean->kind.value).lit.value), true);
}

TEST(Codec, MalformedBytesFail) {
    // Two cases probe the varint limit: one has eleven bytes, the other has ten but its last byte,
    // 02, would set bit 64.
    const std::pair<const char*, const char*> cases[] = {
        {"wrong wire type for a known field", "0d 00 00 00 00"},
        {"field number 0", "00 01"},
        {"wire type 6", "0e"},
        {"wire type 7", "0f"},
        {"stray end-group", "0c"},
        {"varint longer than ten bytes", "08 ff ff ff ff ff ff ff ff ff ff 01"},
        {"varint beyond 64 bits", "08 ff ff ff ff ff ff ff ff ff 02"},
        {"length past the end", "12 05 0a 00"},
        {"input ends inside a field", "08"},
        {"string not UTF-8", "1a 03 0a 01 ff"},
        {"surrogate in a string", "1a 05 0a 03 ed a0 80"},
        {"key above 2^32-1", "80 80 80 80 80 01"},
        {"group left open", "9b 06 08 01"},
    };
    for (const auto& [what, bytes] : cases) EXPECT_FALSE(decode<ExprNode>(unhex(bytes)).ok()) << what;
}

TEST(Codec, NestingBudgetCountsEveryMessageLevel) {
    // A placeholder's dtype holding a scalar inside `levels` nested tuples.
    auto message_with_tuples = [](int levels) {
        DataType dt;
        dt.dtype.value.emplace<static_cast<size_t>(DataTypeIndex::Scalar)>(1);
        for (int i = 0; i < levels; ++i) {
            DataType outer;
            DataTypeTuple t;
            t.types.push_back(std::move(dt));
            outer.dtype.value.emplace<static_cast<size_t>(DataTypeIndex::Tuple)>(std::move(t));
            dt = std::move(outer);
        }
        Placeholder p;
        p.name = "p";
        p.dtype = std::move(dt);
        Parameter param;
        param.var.value.emplace<static_cast<size_t>(ParameterIndex::Placeholder)>(std::move(p));
        Problem problem;
        problem.ns = Namespace{{std::move(param)}, {}};
        return encode(Message{2, std::move(problem)});
    };
    // Below the root come Problem, Namespace, Parameter, Placeholder and DataType, and a tuple
    // adds two levels, DataTypeTuple and DataType. So 47 tuples nest 5 + 94 = 99 messages and 48
    // nest 101.
    EXPECT_TRUE(decode_message(message_with_tuples(47)).ok());
    EXPECT_FALSE(decode_message(message_with_tuples(48)).ok());
    // With no budget left a message may hold neither message fields nor unknown fields.
    EXPECT_FALSE(decode<ExprNode>(unhex("0a 00"), 0).ok());
    EXPECT_FALSE(decode<FVar>(unhex("10 01"), 0).ok());
    EXPECT_TRUE(decode<FVar>(unhex("0a 01 78"), 0).ok());
    // An unknown group costs one level per nesting level.
    EXPECT_TRUE(decode<FVar>(unhex("13 14"), 1).ok());
    // The group costs one level and the field inside it needs another, so a budget of 1 is enough
    // only for the empty group.
    EXPECT_FALSE(decode<FVar>(unhex("13 08 01 14"), 1).ok());
    EXPECT_TRUE(decode<FVar>(unhex("13 08 01 14"), 2).ok());
}

TEST(Codec, ConstraintMapEntries) {
    Problem p;
    p.constraints.insert_or_assign("c", ConstraintList{});
    // An empty list leaves the value out; it reads back as an empty list.
    EXPECT_EQ(hex(encode(p)), "32 03 0a 01 63");
    auto back = decode<Problem>(encode(p));
    ASSERT_TRUE(back.ok());
    EXPECT_EQ(back->constraints.size(), 1u);
    // A repeated key replaces the earlier entry.
    auto twice = decode<Problem>(unhex("32 09 0a 01 63 12 04 0a 02 0a 00 32 03 0a 01 63"));
    ASSERT_TRUE(twice.ok());
    ASSERT_EQ(twice->constraints.size(), 1u);
    // The first entry held one constraint and the second has no value, so an empty list shows
    // replacement, not merging.
    EXPECT_TRUE(twice->constraints.at("c").constraints.empty());
}

}  // namespace
}  // namespace tovelin::protobuf::codec_test
