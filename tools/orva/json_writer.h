// A JSON document written as it is built, indented as ffprobe's is (four spaces a level): objects
// and arrays are opened and closed in order, members named as they are added.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace orva::tool {

class JsonWriter {
 public:
  // name is used inside an object and ignored inside an array.
  void openObject(const std::string& name = {});
  void openArray(const std::string& name = {});
  void close();
  void text(const std::string& name, const std::string& value);
  void number(const std::string& name, double value);  // up to six decimals, no trailing zeros
  void integer(const std::string& name, int64_t value);
  void boolean(const std::string& name, bool value);
  // The document, with a line break at its end once everything is closed.
  std::string finish();

 private:
  void member(const std::string& name);
  std::string out_;
  std::vector<bool> inArray_;
  std::vector<bool> empty_;
};

std::string jsonQuoted(const std::string& text);

}  // namespace orva::tool
