// python/cli/command_line.cpp - the command tree, its parser and its help texts.
#include "python/cli/command_line.h"

#include <array>
#include <optional>
#include <ranges>
#include <span>

#include <fmt/format.h>

#include "common/protobuf_wire.h"

namespace tovelin::python::cli {

namespace {

// Turns command-line arguments into either a finished display (text, stream and exit status) or a
// command for the caller to carry out, and does no input or output itself. parse_command_line
// walks a static command tree from the root and extends a path of nodes with each sub-command
// word; usage, help and error texts are all built from that path. A parse that ends on a leaf
// becomes a CliCommand, from which required_files and printed_path_components tell the caller what
// must exist and what to print.
constexpr std::string_view kProgram = "tovelin";
constexpr std::string_view kPossibleName = "tovelin";

// Each value is the index of its row in kNodes, so both lists must keep the same order: PluginPath
// is 2 and selects the first "path" row.
enum class NodeId : uint8_t { Root, Plugin, PluginPath, Marketplace, MarketplacePath, Skill, SkillPath };

// One command of the tree. A command with sub-commands requires one and shows
// its help (on stderr) when it gets no arguments at all.
struct Node {
    // Unique only among siblings: three rows are named "path", so a word is always looked up below
    // a given parent.
    std::string_view name;
    std::string_view about;
    // Empty for a leaf. The span owns nothing and views one of the constant arrays below.
    std::span<const NodeId> children;
    //! The help text of the optional NAME positional; empty when there is none.
    std::string_view name_help;
};

// The order here is the order of the rows in the help text.
constexpr std::array kRootChildren{NodeId::Plugin, NodeId::Skill};
constexpr std::array kPluginChildren{NodeId::PluginPath, NodeId::Marketplace};
constexpr std::array kMarketplaceChildren{NodeId::MarketplacePath};
constexpr std::array kSkillChildren{NodeId::SkillPath};

// No row has both sub-commands and a name_help: the parser looks at name_help only when there are
// no children, and the usage line shows one or the other.
constexpr Node kNodes[] = {
    {kProgram, "", kRootChildren, ""},
    {"plugin", "Discover the bundled agent plugin", kPluginChildren, ""},
    {"path", "Print the absolute directory path of the installed `tovelin` plugin", {},
     "Select one plugin instead of the default"},
    {"marketplace", "Discover the plugin marketplace that lists the bundled plugin", kMarketplaceChildren, ""},
    {"path", "Print the absolute directory path of the installed plugin marketplace", {}, ""},
    {"skill", "Discover bundled agent skills", kSkillChildren, ""},
    {"path", "Print the absolute path of the skills parent directory for `gh skill install`", {},
     "Select one skill directory instead of the skills parent"},
};

const Node& node(NodeId id) { return kNodes[static_cast<size_t>(id)]; }

constexpr std::string_view kHelpCommandAbout = "Print this message or the help of the given subcommand(s)";

// The words that lead to a command: "tovelin plugin path".
using CommandPath = std::vector<NodeId>;

std::string path_text(const CommandPath& path) {
    return fmt::format("{}", fmt::join(path | std::views::transform([](NodeId id) { return node(id).name; }), " "));
}

// Gives "Usage: tovelin plugin <COMMAND>" for an inner command, "Usage: tovelin plugin path
// [NAME]" for a leaf that takes a name, and the bare path for the marketplace leaf.
std::string usage_line(const CommandPath& path) {
    const Node& n = node(path.back());
    std::string out = "Usage: " + path_text(path);
    if (!n.children.empty()) {
        out += " <COMMAND>";
    } else if (!n.name_help.empty()) {
        out += " [NAME]";
    }
    return out;
}

// "  name  text" rows with the texts aligned in one column.
void append_rows(std::string& out, const std::vector<std::pair<std::string, std::string>>& rows) {
    size_t width = 0;
    for (const auto& [left, _] : rows) width = std::max(width, left.size());
    for (const auto& [left, right] : rows) {
        out += "  ";
        out += left;
        // Pads to the widest entry plus two spaces: beside "plugin" (6), "help" (4) is followed by
        // 6 - 4 + 2 = 4 spaces.
        out.append(width - left.size() + 2, ' ');
        out += right;
        out += '\n';
    }
}

std::string help_text(const CommandPath& path) {
    const Node& n = node(path.back());
    // Every path starts with Root, so a length of 1 means that no sub-command was given. The
    // version option is listed only there because the parser accepts it only there.
    const bool root = path.size() == 1;
    std::string out;
    if (!n.about.empty()) {
        out += n.about;
        out += "\n\n";
    }
    out += usage_line(path);
    out += '\n';
    if (!n.children.empty()) {
        std::vector<std::pair<std::string, std::string>> rows;
        for (NodeId child : n.children) rows.emplace_back(node(child).name, node(child).about);
        // "help" is no node of the tree; the parser matches the word itself, so its row is added
        // by hand.
        rows.emplace_back("help", kHelpCommandAbout);
        out += "\nCommands:\n";
        append_rows(out, rows);
    }
    if (!n.name_help.empty()) {
        out += "\nArguments:\n";
        append_rows(out, {{"[NAME]", std::string(n.name_help) + " [possible values: " + std::string(kPossibleName) +
                                             "]"}});
    }
    out += "\nOptions:\n";
    std::vector<std::pair<std::string, std::string>> options{{"-h, --help", "Print help"}};
    if (root) options.emplace_back("-V, --version", "Print version");
    append_rows(out, options);
    return out;
}

// `path` is the command reached before the error, so a bad word after "plugin" shows the usage of
// "tovelin plugin". The display goes to stderr with status 2.
CliDisplay error_display(const CommandPath& path, std::string_view message) {
    std::string text = "error: ";
    text += message;
    text += "\n\n";
    text += usage_line(path);
    text += "\n\nFor more information, try '--help'.\n";
    return CliDisplay{std::move(text), false, 2};
}

// A leaf has no children and so never matches, which is how surplus words after a leaf are refused
// in help_command.
std::optional<NodeId> find_child(NodeId parent, std::string_view word) {
    for (NodeId child : node(parent).children) {
        if (node(child).name == word) return child;
    }
    return std::nullopt;
}

std::string quoted(std::string_view s) {
    std::string out = "'";
    out += s;
    out += '\'';
    return out;
}

// `help [COMMAND]...` below the command at `path`: the help of the command the
// words name, on stdout.
CliOutcome help_command(CommandPath path, std::span<const std::string> words) {
    // With no words the loop is skipped and the help of the current command is shown. Options get
    // no special treatment here: "help --help" reports an unrecognized subcommand.
    for (const std::string& word : words) {
        std::optional<NodeId> child = find_child(path.back(), word);
        if (!child) return error_display(path, "unrecognized subcommand " + quoted(word));
        path.push_back(*child);
    }
    return CliDisplay{help_text(path), true, 0};
}

// `named` says whether the optional NAME was given; the marketplace leaf takes none, so it is
// ignored there.
CliCommand leaf_command(NodeId leaf, bool named) {
    switch (leaf) {
        case NodeId::PluginPath: return named ? CliCommand::PluginPathNamed : CliCommand::PluginPath;
        case NodeId::MarketplacePath: return CliCommand::MarketplacePath;
        case NodeId::SkillPath: return named ? CliCommand::SkillPathNamed : CliCommand::SkillPath;
        case NodeId::Root:
        case NodeId::Plugin:
        case NodeId::Marketplace:
        case NodeId::Skill: break;
    }
    return CliCommand::PluginPath;  // not reached: only leaves finish a parse
}

}  // namespace

// Arguments are read left to right and the first one that settles the outcome wins: "plugin --help
// bogus" prints help with status 0 and never looks at "bogus". `args` must not include the program
// name.
CliOutcome parse_command_line(const std::vector<std::string>& args) {
    CommandPath path{NodeId::Root};
    bool named = false;
    bool options_ended = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // Fetched anew for each argument, since the previous one may have extended the path.
        const Node& n = node(path.back());
        // An argument the operating system gave as bytes that are not UTF-8
        // matches no command, option or name.
        if (!wire::is_valid_utf8(a)) return error_display(path, kInvalidUtf8Argument);
        if (!options_ended) {
            if (a == "-h" || a == "--help") return CliDisplay{help_text(path), true, 0};
            // Below the root this does not match, so "plugin -V" ends as an unexpected argument.
            if ((a == "-V" || a == "--version") && path.size() == 1) {
                // The version macro has to be a string literal, as it is joined to its neighbours
                // at compile time.
                return CliDisplay{std::string(kProgram) + " " TOVELIN_VERSION "\n", true, 0};
            }
            if (a == "--") {
                // From here on dashed words are plain words: "plugin -- path" still finds the
                // command, while "-- --help" is an unrecognized subcommand.
                options_ended = true;
                continue;
            }
            // The length test lets an empty argument and a lone "-" through, to be judged as a
            // command word or a name.
            if (a.size() > 1 && a[0] == '-') return error_display(path, "unexpected argument " + quoted(a) + " found");
        }
        if (!n.children.empty()) {
            // Everything after "help" is handed over and parsing ends here; when "help" is the
            // last argument the subspan is empty.
            if (a == "help") return help_command(path, std::span<const std::string>(args).subspan(i + 1));
            std::optional<NodeId> child = find_child(path.back(), a);
            if (!child) return error_display(path, "unrecognized subcommand " + quoted(a));
            path.push_back(*child);
            continue;
        }
        // The name is accepted once; a second one fails this test and falls through to the
        // unexpected-argument error.
        if (!n.name_help.empty() && !named) {
            if (a != kPossibleName) {
                return error_display(path, "invalid value " + quoted(a) + " for '[NAME]'\n  [possible values: " +
                                               std::string(kPossibleName) + "]");
            }
            named = true;
            continue;
        }
        return error_display(path, "unexpected argument " + quoted(a) + " found");
    }
    // A command with sub-commands that got nothing shows its help on stderr.
    if (!node(path.back()).children.empty()) return CliDisplay{help_text(path), false, 2};
    // Only a leaf gets this far, because a command with children has returned just above.
    return leaf_command(path.back(), named);
}

// Lets the caller report failures found after parsing in the same format as usage errors, with the
// root's usage line and status 2.
CliDisplay cli_io_error(std::string_view message) { return error_display(CommandPath{NodeId::Root}, message); }

// Paths are relative to the package directory; the caller checks that each is a regular file
// before it prints anything. The named and unnamed forms need the same files.
std::vector<std::string_view> required_files(CliCommand command) {
    switch (command) {
        case CliCommand::PluginPath:
        case CliCommand::PluginPathNamed: return {kPluginManifest, kSkillFile};
        case CliCommand::MarketplacePath: return {kMarketplaceFile};
        case CliCommand::SkillPath:
        case CliCommand::SkillPathNamed: return {kSkillFile};
    }
    return {};
}

// The caller appends these one at a time to the package directory, so none contains a separator.
// An empty list prints the package directory itself; SkillPathNamed ends in plugins, tovelin,
// skills, tovelin.
std::vector<std::string_view> printed_path_components(CliCommand command) {
    switch (command) {
        case CliCommand::PluginPath:
        case CliCommand::PluginPathNamed: return {"plugins", "tovelin"};
        case CliCommand::MarketplacePath: return {};
        case CliCommand::SkillPath: return {"plugins", "tovelin", "skills"};
        case CliCommand::SkillPathNamed: return {"plugins", "tovelin", "skills", "tovelin"};
    }
    return {};
}

}  // namespace tovelin::python::cli
