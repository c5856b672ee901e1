// Costs of e-classes and the row kept for each.
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "common/internal_error.h"
#include "zarnic/core/extract.h"
#include "zarnic/core/term_dag.h"

namespace tovelin::zarnic::core::extract_test {
namespace {

constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();

EGraph program(const std::string& text) {
    EGraph eg = EGraph::create();
    auto r = eg.parse_and_run_program(std::nullopt, text);
    EXPECT_TRUE(r) << (r ? "" : r.error().display());
    return eg;
}

// The rows of a function (inputs then output).
std::vector<std::vector<Value>> rows(const EGraph& eg, const std::string& name) {
    std::vector<std::vector<Value>> out;
    eg.backend().for_each_row(eg.functions().at(name).backend_id, [&](const bridge::FunctionRow& row) {
        out.emplace_back(row.values.begin(), row.values.end());
    });
    return out;
}

Value output_of(const EGraph& eg, const std::string& name) {
    auto r = rows(eg, name);
    EXPECT_EQ(r.size(), 1u);
    return r.at(0).back();
}

// The values of a kept row.
std::vector<Value> values_of(const Extractor::BestRow& row) { return {row.values.begin(), row.values.end()}; }

// Whether the narrowed pricing `some` prices class `c` of `sort`; where it does,
// the class has the whole pricing's cost, rank and kept row.
bool priced_as_by_all(EGraph& eg, Extractor& some, Extractor& all, Value c, const SortRef& sort) {
    const std::optional<uint64_t> cost = some.value_cost(eg, c, sort);
    if (!cost) return false;
    EXPECT_EQ(cost, all.value_cost(eg, c, sort));
    EXPECT_EQ(some.value_rank(eg, c, sort) == kMax, all.value_rank(eg, c, sort) == kMax);
    const Extractor::BestRow* mine = some.best_row(sort->name(), c);
    const Extractor::BestRow* theirs = all.best_row(sort->name(), c);
    EXPECT_EQ(mine == nullptr, theirs == nullptr);
    if (mine != nullptr && theirs != nullptr) {
        EXPECT_EQ(mine->function, theirs->function);
        EXPECT_EQ(values_of(*mine), values_of(*theirs));
    }
    return true;
}

// Whether `some` extracts a term for `v`, which then is `all`'s term at `all`'s cost.
bool extracts_as_all(EGraph& eg, Extractor& some, Extractor& all, const InnerValue& v) {
    TermDag a;
    TermDag b;
    std::optional<ExtractedTerm> x = all.extract_best_of_sort(eg, a, v.value, v.sort);
    std::optional<ExtractedTerm> y = some.extract_best_of_sort(eg, b, v.value, v.sort);
    EXPECT_EQ(x.has_value(), y.has_value());
    if (!x || !y) return false;
    EXPECT_EQ(x->cost, y->cost);
    EXPECT_EQ(a.to_string(x->term), b.to_string(y->term));
    return true;
}

Extractor costs(const EGraph& eg) {
    return Extractor::compute_costs(std::nullopt, eg, std::make_unique<DeclaredCostModel>());
}

TEST(Extract, CostsAndBestRows) {
    EGraph eg = program("(datatype Math (Num i64 :cost 3) (Add Math Math) (Zero))\n(Add (Num 1) (Num 2))");
    Extractor ex = costs(eg);
    EXPECT_EQ(ex.candidate_functions(), (std::vector<std::string>{"Num", "Add", "Zero"}));
    ASSERT_EQ(ex.root_sorts().size(), 1u);
    const SortRef& math = ex.root_sorts()[0];
    Value add = output_of(eg, "Add");
    EXPECT_EQ(ex.value_cost(eg, add, math), 1u + 4 + 4);
    ASSERT_NE(ex.best_row(math->name(), add), nullptr);
    EXPECT_EQ(ex.best_row(math->name(), add)->function, "Add");
    EXPECT_EQ(ex.value_cost(eg, rows(eg, "Num")[0][0], eg.functions().at("Num").schema->input[0]), 1u);
    EXPECT_EQ(ex.value_cost(eg, Value(12345), math), std::nullopt);

    // A cheaper row of the same class wins, whatever the table order.
    auto r = eg.parse_and_run_program(std::nullopt, "(union (Zero) (Add (Num 1) (Num 2)))");
    ASSERT_TRUE(r);
    Extractor again = costs(eg);
    Value cls = output_of(eg, "Zero");
    EXPECT_EQ(again.value_cost(eg, cls, math), 1u);
    ASSERT_NE(again.best_row(math->name(), cls), nullptr);
    EXPECT_EQ(again.best_row(math->name(), cls)->function, "Zero");
}

TEST(Extract, UnextractableFunctionsAndSubsumedRowsGiveNoCost) {
    EGraph eg = program(
        "(datatype E (Leaf))\n(constructor Hidden (E) E :unextractable)\n(let h (Hidden (Leaf)))\n"
        "(datatype F (Gone))\n(Gone)\n(subsume (Gone))");
    Extractor ex = costs(eg);
    EXPECT_EQ(ex.candidate_functions(), (std::vector<std::string>{"Leaf", "Gone"}));
    const SortRef& e = eg.functions().at("Leaf").schema->output;
    const SortRef& f = eg.functions().at("Gone").schema->output;
    EXPECT_EQ(ex.value_cost(eg, output_of(eg, "Hidden"), e), std::nullopt);
    EXPECT_EQ(ex.value_cost(eg, output_of(eg, "Gone"), f), std::nullopt);
    EXPECT_EQ(ex.best_row(f->name(), output_of(eg, "Gone")), nullptr);
}

TEST(Extract, SaturatedCostsLeaveAClassUnextractableWithoutStopping) {
    // y is priced at the largest declarable cost first, then lowered by one;
    // x = (P y y y) stays at the top cost (the sum saturates both times) and
    // keeps the rank it had before y was lowered, so its only row fails the
    // rank test.
    EGraph eg = program(
        "(datatype S (BigA :cost 9223372036854775807) (P S S S) (Mid :cost 9223372036854775806))\n"
        "(let y (BigA))\n(union y (Mid))\n(let x (P y y y))");
    Extractor ex = costs(eg);
    const SortRef& s = eg.functions().at("P").schema->output;
    Value x = output_of(eg, "P");
    Value y = output_of(eg, "Mid");
    EXPECT_EQ(ex.value_cost(eg, x, s), kMax);
    EXPECT_EQ(ex.value_cost(eg, y, s), 9223372036854775806u);
    EXPECT_EQ(ex.best_row(s->name(), x), nullptr);
    ASSERT_NE(ex.best_row(s->name(), y), nullptr);
    EXPECT_EQ(ex.best_row(s->name(), y)->function, "Mid");
}

TEST(Extract, ASaturatedClassGivesNoTermAndExtractionGoesOn) {
    // x has a cost but no kept row: it and every term through it have no term;
    // its neighbours still do, and the command reports the usual error.
    EGraph eg = program(
        "(datatype S (BigA :cost 9223372036854775807) (P S S S) (Mid :cost 9223372036854775806) (Q S))\n"
        "(let y (BigA))\n(union y (Mid))\n(let x (P y y y))\n(let z (Q x))");
    const SortRef& s = eg.functions().at("P").schema->output;
    Extractor ex = Extractor::compute_costs(std::vector<SortRef>{s}, eg, std::make_unique<DeclaredCostModel>());
    TermDag dag;
    EXPECT_EQ(ex.extract_best(eg, dag, output_of(eg, "P")), std::nullopt);
    EXPECT_EQ(ex.extract_best(eg, dag, output_of(eg, "Q")), std::nullopt);
    auto y = ex.extract_best(eg, dag, output_of(eg, "Mid"));
    ASSERT_TRUE(y);
    EXPECT_EQ(dag.to_string(y->term), "(Mid)");
    EXPECT_TRUE(ex.extract_variants(eg, dag, output_of(eg, "Q"), 3).empty());

    auto r = eg.parse_and_run_program(std::nullopt, "(extract z)");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(),
              "extraction failure: \"Unable to find any valid extraction (likely due to subsume or delete)\"");
}

TEST(Extract, SingleRootChecks) {
    EGraph eg = program("(datatype A (MkA))\n(datatype B (MkB))\n(MkA)");
    TermDag dag;
    for (size_t roots : {size_t{0}, size_t{2}}) {
        std::vector<SortRef> sorts;
        if (roots == 2) sorts = {eg.functions().at("MkA").schema->output, eg.functions().at("MkB").schema->output};
        Extractor ex = Extractor::compute_costs(sorts, eg, std::make_unique<DeclaredCostModel>());
        try {
            (void)ex.extract_best(eg, dag, output_of(eg, "MkA"));
            ADD_FAILURE() << "no stop with " << roots << " roots";
        } catch (const InternalError& e) {
            EXPECT_NE(std::string(e.what()).find("extract_best requires a single rootsort"), std::string::npos);
        }
        try {
            (void)ex.extract_variants(eg, dag, output_of(eg, "MkA"), 1);
            ADD_FAILURE() << "no stop with " << roots << " roots";
        } catch (const InternalError& e) {
            EXPECT_NE(std::string(e.what()).find("extract_variants requires a single rootsort"), std::string::npos);
        }
        // Any sort the roots lead to can still be named.
        if (roots == 2) {
            auto a = ex.extract_best_of_sort(eg, dag, output_of(eg, "MkA"), sorts[0]);
            ASSERT_TRUE(a);
            EXPECT_EQ(dag.to_string(a->term), "(MkA)");
        }
    }
    EXPECT_EQ(dag.size(), 1u);  // nothing is added for a refused request
}

TEST(Extract, SharedClassesAreBuiltOnceAndTheFirstVariantIsTheBest) {
    EGraph eg = program(
        "(datatype M (Num i64) (Add M M) (Neg M :cost 3))\n(let a (Add (Num 1) (Num 2)))\n(let b (Add a a))\n"
        "(union b (Neg a))");
    const SortRef& m = eg.functions().at("Add").schema->output;
    Extractor ex = Extractor::compute_costs(std::vector<SortRef>{m}, eg, std::make_unique<DeclaredCostModel>());
    Value b = output_of(eg, "Neg");
    TermDag dag;
    auto best = ex.extract_best(eg, dag, b);
    ASSERT_TRUE(best);
    EXPECT_EQ(dag.to_string(best->term), "(Neg (Add (Num 1) (Num 2)))");
    EXPECT_EQ(best->cost, 3u + 5);
    // Num 1, 1, Num 2, 2, Add, Neg: the shared class (Add ...) is one node.
    EXPECT_EQ(dag.size(), 6u);

    TermDag vdag;
    auto variants = ex.extract_variants(eg, vdag, b, 5);
    ASSERT_EQ(variants.size(), 2u);
    EXPECT_EQ(variants[0].cost, best->cost);
    EXPECT_EQ(vdag.to_string(variants[0].term), "(Neg (Add (Num 1) (Num 2)))");
    EXPECT_EQ(variants[1].cost, 1u + 5 + 5);
    auto children = vdag.children(variants[1].term);
    ASSERT_EQ(children.size(), 2u);
    EXPECT_EQ(children[0], children[1]);
    EXPECT_EQ(vdag.children(variants[0].term)[0], children[0]);
}

TEST(Extract, DeepTermsAreRebuiltWithoutRecursion) {
    EGraph eg = program(
        "(datatype L (Nil) (Cons i64 L))\n(Cons 0 (Nil))\n"
        "(rule ((= l (Cons i rest)) (< i 100000)) ((Cons (+ i 1) l)))\n(run 100000)");
    const auto& cons = eg.functions().at("Cons");
    Value deepest;
    bool found = false;
    eg.backend().for_each_row(cons.backend_id, [&](const bridge::FunctionRow& row) {
        if (eg.backend().base_values().unwrap<int64_t>(row.values[0]) == 100000) {
            deepest = row.values[2];
            found = true;
        }
    });
    ASSERT_TRUE(found);
    Extractor ex = Extractor::compute_costs(std::vector<SortRef>{cons.schema->output}, eg,
                                            std::make_unique<DeclaredCostModel>());
    TermDag dag;
    auto best = ex.extract_best(eg, dag, deepest);
    ASSERT_TRUE(best);
    EXPECT_EQ(best->cost, 2u * 100001 + 1);
    std::string text = dag.to_string(best->term);
    EXPECT_TRUE(text.starts_with("(Cons 100000 (Cons 99999 "));
    EXPECT_TRUE(text.ends_with("(Cons 0 (Nil))" + std::string(100000, ')')));
}

TEST(Extract, FunctionRowsAsTerms) {
    EGraph eg = program(
        "(datatype E (A) (B))\n(function f (i64) E :no-merge)\n(set (f 1) (A))\n(set (f 2) (B))\n(set (f 3) (A))\n"
        "(subsume (B))");
    auto all = function_to_dag(eg, "f", std::nullopt, true);
    ASSERT_TRUE(all);
    ASSERT_EQ(all.value().rows.size(), 3u);
    std::vector<std::string> texts;
    for (size_t i = 0; i < 3; ++i)
        texts.push_back(all.value().dag.to_string(all.value().rows[i]) + " " +
                        all.value().dag.to_string((*all.value().outputs)[i]));
    EXPECT_EQ(texts, (std::vector<std::string>{"(f 1) (A)", "(f 2) Unextractable", "(f 3) (A)"}));
    auto two = function_to_dag(eg, "f", 2, false);
    ASSERT_TRUE(two);
    EXPECT_EQ(two.value().rows.size(), 2u);
    EXPECT_FALSE(two.value().outputs.has_value());
    EXPECT_TRUE(function_to_dag(eg, "f", 0, true).value().rows.empty());
    EXPECT_FALSE(function_to_dag(eg, "g", std::nullopt, true));
}

// A program whose classes tie: every Add and Mul costs the same, so which row
// a class keeps turns on the order the rows were priced in. Unions merge
// random pairs (cycles among them), a vector holds some classes, and `pick`
// names a few classes only: pricing from its rows reaches part of the graph.
// With `far`, that many classes of a sort no root leads to are made halfway
// through, so the later classes have ids far above the number of rows.
std::string tied_program(uint64_t seed = 7, int terms = 120, int unions = 40, int far = 0) {
    std::string text =
        "(datatype Math (Num i64) (Add Math Math) (Mul Math Math) (Neg Math))\n"
        "(sort MathVec (Vec Math))\n(function pick (i64) Math :no-merge)\n(function group (i64) MathVec :no-merge)\n";
    if (far > 0) text += "(datatype Far (Away i64))\n";
    uint64_t state = seed;
    auto next = [&](uint64_t n) {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        return (state >> 33) % n;
    };
    const int kTerms = terms;
    for (int i = 0; i < kTerms; ++i) {
        if (i == kTerms / 2)
            for (int k = 0; k < far; ++k) text += "(Away " + std::to_string(k) + ")\n";
        std::string t = "t" + std::to_string(i);
        if (i < 6) {
            text += "(let " + t + " (Num " + std::to_string(i) + "))\n";
            continue;
        }
        const std::string a = "t" + std::to_string(next(i));
        const std::string b = "t" + std::to_string(next(i));
        const char* head = next(3) == 0 ? "Neg" : (next(2) == 0 ? "Add" : "Mul");
        text += std::string("(let ") + t + " (" + head + " " + a + (head[0] == 'N' ? "" : " " + b) + "))\n";
    }
    for (int u = 0; u < unions; ++u)
        text += "(union t" + std::to_string(next(kTerms)) + " t" + std::to_string(next(kTerms)) + ")\n";
    for (int k = 0; k < 4; ++k) text += "(set (pick " + std::to_string(k) + ") t" + std::to_string(next(kTerms)) + ")\n";
    text += "(set (group 0) (vec-of t" + std::to_string(next(kTerms)) + " t" + std::to_string(next(kTerms)) + "))\n";
    return text;
}

// A tied program priced whole (`all`) and from the values of `pick` and
// `group` (`some`); `eg` outlives both.
struct TiedPricing {
    SortRef math;
    std::vector<InnerValue> picked;
    Extractor all;
    Extractor some;
};

TiedPricing price_tied(EGraph& eg) {
    const SortRef& math = eg.functions().at("Add").schema->output;
    const SortRef& vec = eg.functions().at("group").schema->output;
    const std::vector<SortRef> roots{eg.functions().at("pick").schema->input[0], math, vec};
    Extractor all = Extractor::compute_costs(roots, eg, std::make_unique<DeclaredCostModel>());
    std::vector<InnerValue> picked;
    for (const auto& row : rows(eg, "pick")) picked.push_back(InnerValue{math, row.back()});
    for (const auto& row : rows(eg, "group")) picked.push_back(InnerValue{vec, row.back()});
    Extractor some = Extractor::compute_costs_reaching(roots, picked, eg, std::make_unique<DeclaredCostModel>());
    return TiedPricing{math, std::move(picked), std::move(all), std::move(some)};
}

TEST(Extract, PricingWhatValuesReachKeepsTheChoicesOfPricingEverything) {
    EGraph eg = program(tied_program());
    auto [math, picked, all, some] = price_tied(eg);
    EXPECT_EQ(some.candidate_functions(), all.candidate_functions());

    // Every class that has a cost in the narrowed pricing has the same cost and
    // the same kept row as in the whole one; some classes are left out.
    size_t priced = 0;
    size_t left_out = 0;
    std::vector<Value> classes;
    for (const char* f : {"Num", "Add", "Mul", "Neg"})
        for (const auto& row : rows(eg, f)) classes.push_back(row.back());
    for (Value c : classes) ++(priced_as_by_all(eg, some, all, c, math) ? priced : left_out);
    EXPECT_GT(priced, 0u);
    EXPECT_GT(left_out, 0u);

    // The terms of what was reached are the whole pricing's terms.
    for (const InnerValue& v : picked) EXPECT_TRUE(extracts_as_all(eg, some, all, v));
    auto printed = function_to_dag(eg, "pick", std::nullopt, true);
    ASSERT_TRUE(printed);
    for (size_t i = 0; i < printed.value().rows.size(); ++i) {
        TermDag a;
        std::optional<ExtractedTerm> x = all.extract_best_of_sort(eg, a, picked[i].value, math);
        EXPECT_EQ(printed.value().dag.to_string((*printed.value().outputs)[i]), a.to_string(x->term));
    }
}

// Random tied programs, some with the ids of half their classes far above
// the number of rows: pricing what the picked classes and the vector reach
// gives each class it prices the cost and kept row of pricing everything,
// the same terms, and the same printed rows.
TEST(Extract, PricingWhatValuesReachAgreesWithPricingEverythingOnRandomGraphs) {
    struct Case {
        uint64_t seed;
        int terms;
        int unions;
        int far;
    };
    const Case cases[] = {{3, 120, 40, 0}, {11, 200, 30, 0}, {23, 60, 4, 0}, {5, 150, 10, 6000}, {42, 300, 25, 9000}};
    for (const Case& tc : cases) {
        SCOPED_TRACE("seed " + std::to_string(tc.seed));
        EGraph eg = program(tied_program(tc.seed, tc.terms, tc.unions, tc.far));
        auto [math, picked, all, some] = price_tied(eg);
        size_t priced = 0;
        for (const char* f : {"Num", "Add", "Mul", "Neg"}) {
            for (const auto& row : rows(eg, f)) priced += priced_as_by_all(eg, some, all, row.back(), math) ? 1 : 0;
        }
        EXPECT_GT(priced, 0u);
        for (const InnerValue& v : picked) extracts_as_all(eg, some, all, v);
        auto printed = function_to_dag(eg, "pick", std::nullopt, true);
        ASSERT_TRUE(printed);
        for (size_t i = 0; i < printed.value().rows.size(); ++i) {
            TermDag a;
            std::optional<ExtractedTerm> x = all.extract_best_of_sort(eg, a, picked[i].value, math);
            ASSERT_TRUE(x);
            EXPECT_EQ(printed.value().dag.to_string((*printed.value().outputs)[i]), a.to_string(x->term));
        }
    }
}

// A listing whose rows are built a block at a time holds after each block
// what function_to_dag builds for those rows: the same terms under the same
// ids in a store of the same size, so that a reader of the first rows reads
// what a whole print gives. The rows share terms (ties, cycles), and a limit
// cuts the listing short.
TEST(Extract, ListingBuiltInBlocksHoldsTheTermsOfOnePrint) {
    EGraph eg = program(tied_program(11, 200, 30, 0));
    for (const char* name : {"pick"}) {
        for (const std::optional<size_t> limit : {std::optional<size_t>(), std::optional<size_t>(3)}) {
            auto whole = function_to_dag(eg, name, limit, true);
            ASSERT_TRUE(whole);
            const FunctionTerms& w = whole.value();
            ASSERT_GT(w.rows.size(), 2u) << name;
            for (const size_t block : {size_t(1), size_t(3), size_t(7), w.rows.size() + 1}) {
                SCOPED_TRACE(std::string(name) + " block " + std::to_string(block));
                auto opened = open_function_listing(eg, name, limit, true);
                ASSERT_TRUE(opened);
                FunctionListing& listing = *opened.value();
                ASSERT_EQ(listing.rows(), w.rows.size());
                EXPECT_EQ(listing.built(), 0u);
                while (listing.built() < listing.rows()) {
                    const size_t before = listing.built();
                    listing.build(block);
                    ASSERT_EQ(listing.built(), std::min(before + block, listing.rows()));
                    for (size_t i = before; i < listing.built(); ++i) {
                        EXPECT_EQ(listing.row(i), w.rows[i]);
                        EXPECT_EQ(listing.dag().to_string(listing.row(i)), w.dag.to_string(w.rows[i]));
                    }
                }
                listing.build(block);  // nothing is left to build
                EXPECT_EQ(listing.built(), w.rows.size());
                EXPECT_EQ(listing.dag().size(), w.dag.size());
                const FunctionTerms taken = listing.take_terms();
                EXPECT_EQ(taken.outputs, w.outputs);
            }
        }
    }
    EXPECT_FALSE(open_function_listing(eg, "g", std::nullopt, true));
}

// Pricing from the values of `pick` against pricing everything, for programs
// of one sort S (`pick` maps i64 to S): every class of S that the narrowed
// pricing prices has the whole pricing's cost and kept row; `left_out` classes
// are not priced (they are not reached).
TEST(Extract, PricingWhatValuesReachAgreesOnCyclesSaturationAndUnreachedRows) {
    struct Case {
        const char* name;
        const char* text;
        size_t left_out;
    };
    const Case cases[] = {
        // a is its own Wrap at no cost: only Leaf ranks below the class. The
        // Lit rows and z are reached by nothing picked.
        {"zero-cost cycle",
         "(datatype S (Leaf :cost 2) (Wrap S :cost 0) (Pair S S) (Lit i64))\n(function pick (i64) S :no-merge)\n"
         "(let a (Leaf))\n(let w (Wrap a))\n(union a w)\n(let p (Pair w a))\n"
         "(let z (Pair (Lit 7) (Wrap (Lit 8))))\n(set (pick 0) p)",
         4},
        // x's sum saturates and it keeps no row; z is priced through it; u and
        // its Lit are reached by nothing picked.
        {"saturating sums",
         "(datatype S (BigA :cost 9223372036854775807) (P S S S) (Mid :cost 9223372036854775806) (Q S) (Lit i64))\n"
         "(function pick (i64) S :no-merge)\n(let y (BigA))\n(union y (Mid))\n(let x (P y y y))\n(let z (Q x))\n"
         "(let u (Q (Lit 3)))\n(set (pick 0) z)",
         2},
        // Ties and unions among rows picked at two places, next to rows of
        // their own.
        {"ties",
         "(datatype S (Lit i64) (Add S S) (Neg S))\n(function pick (i64) S :no-merge)\n"
         "(let a (Add (Lit 1) (Lit 2)))\n(let b (Add (Lit 2) (Lit 1)))\n(union a b)\n(let c (Neg (Add b (Lit 3))))\n"
         "(let d (Neg (Lit 4)))\n(union (Lit 4) (Neg d))\n(let e (Add (Lit 5) (Lit 6)))\n"
         "(set (pick 0) c)\n(set (pick 1) d)",
         3},
        // One vector read by several rows, twice by one of them, and inside
        // another vector; the Lit 9 vector and its Node are reached by nothing
        // picked.
        {"shared vector",
         "(datatype* (S (Lit i64) (Node F) (Both F F) (Neg S)) (sort F (Vec S)))\n(function pick (i64) S :no-merge)\n"
         "(let v (vec-of (Lit 1) (Neg (Lit 2))))\n(let a (Node v))\n(let b (Both v v))\n(let w (vec-of a (Lit 1)))\n"
         "(let c (Neg (Both w v)))\n(union (Lit 2) (Neg (Lit 5)))\n(let z (Node (vec-of (Lit 9))))\n"
         "(set (pick 0) b)\n(set (pick 1) c)",
         2},
        // Classes of two sorts, one read by the other's rows, with a union
        // among the inner sort's classes; z and its TNum are reached by
        // nothing picked. The inner sort's three classes count as left out
        // too: classes are looked up here as the picked sort's.
        {"two sorts",
         "(datatype T (TLeaf :cost 3) (TTwo T T) (TNum i64))\n(datatype S (Lit i64) (Of T) (Add S S))\n"
         "(function pick (i64) S :no-merge)\n(let t (TTwo (TLeaf) (TNum 1)))\n(let a (Add (Of t) (Lit 1)))\n"
         "(union (TNum 1) (TLeaf))\n(let z (Of (TNum 9)))\n(set (pick 0) a)\n(set (pick 1) (Of (TLeaf)))",
         4},
    };
    for (const Case& tc : cases) {
        SCOPED_TRACE(tc.name);
        EGraph eg = program(tc.text);
        const SortRef& s = eg.functions().at("pick").schema->output;
        const std::vector<SortRef> roots{s};
        Extractor all = Extractor::compute_costs(roots, eg, std::make_unique<DeclaredCostModel>());
        std::vector<InnerValue> picked;
        for (const auto& row : rows(eg, "pick")) picked.push_back(InnerValue{s, row.back()});
        Extractor some = Extractor::compute_costs_reaching(roots, picked, eg, std::make_unique<DeclaredCostModel>());
        std::vector<Value> classes;
        for (const std::string& f : all.candidate_functions())
            for (const auto& row : rows(eg, f))
                if (std::find(classes.begin(), classes.end(), row.back()) == classes.end()) classes.push_back(row.back());
        size_t left_out = 0;
        for (Value c : classes) left_out += priced_as_by_all(eg, some, all, c, s) ? 0 : 1;
        EXPECT_EQ(left_out, tc.left_out);
        for (const InnerValue& v : picked) extracts_as_all(eg, some, all, v);
    }

    // The two cases above whose choice is known by hand.
    EGraph cycle = program(cases[0].text);
    const SortRef& s = cycle.functions().at("pick").schema->output;
    std::vector<InnerValue> picked{InnerValue{s, rows(cycle, "pick").at(0).back()}};
    Extractor ex = Extractor::compute_costs_reaching({s}, picked, cycle, std::make_unique<DeclaredCostModel>());
    const Value a = output_of(cycle, "Leaf");
    EXPECT_EQ(ex.value_cost(cycle, a, s), 2u);
    EXPECT_EQ(ex.value_cost(cycle, picked[0].value, s), 5u);
    ASSERT_NE(ex.best_row(s->name(), a), nullptr);
    EXPECT_EQ(ex.best_row(s->name(), a)->function, "Leaf");

    EGraph saturated = program(cases[1].text);
    const SortRef& t = saturated.functions().at("pick").schema->output;
    std::vector<InnerValue> z{InnerValue{t, rows(saturated, "pick").at(0).back()}};
    Extractor sat = Extractor::compute_costs_reaching({t}, z, saturated, std::make_unique<DeclaredCostModel>());
    EXPECT_EQ(sat.value_cost(saturated, output_of(saturated, "P"), t), kMax);
    EXPECT_EQ(sat.best_row(t->name(), output_of(saturated, "P")), nullptr);
}

// Pricing from the value of every class reaches every row, and then prices
// as pricing everything does, update for update: the same number of passes
// and every class at the same cost and rank. The reached pricing prices only
// the rows whose inputs were lowered since they were last priced; a row left
// for a later pass, or not priced again, would show in the ranks or passes.
TEST(Extract, PricingWhatEveryClassReachesMakesTheUpdatesOfPricingEverything) {
    struct Case {
        uint64_t seed;
        int terms;
        int unions;
    };
    const Case cases[] = {{7, 120, 40}, {3, 120, 40}, {11, 200, 30}, {23, 60, 4}, {42, 300, 25}};
    for (const Case& tc : cases) {
        SCOPED_TRACE("seed " + std::to_string(tc.seed));
        EGraph eg = program(tied_program(tc.seed, tc.terms, tc.unions));
        const SortRef& math = eg.functions().at("Add").schema->output;
        const SortRef& vec = eg.functions().at("group").schema->output;
        const std::vector<SortRef> roots{eg.functions().at("pick").schema->input[0], math, vec};
        Extractor all = Extractor::compute_costs(roots, eg, std::make_unique<DeclaredCostModel>());
        std::vector<InnerValue> every;
        std::vector<Value> classes;
        for (const char* f : {"Num", "Add", "Mul", "Neg", "pick"}) {
            for (const auto& row : rows(eg, f)) {
                every.push_back(InnerValue{math, row.back()});
                classes.push_back(row.back());
            }
        }
        for (const auto& row : rows(eg, "group")) every.push_back(InnerValue{vec, row.back()});
        Extractor some = Extractor::compute_costs_reaching(roots, every, eg, std::make_unique<DeclaredCostModel>());
        EXPECT_GT(all.passes(), 2u);
        EXPECT_EQ(some.passes(), all.passes());
        EXPECT_EQ(some.kept_rows(), all.kept_rows());
        // The kept rows' inputs that are no class are Num's numbers, one per
        // kept Num row, each class's row met once however many values name it.
        std::set<const Extractor::BestRow*> kept;
        for (Value c : classes)
            if (const Extractor::BestRow* row = some.best_row(math->name(), c)) kept.insert(row);
        ASSERT_EQ(kept.size(), some.kept_rows());
        const auto nums = std::count_if(kept.begin(), kept.end(), [](const auto* row) { return row->function == "Num"; });
        EXPECT_GT(nums, 0);
        EXPECT_EQ(some.kept_row_other_inputs(), static_cast<size_t>(nums));
        for (Value c : classes) {
            EXPECT_EQ(some.value_cost(eg, c, math), all.value_cost(eg, c, math));
            EXPECT_EQ(some.value_rank(eg, c, math), all.value_rank(eg, c, math));
        }
    }
}

TEST(Extract, RebuildsThroughOneMemoGiveTheStoreOfSeparateRebuilds) {
    // Rows that share classes (the tied program's picks and the vector's
    // elements, with cycles among the unions) rebuilt into one store, each
    // call on its own and then all through one memo: the same terms, the
    // same ids and the same store, node by node. Both pricings: everything
    // (classes memoised by value) and what the picks reach (classes memoised
    // by number; the Add and Mul rows it does not reach give no term).
    EGraph eg = program(tied_program());
    auto [math, picked, all, some] = price_tied(eg);
    const SortRef& vec = eg.functions().at("group").schema->output;
    std::vector<InnerValue> values;
    for (const char* f : {"pick", "group", "Add", "Mul"})
        for (const auto& row : rows(eg, f)) values.push_back(InnerValue{f[0] == 'g' ? vec : math, row.back()});
    for (const Extractor* ex : {&all, &some}) {
        SCOPED_TRACE(ex == &all ? "everything" : "reached");
        TermDag separate;
        TermDag shared;
        RebuildMemo memo;
        size_t built = 0;
        size_t missing = 0;
        for (const InnerValue& v : values) {
            std::optional<ExtractedTerm> a = ex->extract_best_of_sort(eg, separate, v.value, v.sort);
            std::optional<ExtractedTerm> b = ex->extract_best_of_sort(eg, shared, v.value, v.sort, memo);
            ASSERT_EQ(a.has_value(), b.has_value());
            ++(a ? built : missing);
            if (a) {
                EXPECT_EQ(*a, *b);
            }
        }
        EXPECT_GT(built, 0u);
        EXPECT_EQ(missing > 0, ex == &some);
        EXPECT_GT(memo.size(), 0u);
        EXPECT_EQ(debug_text(shared), debug_text(separate));
    }
}

TEST(Extract, CheapestTermOfOneValue) {
    EGraph eg = program("(datatype E (A) (B E))\n(B (A))\n(datatype F (Gone))\n(Gone)\n(subsume (Gone))");
    auto found = extract_cheapest(eg, eg.functions().at("B").schema->output, output_of(eg, "B"),
                                  std::make_unique<DeclaredCostModel>());
    ASSERT_TRUE(found);
    EXPECT_EQ(found.value().dag.to_string(found.value().term), "(B (A))");
    EXPECT_EQ(found.value().cost, 2u);
    auto missing = extract_cheapest(eg, eg.functions().at("Gone").schema->output, output_of(eg, "Gone"),
                                    std::make_unique<DeclaredCostModel>());
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().display(),
              "extraction failure: \"Unable to find any valid extraction (likely due to subsume or delete)\"");
}

TEST(Extract, SaturatingAddition) {
    EXPECT_EQ(add_costs(kMax - 1, 1), kMax);
    EXPECT_EQ(add_costs(kMax, kMax), kMax);
    EXPECT_EQ(add_costs(2, 3), 5u);
}

}  // namespace
}  // namespace tovelin::zarnic::core::extract_test
