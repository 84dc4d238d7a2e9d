// Pictures written as image files on worker threads, as many at once as the machine has cores
// for, while the caller decodes the next ones. The files appear in the order the pictures were
// given, so that a run that stops (a failed write, an interruption) leaves every picture before
// the stop and none after it. Memory stays bounded: the caller waits while two pictures more than
// there are workers are in hand (twice as many as workers wrote no faster and held 37 MiB more
// at 1280x720 on 15 workers, above ffmpeg's own peak).
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "image_files.h"

namespace orva::tool {

class PictureWriters {
 public:
  PictureWriters(ImageKind kind, int32_t width, int32_t height);
  ~PictureWriters();
  PictureWriters(const PictureWriters&) = delete;
  PictureWriters& operator=(const PictureWriters&) = delete;

  // Copies the picture and queues it to be written as path. False once a write has failed.
  bool add(const std::string& path, const uint8_t* rgb, int32_t stride);
  // Waits for every picture given; false (with the first failure's reason) when one failed.
  bool finish(std::string& error);
  // The files written so far, all of them in order.
  int64_t written();
  size_t threads() const { return workers_.size(); }

 private:
  struct Job {
    int64_t sequence;
    std::string path;
    size_t buffer;
  };
  void work();

  ImageKind kind_;
  int32_t width_, height_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Job> jobs_;
  std::vector<std::vector<uint8_t>> buffers_;
  std::vector<size_t> freeBuffers_;
  int64_t given_ = 0, nextToWrite_ = 0, written_ = 0;
  bool failed_ = false, stopping_ = false;
  std::string error_;
  std::vector<std::thread> workers_;
};

}  // namespace orva::tool
