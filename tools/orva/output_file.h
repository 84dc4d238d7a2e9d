// A file a command writes, or standard output for "-": written to a temporary file beside the
// target and renamed over it only when the command succeeds, so a command that fails leaves
// nothing behind (and never half of an older file).
#pragma once

#include <cstdio>
#include <string>

namespace orva::tool {

class OutputFile {
 public:
  OutputFile() = default;
  ~OutputFile();  // removes what was not committed
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // false with a reason in error. For "-" the bytes are gathered in a temporary file and copied
  // to standard output on commit (a WAV header is written last).
  bool open(const std::string& path, std::string& error);
  // Makes an empty temporary file beside path, whose name ends in suffix (".mov"), for another
  // writer to fill (the encoder, which writes only names of movies); commit moves it into place.
  bool reserve(const std::string& path, const std::string& suffix, std::string& error);
  const std::string& temporaryPath() const { return temporary_; }
  FILE* stream() const { return stream_; }
  bool toStandardOutput() const { return path_ == "-"; }
  // Flushes, closes and moves the file into place (or copies it to standard output).
  // A reserved file is moved as its writer left it.
  bool commit(std::string& error);
  // What to call the output in messages.
  std::string name() const { return toStandardOutput() ? "standard output" : path_; }

 private:
  int makeTemporary(const std::string& path, const std::string& suffix, std::string& error);
  std::string path_;
  std::string temporary_;
  FILE* stream_ = nullptr;
};

}  // namespace orva::tool
