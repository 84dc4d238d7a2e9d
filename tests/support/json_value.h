// A JSON document read into a tree, for tests that check what a tool printed field by field. It
// takes what JSON allows and nothing else: a syntax error gives a value whose ok() is false.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace orva::test {

struct JsonValue {
  enum class Kind { Invalid, Null, Boolean, Number, Text, Array, Object };
  Kind kind = Kind::Invalid;
  bool boolean = false;
  double number = 0;
  std::string text;
  std::vector<JsonValue> items;
  std::map<std::string, JsonValue> members;

  bool ok() const { return kind != Kind::Invalid; }
  bool has(const std::string& name) const { return members.count(name) != 0; }
  // The member, or an invalid value when there is none.
  const JsonValue& operator[](const std::string& name) const;
};

JsonValue parseJson(const std::string& document);

}  // namespace orva::test
