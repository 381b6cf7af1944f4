/*
 * Decodes header fields and sample pixels back out of the finished bytes and compares them with
 * fixed values.
 */
#include <gtest/gtest.h>

#include <cstdint>

#include "container/toolbox_bitmap.h"

namespace plx {
namespace {

std::uint32_t field(const std::string& bmp, std::size_t at, int bytes) {
  std::uint32_t v = 0;
  // The unsigned cast keeps bytes from 0x80 up from sign-extending over those already gathered.
  for (int i = bytes - 1; i >= 0; --i) v = v << 8 | static_cast<std::uint8_t>(bmp[at + i]);
  return v;
}

// The colour of pixel (x, y), y counted from the top, as 0xRRGGBB.
std::uint32_t pixel(const std::string& bmp, int x, int y) {
  // Rows lie bottom up, 48 bytes each after 54 of headers: pixel (15, 14) starts at 54 + 0 + 45 =
  // 99.
  const std::size_t at = 54 + (kToolboxHeight - 1 - y) * 48 + x * 3;
  return field(bmp, at, 3);
}

TEST(ToolboxBitmap, IsA16By15TrueColourBmpOfATelephoneOnARaisedButton) {
  const std::string bmp = toolbox_bitmap();
  // A wrong size ends the test here, since the reads below index the string unchecked.
  ASSERT_EQ(bmp.size(), 54u + 48u * 15u);
  EXPECT_EQ(bmp.substr(0, 2), "BM");
  EXPECT_EQ(field(bmp, 2, 4), bmp.size());
  EXPECT_EQ(field(bmp, 10, 4), 54u);
  EXPECT_EQ(field(bmp, 18, 4), 16u);
  EXPECT_EQ(field(bmp, 22, 4), 15u);
  EXPECT_EQ(field(bmp, 28, 2), 24u);
  EXPECT_EQ(field(bmp, 30, 4), 0u) << "uncompressed";
  EXPECT_EQ(pixel(bmp, 0, 0), 0xFFFFFFu) << "lit top-left edge";
  EXPECT_EQ(pixel(bmp, 15, 14), 0x000000u) << "dark bottom-right edge";
  EXPECT_EQ(pixel(bmp, 14, 7), 0x808080u) << "shadow";
  EXPECT_EQ(pixel(bmp, 1, 1), 0xC0C0C0u) << "button face";
  EXPECT_EQ(pixel(bmp, 7, 2), 0x000000u) << "handset";
  EXPECT_EQ(pixel(bmp, 7, 7), 0xA0A0A0u) << "dial";
}

}  // namespace
}  // namespace plx
