#include "codecs/qdm2/tone_coder.h"

#include "codecs/qdm2/tone_tables.h"

namespace orva::codecs::qdm2 {

namespace {

// The decoder reads a position step n as a code v and, from v = 4 up, v / 4 extra bits on top
// of kStage3Base[v] (FFmpeg qdm2_get_vlc with its stage-3 flag).
struct StepCode {
  int code;
  int extra;
  int extraBits;
};

StepCode stepCode(int n) {
  if (n < 4) return {n, 0, 0};
  int v = 4;
  while (v + 1 < 60 && kStage3Base[static_cast<size_t>(v + 1)] <= n) ++v;
  return {v, n - kStage3Base[static_cast<size_t>(v)], v >> 2};
}

int stepBits(int n) {
  const StepCode s = stepCode(n);
  return toneOffsetCode().cost(static_cast<unsigned>(s.code)) + s.extraBits;
}

void writeStep(BitWriter& w, int n) {
  const StepCode s = stepCode(n);
  toneOffsetCode().write(w, static_cast<unsigned>(s.code));
  w.put(static_cast<uint32_t>(s.extra), s.extraBits);
}

// The cursor starts at 1 and moves one past each tone; step n >= 2 moves it by n - 2.
int stepTo(int previous, int position) { return position - (previous < 0 ? 1 : previous + 1) + 2; }

}  // namespace

int toneBits(int previous, const Tone& t) {
  return stepBits(stepTo(previous, t.position)) + toneLevelCode().cost(static_cast<unsigned>(t.exponent)) + 3;
}

size_t writeToneList(BitWriter& w, std::span<const Tone> tones) {
  int previous = -1;
  for (const Tone& t : tones) {
    writeStep(w, stepTo(previous, t.position));
    toneLevelCode().write(w, static_cast<unsigned>(t.exponent));
    w.put(static_cast<uint32_t>(t.phase & 7), 3);
    previous = t.position;
  }
  // Step 0 advances time by a whole packet, which ends the list.
  writeStep(w, 0);
  return w.byteCount();
}

}  // namespace orva::codecs::qdm2
