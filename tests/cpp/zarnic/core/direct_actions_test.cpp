// Actions run directly against the same actions run through their one-off
// rule: every table's rows (timestamps and subsume flags included), the
// counters, the fresh names and external function ids handed out next, and
// every command's error must come out the same.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "zarnic/core/egraph.h"
#include "zarnic/relations/row_buffer.h"
#include "zarnic/relations/wrapped_table.h"

namespace tovelin::zarnic::core::direct_actions_test {
namespace {

//! The raw rows of a table in storage order, one line each.
std::string table_text(const Table& table) {
    std::string out;
    const size_t width = table.spec().arity();
    TableView view = TableView::of(table);
    Subset all = table.all();
    TaggedRowBuffer buf(width);
    for (size_t offset = 0;;) {
        std::optional<size_t> next = view.scan_bounded(all.as_ref(), offset, 32, buf);
        for (size_t i = 0; i < buf.size(); ++i) {
            for (Value v : buf.row(i)) out += std::to_string(v.rep) + " ";
            out += "\n";
        }
        buf.clear();
        if (!next) break;
        offset = *next;
    }
    return out;
}

//! Everything the actions may have changed, as text.
std::string engine_state(EGraph& eg) {
    bridge::BackendEGraph& backend = eg.backend();
    std::string out;
    for (const auto& [name, f] : eg.functions())
        out += name + ":\n" + table_text(backend.db().get_table(backend.table_action(f.backend_id).table));
    out += "uf:\n" + table_text(backend.db().get_table(backend.uf_table()));
    out += "ids " + std::to_string(backend.db().read_counter(backend.id_counter()));
    out += " timestamp " + std::to_string(backend.current_timestamp().index()) + "\n";
    for (const char* base : {"Num", "Var", "Add", "cost", "seen", "w", "f", "+", "/"})
        out += eg.parser().fresh_symbol(base) + " ";
    ExternalFunctionId a = backend.register_lazy_panic_function([] { return std::string(); });
    ExternalFunctionId b = backend.register_lazy_panic_function([] { return std::string(); });
    out += "\nnext functions " + std::to_string(a.index()) + " " + std::to_string(b.index()) + "\n";
    return out;
}

struct Case {
    const char* name;
    const char* declarations;
    std::vector<const char*> actions;
    size_t failing = 0;  //!< how many of the actions fail
};

const char* const kMath =
    "(datatype Math (Num i64) (Var String) (Add Math Math))\n"
    "(function cost (Math) i64 :merge (min old new))\n"
    "(relation seen (Math))\n"
    "(function w (String) f64 :merge (max old new))\n"
    "(function f (i64) Math :no-merge)\n";

const Case kCases[] = {
    {"nested constructors, writes and merges", kMath,
     {"(set (cost (Add (Num 1) (Var \"x\"))) 7)", "(seen (Add (Num 1) (Num 2)))", "(set (cost (Num 1)) 3)",
      "(set (cost (Num 1)) 2)", "(Add (Var \"x\") (Add (Var \"x\") (Num -40000000000)))"},
     0},
    {"unions rebuild", kMath,
     {"(Add (Var \"x\") (Num 5))", "(set (cost (Var \"x\")) 4)", "(union (Var \"x\") (Num 5))",
      "(set (cost (Num 5)) 9)", "(union (Add (Num 1) (Num 2)) (Add (Num 2) (Num 1)))"},
     0},
    {"literals and primitive results are interned in order", kMath,
     {"(set (w \"a\") (+ 1.5 2.25))", "(set (w \"b\") 0.125)", "(seen (Num (+ 1 (* 2 3))))",
      "(set (w \"a\") 8.5)", "(set (cost (Var \"a long label\")) -7000000000)"},
     0},
    {"a lookup without a default fails", kMath,
     {"(Num 1)", "(set (cost (Add (Num 3) (f 3))) 1)", "(seen (Num 4))"},
     1},
    {"a failing primitive stops the rule", kMath,
     {"(seen (Num 9))", "(set (cost (Add (Num 8) (Num (/ 1 0)))) 2)", "(set (cost (Num 8)) 5)"},
     1},
    {"a merge that fails", "(function g (i64) i64 :no-merge)\n",
     {"(set (g 1) 1)", "(set (g 1) 2)", "(set (g 2) 2)"},
     1},
};

class DirectActions : public ::testing::TestWithParam<Case> {};

TEST_P(DirectActions, GiveWhatTheirOneOffRuleGives) {
    const Case& c = GetParam();
    EGraph direct = EGraph::create();
    EGraph rule = EGraph::create();
    rule.set_direct_actions(false);
    for (EGraph* eg : {&direct, &rule}) {
        auto declared = eg->parse_and_run_program(std::nullopt, c.declarations);
        ASSERT_TRUE(declared.ok()) << declared.error().display();
    }
    size_t failed = 0;
    for (const char* action : c.actions) {
        auto a = direct.parse_and_run_program(std::nullopt, action);
        auto b = rule.parse_and_run_program(std::nullopt, action);
        ASSERT_EQ(a.ok(), b.ok()) << action;
        if (!a.ok()) {
            ++failed;
            EXPECT_EQ(a.error().display(), b.error().display()) << action;
        }
    }
    EXPECT_EQ(failed, c.failing);
    EXPECT_EQ(engine_state(direct), engine_state(rule));
}

INSTANTIATE_TEST_SUITE_P(Cases, DirectActions, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) {
                             std::string name;
                             for (const char* p = info.param.name; *p != '\0'; ++p)
                                 name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                             return name;
                         });

}  // namespace
}  // namespace tovelin::zarnic::core::direct_actions_test
