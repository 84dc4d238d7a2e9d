// Names of movie files. The plug-in opens and writes only .mov and .qt names, as its interface
// says; .mp4, .m4v, .3gp and .3g2 files are the same container, and the tool opens them through a
// .mov-named link to the file in a private temporary folder, removed again afterwards.
#pragma once

#include <string>

namespace orva::tool {

// .mov or .qt, in any case.
bool hasMovieName(const std::string& path);
// .mp4, .m4v, .3gp or .3g2, in any case.
bool hasOtherMovieName(const std::string& path);

// The name to give the plug-in for path: path itself, or a .mov-named link to it that lasts as
// long as this object.
class PluginMovieName {
 public:
  PluginMovieName() = default;
  ~PluginMovieName();
  PluginMovieName(const PluginMovieName&) = delete;
  PluginMovieName& operator=(const PluginMovieName&) = delete;

  // false (with a reason in error) when the link cannot be made.
  bool make(const std::string& path, std::string& error);
  const std::string& name() const { return name_; }

 private:
  std::string name_;
  std::string folder_;  // the private folder of the link, when there is one
};

}  // namespace orva::tool
