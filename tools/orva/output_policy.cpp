/*
 * Decides whether a command may write its output, from what is on disk, the overwrite setting and,
 * if need be, the user's answer. mayWrite and mayWriteInto find out whether something would be
 * replaced and leave that choice to mayReplace. Nothing is created or removed here, and each
 * refusal is explained through printError.
 */
#include "output_policy.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "tool_options.h"

namespace orva::tool {
namespace {

// Asks on the terminal; false unless the answer begins with y.
bool askToReplace(const std::string& question) {
  std::fprintf(stderr, "%s [y/N] ", question.c_str());
  std::fflush(stderr);
  char answer[16] = {};
  // End of input counts as no, and so does a bare Enter, which leaves a newline in answer[0].
  if (std::fgets(answer, sizeof answer, stdin) == nullptr) return false;
  return answer[0] == 'y' || answer[0] == 'Y';
}

bool mayReplace(const std::string& question, const std::string& name, const char* command) {
  switch (toolOptions().overwrite) {
    case Overwrite::Always: return true;
    case Overwrite::Never: printError(command, "%s already exists; not replaced (-n)", name.c_str()); return false;
    case Overwrite::Ask: break;
  }
  // Both ends must be a terminal: standard error to show the question and standard input to read
  // the answer.
  if (isatty(STDIN_FILENO) == 1 && isatty(STDERR_FILENO) == 1) {
    if (askToReplace(question)) return true;
    printError(command, "%s not replaced", name.c_str());
    return false;
  }
  printError(command, "%s already exists (-y replaces it)", name.c_str());
  return false;
}

}  // namespace

bool sameFile(const std::string& input, const std::string& output) {
  if (output == "-") return false;
  struct stat in {
  }, out{};
  // A failed stat, as for an output that does not exist yet, counts as a different file.
  if (stat(input.c_str(), &in) != 0 || stat(output.c_str(), &out) != 0) return false;
  // Inode numbers are unique only within one device, so both have to match.
  return in.st_dev == out.st_dev && in.st_ino == out.st_ino;
}

bool mayWrite(const std::string& input, const std::string& output, const char* command) {
  if (output == "-") return true;
  if (sameFile(input, output)) {
    printError(command, "%s is the input; the output must be another file", output.c_str());
    return false;
  }
  struct stat status {};
  // lstat looks at the name itself, so a link whose target is gone still counts as existing.
  if (lstat(output.c_str(), &status) != 0) return true;
  if (S_ISDIR(status.st_mode)) {
    printError(command, "%s is a folder", output.c_str());
    return false;
  }
  return mayReplace("File '" + output + "' already exists. Replace it?", output, command);
}

bool mayWriteInto(const std::string& folder, const std::string& namesStartWith, const char* command) {
  DIR* listing = opendir(folder.c_str());
  if (listing == nullptr) return true;
  bool holds = false;
  while (const dirent* entry = readdir(listing)) {
    // Searching backwards from position 0 can match only at the start: for "frame_",
    // "frame_01.png" gives 0 and "my_frame_1.png" gives npos.
    if (std::string(entry->d_name).rfind(namesStartWith, 0) == 0) {
      holds = true;
      break;
    }
  }
  closedir(listing);
  if (!holds) return true;
  return mayReplace("Folder '" + folder + "' already holds " + namesStartWith + "* files. Replace them?",
                    folder + " (its " + namesStartWith + "* files)", command);
}

}  // namespace orva::tool
