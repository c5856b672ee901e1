// Actions run directly against the same actions run through their one-off
// rule: every table's rows (timestamps and subsume flags included), the
// counters, the fresh names and external function ids handed out next, and
// every command's error must come out the same.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <string_view>
#include <vector>

#include "zarnic/core/egraph.h"
#include "zarnic/core/term_actions.h"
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

namespace tovelin::zarnic::core::direct_actions_test {
namespace {

//! Every function's rows (inputs and output, subsume flags; no timestamps),
//! the ids handed out and the fresh names next.
std::string rows_without_timestamps(EGraph& eg) {
    std::string out;
    for (const auto& [name, f] : eg.functions()) {
        out += name + ":\n";
        eg.backend().for_each_row(f.backend_id, [&](const bridge::FunctionRow& row) {
            for (Value v : row.values) out += std::to_string(v.rep) + " ";
            out += row.subsumed ? "subsumed\n" : "\n";
        });
    }
    out += "ids " + std::to_string(eg.backend().db().read_counter(eg.backend().id_counter())) + "\n";
    for (const char* base : {"Num", "Add", "cost"}) out += eg.parser().fresh_symbol(base) + " ";
    return out;
}

//! The text of rows_without_timestamps with each table's rows sorted.
std::string rows_sorted_per_table(const std::string& text) {
    std::string out;
    std::vector<std::string> rows;
    auto flush = [&] {
        std::sort(rows.begin(), rows.end());
        for (const std::string& r : rows) out += r + "\n";
        rows.clear();
    };
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        if (line.ends_with(":")) {
            flush();
            out += line + "\n";
        } else {
            rows.push_back(std::move(line));
        }
        start = end + 1;
    }
    flush();
    return out;
}

std::vector<Action> parsed_actions(EGraph& eg, const std::vector<const char*>& texts) {
    std::vector<Action> out;
    for (const char* text : texts) {
        auto commands = eg.parser().parse_program(std::nullopt, text);
        EXPECT_TRUE(commands.ok()) << text;
        if (!commands.ok()) continue;
        for (Command& c : commands.value()) out.push_back(std::get<ActionCommand>(c.node).action);
    }
    return out;
}

TEST(ActionBatch, GivesTheRowsOfItsCommandsOneByOne) {
    for (const Case& c : kCases) {
        if (c.failing != 0) continue;
        EGraph batch = EGraph::create();
        EGraph single = EGraph::create();
        for (EGraph* eg : {&batch, &single}) {
            auto declared = eg->parse_and_run_program(std::nullopt, c.declarations);
            ASSERT_TRUE(declared.ok()) << declared.error().display();
        }
        for (const char* action : c.actions) ASSERT_TRUE(single.parse_and_run_program(std::nullopt, action).ok());
        auto ran = batch.run_action_batch(parsed_actions(batch, c.actions));
        ASSERT_TRUE(ran.ok()) << c.name << ": " << ran.error().display();
        std::string got = rows_without_timestamps(batch);
        std::string want = rows_without_timestamps(single);
        // After unions the rebuilt tables hold the same rows, not always in the same order.
        const bool unions = std::any_of(c.actions.begin(), c.actions.end(),
                                        [](const char* a) { return std::string_view(a).starts_with("(union"); });
        if (unions) {
            got = rows_sorted_per_table(got);
            want = rows_sorted_per_table(want);
        }
        EXPECT_EQ(got, want) << c.name;
    }
}

TEST(ActionBatch, AnActionThatFailsToResolveStopsTheBatchThere) {
    EGraph batch = EGraph::create();
    EGraph single = EGraph::create();
    for (EGraph* eg : {&batch, &single}) ASSERT_TRUE(eg->parse_and_run_program(std::nullopt, kMath).ok());
    const std::vector<const char*> actions = {"(set (cost (Num 1)) 3)", "(seen (Num 2))",
                                              "(set (cost (Num \"two\")) 2)", "(seen (Num 3))"};
    ASSERT_TRUE(single.parse_and_run_program(std::nullopt, actions[0]).ok());
    ASSERT_TRUE(single.parse_and_run_program(std::nullopt, actions[1]).ok());
    auto refused = single.parse_and_run_program(std::nullopt, actions[2]);
    ASSERT_FALSE(refused.ok());
    size_t failed = 0;
    auto ran = batch.run_action_batch(parsed_actions(batch, actions), &failed);
    ASSERT_FALSE(ran.ok());
    EXPECT_EQ(failed, 2u);
    EXPECT_EQ(ran.error().display(), refused.error().display());
    EXPECT_EQ(rows_without_timestamps(batch), rows_without_timestamps(single));
}

}  // namespace
}  // namespace tovelin::zarnic::core::direct_actions_test

namespace tovelin::zarnic::core::direct_actions_test {
namespace {

//! rows_without_timestamps without the fresh names.
std::string rows_only(EGraph& eg) {
    std::string text = rows_without_timestamps(eg);
    return text.substr(0, text.rfind('\n'));
}

//! A command transformer that gives every command back as it is.
class KeepEverything final : public CommandTransformer {
public:
    Result<std::vector<Command>, EngineError> transform(Command command, Parser&, const TypeInfo&) const override {
        std::vector<Command> out;
        out.push_back(std::move(command));
        return out;
    }
    bool keeps(const Command&) const override { return true; }
};

struct GroundCase {
    const char* name;
    std::vector<const char*> actions;
};

// Batches of ground rows, and batches that only look like them (the general
// road runs those): nested constructors, literals of every kind and several
// per call, primitives whose sort their place fixes, relation rows written by
// a call, and a primitive inside a primitive.
const GroundCase kGroundCases[] = {
    {"nested constructors and literals",
     {"(set (cost (Add (Num 1) (Add (Var \"y\") (Num 1)))) 7)", "(seen (Add (Var \"z\") (Var \"y\")))",
      "(set (w \"y\") 0.5)", "(set (cost (Num 1)) 3)", "(Add (Var \"label\") (Num -40000000000))"}},
    {"primitives that their place types",
     {"(set (w (+ \"a\" \"b\")) (+ 1.5 2.25))", "(set (cost (Add (Num (+ 1 2)) (Var (+ \"c\" \"d\")))) (* 2 3))",
      "(seen (Num (- 7 2)))"}},
    {"a primitive inside a primitive", {"(set (cost (Num 1)) 2)", "(seen (Num (+ 1 (* 2 3))))"}},
};

TEST(ActionBatch, GroundRowsGiveTheRowsAndNamesOfTheGeneralRoad) {
    for (const GroundCase& c : kGroundCases) {
        for (bool transformed : {false, true}) {
            // The batch, the same batch taking the general road, and the actions as commands.
            EGraph batch = EGraph::create();
            EGraph general = EGraph::create();
            EGraph single = EGraph::create();
            general.set_direct_actions(false);
            for (EGraph* eg : {&batch, &general, &single}) {
                ASSERT_TRUE(eg->parse_and_run_program(std::nullopt, kMath).ok());
                if (transformed) eg->add_command_transformer(std::make_shared<KeepEverything>());
            }
            for (const char* action : c.actions) {
                auto ran = single.parse_and_run_program(std::nullopt, action);
                ASSERT_TRUE(ran.ok()) << action << ": " << ran.error().display();
            }
            for (EGraph* eg : {&batch, &general}) {
                auto ran = eg->run_action_batch(parsed_actions(*eg, c.actions));
                ASSERT_TRUE(ran.ok()) << c.name << ": " << ran.error().display();
            }
            const std::string want = rows_without_timestamps(single);
            EXPECT_EQ(rows_without_timestamps(batch), want) << c.name << (transformed ? ", transformed" : "");
            // Without direct runs a batch lowers its actions twice, so only the rows are compared.
            EXPECT_EQ(rows_only(general), rows_only(single)) << c.name << (transformed ? ", transformed" : "");
        }
    }
}

TEST(ActionBatch, GroundRowsFailAsTheirCommandsFail) {
    // A constructor's row is not set, and a failing primitive stops the batch
    // where the command stops; the rows written before it stay.
    const struct {
        std::vector<const char*> actions;
        size_t failing;
    } cases[] = {
        {{"(seen (Num 1))", "(set (Num 2) (Num 3))", "(seen (Num 4))"}, 1},
        {{"(seen (Num 9))", "(set (cost (Add (Num 8) (Num (/ 1 0)))) 2)", "(set (cost (Num 8)) 5)"}, 1},
    };
    for (const auto& c : cases) {
        EGraph batch = EGraph::create();
        EGraph single = EGraph::create();
        for (EGraph* eg : {&batch, &single}) ASSERT_TRUE(eg->parse_and_run_program(std::nullopt, kMath).ok());
        std::string refused;
        for (size_t i = 0; i <= c.failing; ++i) {
            auto ran = single.parse_and_run_program(std::nullopt, c.actions[i]);
            if (!ran.ok()) refused = ran.error().display();
        }
        ASSERT_FALSE(refused.empty());
        auto ran = batch.run_action_batch(parsed_actions(batch, c.actions));
        ASSERT_FALSE(ran.ok());
        EXPECT_EQ(ran.error().display(), refused);
        // The batch names every action before it runs any, so only the rows are compared.
        EXPECT_EQ(rows_only(batch), rows_only(single)) << c.actions[c.failing];
    }
}

}  // namespace
}  // namespace tovelin::zarnic::core::direct_actions_test

namespace tovelin::zarnic::core::direct_actions_test {
namespace {

//! The actions as a batch of stored terms: each argument and value interned,
//! a call run for its own sake as a call.
TermActions stored_batch(EGraph& eg, const std::vector<const char*>& texts) {
    TermActions batch(RuleSpan::host(__FILE__, __LINE__, 0));
    std::vector<TermId> args;
    for (const Action& action : parsed_actions(eg, texts)) {
        if (const auto* set = std::get_if<Action::Set>(&action.node)) {
            args.clear();
            for (const Expr& a : set->args) args.push_back(batch.expr(a));
            batch.set(set->table, args, batch.expr(set->value));
        } else {
            batch.call(batch.expr(std::get<Action::Expr>(action.node).expr));
        }
    }
    return batch;
}

const char* const kTrees =
    "(datatype Tree (Leaf i64) (Pair Tree Tree) (Mix i64 Tree Tree) (Lab String Tree))\n"
    "(function size (Tree) i64 :merge (max old new))\n"
    "(relation tagged (Tree String))\n"
    "(set (size (Leaf 0)) 10)\n";

//! The rows and ids (rows_only), and the fresh names next for every head the batches name.
std::string stored_state(EGraph& eg) {
    std::string out = rows_only(eg) + "\n";
    for (const char* base : {"Leaf", "Pair", "Mix", "Lab", "size", "tagged", "+", "/"})
        out += eg.parser().fresh_symbol(base) + " ";
    return out;
}

// Terms met again within an action and across actions, literals first met at
// different depths (interned in the order the lowering numbers them), a
// string met first inside a call that completes before its outer place, and
// batches the plan gives up (a lookup of a function, a variable).
const GroundCase kStoredCases[] = {
    {"one row", {"(set (size (Leaf 1)) 1)"}},
    {"a term repeated in one action and in the next",
     {"(set (size (Pair (Leaf 1) (Leaf 1))) 2)", "(tagged (Pair (Leaf 1) (Leaf 1)) \"p\")",
      "(set (size (Pair (Pair (Leaf 1) (Leaf 1)) (Leaf 1))) 3)"}},
    {"literals numbered where their calls complete",
     {"(Mix 5 (Leaf 5) (Leaf 7))", "(Lab \"a\" (Pair (Lab \"a\" (Leaf 1)) (Lab \"b\" (Leaf 2))))",
      "(tagged (Lab \"c\" (Leaf 9)) \"b\")", "(tagged (Leaf 9) \"c\")", "(set (size (Mix 7 (Leaf 5) (Leaf 8))) 8)"}},
    {"primitives their places type, met again",
     {"(set (size (Leaf (+ 1 2))) (+ 1 2))", "(tagged (Lab (+ \"x\" \"y\") (Leaf (+ 1 2))) (+ \"x\" \"y\"))",
      "(set (size (Leaf 3)) 4)"}},
    {"the same row written twice", {"(set (size (Leaf 4)) 1)", "(set (size (Leaf 4)) 6)", "(set (size (Leaf 4)) 2)"}},
    {"a function looked up", {"(set (size (Leaf 1)) 1)", "(set (size (Leaf (size (Leaf 0)))) 5)"}},
};

TEST(StoredTermActions, GiveTheRowsIdsAndNamesOfTheActionsWrittenOut) {
    for (const GroundCase& c : kStoredCases) {
        for (bool transformed : {false, true}) {
            EGraph stored = EGraph::create();
            EGraph written = EGraph::create();
            for (EGraph* eg : {&stored, &written}) {
                ASSERT_TRUE(eg->parse_and_run_program(std::nullopt, kTrees).ok());
                if (transformed) eg->add_command_transformer(std::make_shared<KeepEverything>());
            }
            const TermActions batch = stored_batch(stored, c.actions);
            ASSERT_TRUE(batch.exact()) << c.name;
            auto ran = stored.run_term_actions(batch);
            ASSERT_TRUE(ran.ok()) << c.name << ": " << ran.error().display();
            auto want = written.run_action_batch(parsed_actions(written, c.actions));
            ASSERT_TRUE(want.ok()) << c.name << ": " << want.error().display();
            EXPECT_EQ(stored_state(stored), stored_state(written)) << c.name << (transformed ? ", transformed" : "");
        }
    }
}

TEST(StoredTermActions, ABatchWithTermsStoredTwiceHoldsEachOnce) {
    EGraph eg = EGraph::create();
    ASSERT_TRUE(eg.parse_and_run_program(std::nullopt, kTrees).ok());
    const TermActions batch = stored_batch(eg, {"(set (size (Pair (Leaf 1) (Leaf 1))) 1)", "(tagged (Leaf 1) \"x\")"});
    // 1, (Leaf 1), (Pair ...), "x" and the call of tagged: the repeated leaf
    // and literal (a key's and the value's 1 alike) are stored once.
    EXPECT_EQ(batch.dag().size(), 5u);
    const std::vector<Action> written = batch.to_actions();
    ASSERT_EQ(written.size(), 2u);
    EXPECT_EQ(written[0], parsed_actions(eg, {"(set (size (Pair (Leaf 1) (Leaf 1))) 1)"})[0]);
}

TEST(StoredTermActions, ZerosOfEitherSignAndNaNsLeaveTheBatchInexact) {
    const struct {
        std::vector<double> floats;
        bool exact;
    } cases[] = {
        {{0.0, 1.5}, true},
        {{0.0, -0.0}, false},
        {{-0.0}, false},
        {{std::nan("")}, false},
        {{1.0, -std::nan("1")}, false},
    };
    for (const auto& c : cases) {
        TermActions batch(RuleSpan::host(__FILE__, __LINE__, 0));
        for (double v : c.floats) batch.call(batch.app("w", std::vector<TermId>{batch.lit(Literal::floating(v))}));
        EXPECT_EQ(batch.exact(), c.exact) << c.floats.size() << " floats, the first " << c.floats[0];
    }
}

TEST(StoredTermActions, AFailingPrimitiveStopsTheBatchWhereItsActionsStop) {
    EGraph stored = EGraph::create();
    EGraph written = EGraph::create();
    for (EGraph* eg : {&stored, &written}) ASSERT_TRUE(eg->parse_and_run_program(std::nullopt, kTrees).ok());
    const std::vector<const char*> actions = {"(set (size (Leaf 1)) 1)", "(tagged (Leaf (/ 1 0)) \"z\")",
                                              "(set (size (Leaf 2)) 2)"};
    auto ran = stored.run_term_actions(stored_batch(stored, actions));
    auto want = written.run_action_batch(parsed_actions(written, actions));
    ASSERT_FALSE(ran.ok());
    ASSERT_FALSE(want.ok());
    EXPECT_NE(ran.error().display().find("call of primitive / failed"), std::string::npos) << ran.error().display();
    EXPECT_EQ(rows_only(stored), rows_only(written));
}

}  // namespace
}  // namespace tovelin::zarnic::core::direct_actions_test
