// Inference of streams, array enumerations, folds and generated containers.
#include <gtest/gtest.h>

#include "ast/print.h"
#include "typing/infer.h"
#include "support/tree_builders.h"
#include "typing/typed_node.h"

namespace tovelin::typing::infer_streams_test {
namespace {

using namespace ::tovelin::trees;
using ast::OverloadedFoldOp;

// One variable for each kind of collection or count the tests iterate over. `b`, `dn` and `db`
// vary the kind and stage of a scalar count. `SA` and `SAA` are streams of arrays, the second with
// arrays nested in its elements, which separates folds that work element by element from those
// that cannot.
TypingEnv collection_env() {
    TypingEnv env;
    env.types.emplace(Symbol("n"), t_nat());
    env.types.emplace(Symbol("m"), t_nat());
    env.types.emplace(Symbol("x"), t_float());
    env.types.emplace(Symbol("b"), t_scalar(ast::Stage::Static, ast::ScalarKind::Binary));
    env.types.emplace(Symbol("dn"), t_scalar(ast::Stage::Dynamic, ast::ScalarKind::Natural));
    env.types.emplace(Symbol("db"), t_scalar(ast::Stage::Dynamic, ast::ScalarKind::Binary));
    env.types.emplace(Symbol("A"), t_tensor({2, 3}, t_float()));
    env.types.emplace(Symbol("V"), t_tensor({4}, t_float()));
    env.types.emplace(Symbol("J"), t_jagged({2, 3}, t_float()));
    env.types.emplace(Symbol("S"), t_stream(t_literal({"u", "v"})));
    env.types.emplace(Symbol("SA"), t_stream(t_tensor({2}, t_float())));
    env.types.emplace(Symbol("SAA"), t_stream(t_tensor({2}, t_tensor({2}, t_float()))));
    env.types.emplace(Symbol("D"), t_total(t_literal({"u", "v"}), t_int()));
    env.types.emplace(Symbol("P"), t_partial(t_int(), t_float()));
    env.types.emplace(Symbol("pairs"), t_stream(t_tuple({t_int(), t_int()})));
    env.types.emplace(Symbol("floats"), t_stream(t_float()));
    // The range type of `r` needs a typed `n` as its bound. It is inferred against a copy, apart
    // from the environment still being filled, and `n` must be declared before the copy is made.
    TypingEnv bound_env = env;
    env.types.emplace(Symbol("r"), TType(TType::RangeNat{*infer(bound_env, var("n"))}));
    return env;
}

// `type` is the printed form of the annotation expected on the inferred root node.
struct TypeCase {
    const char* name;
    UExprBox expr;
    std::string type;
};

// Returns nothing because a fatal gtest assertion needs a void function. Such an assertion leaves
// this helper, not the calling test, and skips the remaining cases of the table.
void expect_types(const std::vector<TypeCase>& cases) {
    for (const auto& c : cases) {
        TypingEnv env = collection_env();
        auto r = infer(env, c.expr);
        ASSERT_TRUE(r.ok()) << c.name << ": " << r.error().error().message();
        EXPECT_EQ(type_text(type_annotation(*r)), c.type) << c.name;
    }
}

// What a collection yields depends on its kind. A count `n` yields naturals, an array its scalar
// elements rather than its rows, a dictionary its values, and a tuple the product of its
// components. `enumerate` pairs each element with a natural. `roll` moves elements without
// changing the shape, so it returns the array type itself and not a stream.
TEST(InferCollections, StreamsOfEachIterableKind) {
    expect_types({
        {"natural", to_stream(var("n")), "Stream[natural]"},
        {"binary counts as natural", to_stream(var("b")), "Stream[natural]"},
        {"array elements", to_stream(var("A")), "Stream[float]"},
        {"dictionary values", to_stream(var("D")), "Stream[int]"},
        {"product of a tuple", to_stream(tuple({var("n"), var("S")})),
         "Stream[Tuple[natural, Literal[\"u\", \"v\"]]]"},
        {"unique", unique(var("S")), "Stream[Literal[\"u\", \"v\"]]"},
        {"enumerate", enumerate(var("S")), "Stream[Tuple[natural, Literal[\"u\", \"v\"]]]"},
        {"filter of an array", filter(lam("v", sig(blit(true), ut(UType::Bool{}))), var("A")), "Stream[float]"},
        {"roll keeps the type", roll(var("A"), lit(-1), 1), "Array[2, 3; float]"},
    });
}

// Mapping replaces the element type and keeps the shape or the keys: `1` over a jagged `[2, 3]`
// array gives `JaggedArray[2, 3; binary]`. A plain count has no container to keep, so the result
// is a stream. The flat map joins the inner streams, so it gives a stream of labels and not a
// stream of streams.
TEST(InferCollections, MapsKeepTheirCollectionKind) {
    expect_types({
        {"tensor", map(lam("v", bvar(0)), var("A")), "Array[2, 3; float]"},
        {"jagged", map(lam("v", lit(1)), var("J")), "JaggedArray[2, 3; binary]"},
        {"total dict", map(lam("v", flit(0.5)), var("D")), "TotalDict[Literal[\"u\", \"v\"]; float]"},
        {"partial dict", map(lam("v", lit(2)), var("P")), "PartialDict[int; natural]"},
        {"naturals below n", map(lam("i", bvar(0)), var("n")), "Stream[natural]"},
        {"flat map", flat_map(lam("i", var("S")), var("n")), "Stream[Literal[\"u\", \"v\"]]"},
    });
}

// `rows` splits off the first dimension: shape `[2, 3]` becomes two rows of three, and the rows of
// a vector are its scalars. `indices` gives plain numbers for a vector but tuples from rank two
// on. `ndenumerate` uses a tuple even for a vector, hence `Tuple[4]` with one component.
TEST(InferCollections, ArrayEnumerations) {
    expect_types({
        {"rows of a matrix", rows(var("A")), "Array[2; Array[3; float]]"},
        {"rows of a vector", rows(var("V")), "Array[4; float]"},
        {"rows of a jagged array are a tensor", rows(var("J")), "Array[2; JaggedArray[3; float]]"},
        {"indices of a vector", indices(var("V")), "Stream[4]"},
        {"indices of a matrix", indices(var("A")), "Stream[Tuple[2, 3]]"},
        {"ndenumerate of a vector", ndenumerate(var("V")), "Array[4; Tuple[Tuple[4], float]]"},
    });
}

// The result must be wide enough for the folded value. Two binaries can add up to 2, so their sum
// is `natural`, while their maximum stays `binary`. Folding along axes removes them: axis 0 of
// `[2, 3]` leaves `[3]`, and `{1, 0}` leaves a scalar whatever the order. A missing axis list
// folds everything, whereas an empty one folds nothing and keeps the array type.
TEST(InferCollections, Folds) {
    expect_types({
        {"sum of binaries is natural", fold(OverloadedFoldOp::Sum, list({var("b"), var("b")})), "natural"},
        {"max of binaries stays binary", fold(OverloadedFoldOp::Max, list({var("b"), var("b")})), "binary"},
        {"sum over a mapped natural set", fold(OverloadedFoldOp::Sum, map(lam("i", bvar(0)), var("n"))), "natural"},
        {"sum over a range keeps the range", fold(OverloadedFoldOp::Sum, var("r")), "n"},
        {"sum over a set of arrays is element-wise", fold(OverloadedFoldOp::Sum, var("SA")), "Array[2; float]"},
        {"min over a set of arrays", fold(OverloadedFoldOp::Min, var("SA")), "Array[2; float]"},
        {"full tensor fold", fold_axes(OverloadedFoldOp::Sum, var("A"), std::nullopt), "float"},
        {"fold along axis 0", fold_axes(OverloadedFoldOp::Sum, var("A"), std::vector<uint64_t>{0}), "Array[3; float]"},
        {"fold along every axis", fold_axes(OverloadedFoldOp::Prod, var("A"), std::vector<uint64_t>{1, 0}), "float"},
        {"fold along no axis", fold_axes(OverloadedFoldOp::Sum, var("A"), std::vector<uint64_t>{}),
         "Array[2, 3; float]"},
        {"full fold of a jagged array", fold_axes(OverloadedFoldOp::Max, var("J"), std::nullopt), "float"},
    });
}

// `frames` holds the context from the innermost step outwards, without the two outermost frames,
// which the test cuts off before comparing.
struct ErrorCase {
    const char* name;
    UExprBox expr;
    std::string message;
    std::vector<std::string> frames;
};

// An empty frame list means that the error is raised by the node itself, with no resolver step in
// between. Where a collection is nested, the part at fault comes first: for the tuple `(n, x)` the
// frame for `float` precedes the one for the whole tuple.
TEST(InferCollections, Errors) {
    using Op = OverloadedFoldOp;
    // Some inputs break two rules at once and fix which is reported. The axes `{3, 3}` are both
    // out of range and repeated, and the range error must win; `{0, 0}` is in range, so there the
    // repetition is reported. A dynamic count is refused both as a stream and inside a fold, with
    // an outer frame naming the fold in the second case.
    const std::vector<ErrorCase> cases = {
        {"unique of a float", unique(var("x")), "`iteration as a set` is not supported for type `float`",
         {"checking if type `float` can be folded"}},
        {"tuple with a float component", to_stream(tuple({var("n"), var("x")})),
         "`iteration as a set` is not supported for type `float`",
         {"checking if type `float` can be folded", "checking if type `Tuple[natural, float]` can be folded"}},
        {"enumerate of a float", enumerate(var("x")), "`enumerate` is not supported for type `float`",
         {"checking if type `float` supports `enumerate` operation"}},
        {"roll of a jagged array", roll(var("J"), lit(1), std::nullopt),
         "Could not match actual type `JaggedArray[2, 3; float]` with expected `tensor` on an expression `J`", {}},
        {"roll along a missing axis", roll(var("A"), lit(1), 2), "Invalid axis 2: the array has only 2 dimension(s)", {}},
        {"map over a tuple", map(lam("v", bvar(0)), tuple({var("n")})),
         "`element-wise mapping` is not supported for type `Tuple[natural]`", {}},
        {"map over a dynamic natural", map(lam("v", bvar(0)), var("dn")),
         "`element-wise mapping` is not supported for type `natural!`", {}},
        // A count that depends on decision variables cannot be counted out when compiling.
        {"dynamic natural as a set", to_stream(var("dn")), "`iteration as a set` is not supported for type `natural!`",
         {"checking if type `natural!` can be folded"}},
        {"sum over a dynamic binary", fold(Op::Sum, var("db")), "`iteration as a set` is not supported for type `binary!`",
         {"checking if type `binary!` can be folded", "checking if type `binary!` is reducible with `sum`"}},
        {"max over a dynamic natural", fold(Op::Max, var("dn")), "`iteration as a set` is not supported for type `natural!`",
         {"checking if type `natural!` can be folded", "checking if type `natural!` is reducible with `max`"}},
        {"tuple with a dynamic natural component", to_stream(tuple({var("dn"), var("S")})),
         "`iteration as a set` is not supported for type `natural!`",
         {"checking if type `natural!` can be folded",
          "checking if type `Tuple[natural!, Stream[Literal[\"u\", \"v\"]]]` can be folded"}},
        {"map of a number", map(lit(3), var("A")),
         "Expected a function, but got an expression of type `natural` applied to argument(s) of type `float`.\n\n"
         "Possible fix: pass a function (e.g. a lambda), or remove the extra argument(s).",
         {"inferring the result type of `natural` applied to argument types `float`",
          "inferring the type of expression `3` under application with argument types `float`",
          "checking if the type of expression `3` is a function with domain `float`"}},
        {"map with a narrower domain", map(lam("v", bvar(0), u_int()), var("A")),
         "Could not match actual type `float` with expected `int`",
         {"inferring the type of expression `lambda (v: int): v` under application with argument types `float`",
          "checking if the type of expression `lambda (v: int): v` is a function with domain `float`"}},
        {"flat map returning floats", flat_map(lam("i", var("x")), var("n")),
         "`iteration as a set` is not supported for type `float`", {"checking if type `float` can be folded"}},
        {"rows of a stream", rows(var("S")), "`rows` is not supported for type `Stream[Literal[\"u\", \"v\"]]`",
         {"checking if type `Stream[Literal[\"u\", \"v\"]]` of expression `S` supports `rows` operation"}},
        {"indices of a scalar", indices(var("x")), "`indices` is not supported for type `float`",
         {"checking if type `float` of expression `x` supports `indices` operation"}},
        {"ndenumerate of a dict", ndenumerate(var("D")),
         "`ndenumerate` is not supported for type `TotalDict[Literal[\"u\", \"v\"]; int]`",
         {"checking if type `TotalDict[Literal[\"u\", \"v\"]; int]` supports `ndenumerate` operation"}},
        {"sum of strings", fold(Op::Sum, var("S")),
         "`additive or multiplicative unit` is not supported for type `Literal[\"u\", \"v\"]`",
         {"checking if type `Literal[\"u\", \"v\"]` can be reduced with `sum`",
          "checking if type `Stream[Literal[\"u\", \"v\"]]` is reducible with `sum`"}},
        {"min over arrays of arrays: one monoid frame", fold(Op::Min, var("SAA")),
         "`min of non-scalar elements` is not supported for type `Array[2; Array[2; float]]`",
         {"checking if type `Array[2; Array[2; float]]` can be reduced with `min`",
          "checking if type `Stream[Array[2; Array[2; float]]]` is reducible with `min`"}},
        {"duplicate axis", fold_axes(Op::Sum, var("A"), std::vector<uint64_t>{0, 0}),
         "Axis 0 is specified more than once", {"checking if type `Array[2, 3; float]` can be folded with `sum` along axis `0, 0`"}},
        {"axis beyond the rank is checked first", fold_axes(Op::Sum, var("A"), std::vector<uint64_t>{3, 3}),
         "Invalid axis 3: the array has only 2 dimension(s)",
         {"checking if type `Array[2, 3; float]` can be folded with `sum` along axis `3, 3`"}},
        {"jagged array along an axis", fold_axes(Op::Sum, var("J"), std::vector<uint64_t>{0}),
         "`sum along an axis` is not supported for type `JaggedArray[2, 3; float]`",
         {"checking if type `JaggedArray[2, 3; float]` can be folded with `sum` along axis `0`"}},
        {"tensor fold of a scalar", fold_axes(Op::Prod, var("x"), std::nullopt),
         "`prod` is not supported for type `float`", {"checking if type `float` can be folded with `prod`"}},
        {"generated array of a float length", gen_array(lam("i", bvar(0)), {var("x")}),
         "Could not match actual type `float` with expected `natural` on an expression `x`", {}},
        {"generated dict over floats", gen_dict(var("floats"), lam("k", lit(1))),
         "Could not match actual type `stream containing float` with expected `category label, natural number or "
         "tuple of integers` on an expression `floats`",
         {}},
        {"generated dict over a bool", gen_dict(blit(true), lam("k", lit(1))),
         "`iteration as a set` is not supported for type `bool`", {"checking if type `bool` can be folded"}},
    };
    // Every case gets a new environment, so a failed inference cannot influence the next one.
    for (const auto& c : cases) {
        TypingEnv env = collection_env();
        auto r = infer(env, c.expr);
        ASSERT_FALSE(r.ok()) << c.name;
        EXPECT_EQ(r.error().error().message(), c.message) << c.name;
        // The last two frames are always the node's own `Infer` frames.
        std::vector<std::string> frames = frame_texts(r.error());
        // Needed before the subtraction below: sizes are unsigned, so with fewer than two frames
        // the new length would wrap around to a huge number.
        ASSERT_GE(frames.size(), 2u) << c.name;
        // Frames run from the inside out, so shortening the list drops the outermost ones and
        // leaves what the resolvers added.
        frames.resize(frames.size() - 2);
        EXPECT_EQ(frames, c.frames) << c.name;
    }
}

// The collection is what cannot be iterated here, a bool, yet the reported location must be that
// of the predicate.
TEST(InferCollections, FilterConversionErrorsPointAtThePredicate) {
    TypingEnv env = collection_env();
    // The predicate is given a span of its own so that its location can be recognised in the
    // error. The empty type hint is passed just to reach the span parameter.
    UExprBox predicate = lam("v", blit(true), std::nullopt, span(4));
    auto r = infer(env, filter(predicate, blit(false)));
    ASSERT_FALSE(r.ok());
    // The location is a field of this error kind. `get_if` returns null for another kind, so the
    // assertion has to come before the field is read.
    const auto* e = r.error().error().get_if<te::InstanceNotFound>();
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->loc, span(4));
}

// The spec stored in the dictionary describes the result, not the input. Mapping `v` to `1` over a
// float array must store `binary` as the element type; `float` here would mean the spec of `A` had
// been kept.
TEST(InferCollections, MapDictionaryHoldsTheResultSpec) {
    TypingEnv env = collection_env();
    auto r = infer(env, map(lam("v", lit(1)), var("A")));
    ASSERT_TRUE(r.ok());
    const auto& dict = *(*r)->inner.get_if<TExpr::Map>()->ext.dictionary;
    // `std::get` throws if the dictionary holds another alternative, so choosing a different
    // instance for an array fails the test at this point.
    const auto& like = std::get<ast::MapDict::TensorLike>(dict.dict).spec;
    const auto& spec = std::get<ast::TensorSpec<ast::TypedPhase>>(like.spec);
    EXPECT_EQ(type_text(spec.element->inner), "binary");
}

// The variable of a generator has the range it runs over as its type, and a range prints as its
// bound. `i` below `n` gives `Array[n; n]`: length `n` with elements below `n`. In the
// two-dimensional case the body returns the second variable, so the element type is `m`. Keys
// below 2 are 0 and 1, which is why that key type reads `binary`. Streams become `ElementOf` keys,
// and the body over `pairs` returns the first component, an `int`.
TEST(InferCollections, GeneratedContainers) {
    expect_types({
        {"one dimension", gen_array(lam("i", bvar(0)), {var("n")}), "Array[n; n]"},
        {"two dimensions", gen_array(lam2("i", "j", bvar(0, 1)), {var("n"), var("m")}), "Array[n, m; m]"},
        {"dict over naturals below n", gen_dict(var("n"), lam("k", flit(1.0))), "TotalDict[n; float]"},
        {"dict over two keys", gen_dict(lit(2), lam("k", flit(1.0))), "TotalDict[binary; float]"},
        {"dict over labels", gen_dict(var("S"), lam("k", lit(3))), "TotalDict[ElementOf[stream(S)]; natural]"},
        {"dict over pairs", gen_dict(var("pairs"), lam2("i", "j", bvar(0, 0))), "TotalDict[ElementOf[stream(pairs)]; int]"},
    });
}

}  // namespace
}  // namespace tovelin::typing::infer_streams_test
