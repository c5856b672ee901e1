// The vocabulary of each engine, derived from the declarations: pinned as a
// golden listing per vocabulary, with the properties the engine relies on.
#include "engine_rules/vocabulary/catalogue.h"

#include <gtest/gtest.h>

#include "common/logging.h"

#include <cstdlib>
#include <tuple>
#include <fstream>
#include <set>
#include <sstream>

namespace tovelin::engine::catalogue_test {
namespace {

constexpr Vocabulary D = Vocabulary::ConstraintDetection;
constexpr Vocabulary L = Vocabulary::Latex;

VocabularyCatalogue catalogue(Vocabulary v) {
    auto c = build_catalogue(v);
    // The function returns a value, so a failed build is reported by throwing, with the error's
    // debug text as the message.
    if (!c.ok()) throw std::runtime_error(c.error().debug());
    return std::move(c).value();
}

// The listings are pinned in tests/data; TOVELIN_WRITE_GOLDEN=1 rewrites them.
void expect_golden(Vocabulary v, const char* file) {
    const char* root = std::getenv("TOVELIN_SOURCE_DIR");
    // Stops before a null pointer reaches the std::string constructor below.
    ASSERT_NE(root, nullptr);
    std::string path = std::string(root) + "/tests/data/" + file;
    std::string listing = catalogue_listing(catalogue(v));
    // Only the exact value "1" rewrites the file. The comparison below still runs, and then reads
    // back the listing just written.
    if (const char* w = std::getenv("TOVELIN_WRITE_GOLDEN"); w && std::string(w) == "1") {
        // The stream is a temporary, so it is flushed and closed at the end of this statement,
        // before the file is opened for reading.
        std::ofstream(path) << listing;
    }
    std::ifstream in(path);
    std::stringstream golden;
    // If the file cannot be opened, nothing is copied and the golden text stays empty, so a
    // non-empty listing fails the comparison.
    golden << in.rdbuf();
    EXPECT_EQ(listing, golden.str());
}

TEST(VocabularyCatalogue, DetectionListingIsPinned) { expect_golden(D, "vocabulary_detection.txt"); }
TEST(VocabularyCatalogue, LatexListingIsPinned) { expect_golden(L, "vocabulary_latex.txt"); }

// Looks through each type's own constructors and then those of its list form, and returns the
// first match, or null if the name is absent. The pointer refers into `c`, so the catalogue must
// outlive it.
const Constructor* find(const VocabularyCatalogue& c, std::string_view name) {
    for (const CatalogueType& t : c.types) {
        for (const Constructor& k : t.constructors) {
            if (k.name == name) return &k;
        }
        if (!t.list) continue;
        for (const Constructor& k : t.list->constructors) {
            if (k.name == name) return &k;
        }
    }
    return nullptr;
}

TEST(VocabularyCatalogue, NoTwoConstructorsShareANameAndTheCountsHold) {
    // The expected totals include the constructors of list forms. Adding or removing a constructor
    // in the declarations changes them, along with the pinned listings.
    for (auto [v, expected] : {std::pair{D, 150u}, std::pair{L, 143u}}) {
        VocabularyCatalogue c = catalogue(v);
        std::set<std::string> names;
        size_t count = 0;
        for (const CatalogueType& t : c.types) {
            // The comma keeps both the insert and the increment in the loop body. A repeated name
            // raises the count but not the size of the set, which is how a duplicate shows up
            // below.
            for (const Constructor& k : t.constructors) names.insert(k.name), ++count;
            if (t.list) {
                for (const Constructor& k : t.list->constructors) names.insert(k.name), ++count;
            }
        }
        EXPECT_EQ(count, expected);
        EXPECT_EQ(names.size(), count);
    }
}

TEST(VocabularyCatalogue, PayloadInputsAndCostTablesDifferByVocabulary) {
    VocabularyCatalogue d = catalogue(D);
    VocabularyCatalogue l = catalogue(L);
    using Sorts = std::vector<std::string>;
    // The last input of Fold depends on the vocabulary: NoExt for detection, FoldRangeHint for
    // Latex.
    EXPECT_EQ(find(d, "Fold")->inputs, (Sorts{"FoldOp", "Conditions", "Expr", "NoExt"}));
    EXPECT_EQ(find(l, "Fold")->inputs, (Sorts{"FoldOp", "Conditions", "Expr", "FoldRangeHint"}));
    EXPECT_EQ(find(d, "Ext")->inputs, Sorts{"NoExt"});
    // The cost table keeps its own list of inputs, which may differ from the constructor's: here
    // VarCantHappen stands where the constructor takes NoExt.
    EXPECT_EQ(find(d, "Ext")->cost_table_inputs, Sorts{"VarCantHappen"});
    EXPECT_EQ(find(l, "Ext")->inputs, Sorts{"String"});
    EXPECT_EQ(find(l, "Ext")->cost_table_inputs, Sorts{"String"});
    EXPECT_EQ(find(l, "BelongTo")->inputs, (Sorts{"Expr", "Expr", "SetKind"}));
    EXPECT_EQ(find(l, "Subscript")->cost_table_inputs, (Sorts{"Expr", "Exprs", "SubscriptStyles"}));
    EXPECT_EQ(find(d, "Let")->cost, std::optional<uint64_t>(100));
    EXPECT_EQ(find(l, "SGeneral")->cost, std::optional<uint64_t>(10));
    EXPECT_EQ(find(l, "FoldRangeHint_none")->cost, std::optional<uint64_t>(1000));
    EXPECT_EQ(find(l, "FoldRangeHint_some")->inputs, Sorts{"ArrayDims"});
    EXPECT_EQ(find(d, "MkVar")->cost_table_inputs, (Sorts{"String", "i64", "Nonce"}));
    EXPECT_TRUE(find(d, "MkTVExprPair")->cost_table_inputs.empty());
    // A constructor that belongs to the other vocabulary alone must be absent, not present with
    // other inputs: SGeneral is found in the Latex catalogue above and must not be found here.
    EXPECT_EQ(find(d, "SGeneral"), nullptr);
    EXPECT_EQ(find(l, "MkNoExt"), nullptr);
}

TEST(VocabularyCatalogue, ListFormsAndSortDeclarations) {
    VocabularyCatalogue d = catalogue(D);
    for (const CatalogueType& t : d.types) {
        if (t.identifier == "ConstraintSources") {
            EXPECT_EQ(t.declaration, SortDeclaration::Set);
            EXPECT_EQ(t.set_element, "ConstraintSource");
            EXPECT_TRUE(t.constructors.empty());
        }
        if (t.identifier == "String") {
            EXPECT_EQ(t.declaration, SortDeclaration::None);
            // The list is optional, so its presence is asserted before the lines below dereference
            // it.
            ASSERT_TRUE(t.list.has_value());
            EXPECT_EQ(t.list->form, ListForm::Vector);
            EXPECT_EQ(t.list->base(), "Strs_Base");
        }
        if (t.identifier == "TVExpr") {
            EXPECT_TRUE(t.universe && t.custom_cost);
            // The relation's name is built on Expr, the name used in constructor inputs, and not
            // on the identifier TVExpr.
            EXPECT_EQ(t.universe_relation(), "universe_Expr");
            EXPECT_EQ(t.list->form, ListForm::Cons);
        }
        if (t.identifier == "VarCantHappen") {
            EXPECT_TRUE(t.constructors.empty());
        }
    }
}

// The order matters: the first variant converts, the second fails at its field `ext`, and both
// `later` and the variant Never come after the failure, so neither may appear in the error.
constexpr ast::StaticMember kBrokenMembers[] = {
    {.name = "Fine", .fields = "(Box<TVExpr<X>>)"},
    {.name = "Broken", .fields = "{ ok: Stage, ext: Box<X::XFoo>, later: Symbol }"},
    {.name = "Never", .fields = "(Vec<i64>)"},
};

// Collects log records for as long as it lives. The sink is handed `this`, so the object must stay
// where it is; the destructor body removes the sink before `records` is destroyed. It turns
// logging off and does not put back an earlier sink.
struct LogCapture {
    std::vector<std::tuple<LogLevel, std::string, std::string>> records;
    LogCapture() { set_log_sink(capture, this, LogLevel::Trace); }
    ~LogCapture() { set_log_sink(nullptr, nullptr, LogLevel::Off); }
    static void capture(LogLevel level, std::string_view target, std::string_view message, void* user) {
        // The views are copied into strings, so the records do not depend on the logger's buffers
        // after the call.
        static_cast<LogCapture*>(user)->records.emplace_back(level, std::string(target), std::string(message));
    }
};

ZarnicConversionError unexpected_type(std::string text) {
    return ZarnicConversionError::UnexpectedType{std::move(text)};
}

TEST(VocabularyCatalogue, TheFirstFieldWithoutASortStopsTheConstructors) {
    ast::ReifiedItem item = ast::reify({.kind = ast::ItemKind::Enum,
                                        .name = "Broken",
                                        .generics = "X: ZarnicExtension",
                                        .zarnic = R"(variant_format = "K{}")",
                                        .members = kBrokenMembers});
    // Installed after the item is reified, so the records checked below come from
    // declared_constructors.
    LogCapture log;
    auto c = declared_constructors(D, item, "BrokenSort");
    ASSERT_FALSE(c.ok());
    // The text in parentheses is enum, variant and field, followed by the field's type as it was
    // declared.
    EXPECT_EQ(c.error(), unexpected_type("add_variants(Broken.Broken.ext): Box<X::XFoo>"));
    EXPECT_EQ(c.error().code().text(), "E-IE0000");
    // One log line, before the failure, with the field's type and the whole sort-name table.
    ASSERT_EQ(log.records.size(), 1u);
    EXPECT_EQ(std::get<0>(log.records[0]), LogLevel::Error);
    EXPECT_EQ(std::get<1>(log.records[0]), "tovelin_zarnic::term");
    EXPECT_EQ(std::get<2>(log.records[0]), "Failed to parse type Box<X::XFoo> with dict: " + sort_name_table_text(D));

    ast::ReifiedItem strukt = ast::reify({.kind = ast::ItemKind::Struct, .name = "S", .fields = "(i64, u32)"});
    auto s = declared_constructors(D, strukt, "S");
    ASSERT_FALSE(s.ok());
    // For a struct the error gives the type alone, without the field. The i64 before it has a
    // sort, so u32 is the first to fail.
    EXPECT_EQ(s.error(), unexpected_type("add_struct_constructor: u32"));
    // `Self` of a struct is its own row only when the vocabulary has one.
    auto ok = declared_constructors(D, ast::reify({.kind = ast::ItemKind::Struct, .name = "Idx", .fields = "(Self)"}),
                                    "Idx");
    ASSERT_TRUE(ok.ok());
    // The constructor's name is Mk followed by the struct's name, and `Self` becomes the struct's
    // own sort, Idx.
    EXPECT_EQ(ok->front().name, "MkIdx");
    EXPECT_EQ(ok->front().inputs, std::vector<std::string>{"Idx"});
}

TEST(VocabularyCatalogue, AFieldWithoutASortIsNamedInTheError) {
    constexpr ast::StaticMember kPositional[] = {{.name = "Fold", .fields = "(Stage, Box<X::XFoo>)"}};
    ast::ReifiedItem positional = ast::reify(
        {.kind = ast::ItemKind::Enum, .name = "TVExpr", .generics = "X: ZarnicExtension", .members = kPositional});
    auto p = declared_constructors(L, positional, "Expr");
    ASSERT_FALSE(p.ok());
    // A positional field has no name, so nothing follows the second dot. The path starts with the
    // item's name TVExpr, not with the sort name Expr passed to the call.
    EXPECT_EQ(p.error(), unexpected_type("add_variants(TVExpr.Fold.): Box<X::XFoo>"));
    ast::ReifiedItem named = ast::reify({.kind = ast::ItemKind::Struct, .name = "Var", .fields = "{ name: Sym }"});
    auto n = declared_constructors(L, named, "Variable");
    ASSERT_FALSE(n.ok());
    // Even with a named field the struct error leaves the name out: it reports the type Sym and
    // not the field `name`.
    EXPECT_EQ(n.error(), unexpected_type("add_struct_constructor: Sym"));
}

}  // namespace
}  // namespace tovelin::engine::catalogue_test
