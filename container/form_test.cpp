/*
 * Tests a form as a whole: adding and sizing controls, saving to TOML, loading back, and refusing
 * bad input with exact error numbers and texts. Round trips save from one fixture and load into a
 * second, so that nothing remembered by the first can pass for something loaded. Refusals are
 * tables of cases run through error_of, which turns a thrown Error into a number and a text. After
 * a refusal the tests also look at the form or the disk, because a failed load or save must leave
 * them as they were.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <limits>
#include <thread>

#include "platform/error.h"
#include "platform/text.h"
#include "testing/container/form_fixture.h"

namespace plx {
namespace {

using test::FormFixture;
using test::read_text;
using test::TempDir;
using test::write_text;
using ::testing::HasSubstr;
using ::testing::Not;

// Runs `statement`, which must throw Error, and gives back its number and text.
template <class F>
std::pair<std::int32_t, std::string> error_of(F&& statement) {
  // Exceptions other than Error pass through and end the test. If nothing is thrown, the test is
  // marked as failed and {0, ""} comes back, so the caller's own checks run on and fail as well.
  try {
    statement();
  } catch (const Error& e) {
    return {e.number(), to_utf8(e.description())};
  }
  ADD_FAILURE() << "no error";
  return {0, ""};
}

// Every property set away from its initial value, the password included.
void set_everything(parlix& c) {
  // The literal is too large for a signed 32-bit integer; the cast keeps its bits and gives
  // -2147483635.
  c.set_BackColor(static_cast<std::int32_t>(0x8000000D));
  c.set_ForeColor(0x0000FFFF);
  c.set_Enabled(Boolean::True);
  c.set_Font(
      std::make_shared<Font>(FontDescription{u"Liberation Sans", 10.5, 700, true, true, true, 2}));
  c.set_BackStyle(1);
  // The least 16-bit value: one less would come back from the file as a 32-bit integer.
  c.set_BorderStyle(-32768);
  c.set_qpassword(u"secret-pw");
  // The quotes, the backslashes, the newline and the tab all need an escape in a TOML string.
  c.set_qusername(u"bob \"the\" \\builder\\\n\ttab");
  c.set_qyouridentity(u"B\u00f6b \U0001F600 \u0007 \uFFFD");
  c.set_qhostemail(u"bob@b.test");
  c.set_qconnecttoemail(u"ann@a.test");
  c.set_QPOPMAILSERVER(u"pop3://127.0.0.1:1110");
  c.set_QSMTPMAILSERVER(u"smtp://127.0.0.1:2525");
}

TEST(Form, ANewPlacementIsInitialisedThenResized) {
  FormFixture f;
  parlix& c = f.form.add(u"chat");
  EXPECT_EQ(f.form.width(0), 4215) << "the design width is cut on the first Resize";
  EXPECT_EQ(f.form.height(0), 6120);
  EXPECT_EQ(c.Font(), f.form.ambient_font());
  EXPECT_EQ(c.qusername(), u"");
  EXPECT_TRUE(f.form.dirty());
  // Names are found without regard to case. The one control sits at index 0, so the 1 on the next
  // line is one past the end and means not found.
  EXPECT_EQ(f.form.find(u"CHAT"), 0u);
  EXPECT_EQ(f.form.find(u"other"), 1u);
}

TEST(Form, NamesAndSizesAreChecked) {
  FormFixture f;
  f.form.add(u"chat");
  // "Chat" is well formed but clashes with the existing "chat"; the others break the rules for
  // names, the last by being one letter over the limit of 64.
  for (const String& bad : {String(u"Chat"), String(u""), String(u"1chat"), String(u"a b"),
                            String(u"<b>"), String(65, u'a')}) {
    EXPECT_EQ(error_of([&] { f.form.add(bad); }).first, form_error::kInvalidValue) << to_utf8(bad);
  }
  // Each pair has one bad side, so width and height are shown to be tested separately. NaN needs
  // its own row because it would pass a plain test for "below 0".
  for (const auto& [width, height] : {std::pair{-1.0f, 100.0f}, std::pair{100.0f, -0.5f},
                                      std::pair{std::numeric_limits<float>::infinity(), 1.0f},
                                      std::pair{1.0f, std::numeric_limits<float>::quiet_NaN()}}) {
    EXPECT_EQ(error_of([&] { f.form.add(u"other", width, height); }).first,
              form_error::kInvalidValue);
    EXPECT_EQ(error_of([&] { f.form.set_size(0, width, height); }).first,
              form_error::kInvalidValue);
  }
  // Still one control: a refused add leaves nothing behind.
  EXPECT_EQ(f.form.size(), 1u);
  EXPECT_EQ(f.form.width(0), 4215) << "a refused size changes nothing";
}

TEST(Form, EveryPropertyButThePasswordSurvivesSaveAndLoad) {
  TempDir dir;
  FormFixture a;
  set_everything(a.form.add(u"chat"));
  // 2000.5 is exact in a float, so the loaded height can be compared for equality. It also takes
  // the path of sizes that are not written as integers.
  a.form.add(u"second", 3000, 2000.5f);
  a.form.save(dir / "form.toml");
  EXPECT_FALSE(a.form.dirty());
  const std::string text = read_text(dir / "form.toml");
  // Key and value are searched for separately, so the password would be noticed under another key
  // too.
  EXPECT_THAT(text, Not(HasSubstr("qpassword")));
  EXPECT_THAT(text, Not(HasSubstr("secret-pw")));
  EXPECT_THAT(text, HasSubstr("BackColor = 0x8000000D\n"));
  EXPECT_THAT(text, HasSubstr("Enabled = true\n"));

  FormFixture b;
  b.form.load(dir / "form.toml");
  // An ASSERT, as the lines below index both controls.
  ASSERT_EQ(b.form.size(), 2u);
  EXPECT_FALSE(b.form.dirty()) << "loading announces no change";
  EXPECT_EQ(b.form.name(1), u"second");
  EXPECT_EQ(b.form.width(1), 3000);
  EXPECT_EQ(b.form.height(1), 2000.5f);
  parlix& want = a.form.control(0);
  parlix& got = b.form.control(0);
  EXPECT_EQ(got.BackColor(), static_cast<std::int32_t>(0x8000000D));
  // True is -1 in the host's 16-bit Boolean, not 1, and must return as such from the file's
  // "true".
  EXPECT_EQ(static_cast<std::int16_t>(got.Enabled()), -1);
  EXPECT_EQ(got.ForeColor(), want.ForeColor());
  // Loading makes a new Font object, so the attributes are compared and not the pointers.
  EXPECT_EQ(got.Font()->description(), want.Font()->description());
  EXPECT_EQ(got.BackStyle(), want.BackStyle());
  EXPECT_EQ(got.BorderStyle(), want.BorderStyle());
  EXPECT_EQ(got.qpassword(), u"");
  EXPECT_EQ(got.qusername(), want.qusername());
  EXPECT_EQ(got.qyouridentity(), want.qyouridentity());
  EXPECT_EQ(got.qhostemail(), want.qhostemail());
  EXPECT_EQ(got.qconnecttoemail(), want.qconnecttoemail());
  EXPECT_EQ(got.QPOPMAILSERVER(), want.QPOPMAILSERVER());
  EXPECT_EQ(got.QSMTPMAILSERVER(), want.QSMTPMAILSERVER());
  EXPECT_EQ(b.form.control(1).Font(), b.form.ambient_font()) << "no font saved: the ambient one";

  // Saved again, the file is the same.
  b.form.save(dir / "again.toml");
  EXPECT_EQ(read_text(dir / "again.toml"), text);
}

TEST(Form, ValuesAtTheirDefaultsAreLeftOutTheAmbientFontByItsAttributes) {
  FormFixture f;
  parlix& c = f.form.add(u"chat");
  c.set_Font(std::make_shared<Font>(f.form.ambient_font()->description()));  // equal, not same
  // False and the empty text are the initial values. Setting them explicitly must make no
  // difference, since a save judges by value and not by whether a setter ran.
  c.set_Enabled(Boolean::False);
  c.set_qusername(u"");
  // The whole text is compared, so that a property wrongly written would show, whichever it is.
  EXPECT_EQ(f.form.to_text(),
            "# A parlix form: one [[control]] table per control. A property at its default is "
            "left\n# out; the password is never saved.\n"
            "\n[[control]]\nname = \"chat\"\nkind = \"parlix\"\nwidth = 4215\nheight = 6120\n");
}

TEST(Form, AFontOfNothingIsSavedAsTheDefaultAndLoadsAsTheAmbientFont) {
  FormFixture a;
  // equals_default counts a null font as the default, so the bag drops it and the file gets no
  // font table.
  a.form.add(u"chat").set_Font(nullptr);
  const std::string text = a.form.to_text();
  EXPECT_THAT(text, Not(HasSubstr("Font")));
  FormFixture b;
  b.form.load_text(text, "f.toml");
  // Compares pointers: without a font in the file the control gets the ambient object itself, not
  // a copy.
  EXPECT_EQ(b.form.control(0).Font(), b.form.ambient_font());
}

TEST(Form, APasswordWrittenByHandLoadsAndIsNotSavedAgain) {
  TempDir dir;
  write_text(dir / "form.toml",
             "[[control]]\nname = \"chat\"\nkind = \"parlix\"\nqpassword = \"pw\"\n");
  FormFixture f;
  f.form.load(dir / "form.toml");
  // "qpassword" is among the keys the reader knows, so a password typed into the file is accepted;
  // the last check of this test shows that it does not go out again.
  EXPECT_EQ(f.form.control(0).qpassword(), u"pw");
  EXPECT_EQ(f.form.control(0).qusername(), u"");
  EXPECT_EQ(f.form.width(0), 4215) << "no size saved: the design size, cut by Resize";
  EXPECT_THAT(f.form.to_text(), Not(HasSubstr("qpassword")));
}

TEST(Form, AHandEditedFileConvertsByTheHostsRules) {
  FormFixture f;
  // The values take different routes to their properties. -2147483635 is the decimal form of the
  // bits 0x8000000D. "&HFF", "True" and "3" are texts that the control converts. 12 and 1.5 are
  // numbers that become texts. 99999999999 does not fit 32 bits and already travels as text.
  f.form.load_text(
      "[[control]]\nname = \"chat\"\nkind = \"parlix\"\nwidth = 9000\nheight = 100.25\n"
      "BackColor = -2147483635\nForeColor = \"&HFF\"\nEnabled = \"True\"\nBackStyle = 2.5\n"
      "BorderStyle = \"3\"\nqusername = 12\nqhostemail = 1.5\nqyouridentity = 99999999999\n"
      "qconnecttoemail = true\n[control.Font]\nsize = 12\n",
      "hand.toml");
  parlix& c = f.form.control(0);
  // The width of 9000 is cut to the control's limit, while the height of 100.25, below its limit,
  // is kept with its fraction.
  EXPECT_EQ(f.form.width(0), 4215);
  EXPECT_EQ(f.form.height(0), 100.25f);
  EXPECT_EQ(c.BackColor(), static_cast<std::int32_t>(0x8000000D));
  EXPECT_EQ(c.ForeColor(), 255);
  EXPECT_EQ(c.Enabled(), Boolean::True);
  // 2.5 lies halfway; rounding half up would give 3.
  EXPECT_EQ(c.BackStyle(), 2) << "half to even";
  EXPECT_EQ(c.BorderStyle(), 3);
  EXPECT_EQ(c.qusername(), u"12");
  EXPECT_EQ(c.qhostemail(), u"1.5");
  EXPECT_EQ(c.qyouridentity(), u"99999999999");
  // The capital T shows that the value was read as a Boolean and then converted, not copied from
  // the file's spelling.
  EXPECT_EQ(c.qconnecttoemail(), u"True");
  EXPECT_EQ(c.Font()->size(), 12);
  EXPECT_EQ(c.Font()->name(), u"MS Sans Serif") << "left out: the ambient font's";
  // Giving the size alone is enough to make a separate Font; the ambient one must not be changed
  // or shared.
  EXPECT_NE(c.Font(), f.form.ambient_font());
}

TEST(Form, AFileWithAByteOrderMarkAndCrLfLineEndsLoads) {
  FormFixture f;
  // EF BB BF is the byte order mark in UTF-8. It is well formed, so the UTF-8 check lets it pass,
  // and the parser has to skip it before the first table.
  f.form.load_text(
      "\xEF\xBB\xBF[[control]]\r\nname = \"chat\"\r\nkind = \"parlix\"\r\n"
      "qusername = \"bob\"\r\n",
      "windows.toml");
  EXPECT_EQ(f.form.control(0).qusername(), u"bob");
}

// A row of the tables below. `number` is 6 for an overflow, 13 for a type mismatch and 321 for a
// file that is no form. `message` is searched for within the error's text, so a row may give just
// a part of it.
struct FailureCase {
  const char* name;
  std::string file;
  std::int32_t number;
  std::string message;
};

const char kHead[] = "[[control]]\nname = \"chat\"\nkind = \"parlix\"\n";  // lines 1 to 3

// The rows with 6 and 13 parse well and fail when the control converts the value, which shows that
// the line survives until then. The rows with 321 are refused by the parser or the reader. Lines
// are those of the value or key at fault, or of the [[control]] header when something is absent or
// a name is taken.
TEST(Form, AFailedLoadNamesTheFileTheLineTheControlAndTheKeyAndChangesNothing) {
  // In the NUL row the explicit length of 18 is needed, since a string built from the bare literal
  // would end at the NUL. In the long key, the limit of 64 counts bytes before escaping: 'k', CR,
  // LF and 61 more 'k' are shown, then the dots. The names and keys with line breaks must come out
  // as \x0A and \x0D.
  const FailureCase kCases[] = {
      {"style beyond 16 bits", std::string(kHead) + "qusername = \"u\"\nBackStyle = 70000\n", 6,
       "f.toml:5: control \"chat\", key \"BackStyle\": Overflow"},
      {"colour beyond 32 bits", std::string(kHead) + "ForeColor = 4294967296\n", 6,
       "f.toml:4: control \"chat\", key \"ForeColor\": Overflow"},
      {"hex beyond 32 bits", std::string(kHead) + "ForeColor = 0x100000000\n", 6,
       "f.toml:4: control \"chat\", key \"ForeColor\": Overflow"},
      {"no Boolean", std::string(kHead) + "\n\nEnabled = \"maybe\"\n", 13,
       "f.toml:6: control \"chat\", key \"Enabled\": Type mismatch"},
      {"no colour", std::string(kHead) + "BackColor = \"red\"\n", 13,
       "f.toml:4: control \"chat\", key \"BackColor\": Type mismatch"},
      {"the second control",
       std::string(kHead) + "[[control]]\nname = \"b\"\nkind = \"parlix\"\n" +
           "BorderStyle = inf\n",
       13, "f.toml:7: control \"b\", key \"BorderStyle\": Type mismatch"},
      {"not UTF-8", std::string(kHead) + "qusername = \"\xC3\x28\"\n", 321,
       "f.toml:4: the file is not valid UTF-8 (byte 56)"},
      {"overlong UTF-8", "# \xC0\xAF\n", 321, "f.toml:1: the file is not valid UTF-8 (byte 3)"},
      {"encoded surrogate", "\n# \xED\xA0\x80\n", 321,
       "f.toml:2: the file is not valid UTF-8 (byte 4)"},
      {"not TOML", "[[control]\n", 321, "f.toml:1: not valid TOML: "},
      {"a NUL byte", std::string(kHead) + std::string("qusername = \"a\0b\"\n", 18), 321,
       "f.toml:4: not valid TOML: "},
      {"duplicate key", std::string(kHead) + "qusername = \"a\"\nqusername = \"b\"\n", 321,
       "f.toml:5: not valid TOML: "},
      {"duplicate name", std::string(kHead) + "\n[[control]]\nname = \"CHAT\"\nkind = \"parlix\"\n",
       321, "f.toml:5: control \"CHAT\", the name is taken by the control at line 1"},
      {"unknown key", std::string(kHead) + "colour = 1\n", 321,
       "f.toml:4: control \"chat\", unknown key \"colour\""},
      {"key in the wrong case", std::string(kHead) + "qpopmailserver = \"p\"\n", 321,
       "f.toml:4: control \"chat\", unknown key \"qpopmailserver\" (did you mean "
       "\"QPOPMAILSERVER\"?)"},
      {"an array", std::string(kHead) + "qusername = [\"a\"]\n", 321,
       "f.toml:4: control \"chat\", key \"qusername\": must be a text, a number, true or false"},
      {"a date", std::string(kHead) + "qusername = 1979-05-27\n", 321,
       "f.toml:4: control \"chat\", key \"qusername\": must be a text, a number, true or false"},
      {"a table for a colour", std::string(kHead) + "BackColor = { r = 1 }\n", 321,
       "f.toml:4: control \"chat\", key \"BackColor\": must be a text, a number, true or false"},
      {"a text for the font", std::string(kHead) + "Font = \"Arial\"\n", 321,
       "f.toml:4: control \"chat\", key \"Font\": must be a [control.Font] table"},
      {"a bad font size", std::string(kHead) + "[control.Font]\nsize = \"big\"\n", 321,
       "f.toml:5: control \"chat\", key \"Font.size\": must be more than 0 and at most 1638 "
       "points"},
      {"a font size of 0", std::string(kHead) + "[control.Font]\nsize = 0\n", 321,
       "f.toml:5: control \"chat\", key \"Font.size\": must be more than 0"},
      {"a weight with a fraction", std::string(kHead) + "[control.Font]\nweight = 700.5\n", 321,
       "f.toml:5: control \"chat\", key \"Font.weight\": must be an integer from 0 to 1000"},
      {"a charset too large", std::string(kHead) + "[control.Font]\ncharset = 256\n", 321,
       "f.toml:5: control \"chat\", key \"Font.charset\": must be an integer from 0 to 255"},
      {"an unknown font key", std::string(kHead) + "[control.Font]\nbold = true\n", 321,
       "f.toml:5: control \"chat\", unknown key \"Font.bold\""},
      {"no name", "[[control]]\nkind = \"parlix\"\n", 321,
       "f.toml:1: a [[control]] table without a \"name\""},
      {"a bad name", "[[control]]\nname = \"<script>\"\n", 321,
       "f.toml:2: the name \"<script>\" is not 1 to 64 letters"},
      {"a name across lines", "[[control]]\nname = \"a\\nevent x\"\n", 321,
       "f.toml:2: the name \"a\\x0Aevent x\" is not"},
      {"a long key across lines",
       std::string(kHead) + "\"k\\r\\n" + std::string(100, 'k') + "\" = 1\n", 321,
       "f.toml:4: control \"chat\", unknown key \"k\\x0D\\x0A" + std::string(61, 'k') + "...\""},
      {"no kind", "[[control]]\nname = \"chat\"\n", 321,
       "f.toml:1: control \"chat\", no \"kind\" (kind = \"parlix\")"},
      {"another kind", "[[control]]\nname = \"chat\"\nkind = \"button\"\n", 321,
       "f.toml:3: control \"chat\", key \"kind\": unknown kind \"button\""},
      {"negative width", std::string(kHead) + "width = -1\n", 321,
       "f.toml:4: control \"chat\", key \"width\": must be a finite number of twips, 0 or more"},
      {"endless height", std::string(kHead) + "height = inf\n", 321,
       "f.toml:4: control \"chat\", key \"height\": must be a finite number of twips"},
      {"a text for a size", std::string(kHead) + "width = \"wide\"\n", 321,
       "f.toml:4: control \"chat\", key \"width\": must be a number of twips"},
      {"a key outside the controls", "title = \"x\"\n", 321,
       "f.toml:1: unknown key \"title\": a form file holds [[control]] tables"},
      {"one control table", "[control]\nname = \"chat\"\n", 321,
       "f.toml:1: \"control\" must be written as [[control]] tables"},
  };
  for (const FailureCase& k : kCases) {
    SCOPED_TRACE(k.name);
    FormFixture f;
    // Gives the form something to lose: a load that cleared it before failing would be caught
    // below.
    f.form.add(u"before");
    const auto [number, message] = error_of([&] { f.form.load_text(k.file, "f.toml"); });
    EXPECT_EQ(number, k.number);
    EXPECT_THAT(message, HasSubstr(k.message));
    // The substring check above would accept text in front of the file name; this one does not.
    // "f.toml:" is 7 characters.
    EXPECT_EQ(message.substr(0, 7), "f.toml:");
    EXPECT_EQ(message.find('\n'), std::string::npos) << "one line";
    // An ASSERT, because name(0) on the next line needs a control to ask.
    ASSERT_EQ(f.form.size(), 1u) << "the form keeps what it had";
    EXPECT_EQ(f.form.name(0), u"before");
  }
}

TEST(Form, ASaveRefusesAFontThatLoadWouldRefuseAndWritesNothing) {
  struct Case {
    const char* name;
    FontDescription font;
    std::string message;
  };
  // Each font breaks a single rule, as a save reports just the first one broken. NaN has its own
  // row because it is neither below nor above a bound.
  const Case kCases[] = {
      {"size 0",
       {u"Arial", 0},
       "key \"Font.size\": must be more than 0 and at most 1638 points, not 0:"},
      {"size 2000", {u"Arial", 2000}, "key \"Font.size\": must be more than 0"},
      {"size NaN", {u"Arial", std::numeric_limits<double>::quiet_NaN()}, "key \"Font.size\""},
      {"weight 2000",
       {u"Arial", 10, 2000},
       "key \"Font.weight\": must be an integer from 0 to 1000, not 2000"},
      {"weight -1", {u"Arial", 10, -1}, "key \"Font.weight\""},
      {"charset 256", {u"Arial", 10, 400, false, false, false, 256}, "key \"Font.charset\""},
      {"charset -1", {u"Arial", 10, 400, false, false, false, -1}, "key \"Font.charset\""},
  };
  TempDir dir;
  const std::filesystem::path file = dir / "form.toml";
  for (const Case& k : kCases) {
    SCOPED_TRACE(k.name);
    // Written anew for each row, so that a row that damaged the file cannot affect the next.
    write_text(file, "before");
    FormFixture f;
    // The setter takes the bad font without complaint; it is the save that refuses it.
    f.form.add(u"chat").set_Font(std::make_shared<Font>(k.font));
    const auto [number, message] = error_of([&] { f.form.save(file); });
    EXPECT_EQ(number, 380);
    EXPECT_THAT(message, HasSubstr("control \"chat\", " + k.message));
    EXPECT_EQ(read_text(file), "before");
    // A failed save must not mark the form as saved, or the changes could be lost unnoticed.
    EXPECT_TRUE(f.form.dirty());
  }
}

TEST(Form, AFontAtTheEdgesOfItsRulesSavesAndLoadsBack) {
  // The first font has the upper bounds, which are allowed. In the second, weight and charset are
  // at 0, also allowed, while a size of 0 is not, so 0.01 serves as a small one. 0.01 has no exact
  // binary form, yet it compares equal after loading because it is written as the shortest text
  // that reads back as the same double.
  for (const FontDescription& font : {FontDescription{u"A", 1638, 1000, false, false, false, 255},
                                      FontDescription{u"A", 0.01, 0, true, true, true, 0}}) {
    FormFixture a;
    a.form.add(u"chat").set_Font(std::make_shared<Font>(font));
    FormFixture b;
    b.form.load_text(a.form.to_text(), "f.toml");
    EXPECT_EQ(b.form.control(0).Font()->description(), font);
  }
}

TEST(Form, HostileAndHugeFilesAreRefusedWithoutACrash) {
  std::string many;
  // Runs up to and including 256, which makes 257 controls, one more than allowed. The names
  // differ, so the count is the only fault.
  for (int i = 0; i <= 256; ++i) {
    many += "[[control]]\nname = \"c" + std::to_string(i) + "\"\nkind = \"parlix\"\n";
  }
  // The nested rows would exhaust the stack of a parser that recursed without a limit. The inline
  // tables ask only for the right line and leave open which check refuses them. The bytes 0x01 are
  // valid UTF-8, so that row gets as far as the TOML parser.
  const FailureCase kCases[] = {
      {"deeply nested arrays", "x = " + std::string(100000, '[') + std::string(100000, ']'), 321,
       "f.toml:1: not valid TOML: "},
      {"deeply nested inline tables",
       std::string(kHead) + "BackColor = " +
           [] {
             std::string s;
             for (int i = 0; i < 5000; ++i) s += "{a=";
             return s + "1" + std::string(5000, '}');
           }(),
       321, "f.toml:4: "},
      {"too many controls", many, 321, "more than 256 controls"},
      {"only garbage", std::string(4096, '\x01'), 321, "f.toml:1: not valid TOML: "},
  };
  for (const FailureCase& k : kCases) {
    SCOPED_TRACE(k.name);
    FormFixture f;
    const auto [number, message] = error_of([&] { f.form.load_text(k.file, "f.toml"); });
    EXPECT_EQ(number, k.number);
    EXPECT_THAT(message, HasSubstr(k.message));
  }

  TempDir dir;
  FormFixture f;
  // 2 << 20 is 2097152, twice the limit named in the message. The text is valid TOML, so its size
  // is the only reason to refuse it, and the error carries no line.
  write_text(dir / "huge.toml",
             std::string(kHead) + "qusername = \"" + std::string(2 << 20, 'x') + "\"\n");
  const auto [number, message] = error_of([&] { f.form.load(dir / "huge.toml"); });
  EXPECT_EQ(number, form_error::kInvalidFormat);
  EXPECT_EQ(message, (dir / "huge.toml").string() + ": larger than 1048576 bytes: not a form file");

  // A long text that is still within the limit loads whole.
  write_text(dir / "long.toml",
             std::string(kHead) + "qusername = \"" + std::string(500000, 'x') + "\"\n");
  f.form.load(dir / "long.toml");
  EXPECT_EQ(f.form.control(0).qusername().size(), 500000u);
}

TEST(Form, MissingAndUnreadableFilesAreClearErrors) {
  TempDir dir;
  FormFixture f;
  // Not const, unlike the bindings in other tests, because std::tie assigns to them again below.
  auto [number, message] = error_of([&] { f.form.load(dir / "none.toml"); });
  EXPECT_EQ(number, form_error::kFileNotFound);
  EXPECT_EQ(message, (dir / "none.toml").string() + ": File not found");
  // A directory exists, so the error is one of access and not "File not found".
  std::tie(number, message) = error_of([&] { f.form.load(dir.path()); });
  EXPECT_EQ(number, form_error::kFileAccess);
  // A save first creates a temporary file beside its target, so a missing folder shows up at that
  // step, as the message says.
  std::tie(number, message) = error_of([&] { f.form.save(dir / "no" / "such" / "f.toml"); });
  EXPECT_EQ(number, form_error::kFileAccess);
  EXPECT_THAT(message, HasSubstr("f.toml: cannot create a temporary file beside it: "));
}

TEST(Form, ASaveFollowsALinkToARegularFileAndLeavesAnythingElseAlone) {
  TempDir dir;
  FormFixture f;
  f.form.add(u"chat").set_qusername(u"through the link");
  write_text(dir / "real.toml", "old");
  // The link's target is relative and is resolved from the link's own directory, not from where
  // the test runs.
  std::filesystem::create_symlink("real.toml", dir / "link.toml");
  f.form.save(dir / "link.toml");
  // A save that renamed its temporary file onto the given path would have put a regular file in
  // place of the link.
  EXPECT_TRUE(std::filesystem::is_symlink(dir / "link.toml"));
  EXPECT_THAT(read_text(dir / "real.toml"), HasSubstr("through the link"));

  namespace fs = std::filesystem;
  // An ASSERT, as two of the cases below need the FIFO to exist.
  ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0644), 0);
  fs::create_directory(dir / "directory");
  fs::create_symlink("nowhere.toml", dir / "dangling.toml");
  fs::create_symlink("fifo", dir / "to-fifo.toml");
  fs::create_symlink("/dev/null", dir / "to-device.toml");
  struct Case {
    const char* name;
    const char* file;
    fs::file_type type;  // of the file itself, not what a link leads to
    const char* why;
  };
  const Case kCases[] = {
      {"a FIFO", "fifo", fs::file_type::fifo, "not a regular file"},
      {"a directory", "directory", fs::file_type::directory, "not a regular file"},
      {"a link to nothing", "dangling.toml", fs::file_type::symlink, "a symbolic link to nothing"},
      {"a link to a FIFO", "to-fifo.toml", fs::file_type::symlink, "not a regular file"},
      {"a link to a device", "to-device.toml", fs::file_type::symlink, "not a regular file"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const auto [number, message] = error_of([&] { f.form.save(dir / c.file); });
    EXPECT_EQ(number, form_error::kFileAccess);
    EXPECT_EQ(message, (dir / c.file).string() + ": " + c.why);
    // symlink_status does not follow links, so a link that was replaced by a file is noticed even
    // if its target is intact.
    EXPECT_EQ(fs::symlink_status(dir / c.file).type(), c.type);
  }
  // Checks both ends: the link must still point to the device, and the device must still be one. A
  // test run with the rights to write in /dev could otherwise replace it unseen.
  EXPECT_EQ(fs::read_symlink(dir / "to-device.toml"), "/dev/null");
  EXPECT_TRUE(fs::is_character_file("/dev/null"));
}

TEST(Form, ALoadFromAFifoIsRefusedWithoutWaitingForAWriter) {
  TempDir dir;
  const std::filesystem::path fifo = dir / "form.toml";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
  // Should the load wait for a writer, one comes after a generous while, so that the test ends.
  std::atomic<bool> loaded = false;
  std::atomic<bool> had_to_write = false;
  std::thread writer([&] {
    // Waits at most 500 * 10 ms = 5 seconds, and stops early once the load has returned.
    for (int i = 0; i < 500 && !loaded; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (loaded) return;
    had_to_write = true;
    // Opening the write end releases a reader blocked in open, and closing it gives that reader an
    // end of file. With O_NONBLOCK the call fails at once if there is no reader, so this thread
    // cannot hang in its turn.
    const int fd = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
    if (fd >= 0) close(fd);
  });
  FormFixture f;
  const auto [number, message] = error_of([&] { f.form.load(fifo); });
  // Must be set before the join, or the writer would sleep out its 5 seconds and report that it
  // was needed.
  loaded = true;
  writer.join();
  EXPECT_FALSE(had_to_write) << "the load waited for a writer";
  EXPECT_EQ(number, form_error::kFileAccess);
  EXPECT_EQ(message, fifo.string() + ": not a regular file");
}

// Limits the size of every file the process writes, for as long as it lives.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    getrlimit(RLIMIT_FSIZE, &old_);
    old_handler_ = std::signal(SIGXFSZ, SIG_IGN);  // fail the write with EFBIG instead
    rlimit limit = old_;
    // Lowers the soft limit alone. The hard limit stays, so the destructor can raise the soft one
    // again without special rights.
    limit.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &limit);
  }
  ~FileSizeLimit() {
    // Undone in the reverse order of the constructor: were the handler restored first, a write
    // past the limit in between could kill the process.
    setrlimit(RLIMIT_FSIZE, &old_);
    std::signal(SIGXFSZ, old_handler_);
  }

 private:
  rlimit old_{};
  void (*old_handler_)(int) = nullptr;
};

TEST(Form, ASaveThatFailsHalfWayLeavesTheOldFileAsItWas) {
  TempDir dir;
  FormFixture f;
  f.form.add(u"chat").set_qusername(u"old");
  f.form.save(dir / "form.toml");
  const std::string old = read_text(dir / "form.toml");

  // Far longer than the 100 bytes of room given below, so the write is bound to stop partway.
  f.form.control(0).set_qusername(String(10000, u'n'));
  {
    // The inner block ends the limit early. It applies to the whole process, and the last save of
    // this test needs it gone.
    FileSizeLimit limit(old.size() + 100);  // room for part of the new text only
    const auto [number, message] = error_of([&] { f.form.save(dir / "form.toml"); });
    EXPECT_EQ(number, form_error::kFileAccess);
    EXPECT_THAT(message, HasSubstr("form.toml: cannot write: "));
  }
  EXPECT_EQ(read_text(dir / "form.toml"), old);
  EXPECT_TRUE(f.form.dirty()) << "nothing was saved";
  std::size_t files = 0;
  // Only the number of entries counts: a leftover temporary file would make it two.
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    ++files;
  }
  EXPECT_EQ(files, 1u) << "the temporary file is removed";
  // The same save works once there is room, so the failure left nothing in its way.
  f.form.save(dir / "form.toml");
  EXPECT_THAT(read_text(dir / "form.toml"), HasSubstr(std::string(10000, 'n')));
}

TEST(Form, TheContainerSizesTheControlWithinItsLimit) {
  struct Case {
    float width, height, want_width, want_height;
  };
  // The limit is 4215 by 6315, and each side is cut by itself: 4000 x 8000 keeps its width and
  // loses height, 6000 x 3000 the reverse. 4215.5 is just above the limit, and 0 is allowed. The
  // rows run on one control, so a cut made for one row must not carry over into the next.
  const Case kCases[] = {
      {5000, 7000, 4215, 6315}, {4215.5f, 6315, 4215, 6315}, {4000, 8000, 4000, 6315},
      {6000, 3000, 4215, 3000}, {100, 100, 100, 100},        {0, 0, 0, 0},
  };
  FormFixture f;
  f.form.add(u"chat");
  for (const Case& k : kCases) {
    SCOPED_TRACE(std::to_string(k.width) + " x " + std::to_string(k.height));
    f.form.set_size(0, k.width, k.height);
    EXPECT_EQ(f.form.width(0), k.want_width);
    EXPECT_EQ(f.form.height(0), k.want_height);
  }
  TempDir dir;
  // Saving clears the dirty mark, so that the one checked below can come only from the set_size
  // that follows.
  f.form.save(dir / "f.toml");
  f.form.set_size(0, 200, 300);
  EXPECT_TRUE(f.form.dirty());
}

TEST(Form, AtRunTimeNothingOfTheControlShows) {
  FormFixture f;
  f.form.add(u"chat", 1000, 1000);
  EXPECT_TRUE(f.form.shown(0));
  // Shows that the design page does contain this text; otherwise its absence at run time would
  // prove nothing.
  EXPECT_THAT(f.form.render_page(), HasSubstr(">PARLIX</div>"));
  f.form.set_mode(FormMode::Run);
  EXPECT_FALSE(f.form.shown(0));
  // Covers an empty control, one of middling size and one at its full width, so that being hidden
  // does not depend on the size.
  for (float size : {0.0f, 1000.0f, 4215.0f}) {
    f.form.set_size(0, size, size);
    const std::string page = f.form.render_page(FormMode::Run);
    EXPECT_THAT(page, Not(HasSubstr("PARLIX")));
    EXPECT_THAT(page, Not(HasSubstr("surface\"")));
    // The control's name must not reach the page either, not even in an attribute.
    EXPECT_THAT(page, Not(HasSubstr("chat")));
  }
}

}  // namespace
}  // namespace plx
