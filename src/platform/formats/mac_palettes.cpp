#include "platform/formats/mac_palettes.h"

#include "platform/container/byte_reader.h"

namespace orva::platform::formats {
namespace {

constexpr uint32_t rgb(uint32_t red, uint32_t green, uint32_t blue) {
  return 0xFF000000u | (red << 16) | (green << 8) | blue;
}

// The 256-colour system table: a 6 x 6 x 6 cube of the levels FF, CC, 99, 66, 33, 00 (red
// slowest, white first, black left out), then ramps of red, green, blue and grey through the ten
// levels of 0x11 steps that the cube lacks (EE, DD, BB, ... 11), then black.
Palette macSystemPalette256() {
  Palette palette{};
  size_t index = 0;
  for (uint32_t red = 0; red < 6; ++red) {
    for (uint32_t green = 0; green < 6; ++green) {
      for (uint32_t blue = 0; blue < 6; ++blue) {
        if (red == 5 && green == 5 && blue == 5) continue;  // black comes last
        palette[index++] = rgb(0xFF - red * 0x33, 0xFF - green * 0x33, 0xFF - blue * 0x33);
      }
    }
  }
  for (int channel = 0; channel < 4; ++channel) {
    for (uint32_t step = 14; step >= 1; --step) {
      if (step % 3 == 0) continue;  // the cube has these levels
      const uint32_t level = step * 0x11;
      switch (channel) {
        case 0: palette[index++] = rgb(level, 0, 0); break;
        case 1: palette[index++] = rgb(0, level, 0); break;
        case 2: palette[index++] = rgb(0, 0, level); break;
        default: palette[index++] = rgb(level, level, level); break;
      }
    }
  }
  palette[index] = rgb(0, 0, 0);
  return palette;
}

}  // namespace

Palette defaultMacPalette(int depth) {
  Palette palette{};
  palette.fill(rgb(0, 0, 0));
  switch (depth) {
    case 1: palette[0] = rgb(0xFF, 0xFF, 0xFF); break;
    case 2: {
      constexpr uint32_t kTable[4] = {rgb(0xFF, 0xFF, 0xFF), rgb(0xAC, 0xAC, 0xAC), rgb(0x55, 0x55, 0x55),
                                      rgb(0, 0, 0)};
      for (size_t i = 0; i < 4; ++i) palette[i] = kTable[i];
      break;
    }
    case 4: {
      // The sixteen colours of the 4-bit system table (the high bytes of its 16-bit components).
      constexpr uint32_t kTable[16] = {
          rgb(0xFF, 0xFF, 0xFF), rgb(0xFC, 0xF3, 0x05), rgb(0xFF, 0x64, 0x02), rgb(0xDD, 0x08, 0x06),
          rgb(0xF2, 0x08, 0x84), rgb(0x46, 0x00, 0xA5), rgb(0x00, 0x00, 0xD4), rgb(0x02, 0xAB, 0xEA),
          rgb(0x1F, 0xB7, 0x14), rgb(0x00, 0x64, 0x11), rgb(0x56, 0x2C, 0x05), rgb(0x90, 0x71, 0x3A),
          rgb(0xC0, 0xC0, 0xC0), rgb(0x80, 0x80, 0x80), rgb(0x40, 0x40, 0x40), rgb(0x00, 0x00, 0x00)};
      for (size_t i = 0; i < 16; ++i) palette[i] = kTable[i];
      break;
    }
    case 8: palette = macSystemPalette256(); break;
    default: break;
  }
  return palette;
}

Palette greyRampPalette(int depth) {
  Palette palette{};
  palette.fill(rgb(0, 0, 0));
  if (depth != 2 && depth != 4 && depth != 8) return palette;
  const uint32_t last = (1u << depth) - 1;
  for (uint32_t i = 0; i <= last; ++i) {
    const uint32_t level = 255 - i * 255 / last;
    palette[i] = rgb(level, level, level);
  }
  return palette;
}

Result readColorTable(std::span<const uint8_t> bytes, Palette& palette, size_t& consumed) {
  container::ByteReader reader(bytes);
  reader.u32();  // seed
  reader.u16();  // flags
  const uint32_t entries = uint32_t(reader.u16()) + 1;
  if (!reader.ok() || entries > palette.size() || !reader.fits(entries, 8)) return Result::badFormat;
  palette.fill(rgb(0, 0, 0));
  for (uint32_t i = 0; i < entries; ++i) {
    reader.u16();  // value
    const uint32_t red = reader.u16() >> 8;
    const uint32_t green = reader.u16() >> 8;
    const uint32_t blue = reader.u16() >> 8;
    palette[i] = rgb(red, green, blue);
  }
  consumed = reader.position();
  return Result::ok;
}

}  // namespace orva::platform::formats
