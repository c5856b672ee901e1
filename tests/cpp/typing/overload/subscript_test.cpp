// The subscript overloads: the subscripted type and typed subscripts in, the
// result type and instance or the exact error out.
#include <gtest/gtest.h>

#include "ast/print.h"
#include "support/tree_builders.h"
#include "typing/typed.h"
#include "typing/overload/subscript.h"

namespace tovelin::typing::overload::subscript_test {
namespace {

using namespace ::tovelin::trees;
using AS = AxisSubscript;
using ASD = ArraySubscriptDict;
using SI = SubscriptDict;

// Expected for one index on an axis, which removes that axis from the result.
const AS kSingle{AS::SingleIndex{}};
// Expected for a bare colon, and also for each trailing axis that received no subscript.
const AS kAll{AS::TakeAll{}};
// A slice with a bound, or a value whose type is Slice. The axis stays in the result.
const AS kSlice{AS::TakeImage{ImageSubscript{ImageSubscript::Slice{}}}};
// Several indices taken from a stream. The axis stays, as with a slice.
const AS kStream{AS::TakeImage{ImageSubscript{ImageSubscript::AlongStreamOfElement{}}}};

// Leaves both bounds unset, which is what makes the resolver choose kAll over kSlice.
TExprBox colon() {
    return ast::box(TExpr(TExpr::Slice{ast::located(ast::SliceSpec<ast::TypedPhase>{}), trees::with_type(t_slice())}));
}
// Setting one bound is enough to turn the subscript from a whole axis into a slice:
// slice_from(typed_int(1)) expects kSlice.
TExprBox slice_from(TExprBox start) {
    ast::SliceSpec<ast::TypedPhase> spec;
    spec.start = std::move(start);
    return ast::box(TExpr(TExpr::Slice{ast::located(std::move(spec)), trees::with_type(t_slice())}));
}

// GoogleTest builds a new fixture for each test, so names that one test adds to `env` do not reach
// another.
class Subscripts : public ::testing::Test {
protected:
    // The types given here agree with those the tests attach to the variables of the same names,
    // apart from the local types some rows build themselves.
    Subscripts() {
        env.types.emplace(Symbol("i"), t_nat());
        env.types.emplace(Symbol("j"), t_nat());
        env.types.emplace(Symbol("s"), t_stream(t_nat()));
        env.types.emplace(Symbol("f"), t_stream(t_float()));
    }
    // Keeps the environment and the last argument fixed, so a table row needs just the subscripted
    // type and its subscripts.
    auto resolve(const TType& body, std::vector<TExprBox> subs) { return resolve_subscript(env, body, subs, {}); }
    TypingEnv env;
    TExprBox i = typed_var("i", t_nat());
    TExprBox j = typed_var("j", t_nat());
};

// An index drops its axis and anything else keeps it. The instance is IntoElement when no axis is
// left, otherwise TakingImage with one entry per axis.
TEST_F(Subscripts, ArraysKeepOrDropAxes) {
    // The two axes have different types, so a result shows which of them survived.
    const TType matrix = t_tensor_dims({given(t_nat()), given(t_range(typed_int(5)))}, t_float());
    const TType ragged = t_jagged_dims({open_dim(), open_dim()}, t_float());
    struct Case {
        const char* what;
        TType body;
        std::vector<TExprBox> subs;
        TType want;
        SI instance;
    };
    // With one index on the matrix, the first axis goes and the range below 5 remains; the missing
    // subscript is filled in as kAll. With a colon first, the natural axis remains instead. An
    // array without axes is already its element, so an empty subscript list gives float and an
    // empty IntoElement.
    const Case cases[] = {
        {"two indices", matrix, {i, j}, t_float(), SI{SI::Tensor{ASD{ASD::IntoElement{{kSingle, kSingle}}}}}},
        {"one index", matrix, {i}, t_tensor_dims({given(t_range(typed_int(5)))}, t_float()),
         SI{SI::Tensor{ASD{ASD::TakingImage{{kSingle, kAll}}}}}},
        {"colon then index", matrix, {colon(), j}, t_tensor_dims({given(t_nat())}, t_float()),
         SI{SI::Tensor{ASD{ASD::TakingImage{{kAll, kSingle}}}}}},
        {"stream of indices", matrix, {i, typed_var("s", t_stream(t_nat()))}, t_tensor_dims({given(t_nat())}, t_float()),
         SI{SI::Tensor{ASD{ASD::TakingImage{{kSingle, kStream}}}}}},
        {"bounded slice", matrix, {slice_from(typed_int(1))}, matrix,
         SI{SI::Tensor{ASD{ASD::TakingImage{{kSlice, kAll}}}}}},
        {"no subscript", matrix, {}, matrix, SI{SI::Tensor{ASD{ASD::TakingImage{{kAll, kAll}}}}}},
        {"no axes", t_tensor_dims({}, t_float()), {}, t_float(), SI{SI::Tensor{ASD{ASD::IntoElement{{}}}}}},
        {"jagged", ragged, {i}, t_jagged_dims({open_dim()}, t_float()), SI{SI::Jagged{ASD{ASD::TakingImage{{kSingle, kAll}}}}}},
        {"element of a set of tensors", t_element_of(typed_var("ts", t_stream(matrix))), {i, j}, t_float(),
         SI{SI::Tensor{ASD{ASD::IntoElement{{kSingle, kSingle}}}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto r = resolve(c.body, c.subs);
        ASSERT_TRUE(r.ok()) << r.error().error().message();
        EXPECT_EQ(r->first, c.want) << ast::to_string(r->first);
        EXPECT_EQ(r->second, c.instance);
    }
}

// Tuples need an index whose value is known, since it selects the result type. Dictionaries need
// only a key of a fitting type, and the result is the value type.
TEST_F(Subscripts, TuplesAndDictionaries) {
    // The members differ in type, so the literal 1 must give float; counting from one would give
    // int.
    const TType pair = t_tuple({t_int(), t_float()});
    struct Case {
        const char* what;
        TType body;
        std::vector<TExprBox> subs;
        TType want;
        SI instance;
    };
    // Two subscripts on a dictionary with pair keys are taken together as one key. A range key
    // accepts a plain natural such as `i`, although its type does not show that it lies below `n`.
    // Total and partial dictionaries have the same instance.
    const Case cases[] = {
        {"literal index", pair, {typed_int(1, t_binary())}, t_float(), SI{SI::Tuple{}}},
        {"no index", pair, {}, pair, SI{SI::Tuple{}}},
        {"natural key", t_total(t_nat(), t_float()), {typed_int(3)}, t_float(), SI{SI::Dict{}}},
        {"natural key of a partial dict", t_partial(t_nat(), t_string()), {typed_int(3)}, t_string(), SI{SI::Dict{}}},
        {"pair key", t_total(t_tuple({t_nat(), t_nat()}), t_float()), {i, j}, t_float(), SI{SI::Dict{}}},
        {"range key takes naturals", t_total(t_range(typed_var("n", t_nat())), t_float()), {i}, t_float(), SI{SI::Dict{}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto r = resolve(c.body, c.subs);
        ASSERT_TRUE(r.ok()) << r.error().error().message();
        EXPECT_EQ(r->first, c.want);
        EXPECT_EQ(r->second, c.instance);
    }
}

// Checks the wording of the error and the depth of the call stack, so a change to either message
// or framing shows up here.
TEST_F(Subscripts, Errors) {
    const TType matrix = t_tensor_dims({given(t_nat()), given(t_nat())}, t_float());
    struct Case {
        const char* what;
        TType body;
        std::vector<TExprBox> subs;
        // When left empty, the text is not compared and the row checks the frames alone.
        std::string message;
        // A failure of the subscript as a whole has 1 frame. Checking a particular index or key
        // expression adds a second, and so does going from a set element to its type.
        size_t frames;
    };
    // A pair has positions 0 and 1, so the literal 2 fails, and the variable `i` fails with the
    // same expectation because its value is unknown. Three keys are gathered into the tuple `(1,
    // 2, 3)` before matching, which is why the message shows that expression. An integer axis is
    // reported as an invalid dimension, even though the index itself is a natural.
    const Case cases[] = {
        {"too many subscripts", t_jagged_dims({open_dim(), open_dim()}, t_float()), {i, j, i},
         "Too many subscripts: the array has 2 dimension(s) (shape `[:, :]`), but 3 subscript(s) were given (types: "
         "`natural, natural, natural`).\n\nPossible fix: give the array at most one subscript per dimension.",
         1},
        {"tuple index out of range", t_tuple({t_int(), t_float()}), {typed_int(2)},
         "Could not match actual type `natural` with expected `literal natural number < 2` on an expression `2`", 2},
        {"tuple index not a literal", t_tuple({t_int(), t_float()}), {i},
         "Could not match actual type `natural` with expected `literal natural number < 2` on an expression `i`", 2},
        {"two tuple indices", t_tuple({t_int(), t_float()}), {i, j},
         "`2-ary subscript` is not supported for type `Tuple[int, float]`", 1},
        {"three keys for a pair key", t_total(t_tuple({t_nat(), t_nat()}), t_float()), {typed_int(1), typed_int(2), typed_int(3)},
         "Could not match actual type `Tuple[natural, natural, natural]` with expected `Tuple[natural, natural]` on an "
         "expression `(1, 2, 3)`",
         2},
        {"stream", t_stream(t_nat()), {i},
         "An expression of type `Stream[natural]` cannot be subscripted.\n\nOnly tensors, jagged arrays, tuples, and "
         "dicts support subscripts.",
         1},
        {"stream of floats as indices", matrix, {typed_var("f", t_stream(t_float()))},
         "Could not match actual type `stream containing float` with expected `stream containing natural` on an "
         "expression `f`",
         2},
        {"axis of integers", t_tensor_dims({given(t_int())}, t_float()), {i},
         "Invalid dimension: expected natural number not involving decision variables, but got `int`", 1},
        {"tuple as index", matrix, {ast::box(TExpr(TExpr::Tuple{{i, j}, trees::with_type(t_tuple({t_nat(), t_nat()}))}))},
         "Could not match actual type `Tuple[natural, natural]` with expected `indexable type` on an expression `(i, j)`",
         2},
        {"element of a set of tensors, failing", t_element_of(typed_var("ts", t_stream(matrix))), {i, j, i}, "", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto r = resolve(c.body, c.subs);
        ASSERT_FALSE(r.ok());
        if (!c.message.empty()) {
            EXPECT_EQ(r.error().error().message(), c.message);
        }
        const auto& frames = r.error().call_stack();
        ASSERT_EQ(frames.size(), c.frames);
        // The last frame is the outermost one, and it is present whatever the depth of the
        // failure.
        const auto* outer = frames.back().get_if<frame::CheckSubscript>();
        ASSERT_NE(outer, nullptr);
        // The frame keeps the type as it was given, so an element-of type appears here unresolved.
        EXPECT_EQ(outer->body_type, c.body);
        EXPECT_EQ(outer->index_types.size(), c.subs.size());
    }
}

// Calls the check for a single axis directly, which shows how the dimension and the subscript's
// type together choose an alternative, without padding or result types.
TEST_F(Subscripts, AxisChecks) {
    struct Case {
        const char* what;
        Dim dim;
        TExprBox sub;
        std::optional<AS> want;  // none: fails
    };
    // A bare colon ignores the dimension and passes even on a float axis, while a bounded slice
    // needs a natural axis and fails on an integer one. Bottom fits a natural index as well as a
    // Slice, so expecting kSlice fixes which of them wins.
    const Case cases[] = {
        {"open dimension takes a natural", open_dim(), i, kSingle},
        {"colon on any dimension", given(t_float()), colon(), kAll},
        {"bounded slice on a non-natural axis", given(t_int()), slice_from(typed_int(1)), std::nullopt},
        {"value of type Slice", given(t_nat()), typed_var("sl", t_slice()), kSlice},
        {"bottom lies below Slice", given(t_nat()), typed_var("b", bottom()), kSlice},
        {"element of a set of naturals is an index", given(t_nat()), typed_var("e", t_element_of(typed_var("s", t_stream(t_nat())))),
         kSingle},
        {"element of a set of streams is a stream", given(t_nat()),
         typed_var("e", t_element_of(typed_var("ss", t_stream(t_stream(t_nat()))))), kStream},
    };
    // Binds the additional names the rows use. The two rows with `e` differ in the type carried by
    // the expression, while the environment has one entry for that name.
    env.types.emplace(Symbol("sl"), t_slice());
    env.types.emplace(Symbol("b"), bottom());
    env.types.emplace(Symbol("e"), t_element_of(typed_var("s", t_stream(t_nat()))));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto r = check_axis_subscript(env, c.dim, c.sub, {});
        // The message is read only after a failure, because a successful result has no error to
        // ask for.
        ASSERT_EQ(r.ok(), c.want.has_value()) << (r.ok() ? "" : r.error().error().message());
        if (c.want) {
            EXPECT_EQ(*r, *c.want);
        }
    }
}

}  // namespace
}  // namespace tovelin::typing::overload::subscript_test
