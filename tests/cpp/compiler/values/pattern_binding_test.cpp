// Binding values to binder patterns: tuples, tensor rows, jagged rows, neutral values, errors.
#include "compiler/values/pattern_binding.h"

#include <gtest/gtest.h>

#include "common/internal_error.h"

namespace tovelin::compiler::pattern_binding_test {
namespace {

using P = BinderPattern;

// The pattern that stores the value it meets into slot i; the slot number is independent of the
// position in the surrounding pattern.
P slot(uint64_t i) { return P{P::WriteTo{i, {}}}; }
P tuple(std::vector<P> subs) { return P{P::Tuple{std::move(subs)}}; }
P tensor(std::vector<P> subs) { return P{P::Tensor{std::move(subs)}}; }
P jagged(std::vector<P> subs) { return P{P::Jagged{std::move(subs)}}; }
const P kDiscard{P::Discard{}};

EvalValue num(int64_t v) { return EvalValue::integer(v); }
// Element (r, c) is r * cols + c, so grid(2, 3) holds 5 at (1, 2). The producer captures cols by
// value because it runs after this function has returned.
EvalValue grid(uint64_t rows, uint64_t cols) {
    return EvalValue::Tensor{ValueTensor(model::Shape{rows, cols}, model::make_producer<EvalValue>([cols](model::Index i) {
                                             return EvalValue::integer(static_cast<int64_t>(i[0] * cols + i[1]));
                                         }))};
}

//! A slot's value: numbers by value, tensors by shape, neutral terms by their subscripts.
std::string show(const EvalValue& v) {
    if (const auto* c = v.get_if<EvalValue::Constant>()) return model::number_text(c->value);
    if (const auto* b = v.get_if<EvalValue::Bool>()) return b->value ? "true" : "false";
    if (const auto* t = v.get_if<EvalValue::Tensor>()) {
        std::string out = "tensor[";
        // Dimensions are joined by commas, as in "tensor[2,3]"; with rank 0 the loop adds nothing
        // and the brackets stay empty.
        for (size_t k = 0; k < t->array.rank(); ++k) out += (k ? "," : "") + std::to_string(t->array.shape()[k]);
        out += "]";
        // A tensor without dimensions has exactly one element, read with the empty index, so its
        // value can be shown next to its shape: "tensor[]=7".
        if (t->array.rank() == 0) out += "=" + show(t->array.produce({}));
        return out;
    }
    if (const auto* n = v.get_if<EvalValue::Neutral>()) {
        // Recurses into the body and prints the first subscript, so component 0 of the quoted
        // variable at level 4 reads "q4[0]".
        if (const auto* s = std::get_if<NeutralTerm::Subscript>(&n->term.term)) {
            return show(*s->body) + "[" + show(s->subscripts->at(0)) + "]";
        }
        if (const auto* q = std::get_if<NeutralTerm::QuotedVar>(&n->term.term)) return "q" + std::to_string(q->level);
    }
    return v.kind_name();
}

// Puts slots and errors into one string, so a single table can expect either; slots appear in slot
// order, not in the order they were written.
std::string bound(Result<std::vector<EvalValue>, CompilerError> r) {
    if (!r) return "error: " + r.error().error().message();
    std::string out;
    for (size_t i = 0; i < r->size(); ++i) out += (i ? " | " : "") + show((*r)[i]);
    return out;
}

TEST(PatternBinding, Cases) {
    // A symbolic value with no components to take apart: binding it to a tuple or tensor pattern
    // has to build subscript terms instead.
    const EvalValue q = EvalValue::Neutral{NeutralTerm{NeutralTerm::QuotedVar{4}}};
    // Here n is the number of slots to allocate, which may differ from the number of components in
    // the value or the pattern.
    struct Case {
        const char* name;
        EvalValue value;
        uint64_t n;
        P pattern;
        std::string expected;
    };
    // A slot that nothing writes keeps its initial false. In the nested tuple, 1 goes to slot 2, 2
    // is discarded and 3 goes to slot 0, which leaves slot 1 untouched: "3 | false | 1". Surplus
    // components and missing ones are both accepted without an error; a value of the wrong kind is
    // not.
    const std::vector<Case> cases = {
        {"one variable is the value itself", num(5), 1, slot(0), "5"},
        {"short tuple leaves a slot false", EvalValue::Tuple{{num(1), num(2)}}, 3, tuple({slot(0), slot(1), slot(2)}),
         "1 | 2 | false"},
        {"long tuple drops a component", EvalValue::Tuple{{num(1), num(2), num(3)}}, 2, tuple({slot(0), slot(1)}), "1 | 2"},
        {"nested tuple", EvalValue::Tuple{{num(1), EvalValue::Tuple{{num(2), num(3)}}}}, 3,
         tuple({slot(2), tuple({kDiscard, slot(0)})}), "3 | false | 1"},
        {"tensor rows", grid(2, 3), 2, tensor({slot(0), slot(1)}), "tensor[3] | tensor[3]"},
        {"rows of a vector are 0-dimensional", EvalValue::Tensor{ValueTensor::from_vec({num(7), num(8)})}, 2,
         tensor({slot(0), slot(1)}), "tensor[]=7 | tensor[]=8"},
        {"no rows bind nothing", grid(0, 3), 2, tensor({slot(0), slot(1)}), "false | false"},
        {"a slot bound twice keeps the last", EvalValue::Tuple{{num(1), num(2)}}, 1, tuple({slot(0), slot(0)}), "2"},
        {"neutral tuple", q, 2, tuple({slot(0), slot(1)}), "q4[0] | q4[1]"},
        {"neutral tensor", q, 2, tensor({slot(1), slot(0)}), "q4[1] | q4[0]"},
        {"string for a tensor", EvalValue::String{"a"}, 2, tensor({slot(0), slot(1)}),
         "error: Could not convert value from string to Tensor"},
        {"integer for a tuple", num(1), 2, tuple({slot(0), slot(1)}), "error: Could not convert value from integer to Tuple"},
    };
    for (const auto& c : cases) EXPECT_EQ(bound(destructure_value(c.value, c.n, c.pattern)), c.expected) << c.name;
}

TEST(PatternBinding, JaggedRows) {
    // Two rows, [1, 2] and [3], against a pattern with three slots, so the last slot finds no row.
    auto rows = model::DelayedJaggedArray<EvalValue>::from_rows(
        {ValueJagged::from_values({num(1), num(2)}), ValueJagged::from_values({num(3)})});
    ASSERT_TRUE(rows);
    auto r = destructure_value(EvalValue::JaggedArray{*rows}, 3, jagged({slot(0), slot(1), slot(2)}));
    ASSERT_TRUE(r);
    const auto* second = (*r)[1].get_if<EvalValue::JaggedArray>();
    ASSERT_NE(second, nullptr);
    // The length at the root is 1, so the bound row is a one-level array of its own, indexed from
    // 0 and no longer by its place in the outer array.
    EXPECT_EQ(second->array.lengths()->produce({}), model::LengthAnswer::entries(1));
    EXPECT_EQ(show(*second->array.get(std::vector<uint64_t>{0})), "3");
    EXPECT_EQ(show((*r)[2]), "false");
}

TEST(PatternBinding, FirstErrorEndsTheBinding) {
    // An error value in the middle component, met by a nested tuple pattern that has to look
    // inside it.
    auto boom = EvalValue::Error{std::make_shared<const CompilerError>(compiler_error(ce::Impossible{"boom"}))};
    // The caller owns the slots here and fills them with false beforehand, which makes writes done
    // before the failure visible afterwards.
    std::vector<EvalValue> slots(2, EvalValue(EvalValue::Bool{false}));
    auto r = bind_value_pattern(EvalValue::Tuple{{num(1), boom, num(3)}}, tuple({slot(0), tuple({slot(1)}), slot(1)}), slots);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().error().message(), "Internal error: boom.");
    // Binding goes left to right and does not roll back: slot 0 keeps the 1 written before the
    // error. Slot 1 is still false, so the third component, 3, was never bound.
    EXPECT_EQ(show(slots[0]), "1");
    EXPECT_EQ(show(slots[1]), "false");
    // A slot number outside the allocated slots (3 with one slot) is a broken pattern and not bad
    // input, hence an exception instead of an error result.
    EXPECT_THROW((void)destructure_value(num(1), 1, slot(3)), InternalError);
}

}  // namespace
}  // namespace tovelin::compiler::pattern_binding_test
