/*
 * Gives the plug-in a name it accepts for a movie whose own ending it would refuse. make tests the
 * ending, resolves the path and puts a symbolic link in a fresh folder; the destructor takes both
 * away, so the object must outlive the use of its name.
 */
#include "movie_names.h"

#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <vector>

namespace orva::tool {
namespace {

bool endsWithAny(const std::string& path, std::initializer_list<const char*> endings) {
  for (const char* ending : endings) {
    const size_t length = std::strlen(ending);
    // A name that is nothing but the ending does not count: ".mov" has size 4, which is not above
    // 4, while "a.MOV" passes.
    if (path.size() > length && strcasecmp(path.c_str() + path.size() - length, ending) == 0) return true;
  }
  return false;
}

}  // namespace

bool hasMovieName(const std::string& path) { return endsWithAny(path, {".mov", ".qt"}); }

bool hasOtherMovieName(const std::string& path) { return endsWithAny(path, {".mp4", ".m4v", ".3gp", ".3g2"}); }

PluginMovieName::~PluginMovieName() {
  if (folder_.empty()) return;
  // The link goes first, since rmdir removes only an empty folder; unlink leaves the movie itself
  // alone.
  unlink(name_.c_str());
  rmdir(folder_.c_str());
}

bool PluginMovieName::make(const std::string& path, std::string& error) {
  name_ = path;
  if (!hasOtherMovieName(path)) return true;
  // The link needs an absolute target: a relative one would be looked up from the temporary
  // folder.
  char* resolved = realpath(path.c_str(), nullptr);
  // A file that is not there is left for the plug-in to report, under its own name.
  if (resolved == nullptr) return true;
  const std::string target = resolved;
  std::free(resolved);
  const char* temporary = std::getenv("TMPDIR");
  std::string pattern = std::string(temporary != nullptr && *temporary != '\0' ? temporary : "/tmp") + "/orva-XXXXXX";
  std::vector<char> folder(pattern.begin(), pattern.end());
  folder.push_back('\0');
  if (mkdtemp(folder.data()) == nullptr) {
    error = std::string("cannot make a temporary folder: ") + std::strerror(errno);
    return false;
  }
  folder_ = folder.data();
  name_ = folder_ + "/movie.mov";
  if (symlink(target.c_str(), name_.c_str()) != 0) {
    error = std::string("cannot link to the movie: ") + std::strerror(errno);
    rmdir(folder_.c_str());
    // An empty folder_ tells the destructor that nothing is left to remove.
    folder_.clear();
    name_ = path;
    return false;
  }
  return true;
}

}  // namespace orva::tool
