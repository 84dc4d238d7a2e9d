// The tool's subcommands: one record per command, looked up by name.
#pragma once

#include <span>
#include <string>
#include <vector>

namespace orva::tool {

class PluginHost;

struct Command {
  const char* name;
  const char* usage;    // arguments and options, after the name
  const char* summary;  // one line
  // Runs with the arguments after the name; returns the exit status. Messages go to standard
  // error as one line; results to standard output.
  int (*run)(PluginHost& host, const std::vector<std::string>& args);
};

std::span<const Command> commands();

// Shared by the commands: the name of a result code ("ORVA_ERR_FAILED (-2)"), UTF-8 <-> UTF-16.
std::string resultName(int result);
std::string utf8(const char16_t* text);
std::u16string utf16(const std::string& text);

// Declared by each command's file.
int runTypes(PluginHost& host, const std::vector<std::string>& args);
int runEstimate(PluginHost& host, const std::vector<std::string>& args);
int runInfo(PluginHost& host, const std::vector<std::string>& args);
int runFrames(PluginHost& host, const std::vector<std::string>& args);
int runSheet(PluginHost& host, const std::vector<std::string>& args);
int runAudio(PluginHost& host, const std::vector<std::string>& args);
int runConvert(PluginHost& host, const std::vector<std::string>& args);

}  // namespace orva::tool
