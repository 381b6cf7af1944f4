/*
 * Checks the codec from both sides: fixed pairs pin the encoder's output, then each sample must
 * survive encoding and decoding, and a table of malformed texts must come back as nothing at all.
 */
#include "mail/base64.h"

#include <gtest/gtest.h>

#include <string>

namespace plx {
namespace {

TEST(Base64Test, EncodesWithPadding) {
  EXPECT_EQ(base64_encode(""), "");
  EXPECT_EQ(base64_encode("f"), "Zg==");
  EXPECT_EQ(base64_encode("fo"), "Zm8=");
  EXPECT_EQ(base64_encode("foo"), "Zm9v");
  EXPECT_EQ(base64_encode("foob"), "Zm9vYg==");
  // The explicit length keeps the bytes after the first NUL, which a plain C string would drop. 11
  // bytes leave 2 over after three groups of 3, hence 16 characters with one pad.
  EXPECT_EQ(base64_encode(std::string("\0ann\0s3cret", 11)), "AGFubgBzM2NyZXQ=");
}

TEST(Base64Test, RoundTripsAndRefusesWhatIsNotCanonical) {
  // The last sample has 6146 bytes: two blocks of 3072 and a tail of 2, so a pad written at a
  // block's end instead of the text's would show here.
  const std::string samples[] = {
      "", "f", "fo", "foo", "foob", std::string("\0bob\0secret", 11), "\xff\xfe\x80",
      // Longer than one block of OpenSSL's calls, and not a multiple of one.
      std::string(3 * 1024 * 2 + 2, '\xA5')};
  for (const std::string& s : samples) {
    SCOPED_TRACE(s.size());
    EXPECT_EQ(base64_decode(base64_encode(s)), s);
  }
  struct Case {
    const char* name;
    std::string text;
  };
  // "Zh==" yields the same byte as "Zg==", so a decoder that looks at its output alone would take
  // both.
  const Case bad[] = {
      {"a length that is no multiple of 4", "Zm9"},
      {"a stray character", "Zm9v!A=="},
      {"a character after the padding", "Zg=a"},
      {"bits set below the last character", "Zh=="},
      {"bits set below the last character, one pad", "Zm9="},
      {"padding at the start", "=Zm9"},
      {"padding in the middle", "Zm==Zm9v"},
      {"three pads", "Z==="},
      {"only padding", "===="},
      {"a leading blank", " Zm9vYg="},
      {"a trailing blank", "Zm9vYg= "},
      {"a trailing line end", "Zm9v\r\n"},
      {"blanks that make up four", "Zm9v    "},
      {"a blank inside", "Zm 9v"},
      {"a NUL", std::string("Zm9\0", 4)},
      {"the URL alphabet", "-_-_"},
      {"padding in the middle of a long text", "Zg==" + std::string(3 * 1024 / 3 * 4 * 2, 'A')},
  };
  for (const Case& c : bad) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(base64_decode(c.text), std::nullopt);
  }
}

}  // namespace
}  // namespace plx
