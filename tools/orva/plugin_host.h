// The tool's side of the plug-in: loaded with dlopen, started and stopped as a host does.
#pragma once

#include <string>

#include "orva.h"

namespace orva::tool {

class PluginHost {
 public:
  PluginHost() = default;
  ~PluginHost();
  PluginHost(const PluginHost&) = delete;
  PluginHost& operator=(const PluginHost&) = delete;

  // Loads the plug-in at path; false with a one-line reason in error.
  bool load(const std::string& path, std::string& error);
  // ORVA_Init; the matching ORVA_Deinit runs when the host goes away.
  int32_t start();

  const ORVA_DecoderType* decoder() const { return decoder_; }
  const ORVA_EncoderType* encoder() const { return encoder_; }

 private:
  void* module_ = nullptr;
  ORVA_InitProc init_ = nullptr;
  ORVA_DeinitProc deinit_ = nullptr;
  const ORVA_DecoderType* decoder_ = nullptr;
  const ORVA_EncoderType* encoder_ = nullptr;
  bool started_ = false;
};

// The plug-in next to the running tool, else the installed one (prefix/lib/orva beside prefix/bin).
std::string defaultPluginPath();

}  // namespace orva::tool
