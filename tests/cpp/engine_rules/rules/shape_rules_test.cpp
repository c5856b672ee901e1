// The rule set SHAPE_COMPUTATION on a model engine: shapes of arrays as tuples
// of their dimension sizes (fixed, taken from data, unknown), the identities of
// mapped arrays and total dictionaries, the index terms, and declaring when the
// rule set exists already or the typing vocabulary is missing.
#include "engine_rules/rules/shape_rules.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine_rules/model_egraph.h"
#include "engine_rules/rule_helpers.h"
#include "engine_rules/rules/typing_rules.h"
#include "zarnic/experimental/interface.h"
#include "rule_set_engines.h"

namespace tovelin::engine::shape_rules_test {
namespace {

using zarnic::core::EGraph;
using rule_set_engines::model;
using rule_set_engines::ok;
using rule_set_engines::run;
using rule_set_engines::checks;

size_t rule_count(const EGraph& egraph) {
    return zarnic::core::ruleset_rule_names(egraph, kShapeComputationRuleset).size();
}

// The typing vocabulary comes first because the shape rewrites refer to type_of; without it
// shape_computation_rules is refused partway, as the last test shows. Failures are only recorded
// here, since a function that returns a value cannot use ASSERT.
zarnic::core::OwnedEGraph with_shapes() {
    zarnic::core::OwnedEGraph egraph_owned = model();
    EGraph& egraph = *egraph_owned;
    EXPECT_TRUE(ok(declare_typing_rules(egraph)));
    EXPECT_TRUE(ok(shape_computation_rules(egraph)));
    return egraph_owned;
}

//! As the detection schedule runs it: the universe, then the shapes, each saturated.
const std::string kRun =
    " (run-schedule (saturate (run universe_rules)) (saturate (run SHAPE_COMPUTATION)))";

std::string fvar(const std::string& name) { return "(FVar \"" + name + "\")"; }
std::string exprs(const std::vector<std::string>& items) {
    std::string list = "(NilExprs)";
    for (auto it = items.rbegin(); it != items.rend(); ++it) list = "(ConsExprs " + *it + " " + list + ")";
    return list;
}
// Puts P before the operator's name and the arguments into a list: call("Shape", {A}) gives (Call
// (PShape) (ConsExprs A (NilExprs))).
std::string call(const std::string& op, const std::vector<std::string>& args) {
    return "(Call (P" + op + ") " + exprs(args) + ")";
}
// Axes are written as float literals, so 1 becomes (Scalar (f64_with_fin_f64_ops 1.0)). A length
// term written in another form would be a different term from the one the shape uses.
std::string axis(int k) { return "(Scalar (f64_with_fin_f64_ops " + std::to_string(k) + ".0))"; }
// A dimension whose size is the bound n of its range; n itself is what appears in the shape tuple.
std::string fixed(const std::string& n) { return "(Fixed (RangeNatTy " + n + "))"; }
// The parameter dims is a whole vector expression, (vec-empty) or (vec-of ...), not a bare list of
// dimensions. The flag is the last argument of the type, and setting it must keep the array from
// getting a tuple.
std::string array_type(const std::string& dims, bool jagged = false) {
    return "(ArrayLikeTy (ScalarTy (Float) (Static)) (MkArrayDims " + dims + ") " + (jagged ? "true" : "false") + ")";
}

const std::string A = fvar("A");
const std::string p = fvar("p");
const std::string q = fvar("q");

struct ShapeCase {
    std::string name;
    std::string type;       //!< the type of A
    std::string extra;      //!< further commands before the run
    std::string shape;      //!< the tuple that (Shape A) must equal; empty: no tuple at all
};

TEST(ShapeComputation, TheShapeOfAnArrayIsTheTupleOfItsSizes) {
    // The same strings serve in the extra commands, where they create the length term, and in the
    // expected tuples, so both sides name one term.
    const std::string len0 = call("LenAt", {A, axis(0)});
    const std::string len1 = call("LenAt", {A, axis(1)});
    // A size from the data is usable only if its length term is already in the engine: with
    // dimensions (p, data) and len1 present the shape is (p, len1), and without len1 there is no
    // tuple at all. One dimension without a usable size, such as an AtMost one, withholds the
    // whole tuple rather than leaving a gap in it.
    const std::vector<ShapeCase> cases = {
        {"no dimensions", array_type("(vec-empty)"), "", "(Tuple (NilExprs))"},
        {"two fixed dimensions", array_type("(vec-of " + fixed(p) + " " + fixed(q) + ")"), "",
         "(Tuple " + exprs({p, q}) + ")"},
        {"an element type of any kind",
         "(ArrayLikeTy (BoolTy) (MkArrayDims (vec-of " + fixed(p) + ")) false)", "", "(Tuple " + exprs({p}) + ")"},
        {"a size from the data, whose length term exists",
         array_type("(vec-of " + fixed(p) + " (InferredFromData))"), "(let len " + len1 + ")",
         "(Tuple " + exprs({p, len1}) + ")"},
        {"a size from the data without its length term", array_type("(vec-of " + fixed(p) + " (InferredFromData))"),
         "", ""},
        {"fixed dimensions after a size from the data", array_type("(vec-of (InferredFromData) " + fixed(p) + " " + fixed(q) + ")"),
         "(let len " + len0 + ")", "(Tuple " + exprs({len0, p, q}) + ")"},
        {"a dimension bounded only", array_type("(vec-of " + fixed(p) + " (AtMost (RangeNatTy " + q + ")))"), "", ""},
        {"a dimension fixed to another type", array_type("(vec-of (Fixed (ScalarTy (Natural) (Static))))"), "", ""},
        {"a jagged array", array_type("(vec-of " + fixed(p) + ")", true), "", ""},
        {"not an array", "(ScalarTy (Float) (Static))", "", ""},
    };
    for (const ShapeCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gives A another type, so the cases cannot share an engine.
        zarnic::core::OwnedEGraph egraph_owned = with_shapes();
        EGraph& egraph = *egraph_owned;
        // The type, the shape term and any length term are all stated before the rules run. The
        // let on s creates the shape term that the rules rewrite and keeps a handle to it for the
        // checks.
        ASSERT_TRUE(run(egraph, "(set (type_of " + A + ") " + c.type + ") (let s " + call("Shape", {A}) + ")" +
                                    c.extra + kRun));
        // Some tuple, or none at all.
        EXPECT_EQ(checks(egraph, "(= s (Tuple items))"), !c.shape.empty());
        // In the check above, items is a free variable that matches any list, so it shows only
        // whether a tuple exists. This one fixes the sizes and their order.
        if (!c.shape.empty()) {
            EXPECT_TRUE(checks(egraph, "(= s " + c.shape + ")"));
        }
    }
}

// Arrays of different dimension lists in one engine, some lists sharing their
// fixed dimensions at other positions: each shape is its own list's sizes.
TEST(ShapeComputation, ArraysOfDifferentDimensionListsKeepTheirOwnSizes) {
    // Unlike in ShapeCase, dims holds the bare dimensions and shape the bare element list; the
    // vec-of and the Tuple are added where they are used.
    struct Array {
        std::string name, dims, extra, shape;
    };
    const std::string B = fvar("B"), C = fvar("C"), D = fvar("D"), E = fvar("E");
    // The axis must be the position of the data dimension in the list: first for D, second for E.
    const std::string lenD = call("LenAt", {D, axis(0)}), lenE = call("LenAt", {E, axis(1)});
    // A and B hold the same sizes in opposite order, and C is a prefix of A. Sizes looked up by
    // position alone, without regard to the list, would mix these up.
    const std::vector<Array> arrays = {
        {A, fixed(p) + " " + fixed(q), "", exprs({p, q})},
        {B, fixed(q) + " " + fixed(p), "", exprs({q, p})},
        {C, fixed(p), "", exprs({p})},
        {D, "(InferredFromData) " + fixed(p), "(let lenD " + lenD + ")", exprs({lenD, p})},
        {E, fixed(q) + " (InferredFromData)", "(let lenE " + lenE + ")", exprs({q, lenE})},
    };
    zarnic::core::OwnedEGraph egraph_owned = with_shapes();
    EGraph& egraph = *egraph_owned;
    std::string program;
    // The index k makes the handles s0 to s4, which the checking loop rebuilds from the same
    // index.
    for (size_t k = 0; k < arrays.size(); ++k) {
        const Array& a = arrays[k];
        program += "(set (type_of " + a.name + ") " + array_type("(vec-of " + a.dims + ")") + ") (let s" +
                   std::to_string(k) + " " + call("Shape", {a.name}) + ")" + a.extra;
    }
    // One run over all five arrays, so that the rules see every dimension list at the same time.
    ASSERT_TRUE(run(egraph, program + kRun));
    for (size_t k = 0; k < arrays.size(); ++k) {
        SCOPED_TRACE(arrays[k].name);
        EXPECT_TRUE(checks(egraph, "(= s" + std::to_string(k) + " (Tuple " + arrays[k].shape + "))"));
    }
}

TEST(ShapeComputation, MappingKeepsIndicesKeysShapeAndLengths) {
    zarnic::core::OwnedEGraph egraph_owned = with_shapes();
    EGraph& egraph = *egraph_owned;
    const std::string mapped = call("Map", {fvar("f"), A});
    const std::string other = call("Map", {fvar("g"), fvar("B")});
    // No type is set for any array here, so these identities must hold on the terms alone. The
    // axis ax is a variable, which shows that the length rule does not need a literal axis.
    ASSERT_TRUE(run(egraph, "(let i " + call("Indices", {mapped}) + ") (let k " + call("DictKeys", {mapped}) +
                                ") (let s " + call("Shape", {mapped}) + ") (let n " +
                                call("LenAt", {mapped, fvar("ax")}) + ") (let o " + call("Indices", {other}) + ")" +
                                kRun));
    EXPECT_TRUE(checks(egraph, "(= i " + call("Indices", {A}) + ")"));
    EXPECT_TRUE(checks(egraph, "(= k " + call("DictKeys", {A}) + ")"));
    EXPECT_TRUE(checks(egraph, "(= s " + call("Shape", {A}) + ")"));
    EXPECT_TRUE(checks(egraph, "(= n " + call("LenAt", {A, fvar("ax")}) + ")"));
    EXPECT_TRUE(checks(egraph, "(= o " + call("Indices", {fvar("B")}) + ")"));
    // Guards against merging too much: the indices of arrays mapped from A and from B must stay
    // apart.
    EXPECT_FALSE(checks(egraph, "(= i o)"));
}

struct KeysCase {
    std::string type;
    bool rewritten;
};

TEST(ShapeComputation, TheKeysOfATotalDictionaryAreItsKeySet) {
    const std::string K = fvar("K");
    // The value type does not matter, as the float and bool cases show. The dictionary must be
    // total and its key type an ElementOfTy, whose set K then equals the keys.
    const std::vector<KeysCase> cases = {
        {"(TotalDictTy (ScalarTy (Float) (Static)) (ElementOfTy " + K + "))", true},
        {"(TotalDictTy (BoolTy) (ElementOfTy " + K + "))", true},
        {"(TotalDictTy (BoolTy) (ScalarTy (Natural) (Static)))", false},
        {"(PartialDictTy (BoolTy) (ElementOfTy " + K + "))", false},
    };
    for (const KeysCase& c : cases) {
        SCOPED_TRACE(c.type);
        zarnic::core::OwnedEGraph egraph_owned = with_shapes();
        EGraph& egraph = *egraph_owned;
        // K is bound by name because the type in the third case does not mention it. With the term
        // present in every case, a failed check means that the two are not equal, not that K is
        // absent.
        ASSERT_TRUE(run(egraph, "(let key_set " + K + ") (set (type_of " + A + ") " + c.type + ") (let k " +
                                    call("DictKeys", {A}) + ")" + kRun));
        EXPECT_EQ(checks(egraph, "(= k key_set)"), c.rewritten);
    }
}

TEST(ShapeComputation, IndexTermsReachTheLongestDimensionList) {
    zarnic::core::OwnedEGraph egraph_owned = with_shapes();
    EGraph& egraph = *egraph_owned;
    // Lists of one and three dimensions. The long one repeats p, so its positions cannot be told
    // apart by size alone.
    ASSERT_TRUE(run(egraph, "(let short (MkArrayDims (vec-of " + fixed(p) + ")))"
                            "(let long (MkArrayDims (vec-of " + fixed(p) + " " + fixed(p) + " " + fixed(q) + ")))" +
                                kRun));
    // The indices run to the length of the longest list, one past its last position: three
    // dimensions at 0, 1 and 2, and 3 for the end. The check on 4 below shows that they stop
    // there.
    for (int j = 0; j <= 3; ++j) EXPECT_TRUE(checks(egraph, "(known (MkIdx " + std::to_string(j) + "))")) << j;
    EXPECT_TRUE(checks(egraph, "(MkIdx 3)"));
    EXPECT_FALSE(checks(egraph, "(MkIdx 4)"));
    // The shorter list has no sizes past its end, for every expression.
    for (const std::string& e : {p, q}) {
        // Starts at 1, the length of the short list, and goes up to the last index that the long
        // list brings in.
        for (int j = 1; j <= 3; ++j) {
            EXPECT_TRUE(checks(egraph, "(= (to_shape_tuple (MkIdx " + std::to_string(j) + ") short " + e +
                                          ") (NilExprs))"))
                << e << " " << j;
        }
    }
    // From index 1 the list (p, p, q) leaves (p, q), so the tuple is the tail starting at that
    // index.
    EXPECT_TRUE(checks(egraph, "(= (to_shape_tuple (MkIdx 1) long " + p + ") " + exprs({p, q}) + ")"));
    // All three arguments are free variables, so this asks whether any such term exists. It passes
    // here, which gives meaning to the same check failing in the next test.
    EXPECT_TRUE(checks(egraph, "(to_shape_tuple i sh e)"));
}

TEST(ShapeComputation, WithoutDimensionListsOnlyTheFirstIndexIsKnown) {
    zarnic::core::OwnedEGraph egraph_owned = with_shapes();
    EGraph& egraph = *egraph_owned;
    ASSERT_TRUE(run(egraph, "(let s " + call("Shape", {A}) + ")" + kRun));
    // Index 0 is there without any list; the further ones need a dimension list to reach them.
    EXPECT_TRUE(checks(egraph, "(known (MkIdx 0))"));
    EXPECT_FALSE(checks(egraph, "(MkIdx 1)"));
    EXPECT_FALSE(checks(egraph, "(to_shape_tuple i sh e)"));
}

TEST(ShapeComputation, AnExistingRulesetIsReused) {
    zarnic::core::OwnedEGraph egraph_owned = model();
    EGraph& egraph = *egraph_owned;
    ASSERT_TRUE(ok(declare_typing_rules(egraph)));
    // Creates the empty ruleset beforehand, so that the declaration below meets one that exists
    // and must add its rules to it instead of failing.
    ASSERT_TRUE(ok(command_done(add_ruleset_if_absent(egraph, kShapeComputationRuleset))));
    ASSERT_TRUE(ok(shape_computation_rules(egraph)));
    // The full set of twelve; adding or removing a shape rule means changing this number.
    EXPECT_EQ(rule_count(egraph), 12u);
}

TEST(ShapeComputation, WithoutTheTypingVocabularyTheFirstTypedRewriteIsRefused) {
    zarnic::core::OwnedEGraph egraph_owned = model();
    EGraph& egraph = *egraph_owned;
    const auto refused = shape_computation_rules(egraph);
    ASSERT_FALSE(refused.ok());
    EXPECT_NE(refused.error().message().find("type_of"), std::string::npos) << refused.error().message();
    // The two rewrites before it stay, and nothing after it is declared.
    EXPECT_EQ(rule_count(egraph), 2u);
    // This function is declared after the refused rewrite, so its absence shows that the
    // declaration stopped at the error.
    EXPECT_FALSE(zarnic::core::has_function(egraph, "to_shape_tuple"));
}

}  // namespace
}  // namespace tovelin::engine::shape_rules_test
