/*
 * Checks Variant's conversions with a table of inputs and expected outcomes, then checks that
 * floats survive a trip through text. A row names an input, a target and either a typed result or
 * an error; convert() runs the one conversion the target selects and wraps what it returns in a
 * Variant again. That lets one equality test cover the result's type as well as its value. A row
 * that expects an error passes only if the conversion throws an Error with the same number and
 * description. Rows do not depend on one another, so their order is free.
 */
#include "platform/variant.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <ostream>
#include <string>
#include <variant>
#include <vector>

#include "platform/text.h"

namespace plx {

// Lets failures show a Variant as its type and text rather than as raw bytes.
void PrintTo(const Variant& v, std::ostream* os) {
  *os << "Variant(type " << static_cast<int>(v.type());
  // to_string() throws a type mismatch for a font, so printing one that way would raise an error
  // in the middle of a failure report. The address fits instead, because fonts compare by
  // identity.
  if (v.type() == Variant::Type::Font) {
    *os << ", font " << v.to_font().get();
  } else {
    *os << ", \"" << to_utf8(v.to_string()) << "\"";
  }
  *os << ")";
}

namespace {

// One value per conversion method of Variant. It is not Variant::Type because that also has Empty,
// which no conversion produces.
enum class To { Int16, Int32, Float, Boolean, String, Font };

// Each return builds a Variant from the method's own result type, so to_int16() comes back as an
// Integer and to_int32() as a Long, even for equal numbers. Errors from the conversion pass
// through to the caller.
Variant convert(const Variant& v, To to) {
  switch (to) {
    case To::Int16:
      return v.to_int16();
    case To::Int32:
      return v.to_int32();
    case To::Float:
      return v.to_float();
    case To::Boolean:
      return v.to_Boolean();
    case To::String:
      return v.to_string();
    case To::Font:
      return v.to_font();
  }
  // Reached only when `to` has no case above. The Empty result equals no expected value in the
  // table, so a target added without its case makes its rows fail rather than pass unnoticed.
  return {};
}

// What a thrown Error must carry for a row to pass; both fields are compared exactly.
struct Failure {
  std::int32_t number;
  String description;
};
// For numbers outside the target's range. NaN and infinity count as such for the integer targets,
// whose range check is written so that NaN fails it.
const Failure kOverflow{6, u"Overflow"};
// For text that spells no number, for a font converted to anything but a font, and for anything
// but a font converted to one.
const Failure kTypeMismatch{13, u"Type mismatch"};

// One row of the table, filled by position, so the order of the fields matters.
struct Case {
  // Shown with a failure; since all rows run inside one test, it is what tells them apart.
  std::string name;
  // Built through Variant's implicit constructors, so the literal's type picks the stored type:
  // 2.5f gives a Single and u"12" a String, while a plain 2.5 does not compile because the double
  // constructor is deleted.
  Variant input;
  To to;
  std::variant<Variant, Failure> expected;  // the converted value, typed, or the error
};

// Makes a 16-bit Integer. The parameter type does the work: a bare literal such as 7 is an int and
// would not select the 16-bit constructor.
Variant I(std::int16_t v) {
  return v;
}
// The 32-bit counterpart, a Long. L(5) and I(5) are unequal because Variant equality compares
// types too.
Variant L(std::int32_t v) {
  return v;
}

constexpr float kInf = std::numeric_limits<float>::infinity();
// Usable as an input only: NaN is not equal to itself, so a row expecting it could never pass.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

TEST(VariantTest, ConvertsByTheHostRules) {
  const FontRef font = std::make_shared<Font>();
  // An empty reference still makes a Variant of type Font, not Empty. So it converts to a font,
  // but is a type mismatch as a number, where Empty gives 0.
  const FontRef no_font;
  const Variant empty;
  // The host's Boolean rather than a C++ bool, for which Variant's constructor is deleted.
  const Boolean T = Boolean::True;
  const Boolean F = Boolean::False;

  // Many rows sit on either side of a limit. 32767.5 is a tie and goes to the even 32768, an
  // overflow, while -32768.5 goes to -32768 and fits. &HFFFF has four digits and reads as -1;
  // &H0FFFF has five and reads as 65535. The rows with 400 zeros test how out-of-range decimals
  // are told apart: 1, 400 zeros and e-800 give 401 - 800 = -399, so zero; 0., 400 zeros and 1e800
  // give 1 - 402 + 800 = 399, so an overflow.
  const std::vector<Case> cases = {
      // To a 16-bit integer.
      {"int16 from int16", I(-5), To::Int16, I(-5)},
      {"int16 from long, top", L(32767), To::Int16, I(32767)},
      {"int16 from long, bottom", L(-32768), To::Int16, I(-32768)},
      {"int16 from long above", L(32768), To::Int16, kOverflow},
      {"int16 from long below", L(-32769), To::Int16, kOverflow},
      {"int16 from 2.5 rounds to even", 2.5f, To::Int16, I(2)},
      {"int16 from 3.5 rounds to even", 3.5f, To::Int16, I(4)},
      {"int16 from -2.5 rounds to even", -2.5f, To::Int16, I(-2)},
      {"int16 from -3.5 rounds to even", -3.5f, To::Int16, I(-4)},
      {"int16 from 0.5 rounds to even", 0.5f, To::Int16, I(0)},
      {"int16 from 2.4 rounds down", 2.4f, To::Int16, I(2)},
      {"int16 from 2.6 rounds up", 2.6f, To::Int16, I(3)},
      {"int16 from -2.6 rounds away", -2.6f, To::Int16, I(-3)},
      {"int16 from float just under the top", 32767.49f, To::Int16, I(32767)},
      {"int16 from float rounding past the top", 32767.5f, To::Int16, kOverflow},
      {"int16 from float rounding to the bottom", -32768.5f, To::Int16, I(-32768)},
      {"int16 from float rounding past the bottom", -32769.f, To::Int16, kOverflow},
      {"int16 from NaN", kNaN, To::Int16, kOverflow},
      {"int16 from infinity", kInf, To::Int16, kOverflow},
      {"int16 from -infinity", -kInf, To::Int16, kOverflow},
      {"int16 from True", T, To::Int16, I(-1)},
      {"int16 from False", F, To::Int16, I(0)},
      {"int16 from Empty", empty, To::Int16, I(0)},
      {"int16 from text", u"12", To::Int16, I(12)},
      {"int16 from text in blanks", u" \t12 \t", To::Int16, I(12)},
      {"int16 from text 12.5 rounds to even", u"12.5", To::Int16, I(12)},
      {"int16 from text 13.5 rounds to even", u"13.5", To::Int16, I(14)},
      {"int16 from signed text", u"-7", To::Int16, I(-7)},
      {"int16 from text with plus", u"+7", To::Int16, I(7)},
      {"int16 from text with exponent", u"1.5E3", To::Int16, I(1500)},
      {"int16 from text with negative exponent", u"25e-1", To::Int16, I(2)},
      {"int16 from text with only a fraction", u".5", To::Int16, I(0)},
      {"int16 from text ending in a point", u"5.", To::Int16, I(5)},
      {"int16 from hex, all ones", u"&HFFFF", To::Int16, I(-1)},
      {"int16 from hex", u"&H75FF", To::Int16, I(30207)},
      {"int16 from lower-case hex", u" &hff ", To::Int16, I(255)},
      {"int16 from octal, all ones", u"&O177777", To::Int16, I(-1)},
      {"int16 from lower-case octal", u"&o17", To::Int16, I(15)},
      {"int16 from 32-bit hex", u"&H10000", To::Int16, kOverflow},
      {"int16 from text above", u"32768", To::Int16, kOverflow},
      {"int16 from text rounding past the top", u"32767.5", To::Int16, kOverflow},
      {"int16 from text beyond double", u"1e400", To::Int16, kOverflow},
      {"int16 from text below double's smallest", u"1e-400", To::Int16, I(0)},
      {"int16 from many leading fraction zeros", u"0." + String(400, u'0') + u"1", To::Int16, I(0)},
      {"int16 from many integer digits", u"1" + String(400, u'0'), To::Int16, kOverflow},
      {"int16 from huge digits, tiny exponent", u"1" + String(400, u'0') + u"e-800", To::Int16,
       I(0)},
      {"int16 from tiny digits, huge exponent", u"0." + String(400, u'0') + u"1e800", To::Int16,
       kOverflow},
      {"int16 from empty text", u"", To::Int16, kTypeMismatch},
      {"int16 from blanks", u"   ", To::Int16, kTypeMismatch},
      {"int16 from words", u"abc", To::Int16, kTypeMismatch},
      {"int16 from number and words", u"12abc", To::Int16, kTypeMismatch},
      {"int16 from two numbers", u"1 2", To::Int16, kTypeMismatch},
      {"int16 from sign and blank", u"- 1", To::Int16, kTypeMismatch},
      {"int16 from two signs", u"+-1", To::Int16, kTypeMismatch},
      {"int16 from a lone point", u".", To::Int16, kTypeMismatch},
      {"int16 from an empty exponent", u"1e", To::Int16, kTypeMismatch},
      {"int16 from infinity text", u"inf", To::Int16, kTypeMismatch},
      {"int16 from NaN text", u"nan", To::Int16, kTypeMismatch},
      {"int16 from C hex", u"0x10", To::Int16, kTypeMismatch},
      {"int16 from a bare &H", u"&H", To::Int16, kTypeMismatch},
      {"int16 from a bad hex digit", u"&HFG", To::Int16, kTypeMismatch},
      {"int16 from a bad octal digit", u"&O8", To::Int16, kTypeMismatch},
      {"int16 from a signed hex", u"&H-1", To::Int16, kTypeMismatch},
      {"int16 from another radix", u"&B1", To::Int16, kTypeMismatch},
      {"int16 from full-width digits", u"\uFF11\uFF12", To::Int16, kTypeMismatch},
      {"int16 from a font", font, To::Int16, kTypeMismatch},
      {"int16 from no font", no_font, To::Int16, kTypeMismatch},

      // To a 32-bit integer.
      {"int32 from int16", I(-5), To::Int32, L(-5)},
      {"int32 from long", L(INT32_MIN), To::Int32, L(INT32_MIN)},
      {"int32 from 2.5 rounds to even", 2.5f, To::Int32, L(2)},
      {"int32 from -2.5 rounds to even", -2.5f, To::Int32, L(-2)},
      {"int32 from the largest float below 2^31", 2147483520.f, To::Int32, L(2147483520)},
      {"int32 from 2^31", 2147483648.f, To::Int32, kOverflow},
      {"int32 from -2^31", -2147483648.f, To::Int32, L(INT32_MIN)},
      {"int32 from NaN", kNaN, To::Int32, kOverflow},
      {"int32 from True", T, To::Int32, L(-1)},
      {"int32 from Empty", empty, To::Int32, L(0)},
      {"int32 from text", u" 2147483647 ", To::Int32, L(INT32_MAX)},
      {"int32 from text above", u"2147483648", To::Int32, kOverflow},
      {"int32 from text rounding past the top", u"2147483647.5", To::Int32, kOverflow},
      {"int32 from text rounding to the bottom", u"-2147483648.5", To::Int32, L(INT32_MIN)},
      {"int32 from 16-bit hex keeps the 16-bit value", u"&HFFFF", To::Int32, L(-1)},
      {"int32 from 5-digit hex", u"&H0FFFF", To::Int32, L(65535)},
      {"int32 from 32-bit hex, all ones", u"&HFFFFFFFF", To::Int32, L(-1)},
      {"int32 from 32-bit hex", u"&H7FFFFFFF", To::Int32, L(INT32_MAX)},
      {"int32 from 32-bit hex, top bit", u"&H80000000", To::Int32, L(INT32_MIN)},
      {"int32 from 9-digit hex", u"&H123456789", To::Int32, kOverflow},
      {"int32 from hex beyond 64 bits", u"&H" + String(20, u'F'), To::Int32, kOverflow},
      {"int32 from octal above 16 bits", u"&O200000", To::Int32, L(65536)},
      {"int32 from 32-bit octal, all ones", u"&O37777777777", To::Int32, L(-1)},
      {"int32 from octal above 32 bits", u"&O40000000000", To::Int32, kOverflow},
      {"int32 from words", u"abc", To::Int32, kTypeMismatch},
      {"int32 from a font", font, To::Int32, kTypeMismatch},

      // To a float.
      {"float from int16", I(7), To::Float, 7.f},
      {"float from long rounds to nearest float", L(16777217), To::Float, 16777216.f},
      {"float from float keeps halves", 2.5f, To::Float, 2.5f},
      {"float from infinity stays", kInf, To::Float, kInf},
      {"float from True", T, To::Float, -1.f},
      {"float from Empty", empty, To::Float, 0.f},
      {"float from text, unrounded", u"2.5", To::Float, 2.5f},
      {"float from text with exponent", u" -1e3 ", To::Float, -1000.f},
      {"float from hex", u"&HFFFF", To::Float, -1.f},
      {"float from the text of FLT_MAX", u"3.4028235e+38", To::Float, FLT_MAX},
      {"float from text beyond float", u"3.5e38", To::Float, kOverflow},
      {"float from text just past rounding to FLT_MAX", u"3.4028236e38", To::Float, kOverflow},
      {"float from text below float", u"-1e39", To::Float, kOverflow},
      {"float from text beyond double", u"1e400", To::Float, kOverflow},
      {"float from text too small for float", u"1e-50", To::Float, 0.f},
      {"float from words", u"2.5x", To::Float, kTypeMismatch},
      {"float from a font", font, To::Float, kTypeMismatch},

      // To Boolean.
      {"Boolean from int16 zero", I(0), To::Boolean, F},
      {"Boolean from int16 non-zero", I(2), To::Boolean, T},
      {"Boolean from long non-zero", L(-65536), To::Boolean, T},
      {"Boolean from float zero", 0.f, To::Boolean, F},
      {"Boolean from a small float, unrounded", 0.25f, To::Boolean, T},
      {"Boolean from True", T, To::Boolean, T},
      {"Boolean from False", F, To::Boolean, F},
      {"Boolean from Empty", empty, To::Boolean, F},
      {"Boolean from text True", u"True", To::Boolean, T},
      {"Boolean from text false", u"false", To::Boolean, F},
      {"Boolean from text in mixed case and blanks", u"  tRUe\t", To::Boolean, T},
      {"Boolean from numeric text zero", u"0.0", To::Boolean, F},
      {"Boolean from numeric text", u" -12 ", To::Boolean, T},
      {"Boolean from small numeric text, unrounded", u"0.25", To::Boolean, T},
      {"Boolean from hex text", u"&H0", To::Boolean, F},
      {"Boolean from other words", u"yes", To::Boolean, kTypeMismatch},
      {"Boolean from a longer word", u"truex", To::Boolean, kTypeMismatch},
      {"Boolean from a shorter word", u"fals", To::Boolean, kTypeMismatch},
      {"Boolean from empty text", u"", To::Boolean, kTypeMismatch},
      {"Boolean from numeric text beyond double", u"1e400", To::Boolean, kOverflow},
      {"Boolean from a font", font, To::Boolean, kTypeMismatch},

      // To text.
      {"text from int16", I(-12), To::String, u"-12"},
      {"text from long, top", L(INT32_MAX), To::String, u"2147483647"},
      {"text from long, bottom", L(INT32_MIN), To::String, u"-2147483648"},
      {"text from float with fraction", 2.5f, To::String, u"2.5"},
      {"text from whole float", 3.f, To::String, u"3"},
      {"text from float, shortest", 0.1f, To::String, u"0.1"},
      {"text from negative float", -0.75f, To::String, u"-0.75"},
      {"text from big float", 1e20f, To::String, u"1e+20"},
      {"text from True", T, To::String, u"True"},
      {"text from False", F, To::String, u"False"},
      {"text from Empty", empty, To::String, u""},
      {"text from text", u" as is ", To::String, u" as is "},
      {"text from a font", font, To::String, kTypeMismatch},

      // To a font.
      {"font from a font is the same object", font, To::Font, font},
      {"font from no font", no_font, To::Font, no_font},
      {"font from Empty", empty, To::Font, kTypeMismatch},
      {"font from text", u"Arial", To::Font, kTypeMismatch},
      {"font from a number", I(0), To::Font, kTypeMismatch},
  };

  // The checks below are non-fatal, so a mismatch in one row still lets the later rows run.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The alternative held by `expected` decides the check. An Error thrown while converting a
    // value row is not caught in this loop, so it ends the test at that row.
    if (const Variant* value = std::get_if<Variant>(&c.expected)) {
      // Variant equality checks the result's type as well as its value.
      EXPECT_EQ(convert(c.input, c.to), *value);
      // Value rows must stop here, since std::get<Failure> below throws when the row holds a
      // Variant.
      continue;
    }
    const Failure& failure = std::get<Failure>(c.expected);
    try {
      // Kept in a variable so that the failure message can show what came out.
      const Variant result = convert(c.input, c.to);
      // PrintToString finds the PrintTo above through Variant's namespace, so the message gives
      // type and text.
      ADD_FAILURE() << "converted instead of failing: " << testing::PrintToString(result);
    } catch (const Error& e) {
      // Number and description are checked separately, so one failing row reports both when both
      // differ.
      EXPECT_EQ(e.number(), failure.number);
      EXPECT_EQ(e.description(), failure.description);
    }
  }
}

// to_string() writes the shortest digits that identify the float, and to_float() reads them as a
// double before narrowing. This checks that the two steps together lose nothing.
TEST(VariantTest, FloatTextConvertsBackToTheSameFloat) {
  // The extremes matter most. FLT_MAX is written as 3.4028235e+38, slightly above its true value,
  // and converts back only because to_float() accepts anything below the point where rounding
  // reaches infinity. The smallest denormal must not turn into zero.
  for (float f : {0.1f, 1.f / 3, -2.7182817f, 16777217.f, 1e-7f, 123456.79f, FLT_MAX, -FLT_MAX,
                  FLT_MIN, std::numeric_limits<float>::denorm_min()}) {
    const String text = Variant(f).to_string();
    SCOPED_TRACE(to_utf8(text));
    // The comparison is exact, with no tolerance: a result one float away is a failure.
    EXPECT_EQ(Variant(text).to_float(), f);
  }
}

}  // namespace
}  // namespace plx
