// A decoder session the tool opened, destroyed when the handle goes away.
#pragma once

#include <string>

#include "orva.h"

namespace orva::tool {

class PluginHost;

class DecoderHandle {
 public:
  DecoderHandle() = default;
  ~DecoderHandle();
  DecoderHandle(const DecoderHandle&) = delete;
  DecoderHandle& operator=(const DecoderHandle&) = delete;

  // Starts the plug-in and opens the movie at startSeconds; on failure prints one line, prefixed
  // with command, naming the result code, and returns false.
  bool open(PluginHost& host, const std::string& path, double startSeconds, const char* command);
  ORVA_DecoderSession* session() const { return session_; }

 private:
  ORVA_DecoderSession* session_ = nullptr;
};

}  // namespace orva::tool
