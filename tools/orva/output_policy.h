// The checks every command that writes makes before it opens anything: an output that is one of
// its inputs (the same file, through any link) is refused, and an existing output is replaced only
// as the user said (-y always, -n never; otherwise the tool asks on a terminal and refuses when
// there is nobody to ask).
#pragma once

#include <string>

namespace orva::tool {

// True when output names the same file as input (device and inode, links followed). "-" is
// never a file.
bool sameFile(const std::string& input, const std::string& output);

// Prints why and answers false when output must not be written: it is the input, or it exists and
// may not be replaced. what names the output in the question ("File 'x.mov'").
bool mayWrite(const std::string& input, const std::string& output, const char* command);

// For a folder of pictures: false (and why) when it already holds files of the names the command
// writes (pattern: their start, "frame_") and they may not be replaced.
bool mayWriteInto(const std::string& folder, const std::string& namesStartWith, const char* command);

}  // namespace orva::tool
