// Subscripts: converters of one subscript, jagged selections, and subscript expressions of every kind.
#include <gtest/gtest.h>

#include "ast/overload_dict.h"
#include "compiler/values/jagged_selection.h"
#include "compiler/values/subscript_eval.h"
#include "compiler/values/subscript_keys.h"
#include "compiler/values/value_payloads.h"
#include "value_builders.h"

namespace tovelin::compiler::subscript_eval_test {
namespace {

using namespace testing;
using A = ast::AxisSubscript;

A single() { return A{A::SingleIndex{}}; }
A sliced() { return A{A::TakeImage{ast::ImageSubscript{ast::ImageSubscript::Slice{}}}}; }
A along_stream() { return A{A::TakeImage{ast::ImageSubscript{ast::ImageSubscript::AlongStreamOfElement{}}}}; }
A whole() { return A{A::TakeAll{}}; }

// An absent bound is a null pointer, which differs from a bound of 0.
ValueBox box(std::optional<int64_t> v) { return v ? std::make_shared<const EvalValue>(num(*v)) : nullptr; }
EvalValue slice(std::optional<int64_t> start, std::optional<int64_t> stop, std::optional<int64_t> step) {
    return EvalValue::Slice{std::make_shared<const SliceBounds>(SliceBounds{box(start), box(stop), box(step)})};
}
//! A slice whose start is a string and whose step is 0.
EvalValue bad_start_zero_step() {
    // Two faults in one slice reveal which check comes first; tensor axes and jagged dimensions
    // differ in this.
    return EvalValue::Slice{std::make_shared<const SliceBounds>(
        SliceBounds{std::make_shared<const EvalValue>(str("s")), nullptr, box(0)})};
}

// Writes the three forms of a selection differently, so "index 3", which removes the axis, cannot
// be mistaken for "[3]", which keeps it with length 1.
std::string selection_text(const Result<AxisSelection, CompilerError>& r) {
    if (!r.ok()) return "error: " + message_of(r.error());
    if (const auto* one = std::get_if<AxisSelection::Index>(&r->selection)) return "index " + std::to_string(one->index);
    if (std::holds_alternative<AxisSelection::All>(r->selection)) return "all";
    std::string out = "[";
    // The text starts as "[", so a size above 1 means that a position has already been written.
    for (uint64_t p : std::get<AxisSelection::Indices>(r->selection).positions) out += (out.size() > 1 ? ", " : "") + std::to_string(p);
    return out + "]";
}

// Includes the "error: " prefix that the text helpers add, so it can be compared with their output
// directly.
const char* kZeroStep = "error: The step of a slice cannot be zero.\n\nPossible fix: use a non-zero step.";

TEST(SubscriptConverters, TensorAxes) {
    struct Case {
        A kind;
        EvalValue value;
        uint64_t length;
        std::string selection;
    };
    // A forward slice is clipped to the axis: stop 9 on length 5 ends at 4, and start 7 selects
    // nothing. A backward start is not clipped, so start 6 yields 6 and 5 although the axis ends
    // at 4; the bounds check follows in eval_subscript. With no bounds and no step the answer is
    // "all" instead of a list. For the slice with two faults, the zero step is reported before the
    // string start.
    std::vector<Case> cases = {
        {sliced(), slice(1, 4, {}), 5, "[1, 2, 3]"},
        {sliced(), slice({}, {}, 2), 5, "[0, 2, 4]"},
        {sliced(), slice({}, {}, -1), 5, "[4, 3, 2, 1, 0]"},
        {sliced(), slice(3, {}, -2), 5, "[3, 1]"},
        {sliced(), slice(7, {}, {}), 5, "[]"},
        {sliced(), slice({}, 9, {}), 5, "[0, 1, 2, 3, 4]"},
        {sliced(), slice(6, {}, -1), 5, "[6, 5, 4, 3, 2, 1, 0]"},
        {sliced(), slice({}, {}, -1), 0, "[]"},
        {sliced(), slice({}, {}, 1), 0, "[]"},
        {sliced(), slice({}, {}, {}), 5, "all"},
        {sliced(), bad_start_zero_step(), 5, kZeroStep},
        {along_stream(), num(3), 5, "[3]"},
        {single(), flt(2.0), 5, "index 2"},
        {single(), num(-1), 5, "error: Could not convert value from negative integer -1 to usize"},
        {whole(), str("ignored"), 5, "all"},
        {sliced(), num(1), 5, "error: Internal error: Inconsistent types! Operator accepts a slice, but got integer."},
    };
    for (auto& c : cases) EXPECT_EQ(selection_text(eval_slice_on_axis(c.kind, std::move(c.value), c.length)), c.selection);
}

TEST(SubscriptConverters, JaggedDimensions) {
    auto text = [](Result<JaggedSelection, CompilerError> r) -> std::string {
        if (!r.ok()) return "error: " + message_of(r.error());
        if (const auto* one = std::get_if<JaggedSelection::Index>(&r->selection)) return "index " + std::to_string(one->index);
        if (std::holds_alternative<JaggedSelection::All>(r->selection)) return "all";
        const auto& sl = std::get<JaggedSelection::Slice>(r->selection);
        // Generic because start, end and step need not share one optional type; an absent part is
        // written "_".
        auto part = [](auto o) { return o ? std::to_string(*o) : std::string("_"); };
        return "slice " + part(sl.start) + ":" + part(sl.end) + ":" + part(sl.step);
    };
    // A stream element becomes the one-long slice 3:4 and not an index, so the dimension is kept.
    EXPECT_EQ(text(eval_slice(along_stream(), num(3))), "slice 3:4:_");
    // No length is passed here, since rows may differ in length; open bounds stay open until a row
    // is known.
    EXPECT_EQ(text(eval_slice(sliced(), slice({}, 2, {}))), "slice _:2:_");
    EXPECT_EQ(text(eval_slice(sliced(), slice({}, {}, {}))), "all");
    EXPECT_EQ(text(eval_slice(single(), num(1))), "index 1");
    // Start and stop are converted before the step is checked.
    EXPECT_EQ(text(eval_slice(sliced(), bad_start_zero_step())), "error: Could not convert value from string to Constant");
    EXPECT_EQ(text(eval_slice(sliced(), slice(1, {}, 0))), kZeroStep);
}

TEST(SteppedRange, StopsBeforeTheEndAndOnOverflow) {
    EXPECT_EQ(collect_stepped_range(0, 5, 2, false), (std::vector<int64_t>{0, 2, 4}));
    // The last argument is true for a descending range. The end is exclusive there too, so -1 is
    // needed to include 0.
    EXPECT_EQ(collect_stepped_range(4, -1, -2, true), (std::vector<int64_t>{4, 2, 0}));
    EXPECT_EQ(collect_stepped_range(3, 3, 1, false), std::vector<int64_t>{});
    // The second value would be INT64_MAX - 1 + INT64_MAX, which does not fit; the range ends
    // after its first value instead of wrapping round.
    EXPECT_EQ(collect_stepped_range(INT64_MAX - 1, INT64_MAX, INT64_MAX, false), std::vector<int64_t>{INT64_MAX - 1});
    using S = JaggedSelection::Slice;
    // With a negative step, the missing start means the last position and the missing stop means
    // past position 0.
    EXPECT_EQ(slice_positions(S{{}, {}, -1}, 3), (std::vector<int64_t>{2, 1, 0}));
    EXPECT_EQ(slice_positions(S{{}, {}, 2}, 3), (std::vector<int64_t>{0, 2}));
    EXPECT_EQ(slice_positions(S{{}, 10, {}}, 3), (std::vector<int64_t>{0, 1, 2}));
    EXPECT_EQ(slice_positions(S{3, {}, {}}, 3), std::vector<int64_t>{});
    // An empty row has no position 0, so even an explicit backward start at 0 gives nothing.
    EXPECT_EQ(slice_positions(S{0, {}, -1}, 0), std::vector<int64_t>{});
}

std::string jagged_text(const ValueJagged& j) {
    // Nested lists as text, read through the array's own lengths and elements.
    std::function<std::string(const model::IndexBuf&)> at = [&](const model::IndexBuf& p) -> std::string {
        // The answer for a position is one of three: an element to print, a place that does not
        // exist ("?"), or a count of children to visit.
        model::LengthAnswer a = j.length_at(p);
        if (a.is_leaf()) return brief(*j.elements()->produce(p));
        if (a.is_absent()) return "?";
        std::string out = "[";
        for (uint64_t k = 0; k < a.count; ++k) {
            // Each child gets its own copy of the path, so siblings do not see each other's
            // indices.
            model::IndexBuf c = p;
            c.push_back(k);
            out += (k ? ", " : "") + at(c);
        }
        return out + "]";
    };
    const model::IndexBuf root;
    return at(root);
}

TEST(JaggedSelection, SlicesResolvePerRow) {
    // Rows of lengths 3, 2 and 0, so that one selection behaves differently in each row.
    ValueJagged j = jagged_of({{1, 2, 3}, {4, 5}, {}});
    using S = JaggedSelection;
    auto sel = [&](std::vector<S> s) {
        auto r = select_jagged(j, std::move(s));
        // The remaining number of dimensions comes before the contents, because indexing lowers it
        // and slicing does not.
        return r ? std::to_string(r->dim()) + " " + jagged_text(*r) : std::string("none");
    };
    EXPECT_EQ(sel({S{S::All{}}, S{S::Slice{1, {}, {}}}}), "2 [[2, 3], [5], []]");
    // The default start is worked out per row: position 2 in the first, 1 in the second, none in
    // the third.
    EXPECT_EQ(sel({S{S::All{}}, S{S::Slice{{}, {}, -1}}}), "2 [[3, 2, 1], [5, 4], []]");
    // Dimensions without a selection are taken whole.
    EXPECT_EQ(sel({S{S::Slice{{}, 2, {}}}}), "2 [[1, 2, 3], [4, 5]]");
    EXPECT_EQ(sel({S{S::Index{1}}}), "1 [4, 5]");
    // The empty third row has no element 0; the selection still succeeds and marks that place as
    // absent.
    EXPECT_EQ(sel({S{S::All{}}, S{S::Index{0}}}), "1 [1, 4, ?]");
    EXPECT_EQ(sel({S{S::Index{0}}, S{S::Index{2}}}), "0 3");
    // Three selections on two dimensions cannot be applied, even if the surplus one takes
    // everything.
    EXPECT_EQ(sel({S{S::Index{0}}, S{S::Index{2}}, S{S::All{}}}), "none");
    auto leaf = select_jagged(j, {S{S::Index{1}}, S{S::Index{0}}});
    EXPECT_EQ(brief(*leaf_element(*leaf)), "4");
    // The unselected array still has two dimensions, so there is no single element to take out.
    EXPECT_FALSE(leaf_element(j).has_value());
}

ast::SubscriptDict tensor_dict(bool element, std::vector<A> axes) {
    using D = ast::ArraySubscriptDict;
    // The flag picks between reading one element and building a smaller array; the conditional
    // evaluates one branch, so axes is moved once.
    return ast::SubscriptDict{ast::SubscriptDict::Tensor{element ? D{D::IntoElement{std::move(axes)}} : D{D::TakingImage{std::move(axes)}}}};
}
ast::SubscriptDict jagged_dict(bool element, std::vector<A> axes) {
    using D = ast::ArraySubscriptDict;
    return ast::SubscriptDict{ast::SubscriptDict::Jagged{element ? D{D::IntoElement{std::move(axes)}} : D{D::TakingImage{std::move(axes)}}}};
}

std::string outcome(Result<EvalValue, CompilerError> r) {
    if (!r.ok()) return "error: " + message_of(r.error());
    if (const auto* t = r->get_if<EvalValue::Tensor>()) {
        std::string out = "tensor";
        for (uint64_t d : t->array.shape()) out.append(" ").append(std::to_string(d));
        out += ":";
        // The loop below reads an element before it tests for the end, so an empty tensor has to
        // be kept out of it.
        if (model::element_count(t->array.shape()) > 0) {
            model::IndexBuf i(t->array.rank(), 0);
            do {
                out += ' ';
                out += brief(t->array.produce(i));
            } while (model::next_row_major(i, t->array.shape()));
        }
        return out;
    }
    if (const auto* j = r->get_if<EvalValue::JaggedArray>()) return "jagged " + jagged_text(j->array);
    return brief(*r);
}

EvalValue grid() {  // [[0, 1, 2], [3, 4, 5]]
    return tensor({2, 3}, {num(0), num(1), num(2), num(3), num(4), num(5)});
}

TEST(EvalSubscript, Tensors) {
    struct Case {
        const char* name;
        ast::SubscriptDict dict;
        SubscriptList subs;
        std::string result;
    };
    std::vector<Case> cases;
    cases.push_back({"one element", tensor_dict(true, {single(), single()}), {num(1), num(2)}, "5"});
    cases.push_back({"index past the axis", tensor_dict(true, {single(), single()}), {num(1), num(5)},
                     "error: Index 5 is out of bounds for axis 1, which has size 3"});
    cases.push_back({"a row", tensor_dict(false, {single()}), {num(1)}, "tensor 3: 3 4 5"});
    // Reversing the rows and fixing column 0 gives 3 before 0; the single index removes its axis,
    // so the result has rank 1.
    cases.push_back({"a column by slice", tensor_dict(false, {sliced(), single()}), {slice({}, {}, -1), num(0)},
                     "tensor 2: 3 0"});
    // Two rows sliced from 2 leave 0, and three columns sliced from 1 leave 2. The empty axis does
    // not erase the length of the other.
    cases.push_back({"empty slice, then a selected axis", tensor_dict(false, {sliced(), sliced()}),
                     {slice(2, {}, {}), slice(1, {}, {})}, "tensor 0 2:"});
    // The slice expands to 6, 4, 2, 0 on an axis of length 3. Both 6 and 4 are outside, and the
    // message names the earlier one.
    cases.push_back({"first offender of a list", tensor_dict(false, {single(), sliced()}), {num(0), slice(6, {}, -2)},
                     "error: Index 6 is out of bounds for axis 1, which has size 3"});
    // The 9 is the value of the third subscript and the 2 is the rank of the grid.
    cases.push_back({"too many subscripts name the last", tensor_dict(false, {single(), single()}), {num(0), num(1), num(9)},
                     "error: Internal error: Overflowed subscript: 9 exceeds 2."});
    cases.push_back({"not a tensor", tensor_dict(false, {single()}), {num(0)}, "error: Could not convert value from string to Tensor"});
    for (auto& c : cases) {
        // The base is chosen by the case's name, so the string here and the one in the table must
        // match. Wrapping the name in std::string makes this a comparison of text.
        EvalValue base = std::string(c.name) == "not a tensor" ? str("s") : grid();
        EXPECT_EQ(outcome(eval_subscript(c.dict, std::move(base), std::move(c.subs))), c.result) << c.name;
    }
    // A neutral subscript gives the neutral term, even over an error base.
    auto n = eval_subscript(tensor_dict(true, {single()}), error_value(compiler_error(ce::Impossible{"x"})), {quoted(0)});
    // The result is good although the base holds an error: the symbolic subscript is noticed
    // before the base is inspected.
    ASSERT_TRUE(n.ok());
    EXPECT_EQ(n->kind_name(), "subscript");
}

TEST(EvalSubscript, JaggedArraysTuplesAndDictionaries) {
    EvalValue j = EvalValue::JaggedArray{jagged_of({{1, 2, 3}, {4, 5}})};
    EXPECT_EQ(outcome(eval_subscript(jagged_dict(true, {single(), single()}), j, {num(1), num(1)})), "5");
    // Column 2 exists in row 0 but not in row 1, which has two elements; the message lists the
    // full subscript because no one axis size applies.
    EXPECT_EQ(outcome(eval_subscript(jagged_dict(true, {single(), single()}), j, {num(1), num(2)})),
              "error: Subscript [1, 2] is out of bounds for the jagged array");
    EXPECT_EQ(outcome(eval_subscript(jagged_dict(false, {whole(), sliced()}), j, {slice({}, {}, {}), slice(1, {}, {})})),
              "jagged [[2, 3], [5]]");
    // One subscript more than there are dimensions is reported as out of bounds, unlike the
    // internal error for tensors.
    EXPECT_EQ(outcome(eval_subscript(jagged_dict(false, {single(), single(), single()}), j, {num(0), num(0), num(0)})),
              "error: Subscript [0, 0, 0] is out of bounds for the jagged array");

    ast::SubscriptDict tuple_dict{ast::SubscriptDict::Tuple{}};
    EXPECT_EQ(outcome(eval_subscript(tuple_dict, tuple({num(7), str("a")}), {num(1)})), "'a'");
    // Without subscripts the base is returned as it is, even if it is not a tuple.
    EXPECT_EQ(outcome(eval_subscript(tuple_dict, num(7), {})), "7");
    EXPECT_EQ(eval_subscript(tuple_dict, quoted(0), {flt(1.0)})->kind_name(), "subscript");

    ValueDict::Map m;
    // One entry has a key of two parts and the other a key of one string, so lookups cover both
    // forms.
    m.insert_or_assign(DictKey{int64_t{1}, int64_t{2}}, str("x"));
    m.insert_or_assign(DictKey{std::string("a")}, str("y"));
    EvalValue d = EvalValue::Dict{ValueDict::from_map(std::move(m))};
    ast::SubscriptDict dict_dict{ast::SubscriptDict::Dict{}};
    EXPECT_EQ(outcome(eval_subscript(dict_dict, d, {num(1), num(2)})), "'x'");
    // A single tuple subscript means the same key as its components given separately, and 2.0
    // matches the integer 2.
    EXPECT_EQ(outcome(eval_subscript(dict_dict, d, {tuple({num(1), flt(2.0)})})), "'x'");
    EXPECT_EQ(outcome(eval_subscript(dict_dict, d, {str("a")})), "'y'");
    EXPECT_EQ(outcome(eval_subscript(dict_dict, d, {num(3)})),
              "error: Dict key `3` was not found in the dict.\n\nPossible fix: make sure an entry with this key exists in the data.");
    // The order of the parts matters: (2, 1) is not the stored (1, 2).
    EXPECT_EQ(outcome(eval_subscript(dict_dict, d, {num(2), num(1)})),
              "error: Dict key `(2, 1)` was not found in the dict.\n\nPossible fix: make sure an entry with this key exists in the data.");
    // A concrete dictionary needs a concrete key, so a symbolic one is an error here. Only when
    // the dictionary itself is symbolic, as below, does the lookup stay a term.
    EXPECT_EQ(outcome(eval_subscript(dict_dict, d, {quoted(0)})),
              "error: Could not convert value from quoted var(0) to subscript item");
    EXPECT_EQ(eval_subscript(dict_dict, quoted(0), {num(1)})->kind_name(), "subscript");
}

TEST(SubscriptKeys, ValuesAndStreamsOfValues) {
    struct Case {
        EvalValue value;
        std::string key;
    };
    // A lone value and a tuple both become a key of parts, so 3 reads "(3)" and the empty tuple
    // "()". Whole floats and tensors without dimensions count as integers. A tuple inside a tuple
    // is refused and not flattened, and one bad component spoils the whole key.
    std::vector<Case> cases;
    cases.push_back({num(3), "(3)"});
    cases.push_back({tuple({num(1), str("x")}), "(1,x)"});
    cases.push_back({flt(2.0), "(2)"});
    cases.push_back({num(-2), "(-2)"});
    cases.push_back({tuple({}), "()"});
    cases.push_back({tensor({}, {num(4)}), "(4)"});
    cases.push_back({flt(2.5), "error: Could not convert value from float to subscript item"});
    cases.push_back({tuple({num(1), flt(2.5)}), "error: Could not convert value from float to subscript item"});
    cases.push_back({boolean(true), "error: Could not convert value from boolean to subscript item"});
    cases.push_back({tensor({1}, {num(4)}), "error: Could not convert value from tensor to subscript item"});
    cases.push_back({tuple({tuple({num(1)})}), "error: Could not convert value from tuple to subscript item"});
    cases.push_back({error_value(compiler_error(ce::Impossible{"x"})), "error: Could not convert value from error to subscript item"});
    for (auto& c : cases) {
        auto k = to_subscript_key(std::move(c.value));
        EXPECT_EQ(k.ok() ? subscript_key_text(*k) : "error: " + k.error().message(), c.key);
    }
    // The value 1 occurs twice among the four elements, so the set must end up with three keys.
    StreamPlan plan(StreamPlan::Base::Tensor{tensor_of({4}, {num(1), num(2), num(1), num(3)})});
    auto it = std::move(build_value_stream(plan)).value();
    auto set = collect_subscript_key_set(*it);
    ASSERT_TRUE(set.ok());
    std::vector<std::string> keys;
    for (const auto& k : *set) keys.push_back(subscript_key_text(k));
    EXPECT_EQ(keys, (std::vector<std::string>{"(1)", "(2)", "(3)"}));
}

}  // namespace
}  // namespace tovelin::compiler::subscript_eval_test
