/*
 * Pins the exact wording of the errors that reading and building can return, in two renderings:
 * text for messages and debug for a structured form. The tests make error values directly, with no
 * parsing involved, and compare whole strings. InstanceError is tested alone, then as the cause
 * inside a ParseError, which adds a list of message and field contexts through within(), and last
 * inside a LibraryError. The other causes go through parse_error_cause_text and
 * parse_error_cause_debug, or through their own text and debug methods.
 */
#include <gtest/gtest.h>

#include <string>

#include "vesk/library_error.h"
#include "vesk/parse_error.h"

namespace tovelin::vesk::parse_error_test {
namespace {

using V = InstanceError::Variant;

// with_id takes a bare number and the variant decides the type it is shown as: 3 appears as
// VariableID(3) or as ConstraintID(3).
TEST(InstanceError, Texts) {
    struct Case {
        InstanceError error;
        const char* text;
        const char* debug;
    };
    // The debug labels are not uniform and have to stay as listed: the named function mismatch
    // calls its second number id where the other mismatches here call it value_id, and the
    // parameter mismatch shows that number bare, as 5, beside a VariableID key.
    const Case cases[] = {
        {InstanceError::missing_field("objective"), "Required field is missing: objective",
         "MissingRequiredField { field: \"objective\" }"},
        {InstanceError::with_id(V::UndefinedVariableID, 3), "Undefined variable ID is used: VariableID(3)",
         "UndefinedVariableID { id: VariableID(3) }"},
        {InstanceError::with_id(V::UndefinedConstraintID, 3), "Undefined constraint ID is used: ConstraintID(3)",
         "UndefinedConstraintID { id: ConstraintID(3) }"},
        {InstanceError::with_id(V::DuplicatedNamedFunctionID, 1),
         "Duplicated named function ID is found in definition: NamedFunctionID(1)",
         "DuplicatedNamedFunctionID { id: NamedFunctionID(1) }"},
        {InstanceError::with_id(V::FixedVariableUsed, 4),
         "Fixed variable VariableID(4) (substituted_value set) cannot be used in objectives or constraints",
         "FixedVariableUsed { id: VariableID(4) }"},
        {InstanceError::with_id(V::OverlappingConstraintID, 2),
         "Constraint ID ConstraintID(2) is in both constraints and removed_constraints, but they must be disjoint",
         "OverlappingConstraintID { id: ConstraintID(2) }"},
        {InstanceError::mismatch(V::InconsistentDecisionVariableID, 1, 2),
         "Decision variable map key VariableID(1) does not match value's id VariableID(2)",
         "InconsistentDecisionVariableID { key: VariableID(1), value_id: VariableID(2) }"},
        {InstanceError::mismatch(V::InconsistentNamedFunctionID, 2, 5),
         "Named function map key NamedFunctionID(2) does not match value's id NamedFunctionID(5)",
         "InconsistentNamedFunctionID { key: NamedFunctionID(2), id: NamedFunctionID(5) }"},
        {InstanceError::mismatch(V::InconsistentParameterID, 2, 5),
         "Parameter map key VariableID(2) does not match value's id 5",
         "InconsistentParameterID { key: VariableID(2), value_id: 5 }"},
        {InstanceError::mismatch(V::InconsistentRemovedConstraintID, 1, 2),
         "Removed constraint map key ConstraintID(1) does not match value's id ConstraintID(2)",
         "InconsistentRemovedConstraintID { key: ConstraintID(1), value_id: ConstraintID(2) }"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.error.text(), c.text);
        EXPECT_EQ(c.error.debug(), c.debug);
    }
}

TEST(ParseError, TracebackLayout) {
    // The constructor records the innermost place, and each within() adds the place that encloses
    // it. It is called on an rvalue, so the result is assigned back to e.
    ParseError e("vesk.v1.OneHot", "decision_variables", InstanceError::with_id(V::UndefinedVariableID, 12));
    e = std::move(e).within("vesk.v1.ConstraintHints", "one_hot_constraints");
    // Contexts are added from the inside out but printed from the outside in: ConstraintHints was
    // added second and comes first. Each deeper level is indented by two more spaces, while the
    // cause stays at the left edge.
    EXPECT_EQ(e.text(),
              "Traceback for VESK Message parse error:\n"
              "\u2514\u2500vesk.v1.ConstraintHints[one_hot_constraints]\n"
              "  \u2514\u2500vesk.v1.OneHot[decision_variables]\n"
              "Undefined variable ID is used: VariableID(12)\n");
    e = std::move(e).within("vesk.v1.Instance", "constraint_hints");
    EXPECT_EQ(e.text(),
              "Traceback for VESK Message parse error:\n"
              "\u2514\u2500vesk.v1.Instance[constraint_hints]\n"
              "  \u2514\u2500vesk.v1.ConstraintHints[one_hot_constraints]\n"
              "    \u2514\u2500vesk.v1.OneHot[decision_variables]\n"
              "Undefined variable ID is used: VariableID(12)\n");
    ParseError bare("m", "f", UnsupportedV1Function{});
    // The constructor leaves one context in place, so the list is emptied by hand to check that
    // the header and the cause remain, with no tree lines between them.
    bare.context.clear();
    EXPECT_EQ(bare.text(),
              "Traceback for VESK Message parse error:\n"
              "Unsupported vesk.v1.Function is found. It is created by a newer version of VESK SDK.\n");
    // The debug form lists the contexts in brackets and wraps the cause in the name of its own
    // type, here InstanceError.
    EXPECT_EQ(ParseError("vesk.v1.OneHot", "constraint_id", InstanceError::with_id(V::UndefinedConstraintID, 1)).debug(),
              "ParseError { context: [ParseContext { message: \"vesk.v1.OneHot\", field: \"constraint_id\" }], "
              "error: InstanceError(UndefinedConstraintID { id: ConstraintID(1) }) }");
}

TEST(ParseError, CauseTexts) {
    // Both errors carry variable 3, yet the recursive text prints it as 3 and the undefined one as
    // VariableID(3).
    SubstitutionError recursive{SubstitutionError::Variant::RecursiveAssignment, VariableID(3)};
    SubstitutionError undefined{SubstitutionError::Variant::UndefinedSubstitutionVariable, VariableID(3)};
    // The remaining details are public fields filled in after construction. Those a variant does
    // not print can stay untouched, as with the id of the duplicate subscript.
    SolutionError subscript{SolutionError::Variant::DuplicateSubscript};
    subscript.subscripts = {1, -2};
    SolutionError value{SolutionError::Variant::InconsistentVariableValue};
    value.id = 4;
    // The expected text shows 1.5 and 2, so a whole value is printed without a decimal part.
    value.state_value = 1.5;
    value.substituted_value = 2;
    SampleSetError ids{SampleSetError::Variant::InconsistentSampleIDs};
    ids.expected = {1, 2};
    ids.found = {3};
    SampleSetError unknown{SampleSetError::Variant::UnknownSampleIDError};
    unknown.sample_id = 9;
    struct Case {
        ParseErrorCause cause;
        const char* text;
    };
    // Argument order matters in these rows. MissingField takes the message and then the field but
    // prints the field first. For the lengths, 2 is the column and 3 the value; for the bound, 2
    // is the lower end and 1 the upper.
    const Case cases[] = {
        {UnsupportedFormatVersion{2, 1},
         "Unsupported vesk format version: data has format_version=2, but this SDK supports up to 1. Please upgrade "
         "the VESK SDK."},
        {MissingField{"vesk.v1.Instance", "objective"}, "Field objective in vesk.v1.Instance is missing."},
        {UnknownEnumValue{"vesk.v1.Kind", 9},
         "Unknown or unsupported enum value 9 for vesk.v1.Kind. This may be due to an unspecified value or a newer "
         "version of the protocol."},
        {CoefficientError::NaN, "Coefficient must be not NaN"},
        {recursive,
         "Recursive assignment detected: variable 3 cannot be assigned to a function that depends on itself"},
        {undefined, "Undefined variable ID is used in substitution: VariableID(3)"},
        {subscript, "Duplicate subscript: [1, -2]"},
        {value, "Inconsistent value for variable 4: state=1.5, substituted_value=2"},
        {ids, "Inconsistent sample IDs: expected {1, 2}, found {3}"},
        {unknown, "Unknown sample ID: SampleID(9)"},
        {QuadraticParseError{QuadraticParseError::Variant::ColumnLengthMismatch, 2, 3},
         "Column length (2) does not match value length (3)"},
        {BoundError{BoundError::Variant::UpperSmallerThanLower, 2, 1}, "Lower is larger than Upper: lower(2) > upper(1)"},
        {DuplicatedSampleID{SampleID(4)}, "Duplicated sample ID: SampleID(4)"},
        {wire::WireError{"unexpected end of input"}, "Cannot decode as a Protobuf Message: unexpected end of input"},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_error_cause_text(c.cause), c.text);
}

TEST(ParseError, CauseDebugForms) {
    SampleSetError unknown{SampleSetError::Variant::UnknownSampleIDError};
    unknown.sample_id = 9;
    SolutionError parameterized{SolutionError::Variant::ParameterizedConstraint};
    struct Case {
        ParseErrorCause cause;
        const char* debug;
    };
    // Wrapper names do not simply follow the C++ types: CoefficientError shows as
    // InvalidCoefficient and WireError as DecodeError. The cyclic variant is given VariableID(0)
    // and drops it from the output. The unknown sample ID name appears twice, one inside the
    // other. Quotes inside a wire message come out escaped.
    const Case cases[] = {
        {UnsupportedV1Function{}, "UnsupportedV1Function"},
        {UnsupportedFormatVersion{2, 1}, "UnsupportedFormatVersion { data_version: 2, accepted_version: 1 }"},
        {MissingField{"vesk.v1.Instance", "objective"},
         "MissingField { message: \"vesk.v1.Instance\", field: \"objective\" }"},
        {UnknownEnumValue{"vesk.v1.Kind", -1}, "UnknownEnumValue { enum_name: \"vesk.v1.Kind\", value: -1 }"},
        {SubstitutionError{SubstitutionError::Variant::RecursiveAssignment, VariableID(3)},
         "SubstitutionError(RecursiveAssignment { var_id: VariableID(3) })"},
        {SubstitutionError{SubstitutionError::Variant::CyclicAssignmentDetected, VariableID(0)},
         "SubstitutionError(CyclicAssignmentDetected)"},
        {QuadraticParseError{QuadraticParseError::Variant::RowLengthMismatch, 2, 3},
         "QuadraticParseError(RowLengthMismatch { row: 2, value: 3 })"},
        {unknown, "SampleSetError(UnknownSampleIDError(UnknownSampleIDError { id: SampleID(9) }))"},
        {parameterized, "SolutionError(ParameterizedConstraint)"},
        {CoefficientError::NaN, "InvalidCoefficient(NaN)"},
        {DuplicatedSampleID{SampleID(4)}, "DuplicatedSampleID { id: SampleID(4) }"},
        {wire::WireError{"bad \"tag\""}, "DecodeError(\"bad \\\"tag\\\"\")"},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_error_cause_debug(c.cause), c.debug);
    EXPECT_EQ(parse_error_cause_text(parameterized), "Constraint with parameters is not supported");
}

TEST(ParseError, SolutionAndSampleSetNamesAndKeys) {
    // Fills the name and both numbers whatever the variant, so a row also shows that unrelated
    // fields do not leak into the output.
    auto solution = [](SolutionError::Variant v, std::string name, uint64_t id, uint64_t other) {
        SolutionError e(v);
        e.name = std::move(name);
        e.id = id;
        e.other = other;
        return e;
    };
    // Here key and value_id play the part that id and other play for SolutionError. The subscripts
    // are the same for each error made here, and show up in the DuplicateSubscripts row alone.
    auto sample_set = [](SampleSetError::Variant v, std::string name, uint64_t key, uint64_t value_id) {
        SampleSetError e(v);
        e.name = std::move(name);
        e.key = key;
        e.value_id = value_id;
        e.subscripts = {1, -2};
        return e;
    };
    using S = SolutionError::Variant;
    using M = SampleSetError::Variant;
    struct Case {
        std::string text;
        std::string debug;
        const char* want_text;
        const char* want_debug;
    };
    // The two error types differ, so a generic lambda renders both strings at once and the table
    // needs to hold nothing but text.
    auto of = [](const auto& e, const char* t, const char* d) { return Case{e.text(), e.debug(), t, d}; };
    // The one name field is shown under a label chosen by the variant: "state" comes out as field
    // for MissingRequiredField, while "x" comes out as name. For a mismatch the first number is
    // the key and the second the value's id, so 2 and 5 must not be swapped.
    const Case cases[] = {
        of(solution(S::UnknownVariableName, "x", 0, 0), "No decision variables with name 'x' found",
           "UnknownVariableName { name: \"x\" }"),
        of(solution(S::UnknownNamedFunctionName, "f", 0, 0), "No named function with name 'f' found",
           "UnknownNamedFunctionName { name: \"f\" }"),
        of(solution(S::MissingRequiredField, "state", 0, 0), "Required field is missing: state",
           "MissingRequiredField { field: \"state\" }"),
        of(solution(S::InconsistentConstraintID, "", 2, 5),
           "Constraint key ConstraintID(2) does not match value's id ConstraintID(5)",
           "InconsistentConstraintID { key: ConstraintID(2), value_id: ConstraintID(5) }"),
        of(sample_set(M::UnknownConstraintName, "c", 0, 0), "No constraint with name 'c' found",
           "UnknownConstraintName { name: \"c\" }"),
        of(sample_set(M::DuplicateSubscripts, "x", 0, 0), "Duplicate subscripts for x: [1, -2]",
           "DuplicateSubscripts { name: \"x\", subscripts: [1, -2] }"),
        of(sample_set(M::InconsistentDecisionVariableID, "", 1, 7),
           "Decision variable key VariableID(1) does not match value's id VariableID(7)",
           "InconsistentDecisionVariableID { key: VariableID(1), value_id: VariableID(7) }"),
        of(sample_set(M::InconsistentNamedFunctionID, "", 3, 4),
           "Named function key NamedFunctionID(3) does not match value's id NamedFunctionID(4)",
           "InconsistentNamedFunctionID { key: NamedFunctionID(3), value_id: NamedFunctionID(4) }"),
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.text, c.want_text);
        EXPECT_EQ(c.debug, c.want_debug);
    }
}

// A LibraryError can be made from a string, an InstanceError or a ParseError, and its text adds no
// prefix of its own.
TEST(LibraryError, TextIsThatOfWhatItOwns) {
    EXPECT_EQ(LibraryError(std::string("plain message")).text(), "plain message");
    EXPECT_EQ(LibraryError(InstanceError::missing_field("sense")).text(), "Required field is missing: sense");
    LibraryError parse(ParseError("vesk.v1.OneHot", "constraint_id", InstanceError::with_id(V::UndefinedConstraintID, 1)));
    EXPECT_EQ(parse.text(),
              "Traceback for VESK Message parse error:\n\u2514\u2500vesk.v1.OneHot[constraint_id]\n"
              "Undefined constraint ID is used: ConstraintID(1)\n");
}

}  // namespace
}  // namespace tovelin::vesk::parse_error_test
