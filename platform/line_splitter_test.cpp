/*
 * Checks that lines come out the same however the bytes are cut, and then each way of dealing with
 * a line over the limit. split() feeds an input in pieces and drains the splitter after each one,
 * so a line end or an overlong line can be met half arrived. The later tests call the splitter
 * directly, because there the order of calls is what matters.
 */
#include "platform/line_splitter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace plx {
namespace {

// A SplitLine with its text copied: split() goes on adding bytes, which invalidates the views,
// while it keeps earlier results.
struct Taken {
  std::string text;
  LineEnd end;
  bool bare_cr;
  bool operator==(const Taken&) const = default;
};

// GoogleTest finds this by argument-dependent lookup and uses it when a comparison fails.
void PrintTo(const Taken& t, std::ostream* os) {
  *os << '"' << t.text << '"' << (t.end == LineEnd::Crlf ? " CRLF" : " LF")
      << (t.bare_cr ? " bare CR" : "");
}

// Ends at an incomplete line and also at one over the limit, so an empty result does not mean that
// the splitter holds nothing.
std::vector<Taken> drain(LineSplitter& lines) {
  std::vector<Taken> out;
  while (auto line = lines.next())
    out.push_back({std::string(line->text), line->end, line->bare_cr});
  return out;
}

// Adds `input` in the pieces that `cuts` (ascending offsets) make, taking the lines after each.
std::vector<Taken> split(LineSplitter& lines, const std::string& input,
                         const std::vector<std::size_t>& cuts) {
  std::vector<Taken> out;
  std::size_t from = 0;
  // One round more than there are cuts: the last adds the rest of the input, or all of it when
  // there are no cuts.
  for (std::size_t i = 0; i <= cuts.size(); ++i) {
    const std::size_t to = i < cuts.size() ? cuts[i] : input.size();
    lines.add(std::string_view(input).substr(from, to - from));
    for (Taken& t : drain(lines)) out.push_back(std::move(t));
    from = to;
  }
  return out;
}

constexpr LineEnd kCrlf = LineEnd::Crlf;
constexpr LineEnd kLf = LineEnd::Lf;

TEST(LineSplitter, TheSameLinesWhereverTheBytesAreCut) {
  struct Case {
    const char* name;
    std::size_t limit;
    std::string input;
    std::vector<Taken> lines;
    bool overflowed;  // at the end
  };
  // With limit 5, "abcde\r" is not over, since the CR may start the line's end. A second CR makes
  // the first one content, the length becomes 6 and the line is over. With limit 0 empty lines
  // still pass, and the single x is too long.
  const Case cases[] = {
      {"CRLF and bare LF", 10, "one\r\ntwo\n", {{"one", kCrlf, false}, {"two", kLf, false}}, false},
      {"empty lines", 10, "\n\r\n", {{"", kLf, false}, {"", kCrlf, false}}, false},
      {"a CR inside a line", 10, "th\rree\r\n", {{"th\rree", kCrlf, true}}, false},
      {"a CR before the CRLF", 10, "a\r\r\n", {{"a\r", kCrlf, true}}, false},
      {"the tail waits for its end", 10, "ab\r\ncd\r", {{"ab", kCrlf, false}}, false},
      {"exactly the limit",
       5,
       "abcde\r\nfghij\n",
       {{"abcde", kCrlf, false}, {"fghij", kLf, false}},
       false},
      {"the limit and a CR that may start the end", 5, "abcde\r", {}, false},
      {"one past the limit, whole: the lines after it wait",
       5,
       "ab\nabcdef\r\nok\n",
       {{"ab", kLf, false}},
       true},
      {"one past the limit, still coming", 5, "ab\nabcdef", {{"ab", kLf, false}}, true},
      {"a CR that is not the end counts", 5, "abcde\r\r", {}, true},
      {"a limit of nothing", 0, "\r\n\nx", {{"", kCrlf, false}, {"", kLf, false}}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    {
      LineSplitter lines(c.limit);
      EXPECT_EQ(split(lines, c.input, {}), c.lines);
      EXPECT_EQ(lines.overflowed(), c.overflowed);
    }
    // The cuts at 0 and at the full size make an empty piece, which must change nothing.
    for (std::size_t cut = 0; cut <= c.input.size(); ++cut) {
      SCOPED_TRACE("cut at " + std::to_string(cut));
      LineSplitter lines(c.limit);
      EXPECT_EQ(split(lines, c.input, {cut}), c.lines);
      EXPECT_EQ(lines.overflowed(), c.overflowed);
    }
    // Offsets start at 1, so each piece is exactly one byte and every CRLF arrives split.
    std::vector<std::size_t> every_byte;
    for (std::size_t i = 1; i < c.input.size(); ++i) every_byte.push_back(i);
    LineSplitter lines(c.limit);
    EXPECT_EQ(split(lines, c.input, every_byte), c.lines);
    EXPECT_EQ(lines.overflowed(), c.overflowed);
  }
}

TEST(LineSplitter, ALongStreamInSmallPiecesComesOutWhole) {
  std::string input;
  std::vector<Taken> expected;
  for (int i = 0; i < 2000; ++i) {
    // Lengths run from 0 to 96, and every third line ends in CRLF, so the cuts 7 bytes apart fall
    // at changing places in the lines.
    const std::string text(static_cast<std::size_t>(i % 97), static_cast<char>('a' + i % 26));
    const bool crlf = i % 3 == 0;
    input += text + (crlf ? "\r\n" : "\n");
    expected.push_back({text, crlf ? kCrlf : kLf, false});
  }
  std::vector<std::size_t> cuts;
  for (std::size_t at = 7; at < input.size(); at += 7) cuts.push_back(at);
  // Above the longest line of 96 bytes, so the limit plays no part here.
  LineSplitter lines(100);
  EXPECT_EQ(split(lines, input, cuts), expected);
}

TEST(LineSplitter, LinesSplitAnywhereAndTheBound) {
  LineSplitter reader(5);
  reader.add("ab");
  EXPECT_FALSE(reader.next());
  reader.add("c\r\nde\nfghij\r");
  EXPECT_EQ(reader.next()->text, "abc");
  EXPECT_EQ(reader.next()->text, "de");
  // The LF of "fghij" has not come, so its CR cannot be judged yet.
  EXPECT_FALSE(reader.next());
  EXPECT_FALSE(reader.overflowed());  // five bytes and a CR so far
  // Makes the waiting CR part of the end; the line is then 5 bytes long, exactly the limit.
  reader.add("\n");
  EXPECT_EQ(reader.next()->text, "fghij");
  reader.add("123456");
  EXPECT_FALSE(reader.next());
  EXPECT_TRUE(reader.overflowed());
}

TEST(LineSplitter, TextsStayValidUntilMoreBytesCome) {
  LineSplitter lines(10);
  lines.add("one\ntwo\n");
  // Both lines are taken before either is read, as next() must leave the earlier view intact.
  const auto first = lines.next();
  const auto second = lines.next();
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->text, "one");
  EXPECT_EQ(second->text, "two");
}

TEST(LineSplitter, AnOverlongLineTakenInPieces) {
  LineSplitter lines(3);
  lines.add("abcdefg");
  ASSERT_TRUE(lines.overflowed());
  EXPECT_EQ(lines.take_piece(), "abc");
  ASSERT_TRUE(lines.overflowed());
  EXPECT_EQ(lines.take_piece(), "def");
  // Only "g" is left, within the limit of 3. It stays at the front and becomes "gh" with the bytes
  // added next.
  EXPECT_FALSE(lines.overflowed());
  lines.add("h\r\nok\n");
  EXPECT_EQ(drain(lines), (std::vector<Taken>{{"gh", kCrlf, false}, {"ok", kLf, false}}));
}

TEST(LineSplitter, AnOverlongLineDroppedAsItComesKeepsTheCrOfItsEnd) {
  LineSplitter lines(2);
  lines.add("abcd\r");
  ASSERT_TRUE(lines.overflowed());
  EXPECT_EQ(lines.drop_line(), std::nullopt);  // still coming
  // The four letters are gone, and the CR that stayed counts as length 0.
  EXPECT_FALSE(lines.overflowed());
  // The LF completes the CRLF of the dropped line, which therefore still comes out, as an empty
  // line.
  lines.add("\nabcdef\nok\n");
  EXPECT_EQ(lines.next()->end, kCrlf);  // what is left of the first: its end
  ASSERT_TRUE(lines.overflowed());
  EXPECT_EQ(lines.drop_line(), kLf);  // whole, with its end
  EXPECT_EQ(drain(lines), (std::vector<Taken>{{"ok", kLf, false}}));
}

TEST(LineSplitter, TheLastLineOfAnInputThatEnded) {
  struct Case {
    const char* name;
    std::string input;
    std::optional<std::string> last;
  };
  // A CR alone gives an empty text, not nothing, because something did come after the last end.
  const Case cases[] = {
      {"nothing after the last end", "a\n", std::nullopt},
      {"nothing at all", "", std::nullopt},
      {"a tail", "a\nbc", "bc"},
      {"a tail with a CR", "a\nbc\r", "bc"},
      {"a CR alone", "a\n\r", ""},
      {"over the limit", "a\nabcdef", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LineSplitter lines(5);
    lines.add(c.input);
    // Takes the whole lines first, so that last() meets only the tail.
    drain(lines);
    const auto last = lines.last();
    EXPECT_EQ(last ? std::optional<std::string>(*last) : std::nullopt, c.last);
    if (last) {
      EXPECT_FALSE(lines.last());  // taken
    }
  }
}

TEST(LineSplitter, ANewLimitAppliesToTheLineAtTheFront) {
  LineSplitter lines(5);
  lines.add("abcdef");
  EXPECT_TRUE(lines.overflowed());
  // The limit is compared at each call, so the 6 bytes already held fit at once.
  lines.set_limit(10);
  EXPECT_FALSE(lines.overflowed());
  lines.add("\n");
  EXPECT_EQ(lines.next()->text, "abcdef");
}

TEST(LineSplitter, ClearDropsWhatWasNotTaken) {
  LineSplitter lines(100);
  lines.add("STARTTLS\r\nMAIL FROM:<x@y>\r\npart");
  EXPECT_EQ(lines.next()->text, "STARTTLS");
  // A whole line and an unfinished one are held at this point, and both must go.
  lines.clear();
  EXPECT_FALSE(lines.last());
  // Had "part" stayed in the buffer, it would now come out joined to this line.
  lines.add("EHLO a\r\n");
  EXPECT_EQ(drain(lines), (std::vector<Taken>{{"EHLO a", kCrlf, false}}));
}

}  // namespace
}  // namespace plx
