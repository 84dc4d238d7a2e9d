/*
 * Opening runs in stages, host start, name, session, and the first that fails records a reason,
 * prints it and ends the attempt; the path kept from there feeds the container reader, which runs
 * only when facts are first asked for.
 */
#include "decoder_handle.h"

#include <cstdio>

#include "commands.h"
#include "plugin_host.h"

namespace orva::tool {

DecoderHandle::~DecoderHandle() {
  // The destructor's body runs before the members are destroyed, so the session ends before
  // pluginName_ does.
  if (session_ != nullptr) session_->Destroy(session_);
}

bool DecoderHandle::open(PluginHost& host, const std::string& path, double startSeconds, const char* command) {
  path_ = path;
  if (const int32_t result = host.start(); result != ORVA_OK) {
    openError_ = "the plug-in did not start: " + resultName(result);
    std::fprintf(stderr, "%s: the plug-in did not start: %s\n", command, resultName(result).c_str());
    return false;
  }
  std::string error;
  if (!pluginName_.make(path, error)) {
    openError_ = error;
    std::fprintf(stderr, "%s: cannot open %s: %s\n", command, path.c_str(), error.c_str());
    return false;
  }
  // The plug-in gets the name made for it, while messages and the container reader keep the path
  // as given.
  const std::u16string widePath = utf16(pluginName_.name());
  const ORVA_DecoderType* decoder = host.decoder();
  const int32_t result = decoder->Open(decoder, &session_, widePath.c_str(), 1, startSeconds);
  if (result != ORVA_OK) {
    // Keeps the destructor from calling Destroy on whatever a failed Open left here.
    session_ = nullptr;
    openError_ = explainOpenFailure(path, result) + ": " + resultName(result);
    std::fprintf(stderr, "%s: cannot open %s: %s\n", command, path.c_str(), openError_.c_str());
    return false;
  }
  return true;
}

const MovieFacts& DecoderHandle::facts() {
  if (!facts_) facts_ = readMovieFacts(path_);
  return *facts_;
}

bool DecoderHandle::warnOfMissingSamples(const char* command) {
  const std::string warning = pastEndWarning(facts());
  if (warning.empty()) return false;
  std::fprintf(stderr, "%s: %s: %s\n", command, path_.c_str(), warning.c_str());
  return true;
}

}  // namespace orva::tool
