/*
 * Checks read_command against tables of lines. Accepted lines are turned back into short text by
 * show, so that one string comparison covers the kind of command, its member and its values with
 * their types. A font assignment is inspected directly, and refused lines must throw Error 5 with
 * the exact description, column included.
 */
#include "console/command.h"

#include <gtest/gtest.h>

#include "platform/error.h"
#include "platform/text.h"

namespace plx::console {
namespace {

// The command in one line of text, for comparing against a table.
std::string show(const Command& command) {
  const auto member = [](const MemberRef& m) -> std::string {
    if (const std::int32_t* id = std::get_if<std::int32_t>(&m.key))
      return "#" + std::to_string(*id);
    const String& name = std::get<String>(m.key);
    // Narrows unit by unit, which is enough because read_name accepts only ASCII letters, digits
    // and the underscore.
    return std::string(name.begin(), name.end());
  };
  const auto args = [](const std::vector<Variant>& a) {
    std::string out = "(";
    for (const Variant& v : a) {
      // The type number goes in front because the text alone cannot tell 2 from "2": they show as
      // 1:2; and 5:2; here.
      out += std::to_string(static_cast<int>(v.type())) + ":" + to_utf8(v.to_string()) + ";";
    }
    return out + ")";
  };
  // A local struct cannot use the lambdas around it by itself, so it holds references to them;
  // they outlive the visit below. A new alternative in Command needs an overload here, or
  // std::visit does not compile.
  struct Show {
    decltype(member)& m;
    decltype(args)& a;
    std::string operator()(const Nothing&) { return "nothing"; }
    // Wraps the single value in a list so that it prints in the same form as arguments.
    std::string operator()(const Assign& x) { return "let " + m(x.member) + " " + a({x.value}); }
    std::string operator()(const Query& x) { return "get " + m(x.member) + " " + a(x.args); }
    std::string operator()(const Call& x) { return "call " + m(x.member) + " " + a(x.args); }
    std::string operator()(const Save& x) { return "save [" + x.path + "]"; }
    std::string operator()(const Load& x) { return "load [" + x.path + "]"; }
    std::string operator()(const Design& x) { return "design [" + x.path + "]"; }
    std::string operator()(const Size& x) {
      // std::to_string writes a float with six decimals, hence 4800.000000 in the table.
      return "size " + std::to_string(x.width) + " " + std::to_string(x.height);
    }
    std::string operator()(const Wait& x) { return "wait " + std::to_string(x.milliseconds); }
    std::string operator()(const Quit&) { return "quit"; }
  };
  return std::visit(Show{member, args}, command);
}

// Covers case, blanks, both list forms and both number bases. &H68030004 and 1745027076 are the
// same identifier, and &H8000000D fills the top bit of 32, so it reads as -2147483635.
TEST(Command, ReadsEachForm) {
  struct Case {
    const char* line;
    const char* command;
  };
  // Argument types: 1 16-bit, 2 32-bit, 3 single, 4 Boolean, 5 text.
  const Case kCases[] = {
      {"", "nothing"},
      {"   ", "nothing"},
      {"' a comment", "nothing"},
      {"qusername = \"bob\"", "let qusername (5:bob;)"},
      {"  QUSERNAME=\"bob\"  ", "let QUSERNAME (5:bob;)"},
      {"BackColor = &H8000000D", "let BackColor (2:-2147483635;)"},
      {"#1745027076 = \"me\"", "let #1745027076 (5:me;)"},
      {"#&H68030004 = \"me\"", "let #1745027076 (5:me;)"},
      {"? qusername", "get qusername ()"},
      {"?qlisten", "get qlisten ()"},
      {"? #&H68030001", "get #1745027073 ()"},
      {"qconnect", "call qconnect ()"},
      {"qlisten()", "call qlisten ()"},
      {"qcsendmessage \"hi\"", "call qcsendmessage (5:hi;)"},
      {"qcsendmessage(\"hi\")", "call qcsendmessage (5:hi;)"},
      {"qcsendmessage \"a\", 2, 2.5, True", "call qcsendmessage (5:a;1:2;3:2.5;4:True;)"},
      {"#&H6003001F \"x\"", "call #1610809375 (5:x;)"},
      {"save form.toml", "save [form.toml]"},
      {"SAVE  my form.toml  ", "save [my form.toml]"},
      {"load \"a \\\"b\\\".toml\"", "load [a \"b\".toml]"},
      {"design page.html", "design [page.html]"},
      {"size 4800 6120", "size 4800.000000 6120.000000"},
      {"size 100.5 &H10", "size 100.500000 16.000000"},
      {"wait 2500", "wait 2500"},
      {"Wait 0", "wait 0"},
      {"quit", "quit"},
      {"QUIT  ", "quit"},
  };
  for (const Case& c : kCases) {
    // Names the line in a failure message, since all cases share one expectation.
    SCOPED_TRACE(c.line);
    EXPECT_EQ(show(read_command(c.line)), c.command);
  }
}

// Also shows that a negative number is accepted after the #.
TEST(Command, AssignsAFontToTheStandardFontIdentifier) {
  const Command command = read_command("#-512 = Font(\"Arial\", 9)");
  const Assign& a = std::get<Assign>(command);
  EXPECT_EQ(std::get<std::int32_t>(a.member.key), -512);
  EXPECT_EQ(a.value.to_font()->name(), u"Arial");
}

// Columns are the byte position plus one. A missing part is reported just past the end: "save" has
// four characters, so column 5. The two bad identifiers differ in who refuses them: #abc fails
// inside read_value at column 2, while #"12" reads as text and is then refused by read_member at
// the #, column 1.
TEST(Command, UnreadableLinesAreError5) {
  struct Case {
    const char* line;
    const char16_t* description;
  };
  const Case kCases[] = {
      {"= 5", u"cannot read a member name or #identifier at column 1"},
      {"? ", u"cannot read a member name or #identifier at column 3"},
      {"#abc", u"cannot read a value: abc is none at column 2"},
      {"#\"12\" = 1", u"cannot read the member identifier after # at column 1"},
      {"qusername = ", u"cannot read a value: the line ends at column 13"},
      {"qusername = \"a\" \"b\"", u"cannot read the rest of the line: \"\"b\"\" at column 17"},
      {"qcsendmessage \"a\" \"b\"", u"cannot read the rest of the line: \"\"b\"\" at column 19"},
      {"qcsendmessage(\"a\"", u"cannot read the arguments: , or ) expected at column 18"},
      {"qcsendmessage(\"a\") x", u"cannot read the rest of the line: \"x\" at column 20"},
      {"qcsendmessage \"a\",", u"cannot read a value: the line ends at column 19"},
      {"save", u"cannot read save's file name at column 5"},
      {"load   ", u"cannot read load's file name at column 8"},
      {"size 10", u"cannot read size's height in twips at column 8"},
      {"size \"10\" 10", u"cannot read size's width in twips at column 6"},
      {"size 1 2 3", u"cannot read the rest of the line: \"3\" at column 10"},
      {"wait", u"cannot read wait's milliseconds at column 5"},
      {"wait -1", u"cannot read wait's milliseconds (a whole number from 0) at column 6"},
      {"wait 1.5", u"cannot read wait's milliseconds (a whole number from 0) at column 6"},
      {"quit now", u"cannot read the rest of the line: \"now\" at column 6"},
      {"%%", u"cannot read a member name or #identifier at column 1"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.line);
    try {
      read_command(c.line);
      // Reached only when the line was accepted. It records a failure without leaving the loop, so
      // the remaining cases still run.
      ADD_FAILURE() << "read";
    } catch (const Error& e) {
      // Number and description are both compared; an exception of another type is not caught here
      // and fails the test.
      EXPECT_EQ(e.number(), 5);
      EXPECT_EQ(e.description(), c.description);
    }
  }
}

}  // namespace
}  // namespace plx::console
