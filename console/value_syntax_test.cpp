/*
 * Checks the value notation in both directions without a session or control. Tables of named cases
 * cover reading, error texts, overflow and writing, and a final test writes values and reads them
 * back. Reading goes either through read_all, which demands that the whole text is consumed, or
 * directly through read_value where the stopping place or the error matters.
 */
#include "console/value_syntax.h"

#include <gtest/gtest.h>

#include "platform/error.h"

namespace plx::console {
namespace {

using T = Variant::Type;

Variant read_all(std::string_view text) {
  std::size_t pos = 0;
  Variant v = read_value(text, pos);
  // Without this check a reader that stopped early would pass unnoticed, as read_value itself
  // accepts a value followed by a delimiter.
  EXPECT_EQ(pos, text.size()) << text;
  return v;
}

TEST(ValueSyntax, ReadsEachKindWithItsType) {
  struct Case {
    const char* name;
    const char* text;
    Variant value;
  };
  const Case kCases[] = {
      {"text", R"("12")", u"12"},
      {"number", "12", std::int16_t{12}},
      {"negative", "-5", std::int16_t{-5}},
      {"plus sign", "+7", std::int16_t{7}},
      {"16-bit edge", "-32768", std::int16_t{-32768}},
      {"past 16 bits", "32768", std::int32_t{32768}},
      {"32-bit edge", "-2147483648", std::int32_t{-2147483647 - 1}},
      {"hex 16-bit pattern", "&HFFFF", std::int16_t{-1}},
      {"hex lower case", "&hff", std::int16_t{255}},
      {"hex five digits", "&H0FFFF", std::int32_t{65535}},
      {"system colour", "&H8000000D", static_cast<std::int32_t>(0x8000000D)},
      {"decimal", "2.5", 2.5f},
      {"decimal without integer part", ".5", 0.5f},
      {"exponent", "1e3", 1000.0f},
      {"negative exponent", "-2.5E-2", -0.025f},
      {"underflow reads as zero", "1e-999", 0.0f},
      {"true any case", "tRUE", Boolean::True},
      {"false", "False", Boolean::False},
      {"empty", "Empty", Variant()},
      {"empty text", R"("")", u""},
      {"escapes", R"("a\"b\\c\/d\b\f\n\r\t")", u"a\"b\\c/d\b\f\n\r\t"},
      {"unicode escape", R"("caf\u00e9")", u"caf\u00e9"},
      {"surrogate pair escape", R"("\ud83d\uDE00")", u"\U0001F600"},
      {"lone surrogate escape", R"("\uD800x")", String{u'\xD800', u'x'}},
      {"raw UTF-8", "\"caf\xC3\xA9 \xF0\x9F\x98\x80\"", u"caf\u00e9 \U0001F600"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const Variant v = read_all(c.text);
    // Compared separately because the type is part of the notation: &HFFFF must be a 16-bit -1 and
    // &H0FFFF a 32-bit 65535.
    EXPECT_EQ(v.type(), c.value.type());
    EXPECT_TRUE(v == c.value) << write_value(v);
  }
}

TEST(ValueSyntax, ReadsAFontAsANewObject) {
  const Variant v = read_all(R"(Font("Arial", 10.5, Bold, italic))");
  ASSERT_EQ(v.type(), T::Font);
  const FontRef f = v.to_font();
  EXPECT_EQ(f->name(), u"Arial");
  // 10.5 is exact in binary, so plain equality is enough.
  EXPECT_EQ(f->size(), 10.5);
  EXPECT_TRUE(f->bold());
  EXPECT_TRUE(f->italic());
  EXPECT_FALSE(f->underline());
  // The lower-case italic comes back in the fixed spelling.
  EXPECT_EQ(write_value(v), R"(Font("Arial", 10.5, Bold, Italic))");
  EXPECT_EQ(read_all("Nothing").to_font(), nullptr);
}

TEST(ValueSyntax, StopsAtADelimiterAndSkipsBlanksBefore) {
  std::size_t pos = 0;
  // The first value ends with pos at index 4, the comma, which the reader leaves for the caller to
  // step over. The second starts after a blank and ends at index 11; the comma inside its quotes
  // does not end it.
  const std::string_view line = "  12, \"a,b\")";
  EXPECT_TRUE(read_value(line, pos) == Variant(std::int16_t{12}));
  EXPECT_EQ(line[pos], ',');
  ++pos;
  EXPECT_TRUE(read_value(line, pos) == Variant(u"a,b"));
  EXPECT_EQ(line[pos], ')');
}

TEST(ValueSyntax, UnreadableValuesAreError5NamingWhatAndWhere) {
  struct Case {
    const char* name;
    const char* text;
    const char16_t* description;
  };
  // The columns show which place each error blames: the opening quote for unfinished text, the
  // backslash for a bad escape, and the start of the value for 12abc. Leading blanks count, so
  // maybe is at column 3, and Heavy begins at column 14 of its line.
  const Case kCases[] = {
      {"nothing", "", u"cannot read a value: the line ends at column 1"},
      {"unknown word", "  maybe", u"cannot read a value: maybe is none at column 3"},
      {"no closing quote", R"("abc)", u"cannot read the text: no closing quote at column 1"},
      {"backslash at end", R"("abc\)", u"cannot read the text: no closing quote at column 1"},
      {"bad escape", R"("a\x")", u"cannot read the escape \\x at column 3"},
      {"short unicode escape", R"("\u12")",
       u"cannot read the escape \\u: it needs four hex digits at column 2"},
      {"raw control character", "\"a\tb\"",
       u"cannot read the text: a control character must be escaped at column 3"},
      {"hex without digits", "&H", u"cannot read the hex number at column 1"},
      {"sign alone", "-", u"cannot read the number at column 1"},
      {"exponent without digits", "1e", u"cannot read the number's exponent at column 1"},
      {"number glued to letters", "12abc", u"cannot read the value at column 1"},
      {"text glued to text", R"("a""b")", u"cannot read the value at column 1"},
      {"font without size", R"(Font("A"))", u"cannot read the font: , after its name at column 9"},
      {"font with a bad flag", R"(Font("A", 8, Heavy))",
       u"cannot read the font's attribute (Bold, Italic, Underline or Strikethrough) at column 14"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    std::size_t pos = 0;
    try {
      read_value(c.text, pos);
      // Reached only if nothing was thrown; the failure is recorded and the loop goes on to the
      // next case.
      ADD_FAILURE() << "read";
    } catch (const Error& e) {
      EXPECT_EQ(e.number(), 5);
      EXPECT_EQ(e.description(), c.description);
    }
  }
}

TEST(ValueSyntax, NumbersBeyondTheirTypesOverflow) {
  // Each text passes a different limit: one step beyond 32 bits on either side, more than 64 bits,
  // nine hex digits, and two decimals too large for a Single.
  for (const char* text :
       {"2147483648", "-2147483649", "99999999999999999999", "&H123456789", "1e39", "-3.5e38"}) {
    SCOPED_TRACE(text);
    std::size_t pos = 0;
    try {
      read_value(text, pos);
      ADD_FAILURE() << "read";
    } catch (const Error& e) {
      EXPECT_EQ(e.number(), 6);
      EXPECT_EQ(e.description(), u"Overflow");
    }
  }
}

TEST(ValueSyntax, WritesEachKind) {
  struct Case {
    const char* name;
    Variant value;
    const char* text;
  };
  // U+00A0, U+2027 and U+202F stand directly beside escaped characters, so they catch a range that
  // is one too wide. The slash is written bare although the reader also accepts it escaped.
  const Case kCases[] = {
      {"empty", Variant(), "Empty"},
      {"16-bit", std::int16_t{-7}, "-7"},
      {"32-bit", static_cast<std::int32_t>(0x8000000D), "-2147483635"},
      {"single", 2.5f, "2.5"},
      {"single whole", 4215.0f, "4215"},
      {"true", Boolean::True, "True"},
      {"false", Boolean::False, "False"},
      {"number as text stays text", u"12", R"("12")"},
      {"what JSON requires and the unprintable characters are escaped",
       u"a\"b\\c/\n\r\t\b\f\x01\x7f\u0085\u009b\u202e\u2066\u2028\u200b\ufeff",
       R"("a\"b\\c/\n\r\t\b\f\u0001\u007F\u0085\u009B\u202E\u2066\u2028\u200B\uFEFF")"},
      {"the characters around them as UTF-8", u"\u00a0\u2027\u202f",
       "\"\xC2\xA0\xE2\x80\xA7\xE2\x80\xAF\""},
      {"non-ASCII as UTF-8", u"caf\u00e9 \u20ac \U0001F600",
       "\"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80\""},
      {"lone high surrogate", String{u'a', u'\xD83D'}, R"("a\uD83D")"},
      {"lone low surrogate", String{u'\xDE00', u'b'}, R"("\uDE00b")"},
      {"swapped pair", String{u'\xDE00', u'\xD83D'}, R"("\uDE00\uD83D")"},
      {"no font", FontRef(), "Nothing"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(write_value(c.value), c.text);
  }
}

TEST(ValueSyntax, WrittenValuesReadBackTheSame) {
  // Values near an edge: 0.1f has no exact binary form, and the largest float prints slightly
  // above itself, close to the overflow bound. Its exponent also keeps it a Single when read. DBFF
  // and DC00 with an x between them must not join into a pair.
  const Variant kValues[] = {
      std::int16_t{-32768},
      std::int32_t{-2147483647 - 1},
      0.1f,
      3.4028235e38f,
      Boolean::True,
      u"\"quoted\"\n",
      u"\u009b2J \u202etxt.exe",
      u"\U0010FFFF",
      String{u'\xDBFF', u'x', u'\xDC00'},
      Variant(),
  };
  for (const Variant& v : kValues) {
    const std::string text = write_value(v);
    SCOPED_TRACE(text);
    EXPECT_TRUE(read_all(text) == v);
  }
}

}  // namespace
}  // namespace plx::console
