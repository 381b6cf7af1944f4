/*
 * Tests how IMAP responses are gathered from a byte stream, how the lists inside them are parsed,
 * and how text is quoted for a command. The reader tests feed bytes with add() and drain it
 * through read_all(), then look at the texts, the literals and fault(). The list test works on a
 * finished text and its literals, the same two parts that an ImapResponse holds. Each table entry
 * is run under SCOPED_TRACE, so a failure names its case.
 */
#include "mail/imap_response.h"

#include <gtest/gtest.h>

namespace plx {
namespace {

// Stops at the first empty answer, which means either that more bytes are needed or that the
// stream has failed; callers tell the two apart with fault().
std::vector<ImapResponse> read_all(ImapResponseReader& reader) {
  std::vector<ImapResponse> out;
  while (auto response = reader.next()) out.push_back(std::move(*response));
  return out;
}

TEST(ImapResponseReader, GathersLinesAndLiteralsSplitAnywhere) {
  const std::string stream =
      "* OK ready\r\n"
      "* 1 FETCH (UID 7 BODY[] {13}\r\nline\r\n{3}\r\n.\n FLAGS ())\r\n"
      "* 2 FETCH (BODY[] {0}\r\n)\r\n"
      "p1 OK done\n";
  // Pieces of one byte cut inside every CRLF, marker and literal, pieces of five cut at uneven
  // places, and the whole stream puts several responses into one add().
  for (std::size_t piece : {std::size_t{1}, std::size_t{5}, stream.size()}) {
    SCOPED_TRACE(piece);
    ImapResponseReader reader(1000);
    std::vector<ImapResponse> responses;
    for (std::size_t at = 0; at < stream.size(); at += piece) {
      reader.add(std::string_view(stream).substr(at, piece));
      for (auto& r : read_all(reader)) responses.push_back(std::move(r));
    }
    ASSERT_EQ(responses.size(), 4u);
    EXPECT_EQ(responses[0].text, "* OK ready");
    EXPECT_EQ(responses[1].text, "* 1 FETCH (UID 7 BODY[] {13} FLAGS ())");
    ASSERT_EQ(responses[1].literals.size(), 1u);
    // The 13 bytes are 6 for "line" with its CRLF, 5 for "{3}" with its CRLF and 2 for the dot and
    // LF. The "{3}" among them must not start another literal.
    EXPECT_EQ(responses[1].literals[0], "line\r\n{3}\r\n.\n") << "a literal is taken as bytes";
    EXPECT_EQ(responses[2].literals, std::vector<std::string>{""});
    EXPECT_EQ(responses[3].text, "p1 OK done");
    EXPECT_TRUE(reader.fault().empty());
  }
}

TEST(ImapResponseReader, EndsTheStreamPastItsLimits) {
  struct Case {
    const char* name;
    std::string stream;
    const char* fault;
  };
  // Every stream breaks one limit. In the last case each literal of 60 bytes is within the 100
  // given to the reader, but 60 + 60 = 120 is not.
  const Case kCases[] = {
      {"endless line", std::string(kMaxImapLine + 1, 'x'),
       "a line of the server's answer is longer than 8192 bytes"},
      {"long line", std::string(kMaxImapLine + 1, 'x') + "\r\n",
       "a line of the server's answer is longer than 8192 bytes"},
      {"large literal", "* 1 FETCH (BODY[] {101}\r\n",
       "the server's answer holds a literal of 101 bytes, over the limit of 100"},
      {"many literals",
       [] {
         std::string s = "* 1 FETCH (";
         // One literal more than kMaxImapLiterals allows.
         for (int i = 0; i < 17; ++i) s += "X {1}\r\nx";
         return s + ")\r\n";
       }(),
       "the server's answer holds more than 16 literals"},
      {"literals too large together",
       "* 1 FETCH (A {60}\r\n" + std::string(60, 'x') + " B {60}\r\n",
       "the server's answer holds literals of more than 100 bytes"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    ImapResponseReader reader(100);
    reader.add(c.stream);
    EXPECT_TRUE(read_all(reader).empty());
    EXPECT_EQ(reader.fault(), c.fault);
  }
}

TEST(ImapList, ParsesAtomsStringsLiteralsAndNestedLists) {
  const std::string text =
      R"(* 1 FETCH (UID 7 INTERNALDATE "20-Dec-2026 \"x\\" BODY[HEADER.FIELDS (DATE)] {3} FLAGS (\Seen (a)) X NIL))";
  const std::vector<std::string> literals{"abc"};
  std::size_t literal = 0;
  auto list = parse_imap_list(text, text.find('('), literals, &literal);
  ASSERT_TRUE(list);
  ASSERT_EQ(list->items.size(), 10u);
  EXPECT_EQ(list->items[3].text, "20-Dec-2026 \"x\\");
  EXPECT_EQ(list->items[3].kind, ImapValue::Kind::String);
  EXPECT_EQ(list->items[4].text, "BODY[HEADER.FIELDS (DATE)]");
  EXPECT_EQ(list->items[5].text, "abc");
  EXPECT_EQ(list->items[7].kind, ImapValue::Kind::List);
  EXPECT_EQ(list->items[7].items[1].items[0].text, "a");
  EXPECT_EQ(list->items[9].text, "NIL");
  EXPECT_EQ(literal, 1u);

  // In order: a list and a quoted string left open, a marker with no literal to take, balanced
  // lists nested too deeply, and a section without its closing bracket.
  for (const char* bad : {"(UID 7", "(A \"open)", "(A {3})", "((((((((((x))))))))))", "(A [x)"}) {
    SCOPED_TRACE(bad);
    std::size_t none = 0;
    EXPECT_FALSE(parse_imap_list(bad, 0, {}, &none));
  }
}

TEST(ImapQuoted, QuotesPrintableTextOnly) {
  EXPECT_EQ(imap_quoted("ann"), "\"ann\"");
  EXPECT_EQ(imap_quoted(R"(p"a\ss)"), R"("p\"a\\ss")");
  EXPECT_EQ(imap_quoted(""), "\"\"");
  EXPECT_EQ(imap_quoted("gr\xc3\xbc\xc3\x9f"), std::nullopt);
  EXPECT_EQ(imap_quoted("tab\t"), std::nullopt);
}

}  // namespace
}  // namespace plx
