/*
 * Checks how declared placeholders and decision variables turn into types, default shapes and
 * readable text. The helpers array and continuous build declarations from which the tests derive a
 * type or a printout, compared mostly as strings. Later tests cover the index names and arguments
 * used for variable bounds. Broken preconditions, such as asking a dictionary for a tensor type,
 * must surface as InternalError.
 */
#include "model/parameters/declarations.h"

#include <gtest/gtest.h>

#include "ast/print.h"
#include "common/internal_error.h"
#include "support/tree_builders.h"
#include "typing/typed_node.h"

namespace tovelin::model::declarations_test {
namespace {

using namespace ::tovelin::trees;
using ast::ScalarKind;

PlaceholderDType scalar_dtype(ScalarKind k) { return {PlaceholderDType::Scalar{k}}; }

// The dimension count and the shape are set independently, so a test can make them disagree. A
// shape of nullopt means that no axis lengths were declared.
Placeholder array(uint64_t ndim, bool jagged, std::optional<std::vector<std::optional<TExprBox>>> shape,
                  PlaceholderDType dtype = scalar_dtype(ScalarKind::Float)) {
    return Placeholder{Symbol("A"), PlaceholderRepr{PlaceholderRepr::Array{ast::located(ndim), std::move(shape), jagged}},
                       std::move(dtype), {}, {}};
}

TEST(Placeholder, DeclaredTypes) {
    // A real span is needed here so that the comparison of spans further down has a known position
    // to look for.
    auto N = typed_var("N", t_nat(), ast::SourceSpan::real({"m.py", {2, 0}, {2, 1}}));
    PlaceholderDType tuple{PlaceholderDType::Tuple{{scalar_dtype(ScalarKind::Integer),
                                                    PlaceholderDType{PlaceholderDType::CategoryLabel{Symbol("I")}}}}};
    struct Case {
        Placeholder p;
        const char* type;
    };
    // With zero dimensions the type is the bare element type, not an array. In the fourth case the
    // count says 5 but the shape has two entries, and the type gets two axes: a given shape
    // decides over the count.
    const Case cases[] = {
        {array(0, false, std::nullopt), "float"},
        {array(2, false, std::nullopt), "Array[:, :; float]"},
        {array(3, true, std::nullopt), "JaggedArray[:, :, :; float]"},
        {array(5, false, {{N, std::nullopt}}), "Array[N, :; float]"},
        {array(0, false, std::nullopt, tuple), "Tuple[int, CategoryLabel(\"I\")]"},
        {array(0, false, std::nullopt, PlaceholderDType{PlaceholderDType::RangeNat{N}}), "N"},
    };
    for (const Case& c : cases) EXPECT_EQ(ast::to_string(c.p.to_type()), c.type);

    // An axis expression keeps its span in the type.
    auto [jagged, spec] = array(2, false, {{N, std::nullopt}}).tensor_type();
    EXPECT_FALSE(jagged);
    EXPECT_EQ(std::get<ast::Specified<ast::TypedPhase>>(spec.shape[0]).type->source_span, N->source_span);

    Placeholder dict{Symbol("D"),
                     PlaceholderRepr{PlaceholderRepr::TotalDict{TotalKeySpec{TotalKeySpec::Type{
                         KeyTypeSpec<TotalKeyType>{KeyTypeSpec<TotalKeyType>::Prim{TotalKeyType{TotalKeyType::CategoryLabel{Symbol("I")}}}}}}}},
                     scalar_dtype(ScalarKind::Float), {}, {}};
    TType dict_type = dict.to_type();
    const auto* total = dict_type.get_if<TType::TotalDict>();
    ASSERT_NE(total, nullptr);
    EXPECT_EQ(ast::to_string(total->key->inner), "CategoryLabel(\"I\")");
    EXPECT_EQ(ast::to_string(total->value->inner), "float");
    try {
        (void)dict.tensor_type();
        // FAIL returns from the test and does not throw, so the handler below sees only what
        // tensor_type raised.
        FAIL();
    } catch (const InternalError& e) {
        EXPECT_STREQ(e.what(), "TensorLike conversion called on Dict placeholder");
    }
}

TEST(Placeholder, DefaultShapeExpressions) {
    EXPECT_TRUE(array(0, false, std::nullopt).default_shape_expressions().empty());
    // Each axis of a dense array can be measured, so axis 1 of A defaults to A.len_at(1), already
    // typed as natural.
    auto two = array(2, false, std::nullopt).default_shape_expressions();
    ASSERT_EQ(two.size(), 2u);
    ASSERT_TRUE(two[1].has_value());
    EXPECT_EQ(ast::to_string(*two[1]), "A.len_at(1)");
    EXPECT_EQ(ast::to_string(typing::type_annotation((*two[1])->inner)), "natural");
    // In a jagged array only the outermost length is one number. Inner rows may differ in length,
    // so axes 1 and 2 have no default expression but still keep their places in the result.
    auto jagged = array(3, true, std::nullopt).default_shape_expressions();
    ASSERT_EQ(jagged.size(), 3u);
    EXPECT_TRUE(jagged[0].has_value());
    EXPECT_FALSE(jagged[1].has_value());
    EXPECT_FALSE(jagged[2].has_value());
}

// An empty shape vector makes a scalar variable. The bounds are plain scalar expressions named lb
// and ub, so they are easy to find in the printed text.
DecisionVariable continuous(std::vector<TExprBox> shape) {
    return DecisionVariable{Symbol("x"), DecisionVarRepr{DecisionVarRepr::Array{{std::move(shape), {}}}},
                            DecisionVarKind::Continuous, {DecisionVarBound::Kind::Scalar, typed_var("lb", t_nat())},
                            {DecisionVarBound::Kind::Scalar, typed_var("ub", t_nat())}, {}, {}};
}

TEST(DecisionVariable, TextForm) {
    DecisionVariable v = continuous({typed_var("N", t_nat()), typed_var("M", t_nat())});
    // Each field is followed by ", ", the last one included, which leaves the separator before the
    // closing parenthesis. Axes are joined the same way, so "shape=N, M" is one field.
    EXPECT_EQ(format_decision_variable(v),
              "DecisionVariable(name=x, kind=CONTINUOUS, shape=N, M, lower_bound=lb, upper_bound=ub, )");
    // A scalar still prints an empty "shape=" field, while latex and description appear only when
    // they are set.
    DecisionVariable s = continuous({});
    s.kind = DecisionVarKind::SemiContinuous;
    s.description = "d";
    s.custom_latex = "\\chi";
    EXPECT_EQ(format_decision_variable(s), "DecisionVariable(name=x, kind=SEMI_CONTINUOUS, shape=, lower_bound=lb, "
                                           "upper_bound=ub, latex=\\chi, description=d, )");
    // With a dictionary representation the "keys=" field takes the place of "shape=". Both
    // optional fields are reset so that the expected text shows this change alone.
    s.repr.repr = DecisionVarRepr::Dict{TotalKeySpec{TotalKeySpec::Type{KeyTypeSpec<TotalKeyType>{
        KeyTypeSpec<TotalKeyType>::Prim{TotalKeyType{TotalKeyType::CategoryLabel{Symbol("I")}}}}}}};
    s.description.reset();
    s.custom_latex.reset();
    EXPECT_EQ(format_decision_variable(s),
              "DecisionVariable(name=x, kind=SEMI_CONTINUOUS, keys=CategoryLabel(I), lower_bound=lb, upper_bound=ub, )");
}

TEST(DecisionVariable, DeclaredTypes) {
    DecisionVariable v = continuous({typed_var("N", t_nat()), typed_var("M", t_nat())});
    EXPECT_EQ(ast::to_string(v.to_type()), "Array[N, M; float!]");
    DecisionVariable s = continuous({});
    // Semi-integer and semi-continuous variables take the same type as their plain number kind,
    // int or float. Decision variable types carry a "!", which the placeholder types above lack.
    for (auto [kind, text] : {std::pair{DecisionVarKind::Binary, "binary!"}, std::pair{DecisionVarKind::SemiInteger, "int!"},
                              std::pair{DecisionVarKind::SemiContinuous, "float!"}}) {
        s.kind = kind;
        EXPECT_EQ(ast::to_string(s.to_type()), text);
    }
}

TEST(DecisionVariable, IndexNamesForBounds) {
    // A given name replaces only the name of the default at its position; the other two members
    // stay. Here "t" replaces "j", while "i" and "k" survive because their entries are nullopt.
    std::vector<IndexName> defaults{{false, 0, "i"}, {false, 0, "j"}, {true, 1, "k"}};
    auto merged = merge_index_names({std::nullopt, std::string("t"), std::nullopt}, defaults);
    EXPECT_EQ(merged, (std::vector<IndexName>{{false, 0, "i"}, {false, 0, "t"}, {true, 1, "k"}}));
    // Two names against one default cannot be paired up, so differing lengths are an internal
    // error.
    EXPECT_THROW(merge_index_names({std::nullopt, std::nullopt}, {defaults[0]}), InternalError);

    // Two names meet three types, so the last argument gets a name made from its position,
    // "__dangling_2", and keeps its own type, float!.
    auto args = bound_function_arguments({Symbol("i"), Symbol("j")},
                                         {ast::type_box(t_nat()), ast::type_box(t_nat()), ast::type_box(t_dyn())}, 3);
    ASSERT_EQ(args.size(), 3u);
    EXPECT_EQ(ast::to_string(args[2]), "__dangling_2");
    EXPECT_EQ(ast::to_string(typing::type_annotation(args[2]->inner)), "float!");
}

TEST(CategoryLabel, Text) {
    // Only the name is printed, although a description and a latex form are also set.
    EXPECT_EQ(category_label_text(CategoryLabel{Symbol("colors"), "d", "\\mathcal{C}"}), "CategoryLabel(name=colors)");
}

}  // namespace
}  // namespace tovelin::model::declarations_test
