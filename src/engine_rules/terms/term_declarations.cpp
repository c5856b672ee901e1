// engine_rules/terms/term_declarations.cpp - the declarations of the expression,
// condition, type, variable and operation terms.
#include "engine_rules/terms/declarations.h"
#include "engine_rules/terms/math_ops.h"

namespace tovelin::engine {
namespace {

using ast::ItemKind;
using ast::StaticMember;

// Attribute text shared by the TVExpr, Condition, TVExprPair and ArrayDim declarations, so an edit
// here reaches all four. TVType spells its own `test_eq()` without the bound and is not affected.
constexpr std::string_view kTestEqBound = "test_eq(bound(X: ZarnicExtension))";

// The field lists are plain text to the C++ compiler, so a misspelt type name still builds here.
// Self stands only inside Box or Vec, which keeps the recursive type finite; a new member that
// holds an expression has to do the same.
constexpr StaticMember kTVExprMembers[] = {
    {.name = "Var",
     .fields = "(Var)",
     .docs = " A node for (named) bound variables;\n corresponds to [`Expression::BVar`]s, but given a name.",
     .markers = "from"},
    {.name = "FVar",
     .fields = "(Symbol)",
     .docs = " A node for global free variables;\n corresnponds to [`Expression::FVar`]s."},
    {.name = "Scalar",
     .fields = "(F64WithFinF64Ops)",
     .docs = " A numeric literal.\n"
             "\n"
             " The payload sort restricts *arithmetic* to finite inputs and finite\n"
             " results while leaving every non-`NaN` `f64` value representable, so a rule that\n"
             " writes `(+ a b)` over scalar payloads cannot fold its way to an infinity.\n"
             " The payload sort is `F64WithFinF64Ops` (common/finite_float.h).",
     .markers = "from"},
    {.name = "Str", .fields = "(String)", .markers = "from"},
    {.name = "Bool", .fields = "(bool)", .markers = "from"},
    {.name = "Nothing"},
    {.name = "Tuple", .fields = "(Vec<Self>)"},
    {.name = "List", .fields = "(Vec<Self>)"},
    {.name = "Dict", .fields = "(Vec<TVExprPair<X>>)"},
    {.name = "SetComprehension", .fields = "{ term: Box<Self>, conditions: Vec<Condition<X>> }"},
    {.name = "Slice", .fields = "{ start: Box<Self>, end: Box<Self>, step: Box<Self> }"},
    {.name = "Call", .fields = "{ function: MathPrimOp, args: Vec<Self> }"},
    {.name = "Fold",
     .fields = "{ operator: OverloadedFoldOp, conditions: Vec<Condition<X>>, body: Box<Self>, ext: Box<X::XFold> }"},
    {.name = "TensorFold",
     .fields = "{ operator: OverloadedFoldOp, operand: Box<Self>, axis: Vec<Self>, ext: Box<X::XFold> }",
     .docs = " A tensor-like operand along specific axes (e.g. `a.sum(axis=1)`),"},
    {.name = "Bin", .fields = "{ lhs: Box<Self>, operator: MathBinOp, rhs: Box<Self> }"},
    {.name = "Lam", .fields = "{ pattern: Box<Self>, body: Box<Self>, type_hint: Box<OptionalTVType<X>> }"},
    {.name = "App", .fields = "{ function: Box<Self>, arg: Box<Self> }"},
    {.name = "Subscript", .fields = "{ base: Box<Self>, subscripts: Vec<Self>, ext: Box<X::XSubscript> }"},
    {.name = "Sig", .fields = "{ sig: Box<TVType<X>>, body: Box<Self> }"},
    {.name = "Ext", .fields = "(Box<X::XTVExpr>)"},
};

// Operands are held unboxed because the way back from TVExpr to Condition runs through
// `Vec<Condition<X>>`, which already breaks the size cycle. Let is the one member with a cost of
// its own, 100.
constexpr StaticMember kConditionMembers[] = {
    {.name = "Let",
     .fields = "{ lhs: TVExpr<X>, rhs: TVExpr<X> }",
     .zarnic = "cost(100)",
     .docs = " A let-statement: `let lhs = rhs`."},
    {.name = "BelongTo",
     .fields = "{ element: TVExpr<X>, set: TVExpr<X>, ext: Box<X::XBelongTo> }",
     .docs = " A membership test: `element in set`."},
    {.name = "SuchThat", .fields = "(TVExpr<X>)", .docs = " Other generic, boolean conditions."},
};

// Several names here, such as Bool, Tuple, Slice and Scalar, also occur in TVExpr; the
// declaration's `variant_format` keeps the constructors apart. TotalDict and PartialDict have
// identical fields, so only the constructor's name distinguishes them.
constexpr StaticMember kTVTypeMembers[] = {
    {.name = "Bool"},
    {.name = "String"},
    {.name = "LiteralString", .fields = "(Vec<String>)"},
    {.name = "CategoryLabel", .fields = "(String)"},
    {.name = "Scalar", .fields = "{ kind: ScalarKind, mode: Stage }"},
    {.name = "RangeNat", .fields = "(Box<TVExpr<X>>)"},
    {.name = "ElementOf", .fields = "(Box<TVExpr<X>>)"},
    {.name = "ArrayLike", .fields = "{ element: Box<Self>, shape: Vec<ArrayDim<X>>, jagged: bool }"},
    {.name = "TotalDict", .fields = "{ element: Box<Self>, keys: Box<Self> }"},
    {.name = "PartialDict", .fields = "{ element: Box<Self>, keys: Box<Self> }"},
    {.name = "Tuple", .fields = "(Vec<Self>)"},
    {.name = "Stream", .fields = "(Box<Self>)"},
    {.name = "Arrow", .fields = "{ domain: Box<Self>, codomain: Box<Self> }"},
    {.name = "Comparison", .fields = "{ lhs: Box<Self>, rhs: Box<Self> }"},
    {.name = "Bottom"},
    {.name = "Slice"},
    {.name = "Other", .fields = "(String)"},
};

// Fixed and AtMost hold a type, not an expression. They can hold it unboxed because TVType refers
// back to ArrayDim through the Vec in ArrayLike's shape.
constexpr StaticMember kArrayDimMembers[] = {
    {.name = "InferredFromData"},
    {.name = "Fixed", .fields = "(TVType<X>)"},
    {.name = "AtMost", .fields = "(TVType<X>)"},
};

constexpr StaticMember kOptionalTVTypeMembers[] = {{.name = "none"}, {.name = "some", .fields = "(TVType<X>)"}};

// Extraction takes a known range over the unknown one wherever both are equal.
constexpr StaticMember kFoldRangeHintMembers[] = {
    {.name = "none", .zarnic = "cost(1000)"},
    {.name = "some", .fields = "(Vec<ArrayDim<X>>)", .zarnic = "cost(0)"},
};

// Makes one array element per operation: LenAt becomes `{.name = "LenAt"},`. The trailing comma
// belongs to the macro because the list macro is expanded straight between the array's braces.
#define TOVELIN_PRIM_OP_MEMBER(op) {.name = #op},
// The members follow the operation list in math_ops.h in content and order, so an operation added
// there appears here without an edit.
constexpr StaticMember kMathPrimOpMembers[] = {TOVELIN_MATH_PRIM_OPS(TOVELIN_PRIM_OP_MEMBER)};
#undef TOVELIN_PRIM_OP_MEMBER
// Only the name is turned into a string. The cost is pasted as written, so each entry of the list
// must supply something that can initialise the `zarnic` text itself.
#define TOVELIN_BIN_OP_MEMBER(op, cost) {.name = #op, .zarnic = cost},
constexpr StaticMember kMathBinOpMembers[] = {TOVELIN_MATH_BIN_OPS(TOVELIN_BIN_OP_MEMBER)};
#undef TOVELIN_BIN_OP_MEMBER

}  // namespace

// A const object at namespace scope has internal linkage unless an extern declaration comes first,
// so a declaration added here also needs one in a header this file includes. The sort name Expr
// and `vec_repr = list` go with `ListSort<zarnic::Expr>` in term_codec.h, which encodes lists as
// NilExprs and ConsExprs; change them together.
const ast::StaticDeclaration kTVExprDeclaration{
    .kind = ItemKind::Enum,
    .name = "TVExpr",
    .generics = "X: ZarnicExtension",
    .zarnic = R"(custom_cost, universe, name = "Expr", vec_repr = list)",
    .members = kTVExprMembers,
    .docs = " Zarnic node representing Tovelin [`Expression`].\n"
            " We define separate AST from [`Expression`] because:\n"
            "\n"
            " 1. [`TVExpr`] is designed for zarnic interop.\n"
            "     + In particular, it DOES NOT use locally nameless representation,\n"
            "       and hence all the variables must be given unique names WITHOUT shadowing.\n"
            " 2. [`Expression`]s are too redundant\n"
            " 3. [`TVExpr`] must be converted easily to zarnic expressions for further optimizations for "
            "human-eyes or constraint detection.",
    .attributes = kTestEqBound,
};

// With `vec_repr = list`, the conditions of a fold or set comprehension form a cons chain, as
// lists of expressions do.
const ast::StaticDeclaration kConditionDeclaration{
    .kind = ItemKind::Enum,
    .name = "Condition",
    .generics = "X: ZarnicExtension",
    .zarnic = "vec_repr = list, custom_cost, universe",
    .members = kConditionMembers,
    .docs = " A condition that can appear as RHSs of comprehension or numeric folds.",
    .attributes = kTestEqBound,
};

// A struct has no variants, so its one field list stands on the declaration itself instead of in a
// member array. Dict holds these pairs in a Vec, here in the vector form and not as a cons chain.
const ast::StaticDeclaration kTVExprPairDeclaration{
    .kind = ItemKind::Struct,
    .name = "TVExprPair",
    .generics = "X: ZarnicExtension",
    .zarnic = R"(name = "ExprPair", vec_repr = vec)",
    .fields = "{ key: TVExpr<X>, value: TVExpr<X> }",
    .attributes = kTestEqBound,
};

// The braces in `variant_format` take the member's name: Bool becomes BoolTy and ArrayLike becomes
// ArrayLikeTy. Renaming a member therefore renames its constructor in the rule language.
const ast::StaticDeclaration kTVTypeDeclaration{
    .kind = ItemKind::Enum,
    .name = "TVType",
    .generics = "X: ZarnicExtension",
    .zarnic = R"(name = "Type", variant_format = "{}Ty", vec_repr = vec)",
    .members = kTVTypeMembers,
    .attributes = "test_eq()",
};

// The element type of ArrayLike's shape and of a known FoldRangeHint. Types used inside a Vec in
// these declarations state their `vec_repr`, and this one takes the vector form.
const ast::StaticDeclaration kArrayDimDeclaration{
    .kind = ItemKind::Enum,
    .name = "ArrayDim",
    .generics = "X: ZarnicExtension",
    .zarnic = "vec_repr = vec",
    .members = kArrayDimMembers,
    .attributes = kTestEqBound,
};

const ast::StaticDeclaration kOptionalTVTypeDeclaration{
    .kind = ItemKind::Option,
    .name = "OptionalTVType",
    .generics = "X: ZarnicExtension",
    .zarnic = R"(name = "OptionalType")",
    .members = kOptionalTVTypeMembers,
};

// The costs that steer extraction sit on the members, 1000 for none against 0 for some, so
// swapping or dropping them changes which hint is extracted.
const ast::StaticDeclaration kFoldRangeHintDeclaration{
    .kind = ItemKind::Option,
    .name = "FoldRangeHint",
    .generics = "X: ZarnicExtension",
    .members = kFoldRangeHintMembers,
};

// Has the same two parts as TVExpr's SetComprehension, but holds the term unboxed, since TVExpr
// does not contain this struct.
const ast::StaticDeclaration kComprehensionDeclaration{
    .kind = ItemKind::Struct,
    .name = "Comprehension",
    .generics = "X: ZarnicExtension",
    .fields = "{ term: TVExpr<X>, conditions: Vec<Condition<X>> }",
};

// The rule language knows this struct as Variable, while Var is also the TVExpr member that wraps
// it. The suffix is unsigned, and term_codec.h writes unsigned sizes as integer literals with the
// same 64-bit pattern, so values from 2^63 up show as negative numbers in terms.
const ast::StaticDeclaration kVarDeclaration{
    .kind = ItemKind::Struct,
    .name = "Var",
    .zarnic = R"(name = "Variable", custom_cost)",
    .fields = "{ name: Symbol, suffix: usize, nonce: Nonce }",
    .attributes = "getset(get_copy = \"pub\")",
};

const ast::StaticDeclaration kNonceDeclaration{
    .kind = ItemKind::Struct, .name = "Nonce", .fields = "(i64)", .attributes = "repr(transparent)"};

const ast::StaticDeclaration kIdxDeclaration{.kind = ItemKind::Struct, .name = "Idx", .fields = "(i64)"};

// A type without values: no variant, so no constructor.
const ast::StaticDeclaration kVarCantHappenDeclaration{.kind = ItemKind::Enum, .name = "VarCantHappen"};

// The P prefix has to agree with the MathPrimOp codec, which writes LenAt as (PLenAt). If only one
// side changes, encoded terms no longer match the declared constructors.
const ast::StaticDeclaration kMathPrimOpDeclaration{
    .kind = ItemKind::Enum,
    .name = "MathPrimOp",
    .zarnic = R"(variant_format = "P{}", name = "PrimOp")",
    .members = kMathPrimOpMembers,
};

// Works like the operations above with the prefix B, so Pow is (BPow). Here each member also
// carries its own cost text from the operation list.
const ast::StaticDeclaration kMathBinOpDeclaration{
    .kind = ItemKind::Enum,
    .name = "MathBinOp",
    .zarnic = R"(variant_format = "B{}", name = "BinOp")",
    .members = kMathBinOpMembers,
};

}  // namespace tovelin::engine
