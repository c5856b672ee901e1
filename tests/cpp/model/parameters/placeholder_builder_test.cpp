/*
 * Checks how placeholder arguments become a declaration or an error, how the keys of decision
 * variables are read, which types count as storable, and which placeholders a problem uses. A
 * shared helper fills a fresh namespace with small declarations, and the tests pass expressions
 * over those names to the builders, then compare printed forms, error codes and messages. The
 * parameter table starts from one accepted argument set and alters it row by row, so a refusal can
 * be traced to that change. The last test goes from an objective through a named expression and a
 * variable bound to the placeholders behind them.
 */
#include "model/parameters/placeholder_builder.h"

#include <gtest/gtest.h>

#include "support/tree_builders.h"
#include "typing/infer.h"
#include "typing/typed_node.h"
#include "ast/dict_keys.h"
#include "ast/print.h"
#include "model/parameters/shape_and_bounds.h"
#include "model/problem/used_placeholders.h"

namespace tovelin::model::placeholder_builder_test {
namespace {

using ast::ScalarKind;

DTypeArg scalar(ScalarKind k) { return DTypeArg{DTypeArg::Scalar{k}}; }

//! N: a natural, F: a float, A: a float matrix, L: a category label, x: a binary variable bounded by N.
Namespace declarations() {
    Namespace ns;
    auto add = [&](const char* name, uint64_t ndim, ScalarKind k) {
        PlaceholderRepr repr{PlaceholderRepr::Array{ast::located(ndim), std::nullopt, false}};
        EXPECT_TRUE(ns.add_placeholder(ast::located(Placeholder{Symbol(name), repr, PlaceholderDType{PlaceholderDType::Scalar{k}},
                                                                {}, {}}))
                        .ok());
    };
    add("N", 0, ScalarKind::Natural);
    add("F", 0, ScalarKind::Float);
    add("A", 2, ScalarKind::Float);
    EXPECT_TRUE(ns.add_category_label(CategoryLabel{Symbol("L"), {}, {}}).ok());
    // N has to be declared by now, because building the variable type-checks its bounds against
    // this namespace.
    auto x = make_decision_variable(ns, DecisionVariableArgs{"x", DecisionVarKind::Binary, {}, {}, trees::lit(0),
                                                             trees::var("N"), {}, {}});
    EXPECT_TRUE(x.ok());
    EXPECT_TRUE(ns.add_decision_variable(ast::located(std::move(x).value())).ok());
    return ns;
}

// The smallest accepted argument set: a name and a float element type, with no keys, dimension or
// shape. Tests change single fields of it.
PlaceholderArgs args(const char* name) {
    PlaceholderArgs a;
    a.name = name;
    a.dtype = scalar(ScalarKind::Float);
    return a;
}

std::string code(const ModelError& e) { return e.error().code().text(); }

TEST(PlaceholderBuilder, ParameterCombinations) {
    const Namespace ns = declarations();
    struct Case {
        const char* name;
        PlaceholderArgs a;
        // Rows with a null message but a code set have just the code compared.
        const char* error;  //!< null: accepted
        const char* message;
    };
    // Each call starts from a new copy of the base arguments, so an edit made for one row cannot
    // leak into another.
    auto with = [](auto f) {
        PlaceholderArgs a = args("p");
        f(a);
        return a;
    };
    const DictKeysArg three{DictKeysArg::One{KeyEntry{KeyEntry::Below{3}}}};
    const Case cases[] = {
        {"scalar", args("p"), nullptr, nullptr},
        {"partial_dict alone is ignored", with([](auto& a) { a.partial_dict = true; }), nullptr, nullptr},
        {"keys with ndim", with([&](auto& a) { a.dict_keys = three; a.ndim = 1; }), "E-MD0001",
         "Conflicting placeholder parameters for `p`.\n\nCannot specify both dict-related parameters (dict_keys) and "
         "array-related parameters (ndim)."},
        {"partial_dict with shape", with([](auto& a) { a.partial_dict = false; a.shape.emplace(); }), "E-MD0001",
         "Conflicting placeholder parameters for `p`.\n\nCannot specify both dict-related parameters (partial_dict) "
         "and array-related parameters (shape)."},
        {"partial_dict with jagged", with([](auto& a) { a.partial_dict = false; a.jagged = true; }), "E-MD0001",
         nullptr},
        {"ndim against shape", with([](auto& a) { a.ndim = 2; a.shape = {{trees::var("N")}}; }), "E-MD0000",
         "Dimension mismatch: placeholder `p` is declared to be of dimension 2, but given inconsistent shape [N]"},
        {"open axis in the message", with([](auto& a) { a.ndim = 1; a.shape = {{trees::var("N")}, std::nullopt}; }),
         "E-MD0000", "Dimension mismatch: placeholder `p` is declared to be of dimension 1, but given inconsistent shape "
                     "[N, None]"},
        {"float shape entry", with([](auto& a) { a.shape = {{trees::var("F")}}; }), "E-TE0004", nullptr},
        {"total dictionary over integers", with([](auto& a) {
             // `partial_dict` stays unset, which makes the dictionary total. A total dictionary
             // needs a finite key set, and the integers have no bound.
             a.dict_keys = DictKeysArg{DictKeysArg::One{KeyEntry{KeyEntry::Kind{ScalarKind::Integer}}}};
         }),
         "E-TE0500", "Could not convert value from unbounded key of type Integer to bounded key"},
        {"partial dictionary over strings", with([](auto& a) {
             // Strings are unbounded as well, but a partial dictionary need not have a value for
             // each key, so the same sort of key is accepted.
             a.dict_keys = DictKeysArg{DictKeysArg::One{KeyEntry{KeyEntry::StringKeys{}}}};
             a.partial_dict = true;
         }),
         nullptr, nullptr},
        {"undeclared label", with([](auto& a) { a.dtype = DTypeArg{DTypeArg::Label{Symbol("M")}}; }), "E-MD0102",
         "Undefined category label `M`; available category labels: [L]"},
        {"shape before element type", with([](auto& a) {
             // Two mistakes at once fix the order of the checks. The unknown label M alone would
             // give E-MD0102 and the float F in the shape gives E-TE0004; the latter is reported,
             // so the shape is checked first.
             a.dtype = DTypeArg{DTypeArg::Label{Symbol("M")}};
             a.shape = {{trees::var("F")}};
         }),
         "E-TE0004", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = build_placeholder(ns, c.a);
        if (c.error == nullptr) {
            // The streamed text is evaluated only when the expectation fails, so `error()` is not
            // called on an accepted result.
            EXPECT_TRUE(r.ok()) << r.error().error().message();
            continue;
        }
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(code(r.error()), c.error) << r.error().error().message();
        if (c.message != nullptr) {
            EXPECT_EQ(r.error().error().message(), c.message);
        }
    }
}

TEST(PlaceholderBuilder, TupleShapeEntriesGiveOneAxisPerComponent) {
    const Namespace ns = declarations();
    UExprBox both = trees::tuple({trees::var("N"), trees::lit(3)});
    PlaceholderArgs a = args("p");
    // The shape has a single entry, and that entry is the tuple `(N, 3)`. It is spread into two
    // axes, so the dimension comes out as 2 although none was given.
    a.shape = {{both}};
    auto p = build_placeholder(ns, a);
    ASSERT_TRUE(p.ok()) << p.error().error().message();
    const auto& array = std::get<PlaceholderRepr::Array>(p->repr.repr);
    EXPECT_EQ(array.ndim.inner, 2u);
    ASSERT_EQ(array.shape->size(), 2u);
    EXPECT_EQ(ast::to_string(*(*array.shape)[1]), "(N, 3)[1]");
    // A declared dimension is compared with the number of axes after spreading: 2 agrees, while 1
    // is refused even though the shape list has one entry.
    a.ndim = 2;
    EXPECT_TRUE(build_placeholder(ns, a).ok());
    a.ndim = 1;
    auto one = build_placeholder(ns, a);
    ASSERT_FALSE(one.ok());
    EXPECT_EQ(code(one.error()), "E-MD0000");
    // A standalone namespace reads the same entry as one axis, which is no natural.
    a.ndim.reset();
    // With the declared dimension cleared again, no mismatch of dimensions can arise, and the
    // refusal comes from the type of the entry.
    auto plain = build_namespace_placeholder(ns, a);
    ASSERT_FALSE(plain.ok());
    EXPECT_EQ(code(plain.error()), "E-TE0004");
}

TEST(PlaceholderBuilder, DecisionVariableKeys) {
    const Namespace ns = declarations();
    struct Case {
        const char* name;
        UExprBox keys;
        const char* text;
    };
    // The expected texts show which key form was chosen. A lone label prints with its name in
    // front, `L: CategoryLabel(L)`, but as a tuple component it prints as the bare type.
    const Case cases[] = {
        {"natural", trees::var("N"), "N"},
        {"strings", trees::list({trees::slit("a"), trees::slit("b")}), "Literal[\"a\", \"b\"]"},
        {"label", trees::bx(UExpr::IterCategoryLabels{Symbol("L"), {}}), "L: CategoryLabel(L)"},
        {"natural and label", trees::tuple({trees::var("N"), trees::bx(UExpr::IterCategoryLabels{Symbol("L"), {}})}),
         "(N, CategoryLabel(L))"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto spec = decision_var_key_spec(ns, c.keys);
        ASSERT_TRUE(spec.ok()) << spec.error().error().message();
        EXPECT_EQ(ast::to_string(*spec), c.text);
    }
    auto floats = decision_var_key_spec(ns, trees::var("F"));
    ASSERT_FALSE(floats.ok());
    EXPECT_EQ(code(floats.error()), "E-TE0004");
}

TEST(PlaceholderBuilder, StorableTypes) {
    const TType dyn = typing::scalar_type(ast::Stage::Dynamic, ast::ScalarKind::Integer);
    // The stage makes no difference for scalars: a dynamic integer and a static binary are both
    // accepted.
    EXPECT_TRUE(is_vesk_storable(dyn));
    EXPECT_TRUE(is_vesk_storable(typing::scalar_type(ast::Stage::Static, ast::ScalarKind::Binary)));
    EXPECT_FALSE(is_vesk_storable(TType(TType::Bool{})));
    // Storable components do not make a tuple storable; both of these are the integer accepted
    // above.
    EXPECT_FALSE(is_vesk_storable(TType(TType::Tuple{{ast::type_box(dyn), ast::type_box(dyn)}})));
    // The two dictionaries have the same key and value types, so totality alone decides: the total
    // one is storable and the partial one is not.
    EXPECT_TRUE(is_vesk_storable(TType(TType::TotalDict{ast::type_box(TType(TType::String{})), ast::type_box(dyn)})));
    EXPECT_FALSE(is_vesk_storable(TType(TType::PartialDict{ast::type_box(TType(TType::String{})), ast::type_box(dyn)})));
}

TEST(UsedPlaceholders, BreadthFirstThroughDeclarationsSortedByName) {
    Problem p("p", ProblemSense::Minimize);
    p.ns = declarations();
    // A named expression stores a typed body, so F is inferred in the problem's own namespace
    // before `e` is registered there.
    auto named = infer_in(p.ns, trees::var("F"));
    ASSERT_TRUE(named.ok());
    ASSERT_TRUE(p.ns.add_named_expr(ast::located(NamedExpr{Symbol("e"), std::move(named).value(), {}, {}, false})).ok());
    // Neither objective term is a placeholder itself, so a collector that looked just at the terms
    // and did not follow declarations would return nothing.
    ASSERT_TRUE(p.add_to_objective(trees::var("e")).ok());
    ASSERT_TRUE(p.add_to_objective(trees::var("x")).ok());
    auto used = collect_used_placeholders(p);
    ASSERT_TRUE(used.ok());
    // F through the named expression, N through the bound of x; A is declared and unused.
    ASSERT_EQ(used->size(), 2u);
    EXPECT_EQ((*used)[0].inner.name.str(), "F");
    EXPECT_EQ((*used)[1].inner.name.str(), "N");
}

}  // namespace
}  // namespace tovelin::model::placeholder_builder_test
