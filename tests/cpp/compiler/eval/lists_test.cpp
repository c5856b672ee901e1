// List literals: the checks of their type before any element, rows, ragged rows and declared sizes.
#include "compiler/eval/lists.h"

#include "eval_env.h"

namespace tovelin::compiler::lists_test {
namespace {

using namespace testing;

// Evaluates list literals as tensors and jagged arrays, and checks which errors come first. The
// static table gives the types, while data() gives values for just N and row; the other names have
// a type but no value until a test adds one. Each lookup is counted in the TableSource even when
// it fails, so a count of zero for i0 or M proves that evaluation stopped before reaching it.
// Later tests call the list helpers directly, for forms and messages that are easier to reach
// without a whole expression.
const TypeTable& types() {
    static const TypeTable table = {
        {"N", t_nat()},
        {"row", t_tensor({2}, t_int())},
        {"open_row", t_tensor_dims({open_dim()}, t_int())},
        {"jrow", t_jagged_dims({open_dim()}, t_int())},
        {"i0", t_int()},
    };
    return table;
}

std::shared_ptr<TableSource> data(std::map<std::string, EvalValue> more = {}) {
    std::map<std::string, EvalValue> values = {{"N", EvalValue::integer(3)}, {"row", int_vector({7, 8})}};
    // The entries of a test replace the defaults; a plain insert would keep the old N or row.
    for (auto& [k, v] : more) values.insert_or_assign(k, std::move(v));
    return source(std::move(values));
}

// Typing uses the fixed table whatever the source holds, so a test can supply a value that breaks
// its declared type, such as N = -1 or a scalar for row.
EvalResult eval_with(const UExprBox& e, const std::shared_ptr<TableSource>& src) {
    return lower_and_eval_expr(src, *typed(e, types()));
}

UExprBox ints(std::vector<int64_t> xs) {
    std::vector<UExprBox> items;
    for (int64_t x : xs) items.push_back(lit(x));
    return list(std::move(items));
}

TEST(Lists, LiteralsOfTensors) {
    // Strides count elements in row-major order: for shape [2, 2] one row down skips 2 and one
    // column skips 1. A row from data must print the same way as a row written out. The signature
    // of the empty list supplies the size 0 and the element type.
    const std::vector<ExprCase> cases = {
        {"one axis", ints({1, 2, 3}), "Tensor(DelayedArray(shape=[3], [Constant(Integer(1)), Constant(Integer(2)), "
                                      "Constant(Integer(3))], shape=[3], strides=[1], layout=C, dynamic ndim=1))"},
        {"rows", list({ints({1, 2}), ints({3, 4})}),
         "Tensor(DelayedArray(shape=[2, 2], [[Constant(Integer(1)), Constant(Integer(2))], [Constant(Integer(3)), "
         "Constant(Integer(4))]], shape=[2, 2], strides=[2, 1], layout=C, dynamic ndim=2))"},
        {"a row from data", list({ints({1, 2}), var("row")}),
         "Tensor(DelayedArray(shape=[2, 2], [[Constant(Integer(1)), Constant(Integer(2))], [Constant(Integer(7)), "
         "Constant(Integer(8))]], shape=[2, 2], strides=[2, 1], layout=C, dynamic ndim=2))"},
        {"size from data", sig(ints({1, 2, 3}), u_tensor({var("N")}, u_int())),
         "Tensor(DelayedArray(shape=[3], [Constant(Integer(1)), Constant(Integer(2)), Constant(Integer(3))], "
         "shape=[3], strides=[1], layout=C, dynamic ndim=1))"},
        {"empty", sig(list({}), u_tensor({lit(0)}, u_int())),
         "Tensor(DelayedArray(shape=[0], [], shape=[0], strides=[1], layout=C, dynamic ndim=1))"},
    };
    for (const auto& c : cases) EXPECT_EQ(outcome_text(eval_with(c.expr, data())), c.outcome) << c.name;
}

TEST(Lists, ChecksBeforeAndDuringTheElements) {
    // A size from data that differs from the element count: no element is evaluated.
    auto src = data({{"N", EvalValue::integer(4)}});
    EXPECT_EQ(outcome_text(eval_with(sig(list({var("i0")}), u_tensor({var("N")}, u_int())), src)),
              "error: The tensor literal must have 4 element(s) along its first dimension, but has 1");
    // The name i0 has no value, so evaluating it would also have failed; the count shows it was
    // not even asked for.
    EXPECT_EQ(src->computed.count("i0"), 0u);

    // A size whose bound does not evaluate names the expected type in its frames.
    auto no_n = source();
    EvalResult r = eval_with(sig(list({var("i0")}), u_tensor({var("N")}, u_int())), no_n);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().error().message(), "Internal error: N has no value.");
    // Frames run innermost first, and index 1 is the one that adds the expected type of the bound.
    EXPECT_EQ(frame_texts(r.error()).at(1), "evaluating expression `N` as type `natural`");
    EXPECT_EQ(no_n->computed.count("i0"), 0u);

    // The bound is checked to be natural before it is compared with the element count, so -1 is
    // reported as such and not as a size mismatch with 1.
    auto negative = data({{"N", EvalValue::integer(-1)}});
    EXPECT_EQ(outcome_text(eval_with(sig(list({lit(1)}), u_tensor({var("N")}, u_int())), negative)),
              "error: Internal error: Must be natural, but got Constant(Integer(-1)).");

    // A row that is not an array stops the literal before the next row.
    auto bad_row = data({{"row", EvalValue::integer(5)}});
    // The first row has type tensor but evaluates to 5. Rows are converted one at a time, so the
    // failure comes before the second row, which holds i0.
    EXPECT_EQ(outcome_text(eval_with(list({var("row"), list({var("i0"), lit(1)})}), bad_row)),
              "error: Could not convert value from integer to Tensor");
    EXPECT_EQ(bad_row->computed.count("i0"), 0u);
}

TEST(Lists, ShortRowOfARaggedLiteralIsAnErrorElement) {
    // The second row is shorter than the first, whose shape the literal takes.
    auto src = data({{"open_row", int_vector({4})}});
    // The first row sets the shape to [2, 2], while open_row has an open size and turns out to
    // hold one element. The literal itself succeeds, and the gap shows up when position (1, 1) is
    // read.
    EvalResult r = eval_with(list({ints({1, 2}), var("open_row")}), src);
    ASSERT_TRUE(r.ok()) << outcome_text(r);
    const ValueTensor& array = r.value().get_if<EvalValue::Tensor>()->array;
    EXPECT_EQ(value_debug(array.produce(model::IndexBuf{1, 0})), "Constant(Integer(4))");
    EvalValue past = array.produce(model::IndexBuf{1, 1});
    ASSERT_TRUE(past.get_if<EvalValue::Error>());
    EXPECT_EQ(past.get_if<EvalValue::Error>()->error->error().message(),
              "Index 1 is out of bounds for axis 1, which has size 1");
}

TEST(Lists, JaggedLiterals) {
    EvalValue deep = int_rows({{1}, {2, 3}});
    auto src = data({{"jrow", int_rows({{1}})}});
    const TType jagged2 = t_jagged_dims({open_dim(), open_dim()}, t_int());
    // The number of axes decides the form: with two the items are rows, with one they are plain
    // values.
    EXPECT_EQ(list_form(jagged2), ListForm::JaggedOfRows);
    EXPECT_EQ(list_form(t_jagged_dims({open_dim()}, t_int())), ListForm::JaggedOfValues);

    std::vector<EvalValue> values = {EvalValue::integer(1), EvalValue::integer(2), EvalValue::integer(3)};
    EvalValue flat = list_literal_value(ListForm::JaggedOfValues, values);
    ASSERT_TRUE(flat.get_if<EvalValue::JaggedArray>());
    const ValueJagged& one = flat.get_if<EvalValue::JaggedArray>()->array;
    EXPECT_EQ(one.dim(), 1u);
    // Index 2 is the last of three values and so a leaf. Index 3 is past the end, and {1, 0} tries
    // to go below a leaf; both are absent.
    EXPECT_TRUE(one.length_at(model::IndexBuf{2}).is_leaf());
    EXPECT_EQ(one.length_at(model::IndexBuf{3}).kind, model::LengthAnswer::Kind::Absent);
    EXPECT_EQ(one.length_at(model::IndexBuf{1, 0}).kind, model::LengthAnswer::Kind::Absent);

    // Rows of one and two levels: an Error value, not a failure.
    EvalValue shallow = EvalValue::JaggedArray{values_to_jagged_array({EvalValue::integer(9)})};
    // Taken alone, a row of one level passes the check. Its depth matters when it is joined with
    // deep, which has two levels, hence `[1, 2]` in the message.
    EXPECT_EQ(check_list_row(ListForm::JaggedOfRows, shallow), std::nullopt);
    EvalValue mixed = list_literal_value(ListForm::JaggedOfRows, {shallow, deep});
    ASSERT_TRUE(mixed.get_if<EvalValue::Error>());
    EXPECT_EQ(mixed.get_if<EvalValue::Error>()->error->error().message(),
              "Internal error: sub-arrays of a jagged array must all have the same number of dimensions, but got: "
              "`[1, 2]`");
    auto row_error = check_list_row(ListForm::JaggedOfRows, EvalValue::Bool{true});
    ASSERT_TRUE(row_error);
    EXPECT_EQ(row_error->error().message(), "Could not convert value from boolean to JaggedArray");
}

TEST(Lists, DeclaredSizes) {
    auto src = data();
    TExprBox n = typed_var("N", t_nat());
    struct SizeCase {
        const char* name;
        std::deque<ast::DimensionSpec<ast::TypedPhase>> shape;
        std::string outcome;
    };
    // Open axes, naturals and binaries have no fixed size and print as `-`, while a range takes
    // its bound, here N = 3. An integer or a float cannot be a dimension, nor can a dynamic
    // natural.
    const std::vector<SizeCase> cases = {
        {"open axes", {open_dim(), open_dim()}, "- -"},
        {"natural and binary scalars", {given(t_nat()), given(t_binary())}, "- -"},
        {"range bound from data", {open_dim(), given(t_range(n))}, "- 3"},
        {"integer", {given(t_int())}, "error: Internal error: Inconsistent types! Dimension expected, but got type int."},
        {"dynamic natural", {given(t_scalar(ast::Stage::Dynamic, ast::ScalarKind::Natural))},
         "error: Internal error: Inconsistent types! Dimension expected, but got type natural!."},
        {"the first failure ends the shape", {given(t_float()), given(t_range(typed_var("M", t_nat())))},
         "error: Internal error: Inconsistent types! Dimension expected, but got type float."},
        {"empty", {}, ""},
    };
    for (const auto& c : cases) {
        auto sizes = eval_shape_dimensions(src, c.shape);
        std::string text;
        if (!sizes.ok()) {
            text = "error: " + sizes.error().error().message();
        } else {
            for (const auto& s : *sizes) {
                if (!text.empty()) text += ' ';
                // This tests whether a size is present, not its value, so a size of 0 would print
                // as a number and not as `-`.
                text += s ? std::to_string(*s) : std::string("-");
            }
        }
        EXPECT_EQ(text, c.outcome) << c.name;
    }
    // One source serves all the cases. M is used after a float axis that already failed, so its
    // bound must not be looked up.
    EXPECT_EQ(src->computed.count("M"), 0u);
}

TEST(Lists, TypesThatAreNotArrays) {
    auto src = data();
    auto text = [] { return std::string("[1]"); };
    const std::vector<std::pair<TType, std::string>> cases = {
        {t_nat(), "Internal error: Inconsistent types! List literal found, but got literal [1] of type natural."},
        {t_tensor_dims({}, t_int()), "Internal error: Empty tensor shape on tensor literal."},
        {t_jagged_dims({}, t_int()), "Internal error: Empty jagged array shape on tensor literal."},
    };
    for (const auto& [type, message] : cases) {
        // The literal's text is passed as a function, and of these messages the one for a
        // non-array type quotes it.
        auto form = check_list_literal(src, type, 1, {}, text);
        ASSERT_FALSE(form.ok());
        EXPECT_EQ(form.error().error().message(), message);
    }
}

TEST(Lists, ShapeQueriesReadTheOperandsShape) {
    // The literal has 2 rows of 3, so the shape is (2, 3) and axis 1, counted from zero, has
    // length 3.
    const std::vector<ExprCase> cases = {
        {"shape of a tensor", shape(list({ints({1, 2, 3}), ints({4, 5, 6})})),
         "Tuple(Tuple([Constant(Integer(2)), Constant(Integer(3))]))"},
        {"len_at of a tensor", len_at(list({ints({1, 2, 3}), ints({4, 5, 6})}), 1), "Constant(Integer(3))"},
    };
    for (const auto& c : cases) EXPECT_EQ(outcome_text(eval_with(c.expr, data())), c.outcome) << c.name;
}

}  // namespace
}  // namespace tovelin::compiler::lists_test
