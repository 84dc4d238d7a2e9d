// orva: a host for the QuickTime media plug-in. It loads the plug-in with dlopen, as any host
// does, and runs one subcommand.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "commands.h"
#include "plugin_host.h"

namespace {

void printUsage(FILE* out) {
  std::fprintf(out, "usage: orva [--plugin PATH] COMMAND [ARGUMENTS]\n\ncommands:\n");
  for (const auto& command : orva::tool::commands())
    std::fprintf(out, "  %-9s %s\n            %s %s\n", command.name, command.summary, command.name, command.usage);
  std::fprintf(out, "\nThe plug-in is looked for next to the tool, then in the plug-in folder of its installation (lib/orva), unless --plugin names it.\n");
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  std::string pluginPath = orva::tool::defaultPluginPath();
  while (!args.empty() && args[0].rfind("--", 0) == 0) {
    if (args[0] == "--help" || args[0] == "-h") {
      printUsage(stdout);
      return 0;
    }
    if (args[0] == "--plugin" && args.size() >= 2) {
      pluginPath = args[1];
      args.erase(args.begin(), args.begin() + 2);
      continue;
    }
    std::fprintf(stderr, "orva: unknown option %s (try orva --help)\n", args[0].c_str());
    return 2;
  }
  if (args.empty()) {
    printUsage(stderr);
    return 2;
  }
  if (args[0] == "help") {
    printUsage(stdout);
    return 0;
  }
  for (const auto& command : orva::tool::commands()) {
    if (args[0] != command.name) continue;
    orva::tool::PluginHost host;
    std::string error;
    if (!host.load(pluginPath, error)) {
      std::fprintf(stderr, "orva: %s\n", error.c_str());
      return 1;
    }
    return command.run(host, std::vector<std::string>(args.begin() + 1, args.end()));
  }
  std::fprintf(stderr, "orva: unknown command '%s' (try orva --help)\n", args[0].c_str());
  return 2;
}
