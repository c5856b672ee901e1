// The subscript overloads: the subscripted type and typed subscripts in, the
// result type and instance or the exact error out.
#include <gtest/gtest.h>

#include "ast/print.h"
#include "../type_fixtures.h"
#include "typing/overload/subscript.h"

namespace tovelin::typing::overload {
namespace {

using namespace fixtures;
using AS = AxisSubscript;
using ASD = ArraySubscriptDict;
using SI = SubscriptDict;

const AS kSingle{AS::SingleIndex{}};
const AS kAll{AS::TakeAll{}};
const AS kSlice{AS::TakeImage{ImageSubscript{ImageSubscript::Slice{}}}};
const AS kStream{AS::TakeImage{ImageSubscript{ImageSubscript::AlongStreamOfElement{}}}};

TExprBox colon() {
    return ast::box(TExpr(TExpr::Slice{ast::located(ast::SliceSpec<ast::TypedPhase>{}), with_type(slice())}));
}
TExprBox slice_from(TExprBox start) {
    ast::SliceSpec<ast::TypedPhase> spec;
    spec.start = std::move(start);
    return ast::box(TExpr(TExpr::Slice{ast::located(std::move(spec)), with_type(slice())}));
}

class Subscripts : public ::testing::Test {
protected:
    Subscripts() {
        env.types.emplace(Symbol("i"), nat());
        env.types.emplace(Symbol("j"), nat());
        env.types.emplace(Symbol("s"), stream(nat()));
        env.types.emplace(Symbol("f"), stream(flt()));
    }
    auto resolve(const TType& body, std::vector<TExprBox> subs) { return resolve_subscript(env, body, subs, {}); }
    TypingEnv env;
    TExprBox i = var("i", nat());
    TExprBox j = var("j", nat());
};

TEST_F(Subscripts, ArraysKeepOrDropAxes) {
    const TType matrix = tensor({given(nat()), given(range(int_lit(5)))}, flt());
    const TType ragged = jagged({open_dim(), open_dim()}, flt());
    struct Case {
        const char* what;
        TType body;
        std::vector<TExprBox> subs;
        TType want;
        SI instance;
    };
    const Case cases[] = {
        {"two indices", matrix, {i, j}, flt(), SI{SI::Tensor{ASD{ASD::IntoElement{{kSingle, kSingle}}}}}},
        {"one index", matrix, {i}, tensor({given(range(int_lit(5)))}, flt()),
         SI{SI::Tensor{ASD{ASD::TakingImage{{kSingle, kAll}}}}}},
        {"colon then index", matrix, {colon(), j}, tensor({given(nat())}, flt()),
         SI{SI::Tensor{ASD{ASD::TakingImage{{kAll, kSingle}}}}}},
        {"stream of indices", matrix, {i, var("s", stream(nat()))}, tensor({given(nat())}, flt()),
         SI{SI::Tensor{ASD{ASD::TakingImage{{kSingle, kStream}}}}}},
        {"bounded slice", matrix, {slice_from(int_lit(1))}, matrix,
         SI{SI::Tensor{ASD{ASD::TakingImage{{kSlice, kAll}}}}}},
        {"no subscript", matrix, {}, matrix, SI{SI::Tensor{ASD{ASD::TakingImage{{kAll, kAll}}}}}},
        {"no axes", tensor({}, flt()), {}, flt(), SI{SI::Tensor{ASD{ASD::IntoElement{{}}}}}},
        {"jagged", ragged, {i}, jagged({open_dim()}, flt()), SI{SI::Jagged{ASD{ASD::TakingImage{{kSingle, kAll}}}}}},
        {"element of a set of tensors", element_of(var("ts", stream(matrix))), {i, j}, flt(),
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

TEST_F(Subscripts, TuplesAndDictionaries) {
    const TType pair = tuple({integer(), flt()});
    struct Case {
        const char* what;
        TType body;
        std::vector<TExprBox> subs;
        TType want;
        SI instance;
    };
    const Case cases[] = {
        {"literal index", pair, {int_lit(1, binary())}, flt(), SI{SI::Tuple{}}},
        {"no index", pair, {}, pair, SI{SI::Tuple{}}},
        {"natural key", total(nat(), flt()), {int_lit(3)}, flt(), SI{SI::Dict{}}},
        {"natural key of a partial dict", partial(nat(), string()), {int_lit(3)}, string(), SI{SI::Dict{}}},
        {"pair key", total(tuple({nat(), nat()}), flt()), {i, j}, flt(), SI{SI::Dict{}}},
        {"range key takes naturals", total(range(var("n", nat())), flt()), {i}, flt(), SI{SI::Dict{}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto r = resolve(c.body, c.subs);
        ASSERT_TRUE(r.ok()) << r.error().error().message();
        EXPECT_EQ(r->first, c.want);
        EXPECT_EQ(r->second, c.instance);
    }
}

TEST_F(Subscripts, Errors) {
    const TType matrix = tensor({given(nat()), given(nat())}, flt());
    struct Case {
        const char* what;
        TType body;
        std::vector<TExprBox> subs;
        std::string message;
        size_t frames;
    };
    const Case cases[] = {
        {"too many subscripts", jagged({open_dim(), open_dim()}, flt()), {i, j, i},
         "Too many subscripts: the array has 2 dimension(s) (shape `[:, :]`), but 3 subscript(s) were given (types: "
         "`natural, natural, natural`).\n\nPossible fix: give the array at most one subscript per dimension.",
         1},
        {"tuple index out of range", tuple({integer(), flt()}), {int_lit(2)},
         "Could not match actual type `natural` with expected `literal natural number < 2` on an expression `2`", 2},
        {"tuple index not a literal", tuple({integer(), flt()}), {i},
         "Could not match actual type `natural` with expected `literal natural number < 2` on an expression `i`", 2},
        {"two tuple indices", tuple({integer(), flt()}), {i, j},
         "`2-ary subscript` is not supported for type `Tuple[int, float]`", 1},
        {"three keys for a pair key", total(tuple({nat(), nat()}), flt()), {int_lit(1), int_lit(2), int_lit(3)},
         "Could not match actual type `Tuple[natural, natural, natural]` with expected `Tuple[natural, natural]` on an "
         "expression `(1, 2, 3)`",
         2},
        {"stream", stream(nat()), {i},
         "An expression of type `Stream[natural]` cannot be subscripted.\n\nOnly tensors, jagged arrays, tuples, and "
         "dicts support subscripts.",
         1},
        {"stream of floats as indices", matrix, {var("f", stream(flt()))},
         "Could not match actual type `stream containing float` with expected `stream containing natural` on an "
         "expression `f`",
         2},
        {"axis of integers", tensor({given(integer())}, flt()), {i},
         "Invalid dimension: expected natural number not involving decision variables, but got `int`", 1},
        {"tuple as index", matrix, {ast::box(TExpr(TExpr::Tuple{{i, j}, with_type(tuple({nat(), nat()}))}))},
         "Could not match actual type `Tuple[natural, natural]` with expected `indexable type` on an expression `(i, j)`",
         2},
        {"element of a set of tensors, failing", element_of(var("ts", stream(matrix))), {i, j, i}, "", 2},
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
        const auto* outer = frames.back().get_if<frame::CheckSubscript>();
        ASSERT_NE(outer, nullptr);
        EXPECT_EQ(outer->body_type, c.body);
        EXPECT_EQ(outer->index_types.size(), c.subs.size());
    }
}

TEST_F(Subscripts, AxisChecks) {
    struct Case {
        const char* what;
        Dim dim;
        TExprBox sub;
        std::optional<AS> want;  // none: fails
    };
    const Case cases[] = {
        {"open dimension takes a natural", open_dim(), i, kSingle},
        {"colon on any dimension", given(flt()), colon(), kAll},
        {"bounded slice on a non-natural axis", given(integer()), slice_from(int_lit(1)), std::nullopt},
        {"value of type Slice", given(nat()), var("sl", slice()), kSlice},
        {"bottom lies below Slice", given(nat()), var("b", bottom()), kSlice},
        {"element of a set of naturals is an index", given(nat()), var("e", element_of(var("s", stream(nat())))),
         kSingle},
        {"element of a set of streams is a stream", given(nat()),
         var("e", element_of(var("ss", stream(stream(nat()))))), kStream},
    };
    env.types.emplace(Symbol("sl"), slice());
    env.types.emplace(Symbol("b"), bottom());
    env.types.emplace(Symbol("e"), element_of(var("s", stream(nat()))));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto r = check_axis_subscript(env, c.dim, c.sub, {});
        ASSERT_EQ(r.ok(), c.want.has_value()) << (r.ok() ? "" : r.error().error().message());
        if (c.want) {
            EXPECT_EQ(*r, *c.want);
        }
    }
}

}  // namespace
}  // namespace tovelin::typing::overload
