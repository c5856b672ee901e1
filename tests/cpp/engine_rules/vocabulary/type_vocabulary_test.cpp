// Sort tables and the sort of a field's declared type, in both vocabularies.
#include "engine_rules/vocabulary/type_vocabulary.h"

#include <gtest/gtest.h>

namespace tovelin::engine::type_vocabulary_test {
namespace {

constexpr Vocabulary D = Vocabulary::ConstraintDetection;
constexpr Vocabulary L = Vocabulary::Latex;

// Folds every outcome into one string so a table row can state it as a literal. A parse failure
// gets its own prefix, so a malformed field type cannot pass as a row that expects `(absent)`.
std::string sort_of(Vocabulary v, EngineType declaring, std::string_view field_type) {
    auto t = ast::parse_syntax_type(field_type);
    if (!t.ok()) return "parse error: " + t.error().message;
    // The declaring type supplies the meaning of `Self`: the same `Box<Self>` gives `Expr` inside
    // TVExpr and `Type` inside TVType.
    return type_vocabulary(v, declaration_of(declaring), *t).value_or("(absent)");
}

// For `Vec<Self>` declared in TVExpr, `Self` stands for a one-argument TVExpr, whose row gives
// `Expr`, and the surrounding Vec selects that type's list sort `Exprs`. A `Box` adds nothing to
// the result, so `Box<Self>` there is plain `Expr`.
TEST(TypeVocabulary, FieldTypesOfTheDeclarations) {
    // The rows with `Self` depend on `in`, and the extension rows depend on `v`: `Box<X::XFold>`
    // in TVExpr is `NoExt` for detection and `FoldRangeHint` for LaTeX. Neither can be dropped
    // from a row.
    struct Case {
        Vocabulary v;
        EngineType in;
        const char* field_type;
        const char* sort;
    };
    using enum EngineType;
    const Case cases[] = {
        {D, Var, "i64", "i64"},
        {D, Var, "usize", "i64"},
        {D, Var, "u64", "i64"},
        {D, Var, "bool", "bool"},
        {D, Var, "String", "String"},
        {D, Var, "Symbol", "String"},
        {D, Var, "f64", "f64"},
        {D, TVExpr, "F64WithFinF64Ops", "F64WithFinF64Ops"},
        {D, TVExpr, "Box<Self>", "Expr"},
        {D, TVType, "Box<Self>", "Type"},
        {D, TVExpr, "Vec<Self>", "Exprs"},
        {D, TVType, "Vec<Self>", "Types"},
        {D, ConstraintInstances, "Box<Self>", "ConstraintInstances"},
        {D, TVExpr, "Vec<Condition<X>>", "Conditions"},
        {D, TVExpr, "Vec<TVExprPair<X>>", "ExprPairs"},
        {D, TVType, "Vec<ArrayDim<X>>", "ArrayDims"},
        {D, TVType, "Vec<String>", "Strs"},
        {D, Variables, "Vec<TVExpr<ConstraintDetection>>", "Exprs"},
        {D, TVExpr, "Box<OptionalTVType<X>>", "OptionalType"},
        {D, TVExpr, "MathPrimOp", "PrimOp"},
        {D, TVExpr, "MathBinOp", "BinOp"},
        {D, TVExpr, "OverloadedFoldOp", "FoldOp"},
        {D, TVExpr, "Var", "Variable"},
        {D, Var, "Nonce", "Nonce"},
        {D, TVType, "ScalarKind", "ScalarKind"},
        {D, TVType, "Stage", "Stage"},
        {D, ConstraintHint, "ConstraintSources", "ConstraintSources"},
        {D, ConstraintInstances, "ConstraintInstance", "ConstraintInstance"},
        {D, ConstraintHint, "Variables", "Variables"},
        {D, TVExpr, "Box<X::XFold>", "NoExt"},
        {D, TVExpr, "Box<X::XSubscript>", "NoExt"},
        {D, TVExpr, "Box<X::XTVExpr>", "NoExt"},
        {D, Condition, "Box<X::XBelongTo>", "NoExt"},
        {L, TVExpr, "Box<X::XFold>", "FoldRangeHint"},
        {L, TVExpr, "Box<X::XSubscript>", "SubscriptStyles"},
        {L, TVExpr, "Box<X::XTVExpr>", "String"},
        {L, Condition, "Box<X::XBelongTo>", "SetKind"},
        {L, FoldRangeHint, "Vec<ArrayDim<X>>", "ArrayDims"},
        {L, TVExpr, "RawLaTeX", "String"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(sort_of(c.v, c.in, c.field_type), c.sort) << c.field_type;
    }
}

TEST(TypeVocabulary, EdgeCasesOfTheLookup) {
    struct Case {
        Vocabulary v;
        const char* field_type;
        const char* sort;
    };
    // A Vec is resolved through the type inside it, not through that type's sort. RawLaTeX has the
    // sort `String` in LaTeX, yet `Vec<RawLaTeX>` is absent instead of `Strs`, because the list
    // table is keyed by type and has no entry for RawLaTeX. `Vec<Symbol>` and `Vec<i64>` are
    // absent since those two come from the primitive table, not from a row.
    const Case cases[] = {
        // A row with an argument count needs exactly that many arguments.
        {D, "TVExpr", "(absent)"},
        {D, "TVExpr<A>", "Expr"},
        {D, "TVExpr<A, B>", "(absent)"},
        {D, "TVType", "(absent)"},
        {D, "TVType(A)", "(absent)"},
        // A row without a count ignores arguments and earlier segments.
        {D, "model::Stage", "Stage"},
        {D, "Stage<A>", "Stage"},
        {D, "X::XFold", "NoExt"},
        {D, "a::b::TVExpr<X>", "Expr"},
        // Inside Vec only rows count, and the row's type must have a list sort.
        {D, "Vec<Symbol>", "(absent)"},
        {D, "Vec<i64>", "(absent)"},
        {D, "Vec<Stage>", "(absent)"},
        {D, "Vec<X::XFold>", "(absent)"},
        {L, "Vec<RawLaTeX>", "(absent)"},
        {L, "Vec<X::XTVExpr>", "(absent)"},
        {L, "Vec<SubscriptStyle>", "SubscriptStyles"},
        {D, "Vec<SubscriptStyle>", "(absent)"},
        {D, "std::Vec<String>", "(absent)"},
        {D, "Vec<Vec<String>>", "(absent)"},
        {D, "Vec<'a>", "(absent)"},
        // Only Vec and OrderedFloat are containers.
        {D, "Option<TVExpr<X>>", "(absent)"},
        {D, "OrderedFloat<f64>", "f64"},
        {D, "OrderedFloat<Stage>", "Stage"},
        {D, "OrderedFloat<Vec<String>>", "(absent)"},
        {D, "(i64, i64)", "(absent)"},
        {D, "(i64)", "(absent)"},
        // Primitives are bare identifiers only.
        {D, "::i64", "(absent)"},
        {D, "i64<T>", "(absent)"},
        // The LaTeX vocabulary has none of the detection types.
        {L, "NoExt", "(absent)"},
        {L, "ConstraintHint", "(absent)"},
        {D, "SetKind", "(absent)"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(sort_of(c.v, EngineType::TVExpr, c.field_type), c.sort) << c.field_type;
    }
}

// strip_box_types and substitute_self edit a type in place. A lookup that applied such edits to
// its argument would change the caller's type, which this test rules out.
TEST(TypeVocabulary, TheFieldTypeIsLeftAsItWas) {
    auto t = ast::parse_syntax_type("Box<Vec<Box<Self>>>");
    ASSERT_TRUE(t.ok());
    ast::SyntaxType before = *t;
    // `Box<Vec<Box<Self>>>` loses its outer box and the one inside Vec, then `Self` becomes
    // TVExpr, which gives the list sort `Exprs`.
    EXPECT_EQ(type_vocabulary(D, declaration_of(EngineType::TVExpr), *t), "Exprs");
    EXPECT_EQ(*t, before);
}

TEST(SortTables, PrimitiveTableAndRows) {
    EXPECT_EQ(primitive_sort_name("usize"), "i64");
    EXPECT_EQ(primitive_sort_name("Symbol"), "String");
    EXPECT_EQ(primitive_sort_name("f64"), "f64");
    EXPECT_EQ(primitive_sort_name("F64WithFinF64Ops"), "F64WithFinF64Ops");
    EXPECT_FALSE(primitive_sort_name("u32").has_value());
    // The whole table is compared as one text, so adding, removing or reordering a row needs a
    // change here. `<1>` after a type is the argument count its row demands; rows without it
    // accept any arguments. The adjacent literals are joined as they stand, so the spaces at their
    // ends are part of the text.
    EXPECT_EQ(sort_name_table_text(D),
              "[Var => Variable, Comprehension<1> => Comprehension, Condition<1> => Condition, MathPrimOp => "
              "PrimOp, OverloadedFoldOp => FoldOp, MathBinOp => BinOp, String => String, TVType<1> => Type, "
              "OptionalTVType<1> => OptionalType, NoExt => NoExt, Nonce => Nonce, Idx => Idx, VarCantHappen => "
              "VarCantHappen, ConstraintDomain => ConstraintDomain, ConstraintSource => ConstraintSource, "
              "ConstraintSources => ConstraintSources, ConstraintInstance => ConstraintInstance, "
              "ConstraintInstances => ConstraintInstances, ConstraintHint => ConstraintHint, Variables => "
              "Variables, TVExpr<1> => Expr, TVExprPair<1> => ExprPair, ScalarKind => ScalarKind, Stage => Stage, "
              "ArrayDim<1> => ArrayDim, XBelongTo => NoExt, XTVExpr => NoExt, XSubscript => NoExt, XFold => NoExt]");
    // In this table the four extension rows lead to sorts with content, such as `XFold =>
    // FoldRangeHint`, where the detection table sends all four to `NoExt`.
    EXPECT_EQ(sort_name_table_text(L),
              "[Var => Variable, Comprehension<1> => Comprehension, Condition<1> => Condition, MathPrimOp => "
              "PrimOp, OverloadedFoldOp => FoldOp, MathBinOp => BinOp, SubscriptStyle => SubscriptStyle, String => "
              "String, TVType<1> => Type, OptionalTVType<1> => OptionalType, RawLaTeX => String, Nonce => Nonce, "
              "Idx => Idx, TVExpr<1> => Expr, TVExprPair<1> => ExprPair, SetKind => SetKind, ScalarKind => "
              "ScalarKind, Stage => Stage, ArrayDim<1> => ArrayDim, FoldRangeHint<1> => FoldRangeHint, XBelongTo "
              "=> SetKind, XTVExpr => String, XSubscript => SubscriptStyles, XFold => FoldRangeHint]");
}

TEST(SortTables, ListSortsInInsertionOrder) {
    using enum EngineType;
    using Lists = std::vector<std::pair<EngineType, std::string>>;
    // Compared as a sequence of pairs, so the order counts as well as the content. The extra
    // parentheses keep the macro from splitting the braced list at its commas.
    EXPECT_EQ(list_sort_names(D), (Lists{{Condition, "Conditions"},
                                         {String, "Strs"},
                                         {TVType, "Types"},
                                         {TVExpr, "Exprs"},
                                         {TVExprPair, "ExprPairs"},
                                         {ArrayDim, "ArrayDims"}}));
    // The same list with SubscriptStyle added in second place, which is why `Vec<SubscriptStyle>`
    // has a sort in LaTeX and none in detection.
    EXPECT_EQ(list_sort_names(L), (Lists{{Condition, "Conditions"},
                                         {SubscriptStyle, "SubscriptStyles"},
                                         {String, "Strs"},
                                         {TVType, "Types"},
                                         {TVExpr, "Exprs"},
                                         {TVExprPair, "ExprPairs"},
                                         {ArrayDim, "ArrayDims"}}));
}

}  // namespace
}  // namespace tovelin::engine::type_vocabulary_test
