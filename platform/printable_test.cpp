/*
 * Checks printable and is_unprintable from three sides: the form of each mark, the exact borders
 * of the marked ranges, and the place where a long text is cut. The first and last tests compare
 * rows of input, settings and expected text; the middle one walks whole ranges of code points.
 */
#include "platform/printable.h"

#include <gtest/gtest.h>

#include <string>

namespace plx {
namespace {

using Mark = Printing::Mark;

TEST(Printable, EachControlCharacterBecomesItsMark) {
  struct Case {
    const char* name;
    std::string text;
    Printing how;
    std::string shown;
  };
  // The literal is split after \x9B because a hex escape takes every hex digit that follows, and
  // would swallow the 1.
  const std::string text =
      "a\x1b[2Jb\tc\rd\x7f\xC2\x9B"
      "1m caf\xC3\xA9";
  // U+009B is two bytes, C2 9B. After the d, DEL and U+009B therefore give two question marks by
  // default but three with ascii_only.
  const Case cases[] = {
      {"question marks, UTF-8 kept",
       text,
       {},
       "a?[2Jb?c?d??"
       "1m caf\xC3\xA9"},
      {"bytes in hex",
       text,
       {.mark = Mark::Hex},
       "a\\x1B[2Jb\\x09c\\x0Dd\\x7F\\xC2\\x9B"
       "1m caf\xC3\xA9"},
      {"ASCII only: each byte outside it marked",
       text,
       {.ascii_only = true},
       "a?[2Jb?c?d???1m caf??"},
      {"a terminal: tab kept, C1 marked as one character",
       text,
       {.mark = Mark::Replacement, .terminal = true},
       "a\xEF\xBF\xBD[2Jb\tc\xEF\xBF\xBD"
       "d\xEF\xBF\xBD\xEF\xBF\xBD"
       "1m caf\xC3\xA9"},
      {"NUL", std::string("a\0b", 3), {}, "a?b"},
      {"C2 before what is no C1 control", "\xC2\xA0", {.terminal = true}, "\xC2\xA0"},
      {"a lone C2 at the end", "x\xC2", {.terminal = true}, "x\xC2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(printable(c.text, c.how), c.shown);
  }
}

// The one rule: what reorders, separates or hides text is marked like a control, everywhere.
TEST(Printable, BidiControlsSeparatorsAndInvisibleCharactersAreMarkedInEveryPlace) {
  struct Case {
    const char* name;
    char32_t first;
    char32_t last;
  };
  const Case kMarked[] = {
      {"C0", 0x00, 0x1F},
      {"DEL and C1", 0x7F, 0x9F},
      {"Arabic letter mark", 0x061C, 0x061C},
      {"zero width space, joiners, LRM, RLM", 0x200B, 0x200F},
      {"line and paragraph separators, embeddings and overrides", 0x2028, 0x202E},
      {"word joiner, invisible operators, isolates", 0x2060, 0x2069},
      {"byte order mark", 0xFEFF, 0xFEFF},
  };
  // Mostly the nearest neighbours outside the marked ranges, so a border moved outwards by one
  // fails here.
  const char32_t kKept[] = {0x20,   0x7E,   0xA0,   0x061B, 0x200A, 0x2010, 0x2027,
                            0x202F, 0x205F, 0x206A, 0xFEFE, 0xFFFD, 0x1F600};
  // Encodes one code point by hand, independently of the project's converters: 0x202E becomes E2
  // 80 AE.
  const auto utf8 = [](char32_t c) {
    std::string s;
    if (c < 0x80) {
      s += static_cast<char>(c);
    } else if (c < 0x800) {
      s += static_cast<char>(0xC0 | c >> 6);
      s += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      s += static_cast<char>(0xE0 | c >> 12);
      s += static_cast<char>(0x80 | (c >> 6 & 0x3F));
      s += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      s += static_cast<char>(0xF0 | c >> 18);
      s += static_cast<char>(0x80 | (c >> 12 & 0x3F));
      s += static_cast<char>(0x80 | (c >> 6 & 0x3F));
      s += static_cast<char>(0x80 | (c & 0x3F));
    }
    return s;
  };
  const Printing kPlaces[] = {
      {}, {.mark = Mark::Hex}, {.mark = Mark::Replacement, .terminal = true}};
  for (const Case& c : kMarked) {
    SCOPED_TRACE(c.name);
    for (char32_t u = c.first; u <= c.last; ++u) {
      // The cast is needed because C++20 deletes the stream output of char32_t.
      EXPECT_TRUE(is_unprintable(u)) << std::hex << static_cast<unsigned>(u);
      if (u == '\t') continue;  // a terminal keeps it
      for (const Printing& how : kPlaces) {
        // Looking for the raw bytes, not for an expected text, lets one check serve all three
        // marks.
        const std::string shown = printable("a" + utf8(u) + "b", how);
        EXPECT_EQ(shown.find(utf8(u)), std::string::npos) << std::hex << static_cast<unsigned>(u);
      }
    }
  }
  for (const char32_t u : kKept) {
    EXPECT_FALSE(is_unprintable(u)) << std::hex << static_cast<unsigned>(u);
    EXPECT_EQ(printable(utf8(u)), utf8(u));
  }
  // U+202E would make the name's end read as exe.txt.
  EXPECT_EQ(printable("x\xE2\x80\xAEtxt.exe", {.mark = Mark::Hex}), "x\\xE2\\x80\\xAEtxt.exe");
}

TEST(Printable, ALongTextIsCutAfterTheCharacterThatReachesTheLimit) {
  struct Case {
    const char* name;
    std::string text;
    Printing how;
    std::string shown;
  };
  // The limit is compared with the input offset where a character starts. In the third row the
  // two-byte character starts at 2, below 3, so it is copied whole and the z at 4 brings the
  // ellipsis. With ascii_only its second byte, at 3, is already past the limit. A text of exactly
  // 3 bytes ends the loop first and gets no ellipsis.
  const Case cases[] = {
      {"within the limit", "abc", {.limit = 3}, "abc"},
      {"past the limit", "abcd", {.limit = 3}, "abc..."},
      {"a character across the limit is kept whole", "ab\xC3\xA9z", {.limit = 3}, "ab\xC3\xA9..."},
      {"a character right after the limit is not", "abc\xC3\xA9", {.limit = 3}, "abc..."},
      {"ASCII only cuts at the byte", "ab\xC3\xA9z", {.ascii_only = true, .limit = 3}, "ab?..."},
      {"without the ellipsis", "abcd", {.limit = 3, .ellipsis = false}, "abc"},
      {"marks do not count towards the limit",
       "\x01\x02\x03\x04",
       {.mark = Mark::Hex, .limit = 2},
       "\\x01\\x02..."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(printable(c.text, c.how), c.shown);
  }
}

}  // namespace
}  // namespace plx
