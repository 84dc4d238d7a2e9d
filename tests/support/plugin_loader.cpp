/*
 * Loads the plug-in once, looks up its exports by name, and shares the resulting table through
 * plugin(). Nothing here closes the module, so the function pointers stay usable until the process
 * ends. StartedPlugin pairs init with deinit on top of that table.
 */
#include "plugin_loader.h"

#include <dlfcn.h>

#include <stdexcept>

namespace orva::test {
namespace {

template <typename Proc>
Proc resolve(void* module, const char* name) {
  void* symbol = dlsym(module, name);
  if (symbol == nullptr) throw std::runtime_error(std::string("missing export ") + name);
  return reinterpret_cast<Proc>(symbol);
}

LoadedPlugin load() {
  LoadedPlugin loaded;
  // RTLD_NOW makes unresolved functions fail here instead of at a later call.
  loaded.module = dlopen(ORVA_PLUGIN_PATH, RTLD_NOW | RTLD_LOCAL);
  if (loaded.module == nullptr) throw std::runtime_error(std::string("dlopen failed: ") + dlerror());
  loaded.init = resolve<ORVA_InitProc>(loaded.module, "ORVA_Init");
  loaded.deinit = resolve<ORVA_DeinitProc>(loaded.module, "ORVA_Deinit");
  loaded.decoderTypeCount = resolve<ORVA_GetTypeCountProc>(loaded.module, "ORVA_GetDecoderTypeCount");
  loaded.getDecoderType = resolve<ORVA_GetDecoderTypeProc>(loaded.module, "ORVA_GetDecoderType");
  loaded.encoderTypeCount = resolve<ORVA_GetTypeCountProc>(loaded.module, "ORVA_GetEncoderTypeCount");
  loaded.getEncoderType = resolve<ORVA_GetEncoderTypeProc>(loaded.module, "ORVA_GetEncoderType");
  return loaded;
}

}  // namespace

const ORVA_DecoderType* LoadedPlugin::decoder() const {
  const ORVA_DecoderType* type = nullptr;
  getDecoderType(&type, 0);
  return type;
}

const ORVA_EncoderType* LoadedPlugin::encoder() const {
  const ORVA_EncoderType* type = nullptr;
  getEncoderType(&type, 0);
  return type;
}

const LoadedPlugin& plugin() {
  // Initialised on the first call. If load throws, the static stays unset and the next call tries
  // again.
  static const LoadedPlugin loaded = load();
  return loaded;
}

StartedPlugin::StartedPlugin() : initResult(plugin().init()) {}
StartedPlugin::~StartedPlugin() {
  // A start that failed is not paired with a deinit.
  if (initResult == ORVA_OK) plugin().deinit();
}

}  // namespace orva::test
