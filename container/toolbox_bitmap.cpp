#include "container/toolbox_bitmap.h"

#include <cstdint>

namespace plx {

namespace {

// Top row first. W the button's lit edge, G its face, D its shadow, K black, M the dial's grey.
constexpr const char* kPicture[kToolboxHeight] = {
    "WWWWWWWWWWWWWWWK",  //
    "WGGGGGGGGGGGGGDK",  //
    "WGGKKKKKKKKKGGDK",  // the handset
    "WGKKDDDDDDDKKGDK",  //
    "WGKKGGGGGGGKKGDK",  //
    "WGGGGGKKKGGGGGDK",  // its cradle
    "WGGGKKKKKKKGGGDK",  // the body with its dial
    "WGGKKDMMMDKKGGDK",  //
    "WGGKKMKDKMKKGGDK",  //
    "WGGKKDMMMDKKGGDK",  //
    "WGGKKKKKKKKKGGDK",  //
    "WGKKKKKKKKKKKGDK",  //
    "WGGGGGGGGGGGGGDK",  //
    "WDDDDDDDDDDDDDDK",  //
    "KKKKKKKKKKKKKKKK",  //
};

std::uint32_t rgb(char c) {
  switch (c) {
    case 'W':
      return 0xFFFFFF;
    case 'G':
      return 0xC0C0C0;
    case 'D':
      return 0x808080;
    case 'M':
      return 0xA0A0A0;
    default:
      return 0x000000;
  }
}

void put(std::string& out, std::uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out += static_cast<char>(value >> (8 * i) & 0xFF);
}

}  // namespace

std::string toolbox_bitmap() {
  constexpr int kRowBytes = (kToolboxWidth * 3 + 3) / 4 * 4;
  constexpr int kHeaders = 14 + 40;
  std::string bmp;
  bmp += "BM";
  put(bmp, kHeaders + kRowBytes * kToolboxHeight, 4);  // file size
  put(bmp, 0, 4);                                      // reserved
  put(bmp, kHeaders, 4);                               // offset of the pixels
  put(bmp, 40, 4);                                     // BITMAPINFOHEADER
  put(bmp, kToolboxWidth, 4);
  put(bmp, kToolboxHeight, 4);  // positive: bottom row first
  put(bmp, 1, 2);               // planes
  put(bmp, 24, 2);              // bits per pixel
  put(bmp, 0, 4);               // no compression
  put(bmp, kRowBytes * kToolboxHeight, 4);
  put(bmp, 2835, 4);  // 72 dots an inch, in dots a metre
  put(bmp, 2835, 4);
  put(bmp, 0, 4);  // no palette
  put(bmp, 0, 4);
  for (int row = kToolboxHeight - 1; row >= 0; --row) {
    for (int x = 0; x < kToolboxWidth; ++x) put(bmp, rgb(kPicture[row][x]), 3);  // blue first
    bmp.append(kRowBytes - kToolboxWidth * 3, '\0');
  }
  return bmp;
}

}  // namespace plx
