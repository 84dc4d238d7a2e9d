/*
 * Reads a movie's container itself and turns it into plain facts per track, or into a short reason
 * why the movie cannot be used. readMovieFacts() opens and parses the file, then factsOf() fills
 * each track from its first sample description, its edits and an index built over its sample
 * tables. When the reader finds the header malformed, explainUnreadable() walks the file again
 * from its start and findDamage() looks for the atom at fault. explainOpenFailure() goes through
 * the same steps after a refusal and reports the first cause it meets. No state is kept between
 * calls.
 */
#include "movie_facts.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>

#include "orva.h"
#include "platform/container/atom_walker.h"
#include "platform/container/byte_reader.h"
#include "platform/container/compressed_movie.h"
#include "platform/container/header_atoms.h"
#include "platform/container/movie_reader.h"
#include "platform/container/sample_index.h"
#include "platform/container/sample_tables.h"
#include "platform/formats/entry_codecs.h"
#include "platform/formats/sound_formats.h"
#include "platform/formats/video_codecs.h"
#include "platform/formats/video_description.h"

extern "C" {
#include <libavcodec/codec_desc.h>
}

namespace orva::tool {
namespace {

namespace container = orva::platform::container;
namespace formats = orva::platform::formats;
using container::FourCC;
using container::fourCC;
using container::Result;

// Goes from the highest byte to the lowest, so the text reads in file order and has four
// characters; a byte outside printable ASCII becomes a question mark.
std::string printable(FourCC code) {
  std::string text;
  for (int shift = 24; shift >= 0; shift -= 8) {
    const char c = char((code >> shift) & 0xFF);
    text += (c >= 0x20 && c < 0x7F) ? c : '?';
  }
  return text;
}

// The codec the plug-in decodes a track's first description with, by the formats tables: its
// name (libavcodec's) and whether that libavcodec has a decoder for it.
void describeCodec(const container::SampleDescription& description, TrackFacts& track) {
  // Depends on track.kind being set already. For kinds other than video and sound the codec stays
  // AV_CODEC_ID_NONE, and the track keeps an empty codecName and decodable false.
  AVCodecID codec = AV_CODEC_ID_NONE;
  if (track.kind == "video") codec = formats::videoCodecOfEntry(description.bytes);
  if (track.kind == "sound") codec = formats::soundCodecOfEntry(description.bytes);
  if (codec == AV_CODEC_ID_NONE) return;
  if (const AVCodecDescriptor* named = avcodec_descriptor_get(codec)) track.codecName = named->long_name;
  track.decodable = formats::decoderExists(codec);
}

// The words "video" and "sound" are compared as text by the rest of the code, so changing one here
// means changing those comparisons too. A handler not listed shows as its own four characters.
std::string kindOf(FourCC handler) {
  switch (handler) {
    case fourCC("vide"): return "video";
    case fourCC("soun"): return "sound";
    case fourCC("hint"): return "hint";
    case fourCC("text"): return "text";
    case fourCC("sbtl"): return "subtitle";
    case fourCC("tmcd"): return "timecode";
    case fourCC("sprt"): return "sprite";
    case fourCC("tmpo"): return "tempo";
    case fourCC("musi"): return "music";
    case fourCC("meta"): return "metadata";
    case 0: return "unknown";
    default: return printable(handler);
  }
}

// The sample description's own fields: a video description's size, a sound description's rate,
// channels and bits (its sample size field, or a version 2 description's bits per channel).
void readDescription(const container::SampleDescription& description, TrackFacts& track) {
  // If the description cannot be read, the fields keep their zeros, and the track is still
  // reported.
  if (track.kind == "video") {
    formats::VideoDescription video;
    if (formats::readVideoDescription(description.bytes, video) == formats::Result::ok)
      track.width = video.width, track.height = video.height;
  } else if (track.kind == "sound") {
    formats::DescriptionFields sound;
    if (formats::readSoundEntryFields(description.bytes, sound) == formats::Result::ok)
      track.soundRate = sound.sampleRate, track.channels = int32_t(sound.channels),
      track.bits = int32_t(sound.sampleSize);
  }
}

// Counts the samples whose bytes do not all lie inside the file, run by run: a run that ends in
// the file is whole, and only a run that crosses the end is looked at sample by sample.
uint64_t countSamplesPastEnd(const container::SampleIndex& index, uint64_t fileBytes, uint32_t& firstPast) {
  uint64_t past = 0;
  firstPast = UINT32_MAX;
  for (uint32_t first = 0; first < index.sampleCount();) {
    const container::SampleRun run = index.contiguousRun(first, 0, UINT64_MAX);
    // An empty run would leave first where it is and the loop would not end.
    if (run.sampleCount == 0) break;
    // Runs may lie anywhere in the file, so one past the end does not settle those after it; the
    // loop goes on through all of them.
    if (run.fileOffset >= fileBytes) {
      past += run.sampleCount;
      firstPast = std::min(firstPast, run.firstSample);
    } else if (run.byteCount > fileBytes - run.fileOffset) {
      // The samples of a run lie back to back: the first one that does not end inside the file
      // is found by halving, and all after it are past the end too.
      uint32_t low = run.firstSample, high = run.firstSample + run.sampleCount;
      // Example: samples 20 to 29 of 100 bytes each start at offset 500 in a file of 1250 bytes.
      // The search tries 25, 28, 27 and 26 and ends with low at 27, whose bytes would end at 1300,
      // so three samples are past the end.
      while (low < high) {
        const uint32_t middle = low + (high - low) / 2;
        const container::SampleLocation where = index.location(middle);
        // Testing the offset first keeps the subtraction from wrapping, and comparing with the
        // bytes left avoids adding offset and size, which could overflow.
        if (where.fileOffset < fileBytes && where.size <= fileBytes - where.fileOffset)
          low = middle + 1;
        else
          high = middle;
      }
      past += run.firstSample + run.sampleCount - low;
      if (low < run.firstSample + run.sampleCount) firstPast = std::min(firstPast, low);
    }
    first = run.firstSample + run.sampleCount;
  }
  return past;
}

// The movie time at which media time mediaSeconds shows, through the edits; the media time itself
// without edits or when no edit shows it.
double movieTimeOf(const std::vector<EditFacts>& edits, double mediaSeconds) {
  for (const EditFacts& edit : edits) {
    // An empty edit shows no media, and a rate of zero or less would make the division below
    // meaningless.
    if (edit.mediaTime < 0 || edit.rate <= 0) continue;
    // Example: an edit starting at movie second 2, from media second 1 at rate 2, lasting 3
    // seconds. Media second 5 is (5 - 1) / 2 = 2 seconds into it, so it shows at movie second 4.
    // When several edits show the same media, the first one in the list wins.
    const double into = (mediaSeconds - edit.mediaTime) / edit.rate;
    if (into >= 0 && into < edit.seconds) return edit.start + into;
  }
  if (!edits.empty()) {
    // Past the last edit's media: the end of the edits.
    const EditFacts& last = edits.back();
    if (last.mediaTime >= 0 && mediaSeconds >= last.mediaTime) return last.start + last.seconds;
  }
  return mediaSeconds;
}

// The bytes of the first `samples` frames of a chunk, for sound whose sample table counts one
// sample of size 1 per PCM frame, by the packet geometry of its description. For sound whose
// geometry is not known (or whose packets only the size table gives) only the chunk's start
// counts.
container::BytesForSamples soundBytes(const container::SampleTable& table) {
  std::vector<formats::SoundPacketGeometry> geometry;
  for (const container::SampleDescription& description : table.descriptions) {
    formats::SoundPacketGeometry g;
    // A description that cannot be read still gets an entry, since the list is looked up by
    // description number and must keep its positions.
    if (formats::soundGeometryOfEntry(description.bytes, g) != formats::Result::ok) g = {};
    geometry.push_back(g);
  }
  // The list is captured by value, so the function stays usable after this call returns.
  return [geometry](uint32_t descriptionIndex, uint64_t samples) -> uint64_t {
    if (samples == 0) return 0;
    // Description numbers count from 1. Zero or a number past the list has no geometry, and the
    // answer is then one byte, as for an unknown size.
    if (descriptionIndex == 0 || descriptionIndex > geometry.size()) return 1;
    // Unknown: only the first byte of the chunk is taken to be needed.
    const uint64_t bytes = formats::bytesForFrames(geometry[descriptionIndex - 1], samples);
    return bytes > 0 ? bytes : 1;
  };
}

TrackFacts factsOf(const container::Movie& movie, const container::Track& track, int32_t number, uint64_t fileBytes) {
  TrackFacts facts;
  facts.number = number;
  facts.id = track.trackId;
  facts.kind = kindOf(track.handlerType);
  facts.enabled = track.enabled;
  const container::SampleTable& table = track.samples;
  facts.descriptions = int32_t(table.descriptions.size());
  if (!table.descriptions.empty()) {
    // The first description alone decides codec, size and sound format. Codes that differ from it
    // are listed once each: avc1, hvc1, hvc1, avc1 give codec avc1 and otherCodecs with just hvc1.
    const FourCC code = table.descriptions.front().format;
    facts.codec = printable(code);
    describeCodec(table.descriptions.front(), facts);
    readDescription(table.descriptions.front(), facts);
    for (const container::SampleDescription& other : table.descriptions) {
      const std::string text = printable(other.format);
      if (text != facts.codec &&
          std::find(facts.otherCodecs.begin(), facts.otherCodecs.end(), text) == facts.otherCodecs.end())
        facts.otherCodecs.push_back(text);
    }
  }
  facts.samples = table.sampleCount;
  const double mediaSeconds = track.mediaTimeScale > 0 ? double(track.mediaDuration) / track.mediaTimeScale : 0;
  // Kept in movie time units and divided only when shown, so rounding does not build up from edit
  // to edit. With a time scale of 600, edits of 300 and 1200 units start at 0 and 0.5 seconds, and
  // the track lasts 2.5.
  double movieTime = 0;
  for (const container::Edit& edit : track.edits) {
    EditFacts shown;
    shown.start = movie.timeScale > 0 ? movieTime / movie.timeScale : 0;
    shown.seconds = movie.timeScale > 0 ? double(edit.segmentDuration) / movie.timeScale : 0;
    // Any negative media time marks an empty edit and becomes exactly -1, without being scaled.
    // Others are in the media's time scale, not the movie's.
    shown.mediaTime = edit.mediaTime < 0         ? -1
                      : track.mediaTimeScale > 0 ? double(edit.mediaTime) / track.mediaTimeScale
                                                 : 0;
    // The rate is 16.16 fixed point: 0x00010000 is 1.0 and 0x00008000 is 0.5.
    shown.rate = edit.mediaRate / 65536.0;
    movieTime += double(edit.segmentDuration);
    facts.edits.push_back(shown);
  }
  facts.mediaSeconds = mediaSeconds;
  facts.seconds = !track.edits.empty() && movie.timeScale > 0 ? movieTime / movie.timeScale : mediaSeconds;
  // Sound with a constant sample size of 1 counts frames as samples, so the index needs
  // soundBytes() to turn counts into bytes. Other tracks pass an empty function.
  const bool framesAsSamples = track.handlerType == fourCC("soun") && table.constantSampleSize == 1;
  const auto index =
      container::SampleIndex::build(table, framesAsSamples ? soundBytes(table) : container::BytesForSamples{});
  // Failure to build an index counts as damage only when the table claims samples; a track without
  // samples is merely empty.
  if (!index) {
    facts.tablesDamaged = table.sampleCount > 0;
  } else {
    // UINT32_MAX stands for no sample past the end, and missingFrom then keeps its -1.
    uint32_t firstPast = UINT32_MAX;
    facts.samplesPastEnd = countSamplesPastEnd(*index, fileBytes, firstPast);
    if (firstPast != UINT32_MAX && track.mediaTimeScale > 0)
      facts.missingFrom = movieTimeOf(facts.edits, double(index->timing(firstPast).decodeTime) / track.mediaTimeScale);
    // Gives the average rate first: 300 samples over 10 seconds are 30 frames a second. A constant
    // sample duration replaces it further down.
    const double tableSeconds = track.mediaTimeScale > 0 ? double(index->totalDuration()) / track.mediaTimeScale : 0;
    if (facts.kind == "video" && tableSeconds > 0) facts.frameRate = facts.samples / tableSeconds;
    uint32_t delta = 0;
    bool constant = facts.kind == "video" && track.mediaTimeScale > 0 && facts.samples > 0;
    for (const container::TimeToSampleRun& run : table.timeToSample) {
      if (run.sampleCount == 0) continue;
      // A delta of 0 means no run has been seen yet, so the first run with samples sets the value
      // that later ones must match. Once constant is false it stays so, and a run whose samples
      // last no time also clears it.
      constant = constant && run.sampleDelta > 0 && (delta == 0 || run.sampleDelta == delta);
      delta = run.sampleDelta;
    }
    if (constant && delta > 0) {
      facts.constantFrameRate = true;
      // Taken from the time scale directly: 30000 units a second and 1001 a sample give about
      // 29.97.
      facts.frameRate = double(track.mediaTimeScale) / delta;
    }
  }
  return facts;
}

// Where in a movie atom the reader stops: the file offset and type of the first atom that is
// damaged (a header that runs past its parent, or a header atom too short for its version), the
// walk descending through the atoms the reader descends through.
struct Damage {
  uint64_t offset = 0;
  // Empty when too few bytes are left to read the type.
  std::string atom;
};

// Deeper than trak > mdia > minf > stbl the reader does not descend; a file that nests containers
// further is walked no deeper either.
constexpr int kMaxDamageDepth = 6;

// Searches depth first in file order and returns the first damage found, or nothing when the atoms
// it checks all parse. payloadOffset is where the payload's first byte lies in whatever the
// offsets are counted from: the file, or 0 for an inflated header.
std::optional<Damage> findDamage(std::span<const uint8_t> payload, uint64_t payloadOffset, int depth = 0) {
  container::ChildAtoms children(payload);
  container::Atom atom;
  for (;;) {
    const container::AtomStep step = children.next(atom);
    if (step == container::AtomStep::end) return std::nullopt;
    if (step != container::AtomStep::atom) {
      // The type of the atom whose header runs past its parent, when its header is there.
      const auto rest = payload.subspan(std::min(children.position(), payload.size()));
      // An atom header begins with four bytes of size and then four of type, so eight must be
      // there before the type can be named.
      return Damage{payloadOffset + children.position(),
                    rest.size() >= 8 ? printable(container::ByteReader(rest.subspan(4)).fourCC()) : ""};
    }
    // The atom's spans point into payload, so the pointer differences give its place. Taking the
    // header's length from the spans as well keeps inner right for headers of any length.
    const uint64_t offset = payloadOffset + uint64_t(atom.whole.data() - payload.data());
    const uint64_t inner = offset + uint64_t(atom.payload.data() - atom.whole.data());
    // These only receive what the parsers write. Their contents are dropped, and the result code
    // is all that counts.
    container::Movie movie;
    container::Track track;
    std::vector<container::Edit> edits;
    FourCC handler = 0;
    Result leaf = Result::ok;
    switch (atom.type) {
      case fourCC("trak"):
      case fourCC("edts"):
      case fourCC("mdia"):
      case fourCC("minf"):
      case fourCC("stbl"):
        // trak is met at depth 0 and the tables inside stbl at depth 4, so ordinary nesting stays
        // below the limit. A container at the limit is passed over, not reported, which bounds the
        // recursion.
        if (depth >= kMaxDamageDepth) break;
        // Damage inside is returned as it is, so the message names the innermost atom and not the
        // containers around it.
        if (auto inside = findDamage(atom.payload, inner, depth + 1)) return inside;
        break;
      case fourCC("mvhd"): leaf = container::parseMovieHeader(atom.payload, movie); break;
      case fourCC("tkhd"): leaf = container::parseTrackHeader(atom.payload, track); break;
      case fourCC("elst"): leaf = container::parseEditList(atom.payload, edits); break;
      case fourCC("mdhd"): leaf = container::parseMediaHeader(atom.payload, track); break;
      case fourCC("hdlr"): leaf = container::parseHandler(atom.payload, handler); break;
      case fourCC("stsd"):
      case fourCC("stts"):
      case fourCC("ctts"):
      case fourCC("stsc"):
      case fourCC("stsz"):
      case fourCC("stz2"):
      case fourCC("stco"):
      case fourCC("co64"):
      // One parser serves all the sample table types and takes the whole atom with its header,
      // where the parsers above take the payload.
      case fourCC("stss"): leaf = container::parseSampleTableAtom(atom.whole, track.samples); break;
      default: break;
    }
    if (leaf != Result::ok) return Damage{offset, printable(atom.type)};
  }
}

std::string offsetText(uint64_t offset) { return std::to_string(offset); }

// Why a file that is not empty holds no movie the reader takes.
std::string explainUnreadable(const container::MovieFile& file) {
  const uint64_t size = file.size();
  if (size == 0) return "not a movie: the file is empty";
  uint64_t offset = 0;
  uint32_t count = 0;
  bool anyAtom = false;
  // The count bounds the walk as well as the offset, so a file made of very many tiny atoms does
  // not keep it busy.
  while (offset < size && ++count <= container::kMaxAtomsPerContainer) {
    uint8_t head[16];
    // Near the end of the file fewer than 16 bytes may be left, and only those are read.
    const auto headSize = size_t(std::min<uint64_t>(sizeof head, size - offset));
    if (!file.read(offset, std::span<uint8_t>(head, headSize))) return "the file cannot be read";
    container::AtomHeader header;
    if (!container::decodeAtomHeader(std::span<const uint8_t>(head, headSize), UINT64_MAX,
                                     container::AtomPlace::topLevel, header)) {
      break;
    }
    if (header.type == fourCC("moov")) {
      // Example: in a file of 1000 bytes, a movie atom at offset 400 with size 900 needs 900 bytes
      // and 600 are there. The loop keeps offset below size, so the subtraction cannot wrap.
      if (header.size > size - offset)
        return "the file is cut short: the movie atom at offset " + offsetText(offset) + " needs " +
               std::to_string(header.size) + " bytes, " + std::to_string(size - offset) + " are there";
      // Must follow the check above, which keeps a false size in the header from asking for a
      // buffer larger than the file.
      std::vector<uint8_t> payload(size_t(header.size - header.headerSize));
      if (!file.read(offset + header.headerSize, payload)) return "the file cannot be read";
      if (auto cmov = container::findChildAtom(payload, fourCC("cmov"), container::ListEnd::bytes)) {
        std::vector<uint8_t> inflated;
        // The file offset of the cmov atom, used when the damage cannot be placed more closely.
        const uint64_t at = offset + header.headerSize + uint64_t(cmov->whole.data() - payload.data());
        if (container::inflateCompressedMovie(cmov->payload, inflated) != Result::ok)
          return "compressed movie header damaged at offset " + offsetText(at);
        // The inflated bytes have no place of their own in the file, so offsets count from 0 and
        // the message says what they refer to.
        if (auto damage = findDamage(inflated, 0))
          return "compressed movie header damaged: " +
                 (damage->atom.empty() ? "an atom" : "the '" + damage->atom + "' atom") + " at offset " +
                 offsetText(damage->offset) + " of the inflated header";
        return "compressed movie header damaged at offset " + offsetText(at);
      }
      // Here the payload comes straight from the file, so the base is its file offset and the
      // reported place can be looked up in the file.
      if (auto damage = findDamage(payload, offset + header.headerSize))
        return "movie header damaged at offset " + offsetText(damage->offset) +
               (damage->atom.empty() ? "" : " (the '" + damage->atom + "' atom)");
      return "movie header damaged at offset " + offsetText(offset) + " (no movie header atom)";
    }
    // Another atom that runs past the end leaves nothing to step to. It does not set anyAtom, so a
    // file whose very first atom does this is said not to begin with one.
    if (header.size > size - offset) break;
    anyAtom = true;
    offset += header.size;
  }
  return anyAtom ? "not a movie: no movie atom" : "not a movie: no movie atom (the file does not begin with an atom)";
}

}  // namespace

uint64_t MovieFacts::samplesPastEnd() const {
  uint64_t sum = 0;
  for (const TrackFacts& track : tracks) sum += track.samplesPastEnd;
  return sum;
}

double MovieFacts::missingFrom(const std::string& kind) const {
  // -1 means none found yet; after that the earliest time among the tracks of this kind is kept.
  double from = -1;
  for (const TrackFacts& track : tracks)
    if (track.kind == kind && track.missingFrom >= 0 && (from < 0 || track.missingFrom < from))
      from = track.missingFrom;
  return from;
}

double MovieFacts::videoEnd() const {
  double end = 0;
  for (const TrackFacts& track : tracks)
    if (track.kind == "video" && track.enabled && track.decodable) end = std::max(end, track.seconds);
  return end;
}

const TrackFacts* MovieFacts::undecodedVideo() const {
  const TrackFacts* undecoded = nullptr;
  for (const TrackFacts& track : tracks) {
    if (track.kind != "video" || !track.enabled) continue;
    // One enabled video track that can be decoded settles the answer, even when an undecoded one
    // came before it.
    if (track.decodable) return nullptr;
    if (undecoded == nullptr) undecoded = &track;
  }
  return undecoded;
}

MovieFacts readMovieFacts(const std::string& path) {
  MovieFacts facts;
  container::MovieFile file;
  const Result opened = file.open(path, false);
  if (opened != Result::ok) {
    // ORVA_ERR_FAILED keeps the file's extension out of the explanation, which gives that reason
    // only for ORVA_ERR_NOT_HANDLED.
    facts.problem = explainOpenFailure(path, ORVA_ERR_FAILED);
    return facts;
  }
  facts.fileBytes = file.size();
  container::Movie movie;
  const Result read = container::readMovie(file, movie);
  if (read != Result::ok) {
    // Only a malformed header is worth a second walk through the atoms; the other failures have
    // fixed messages.
    facts.problem = read == Result::malformed     ? explainUnreadable(file)
                    : read == Result::outOfMemory ? "the movie header is too large to read"
                                                  : "the file cannot be read";
    return facts;
  }
  // Set only once the header has been parsed, so the tracks and times mean something only when
  // read is true. fileBytes is filled in even if parsing fails.
  facts.read = true;
  facts.seconds = movie.timeScale > 0 ? double(movie.duration) / movie.timeScale : 0;
  int32_t number = 0;
  for (const container::Track& track : movie.tracks)
    facts.tracks.push_back(factsOf(movie, track, ++number, facts.fileBytes));
  return facts;
}

bool hasMovieExtension(const std::string& path) {
  const size_t dot = path.rfind('.');
  // A slash after the last dot means the dot belongs to a folder: /clips.mov/take has no
  // extension.
  if (dot == std::string::npos || path.find('/', dot) != std::string::npos) return false;
  std::string extension = path.substr(dot + 1);
  // Passing a negative char to tolower is undefined, hence the cast for bytes from 0x80 up.
  for (char& c : extension) c = char(std::tolower(uint8_t(c)));
  return extension == "mov" || extension == "qt";
}

bool isUtf8(const std::string& text) {
  for (size_t i = 0; i < text.size();) {
    const auto lead = uint8_t(text[i]);
    const size_t length = lead < 0x80           ? 1
                          : (lead >> 5) == 0x6  ? 2
                          : (lead >> 4) == 0xE  ? 3
                          : (lead >> 3) == 0x1E ? 4
                                                : 0;
    // Length 0 is a byte that cannot begin a character, such as a stray continuation byte. The
    // second test refuses a character cut off by the end of the text, before its bytes are read.
    if (length == 0 || i + length > text.size()) return false;
    // The shift leaves the lead byte's value bits: 0x1F for two bytes, 0x0F for three, 0x07 for
    // four. C3 A9 gives 3, then 3 * 64 + 0x29 = 0xE9.
    char32_t code = length == 1 ? lead : lead & (0x7F >> length);
    for (size_t k = 1; k < length; ++k) {
      const auto next = uint8_t(text[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      code = (code << 6) | (next & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
    const char32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
    // least is indexed by length. C0 80 decodes to 0, below the 0x80 that two bytes must reach,
    // and is refused.
    if (code < least[length] || (code >= 0xD800 && code < 0xE000) || code > 0x10FFFF) return false;
    i += length;
  }
  return true;
}

std::string explainOpenFailure(const std::string& path, int32_t result) {
  // The checks run from the name to the file system to the contents, and the first that fails
  // gives the answer. Later ones rely on earlier ones: the container is opened only once the path
  // is known to be a regular file.
  if (!isUtf8(path)) return "the name is not UTF-8, and the plug-in takes names as UTF-16 text";
  struct stat status {};
  if (stat(path.c_str(), &status) != 0) {
    // errno has to be read before another call can change it.
    if (errno == ENOENT || errno == ENOTDIR) return "no such file";
    if (errno == EACCES) return "permission denied";
    return std::strerror(errno);
  }
  if (S_ISDIR(status.st_mode)) return "is a directory";
  if (!S_ISREG(status.st_mode)) return "not a regular file";
  if (result == ORVA_ERR_NOT_HANDLED && !hasMovieExtension(path)) return "only .mov and .qt names are taken";
  container::MovieFile file;
  if (const Result opened = file.open(path, false); opened != Result::ok)
    return opened == Result::accessDenied ? "permission denied" : "the file cannot be read";
  container::Movie movie;
  const Result read = container::readMovie(file, movie);
  if (read == Result::malformed) return explainUnreadable(file);
  if (read != Result::ok)
    return read == Result::outOfMemory ? "the movie header is too large to read" : "the file cannot be read";
  bool anyPictureOrSound = false;
  int32_t number = 0;
  for (const container::Track& track : movie.tracks) {
    const TrackFacts facts = factsOf(movie, track, ++number, file.size());
    // Tracks of other kinds, such as timecode or text, are neither blamed nor counted as something
    // to play.
    if (facts.kind != "video" && facts.kind != "sound") continue;
    anyPictureOrSound = true;
    // Comes before the count of samples past the end, which stays 0 when no index could be built.
    if (facts.tablesDamaged)
      return "the sample tables of track " + std::to_string(facts.number) + " (" + facts.kind + ") are damaged";
    if (facts.samplesPastEnd > 0)
      return "the file is cut short: " + std::to_string(facts.samplesPastEnd) + " of " + std::to_string(facts.samples) +
             " samples of track " + std::to_string(facts.number) + " (" + facts.kind + ") lie past its end";
    // A track without a sample description has an empty code and is not blamed for its codec.
    if (!facts.codec.empty() && !facts.decodable)
      return facts.kind + " codec '" + facts.codec + "'" +
             (facts.codecName.empty() ? "" : " (" + facts.codecName + ")") + " is not supported";
  }
  if (!anyPictureOrSound) return "the movie has no video or sound track";
  // Reached when the file gives no reason of its own, so the message points to the decoder.
  return "the decoder could not set the movie up";
}

std::string pastEndWarning(const MovieFacts& facts) {
  if (!facts.read || facts.samplesPastEnd() == 0) return "";
  // Tracks with all their samples in the file are left out. Example: "12 of 300 samples of track 1
  // (video), 40 of 900 samples of track 2 (sound) lie past its end".
  std::string text = "warning: the file is cut short: ";
  bool first = true;
  for (const TrackFacts& track : facts.tracks) {
    if (track.samplesPastEnd == 0) continue;
    text += std::string(first ? "" : ", ") + std::to_string(track.samplesPastEnd) + " of " +
            std::to_string(track.samples) + " samples of track " + std::to_string(track.number) + " (" + track.kind +
            ")";
    first = false;
  }
  return text + " lie past its end";
}

}  // namespace orva::tool
