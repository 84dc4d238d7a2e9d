/*
 * Builds the JSON text by appending to one string, so nothing already written is changed later.
 * Two stacks kept in step hold, for each open level, whether it is an array and whether it is
 * still empty. Values and opened levels go through member() first, which places the comma, line
 * break, indentation and key. close() needs an open level, since it reads the top of both stacks,
 * and finish() closes those that remain.
 */
#include "json_writer.h"

#include <cmath>
#include <cstdio>

namespace orva::tool {

std::string jsonQuoted(const std::string& text) {
  std::string out = "\"";
  for (const char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (uint8_t(c) < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", unsigned(uint8_t(c)));
      out += escaped;
    } else {
      out += c;
    }
  }
  out += '"';
  return out;
}

void JsonWriter::member(const std::string& name) {
  // With no level open, the value is the document's root and gets neither separator nor name.
  if (!empty_.empty()) {
    if (!empty_.back()) out_ += ',';
    empty_.back() = false;
    out_ += '\n';
    out_.append(4 * empty_.size(), ' ');
    if (!inArray_.back()) out_.append(jsonQuoted(name)).append(": ");
  }
}

void JsonWriter::openObject(const std::string& name) {
  member(name);
  out_ += '{';
  inArray_.push_back(false);
  empty_.push_back(true);
}

void JsonWriter::openArray(const std::string& name) {
  member(name);
  out_ += '[';
  inArray_.push_back(true);
  empty_.push_back(true);
}

void JsonWriter::close() {
  const bool array = inArray_.back();
  const bool wasEmpty = empty_.back();
  inArray_.pop_back();
  empty_.pop_back();
  if (!wasEmpty) {
    out_ += '\n';
    out_.append(4 * empty_.size(), ' ');
  }
  out_ += array ? ']' : '}';
}

void JsonWriter::text(const std::string& name, const std::string& value) {
  member(name);
  out_ += jsonQuoted(value);
}

void JsonWriter::number(const std::string& name, double value) {
  member(name);
  if (!std::isfinite(value)) {
    out_ += "null";
    return;
  }
  // Six decimals at most, without trailing zeros (nor a point left alone), and never "-0".
  char text[64];
  size_t length = size_t(std::snprintf(text, sizeof text, "%.6f", value));
  if (length >= sizeof text) length = sizeof text - 1;
  while (length > 1 && text[length - 1] == '0') --length;
  if (length > 1 && text[length - 1] == '.') --length;
  // A tiny negative such as -0.0000001 prints as -0.000000 and is trimmed to -0.
  if (length == 2 && text[0] == '-' && text[1] == '0') {
    out_ += '0';
    return;
  }
  out_.append(text, length);
}

void JsonWriter::integer(const std::string& name, int64_t value) {
  member(name);
  out_ += std::to_string(value);
}

void JsonWriter::boolean(const std::string& name, bool value) {
  member(name);
  out_ += value ? "true" : "false";
}

std::string JsonWriter::finish() {
  while (!inArray_.empty()) close();
  return out_ + "\n";
}

}  // namespace orva::tool
