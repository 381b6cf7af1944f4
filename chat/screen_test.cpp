/*
 * Pins how received text is cut into lines and pieces, and what a shown line looks like when it is
 * handed over for printing. The assembler tests feed text in chosen arrivals and compare both the
 * lines handed out and the text still pending. The screen tests use a fixed clock and collect the
 * printed lines in a vector, so that whole lines, time included, are compared byte for byte. What
 * comes out is UTF-8, also for texts that went in as UTF-16.
 */
#include "chat/screen.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace plx::chat {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The last feed shows that text once taken is gone: the next line comes without "thi" in front.
TEST(LineAssembler, SplitsAtLineEndsAndKeepsThePartialLine) {
  LineAssembler a;
  EXPECT_THAT(a.feed(u"hel"), IsEmpty());
  EXPECT_TRUE(a.has_partial());
  EXPECT_THAT(a.feed(u"lo\r\nsecond\n\nthi"), ElementsAre(u"hello", u"second", u""));
  EXPECT_EQ(a.take_partial(), u"thi");
  EXPECT_FALSE(a.has_partial());
  EXPECT_THAT(a.feed(u"\U0001F600\n"), ElementsAre(u"\U0001F600"));
}

TEST(LineAssembler, ALineLongerThanAPieceComesInPiecesAsItArrives) {
  struct Case {
    const char* name;
    std::vector<String> feeds;
    std::vector<String> lines;
    String partial;
  };
  // With pieces of 4 units, ten letters give two pieces and leave 2 units pending. A line end
  // right after a full piece adds no empty line. The emoji takes 2 units, so "abc" goes out one
  // unit short rather than split the pair.
  const Case kCases[] = {
      {"in one arrival", {u"abcdefghij"}, {u"abcd", u"efgh"}, u"ij"},
      {"a unit at a time",
       {u"a", u"b", u"c", u"d", u"e", u"f", u"g", u"h", u"i", u"\n"},
       {u"abcd", u"efgh", u"i"},
       u""},
      {"exactly one piece", {u"abcd\n"}, {u"abcd"}, u""},
      {"two pieces and its end", {u"abcdefgh\r\nx"}, {u"abcd", u"efgh"}, u"x"},
      {"its CR LF split between arrivals", {u"abcd\r", u"\n"}, {u"abcd"}, u""},
      {"a CR that is no line end", {u"abcd\r", u"x"}, {u"abcd"}, u"\rx"},
      {"a pair at the piece's end", {u"abc\U0001F600d"}, {u"abc"}, u"\U0001F600d"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    LineAssembler a(4);
    std::vector<String> lines;
    for (const String& f : c.feeds) {
      for (String& l : a.feed(f)) lines.push_back(std::move(l));
    }
    EXPECT_EQ(lines, c.lines);
    EXPECT_EQ(a.take_partial(), c.partial);
  }
}

TEST(Screen, EachLineHasTheTimeAMarkAndColourOnlyWhenAsked) {
  std::vector<std::string> lines;
  Screen plain(
      false, [] { return "12:00:01"; }, [&](std::string l) { lines.push_back(l); });
  plain.show(Screen::Kind::Status, u"waitnig for response...");
  plain.show(Screen::Kind::Received, u"caf\u00e9 \U0001F600");
  plain.show(Screen::Kind::Sent, "hi");
  plain.show(Screen::Kind::Progress, "checking");
  plain.show(Screen::Kind::Problem, "broken");
  plain.show(Screen::Kind::Note, "connected");
  Screen coloured(
      true, [] { return "12:00:02"; }, [&](std::string l) { lines.push_back(l); });
  coloured.show(Screen::Kind::Problem, "broken");
  // The colour sequence encloses the time and the mark too, and the reset at the end keeps the
  // colour from running on into later output.
  EXPECT_THAT(lines, ElementsAre("12:00:01 -- waitnig for response...",
                                 "12:00:01 < caf\xC3\xA9 \xF0\x9F\x98\x80", "12:00:01 > hi",
                                 "12:00:01 .. checking", "12:00:01 !! broken",
                                 "12:00:01 ** connected", "\x1b[1;31m12:00:02 !! broken\x1b[0m"));
}

TEST(Screen, TextFromOutsideCannotReachTheTerminalAsControls) {
  // U+009B, two bytes in UTF-8, becomes one replacement just as the single-byte controls do. The
  // literals are split where a hex escape would otherwise swallow the next character, such as the
  // 1 or the d.
  EXPECT_EQ(printable("a\x1b[2Jb\tc\rd\x7f\xC2\x9B"
                      "1m\xC3\xA9",
                      kOnTerminal),
            "a\xEF\xBF\xBD[2Jb\tc\xEF\xBF\xBD"
            "d\xEF\xBF\xBD\xEF\xBF\xBD"
            "1m\xC3\xA9");
  // What reorders or hides the text around it: an override, isolates, a line separator, a
  // zero-width space, a byte order mark.
  std::vector<std::string> lines;
  Screen screen(
      false, [] { return "12:00:00"; }, [&](std::string l) { lines.push_back(l); });
  screen.show(Screen::Kind::Received, u"a\u202Eb\u2066c\u2069d\u2028e\u200Bf\uFEFFg");
  EXPECT_THAT(lines, ElementsAre("12:00:00 < a\xEF\xBF\xBD"
                                 "b\xEF\xBF\xBD"
                                 "c\xEF\xBF\xBD"
                                 "d\xEF\xBF\xBD"
                                 "e\xEF\xBF\xBD"
                                 "f\xEF\xBF\xBD"
                                 "g"));
}

// An empty NO_COLOR counts as unset, and an unset terminal type does not rule colours out.
TEST(Screen, ColoursOnlyOnATerminalAndNotWithNoColor) {
  EXPECT_TRUE(colour_wanted(true, nullptr, "xterm"));
  EXPECT_TRUE(colour_wanted(true, "", nullptr));
  EXPECT_FALSE(colour_wanted(false, nullptr, "xterm"));
  EXPECT_FALSE(colour_wanted(true, "1", "xterm"));
  EXPECT_FALSE(colour_wanted(true, nullptr, "dumb"));
}

}  // namespace
}  // namespace plx::chat
