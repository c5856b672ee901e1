// engine_rules/terms/detection_declarations.cpp - the declarations of the
// constraint-detection types: hints, constraint sources and domains, constraint
// instances and variable sets.
//
// `vec_repr = Vec` selects no list sort: none of these types is the element of
// a list in the engine.
#include "engine_rules/terms/declarations.h"

namespace tovelin::engine {
namespace {

using ast::ItemKind;
using ast::StaticMember;

// Field lists are plain strings in the declaration syntax, which the C++ compiler does not check:
// a misspelled type name still compiles and matters only once the declaration is read. The arrays
// have static storage, so the declarations below can refer to them for the whole run.
constexpr StaticMember kConstraintHintMembers[] = {
    {.name = "OneHot", .fields = "{ sources: ConstraintSources, binary_sum: Variables }"},
    {.name = "Sos1",
     .fields = "{ binary_var_source: ConstraintSources, big_m_source: ConstraintInstances, variables: Variables }"},
};

// The variants differ in payload: Single carries none, Family holds two single boxed terms, and
// Instantiated holds a list of subscripts.
constexpr StaticMember kConstraintDomainMembers[] = {
    {.name = "Single"},
    {.name = "Family",
     .fields = "{ domain: Box<TVExpr<ConstraintDetection>>, elements: Box<TVExpr<ConstraintDetection>> }"},
    {.name = "Instantiated", .fields = "{ subscripts: Vec<TVExpr<ConstraintDetection>> }"},
};

// Describes a tree with Instance and Empty as leaves. Self is boxed because a type cannot contain
// itself by value. Union takes exactly two children, so three instances need two nested Unions.
constexpr StaticMember kConstraintInstancesMembers[] = {
    {.name = "Instance", .fields = "{ instance: ConstraintInstance }"},
    {.name = "Union", .fields = "{ left: Box<Self>, right: Box<Self> }"},
    {.name = "Family", .fields = "{ conditions: Vec<Condition<ConstraintDetection>>, body: Box<Self> }"},
    {.name = "Empty"},
};

// Has the same tree form as the instances but no Empty variant, so each value contains at least
// one Var or Stream leaf. The list of conditions is called `condition` here and `conditions` in
// ConstraintInstances; the two names are not interchangeable.
constexpr StaticMember kVariablesMembers[] = {
    {.name = "Var",
     .fields = "{ var: Symbol, subs: Vec<TVExpr<ConstraintDetection>> }",
     .docs = " Single free (global) variable (with optional subscripts)."},
    {.name = "Family",
     .fields = "{ condition: Vec<Condition<ConstraintDetection>>, body: Box<Self> }",
     .docs = " Sum with bound variables; i.e. `Σ_i x[i]`"},
    {.name = "Stream",
     .fields = "{ body: Symbol }",
     .docs = " Sum as a fold over stream-like structure of global variable (e.g. x.sum())"},
    {.name = "Union", .fields = "{ left: Box<Self>, right: Box<Self> }", .docs = " Addition of two binary sums"},
};

// Shared by ConstraintSource and ConstraintInstance, so a change here alters the attributes of
// both.
constexpr std::string_view kAccessors = "getset(get = \"pub\")";

}  // namespace

// A namespace-level `const` is normally local to its source file. The `extern` declaration in the
// included header is what makes this and the following definitions visible to other files, so the
// include must stay.
const ast::StaticDeclaration kConstraintHintDeclaration{
    .kind = ItemKind::Enum, .name = "ConstraintHint", .members = kConstraintHintMembers};

const ast::StaticDeclaration kConstraintSourceDeclaration{
    .kind = ItemKind::Struct,
    .name = "ConstraintSource",
    .zarnic = "vec_repr = Vec",
    .fields = "{ name: String, domain: ConstraintDomain }",
    .attributes = kAccessors,
};

const ast::StaticDeclaration kConstraintDomainDeclaration{
    .kind = ItemKind::Enum,
    .name = "ConstraintDomain",
    .zarnic = "vec_repr = Vec",
    .members = kConstraintDomainMembers,
    .attributes = "test_eq(bound())",
};

const ast::StaticDeclaration kConstraintInstanceDeclaration{
    .kind = ItemKind::Struct,
    .name = "ConstraintInstance",
    .zarnic = "vec_repr = Vec",
    .fields = "{ name: String, subscripts: Vec<TVExpr<ConstraintDetection>> }",
    .attributes = kAccessors,
};

// ConstraintInstances and Variables both have variants named Family and Union, and the format
// keeps them apart: with the variant name put in the braces, Family becomes ConstrsFamily here and
// VarsFamily in Variables.
const ast::StaticDeclaration kConstraintInstancesDeclaration{
    .kind = ItemKind::Enum,
    .name = "ConstraintInstances",
    .zarnic = R"(vec_repr = Vec, variant_format = "Constrs{}")",
    .members = kConstraintInstancesMembers,
};

const ast::StaticDeclaration kVariablesDeclaration{
    .kind = ItemKind::Enum,
    .name = "Variables",
    .zarnic = R"(vec_repr = Vec, variant_format = "Vars{}")",
    .members = kVariablesMembers,
    .docs = " Represents a set (more precisely, a sequence) of free (global) variables.",
};

}  // namespace tovelin::engine
