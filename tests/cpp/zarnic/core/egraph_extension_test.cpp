// Extension state kept in an e-graph, and commands that extensions add to the
// rule language.
#include <gtest/gtest.h>

#include "zarnic/core/egraph.h"
#include "zarnic/frontend/print_tree.h"

namespace tovelin::zarnic::core::egraph_extension_test {
namespace {

// Registers typed state and command handlers with an e-graph and checks how long each lives and
// what it returns. The state test reaches its objects through extension_state_mut, keyed by type,
// and follows them through push and pop. The command tests add an EchoCommand by name and reach
// its run method through parsed text; the joined output text shows what came back. Push and pop
// affect the registered commands as well as the typed state.
struct Counter {
    int count = 0;
    std::vector<std::string> seen;
};

TEST(ExtensionState, MadeOnFirstUseKeptPerTypeAndRestoredByPop) {
    EGraph eg = EGraph::create();
    Counter& first = eg.extension_state_mut<Counter>();
    EXPECT_EQ(first.count, 0);
    first.count = 3;
    // Comparing addresses shows that the second call finds the same object; an equal copy would
    // not pass.
    EXPECT_EQ(&eg.extension_state_mut<Counter>(), &first);
    EXPECT_EQ(eg.extension_state_mut<Counter>().count, 3);
    // Another type has its own object.
    EXPECT_EQ(eg.extension_state_mut<std::string>(), "");

    eg.push();
    // The state is looked up again after push and after pop, so the test does not rely on the
    // reference first staying valid across either.
    eg.extension_state_mut<Counter>().count = 9;
    eg.extension_state_mut<std::string>() = "after push";
    ASSERT_TRUE(eg.pop().ok());
    // The count goes back from 9 to 3, its value at the push, and not to the 0 of a new Counter.
    EXPECT_EQ(eg.extension_state_mut<Counter>().count, 3);
    EXPECT_EQ(eg.extension_state_mut<std::string>(), "");
}

//! Yields one text output per argument, and optionally runs a program first.
class EchoCommand final : public CommandHandler {
public:
    explicit EchoCommand(std::string program = {}) : m_program(std::move(program)) {}
    Result<std::vector<CommandOutput>, EngineError> run(EGraph& egraph, const std::vector<Expr>& args) override {
        // The program runs on the caller's e-graph, so its effects outlast this call. Its own
        // outputs are dropped, and if it fails the handler returns before echoing any argument.
        if (!m_program.empty()) {
            auto ran = egraph.parse_and_run_program(std::nullopt, m_program);
            if (!ran) return Err(std::move(ran).error());
        }
        std::vector<CommandOutput> out;
        for (const Expr& e : args) {
            struct Text final : CustomOutput {
                std::string value;
                std::string text() const override { return value; }
            };
            auto text = std::make_shared<Text>();
            print_expr(text->value, e);
            text->value += "\n";
            CommandOutput o;
            o.kind = CommandOutput::Kind::UserOutput;
            // The pointer is moved from here, so the text has to be complete before this line.
            o.user = std::move(text);
            out.push_back(std::move(o));
        }
        return out;
    }

private:
    std::string m_program;
};

std::string texts(const std::vector<CommandOutput>& outputs) {
    std::string out;
    for (const CommandOutput& o : outputs) out += o.text();
    return out;
}

TEST(UserCommands, RunWithTheirArgumentsAndYieldEveryOutputInOrder) {
    EGraph eg = EGraph::create();
    ASSERT_TRUE(eg.add_command("echo", std::make_shared<EchoCommand>()).ok());
    // The first command gives three outputs and the bare echo gives none, which is still a
    // success, so the total is 3. The string argument prints with its quotes.
    auto run = eg.parse_and_run_program(std::nullopt, "(echo (f 1) \"two\" 3)\n(echo)");
    ASSERT_TRUE(run.ok()) << run.error().display();
    ASSERT_EQ(run.value().size(), 3u);
    EXPECT_EQ(texts(run.value()), "(f 1)\n\"two\"\n3\n");
}

TEST(UserCommands, HandlersMayRunFurtherCommands) {
    EGraph eg = EGraph::create();
    ASSERT_TRUE(eg.add_command("declare-edge", std::make_shared<EchoCommand>("(relation edge (i64 i64))")).ok());
    // The relation comes into being only while the first command runs, so the later lines resolve
    // edge only if each command is resolved after the earlier ones have run.
    auto run = eg.parse_and_run_program(std::nullopt, "(declare-edge)\n(edge 1 2)\n(check (edge 1 2))");
    EXPECT_TRUE(run.ok()) << run.error().display();
    // The handler's error passes through unchanged.
    auto again = eg.parse_and_run_program(std::nullopt, "(declare-edge)");
    ASSERT_FALSE(again.ok());
    // Columns 1 to 25 cover the handler's own 25-character program; the outer text,
    // (declare-edge), has only 14 characters.
    EXPECT_EQ(again.error().display(), "In 1:1-25: (relation edge (i64 i64))\nFunction already bound edge");
}

TEST(UserCommands, NamesOfCommandsFunctionsAndPrimitivesAreTaken) {
    EGraph eg = EGraph::create();
    ASSERT_TRUE(eg.parse_and_run_program(std::nullopt, "(function f (i64) i64 :no-merge)").ok());
    ASSERT_TRUE(eg.add_command("echo", std::make_shared<EchoCommand>()).ok());
    // One name is a user command, one a declared function and two are built-in primitives.
    for (const char* name : {"echo", "f", "+", "to-string"}) {
        auto added = eg.add_command(name, std::make_shared<EchoCommand>());
        ASSERT_FALSE(added.ok()) << name;
        const auto* e = added.error().get_if<engine_errors::CommandAlreadyExists>();
        ASSERT_NE(e, nullptr) << name;
        EXPECT_EQ(e->name, name);
        // The span names the engine's own source.
        EXPECT_NE(e->span.as_host(), nullptr);
        EXPECT_NE(added.error().display().find("Command already exists: " + std::string(name)), std::string::npos);
    }
    // Only the first echo counts: a refused name leaves nothing behind in the command table.
    EXPECT_EQ(eg.commands().size(), 1u);
}

TEST(UserCommands, ACommandAddedAfterPushIsGoneAfterPop) {
    EGraph eg = EGraph::create();
    eg.push();
    ASSERT_TRUE(eg.add_command("echo", std::make_shared<EchoCommand>()).ok());
    ASSERT_TRUE(eg.parse_and_run_program(std::nullopt, "(echo 1)").ok());
    ASSERT_TRUE(eg.pop().ok());
    EXPECT_TRUE(eg.commands().empty());
    // The name reads as a call again, which has no function to resolve to.
    auto after = eg.parse_and_run_program(std::nullopt, "(echo 1)");
    ASSERT_FALSE(after.ok());
    EXPECT_EQ(after.error().get_if<engine_errors::NotFound>(), nullptr);
}

TEST(UserCommands, AnUnregisteredCommandIsNotFound) {
    EGraph eg = EGraph::create();
    // The command is built by hand because parsed text with an unregistered name reads as a call
    // and would not get as far as the handler lookup.
    ResolvedNCommand command(UserDefinedCommand{RuleSpan::panic(), "nothing", {}});
    auto run = eg.run_command(command);
    ASSERT_FALSE(run.ok());
    EXPECT_EQ(run.error().display(), "Not found: Unrecognized user-defined command: nothing");
}

}  // namespace
}  // namespace tovelin::zarnic::core::egraph_extension_test
