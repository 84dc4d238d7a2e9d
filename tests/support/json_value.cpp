/*
 * Turns JSON text into a tree of JsonValue by recursive descent. parse() picks a branch from the
 * next character and calls itself for nested values, while its helpers advance one shared cursor,
 * at_, which never moves back. A failure below makes every enclosing level return an invalid value
 * too, so one syntax error discards the whole tree.
 */
#include "json_value.h"

#include <cctype>
#include <cstdlib>

namespace orva::test {
namespace {

class Parser {
 public:
  // Keeps a reference, so the text must outlive the parser.
  explicit Parser(const std::string& text) : text_(text) {}

  JsonValue document() {
    JsonValue value = parse();
    skipSpace();
    // Anything but space after the first value makes the document invalid: "1 2" is rejected
    // although 1 parsed.
    if (at_ != text_.size()) return {};
    return value;
  }

 private:
  void skipSpace() {
    while (at_ < text_.size() && std::isspace(static_cast<unsigned char>(text_[at_]))) ++at_;
  }
  bool take(char c) {
    skipSpace();
    if (at_ < text_.size() && text_[at_] == c) {
      ++at_;
      return true;
    }
    return false;
  }
  bool word(const char* w) {
    const std::string expected(w);
    // compare stops at the end of the text, so a cut-off "tru" is simply unequal.
    if (text_.compare(at_, expected.size(), expected) != 0) return false;
    at_ += expected.size();
    return true;
  }
  bool quoted(std::string& out) {
    if (!take('"')) return false;
    while (at_ < text_.size() && text_[at_] != '"') {
      char c = text_[at_++];
      if (c == '\\') {
        if (at_ >= text_.size()) return false;
        const char e = text_[at_++];
        if (e == 'u') {
          if (at_ + 4 > text_.size()) return false;
          const long code = std::strtol(text_.substr(at_, 4).c_str(), nullptr, 16);
          at_ += 4;
          // The tests look at ASCII; other code points are kept as '?'.
          c = code < 0x80 ? char(code) : '?';
        } else {
          c = e == 'n' ? '\n' : e == 't' ? '\t' : e == 'r' ? '\r' : e == 'b' ? '\b' : e == 'f' ? '\f' : e;
        }
      }
      out += c;
    }
    // The loop stopped at a quote or at the end of the text, so no space is skipped here and an
    // unterminated string fails.
    return take('"');
  }
  JsonValue parse() {
    JsonValue value;
    skipSpace();
    if (at_ >= text_.size()) return value;
    const char c = text_[at_];
    if (c == '{') {
      ++at_;
      value.kind = JsonValue::Kind::Object;
      // The loop below needs at least one member, so an empty object returns first.
      if (take('}')) return value;
      do {
        std::string name;
        if (!quoted(name) || !take(':')) return {};
        JsonValue member = parse();
        if (!member.ok()) return {};
        // A repeated name overwrites the earlier member.
        value.members[name] = std::move(member);
      } while (take(','));
      return take('}') ? value : JsonValue{};
    }
    if (c == '[') {
      ++at_;
      value.kind = JsonValue::Kind::Array;
      if (take(']')) return value;
      do {
        JsonValue item = parse();
        if (!item.ok()) return {};
        value.items.push_back(std::move(item));
      } while (take(','));
      return take(']') ? value : JsonValue{};
    }
    if (c == '"') {
      value.kind = JsonValue::Kind::Text;
      return quoted(value.text) ? value : JsonValue{};
    }
    if (word("true") || word("false")) {
      value.kind = JsonValue::Kind::Boolean;
      // at_ is already past the word: "true" ends in "ue", "false" in "se".
      value.boolean = text_[at_ - 1] == 'e' && text_[at_ - 2] == 'u';
      return value;
    }
    if (word("null")) {
      value.kind = JsonValue::Kind::Null;
      return value;
    }
    const char* begin = text_.c_str() + at_;
    char* end = nullptr;
    value.number = std::strtod(begin, &end);
    // No digits were read, which also catches the "]" after a trailing comma in [1,].
    if (end == begin) return {};
    at_ += size_t(end - begin);
    value.kind = JsonValue::Kind::Number;
    return value;
  }

  const std::string& text_;
  size_t at_ = 0;
};

}  // namespace

const JsonValue& JsonValue::operator[](const std::string& name) const {
  // One shared invalid value has no members itself, so a chained lookup through a missing name
  // stays invalid.
  static const JsonValue none;
  const auto it = members.find(name);
  return it == members.end() ? none : it->second;
}

JsonValue parseJson(const std::string& document) { return Parser(document).document(); }

}  // namespace orva::test
