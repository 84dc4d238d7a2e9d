/*
 * Locates test inputs and outputs and moves bytes between files and memory. Fixture and checkout
 * paths come from build-time macros, while the corpus folder can be overridden through the
 * environment at each call. The skip log and the scratch folders sit beside the fixture directory,
 * so they share one parent.
 */
#include "test_paths.h"

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace orva::test {

std::string fixturePath(const std::string& name) { return std::string(ORVA_FIXTURE_DIR) + "/" + name; }

std::vector<std::string> fixtureNames() {
  std::ifstream script(std::string(ORVA_SOURCE_DIR) + "/tests/fixtures/make_movies.sh");
  std::vector<std::string> names;
  const std::string row = "make_movie ";
  for (std::string line; std::getline(script, line);) {
    if (line.rfind(row, 0) != 0) continue;
    // For "make_movie clip.mov 25" the name starts at 11 and the next space is at 19, giving 8
    // characters. With no later space, substr takes the rest of the line.
    const std::string name = line.substr(row.size(), line.find(' ', row.size()) - row.size());
    if (name.size() > 4 && name.ends_with(".mov")) names.push_back(name);
  }
  return names;
}
std::string corpusDirectory() {
  // A variable set to nothing counts as unset.
  if (const char* named = std::getenv("ORVA_CORPUS_DIR"); named != nullptr && *named != '\0') return named;
  return std::string(ORVA_SOURCE_DIR) + "/../shared/corpus";
}
bool corpusAvailable() { return std::filesystem::is_directory(corpusDirectory()); }
std::string corpusPath(const std::string& name) { return corpusDirectory() + "/" + name; }

bool corpusMissing(const std::string& what) {
  if (corpusAvailable()) return false;
  // Test processes run side by side: each appends one short line.
  const std::filesystem::path log = std::filesystem::path(ORVA_FIXTURE_DIR).parent_path() / "corpus-skips.log";
  std::ofstream(log, std::ios::app) << what << "\n";
  return true;
}

std::string scratchDirectory(const std::string& testName) {
  const std::filesystem::path dir = std::filesystem::path(ORVA_FIXTURE_DIR).parent_path() / "scratch" / testName;
  // Whatever an earlier call with the same name left is deleted, so tests running at the same time
  // need different names.
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  return dir.string();
}

std::vector<uint8_t> readFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // A stream that failed to open is at its end at once, which gives an empty vector.
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

std::string writeFileBytes(const std::string& dir, const std::string& name, const std::vector<uint8_t>& bytes) {
  const std::string path = dir + "/" + name;
  // The temporary stream closes at the end of this statement, so the bytes are flushed before the
  // path is returned. The folder must already exist.
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  return path;
}

std::string testNameOf(const std::string& file) {
  std::string name = file;
  // "a-b.mov" becomes "a_b_mov"; names that differ only in punctuation come out the same.
  for (char& c : name)
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  return name;
}

std::u16string utf16(const std::string& text) {
  std::u16string out;
  for (size_t i = 0; i < text.size();) {
    const auto byte = uint8_t(text[i]);
    char32_t code = byte;
    size_t length = 1;
    if (byte >= 0xF0) {
      code = byte & 0x07;
      length = 4;
    } else if (byte >= 0xE0) {
      code = byte & 0x0F;
      length = 3;
    } else if (byte >= 0xC0) {
      code = byte & 0x1F;
      length = 2;
    }
    // Each following byte adds six bits: C3 A9 starts as 3 and becomes 3 << 6 | 0x29 = 0xE9. The
    // bound on i + k keeps a sequence cut off at the end from reading past the text.
    for (size_t k = 1; k < length && i + k < text.size(); ++k) code = (code << 6) | (uint8_t(text[i + k]) & 0x3F);
    i += length;
    if (code >= 0x10000) {
      // Beyond 16 bits a surrogate pair is needed: 0x1F600 leaves 0xF600, which splits into D83D
      // and DE00.
      code -= 0x10000;
      out.push_back(char16_t(0xD800 + (code >> 10)));
      out.push_back(char16_t(0xDC00 + (code & 0x3FF)));
    } else {
      out.push_back(char16_t(code));
    }
  }
  return out;
}

void offerAsSeed(const std::string& name, const std::vector<uint8_t>& bytes) {
  if (const char* folder = std::getenv("ORVA_WRITE_HOSTILE_SEEDS")) writeFileBytes(folder, name, bytes);
}

}  // namespace orva::test
