// The engines of the analyses: their declaration steps in order, the
// vocabulary read back from a fresh engine (pinned per vocabulary and checked
// against the catalogue), how declaring fails part way, and the guard that
// releases an engine that ran out of memory.
#include "engine_rules/model_egraph.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <fstream>
#include <optional>
#include <set>
#include <span>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include "common/interrupt.h"
#include "common/internal_error.h"
#include "engine_rules/detection/detection_engine.h"
#include "engine_rules/finite_float/finite_float_sort.h"
#include "engine_rules/vocabulary/declaration_steps.h"
#include "engine_rules/vocabulary/vocabulary_steps.h"
#include "zarnic/core/egraph.h"
#include "zarnic/core/prelude.h"
#include "zarnic/core/sort.h"
#include "zarnic/experimental/experimental_egraph.h"

namespace tovelin::engine::model_egraph_test {
namespace {

using zarnic::core::EGraph;
constexpr Vocabulary D = Vocabulary::ConstraintDetection;
constexpr Vocabulary L = Vocabulary::Latex;

const VocabularyCatalogue& catalogue(Vocabulary v) {
    const auto& c = model_catalogue(v);
    if (!c.ok()) throw std::runtime_error(c.error().debug());
    return *c;
}

EGraph model(Vocabulary v) {
    auto e = new_model_egraph(v);
    if (!e.ok()) throw std::runtime_error(e.error().debug());
    return std::move(**e);
}

//! An engine as the model engine is before its vocabulary.
EGraph bare() {
    EGraph e = zarnic::experimental::new_experimental_egraph();
    EXPECT_TRUE(add_f64_with_fin_f64_ops_sort(e));
    return e;
}

//! The engine's message of a `ZarnicError`, or nothing for another variant.
std::optional<std::string> refusal(const ZarnicConversionError& e) {
    if (const auto* z = std::get_if<ZarnicConversionError::ZarnicError>(&e.error)) return z->message;
    return std::nullopt;
}

using zarnic::core::has_function;
using zarnic::core::has_sort;

// ---------------------------------------------------------------------------
// The order of the steps. The merged table of both vocabularies: a step's
// position in the detection vocabulary (0: none) and in the LaTeX one.

struct StepRow {
    int d;
    int l;
    const char* text;
};

const StepRow kStepTable[] = {
    {1, 1, "sort Variable"},
    {2, 2, "sort Comprehension"},
    {3, 3, "sort Condition"},
    {4, 4, "sort Conditions"},
    {5, 5, "sort PrimOp"},
    {6, 6, "sort FoldOp"},
    {7, 7, "sort BinOp"},
    {0, 8, "sort SubscriptStyle"},
    {0, 9, "list sort SubscriptStyles_Base over SubscriptStyle, then SubscriptStyles"},
    {8, 10, "list sort Strs_Base over String, then Strs"},
    {9, 11, "sort Type"},
    {10, 12, "list sort Types_Base over Type, then Types"},
    {11, 13, "sort OptionalType"},
    {12, 0, "sort NoExt"},
    {13, 14, "sort Nonce"},
    {14, 15, "sort Idx"},
    {15, 0, "sort VarCantHappen"},
    {16, 0, "sort ConstraintDomain"},
    {17, 0, "sort ConstraintSource"},
    {18, 0, "set sort ConstraintSources over ConstraintSource"},
    {19, 0, "sort ConstraintInstance"},
    {20, 0, "sort ConstraintInstances"},
    {21, 0, "sort ConstraintHint"},
    {22, 0, "sort Variables"},
    {23, 16, "sort Expr"},
    {24, 17, "sort Exprs"},
    {25, 18, "sort ExprPair"},
    {26, 19, "list sort ExprPairs_Base over ExprPair, then ExprPairs"},
    {0, 20, "sort SetKind"},
    {27, 21, "sort ScalarKind"},
    {28, 22, "sort Stage"},
    {29, 23, "sort ArrayDim"},
    {30, 24, "list sort ArrayDims_Base over ArrayDim, then ArrayDims"},
    {0, 25, "sort FoldRangeHint"},
    {31, 26, "structure constructor MkVar"},
    {32, 27, "cost tables of Var"},
    {33, 28, "structure constructor MkComprehension"},
    {34, 29, "universe variants Condition, giving Condition"},
    {35, 30, "cost tables of Condition"},
    {36, 31, "list constructors NilConditions, ConsConditions"},
    {37, 32, "variants MathPrimOp, giving PrimOp"},
    {38, 33, "variants OverloadedFoldOp, giving FoldOp"},
    {39, 34, "variants MathBinOp, giving BinOp"},
    {0, 35, "variants SubscriptStyle, giving SubscriptStyle"},
    {0, 36, "list constructors MkSubscriptStyles"},
    {40, 37, "list constructors MkStrs"},
    {41, 38, "variants TVType, giving Type"},
    {42, 39, "list constructors MkTypes"},
    {43, 40, "option constructors OptionalType_none, OptionalType_some"},
    {44, 0, "structure constructor MkNoExt"},
    {45, 41, "structure constructor MkNonce"},
    {46, 42, "structure constructor MkIdx"},
    {47, 0, "variants ConstraintDomain, giving ConstraintDomain"},
    {48, 0, "structure constructor MkConstraintSource"},
    {49, 0, "structure constructor MkConstraintInstance"},
    {50, 0, "variants ConstraintInstances, giving ConstraintInstances"},
    {51, 0, "variants ConstraintHint, giving ConstraintHint"},
    {52, 0, "variants Variables, giving Variables"},
    {53, 43, "universe variants TVExpr, giving Expr"},
    {54, 44, "cost tables of TVExpr"},
    {55, 45, "list constructors NilExprs, ConsExprs"},
    {56, 46, "structure constructor MkTVExprPair"},
    {57, 47, "list constructors MkExprPairs"},
    {0, 48, "variants SetKind, giving SetKind"},
    {58, 49, "variants ScalarKind, giving ScalarKind"},
    {59, 50, "variants Stage, giving Stage"},
    {60, 51, "variants ArrayDim, giving ArrayDim"},
    {61, 52, "list constructors MkArrayDims"},
    {0, 53, "option constructors FoldRangeHint_none, FoldRangeHint_some"},
};

std::vector<std::string> table_steps(Vocabulary v) {
    std::vector<std::string> out;
    int expected = 1;
    for (const StepRow& row : kStepTable) {
        const int position = v == D ? row.d : row.l;
        if (position == 0) continue;
        EXPECT_EQ(position, expected) << row.text;  // the table itself is consecutive
        ++expected;
        out.emplace_back(row.text);
    }
    return out;
}

std::vector<std::string> derived_steps(Vocabulary v) {
    std::vector<std::string> out;
    for (const VocabularyStep& step : vocabulary_steps(catalogue(v))) out.push_back(step.text());
    return out;
}

TEST(ModelEgraph, StepsFollowTheTableOfEachVocabulary) {
    EXPECT_EQ(derived_steps(D), table_steps(D));
    EXPECT_EQ(derived_steps(D).size(), 61u);
    EXPECT_EQ(derived_steps(L), table_steps(L));
    EXPECT_EQ(derived_steps(L).size(), 53u);
}

// ---------------------------------------------------------------------------
// The vocabulary read back from a fresh engine, beyond what the engine held
// before it: sorts by name, then functions, constructors and relations in
// declaration order, then the rules of every new rule set.

std::string join(const std::vector<std::string>& items) {
    std::string out;
    for (const std::string& s : items) out += (out.empty() ? "" : ", ") + s;
    return out;
}

std::string container_kind(const zarnic::core::Sort& sort) {
    const std::string debug = sort.debug();
    if (debug.starts_with("ContainerSortImpl(VecSort")) return "Vec";
    if (debug.starts_with("ContainerSortImpl(SetSort")) return "Set";
    return debug;
}

struct Listing {
    std::string sorts;
    std::string functions;
    std::string rules;
    std::string text() const { return "sorts:\n" + sorts + "functions:\n" + functions + "rules:\n" + rules; }
};

Listing engine_listing(const EGraph& e) {
    const EGraph before = bare();
    Listing out;
    std::vector<std::string> sorts;
    e.type_info().for_each_sort([&](const zarnic::core::SortRef& sort) {
        const std::string name(sort->name());
        if (has_sort(before, name) || e.type_info().is_non_unionable(name)) return;  // relations' own sorts
        std::string line = "  sort " + name;
        if (sort->is_container_sort()) {
            line += " = " + container_kind(*sort) + " " + std::string(sort->inner_sorts().front()->name());
        }
        sorts.push_back(line + "\n");
    });
    std::sort(sorts.begin(), sorts.end());
    for (const std::string& s : sorts) out.sorts += s;
    for (const auto& [name, record] : e.functions()) {
        if (has_function(before, name)) continue;
        const auto& schema = record.decl.schema;
        const bool constructor = record.decl.subtype == zarnic::FunctionSubtype::Constructor;
        if (constructor && e.type_info().is_non_unionable(schema.output)) {
            out.functions += "  relation " + name + "(" + join(schema.input) + ")\n";
            continue;
        }
        out.functions += std::string("  ") + (constructor ? "constructor " : "function ") + name + "(" +
                         join(schema.input) + ") -> " + schema.output;
        if (record.decl.cost) out.functions += " cost " + std::to_string(*record.decl.cost);
        out.functions += "\n";
    }
    for (const auto& [name, ruleset] : e.rulesets()) {
        if (before.rulesets().contains(name)) continue;
        out.rules += "  ruleset " + name + " (" + std::to_string(ruleset.rules.size()) + " rules)\n";
        for (const auto& [rule_name, rule] : ruleset.rules) out.rules += "    " + rule_name + "\n";
    }
    return out;
}

//! The same listing, from the catalogue; the rules are the patterns each
//! universe rule must hold.
Listing catalogue_engine_listing(const VocabularyCatalogue& cat, std::vector<std::string>& rule_patterns) {
    Listing out;
    std::vector<std::string> sorts;
    auto constructor = [&](const Constructor& c) {
        out.functions += "  constructor " + c.name + "(" + join(c.inputs) + ") -> " + c.output;
        if (c.cost) out.functions += " cost " + std::to_string(*c.cost);
        out.functions += "\n";
    };
    for (const CatalogueType& t : cat.types) {
        if (t.declaration == SortDeclaration::Plain) sorts.push_back("  sort " + t.sort + "\n");
        if (t.declaration == SortDeclaration::Set) sorts.push_back("  sort " + t.sort + " = Set " + t.set_element + "\n");
        if (t.list && t.list->form == ListForm::Vector) {
            sorts.push_back("  sort " + t.list->base() + " = Vec " + t.list->element + "\n");
        }
        if (t.list) sorts.push_back("  sort " + t.list->name + "\n");
        for (const Constructor& c : t.constructors) constructor(c);
        if (t.universe) {
            out.functions += "  relation " + t.universe_relation() + "(" + t.sort + ")\n";
            for (const Constructor& c : t.constructors) {
                std::string pattern = "(= t (" + c.name;
                for (size_t i = 0; i < c.inputs.size(); ++i) pattern += " ?_x" + std::to_string(i);
                rule_patterns.push_back(pattern + "))|(" + t.universe_relation() + " t)");
            }
        }
        if (t.custom_cost) {
            for (const Constructor& c : t.constructors) {
                out.functions += "  function " + cost_table_name(c) + "(" + join(c.cost_table_inputs) + ") -> i64\n";
            }
        }
        if (t.list) {
            for (const Constructor& c : t.list->constructors) constructor(c);
        }
    }
    std::sort(sorts.begin(), sorts.end());
    for (const std::string& s : sorts) out.sorts += s;
    return out;
}

// The listings are pinned in tests/data; TOVELIN_WRITE_GOLDEN=1 rewrites them.
void expect_golden(const std::string& listing, const char* file) {
    const char* root = std::getenv("TOVELIN_SOURCE_DIR");
    ASSERT_NE(root, nullptr);
    const std::string path = std::string(root) + "/tests/data/" + file;
    if (const char* w = std::getenv("TOVELIN_WRITE_GOLDEN"); w && std::string(w) == "1") {
        std::ofstream(path) << listing;
    }
    std::ifstream in(path);
    std::stringstream golden;
    golden << in.rdbuf();
    EXPECT_EQ(listing, golden.str());
}

void expect_engine_vocabulary(Vocabulary v, const char* file) {
    const Listing engine = engine_listing(model(v));
    expect_golden(engine.text(), file);
    std::vector<std::string> patterns;
    const Listing cat = catalogue_engine_listing(catalogue(v), patterns);
    EXPECT_EQ(engine.sorts, cat.sorts);
    EXPECT_EQ(engine.functions, cat.functions);
    // One universe rule per constructor of Condition and of TVExpr, in order.
    const EGraph e = model(v);
    ASSERT_TRUE(e.rulesets().contains(std::string(kUniverseRuleset)));
    const auto& rules = e.rulesets().at(std::string(kUniverseRuleset)).rules;
    ASSERT_EQ(rules.size(), patterns.size());
    size_t i = 0;
    for (const auto& [name, rule] : rules) {
        const std::string& p = patterns[i++];
        const size_t bar = p.find('|');
        EXPECT_NE(name.find(p.substr(0, bar)), std::string::npos) << name;
        EXPECT_NE(name.find(p.substr(bar + 1)), std::string::npos) << name;
    }
}

TEST(ModelEgraph, DetectionEngineHoldsItsVocabulary) {
    expect_engine_vocabulary(D, "model_engine_detection.txt");
}
TEST(ModelEgraph, LatexEngineHoldsItsVocabulary) { expect_engine_vocabulary(L, "model_engine_latex.txt"); }

// ---------------------------------------------------------------------------

TEST(ModelEgraph, EachCallGivesAnIndependentEngine) {
    EGraph a = model(D);
    EGraph b = model(D);
    ASSERT_TRUE(zarnic::core::add_sort(a, "Extra"));
    ASSERT_TRUE(zarnic::core::add_relation(a, "extra", {"Expr"}));
    EXPECT_TRUE(has_sort(a, "Extra"));
    EXPECT_FALSE(has_sort(b, "Extra"));
    EXPECT_FALSE(has_function(b, "extra"));
    // Each engine starts with the universe rules and no rule set of a caller.
    EXPECT_EQ(a.rulesets().size(), b.rulesets().size());
}

TEST(ModelEgraph, EachVocabularyHasItsOwnTypes) {
    const EGraph d = model(D);
    const EGraph l = model(L);
    for (const char* sort : {"ConstraintHint", "NoExt", "VarCantHappen", "ConstraintSources"}) {
        EXPECT_TRUE(has_sort(d, sort)) << sort;
        EXPECT_FALSE(has_sort(l, sort)) << sort;
    }
    for (const char* sort : {"SetKind", "FoldRangeHint", "SubscriptStyle", "SubscriptStyles"}) {
        EXPECT_FALSE(has_sort(d, sort)) << sort;
        EXPECT_TRUE(has_sort(l, sort)) << sort;
    }
    // In the LaTeX engine ScalarKind's Natural and SetKind's SNatural stand side by side.
    EXPECT_TRUE(has_function(l, "Natural"));
    EXPECT_TRUE(has_function(l, "SNatural"));
    EXPECT_FALSE(has_function(d, "SNatural"));
}

TEST(ModelEgraph, ListsAreConsOrVectorBacked) {
    const EGraph d = model(D);
    for (const char* list : {"Conditions", "Exprs"}) {
        EXPECT_TRUE(has_function(d, std::string("Nil") + list)) << list;
        EXPECT_TRUE(has_function(d, std::string("Cons") + list)) << list;
        EXPECT_FALSE(has_sort(d, std::string(list) + "_Base")) << list;
    }
    for (const char* list : {"Strs", "Types", "ExprPairs", "ArrayDims"}) {
        EXPECT_TRUE(has_function(d, std::string("Mk") + list)) << list;
        const auto* base = d.type_info().sort(std::string(list) + "_Base");
        ASSERT_NE(base, nullptr) << list;
        EXPECT_EQ(container_kind(**base), "Vec") << list;
    }
    const auto* sources = d.type_info().sort("ConstraintSources");
    ASSERT_NE(sources, nullptr);
    EXPECT_EQ(container_kind(**sources), "Set");
    EXPECT_EQ((*sources)->inner_sorts().front()->name(), "ConstraintSource");
}

TEST(ModelEgraph, UniverseRulesCollectTermsOfTheirTypes) {
    EGraph e = model(D);
    // The rule set is there already: a caller cannot declare it again.
    EXPECT_FALSE(zarnic::core::add_ruleset(e, kUniverseRuleset));
    auto run = e.parse_and_run_program(std::nullopt, R"(
        (let a (Var (MkVar "x" 0 (MkNonce 1))))
        (let n (Nothing))
        (let b (Bin a (BAdd) n))
        (let c (Let a b))
        (fail (check (universe_Expr b)))
        (run universe_rules 1)
        (check (universe_Expr b) (universe_Expr a) (universe_Expr n) (universe_Condition c))
    )");
    EXPECT_TRUE(run) << run.error().display();
}

// ---------------------------------------------------------------------------
// Failures part way.

TEST(ModelEgraph, AnEngineWithVariableAlreadyFailsAtTheFirstStep) {
    EGraph e = bare();
    ASSERT_TRUE(zarnic::core::add_sort(e, "Variable"));
    const size_t sorts = e.type_info().sort_count();
    const size_t functions = e.functions().size();
    auto r = declare_vocabulary(e, D);
    ASSERT_FALSE(r);
    ASSERT_TRUE(refusal(r.error())) << r.error().debug();
    EXPECT_NE(refusal(r.error())->find("Variable"), std::string::npos) << *refusal(r.error());
    EXPECT_EQ(e.type_info().sort_count(), sorts);
    EXPECT_EQ(e.functions().size(), functions);
    // Declaring a vocabulary twice on one engine ends the same way.
    EGraph twice = model(L);
    auto again = declare_vocabulary(twice, L);
    ASSERT_FALSE(again);
    EXPECT_NE(refusal(again.error())->find("Variable"), std::string::npos);
}

TEST(ModelEgraph, AnEngineWithArrayDimsAlreadyFailsAtThatSortsStep) {
    for (Vocabulary v : {D, L}) {
        SCOPED_TRACE(v == D ? "detection" : "LaTeX");
        EGraph e = bare();
        ASSERT_TRUE(zarnic::core::add_sort(e, "ArrayDims"));
        const size_t functions = e.functions().size();
        auto r = declare_vocabulary(e, v);
        ASSERT_FALSE(r);
        ASSERT_TRUE(refusal(r.error())) << r.error().debug();
        // Every sort of the steps before it is declared (and the list's container), no constructor.
        const std::vector<VocabularyStep> steps = vocabulary_steps(catalogue(v));
        for (const VocabularyStep& step : steps) {
            if (step.kind == StepKind::VecSort && step.type->list->name == "ArrayDims") break;
            if (step.kind == StepKind::Sort) {
                EXPECT_TRUE(has_sort(e, step.type->sort)) << step.text();
            }
            if (step.kind == StepKind::VecSort) {
                EXPECT_TRUE(has_sort(e, step.type->list->name)) << step.text();
            }
        }
        EXPECT_TRUE(has_sort(e, "ArrayDims_Base"));
        EXPECT_EQ(e.functions().size(), functions);
        EXPECT_EQ(has_sort(e, "FoldRangeHint"), false);
    }
}

const CatalogueType& type_of(Vocabulary v, EngineType key) {
    for (const CatalogueType& t : catalogue(v).types) {
        if (t.key == key) return t;
    }
    throw std::runtime_error("no such type");
}

TEST(ModelEgraph, VariantsBeforeARefusalStayDeclared) {
    EGraph e = bare();
    ASSERT_TRUE(zarnic::core::add_sort(e, "BinOp"));
    ASSERT_TRUE(zarnic::core::add_relation(e, "BMul", {"i64"}));
    auto r = add_variants(e, type_of(D, EngineType::MathBinOp));
    ASSERT_FALSE(r);
    ASSERT_TRUE(refusal(r.error())) << r.error().debug();
    EXPECT_NE(refusal(r.error())->find("BMul"), std::string::npos) << *refusal(r.error());
    EXPECT_TRUE(has_function(e, "BAdd"));
    EXPECT_TRUE(has_function(e, "BSub"));
    EXPECT_FALSE(has_function(e, "BDiv"));
}

TEST(ModelEgraph, VariantCostsReachTheEngine) {
    const EGraph l = model(L);
    auto cost = [&](const char* name) { return l.functions().at(name).decl.cost; };
    EXPECT_EQ(cost("BIntersect"), 0u);
    EXPECT_EQ(cost("BUnion"), 0u);
    EXPECT_EQ(cost("BDiff"), std::nullopt);
    EXPECT_EQ(cost("SGeneral"), 10u);
    EXPECT_EQ(cost("SNatural"), 0u);
    EXPECT_EQ(cost("Let"), 100u);
    EXPECT_EQ(cost("FoldRangeHint_none"), 1000u);
    EXPECT_EQ(cost("FoldRangeHint_some"), 0u);
    EXPECT_EQ(l.functions().at("PShape").decl.schema.input.size(), 0u);
    EXPECT_EQ(l.functions().at("PShape").decl.schema.output, "PrimOp");
}

TEST(ModelEgraph, StepsOfTheWrongKindOfTypeAreBrokenInvariants) {
    EGraph e = bare();
    const CatalogueType& stage = type_of(D, EngineType::Stage);
    const CatalogueType& idx = type_of(D, EngineType::Idx);
    auto expect_unreachable = [](auto step) {
        try {
            (void)step();
            ADD_FAILURE() << "no broken invariant";
        } catch (const InternalError& err) {
            EXPECT_STREQ(err.what(), "internal error: entered unreachable code");
        }
    };
    expect_unreachable([&] { return add_struct_constructor(e, stage); });
    expect_unreachable([&] { return add_variants(e, idx); });
    expect_unreachable([&] { return add_universe_variants(e, idx); });
    EXPECT_EQ(e.functions().size(), bare().functions().size());
}

// The sanitizers' runtime reserves far more address space than the limits below.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAddressSpaceLimits = false;
#else
constexpr bool kAddressSpaceLimits = true;
#endif

//! Limits the process's address space to `margin` bytes above what it maps now.
void limit_address_space(size_t margin) {
    size_t pages = 0;
    std::FILE* statm = std::fopen("/proc/self/statm", "r");
    if (statm == nullptr || std::fscanf(statm, "%zu", &pages) != 1) std::_Exit(3);
    std::fclose(statm);
    rlimit limit{};
    getrlimit(RLIMIT_AS, &limit);
    limit.rlim_cur = pages * static_cast<size_t>(sysconf(_SC_PAGESIZE)) + margin;
    if (setrlimit(RLIMIT_AS, &limit) != 0) std::_Exit(3);
}

void lift_address_space_limit() {
    rlimit limit{};
    getrlimit(RLIMIT_AS, &limit);
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_AS, &limit);
}

//! Stores a vector of nine million elements, and so grows the engine's
//! container maps, under `margin` bytes of address space: the allocation fails
//! inside the engine, at a point that depends on the margin. The guard must pass
//! the failure on and release the engine (its tables must be whole, though a
//! map failed to grow), and the process must go on to run a new engine.
void run_out_of_memory_in_an_engine(size_t margin) {
    bool failed = false;
    {
        auto guard = EngineGuard::model(D);
        if (!guard.ok()) std::_Exit(4);
        limit_address_space(margin);
        try {
            (void)guard->run([](EGraph& e) {
                return e.parse_and_run_program(std::nullopt, "(sort IntVec (Vec i64))\n(let v (vec-range 9000000))");
            });
        } catch (const std::bad_alloc&) {
            failed = true;
        }
        lift_address_space_limit();
    }
    auto again = EngineGuard::model(D);
    auto out = again->run([](EGraph& e) { return e.parse_and_run_program(std::nullopt, "(extract (+ 2 3))"); });
    std::fprintf(stderr, "%s, then %s", failed ? "out of memory" : "no failure",
                 out.ok() && out->size() == 1 ? out->front().text().c_str() : "a failed run\n");
    std::_Exit(0);
}

class EngineGuardOutOfMemoryDeathTest : public testing::TestWithParam<size_t> {};

TEST_P(EngineGuardOutOfMemoryDeathTest, ReleasesTheEngineAndTheProcessGoesOn) {
    if (!kAddressSpaceLimits) GTEST_SKIP() << "address-space limits do not work under the sanitizers";
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(run_out_of_memory_in_an_engine(GetParam()), testing::ExitedWithCode(0), "^out of memory, then 5\n$");
}

// Margins in MiB: a failure early in the run, and failures that come while a
// large map grows (with absl's own tables, releasing the engine after each of
// these crashed the process).
INSTANTIATE_TEST_SUITE_P(Margins, EngineGuardOutOfMemoryDeathTest,
                         testing::Values(size_t{16} << 20, size_t{48} << 20, size_t{72} << 20, size_t{112} << 20,
                                         size_t{128} << 20, size_t{200} << 20, size_t{232} << 20, size_t{376} << 20,
                                         size_t{448} << 20));

TEST(EngineGuard, OtherFailuresReleaseTheEngineAndLeaveItUsable) {
    auto guard = EngineGuard::model(D);
    ASSERT_TRUE(guard.ok());
    EXPECT_THROW(guard->run([](EGraph&) -> int { throw InternalError("internal error: test"); }), InternalError);
    auto refused = guard->run([](EGraph& e) { return e.parse_and_run_program(std::nullopt, "(extract nowhere)"); });
    EXPECT_FALSE(refused.ok());
    auto out = guard->run([](EGraph& e) { return e.parse_and_run_program(std::nullopt, "(extract (+ 2 3))"); });
    ASSERT_TRUE(out.ok());
    EXPECT_EQ(out->front().text(), "5\n");
}

// ---------------------------------------------------------------------------
// Engines declared ahead of their use. Each declaration below is its own
// function, so that each keeps its own engine in this process.

//! Every table's rows (values and subsume flags), table by table in declaration order.
std::vector<std::pair<std::string, std::vector<uint64_t>>> engine_rows(EngineGuard& guard) {
    return guard.run([](EGraph& e) {
        std::vector<std::pair<std::string, std::vector<uint64_t>>> out;
        for (std::string& name : zarnic::core::function_names(e)) {
            std::vector<uint64_t> rows;
            zarnic::core::for_each_function_row(e, name, [&](std::span<const zarnic::Value> values, bool subsumed) {
                for (zarnic::Value v : values) rows.push_back(v.rep);
                rows.push_back(subsumed ? 1 : 0);
            });
            out.emplace_back(std::move(name), std::move(rows));
        }
        return out;
    });
}

Result<void, ZarnicConversionError> detection_ahead(EGraph& e) { return declare_planned_detection_rules(e); }
Result<void, ZarnicConversionError> detection_in_place(EGraph& e) { return declare_planned_detection_rules(e); }

TEST(EngineGuard, AnEngineDeclaredAheadIsTheOneDeclaredInPlace) {
    EngineGuard::declare_ahead(D, &detection_ahead);
    EngineGuard::declare_ahead(D, &detection_ahead);  // under way already: nothing more
    auto ahead = EngineGuard::declared(D, &detection_ahead);
    auto in_place = EngineGuard::declared(D, &detection_in_place);
    ASSERT_TRUE(ahead.ok() && in_place.ok());
    const auto rows = engine_rows(*ahead);
    EXPECT_FALSE(rows.empty());
    EXPECT_EQ(rows, engine_rows(*in_place));
    // Kept once declared: declaring ahead again starts nothing, and the
    // next copy is the same engine.
    EngineGuard::declare_ahead(D, &detection_ahead);
    auto again = EngineGuard::declared(D, &detection_ahead);
    ASSERT_TRUE(again.ok());
    EXPECT_EQ(engine_rows(*again), rows);
    EngineGuard::finish_declaring_ahead();
}

std::atomic<int> g_counted{0};

Result<void, ZarnicConversionError> counted_declaration(EGraph& e) {
    ++g_counted;
    return declare_planned_detection_rules(e);
}

TEST(EngineGuard, AForgottenEngineIsDeclaredAnewAndItsCopiesStayWhole) {
    auto before = EngineGuard::declared(D, &counted_declaration);
    ASSERT_TRUE(before.ok());
    EXPECT_EQ(g_counted.load(), 1);
    const auto rows = engine_rows(*before);
    EngineGuard::forget_declared();
    EXPECT_EQ(engine_rows(*before), rows);
    // A declaration under way is waited for, and what it kept dropped too.
    EngineGuard::declare_ahead(D, &counted_declaration);
    EngineGuard::forget_declared();
    EXPECT_EQ(g_counted.load(), 2);
    // The next copy comes from a declaration of its own, kept for the one after.
    auto anew = EngineGuard::declared(D, &counted_declaration);
    ASSERT_TRUE(anew.ok());
    EXPECT_EQ(g_counted.load(), 3);
    EXPECT_EQ(engine_rows(*anew), rows);
    auto kept = EngineGuard::declared(D, &counted_declaration);
    ASSERT_TRUE(kept.ok());
    EXPECT_EQ(g_counted.load(), 3);
}

std::atomic<int> g_spare_declared{0};

Result<void, ZarnicConversionError> spare_declaration(EGraph& e) {
    ++g_spare_declared;
    return declare_planned_detection_rules(e);
}

// The first copy of an engine declared ahead is made by the declaration's
// thread; it is the engine as declared, and the copies after it are too,
// whatever it does meanwhile.
TEST(EngineGuard, TheCopyMadeAheadIsTheDeclaredEngine) {
    EngineGuard::declare_ahead(D, &spare_declaration);
    EngineGuard::finish_declaring_ahead();
    EXPECT_EQ(g_spare_declared.load(), 1);
    auto first = EngineGuard::declared(D, &spare_declaration);
    auto in_place = EngineGuard::declared(D, &detection_in_place);
    ASSERT_TRUE(first.ok() && in_place.ok());
    const auto rows = engine_rows(*in_place);
    EXPECT_EQ(engine_rows(*first), rows);
    auto out = first->run([](EGraph& e) { return e.parse_and_run_program(std::nullopt, "(FVar \"ahead\")"); });
    ASSERT_TRUE(out.ok());
    ASSERT_NE(engine_rows(*first), rows);
    for (int i = 0; i < 2; ++i) {
        auto next = EngineGuard::declared(D, &spare_declaration);
        ASSERT_TRUE(next.ok());
        EXPECT_EQ(engine_rows(*next), rows);
    }
    EXPECT_EQ(g_spare_declared.load(), 1);
}

std::atomic<int> g_respare_declared{0};

Result<void, ZarnicConversionError> respare_declaration(EGraph& e) {
    ++g_respare_declared;
    return declare_planned_detection_rules(e);
}

// A copy kept for the next run once a run is over is the engine as declared
// too, whatever the runs before it did to theirs; before the engine is kept
// there is nothing to copy, and the first `declared` declares it.
TEST(EngineGuard, TheCopyKeptForTheNextRunIsTheDeclaredEngine) {
    EngineGuard::keep_spare(D, &respare_declaration);
    EXPECT_EQ(g_respare_declared.load(), 0);
    auto in_place = EngineGuard::declared(D, &detection_in_place);
    ASSERT_TRUE(in_place.ok());
    const auto rows = engine_rows(*in_place);
    for (int i = 0; i < 3; ++i) {
        auto run = EngineGuard::declared(D, &respare_declaration);
        ASSERT_TRUE(run.ok());
        // The run took the copy kept for it (or, the first time, copied).
        EXPECT_FALSE(EngineGuard::holds_spare(D, &respare_declaration));
        EXPECT_EQ(engine_rows(*run), rows);
        auto out = run->run([](EGraph& e) { return e.parse_and_run_program(std::nullopt, "(FVar \"spare\")"); });
        ASSERT_TRUE(out.ok());
        ASSERT_NE(engine_rows(*run), rows);
        // Twice: a copy kept already is kept as it is.
        EngineGuard::keep_spare(D, &respare_declaration);
        EXPECT_TRUE(EngineGuard::holds_spare(D, &respare_declaration));
        EngineGuard::keep_spare(D, &respare_declaration);
    }
    EXPECT_EQ(g_respare_declared.load(), 1);
}

std::atomic<bool> g_slow_started{false};
std::atomic<bool> g_slow_finished{false};
std::atomic<int> g_slow_calls{0};

//! Declares the detection rules; its first call first polls for a minute at
//! most, as a long declaration step would, so that a stop meets it under way.
Result<void, ZarnicConversionError> slow_declaration(EGraph& e) {
    if (g_slow_calls++ == 0) {
        g_slow_started = true;
        for (int i = 0; i < 60000; ++i) {
            poll_cancellation();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    auto r = declare_planned_detection_rules(e);
    g_slow_finished = true;
    return r;
}

TEST(EngineGuard, AStoppedDeclarationAheadKeepsNothing) {
    EngineGuard::declare_ahead(D, &slow_declaration);
    for (int i = 0; i < 60000 && !g_slow_started; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_TRUE(g_slow_started.load());
    EngineGuard::stop_declaring_ahead();
    EXPECT_FALSE(g_slow_finished.load());
    // Nothing was kept: the engine is declared where it is needed.
    auto made = EngineGuard::declared(D, &slow_declaration);
    ASSERT_TRUE(made.ok());
    EXPECT_EQ(g_slow_calls.load(), 2);
    EXPECT_TRUE(g_slow_finished.load());
}

std::atomic<int> g_refused{0};
std::atomic<int> g_thrown{0};

//! Fails as a vocabulary clash does: the engine refuses a second sort of one name.
Result<void, ZarnicConversionError> refused_declaration(EGraph& e) {
    ++g_refused;
    auto r = e.parse_and_run_program(std::nullopt, "(sort Variable)");
    if (r.ok()) return {};
    return Err(ZarnicConversionError::from(std::move(r).error()));
}

Result<void, ZarnicConversionError> thrown_declaration(EGraph&) {
    ++g_thrown;
    throw InternalError("internal error: a declaration that throws");
}

struct FailedAheadCase {
    const char* name;
    EngineDeclaration declare;
    std::atomic<int>* calls;
};

const FailedAheadCase kFailedAhead[] = {
    {"refused", &refused_declaration, &g_refused},
    {"thrown", &thrown_declaration, &g_thrown},
};

//! What `declared` makes of the declaration: its refusal or its exception's text.
std::string declared_failure(EngineDeclaration declare) {
    try {
        auto made = EngineGuard::declared(D, declare);
        if (made.ok()) return "an engine";
        const auto message = refusal(made.error());
        return message ? "refused: " + *message : made.error().debug();
    } catch (const InternalError& e) {
        return std::string("thrown: ") + e.what();
    }
}

TEST(EngineGuard, AFailedDeclarationAheadIsMetAgainWhereTheEngineIsNeeded) {
    for (const FailedAheadCase& c : kFailedAhead) {
        SCOPED_TRACE(c.name);
        const std::string failure = declared_failure(c.declare);
        ASSERT_NE(failure, "an engine");
        const int before = c.calls->load();
        // The thread meets the failure and keeps nothing; the caller that
        // needs the engine declares it itself and gets the same failure.
        EngineGuard::declare_ahead(D, c.declare);
        EXPECT_EQ(declared_failure(c.declare), failure);
        EXPECT_EQ(c.calls->load(), before + 2);
        EXPECT_EQ(declared_failure(c.declare), failure);
        EXPECT_EQ(c.calls->load(), before + 3);
    }
    EXPECT_NE(declared_failure(&refused_declaration).find("refused: "), std::string::npos);
    EXPECT_NE(declared_failure(&thrown_declaration).find("a declaration that throws"), std::string::npos);
}

}  // namespace
}  // namespace tovelin::engine::model_egraph_test
