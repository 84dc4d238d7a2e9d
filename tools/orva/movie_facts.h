// What the tool reads from a movie file itself, through the bounded container reader, to say what
// the plug-in's interface cannot: the tracks with their codecs, sizes, rates and edits, samples
// that lie past the end of the file, and why a movie that does not open does not.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace orva::tool {

struct EditFacts {
  double start = 0;      // seconds of movie time where the edit begins
  double seconds = 0;    // its length in movie time
  double mediaTime = 0;  // seconds of media time it starts at; -1 for an empty edit
  double rate = 1;
};

struct TrackFacts {
  int32_t number = 0;  // 1-based, in file order
  uint32_t id = 0;
  std::string kind;  // "video", "sound", "hint", "text", ... or the handler's code
  bool enabled = false;
  std::string codec;       // the first sample description's four-character code, printable
  std::string codecName;   // what it is called, "" when the tool does not know it
  bool decodable = false;  // a codec the plug-in decodes
  int32_t descriptions = 0;
  std::vector<std::string> otherCodecs;  // the codes of the further descriptions, if they differ
  int32_t width = 0, height = 0;         // video: the sample description's size
  uint32_t samples = 0;
  double frameRate = 0;            // video: samples over the media's length
  bool constantFrameRate = false;  // video: every sample lasts as long (frameRate is then exact)
  double soundRate = 0;            // sound: the description's rate, channels and bits
  int32_t channels = 0, bits = 0;
  double seconds = 0;       // the track's length in the movie (its edits), else its media's
  double mediaSeconds = 0;  // the media's own length
  std::vector<EditFacts> edits;
  uint64_t samplesPastEnd = 0;  // samples whose bytes are not all in the file
  double missingFrom = -1;      // movie seconds where the first such sample begins; -1: none
  bool tablesDamaged = false;   // sample tables that contradict themselves
};

struct MovieFacts {
  bool read = false;  // false: problem says why
  std::string problem;
  uint64_t fileBytes = 0;
  double seconds = 0;  // the movie header's duration
  std::vector<TrackFacts> tracks;
  uint64_t samplesPastEnd() const;
  // Where the first sample of a track of that kind ("video", "sound") that lies past the end of
  // the file begins, in movie seconds; -1 when every such sample is in the file.
  double missingFrom(const std::string& kind) const;
  // The end of the enabled video tracks that the plug-in decodes, in movie seconds; 0: none.
  double videoEnd() const;
  // The enabled video track that stands for the movie's pictures when none of them is decoded
  // (its pictures would all be blank), or null when one is decoded or there is none.
  const TrackFacts* undecodedVideo() const;
};

MovieFacts readMovieFacts(const std::string& path);

// Why the decoder refused the movie at path with result, in a few words ("no such file", "not a
// movie: no movie atom", "sound codec 'samr' is not supported", ...).
std::string explainOpenFailure(const std::string& path, int32_t result);

// The line that warns of samples past the end of the file, or "" when there are none.
std::string pastEndWarning(const MovieFacts& facts);

// True when the name ends in .mov or .qt (any case), the names the decoder takes.
bool hasMovieExtension(const std::string& path);
// True when text is well-formed UTF-8.
bool isUtf8(const std::string& text);

}  // namespace orva::tool
