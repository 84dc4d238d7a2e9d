// orva: a host for the QuickTime media plug-in. It loads the plug-in with dlopen, as any host
// does, and runs one subcommand. The command line is read by CLI11, from the table of commands.
#include <CLI/CLI.hpp>

#include <cstdio>
#include <new>
#include <sstream>
#include <string>
#include <vector>

#include "commands.h"
#include "interruption.h"
#include "plugin_host.h"
#include "tool_options.h"

#ifndef ORVA_PLUGINDIR_FROM_BINDIR
#define ORVA_PLUGINDIR_FROM_BINDIR "../lib/orva"
#endif

#ifndef ORVA_TOOL_VERSION
#define ORVA_TOOL_VERSION "0.0.0"
#endif

namespace {

using namespace orva::tool;

constexpr const char* kExitStatuses =
    "Exit status: 0 success, 1 failure (including a command that wrote less than asked), 2 bad usage.";

// The parser's message in one line, in the words the tool uses elsewhere.
std::string describe(const CLI::ParseError& error, CLI::App& app) {
  const std::string name = error.get_name();
  std::string text = error.what();
  // "The following arguments were not expected: 1 --bogus": name the first option among them,
  // else the first word.
  const std::string extrasLead = "The following argument";
  if (text.rfind(extrasLead, 0) == 0) {
    const bool topLevel = app.get_subcommands().empty();
    std::istringstream words(text.substr(text.find(':') + 1));
    std::vector<std::string> extras;
    for (std::string word; words >> word;) extras.push_back(word);
    for (const std::string& extra : extras)
      if (extra.size() > 1 && extra[0] == '-') return "unknown option " + extra;
    if (!extras.empty())
      return topLevel ? "unknown command '" + extras.front() + "'" : "unexpected argument '" + extras.front() + "'";
  }
  // "--plugin: 1 required TEXT missing" says too little.
  if (name == "ArgumentMismatch" && text.find("required") != std::string::npos) {
    const size_t colon = text.find(':');
    return "option " + text.substr(0, colon) + " needs a value";
  }
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"orva: reads QuickTime movies and writes them, through the orva_quicktime.so plug-in.", "orva"};
  app.require_subcommand(0, 1);
  std::string pluginPath = defaultPluginPath();
  app.add_option(
         "--plugin", pluginPath,
         "the plug-in to load (orva_quicktime.so next to the tool, else in the plug-in folder of its installation)")
      ->type_name("PATH");
  bool showVersion = false;
  app.add_flag("--version", showVersion, "print the tool's version and the plug-in's interface version");
  // Options of the whole run, given before or after the command's name, as ffmpeg users type them.
  ToolOptions& options = toolOptions();
  auto* always = app.add_flag_callback(
      "-y,--overwrite", [&options] { options.overwrite = Overwrite::Always; },
      "replace existing outputs without asking");
  auto* never = app.add_flag_callback(
      "-n,--no-overwrite", [&options] { options.overwrite = Overwrite::Never; },
      "never replace an existing output (without -y or -n the tool asks on a "
      "terminal, and refuses otherwise)");
  always->excludes(never);
  auto* shown = app.add_flag_callback(
      "--progress", [&options] { options.progress = ProgressShown::Always; },
      "show progress even when standard error is not a terminal");
  auto* hidden = app.add_flag_callback(
      "--no-progress", [&options] { options.progress = ProgressShown::Never; }, "never show progress");
  shown->excludes(hidden);
  auto* quiet = app.add_flag_callback(
      "-q,--quiet", [&options] { options.verbosity = Verbosity::Quiet; }, "print errors only");
  auto* verbose = app.add_flag_callback(
      "-v,--verbose", [&options] { options.verbosity = Verbosity::Verbose; },
      "also say what the tool decided (formats, rates, sizes)");
  quiet->excludes(verbose);
  app.fallthrough();
  std::vector<std::pair<CLI::App*, Runner>> runners;
  for (const Command& command : commands()) {
    CLI::App* sub = app.add_subcommand(command.name, command.summary);
    runners.emplace_back(sub, command.define(*sub));
    const std::string own = sub->get_footer();
    sub->footer(own.empty() ? std::string(kExitStatuses) : own + "\n" + kExitStatuses);
  }
  // Set after the commands are made, which would take it over otherwise.
  app.footer(
      std::string("The plug-in is looked for next to the tool, then in the plug-in folder of its installation (") +
      ORVA_PLUGINDIR_FROM_BINDIR + " from the tool's folder), unless --plugin names it.\n" + kExitStatuses);
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& error) {
    if (error.get_exit_code() == 0) return app.exit(error);
    std::string prefix = "orva";
    for (const CLI::App* sub : app.get_subcommands()) prefix += " " + sub->get_name();
    std::fprintf(stderr, "%s: %s (try %s --help)\n", prefix.c_str(), describe(error, app).c_str(), prefix.c_str());
    return kExitUsage;
  }
  watchForInterruptions();
  PluginHost host;
  if (showVersion) {
    std::printf("orva %s\n", ORVA_TOOL_VERSION);
    std::string error;
    if (!host.load(pluginPath, error)) {
      std::fprintf(stderr, "orva: %s\n", error.c_str());
      return kExitFailure;
    }
    std::printf("plug-in %s: decoder type version %d, encoder type version %d\n", pluginPath.c_str(),
                int(host.decoder()->version), int(host.encoder()->version));
    return kExitSuccess;
  }
  for (auto& [sub, run] : runners) {
    if (!sub->parsed()) continue;
    std::string error;
    if (!host.load(pluginPath, error)) {
      std::fprintf(stderr, "orva: %s\n", error.c_str());
      return kExitFailure;
    }
    // Memory that runs out (a movie whose tables ask for more than the machine has) fails the
    // command like any other failure.
    try {
      return run(host);
    } catch (const std::bad_alloc&) {
      std::fprintf(stderr, "orva %s: out of memory\n", sub->get_name().c_str());
      return kExitFailure;
    }
  }
  std::fputs(app.help().c_str(), stderr);
  return kExitUsage;
}
