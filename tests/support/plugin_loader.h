// Loads the built plug-in with dlopen, as a host does, and resolves its six entry points.
#pragma once

#include <string>

#include <gtest/gtest.h>

#include "orva.h"

namespace orva::test {

struct LoadedPlugin {
  void* module = nullptr;
  ORVA_InitProc init = nullptr;
  ORVA_DeinitProc deinit = nullptr;
  ORVA_GetTypeCountProc decoderTypeCount = nullptr;
  ORVA_GetDecoderTypeProc getDecoderType = nullptr;
  ORVA_GetTypeCountProc encoderTypeCount = nullptr;
  ORVA_GetEncoderTypeProc getEncoderType = nullptr;

  const ORVA_DecoderType* decoder() const;
  const ORVA_EncoderType* encoder() const;
};

// The plug-in of this build, loaded once per process and kept loaded.
const LoadedPlugin& plugin();

// Starts the plug-in for the life of the object.
struct StartedPlugin {
  StartedPlugin();
  ~StartedPlugin();
  StartedPlugin(const StartedPlugin&) = delete;
  StartedPlugin& operator=(const StartedPlugin&) = delete;
  int32_t initResult;
};

// For tests of the built plug-in as a host loads it: started for each test, its decoder type.
class PluginDecoderTest : public ::testing::Test {
 protected:
  StartedPlugin started;
  const ORVA_DecoderType* decoder = plugin().decoder();
  void SetUp() override { ASSERT_EQ(started.initResult, ORVA_OK); }
};

}  // namespace orva::test
