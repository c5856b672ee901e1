/*
 * Checks deserialize_problem on encoded messages: which code and text a malformed message gives,
 * how version and body are checked, and which unusual forms are accepted. Small builders make
 * single parts of a message, and valid() joins them into one problem that reads without error. The
 * tables of changes apply each entry to a fresh valid(), encode the result with bytes_of and run
 * the reader on the bytes, so a failure points at that entry's change. Entries reach into the
 * baseline by position, so the order of its two parameters matters to them.
 */
#include "protobuf/problem_reader.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "message_builders.h"
#include "protobuf/codec.h"

namespace tovelin::protobuf::problem_reader_test {
namespace {

using namespace testing;

// The first member is the root's index into the node list, here 0 for the only node. This suits
// leaves such as names and literals; a node with children would have nothing else to point at.
Expr single(ExprNode n) { return Expr{0, {std::move(n)}}; }

// The kind stays a raw number with no enum in between, so cases can store values outside the known
// kinds, such as 0 and 5.
DataType scalar_dtype(int32_t kind) {
    DataType d;
    d.dtype.value.emplace<static_cast<size_t>(DataTypeIndex::Scalar)>(kind);
    return d;
}

// With the default ndim of 0 the placeholder is a scalar, while std::nullopt leaves the field out
// of the message. The shape is not compared with ndim here, which lets cases build the two in
// disagreement.
Parameter placeholder(const char* name, DataType dtype, std::optional<uint64_t> ndim = 0,
                      std::vector<Expr> shape = {}) {
    Placeholder p;
    p.name = name;
    p.dtype = std::move(dtype);
    // Alternative 1 is the array form; total_dict and partial_dict below fill alternatives 2 and 3
    // of the same variant.
    p.repr.value.emplace<1>(PlaceholderArrayRepr{ndim, std::move(shape), false});
    Parameter param;
    param.var.value.emplace<static_cast<size_t>(ParameterIndex::Placeholder)>(std::move(p));
    return param;
}

// Both bounds are always set. A case that needs one absent resets it afterwards in the finished
// message.
Parameter variable(const char* name, int32_t kind, Expr lower, Expr upper) {
    DecisionVar v;
    v.name = name;
    v.kind = kind;
    v.repr.value.emplace<1>(DecisionVarArrayRepr{});
    v.lower_bound = std::move(lower);
    v.upper_bound = std::move(upper);
    Parameter param;
    param.var.value.emplace<static_cast<size_t>(ParameterIndex::DecisionVar)>(std::move(v));
    return param;
}

// The optional fields stay absent. The expression is not resolved here, so it may name a parameter
// that stands later in the list, as the forward reference case does.
Parameter named(const char* name, Expr e) {
    Parameter param;
    param.var.value.emplace<static_cast<size_t>(ParameterIndex::NamedExpr)>(
        NamedExpr{name, std::move(e), std::nullopt, std::nullopt, false});
    return param;
}

// The key is stored as given, even when its type is unset, since judging it is the reader's part.
Parameter partial_dict(const char* name, KeyType key) {
    Placeholder p;
    p.name = name;
    p.dtype = scalar_dtype(1);
    PartialDict d;
    // The key list has a single component here; the outer braces build the DictType and the inner
    // ones its list.
    d.spec.value.emplace<1>(DictType{{std::move(key)}});
    p.repr.value.emplace<3>(std::move(d));
    Parameter param;
    param.var.value.emplace<static_cast<size_t>(ParameterIndex::Placeholder)>(std::move(p));
    return param;
}

// Reuses partial_dict for the name and element type, then swaps the representation. The KeyType{}
// passed along is discarded with the old representation, so only the given key reaches the
// message.
Parameter total_dict(const char* name, KeyType key) {
    Parameter param = partial_dict(name, KeyType{});
    // Relies on ParameterIndex::Placeholder being 2. If the alternatives were reordered, this line
    // and the std::get calls in the cases would have to change with them.
    auto& p = std::get<2>(param.var.value);
    TotalDict d;
    d.spec.value.emplace<1>(DictType{{std::move(key)}});
    p.repr.value.emplace<2>(std::move(d));
    return param;
}

template <KeyTypeIndex I, typename V>
KeyType key(V v) {
    KeyType k;
    k.type.value.emplace<static_cast<size_t>(I)>(std::move(v));
    return k;
}

// Every argument may be std::nullopt, which leaves that field out of the comparison.
Constraint simple(std::optional<int32_t> sense, std::optional<Expr> left, std::optional<Expr> right) {
    Constraint c;
    // The reader compares this name with the map key the constraint is stored under, so it belongs
    // under "c" unless the caller renames it. The case that stores it under "d" expects E-PE0007.
    c.name = "c";
    c.body.value.emplace<1>(SimpleComparison{sense, std::move(left), std::move(right)});
    return c;
}

//! A valid problem: a scalar natural placeholder N, a continuous variable x in
//! [0, N], objective x.
Problem valid() {
    Problem p;
    p.name = "p";
    p.sense = 1;
    // N has to precede x because the upper bound of x refers to it and references reach only
    // earlier declarations. Cases also count on the positions: parameters[0] is N, at variant
    // index 2, and parameters[1] is x, at variant index 1.
    p.ns = Namespace{{placeholder("N", scalar_dtype(4)), variable("x", 3, single(integer(0)), single(fvar("N")))}, {}};
    p.objective = single(fvar("x"));
    return p;
}

// Version 2 is the highest the reader supports; the version test passes 1 to cover the lowest.
std::string bytes_of(Problem p, uint64_t version = 2) { return encode(Message{version, std::move(p)}); }

// The reader stops at the first fault it meets, so an entry with two faults pins which of them is
// looked at first.
TEST(ProblemReader, ErrorsInTheOrderTheMessageIsRead) {
    // The closing text shared by the errors for missing fields and unspecified enums.
    const std::string incomplete = "\n\nThe serialized model is incomplete or corrupted.";
    struct Case {
        const char* what;
        std::function<void(Problem&)> change;
        const char* code;
        // Left empty where only the code is compared.
        std::string message;
    };
    const std::string missing = "The required field `";
    // For example, missing_text("name", "Problem") gives "The required field `name` is missing
    // from the `Problem` message." followed by the closing text.
    auto missing_text = [&](const char* f, const char* m) {
        return missing + f + "` is missing from the `" + m + "` message." + incomplete;
    };
    auto unspecified_text = [&](const char* e, const char* m) {
        return std::string("Unspecified enum value for `") + e + "` in the `" + m + "` message." + incomplete;
    };
    const std::string invalid = "Invalid protobuf message; the bytes are corrupted or were not produced by Tovelin";
    // Enum fields differ in how they treat unknown numbers. A problem sense that is absent, 0 or 9
    // gives E-PE0002 each time, but for a scalar kind 0 gives E-PE0002 and 5 gives E-PE0007. Key
    // kinds split the same way between 0 and 4.
    const Case cases[] = {
        {"sense 0 before the missing name", [](Problem& p) { p.sense = 0, p.name.reset(); }, "E-PE0002",
         unspecified_text("sense", "Problem")},
        {"sense absent", [](Problem& p) { p.sense.reset(); }, "E-PE0002", unspecified_text("sense", "Problem")},
        {"sense 9", [](Problem& p) { p.sense = 9; }, "E-PE0002", unspecified_text("sense", "Problem")},
        {"name absent", [](Problem& p) { p.name.reset(); }, "E-PE0003", missing_text("name", "Problem")},
        {"namespace absent", [](Problem& p) { p.ns.reset(); }, "E-PE0003", missing_text("namespace", "Problem")},
        {"label without name", [](Problem& p) { p.ns->cat_labels.push_back(CategoryLabel{}); }, "E-PE0003",
         missing_text("name", "CategoryLabelDef")},
        {"parameter without declaration", [](Problem& p) { p.ns->parameters.push_back(Parameter{}); }, "E-PE0003",
         missing_text("var", "Namespace.Parameter")},
        {"variable kind 0", [](Problem& p) { std::get<1>(p.ns->parameters[1].var.value).kind = 0; }, "E-PE0002",
         unspecified_text("kind", "DecisionVar")},
        {"variable without lower bound",
         [](Problem& p) { std::get<1>(p.ns->parameters[1].var.value).lower_bound.reset(); }, "E-PE0003",
         missing_text("lower_bound", "DecisionVar")},
        {"ndim absent", [](Problem& p) { p.ns->parameters[0] = placeholder("N", scalar_dtype(4), std::nullopt); },
         "E-PE0003", missing_text("repr.ndim", "Placeholder")},
        {"dtype absent", [](Problem& p) { std::get<2>(p.ns->parameters[0].var.value).dtype.reset(); }, "E-PE0003",
         missing_text("dtype", "Placeholder")},
        {"dtype unset", [](Problem& p) { std::get<2>(p.ns->parameters[0].var.value).dtype = DataType{}; }, "E-PE0003",
         missing_text("dtype.dtype", "Placeholder")},
        {"scalar kind 0", [](Problem& p) { p.ns->parameters[0] = placeholder("N", scalar_dtype(0)); }, "E-PE0002",
         unspecified_text("kind", "ScalarKind")},
        {"scalar kind 5", [](Problem& p) { p.ns->parameters[0] = placeholder("N", scalar_dtype(5)); }, "E-PE0007",
         invalid},
        {"tuple component unset",
         [](Problem& p) {
             // The first component is valid and the second unset, so the fault lies inside the
             // tuple. The error then names `dtype` of `DataType`, where an unset type at the top
             // level is reported as `dtype.dtype` of `Placeholder`.
             DataType t;
             t.dtype.value.emplace<static_cast<size_t>(DataTypeIndex::Tuple)>(
                 DataTypeTuple{{scalar_dtype(1), DataType{}}});
             p.ns->parameters.push_back(placeholder("t", t));
         },
         "E-PE0003", missing_text("dtype", "DataType")},
        {"category label element without label",
         [](Problem& p) {
             // The alternative is chosen but its label is absent, so the error comes from one
             // level below the missing dtype cases.
             DataType d;
             d.dtype.value.emplace<static_cast<size_t>(DataTypeIndex::CategoryLabel)>(CategoryLabelRef{});
             p.ns->parameters.push_back(placeholder("t", d));
         },
         "E-PE0003", missing_text("label", "Placeholder.DataType.CategoryLabel")},
        {"str key of a total dictionary",
         [](Problem& p) { p.ns->parameters.push_back(total_dict("d", key<KeyTypeIndex::Str>(0))); }, "E-PE0004",
         "Enum `KeyType.Type` has the invalid variant `Str`; only `RangeNat`, `Variants`, or `CatLabel` are valid"},
        {"scalar key of a total dictionary",
         [](Problem& p) { p.ns->parameters.push_back(total_dict("d", key<KeyTypeIndex::Scalar>(1))); }, "E-PE0004",
         "Enum `KeyType.Type` has the invalid variant `Scalar`; only `RangeNat`, `Variants`, or `CatLabel` are "
         "valid"},
        {"key kind 0 of a partial dictionary",
         [](Problem& p) { p.ns->parameters.push_back(partial_dict("d", key<KeyTypeIndex::Scalar>(0))); }, "E-PE0002",
         unspecified_text("kind", "KeyScalarKind")},
        {"key kind 4 of a partial dictionary",
         [](Problem& p) { p.ns->parameters.push_back(partial_dict("d", key<KeyTypeIndex::Scalar>(4))); }, "E-PE0007",
         invalid},
        {"key type unset", [](Problem& p) { p.ns->parameters.push_back(partial_dict("d", KeyType{})); }, "E-PE0003",
         missing_text("type", "PartialDict.DictType.KeyType")},
        {"label key without label",
         [](Problem& p) { p.ns->parameters.push_back(total_dict("d", key<KeyTypeIndex::CatLabel>(CategoryLabelRef{}))); },
         "E-PE0003", missing_text("label", "TotalDict.KeyType.Type.CatLabel")},
        {"no objective, reported after the declarations",
         [](Problem& p) {
             // Two faults at once: no objective, and a parameter without a declaration. The
             // expected error is the parameter's, which shows that the namespace is read before
             // the objective is missed.
             p.objective.reset();
             p.ns->parameters.push_back(Parameter{});
         },
         "E-PE0003", missing_text("var", "Namespace.Parameter")},
        {"no objective", [](Problem& p) { p.objective.reset(); }, "E-PE0005",
         "The serialized problem has no objective function"},
        {"a name used twice", [](Problem& p) { p.ns->parameters.push_back(placeholder("x", scalar_dtype(1))); },
         "E-MD0101", ""},
        {"a name of a category label",
         [](Problem& p) { p.ns->cat_labels.push_back(CategoryLabel{"N", std::nullopt, std::nullopt}); }, "E-MD0101",
         ""},
        {"a reference to a later declaration",
         [](Problem& p) { p.ns->parameters.insert(p.ns->parameters.begin(), named("e", single(fvar("N")))); },
         "E-TE0005", ""},
        {"a shape of another length than ndim",
         [](Problem& p) {
             // Three entries against ndim 2. Each entry alone is a valid dimension, so their
             // number is the only fault.
             p.ns->parameters.push_back(placeholder("A", scalar_dtype(1), 2,
                                                    {single(fvar("N")), single(fvar("N")), single(fvar("N"))}));
         },
         "E-MD0000", ""},
        {"ndim 65", [](Problem& p) { p.ns->parameters.push_back(placeholder("A", scalar_dtype(1), 65)); }, "E-PE0007",
         invalid},
        {"ndim 2^63", [](Problem& p) { p.ns->parameters.push_back(placeholder("A", scalar_dtype(1), uint64_t{1} << 63)); },
         "E-PE0007", invalid},
        {"ndim 2^64 - 1 with one shape entry",
         [](Problem& p) {
             // One entry against 2^64 - 1 axes is also a length mismatch, yet the expected code is
             // E-PE0007 and not E-MD0000: the limit on axes is applied before the lengths are
             // compared.
             p.ns->parameters.push_back(placeholder("A", scalar_dtype(1), UINT64_MAX, {single(fvar("N"))}));
         },
         "E-PE0007", invalid},
        {"sense LessThan", [](Problem& p) { p.constraints["c"].constraints.push_back(simple(3, std::nullopt, std::nullopt)); },
         "E-PE0004",
         "Enum `Constraint.SimpleComparison.sense` has the invalid variant `LessThan`; only `Equal`, "
         "`LessThanEqual`, or `GreaterThanEqual` are valid"},
        {"sense 7", [](Problem& p) { p.constraints["c"].constraints.push_back(simple(7, std::nullopt, std::nullopt)); },
         "E-PE0002", unspecified_text("sense", "Constraint.SimpleComparison")},
        {"left side missing",
         [](Problem& p) { p.constraints["c"].constraints.push_back(simple(1, std::nullopt, std::nullopt)); }, "E-PE0003",
         missing_text("SimpleComparison.left", "Constraint")},
        {"a constraint stored under another name",
         [](Problem& p) { p.constraints["d"].constraints.push_back(simple(5, single(fvar("x")), single(fvar("N")))); },
         "E-PE0007", "Invalid protobuf message; the bytes are corrupted or were not produced by Tovelin"},
        {"constraint body missing",
         [](Problem& p) {
             // The name matches the map key, so the name check cannot be what fails and the
             // missing body is the only fault.
             Constraint c;
             c.name = "c";
             p.constraints["c"].constraints.push_back(c);
         },
         "E-PE0003", missing_text("body", "Constraint")},
        {"positive infinity as lower bound",
         [](Problem& p) { p.ns->parameters.push_back(variable("y", 3, single(real(INFINITY)), single(real(1.0)))); },
         "E-MD0009",
         "The lower bound of decision variable `y` is `+inf`, which is not a valid lower bound.\n\n`NaN` is never a "
         "valid bound. `+inf` is only valid as an upper bound and `-inf` is only valid as a lower bound.\n\n"
         "Possible fix: use a finite lower bound."},
        // The node reader refuses a NaN literal before the bound rules see it.
        {"NaN as upper bound",
         [](Problem& p) { p.ns->parameters.push_back(variable("y", 3, single(real(0.0)), single(real(std::nan(""))))); },
         "E-TE0500", "Could not convert value from the float `nan` to a number a model can hold"},
        {"a bound over a decision variable",
         [](Problem& p) { p.ns->parameters.push_back(variable("y", 3, single(fvar("x")), single(real(1.0)))); },
         "E-TE0004", ""},
    };
    for (const Case& c : cases) {
        // A new baseline for each case keeps one change from leaking into the next.
        Problem p = valid();
        c.change(p);
        auto r = deserialize_problem(bytes_of(std::move(p)));
        // An unexpected success ends the whole test here, because the lines below read an error
        // that would not exist. The comparisons after it use EXPECT, so a wrong code or text still
        // lets later cases run.
        ASSERT_FALSE(r.ok()) << c.what;
        EXPECT_EQ(r.error().code().text(), c.code) << c.what << ": " << r.error().message();
        if (!c.message.empty()) {
            EXPECT_EQ(r.error().message(), c.message) << c.what;
        }
        // These faults come from the message, so none of them may be reported as an internal error
        // of the program.
        EXPECT_FALSE(r.error().is_internal()) << c.what;
    }
}

// The version is judged before the body: version 3 without a problem reports the version, and only
// a supported version gets as far as the empty body error. Empty bytes decode as a message with no
// fields, whose version counts as 0.
TEST(ProblemReader, VersionAndBody) {
    struct Case {
        const char* what;
        std::string bytes;
        std::string message;
    };
    const std::string fix =
        "\n\nPossible fix: if the version is above the supported range, update tovelin; otherwise re-export the "
        "model with a supported Tovelin release.";
    // In the last entry each byte has the varint continuation bit set, so the first field tag
    // never ends and decoding itself fails before there is a version to check.
    const Case cases[] = {
        {"empty bytes", "", "Unsupported schema version 0: this Tovelin supports versions 1 to 2." + fix},
        {"version 3", encode(Message{3, std::nullopt}),
         "Unsupported schema version 3: this Tovelin supports versions 1 to 2." + fix},
        {"version 2 without a problem", encode(Message{2, std::nullopt}),
         "The serialized message has an empty body.\n\nPossible fix: ensure the bytes were produced by Tovelin's "
         "protobuf serialization."},
        {"not protobuf", "\xff\xff\xff", "Invalid protobuf message; the bytes are corrupted or were not produced by Tovelin"},
    };
    for (const Case& c : cases) {
        auto r = deserialize_problem(c.bytes);
        ASSERT_FALSE(r.ok()) << c.what;
        EXPECT_EQ(r.error().message(), c.message) << c.what;
    }
    // Version 1 is read by the same rules.
    EXPECT_TRUE(deserialize_problem(bytes_of(valid(), 1)).ok());
}

TEST(ProblemReader, TinyMessageWithHugeDimensionCountIsRefused) {
    // A few dozen bytes must not make the reader spend memory per declared axis.
    Problem p;
    // Built by hand instead of from valid(), which keeps the message to one parameter and a
    // literal objective.
    p.name = "p";
    p.sense = 1;
    // As a varint 2^63 takes ten bytes, so the message stays tiny however many axes it claims.
    p.ns = Namespace{{placeholder("a", scalar_dtype(1), uint64_t{1} << 63)}, {}};
    p.objective = single(integer(0));
    const std::string bytes = bytes_of(std::move(p));
    // Holds the premise of the test: the refusal must not depend on the input being large.
    EXPECT_LT(bytes.size(), 64u);
    auto r = deserialize_problem(bytes);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().code().text(), "E-PE0007");
}

// Several entries sit right beside a refused form in the error table: 64 axes pass and 65 fail, a
// str key is valid in a partial dictionary but not in a total one, and each infinity is valid only
// as the bound in its own direction.
TEST(ProblemReader, AcceptedForms) {
    struct Case {
        const char* what;
        std::function<void(Problem&)> change;
    };
    // In the open dimension entry, an Expr{} without nodes marks the axis whose length is not
    // given. It still counts as an entry, so two entries agree with ndim 2.
    const Case cases[] = {
        {"ndim 2 without a shape", [](Problem& p) { p.ns->parameters.push_back(placeholder("A", scalar_dtype(1), 2)); }},
        {"ndim 64, the most axes an array has",
         [](Problem& p) { p.ns->parameters.push_back(placeholder("A", scalar_dtype(1), 64)); }},
        {"an open dimension",
         [](Problem& p) { p.ns->parameters.push_back(placeholder("A", scalar_dtype(1), 2, {single(fvar("N")), Expr{}})); }},
        {"str key of a partial dictionary",
         [](Problem& p) { p.ns->parameters.push_back(partial_dict("d", key<KeyTypeIndex::Str>(5))); }},
        {"infinite bounds in their own directions",
         [](Problem& p) { p.ns->parameters.push_back(variable("y", 3, single(real(-INFINITY)), single(real(INFINITY)))); }},
        {"repeated variants", [](Problem& p) { p.ns->parameters.push_back(total_dict("d", key<KeyTypeIndex::Variants>(Variants{{"a", "b", "a"}}))); }},
    };
    for (const Case& c : cases) {
        Problem p = valid();
        c.change(p);
        auto r = deserialize_problem(bytes_of(std::move(p)));
        // EXPECT lets the remaining forms be tried after one is refused.
        EXPECT_TRUE(r.ok()) << c.what << ": " << (r.ok() ? "" : r.error().message());
    }
    // Constraints come back ordered by name whatever order their entries had.
    Problem p = valid();
    for (const char* name : {"b", "a"}) {
        Constraint c = simple(5, single(fvar("x")), single(fvar("N")));
        // Replaces the "c" that simple() sets, since a name that differs from its map key is
        // refused.
        c.name = name;
        p.constraints[name].constraints.push_back(c);
    }
    auto r = deserialize_problem(bytes_of(std::move(p)));
    ASSERT_TRUE(r.ok()) << r.error().message();
    // Stops the test on a wrong size, so begin() below is not dereferenced on an empty map.
    ASSERT_EQ(r->constraint_map.size(), 2u);
    EXPECT_EQ(r->constraint_map.begin()->first, "a");
}

}  // namespace
}  // namespace tovelin::protobuf::problem_reader_test
