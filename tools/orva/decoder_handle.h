// A decoder session the tool opened, destroyed when the handle goes away, with what the container
// reader says of the same file.
#pragma once

#include <optional>
#include <string>

#include "movie_facts.h"
#include "movie_names.h"
#include "orva.h"

namespace orva::tool {

class PluginHost;

class DecoderHandle {
 public:
  DecoderHandle() = default;
  ~DecoderHandle();
  DecoderHandle(const DecoderHandle&) = delete;
  DecoderHandle& operator=(const DecoderHandle&) = delete;

  // Starts the plug-in and opens the movie at startSeconds (an .mp4, .m4v, .3gp or .3g2 file
  // through a .mov-named link); on failure prints one line, prefixed
  // with command, that says why and names the result code, and returns false.
  bool open(PluginHost& host, const std::string& path, double startSeconds, const char* command);
  ORVA_DecoderSession* session() const { return session_; }
  // Why the last open failed, as printed after the path ("no such file: ORVA_ERR_FAILED (-2)").
  const std::string& openError() const { return openError_; }
  // The container reader's view of the opened file, read once.
  const MovieFacts& facts();
  // Prints the warning of samples past the end of the file, if there are any; true when it did.
  bool warnOfMissingSamples(const char* command);

 private:
  ORVA_DecoderSession* session_ = nullptr;
  std::string path_;
  std::string openError_;
  PluginMovieName pluginName_;
  std::optional<MovieFacts> facts_;
};

}  // namespace orva::tool
