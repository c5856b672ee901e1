// Composition of the annotation texts of the type-stub records.
#include <gtest/gtest.h>

#include <string>

#include "python/stub_types/api_type_texts.h"
#include "python/stub_types/stub_type_info.h"

namespace tovelin::python::stubs::stub_type_info_test {
namespace {

using Refs = std::map<std::string, std::string>;
using Imports = std::set<std::string>;

// Checks the records that describe Python annotations for type stubs; each holds a text, an
// optional defining module, the modules to import and the types it refers to. The tests follow the
// way such records are composed: leaves for classes, builtins and bare names first, then unions
// and wrappers, then the long texts built from them. Composing concatenates texts in order and
// merges the import sets, and the results checked here have no defining module. Most of the later
// tests look only at the text, and for the longest ones only at its start, end and selected parts.
struct ClassCase {
    const char* name;
    const char* module;
    const char* text;
};

TEST(StubTypeInfoTest, ClassTextsNameTheLastComponentOfTheirModule) {
    const ClassCase cases[] = {
        {"Expression", "tovelin._tovelin._core", "_core.Expression"},
        {"Type", "tovelin._tovelin", "_tovelin.Type"},
        {"Thing", "nodots", "nodots.Thing"},
        {"Problem", "", "Problem"},  // the module being described
    };
    for (const ClassCase& c : cases) {
        SCOPED_TRACE(c.text);
        const StubTypeInfo info = stub_type_info_class(c.name, c.module);
        EXPECT_EQ(info.text, c.text);
        // Only the text shortens the module. For `_core.Expression` the import, the reference and
        // the defining module all keep the full `tovelin._tovelin._core`.
        EXPECT_EQ(info.imports, Imports{c.module});
        EXPECT_EQ(info.type_references, (Refs{{c.name, c.module}}));
        EXPECT_EQ(info.defining_module, std::string(c.module));
    }
}

TEST(StubTypeInfoTest, LeavesAndBuiltins) {
    // The braces list text, defining module, imports and type references in that order. A bare
    // name is written as it stands and asks for no import, unlike `builtins.int` below.
    EXPECT_EQ(stub_type_info_bare("type"), (StubTypeInfo{"type", std::nullopt, {}, {}}));
    EXPECT_EQ(stub_type_info_bare("tuple").imports, Imports{});
    EXPECT_EQ(stub_type_int(), (StubTypeInfo{"builtins.int", std::nullopt, {"builtins"}, {}}));
    EXPECT_EQ(stub_type_float().text, "builtins.float");
    EXPECT_EQ(stub_type_str().text, "builtins.str");
    EXPECT_EQ(stub_type_info_any(), (StubTypeInfo{"typing.Any", std::nullopt, {"typing"}, {}}));
}

TEST(StubTypeInfoTest, UnionsKeepEveryMemberInOrder) {
    // Equal members are not merged, so the text repeats them; only the imports, being a set,
    // collapse.
    const StubTypeInfo twice = join_stub_type_union(stub_type_int(), stub_type_int());
    EXPECT_EQ(twice.text, "builtins.int | builtins.int");
    const StubTypeInfo left = join_stub_type_union(expression_type(), stub_type_int());
    const StubTypeInfo right = join_stub_type_union(stub_type_info_bare("None"), stub_type_str());
    // Joining two unions gives one flat list without brackets, the left side's members before the
    // right side's.
    const StubTypeInfo both = join_stub_type_union(left, right);
    EXPECT_EQ(both.text, "_core.Expression | builtins.int | None | builtins.str");
    EXPECT_EQ(both.imports, (Imports{"builtins", "tovelin._tovelin._core"}));
    // Builtins and bare names add an import at most, never a type reference, so the class is the
    // only entry.
    EXPECT_EQ(both.type_references, (Refs{{"Expression", "tovelin._tovelin._core"}}));
    EXPECT_EQ(both.defining_module, std::nullopt);
}

TEST(StubTypeInfoTest, WrappersAddTheirOwnImport) {
    struct Case {
        StubTypeInfo info;
        const char* text;
        Imports imports;
    };
    // Each wrapper adds the module of its own name to what its arguments need: optional, sequence
    // and mapping add `typing`, list and dict add `builtins`. The pair is spelled with a bare
    // `tuple` and adds nothing, so two bare arguments leave the set empty.
    const Case cases[] = {
        {stub_type_info_optional(expression_like_type()), "typing.Optional[_core.ExpressionLike]",
         {"typing", "tovelin._tovelin._core"}},
        {stub_type_info_sequence(stub_type_int()), "typing.Sequence[builtins.int]", {"typing", "builtins"}},
        {stub_type_info_list(type_type()), "builtins.list[_tovelin.Type]", {"builtins", "tovelin._tovelin"}},
        {stub_type_info_dict(stub_type_str(), stub_type_info_bare("dict")), "builtins.dict[builtins.str, dict]",
         {"builtins"}},
        {stub_type_info_mapping(stub_type_str(), stub_type_int()), "typing.Mapping[builtins.str, builtins.int]",
         {"typing", "builtins"}},
        {stub_type_info_pair(stub_type_info_bare("None"), stub_type_info_bare("type")), "tuple[None, type]", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(c.info.text, c.text);
        // The whole set is compared, so a superfluous import fails just as a missing one does.
        EXPECT_EQ(c.info.imports, c.imports);
        EXPECT_EQ(c.info.defining_module, std::nullopt);
    }
}

TEST(StubTypeInfoTest, BuildersGiveEqualValuesOnEveryCall) {
    for (StubTypeBuilder b : {expression_like_alias_type, dtype_type, range_parameter_type, fixed_variables_type}) {
        // Whole records are compared, so a builder that kept adding to a shared record between
        // calls would differ the second time.
        EXPECT_EQ(b(), b());
    }
}

TEST(StubTypeInfoTest, ApiRoleTexts) {
    struct Case {
        StubTypeBuilder builder;
        const char* text;
    };
    // Texts are compared whole, so member order counts: the first two cases have the same five
    // members, with `tuple` third in one and last in the other. Nested optionals are kept as well,
    // as the shape case shows with one directly inside another.
    const Case cases[] = {
        {dtype_type, "_core.DataType | type | tuple | _core.CategoryLabel | _core.ExpressionLike"},
        {dict_keys_type, "_core.DataType | type | _core.CategoryLabel | _core.ExpressionLike | tuple"},
        {decl_shape_type,
         "typing.Optional[typing.Optional[_core.ExpressionLike] | typing.Sequence[typing.Optional[_core.ExpressionLike]]]"},
        {bound_out_type, "_core.Expression | builtins.list[_core.Expression] | ExpressionFunction"},
        {axis_type, "typing.Optional[builtins.int | typing.Sequence[builtins.int]]"},
        {detection_type, "typing.Optional[ConstraintDetectionConfig | builtins.bool]"},
        {size_interval_type,
         "builtins.dict[builtins.str, builtins.dict[builtins.str, builtins.int] | typing.Literal['Unbounded']]"},
        {subscript_type,
         "typing.Optional[typing.Sequence[typing.SupportsIndex | builtins.str] | "
         "numpy.typing.NDArray[numpy.integer[typing.Any]]]"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.builder().text, c.text);
}

TEST(StubTypeInfoTest, ExpressionFunctionCoversOneToTenExpressions) {
    const std::string text = expression_function_alias_type().text;
    // Starts at one because n members have n - 1 separators: ten callables are found through nine.
    // This works as long as no argument list contains a union of its own.
    size_t members = 1;
    for (size_t at = text.find(" | "); at != std::string::npos; at = text.find(" | ", at + 1)) ++members;
    EXPECT_EQ(members, 10u);
    // With position 0, rfind can match only at the very start, which makes this a prefix test.
    EXPECT_EQ(text.rfind("typing.Callable[[Expression], ExpressionLike] | ", 0), 0u);
    const std::string last = "typing.Callable[[Expression, Expression, Expression, Expression, Expression, "
                             "Expression, Expression, Expression, Expression, Expression], ExpressionLike]";
    // If the text were shorter than the expected ending, the subtraction would wrap and substr
    // would throw, so the test still fails.
    EXPECT_EQ(text.substr(text.size() - last.size()), last);
}

TEST(StubTypeInfoTest, ExpressionLikeRefersBackToItself) {
    const StubTypeInfo info = expression_like_alias_type();
    EXPECT_EQ(info.text.rfind("_core.Expression | builtins.int | builtins.float | ", 0), 0u);
    const std::string tail = " | ExpressionFunction | typing.Dict[ExpressionLike, ExpressionLike]";
    EXPECT_EQ(info.text.substr(info.text.size() - tail.size()), tail);
    // The alias names itself inside its own dict member, so the record must say which module that
    // name comes from.
    EXPECT_EQ(info.type_references.at("ExpressionLike"), "tovelin._tovelin._core");
    // Strings, NumPy's scalars and arrays convert as well.
    for (const char* member : {" | builtins.str | ", " | typing.SupportsIndex | typing.SupportsFloat | numpy.bool_ | ",
                               " | numpy.typing.NDArray[typing.Any] | "}) {
        // The separators around each member make it match as a whole union member rather than as
        // part of a longer name.
        EXPECT_NE(info.text.find(member), std::string::npos) << member;
    }
    EXPECT_TRUE(info.imports.contains("numpy.typing"));
}

TEST(StubTypeInfoTest, RangeTextRepeatsTheSharedForms) {
    const std::string text = range_parameter_type().text;
    auto count = [&](const std::string& part) {
        size_t n = 0;
        // Resuming one character after a hit also counts overlapping matches, such as two adjacent
        // `None` members that share a bar.
        for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
        return n;
    };
    EXPECT_EQ(count("builtins.range"), 2u);
    EXPECT_EQ(count("| None |"), 2u);
    // Given, the parameter and its bounds are mappings; the intervals returned are dicts.
    EXPECT_EQ(text.rfind("typing.Mapping[builtins.str, builtins.range | ", 0), 0u);
    EXPECT_EQ(count("builtins.dict["), 0u);
    EXPECT_EQ(count("typing.Mapping[builtins.str, typing.Mapping[builtins.str, builtins.int] | "), 1u);
}

}  // namespace
}  // namespace tovelin::python::stubs::stub_type_info_test
