// The red-blue exchange over every length around its 5-pixel steps, against the plain rule, and
// without a byte written past the end.
#include <gtest/gtest.h>

#include <vector>

#include "decoder/pixel_order.h"

TEST(PixelOrder, EveryLengthAgainstThePlainRule) {
  for (size_t pixels = 0; pixels < 70; ++pixels) {
    std::vector<uint8_t> from(pixels * 3);
    for (size_t i = 0; i < from.size(); ++i) from[i] = uint8_t(i * 37 + 11);
    std::vector<uint8_t> to(pixels * 3 + 16, 0xEE);
    orva::decoder::swapRedAndBlue(from.data(), to.data(), pixels);
    for (size_t p = 0; p < pixels; ++p) {
      ASSERT_EQ(to[3 * p], from[3 * p + 2]) << pixels << " pixels, pixel " << p;
      ASSERT_EQ(to[3 * p + 1], from[3 * p + 1]);
      ASSERT_EQ(to[3 * p + 2], from[3 * p]);
    }
    for (size_t i = pixels * 3; i < to.size(); ++i) ASSERT_EQ(to[i], 0xEE) << "written past the end";
  }
}
