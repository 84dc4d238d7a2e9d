// The tool's subcommands: one record per command, looked up by name. A command's define function
// adds its arguments and options to the parser (each checked as it is read) and returns what runs
// it once they are parsed.
#pragma once

#include <CLI/CLI.hpp>

#include <functional>
#include <span>
#include <string>

namespace orva::tool {

class PluginHost;

// Exit statuses, the same for every command.
constexpr int kExitSuccess = 0;
constexpr int kExitFailure = 1;  // the command ran and failed, or wrote less than asked
constexpr int kExitUsage = 2;    // a bad command line

using Runner = std::function<int(PluginHost& host)>;

struct Command {
  const char* name;
  const char* summary;  // one line
  // Adds the command's arguments and options to its parser; the runner returns the exit status.
  // Messages go to standard error as one line each; results to standard output.
  Runner (*define)(CLI::App& command);
};

std::span<const Command> commands();

// Shared by the commands: the name of a result code ("ORVA_ERR_FAILED (-2)"), UTF-8 <-> UTF-16.
std::string resultName(int result);
std::string utf8(const char16_t* text);
std::u16string utf16(const std::string& text);

// Declared by each command's file.
Runner defineTypes(CLI::App& command);
Runner defineEstimate(CLI::App& command);
Runner defineInfo(CLI::App& command);
Runner defineFrames(CLI::App& command);
Runner defineSheet(CLI::App& command);
Runner defineAudio(CLI::App& command);
Runner defineConvert(CLI::App& command);

}  // namespace orva::tool
