// The command line's parser: finished commands, help and version displays, usage errors.
#include "python/cli/command_line.h"

#include <gtest/gtest.h>

namespace tovelin::python::cli::command_line_test {
namespace {

using Args = std::vector<std::string>;

// The arguments start after the program name. Giving the name selects a separate command value,
// even though the name is the same as the bundled plugin's, and `--` ends the options without
// becoming an argument itself.
TEST(CommandLine, FinishedCommands) {
    struct Case {
        Args args;
        CliCommand command;
    };
    const std::vector<Case> cases = {
        {{"plugin", "path"}, CliCommand::PluginPath},
        {{"plugin", "path", "tovelin"}, CliCommand::PluginPathNamed},
        {{"plugin", "marketplace", "path"}, CliCommand::MarketplacePath},
        {{"skill", "path"}, CliCommand::SkillPath},
        {{"skill", "path", "tovelin"}, CliCommand::SkillPathNamed},
        {{"skill", "path", "--", "tovelin"}, CliCommand::SkillPathNamed},
    };
    for (const Case& c : cases) {
        CliOutcome outcome = parse_command_line(c.args);
        // The outcome holds either a command or a display. Stopping here keeps `std::get` below
        // from throwing on the wrong alternative.
        ASSERT_TRUE(std::holds_alternative<CliCommand>(outcome)) << c.args.size();
        EXPECT_EQ(std::get<CliCommand>(outcome), c.command);
    }
}

TEST(CommandLine, HelpAndVersionDisplays) {
    struct Case {
        Args args;
        bool to_stdout;
        int status;
        std::string first_line;
    };
    // `help` works at the root and below a subcommand, and the words after it pick the page:
    // `plugin help marketplace path` shows the page of `plugin marketplace path`. The root page
    // has no description, so its first line is the usage line.
    const std::vector<Case> cases = {
        // A bare command shows its help on stderr with status 2.
        {{}, false, 2, "Usage: tovelin <COMMAND>"},
        {{"plugin"}, false, 2, "Discover the bundled agent plugin"},
        {{"plugin", "marketplace"}, false, 2, "Discover the plugin marketplace that lists the bundled plugin"},
        {{"skill"}, false, 2, "Discover bundled agent skills"},
        // Help asked for goes to stdout with status 0.
        {{"--help"}, true, 0, "Usage: tovelin <COMMAND>"},
        {{"plugin", "-h"}, true, 0, "Discover the bundled agent plugin"},
        {{"plugin", "path", "--help"}, true, 0,
         "Print the absolute directory path of the installed `tovelin` plugin"},
        {{"help"}, true, 0, "Usage: tovelin <COMMAND>"},
        {{"help", "skill", "path"}, true, 0,
         "Print the absolute path of the skills parent directory for `gh skill install`"},
        {{"plugin", "help", "marketplace", "path"}, true, 0,
         "Print the absolute directory path of the installed plugin marketplace"},
        {{"-V"}, true, 0, "tovelin 2.9.0"},
        {{"--version"}, true, 0, "tovelin 2.9.0"},
    };
    for (const Case& c : cases) {
        CliOutcome outcome = parse_command_line(c.args);
        ASSERT_TRUE(std::holds_alternative<CliDisplay>(outcome));
        const CliDisplay& d = std::get<CliDisplay>(outcome);
        EXPECT_EQ(d.to_stdout, c.to_stdout) << d.text;
        EXPECT_EQ(d.status, c.status) << d.text;
        // For a text without a newline, `find` returns `npos` and `substr` keeps the whole text,
        // so a one-line display is compared in full.
        EXPECT_EQ(d.text.substr(0, d.text.find('\n')), c.first_line);
    }
}

TEST(CommandLine, HelpPagesListCommandsArgumentsAndOptions) {
    // Returns a copy of the text, because the outcome is a temporary that ends with the call. A
    // finished command in place of a display makes `std::get` throw, which fails the test.
    const auto text = [](Args args) { return std::get<CliDisplay>(parse_command_line(args)).text; };
    // Pages are compared byte for byte, including the column padding: `skill` gets one more space
    // than `plugin`, so a longer command name would shift the descriptions.
    EXPECT_EQ(text({"--help"}),
              "Usage: tovelin <COMMAND>\n"
              "\n"
              "Commands:\n"
              "  plugin  Discover the bundled agent plugin\n"
              "  skill   Discover bundled agent skills\n"
              "  help    Print this message or the help of the given subcommand(s)\n"
              "\n"
              "Options:\n"
              "  -h, --help     Print help\n"
              "  -V, --version  Print version\n");
    // A leaf command lists its arguments where the root lists commands, and its options leave out
    // the version.
    EXPECT_EQ(text({"plugin", "path", "-h"}),
              "Print the absolute directory path of the installed `tovelin` plugin\n"
              "\n"
              "Usage: tovelin plugin path [NAME]\n"
              "\n"
              "Arguments:\n"
              "  [NAME]  Select one plugin instead of the default [possible values: tovelin]\n"
              "\n"
              "Options:\n"
              "  -h, --help  Print help\n");
}

// An error text has the message, the usage line and the pointer to `--help`, separated by blank
// lines. The usage line is that of the deepest command reached before the failure, so an unknown
// word at the root shows the root's usage.
TEST(CommandLine, UsageErrorsGoToStderrWithStatus2) {
    struct Case {
        Args args;
        std::string text;
    };
    // Names are matched by case, so `Tovelin` is refused where `tovelin` is accepted, and a second
    // `tovelin` is an unexpected argument because the command takes one name. The bytes `ed b3 bf`
    // would encode the surrogate U+DCFF, which UTF-8 does not allow; the error wins even though
    // `--help` follows. After `plugin`, a malformed word reports the usage of `plugin`, the level
    // already reached.
    const std::vector<Case> cases = {
        {{"plugin", "path", "other"},
         "error: invalid value 'other' for '[NAME]'\n  [possible values: tovelin]\n\n"
         "Usage: tovelin plugin path [NAME]\n\nFor more information, try '--help'.\n"},
        {{"plugin", "path", "Tovelin"},
         "error: invalid value 'Tovelin' for '[NAME]'\n  [possible values: tovelin]\n\n"
         "Usage: tovelin plugin path [NAME]\n\nFor more information, try '--help'.\n"},
        {{"frobnicate"},
         "error: unrecognized subcommand 'frobnicate'\n\nUsage: tovelin <COMMAND>\n\n"
         "For more information, try '--help'.\n"},
        {{"plugin", "marketplace", "path", "x"},
         "error: unexpected argument 'x' found\n\nUsage: tovelin plugin marketplace path\n\n"
         "For more information, try '--help'.\n"},
        {{"skill", "path", "tovelin", "tovelin"},
         "error: unexpected argument 'tovelin' found\n\nUsage: tovelin skill path [NAME]\n\n"
         "For more information, try '--help'.\n"},
        // The version option belongs to the root only.
        {{"plugin", "--version"},
         "error: unexpected argument '--version' found\n\nUsage: tovelin plugin <COMMAND>\n\n"
         "For more information, try '--help'.\n"},
        {{"help", "nothing"},
         "error: unrecognized subcommand 'nothing'\n\nUsage: tovelin <COMMAND>\n\n"
         "For more information, try '--help'.\n"},
        // Arguments that are not UTF-8, wherever they stand.
        {{"plugin", "pa\xffth"},
         "error: invalid UTF-8 was detected in one or more arguments\n\nUsage: tovelin plugin <COMMAND>\n\n"
         "For more information, try '--help'.\n"},
        {{"\xed\xb3\xbf", "--help"},
         "error: invalid UTF-8 was detected in one or more arguments\n\nUsage: tovelin <COMMAND>\n\n"
         "For more information, try '--help'.\n"},
    };
    for (const Case& c : cases) {
        CliOutcome outcome = parse_command_line(c.args);
        ASSERT_TRUE(std::holds_alternative<CliDisplay>(outcome));
        const CliDisplay& d = std::get<CliDisplay>(outcome);
        // Usage errors share the display type with help pages; the stream and the status tell them
        // apart from help that was asked for.
        EXPECT_FALSE(d.to_stdout);
        EXPECT_EQ(d.status, 2);
        EXPECT_EQ(d.text, c.text);
    }
}

// Checking and printing are separate lookups by command: one gives the files that must exist, the
// other the path components to print.
TEST(CommandLine, FilesCheckedAndPathsPrintedPerCommand) {
    using V = std::vector<std::string_view>;
    // The extra parentheses keep the commas inside the braces from splitting the macro's
    // arguments. Finding the plugin needs both its manifest and its skill file, while the skill
    // commands need the skill file alone.
    EXPECT_EQ(required_files(CliCommand::PluginPath), (V{kPluginManifest, kSkillFile}));
    EXPECT_EQ(required_files(CliCommand::MarketplacePath), (V{kMarketplaceFile}));
    EXPECT_EQ(required_files(CliCommand::SkillPathNamed), (V{kSkillFile}));
    EXPECT_EQ(printed_path_components(CliCommand::PluginPathNamed), (V{"plugins", "tovelin"}));
    // An empty list means that nothing is appended to the base directory.
    EXPECT_EQ(printed_path_components(CliCommand::MarketplacePath), V{});
    // Without a name the parent directory of the skills is printed; with a name, the directory of
    // that one skill. The plugin commands print no such parent.
    EXPECT_EQ(printed_path_components(CliCommand::SkillPath), (V{"plugins", "tovelin", "skills"}));
    EXPECT_EQ(printed_path_components(CliCommand::SkillPathNamed), (V{"plugins", "tovelin", "skills", "tovelin"}));
    // An installation problem is laid out like a usage error, with the root's usage line, so
    // callers can show both in the same way.
    EXPECT_EQ(cli_io_error(kPluginMissing).text,
              "error: The bundled plugin is missing from this installation. Reinstall the same Tovelin version in "
              "this Python environment.\n\nUsage: tovelin <COMMAND>\n\nFor more information, try '--help'.\n");
}

}  // namespace
}  // namespace tovelin::python::cli::command_line_test
