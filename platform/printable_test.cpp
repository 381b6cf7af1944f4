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
  const std::string text =
      "a\x1b[2Jb\tc\rd\x7f\xC2\x9B"
      "1m caf\xC3\xA9";
  const Case cases[] = {
      {"question marks, UTF-8 kept",
       text,
       {},
       "a?[2Jb?c?d?\xC2\x9B"
       "1m caf\xC3\xA9"},
      {"bytes in hex",
       text,
       {.mark = Mark::Hex},
       "a\\x1B[2Jb\\x09c\\x0Dd\\x7F\xC2\x9B"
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

TEST(Printable, ALongTextIsCutAfterTheCharacterThatReachesTheLimit) {
  struct Case {
    const char* name;
    std::string text;
    Printing how;
    std::string shown;
  };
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
