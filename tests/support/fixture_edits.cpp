#include "fixture_edits.h"

#include <algorithm>
#include <span>

#include "atom_builder.h"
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
  b.begin("edts").begin("elst").fullHeader(0, 0)
      .u32(uint32_t(edits.size()));  // entry count
  for (const auto& edit : edits) {
    b.u32(uint32_t(edit.segmentDuration))  // segment duration, movie time
        .s32(int32_t(edit.mediaTime))      // media time (-1: empty edit)
        .s32(edit.mediaRate);              // media rate, 16.16
  }
  b.end().end();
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

Bytes withSampleDurations(const Bytes& file, platform::FourCC handler,
                          const std::vector<platform::container::TimeToSampleRun>& runs) {
  const std::vector<Child> top = childrenOf(file);
  const auto movie = std::find_if(top.begin(), top.end(), [](const Child& c) { return c.type == platform::fourCC("moov"); });
  const auto media = std::find_if(top.begin(), top.end(), [](const Child& c) { return c.type == platform::fourCC("mdat"); });
  if (movie == top.end() || media == top.end() || movie < media) return {};
  AtomBuilder table;
  table.begin("stts").fullHeader(0, 0).u32(uint32_t(runs.size()));  // entry count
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
  const auto movie = std::find_if(top.begin(), top.end(), [](const Child& c) { return c.type == platform::fourCC("moov"); });
  const auto media = std::find_if(top.begin(), top.end(), [](const Child& c) { return c.type == platform::fourCC("mdat"); });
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
