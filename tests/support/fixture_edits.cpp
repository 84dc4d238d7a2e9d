#include "fixture_edits.h"

#include <algorithm>
#include <span>

#include "atom_builder.h"
#include "platform/container/movie_reader.h"
#include "platform/container/sample_index.h"
#include "test_paths.h"

namespace orva::test {
namespace {

using Bytes = std::vector<uint8_t>;

uint32_t get32(std::span<const uint8_t> bytes, size_t at) {
  return uint32_t(bytes[at]) << 24 | uint32_t(bytes[at + 1]) << 16 | uint32_t(bytes[at + 2]) << 8 | bytes[at + 3];
}

struct Child {
  uint32_t type = 0;
  std::span<const uint8_t> whole;  // header and payload
};

// The atoms of a container's payload, with 32-bit sizes only (what the ffmpeg tool writes for
// these small movies); empty when a size does not fit.
std::vector<Child> childrenOf(std::span<const uint8_t> payload) {
  std::vector<Child> children;
  for (size_t at = 0; at + 8 <= payload.size();) {
    const uint32_t size = get32(payload, at);
    if (size < 8 || size > payload.size() - at) return {};
    children.push_back({get32(payload, at + 4), payload.subspan(at, size)});
    at += size;
  }
  return children;
}

// The handler type of a track: the subtype field of its 'mdia'/'hdlr'.
uint32_t handlerOf(std::span<const uint8_t> trackPayload) {
  for (const Child& media : childrenOf(trackPayload)) {
    if (media.type != platform::fourCC("mdia")) continue;
    for (const Child& child : childrenOf(media.whole.subspan(8))) {
      // hdlr: header, version and flags, component type, then the subtype.
      if (child.type == platform::fourCC("hdlr") && child.whole.size() >= 20) return get32(child.whole, 16);
    }
  }
  return 0;
}

void appendEditList(AtomBuilder& b, const std::vector<platform::container::Edit>& edits) {
  b.begin("edts").begin("elst").fullHeader(0, 0).u32(uint32_t(edits.size()));  // entry count
  for (const auto& edit : edits) {
    b.u32(uint32_t(edit.segmentDuration))  // segment duration, movie time
        .s32(int32_t(edit.mediaTime))      // media time (-1: empty edit)
        .s32(edit.mediaRate);              // media rate, 16.16
  }
  b.end().end();
}

// The child of the given type inside a container's payload that begins at offset at of file.
std::optional<size_t> childAt(const Bytes& file, size_t payloadStart, size_t payloadSize, platform::FourCC type) {
  const std::span<const uint8_t> payload(file.data() + payloadStart, payloadSize);
  size_t at = 0;
  for (const Child& child : childrenOf(payload)) {
    if (child.type == type) return payloadStart + at;
    at += child.whole.size();
  }
  return std::nullopt;
}

// The offset of the first track of the given handler's 'stbl'.
std::optional<size_t> sampleTableOf(const Bytes& file, platform::FourCC handler) {
  const auto movie = childAt(file, 0, file.size(), platform::fourCC("moov"));
  if (!movie) return std::nullopt;
  size_t at = 0;
  const std::span<const uint8_t> moviePayload(file.data() + *movie + 8, get32(file, *movie) - 8);
  for (const Child& child : childrenOf(moviePayload)) {
    const size_t track = *movie + 8 + at;
    at += child.whole.size();
    if (child.type != platform::fourCC("trak") || handlerOf(child.whole.subspan(8)) != handler) continue;
    std::optional<size_t> atom = track;
    for (const platform::FourCC type : {platform::fourCC("mdia"), platform::fourCC("minf"), platform::fourCC("stbl")}) {
      atom = childAt(file, *atom + 8, get32(file, *atom) - 8, type);
      if (!atom) return std::nullopt;
    }
    return atom;
  }
  return std::nullopt;
}

// The bits of an H.264 NAL unit after its header, emulation prevention bytes passed over, each
// known by the escaped byte it lies in; reading past the end fails.
class NalBits {
 public:
  explicit NalBits(std::span<uint8_t> nal) : nal_(nal) {
    for (size_t i = 1; i < nal.size(); ++i) {
      if (i >= 3 && nal[i] == 3 && nal[i - 1] == 0 && nal[i - 2] == 0) continue;
      offsets_.push_back(i);
    }
  }
  uint32_t bits(int count) {
    uint32_t value = 0;
    for (int i = 0; i < count; ++i) value = value << 1 | bit();
    return value;
  }
  uint32_t ue() {
    int zeros = 0;
    while (bit() == 0 && ok() && zeros < 31) ++zeros;
    return (uint32_t(1) << zeros) - 1 + bits(zeros);
  }
  // Writes value over the count bits that begin at position (as position() told).
  void overwrite(size_t position, int count, uint32_t value) {
    for (int i = 0; i < count; ++i, ++position) {
      uint8_t& byte = nal_[offsets_[position / 8]];
      const auto mask = uint8_t(0x80 >> (position % 8));
      byte = (value >> (count - 1 - i)) & 1 ? uint8_t(byte | mask) : uint8_t(byte & ~mask);
    }
  }
  size_t position() const { return position_; }
  bool ok() const { return !failed_; }

 private:
  uint32_t bit() {
    if (position_ >= 8 * offsets_.size()) {
      failed_ = true;
      return 0;
    }
    const uint32_t value = (nal_[offsets_[position_ / 8]] >> (7 - position_ % 8)) & 1;
    ++position_;
    return value;
  }
  std::span<uint8_t> nal_;
  std::vector<size_t> offsets_;
  size_t position_ = 0;
  bool failed_ = false;
};

struct SequenceFields {
  int frameNumberBits = 0;
  int orderCountBits = 0;
};

// Reads a sequence parameter set (H.264 7.3.2.1.1 and E.1.1, without scaling lists, HRD
// parameters or fields) and clears its bitstream-restriction flag.
std::optional<SequenceFields> clearRestrictionFlag(std::span<uint8_t> nal) {
  NalBits r(nal);
  SequenceFields fields;
  const uint32_t profile = r.bits(8);
  r.bits(16);  // constraint flags, level
  r.ue();      // parameter set id
  if (profile == 100 || profile == 110 || profile == 122 || profile == 244) {
    if (r.ue() == 3) r.bits(1);          // chroma format, separate colour planes
    r.ue();                              // luma bit depth
    r.ue();                              // chroma bit depth
    r.bits(1);                           // transform bypass
    if (r.bits(1)) return std::nullopt;  // scaling matrices
  }
  fields.frameNumberBits = int(r.ue()) + 4;
  if (r.ue() != 0) return std::nullopt;  // picture order count type
  fields.orderCountBits = int(r.ue()) + 4;
  r.ue();                               // reference frames
  r.bits(1);                            // gaps allowed
  r.ue();                               // width in macroblocks
  r.ue();                               // height in map units
  if (!r.bits(1)) return std::nullopt;  // fields
  r.bits(1);                            // direct 8x8 inference
  if (r.bits(1))
    for (int i = 0; i < 4; ++i) r.ue();           // cropping
  if (!r.bits(1)) return std::nullopt;            // no usability information
  if (r.bits(1) && r.bits(8) == 255) r.bits(32);  // aspect ratio
  if (r.bits(1)) r.bits(1);                       // overscan
  if (r.bits(1)) {                                // video signal type
    r.bits(5);
    if (r.bits(1)) r.bits(24);  // colour description
  }
  if (r.bits(1)) {  // chroma sample location
    r.ue();
    r.ue();
  }
  if (r.bits(1)) r.bits(65);                        // timing
  if (r.bits(1) || r.bits(1)) return std::nullopt;  // HRD parameters
  r.bits(1);                                        // picture structure present
  const size_t flag = r.position();
  if (r.bits(1) != 1 || !r.ok()) return std::nullopt;
  r.overwrite(flag, 1, 0);
  return fields;
}

// Halves the picture order count of a slice (H.264 7.3.3 and 8.2.1.1: its least significant
// bits follow the frame number, and the picture id of an IDR picture). previous holds the
// last reference picture's count, for the most significant part.
bool halveOrderCount(std::span<uint8_t> nal, const SequenceFields& fields, int64_t& previous) {
  const int type = nal[0] & 0x1F;
  const bool reference = (nal[0] & 0x60) != 0;
  NalBits r(nal);
  r.ue();  // first macroblock
  r.ue();  // slice type
  r.ue();  // picture parameter set
  r.bits(fields.frameNumberBits);
  if (type == 5) {
    r.ue();  // IDR picture id
    previous = 0;
  }
  const size_t at = r.position();
  const int64_t range = int64_t(1) << fields.orderCountBits;
  const int64_t low = r.bits(fields.orderCountBits);
  if (!r.ok()) return false;
  const int64_t previousLow = previous & (range - 1);
  int64_t high = previous - previousLow;
  if (low < previousLow && previousLow - low >= range / 2) high += range;
  if (low > previousLow && low - previousLow > range / 2) high -= range;
  const int64_t count = high + low;
  if (count % 2 != 0) return false;
  if (reference) previous = count;
  r.overwrite(at, fields.orderCountBits, uint32_t((count / 2) & (range - 1)));
  return true;
}

// The atom at children, with the atom of type leaf at the end of path (types of containers,
// outermost first) replaced by replacement; false when there is none.
bool appendReplacing(AtomBuilder& b, std::span<const uint8_t> children, std::span<const uint32_t> path, uint32_t leaf,
                     std::span<const uint8_t> replacement) {
  bool replaced = false;
  for (const Child& child : childrenOf(children)) {
    if (!replaced && path.empty() && child.type == leaf) {
      b.bytes(replacement);
      replaced = true;
    } else if (!replaced && !path.empty() && child.type == path.front()) {
      const char type[5] = {char(child.type >> 24), char(child.type >> 16), char(child.type >> 8), char(child.type), 0};
      b.begin(type);
      replaced = appendReplacing(b, child.whole.subspan(8), path.subspan(1), leaf, replacement);
      b.end();
    } else {
      b.bytes(child.whole);
    }
  }
  return replaced;
}

}  // namespace

Bytes withSamplesChanged(const Bytes& file, platform::FourCC handler, const std::vector<uint32_t>& samples,
                         const std::function<void(std::span<uint8_t>)>& change) {
  platform::container::Movie movie;
  if (platform::container::readMovie(file, movie) != platform::container::Result::ok) return {};
  for (const auto& track : movie.tracks) {
    if (track.handlerType != handler) continue;
    const auto index = platform::container::SampleIndex::build(track.samples);
    if (!index) return {};
    Bytes edited = file;
    for (const uint32_t sample : samples) {
      if (sample >= index->sampleCount()) return {};
      const auto location = index->location(sample);
      if (location.fileOffset > file.size() || location.size > file.size() - location.fileOffset) return {};
      change(std::span<uint8_t>(edited.data() + location.fileOffset, location.size));
    }
    return edited;
  }
  return {};
}

std::optional<size_t> sampleTableAtom(const Bytes& file, platform::FourCC handler, platform::FourCC type) {
  const auto table = sampleTableOf(file, handler);
  if (!table) return std::nullopt;
  return childAt(file, *table + 8, get32(file, *table) - 8, type);
}

Bytes withoutStatedReorderDepth(const Bytes& file) {
  const auto descriptions = sampleTableAtom(file, platform::fourCC("vide"), platform::fourCC("stsd"));
  if (!descriptions) return {};
  // stsd: header, version and flags, count, then the first entry: its header and the 70 bytes
  // of a video sample description, then its extensions.
  const size_t entry = *descriptions + 16;
  if (entry + 8 > file.size() || get32(file, entry + 4) != platform::fourCC("avc1")) return {};
  const auto configuration = childAt(file, entry + 86, get32(file, entry) - 86, platform::fourCC("avcC"));
  if (!configuration) return {};
  // avcC: header, version, profile, compatibility, level, length size, count of sequence
  // parameter sets, then the first one's 16-bit length and bytes.
  const size_t length = *configuration + 14;
  if (length + 2 > file.size() || (file[*configuration + 13] & 0x1F) == 0 || (file[*configuration + 12] & 3) != 3)
    return {};
  const size_t nalSize = size_t(file[length]) << 8 | file[length + 1];
  if (nalSize == 0 || length + 2 + nalSize > file.size()) return {};
  Bytes edited = file;
  const auto fields = clearRestrictionFlag(std::span<uint8_t>(edited.data() + length + 2, nalSize));
  if (!fields) return {};
  platform::container::Movie movie;
  if (platform::container::readMovie(file, movie) != platform::container::Result::ok) return {};
  for (const auto& track : movie.tracks) {
    if (track.handlerType != platform::fourCC("vide")) continue;
    const auto index = platform::container::SampleIndex::build(track.samples);
    if (!index) return {};
    int64_t previous = 0;
    for (uint32_t sample = 0; sample < index->sampleCount(); ++sample) {
      const auto location = index->location(sample);
      if (location.fileOffset > file.size() || location.size > file.size() - location.fileOffset) return {};
      // NAL units with 4-byte lengths.
      std::span<uint8_t> bytes(edited.data() + location.fileOffset, location.size);
      while (bytes.size() >= 5) {
        const size_t size = get32(bytes, 0);
        if (size == 0 || size > bytes.size() - 4) return {};
        const std::span<uint8_t> nal = bytes.subspan(4, size);
        const int type = nal[0] & 0x1F;
        if ((type == 1 || type == 5) && !halveOrderCount(nal, *fields, previous)) return {};
        bytes = bytes.subspan(4 + size);
      }
    }
    return edited;
  }
  return {};
}

Bytes withSampleDurations(const Bytes& file, platform::FourCC handler,
                          const std::vector<platform::container::TimeToSampleRun>& runs) {
  const std::vector<Child> top = childrenOf(file);
  const auto movie =
      std::find_if(top.begin(), top.end(), [](const Child& c) { return c.type == platform::fourCC("moov"); });
  const auto media =
      std::find_if(top.begin(), top.end(), [](const Child& c) { return c.type == platform::fourCC("mdat"); });
  if (movie == top.end() || media == top.end() || movie < media) return {};
  AtomBuilder table;
  table.begin("stts").fullHeader(0, 0).u32(uint32_t(runs.size()));               // entry count
  for (const auto& run : runs) table.u32(run.sampleCount).u32(run.sampleDelta);  // count, duration
  table.end();
  const uint32_t path[] = {platform::fourCC("mdia"), platform::fourCC("minf"), platform::fourCC("stbl")};

  AtomBuilder b;
  for (auto atom = top.begin(); atom != movie; ++atom) b.bytes(atom->whole);
  b.begin("moov");
  bool replaced = false;
  for (const Child& child : childrenOf(movie->whole.subspan(8))) {
    if (replaced || child.type != platform::fourCC("trak") || handlerOf(child.whole.subspan(8)) != handler) {
      b.bytes(child.whole);
      continue;
    }
    b.begin("trak");
    replaced = appendReplacing(b, child.whole.subspan(8), path, platform::fourCC("stts"), table.build());
    b.end();
  }
  b.end();
  for (auto atom = movie + 1; atom != top.end(); ++atom) b.bytes(atom->whole);
  return replaced ? b.build() : Bytes{};
}

Bytes withEditList(const Bytes& file, platform::FourCC handler, const std::vector<platform::container::Edit>& edits) {
  const std::vector<Child> top = childrenOf(file);
  const auto movie =
      std::find_if(top.begin(), top.end(), [](const Child& c) { return c.type == platform::fourCC("moov"); });
  const auto media =
      std::find_if(top.begin(), top.end(), [](const Child& c) { return c.type == platform::fourCC("mdat"); });
  if (movie == top.end() || media == top.end() || movie < media) return {};
  int64_t trackEnd = 0;
  for (const auto& edit : edits) trackEnd += edit.segmentDuration;

  AtomBuilder b;
  for (auto atom = top.begin(); atom != movie; ++atom) b.bytes(atom->whole);
  b.begin("moov");
  bool replaced = false;
  for (const Child& child : childrenOf(movie->whole.subspan(8))) {
    if (child.type == platform::fourCC("mvhd") && child.whole.size() >= 28 && child.whole[8] == 0) {
      // Version 0: header, version and flags, two times, the time scale, then the duration.
      Bytes header(child.whole.begin(), child.whole.end());
      if (trackEnd > int64_t(get32(header, 24))) overwriteU32(header, 24, uint32_t(trackEnd));
      b.bytes(header);
      continue;
    }
    if (replaced || child.type != platform::fourCC("trak") || handlerOf(child.whole.subspan(8)) != handler) {
      b.bytes(child.whole);
      continue;
    }
    replaced = true;
    b.begin("trak");
    for (const Child& part : childrenOf(child.whole.subspan(8))) {
      if (part.type == platform::fourCC("edts")) continue;
      b.bytes(part.whole);
      if (part.type == platform::fourCC("tkhd")) appendEditList(b, edits);
    }
    b.end();
  }
  b.end();
  for (auto atom = movie + 1; atom != top.end(); ++atom) b.bytes(atom->whole);
  return replaced ? b.build() : Bytes{};
}

std::string editedFixture(const std::string& fixture, platform::FourCC handler,
                          const std::vector<platform::container::Edit>& edits, const std::string& dir,
                          const std::string& name) {
  const Bytes edited = withEditList(readFileBytes(fixturePath(fixture)), handler, edits);
  return edited.empty() ? std::string() : writeFileBytes(dir, name, edited);
}

}  // namespace orva::test
