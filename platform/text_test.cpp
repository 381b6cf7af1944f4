/*
 * Checks UTF-8 and UTF-16 conversion against literal tables, and then checks the block, sink and
 * stream forms against the plain ones. Two constant tables, one of well-formed and one of
 * ill-formed cases, feed the tests, which set each case alone, between runs of ASCII, or cut into
 * pieces. Where a test builds its expected value with from_utf8 or to_utf8, it leans on the tests
 * that hold those functions to the literals. The tests share no mutable state: each makes its own
 * decoder, encoder or sink, so they can run in any order.
 */
#include "platform/text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace plx {
namespace {

using namespace std::string_literals;
using namespace std::string_view_literals;

// One case: units beside bytes. Which way it may be read depends on the table: well-formed cases
// hold both ways, ill-formed bytes only from utf8 to text, and unpaired surrogates only from text
// to utf8, since U+FFFD does not turn back into what it replaced. The strings carry their length,
// so a case can contain a NUL if its literal has the s suffix.
struct Encoded {
  std::string name;
  String text;
  std::string utf8;
};

// Well-formed text and its UTF-8, covering the edges of each sequence length.
const std::vector<Encoded> kWellFormed = {
    {"empty", u"", ""},
    {"ASCII with a NUL", u"a\0b"s, "a\0b"s},
    {"last one-byte", u"\u007F", "\x7F"},
    {"first two-byte", u"\u0080", "\xC2\x80"},
    {"two-byte letter", u"\u00E9", "\xC3\xA9"},
    {"last two-byte", u"\u07FF", "\xDF\xBF"},
    {"first three-byte", u"\u0800", "\xE0\xA0\x80"},
    {"euro sign", u"\u20AC", "\xE2\x82\xAC"},
    {"last before the surrogates", u"\uD7FF", "\xED\x9F\xBF"},
    {"first after the surrogates", u"\uE000", "\xEE\x80\x80"},
    {"replacement character itself", u"\uFFFD", "\xEF\xBF\xBD"},
    {"last three-byte", u"\uFFFF", "\xEF\xBF\xBF"},
    {"first supplementary", u"\U00010000", "\xF0\x90\x80\x80"},
    {"musical symbol", u"\U0001D11E", "\xF0\x9D\x84\x9E"},
    {"last code point", u"\U0010FFFF", "\xF4\x8F\xBF\xBF"},
    {"mixed", u"h\u00E9\u20AC\U0001F600!", "h\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80!"},
};

// The size is held against the table rather than against to_utf8, so the two functions cannot
// agree on a shared mistake.
TEST(TextTest, WellFormedTextRoundTrips) {
  for (const Encoded& c : kWellFormed) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(to_utf8(c.text), c.utf8);
    EXPECT_EQ(utf8_size(c.text), c.utf8.size());
    EXPECT_EQ(from_utf8(c.utf8), c.text);
  }
}

// Text is converted many ASCII units at a time: every case again between runs of ASCII of
// lengths around the block sizes, and onto text already there.
TEST(TextTest, ConversionIsTheSameWithinAndAcrossRunsOfASCII) {
  // The letters cycle instead of repeating one, so a block written twice, dropped or out of order
  // changes the result.
  const auto ascii = [](std::size_t n) {
    std::string run;
    for (std::size_t i = 0; i < n; ++i) run += static_cast<char>('A' + i % 26);
    return run;
  };
  // Lengths at, just below and just above 8, 16 and 32 put the case at the start, at the end and
  // across the edge of a block; 100 lets several blocks pass first.
  const std::vector<std::size_t> lengths = {0, 1, 7, 8, 15, 16, 17, 31, 32, 33, 100};
  for (const Encoded& c : kWellFormed) {
    for (std::size_t before : lengths) {
      // With 0 after it the case ends the input, with 5 a short tail follows, and with 40 there is
      // room for whole blocks to resume after the case.
      for (std::size_t after : {std::size_t{0}, std::size_t{5}, std::size_t{40}}) {
        SCOPED_TRACE(testing::Message()
                     << c.name << ", " << before << " before, " << after << " after");
        const std::string utf8 = ascii(before) + c.utf8 + ascii(after);
        const String text = from_utf8(ascii(before)) + c.text + from_utf8(ascii(after));
        EXPECT_EQ(to_utf8(text), utf8);
        EXPECT_EQ(from_utf8(utf8), text);
        // The prefix shows that appending leaves what the string already held; the decoder below
        // gets the same check.
        std::string onto = "kept";
        append_utf8(onto, text);
        EXPECT_EQ(onto, "kept" + utf8);
        Utf8StreamDecoder decoder;
        String decoded = u"kept";
        decoder.decode(utf8, decoded);
        EXPECT_EQ(decoded, u"kept" + text);
      }
    }
  }
  // Text needing far more bytes than units, where the room for ASCII runs out at once.
  const String wide(1000, u'\u4E2D');
  // 1001 units become 3001 bytes: one for the letter and three for each of the 1000 characters. An
  // encoder that sized its output by the number of units would fall short.
  std::string expected;
  for (int i = 0; i < 1000; ++i) expected += "\xE4\xB8\xAD";
  EXPECT_EQ(to_utf8(u"a" + wide), "a" + expected);
}

// Runs of characters of one length are converted in blocks. A run of each kind, with something
// else at every position in it, converts as its parts do one character at a time (texts this
// short, alone, are converted that way).
TEST(TextTest, RunsOfOneLengthConvertAsTheirPartsWithAnythingAnywhereInThem) {
  // The first and last character of the two-, three- and four-byte ranges, both neighbours of the
  // surrogate gap, and ordinary characters in between. None starts with a continuation byte or a
  // low surrogate, nor ends with a high one, so a run cannot complete a broken piece set beside
  // it.
  const std::vector<String> run_of = {u"\u0080",     u"\u00E9",     u"\u07FF",    u"\u0800",
                                      u"\u4E2D",     u"\uD7FF",     u"\uE000",    u"\uFFFF",
                                      u"\U00010000", u"\U0001F600", u"\U0010FFFF"};
  // Well-formed characters of other lengths come first, then overlong forms, encoded surrogates,
  // values above U+10FFFF, stray bytes and cut sequences. Each has to stop a block step without
  // changing the characters around it.
  const std::vector<std::string> bytes_between = {"A",
                                                  "\xC2\x80",
                                                  "\xDF\xBF",
                                                  "\xE0\xA0\x80",
                                                  "\xED\x9F\xBF",
                                                  "\xEF\xBF\xBF",
                                                  "\xF0\x90\x80\x80",
                                                  "\xF4\x8F\xBF\xBF",
                                                  "\xC0\xAF",
                                                  "\xC1\xBF",
                                                  "\xE0\x80\xAF",
                                                  "\xE0\x9F\xBF",
                                                  "\xED\xA0\x80",
                                                  "\xED\xBF\xBF",
                                                  "\xF0\x8F\xBF\xBF",
                                                  "\xF4\x90\x80\x80",
                                                  "\xF5\x80\x80\x80",
                                                  "\x80",
                                                  "\xFF",
                                                  "\xE2\x82",
                                                  "\xF0\x9F\x98"};
  const std::vector<String> units_between = {
      u"A",      u"\u0080", u"\u07FF", u"\u0800", u"\uD7FF",     u"\uE000",      u"\uFFFD",
      u"\xD800", u"\xDBFF", u"\xDC00", u"\xDFFF", u"\U0010FFFF", u"\xDC00\xD800"};
  // Long enough for more than one step of the widest loops: 40 three-byte characters are 120 bytes
  // against 24 a step, and 40 units are two steps of 16 with 8 left for the narrower loop.
  constexpr std::size_t kRun = 40;
  // Serves both byte and unit strings. The reference and const are stripped from the type of the
  // argument, as otherwise the result would be a const reference that cannot be built up.
  const auto times = [](const auto& piece, std::size_t n) {
    std::remove_cvref_t<decltype(piece)> all;
    for (std::size_t i = 0; i < n; ++i) all += piece;
    return all;
  };
  for (const String& ch : run_of) {
    const std::string ch_utf8 = to_utf8(ch);
    // The bound is inclusive: at 0 the odd piece comes before the whole run and at 40 after it,
    // where a cut sequence is cut by the end of the input.
    for (std::size_t at = 0; at <= kRun; ++at) {
      for (const std::string& between : bytes_between) {
        SCOPED_TRACE(testing::Message()
                     << "run of " << ch_utf8 << ", bytes " << between << " at " << at);
        const std::string bytes = times(ch_utf8, at) + between + times(ch_utf8, kRun - at);
        EXPECT_TRUE(from_utf8(bytes) == times(ch, at) + from_utf8(between) + times(ch, kRun - at));
      }
      for (const String& between : units_between) {
        SCOPED_TRACE(testing::Message()
                     << "run of " << ch_utf8 << ", units " << to_utf8(between) << " at " << at);
        const String text = times(ch, at) + between + times(ch, kRun - at);
        EXPECT_EQ(to_utf8(text), times(ch_utf8, at) + to_utf8(between) + times(ch_utf8, kRun - at));
      }
    }
  }
}

// A sink that offers exactly `size` bytes each time and keeps each room's bytes apart.
class TightSink final : public Utf8Sink {
 public:
  explicit TightSink(std::size_t size) : room_(size) {}
  // Hands out the same buffer each time, so bytes not committed before the next call are
  // overwritten. The request has to fit, which holds for sizes from kLeastRoom up as long as the
  // encoder asks for no more than that.
  std::span<char> room(std::size_t at_least) override {
    EXPECT_LE(at_least, room_.size());
    return room_;
  }
  void commit(std::size_t bytes) override {
    EXPECT_LE(bytes, room_.size());
    // Copies the bytes out now, since the next room reuses the buffer.
    pieces.emplace_back(room_.data(), bytes);
  }
  // One entry a commit, in order; the boundaries between rooms stay visible to the test.
  std::vector<std::string> pieces;

 private:
  std::vector<char> room_;
};

// Runs of every length of character, long enough for the vector steps, written into rooms of
// every small size: each room holds whole characters, and together they are the whole text.
TEST(TextTest, EncodingIntoSmallRoomsWritesWholeCharactersThatJoinToTheWhole) {
  const String pieces[] = {u"a", u"\u00E9", u"\u4E2D", u"\U0001F600"};
  String text;
  // Runs of 1 to 19 characters, with the kind chosen by i. The indexes go 0, 3, 2, 1, then 1, 0,
  // 3, 2: the order shifts by one after every four runs, so lengths and kinds meet in many
  // combinations. Where a kind repeats, two runs join, as the 4 and 5 two-byte characters at i = 3
  // and 4 make nine.
  for (std::size_t i = 0; i < 64; ++i) {
    for (std::size_t n = 0; n < 1 + i % 19; ++n) text += pieces[(i * 3 + i / 4) % 4];
  }
  const std::string whole = to_utf8(text);
  // The smallest size holds a single four-byte character, so there the encoder has to ask again
  // after each one.
  for (std::size_t size = Utf8Sink::kLeastRoom; size <= 40; ++size) {
    SCOPED_TRACE("rooms of " + std::to_string(size) + " bytes");
    TightSink sink(size);
    append_utf8(sink, text);
    std::string joined;
    for (const std::string& piece : sink.pieces) {
      EXPECT_FALSE(piece.empty());
      // Each room is decoded by itself, so a character split between two rooms would show as
      // U+FFFD in both. The source text holds no U+FFFD of its own.
      EXPECT_TRUE(from_utf8(piece).find(u'\uFFFD') == String::npos) << "a character was cut";
      joined += piece;
    }
    EXPECT_TRUE(joined == whole);
  }
}

// Long texts are converted a few thousand units or bytes at a time: a character, a broken one
// or an unpaired surrogate at every position around the first 4 KiB converts as it does alone,
// and a character cut off by the end of a long arrival waits for the next.
TEST(TextTest, LongTextsConvertAsTheirPartsAtEveryPointAroundFourKiB) {
  struct Piece {
    const char* name;
    String text;
    std::string utf8;
  };
  // The two broken entries are followed by ASCII when used, so the cut sequence is ended by an x
  // and not by the end of the input.
  const std::vector<Piece> decoded = {
      {"two-byte", u"\u00E9", "\xC3\xA9"},
      {"three-byte", u"\u4E2D", "\xE4\xB8\xAD"},
      {"four-byte", u"\U0001F600", "\xF0\x9F\x98\x80"},
      {"cut three-byte", u"\uFFFD", "\xE2\x82"},
      {"stray continuation byte", u"\uFFFD", "\x80"},
  };
  const std::vector<Piece> encoded = {
      {"two-byte", u"\u00E9", "\xC3\xA9"},
      {"three-byte", u"\u4E2D", "\xE4\xB8\xAD"},
      {"surrogate pair", u"\U0001F600", "\xF0\x9F\x98\x80"},
      {"unpaired high surrogate", u"\xD800", "\xEF\xBF\xBD"},
      {"unpaired low surrogate", u"\xDC00", "\xEF\xBF\xBD"},
  };
  // ASCII takes one byte and one unit a character, so the same count puts a piece at the same
  // position in both forms.
  const auto ascii = [](std::size_t n) { return std::string(n, 'x'); };
  const auto units = [](std::size_t n) { return String(n, u'x'); };
  // Covers pieces that end before 4096, cross it and start after it. A four-byte character crosses
  // when it starts at 4093, 4094 or 4095; a surrogate pair only when it starts at 4095.
  for (std::size_t at = 4088; at <= 4100; ++at) {
    for (const Piece& p : decoded) {
      SCOPED_TRACE(testing::Message() << "decoding " << p.name << " at " << at);
      EXPECT_TRUE(from_utf8(ascii(at) + p.utf8 + ascii(50)) == units(at) + p.text + units(50));
    }
    for (const Piece& p : encoded) {
      SCOPED_TRACE(testing::Message() << "encoding " << p.name << " at " << at);
      EXPECT_EQ(to_utf8(units(at) + p.text + units(50)), ascii(at) + p.utf8 + ascii(50));
    }
    SCOPED_TRACE(testing::Message() << "a character cut off by the end at " << at);
    Utf8StreamDecoder decoder;
    String out;
    // The three bytes at the end could still become a character, so the output stops at the ASCII
    // and the next call supplies the fourth byte.
    decoder.decode(ascii(at) + "\xF0\x9F\x98", out);
    EXPECT_TRUE(out == units(at));
    decoder.decode("\x80", out);
    EXPECT_TRUE(out == units(at) + u"\U0001F600");
  }
}

TEST(TextTest, UnpairedSurrogatesEncodeAsReplacement) {
  // The literals are split because a hex escape takes every hex digit that follows: the b would
  // become part of the number. In the last case the first high surrogate is replaced, but the
  // second must stay free to pair with the low one after it, giving U+1D11E.
  const std::vector<Encoded> cases = {
      {"lone high",
       u"a\xD800"
       "b",
       "a\xEF\xBF\xBD"
       "b"},
      {"lone low",
       u"a\xDC00"
       "b",
       "a\xEF\xBF\xBD"
       "b"},
      {"high at the end", u"a\xDBFF", "a\xEF\xBF\xBD"},
      {"low before high", u"\xDC00\xD800", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"high before a pair", u"\xD800\xD834\xDD1E", "\xEF\xBF\xBD\xF0\x9D\x84\x9E"},
  };
  for (const Encoded& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(to_utf8(c.text), c.utf8);
    EXPECT_EQ(utf8_size(c.text), c.utf8.size());
  }
}

// Ill-formed UTF-8 and its decoding: one U+FFFD for each maximal invalid subpart.
const std::vector<Encoded> kIllFormed = {
    {"lone continuation",
     u"a\uFFFD"
     "b",
     "a\x80"
     "b"},
    {"two continuations", u"\uFFFD\uFFFD", "\x80\xBF"},
    {"C0 overlong", u"\uFFFD\uFFFD", "\xC0\xAF"},
    {"C1 overlong", u"\uFFFD\uFFFD", "\xC1\xBF"},
    {"E0 overlong", u"\uFFFD\uFFFD\uFFFD", "\xE0\x80\xAF"},
    {"F0 overlong", u"\uFFFD\uFFFD\uFFFD\uFFFD", "\xF0\x8F\xBF\xBF"},
    {"encoded high surrogate", u"\uFFFD\uFFFD\uFFFD", "\xED\xA0\x80"},
    {"encoded low surrogate", u"\uFFFD\uFFFD\uFFFD", "\xED\xBF\xBF"},
    {"above U+10FFFF", u"\uFFFD\uFFFD\uFFFD\uFFFD", "\xF4\x90\x80\x80"},
    {"F5 lead", u"\uFFFD\uFFFD\uFFFD\uFFFD", "\xF5\x80\x80\x80"},
    {"FF byte", u"\uFFFDa",
     "\xFF"
     "a"},
    {"two-byte cut by the end", u"a\uFFFD", "a\xC3"},
    {"three-byte cut by the end", u"\uFFFD", "\xE2\x82"},
    {"four-byte cut by the end", u"\uFFFD", "\xF0\x9F\x98"},
    {"three-byte cut by ASCII", u"\uFFFDA",
     "\xE2\x82"
     "A"},
    {"two-byte cut by a new lead", u"\uFFFD\u00A9", "\xC2\xC2\xA9"},
    {"four-byte cut by a four-byte", u"\uFFFD\U0001F600", "\xF0\x9F\xF0\x9F\x98\x80"},
    {"mixed, as in the Unicode standard's example",
     u"a\uFFFD\uFFFD\uFFFD"
     "b\uFFFD"
     "c\uFFFD\uFFFD"
     "d",
     "a\xF1\x80\x80\xE1\x80\xC2"
     "b\x80"
     "c\x80\xBF"
     "d"},
};

// utf8_character_at agrees with from_utf8: it walks well-formed text to its end, one code
// point a step, and stops at the first byte of anything ill-formed.
TEST(TextTest, OneCharacterAtATimeWalksWellFormedTextAndStopsAtAnythingElse) {
  // Returns the code points read and the index where reading stopped. On a failure the index stays
  // at the first byte of the bad sequence, because it only moves past a character that was
  // accepted.
  const auto walk = [](std::string_view text) {
    std::u32string codes;
    std::size_t i = 0;
    while (i < text.size()) {
      const std::optional<Utf8Character> c = utf8_character_at(text, i);
      if (!c) break;
      codes += c->code;
      i += c->length;
    }
    return std::pair{codes, i};
  };
  for (const Encoded& c : kWellFormed) {
    SCOPED_TRACE(c.name);
    const auto [codes, end] = walk(c.utf8);
    EXPECT_EQ(end, c.utf8.size());
    // A surrogate pair is two units but one code point, so the low surrogates are subtracted: the
    // mixed case has 6 units, one of them low, and so 5 code points.
    EXPECT_EQ(codes.size(), std::u16string_view(c.text).size() -
                                std::count_if(c.text.begin(), c.text.end(), [](char16_t u) {
                                  return u >= 0xDC00 && u <= 0xDFFF;
                                }));
  }
  for (const Encoded& c : kIllFormed) {
    SCOPED_TRACE(c.name);
    // Strictly less even when the bad sequence is last: for a C3 the walk stops at 1 of 2 bytes.
    EXPECT_LT(walk(c.utf8).second, c.utf8.size());
  }
}

TEST(TextTest, IllFormedBytesDecodeAsReplacement) {
  // One more than 32, so that whole blocks go before the case and it starts off a block boundary.
  // The q after a cut sequence does not continue it, so the number of replacements stays as in the
  // table.
  const std::string run(33, 'q');
  for (const Encoded& c : kIllFormed) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(from_utf8(c.utf8), c.text);
    EXPECT_EQ(from_utf8(run + c.utf8 + run), from_utf8(run) + c.text + from_utf8(run))
        << "between runs of ASCII";
  }
}

TEST(TextTest, StreamDecoderCompletesACharacterCutAtAnyPoint) {
  for (std::string_view ch : {"\xC3\xA9"sv, "\xE2\x82\xAC"sv, "\xF0\x9F\x98\x80"sv}) {
    const String expected = from_utf8(ch);
    // Starts at 1 and stops before the full length, so both parts hold at least one byte of the
    // character.
    for (std::size_t cut = 1; cut < ch.size(); ++cut) {
      SCOPED_TRACE(testing::Message() << ch.size() << "-byte character cut after " << cut);
      Utf8StreamDecoder decoder;
      EXPECT_EQ(decoder.decode(std::string("x") + std::string(ch.substr(0, cut))), u"x");
      EXPECT_EQ(decoder.pending(), ch.substr(0, cut));
      EXPECT_EQ(decoder.decode(std::string(ch.substr(cut)) + "y"), expected + u"y");
      EXPECT_EQ(decoder.pending(), "");
    }
  }
  // A four-byte character arriving one byte at a time.
  Utf8StreamDecoder decoder;
  // Each call joins its byte to those kept, finds the sequence still incomplete and gives nothing;
  // only the fourth byte releases the character.
  EXPECT_EQ(decoder.decode("\xF0"), u"");
  EXPECT_EQ(decoder.decode("\x9F"), u"");
  EXPECT_EQ(decoder.decode("\x98"), u"");
  EXPECT_EQ(decoder.pending(), "\xF0\x9F\x98");
  EXPECT_EQ(decoder.decode("\x80"), u"\U0001F600");
  EXPECT_EQ(decoder.pending(), "");
}

TEST(TextTest, StreamDecoderNeverHoldsBackAnInvalidSequence) {
  // The second byte already rules out a character: after E0 it has to be A0 to BF, after ED 80 to
  // 9F, after F4 80 to 8F. Waiting would be pointless, so E0 80 gives two replacements at once,
  // one for the lead and one for the stray byte.
  const std::vector<Encoded> cases = {
      {"invalid lead", u"\uFFFD", "\xC0"},
      {"E0 with an overlong second byte", u"\uFFFD\uFFFD", "\xE0\x80"},
      {"start of a surrogate", u"\uFFFD\uFFFD", "\xED\xA0"},
      {"start of a code point above U+10FFFF", u"\uFFFD\uFFFD", "\xF4\x90"},
      {"start broken by ASCII", u"\uFFFD(", "\xE2("},
  };
  for (const Encoded& c : cases) {
    SCOPED_TRACE(c.name);
    Utf8StreamDecoder decoder;
    EXPECT_EQ(decoder.decode(c.utf8), c.text);
    EXPECT_EQ(decoder.pending(), "");
  }
  // A kept start that the next piece does not continue is one maximal invalid subpart.
  Utf8StreamDecoder decoder;
  // Both kept bytes are a valid start, so they count as one subpart and give one U+FFFD, not two,
  // once the b shows that no more will come.
  EXPECT_EQ(decoder.decode("a\xF0\x9F"), u"a");
  EXPECT_EQ(decoder.decode("b"),
            u"\uFFFD"
            "b");
  EXPECT_EQ(decoder.pending(), "");
}

// Decoding in pieces gives what decoding the whole gives, wherever the pieces are cut, once the
// bytes still kept at the end are decoded as a final piece.
TEST(TextTest, StreamDecoderAgreesWithWholeDecodingForEveryCut) {
  std::vector<Encoded> all = kWellFormed;
  all.insert(all.end(), kIllFormed.begin(), kIllFormed.end());
  const auto decode_pieces = [](const std::vector<std::string_view>& pieces) {
    Utf8StreamDecoder decoder;
    String out;
    for (std::string_view piece : pieces) {
      out += decoder.decode(piece);
      EXPECT_LE(decoder.pending().size(), 3u);
    }
    // The decoder has no call that ends the stream; what it still keeps is decoded on its own,
    // where a cut sequence becomes U+FFFD as it does at the end of whole input.
    return out + from_utf8(decoder.pending());
  };
  for (const Encoded& c : all) {
    SCOPED_TRACE(c.name);
    const std::string_view bytes = c.utf8;
    const String whole = from_utf8(bytes);
    for (std::size_t i = 0; i <= bytes.size(); ++i) {
      // Starting j at i includes an empty middle piece, and the outer bounds include empty first
      // and last ones, so an empty piece must not disturb what is kept. Four bytes give 15 ways to
      // cut.
      for (std::size_t j = i; j <= bytes.size(); ++j) {
        SCOPED_TRACE(testing::Message() << "cut at " << i << " and " << j);
        EXPECT_EQ(decode_pieces({bytes.substr(0, i), bytes.substr(i, j - i), bytes.substr(j)}),
                  whole);
      }
    }
    // Three pieces still let some bytes arrive together; here a sequence has to be built entirely
    // from kept bytes.
    std::vector<std::string_view> single_bytes;
    for (std::size_t i = 0; i < bytes.size(); ++i) single_bytes.push_back(bytes.substr(i, 1));
    EXPECT_EQ(decode_pieces(single_bytes), whole) << "byte by byte";
  }
}

// Every case of both tables in one stream, apart by runs of ASCII long enough for the block
// conversion, cut into two pieces at every point.
TEST(TextTest, StreamDecoderAgreesWithWholeDecodingAtEverySplitOfALongStream) {
  std::string bytes;
  String expected;
  std::vector<Encoded> all = kWellFormed;
  all.insert(all.end(), kIllFormed.begin(), kIllFormed.end());
  for (const Encoded& c : all) {
    // The 20 letters and digits also end any sequence the case left cut, so cases do not run
    // together and nothing is pending after the last one.
    bytes += c.utf8 + "0123456789abcdefghij";
    expected += c.text + u"0123456789abcdefghij";
  }
  // Stops the test here if whole decoding already differs, instead of failing again at each cut
  // below.
  ASSERT_EQ(from_utf8(bytes), expected);
  const std::string_view view = bytes;
  for (std::size_t cut = 0; cut <= bytes.size(); ++cut) {
    SCOPED_TRACE(testing::Message() << "cut at " << cut);
    Utf8StreamDecoder decoder;
    String out;
    decoder.decode(view.substr(0, cut), out);
    decoder.decode(view.substr(cut), out);
    EXPECT_EQ(decoder.pending(), "");
    EXPECT_TRUE(out == expected);
  }
}

TEST(TextTest, StreamEncoderKeepsAHighSurrogateForTheNextPiece) {
  struct Case {
    std::string name;
    std::vector<String> pieces;
    // What has been written once all pieces are in, before the stream is ended.
    std::string before_finish;
    // Whether a high surrogate is still kept at that point, so that finish has one more U+FFFD to
    // write.
    bool pending;
  };
  // A second high surrogate shows that the first cannot be paired: the first is replaced at once
  // and the second takes its place as the kept one. An empty piece decides nothing, so the kept
  // one stays.
  const std::vector<Case> cases = {
      {"pair split", {u"a\xD83D", u"\xDE00"}, "a\xF0\x9F\x98\x80", false},
      {"high kept over an empty piece", {u"\xD83D", u""}, "", true},
      {"high, then no low",
       {u"\xD83D", u"b"},
       "\xEF\xBF\xBD"
       "b",
       false},
      {"high, then a high", {u"\xD83D", u"\xD83D"}, "\xEF\xBF\xBD", true},
      {"low alone", {u"\xDE00"}, "\xEF\xBF\xBD", false},
      {"pair within a piece", {u"\xD83D\xDE00"}, "\xF0\x9F\x98\x80", false},
      {"pair split, next pair split",
       {u"\xD83D", u"\xDE00\xD83D", u"\xDE01"},
       "\xF0\x9F\x98\x80\xF0\x9F\x98\x81",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Utf16StreamEncoder encoder;
    std::string out;
    for (const String& piece : c.pieces) encoder.encode(piece, out);
    EXPECT_EQ(out, c.before_finish);
    EXPECT_EQ(encoder.pending(), c.pending);
    encoder.finish(out);
    // Finish adds exactly one replacement if a surrogate was kept and nothing otherwise;
    // afterwards nothing is pending.
    EXPECT_EQ(out, c.before_finish + (c.pending ? "\xEF\xBF\xBD" : ""));
    EXPECT_FALSE(encoder.pending());
  }
}

// Encoding in two pieces, then finishing, gives what encoding the whole gives, wherever the cut.
TEST(TextTest, StreamEncoderAgreesWithWholeEncodingAtEverySplit) {
  String text;
  for (const Encoded& c : kWellFormed) text += c.text + u"0123456789abcdefghij";
  // Adds a high surrogate before a letter, a lone low one, a high one before a real pair, and a
  // high one at the very end. The last is written only by finish, so without that call the result
  // would be three bytes short of the whole.
  text += u"\xD800x\xDC00\xDBFF\xD834\xDD1E\xD800";
  const std::string whole = to_utf8(text);
  const std::u16string_view view = text;
  // At both ends of the range one piece is empty. With the cut at the full length, the empty
  // second piece arrives while the final high surrogate is kept and must leave it for finish.
  for (std::size_t cut = 0; cut <= text.size(); ++cut) {
    SCOPED_TRACE(testing::Message() << "cut at " << cut);
    Utf16StreamEncoder encoder;
    std::string out;
    encoder.encode(view.substr(0, cut), out);
    encoder.encode(view.substr(cut), out);
    encoder.finish(out);
    EXPECT_EQ(out, whole);
  }
}

}  // namespace
}  // namespace plx
