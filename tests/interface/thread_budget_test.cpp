// Sessions share one budget of decoding threads in the process: many sessions of a picture size
// that asks for eight threads each open together without the process running hundreds of threads,
// and every one of them still decodes.
#include <gtest/gtest.h>

#include <filesystem>
#include <iterator>
#include <string>
#include <vector>

#include "orva.h"
#include "plugin_loader.h"
#include "test_paths.h"

namespace {

using orva::test::plugin;

// One entry a thread under /proc/self/task.
int threadsOfThisProcess() {
  std::error_code error;
  const auto tasks = std::filesystem::directory_iterator("/proc/self/task", error);
  return error ? -1 : int(std::distance(begin(tasks), end(tasks)));
}

TEST(ThreadBudget, SixteenSessionsStayWithinAHundredThreads) {
  const orva::test::LoadedPlugin& loaded = plugin();
  ASSERT_EQ(loaded.init(), ORVA_OK);
  const ORVA_DecoderType* decoder = loaded.decoder();
  const std::u16string movie = orva::test::utf16(orva::test::fixturePath("h264_854x480.mov"));
  const int before = threadsOfThisProcess();
  ASSERT_GT(before, 0);
  constexpr int kSessions = 16;
  std::vector<ORVA_DecoderSession*> sessions(kSessions, nullptr);
  int added = 0;
  for (int i = 0; i < kSessions; ++i) {
    ASSERT_EQ(decoder->Open(decoder, &sessions[size_t(i)], movie.c_str(), 1, 0.0), ORVA_OK) << "session " << i;
    ASSERT_EQ(sessions[size_t(i)]->NextVideoFrame(sessions[size_t(i)]), ORVA_OK) << "session " << i;
  }
  // Every session has decoded a picture and holds its decoder (and its threads) now.
  for (ORVA_DecoderSession* session : sessions) ASSERT_EQ(session->NextVideoFrame(session), ORVA_OK);
  added = threadsOfThisProcess() - before;
  for (ORVA_DecoderSession* session : sessions) session->Destroy(session);
  loaded.deinit();
  EXPECT_GT(added, kSessions) << "the sessions decode on threads of their own";
  EXPECT_LE(added, 100);
}

}  // namespace
