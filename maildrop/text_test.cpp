// The byte-level helpers: line splitting with a limit, dot-stuffing.
#include <gtest/gtest.h>

#include "maildrop/dot_stuffing.h"
#include "maildrop/line_buffer.h"

namespace plx::maildrop {
namespace {

// Appends one piece and takes out every line it completes. An unfinished line stays in the buffer
// for the next call.
std::vector<Line> split(LineBuffer& buffer, std::string_view bytes) {
  buffer.append(bytes);
  std::vector<Line> out;
  while (auto line = buffer.next()) out.push_back(*line);
  return out;
}

// A line always ends at LF; whether a CR came before it is only reported, so the caller decides
// what to accept. A CR inside a line stays in the text and sets bare_cr.
TEST(LineBufferTest, SplitsOnLfAndTellsHowEachLineEnded) {
  LineBuffer buffer(10);
  const auto lines = split(buffer, "one\r\ntwo\nth\rree\r\npart");
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0].text, "one");
  EXPECT_TRUE(lines[0].crlf);
  EXPECT_EQ(lines[1].text, "two");
  EXPECT_FALSE(lines[1].crlf);
  EXPECT_EQ(lines[2].text, "th\rree");
  EXPECT_TRUE(lines[2].bare_cr);
  const auto rest = split(buffer, "ial\r\n");
  ASSERT_EQ(rest.size(), 1u);
  EXPECT_EQ(rest[0].text, "partial");
}

// The limit of 4 leaves out the line end, so "abcd" passes and "abcde" does not. The 1001 octets
// of x come back as one empty line marked too_long, and "ok" after it is intact.
TEST(LineBufferTest, AnOverlongLineIsDroppedAsItComesAndReportedAtItsEnd) {
  LineBuffer buffer(4);
  EXPECT_TRUE(split(buffer, "abcd\r").empty());  // exactly the limit, CR still pending
  EXPECT_EQ(split(buffer, "\n")[0].text, "abcd");
  for (int i = 0; i < 100; ++i) EXPECT_TRUE(split(buffer, "xxxxxxxxxx").empty());
  const auto lines = split(buffer, "x\r\nok\r\n");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_TRUE(lines[0].too_long);
  EXPECT_TRUE(lines[0].text.empty());
  EXPECT_EQ(lines[1].text, "ok");
  EXPECT_FALSE(lines[1].too_long);
  EXPECT_TRUE(split(buffer, "abcde\r\n")[0].too_long);  // one past, all in one piece
}

// Drops both the whole lines still waiting and the unfinished "part", which would otherwise be
// joined to the front of "EHLO a".
TEST(LineBufferTest, ClearDropsWhatWasNotTaken) {
  LineBuffer buffer(100);
  split(buffer, "STARTTLS\r\nMAIL FROM:<x@y>\r\npart");
  buffer.clear();
  EXPECT_EQ(split(buffer, "EHLO a\r\n")[0].text, "EHLO a");
}

TEST(DotStuffingTest, TableOfMessages) {
  struct Case {
    const char* name;
    std::string message;
    std::string stuffed;
  };
  // A bare LF is written out as CR LF and the dot after it is doubled, since the receiver sees a
  // new line there. A missing final line end is added, or the closing dot would not stand alone.
  const Case cases[] = {
      {"empty", "", ".\r\n"},
      {"plain lines", "a\r\nb\r\n", "a\r\nb\r\n.\r\n"},
      {"dot lines", ".\r\n..x\r\n.a\r\n", "..\r\n...x\r\n..a\r\n.\r\n"},
      {"dot after a bare LF", "a\n.\r\n", "a\r\n..\r\n.\r\n"},
      {"no final line end", "a\r\n.b", "a\r\n..b\r\n.\r\n"},
      {"dot inside a line", "a.b\r\n", "a.b\r\n.\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string out;
    append_dot_stuffed(out, c.message);
    EXPECT_EQ(out, c.stuffed);
  }
}

// The head and its blank line are given in full and do not count towards the limit. A message
// without a blank line is all head and comes back unchanged.
TEST(DotStuffingTest, HeadAndLinesStopsAfterTheAskedBodyLines) {
  const std::string message = "A: 1\r\nB: 2\r\n\r\none\r\ntwo\r\nthree\r\n";
  EXPECT_EQ(head_and_lines(message, 0), "A: 1\r\nB: 2\r\n\r\n");
  EXPECT_EQ(head_and_lines(message, 2), "A: 1\r\nB: 2\r\n\r\none\r\ntwo\r\n");
  EXPECT_EQ(head_and_lines(message, 99), message);
  EXPECT_EQ(head_and_lines("A: 1\r\n", 3), "A: 1\r\n");
}

}  // namespace
}  // namespace plx::maildrop
