// python/cli/command_line.h - the command line's grammar, parser and texts.
//
// The command line only tells where the bundled plugin, its skill and the
// plugin marketplace lie inside the installed package:
//
//   tovelin plugin path [tovelin]
//   tovelin plugin marketplace path
//   tovelin skill path [tovelin]
//
// This part is plain C++ (no Python): it turns the argument list into either a
// finished command or a text to show (help, version, usage error) with the
// stream and exit status it goes with. The module function `__main__`
// (python/cli.cpp) reads `sys.argv`, finds the files and prints through Python.
#pragma once

#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tovelin::python::cli {

//! The leaf commands. `Named` forms were given the optional NAME ("tovelin").
enum class CliCommand : uint8_t {
    PluginPath,
    PluginPathNamed,
    MarketplacePath,
    SkillPath,
    SkillPathNamed,
};

//! Something the parser shows instead of finishing: help, version or a usage error.
struct CliDisplay {
    std::string text;
    //! True for help asked for with the option or the help command, and for the
    //! version; everything else (errors, help shown for a bare command) goes to stderr.
    bool to_stdout = false;
    //! 0 for help and version displays, 2 for everything else.
    int status = 2;
};

using CliOutcome = std::variant<CliCommand, CliDisplay>;

//! Parses the arguments after the program name (the displayed program name is
//! always "tovelin"). An argument that is not valid UTF-8 is a usage error.
CliOutcome parse_command_line(const std::vector<std::string>& args);

//! A usage error of the input/output kind, rendered against the root command
//! (stderr, status 2).
CliDisplay cli_io_error(std::string_view message);

//! The package files a command needs, relative to the package directory, in the
//! order they are checked.
std::vector<std::string_view> required_files(CliCommand command);

//! The path components below the package directory that the command prints.
std::vector<std::string_view> printed_path_components(CliCommand command);

inline constexpr std::string_view kPluginManifest = "plugins/tovelin/plugin.json";
inline constexpr std::string_view kSkillFile = "plugins/tovelin/skills/tovelin/SKILL.md";
inline constexpr std::string_view kMarketplaceFile = ".claude-plugin/marketplace.json";

inline constexpr std::string_view kInvalidUtf8Argument = "invalid UTF-8 was detected in one or more arguments";
//! The start of the one line shown when standard output cannot be written.
inline constexpr std::string_view kCannotWriteStdout = "error: cannot write to standard output: ";
inline constexpr std::string_view kCannotAccessPlugin = "Cannot access the bundled plugin: ";
inline constexpr std::string_view kPluginMissing =
    "The bundled plugin is missing from this installation. Reinstall the same Tovelin version in this Python "
    "environment.";

}  // namespace tovelin::python::cli
