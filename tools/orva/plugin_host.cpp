/*
 * Loads a plug-in, looks up its entry points and pairs its start with its stop. load() must
 * succeed before start(), which calls through the init_ pointer found there. defaultPluginPath()
 * supplies a path that load() can take.
 */
#include "plugin_host.h"

#include <dlfcn.h>
#include <unistd.h>

#include <filesystem>

namespace orva::tool {

PluginHost::~PluginHost() {
  if (started_) deinit_();
  // The module stays loaded until exit: FFmpeg's libraries keep state of their own.
}

bool PluginHost::load(const std::string& path, std::string& error) {
  // RTLD_NOW makes an unresolved function fail here rather than at its first call; RTLD_LOCAL
  // keeps the plug-in's symbols from libraries loaded later.
  module_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (module_ == nullptr) {
    error = std::string("cannot load the plug-in: ") + dlerror();
    return false;
  }
  init_ = reinterpret_cast<ORVA_InitProc>(dlsym(module_, "ORVA_Init"));
  deinit_ = reinterpret_cast<ORVA_DeinitProc>(dlsym(module_, "ORVA_Deinit"));
  auto getDecoder = reinterpret_cast<ORVA_GetDecoderTypeProc>(dlsym(module_, "ORVA_GetDecoderType"));
  auto getEncoder = reinterpret_cast<ORVA_GetEncoderTypeProc>(dlsym(module_, "ORVA_GetEncoderType"));
  if (!init_ || !deinit_ || !getDecoder || !getEncoder) {
    error = "the plug-in lacks its entry points: " + path;
    return false;
  }
  if (getDecoder(&decoder_, 0) != ORVA_OK || getEncoder(&encoder_, 0) != ORVA_OK) {
    error = "the plug-in offers no decoder or encoder type";
    return false;
  }
  return true;
}

int32_t PluginHost::start() {
  const int32_t result = init_();
  // A failed start leaves started_ false, so the destructor does not call deinit_ for it.
  started_ = result == ORVA_OK;
  return result;
}

#ifndef ORVA_PLUGINDIR_FROM_BINDIR
#define ORVA_PLUGINDIR_FROM_BINDIR "../lib/orva"
#endif

std::string defaultPluginPath() {
  std::error_code error;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
  // Without a slash in the name, dlopen searches the system's library paths.
  if (error) return "orva_quicktime.so";
  const std::filesystem::path beside = self.parent_path() / "orva_quicktime.so";
  // Installed, the plug-in is where hosts look for plug-ins (prefix/lib/orva), relative to the
  // tool in prefix/bin whatever the prefix.
  const std::filesystem::path installed = self.parent_path() / ORVA_PLUGINDIR_FROM_BINDIR / "orva_quicktime.so";
  // The copy beside the tool wins, and its path is also returned when neither exists. From
  // /opt/bin the installed path normalises to /opt/lib/orva/orva_quicktime.so.
  if (!std::filesystem::exists(beside, error) && std::filesystem::exists(installed, error))
    return installed.lexically_normal().string();
  return beside.string();
}

}  // namespace orva::tool
