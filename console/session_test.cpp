/*
 * Feeds script lines to a Session and compares what it prints, in order, with the expected lines.
 * The control under test is a real parlix, while its site, clock and components are fakes that the
 * tests can steer. Commands go in through the fixture's run(), and events are raised on the fakes;
 * both kinds of output reach the same vector through the session's print callback. A test that
 * raises events therefore reads that vector afterwards instead of the copy run() returned.
 */
#include "console/session.h"

#include <memory>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "testing/call_log.h"
#include "testing/fake_components.h"
#include "testing/fake_site.h"
#include "testing/manual_clock.h"

namespace plx::console {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// One control on fakes. load puts a fresh control in place, or fails when told to, keeping
// the old one; save and design record the path.
class FakeForm : public ConsoleForm {
 public:
  // The reference is good only until the next successful load, which destroys the control it
  // names.
  parlix& control() override { return *control_; }
  void save(const std::string& path) override { saved.push_back(path); }
  void load(const std::string& path) override {
    // Thrown before control_ is touched, so the property values of the current control survive a
    // failed load.
    if (path == "missing.toml") throw Error(53, u"File not found: missing.toml");
    control_ = make();
  }
  std::pair<float, float> size(float width, float height) override {
    // The cap makes the answer differ from the request, 5000 becoming 4215, so a test can tell
    // that the session prints what size returned and not what was typed.
    site.set_Width(width > 4215 ? 4215 : width);
    site.set_Height(height);
    return {site.Width(), site.Height()};
  }
  void design(const std::string& path) override { designed.push_back(path); }

  testing::FakePouchly& qpop() { return parts.pouchly(); }
  testing::FakeWinsock& Winsock11() { return parts.winsock(u"Winsock11"); }

  // Declaration order matters from here on: log takes the clock's address, parts takes clock and
  // log, and control_, declared last, is built from site and parts and destroyed before them.
  testing::ManualClock clock;
  testing::CallLog log{&clock};
  testing::FakeComponents parts{clock, log};
  testing::FakeSite site;
  std::vector<std::string> saved;
  std::vector<std::string> designed;

 private:
  std::unique_ptr<parlix> make() {
    auto c = std::make_unique<parlix>(site, parts);
    c->InitProperties();
    return c;
  }
  std::unique_ptr<parlix> control_ = make();
};

struct SessionTest : ::testing::Test {
  // The lines printed for `script`, one command a line.
  std::vector<std::string> run(std::initializer_list<const char*> script) {
    // Drops lines from earlier scripts and events, so the result holds this script's output alone.
    out.clear();
    for (const char* line : script) session.execute(line);
    return out;
  }

  // form and out come before session because the session refers to both; being destroyed in
  // reverse order, they outlive it.
  FakeForm form;
  std::vector<std::string> out;
  Session session{form, [this](const std::string& line) { out.push_back(line); }};
};

// #1745027076 and #&H68030004 are the same id in decimal and hex. A colour typed as &H8000000D
// comes back as the signed 32-bit number -2147483635. Calling qlisten as a statement prints ok,
// while querying it prints its result, Empty.
TEST_F(SessionTest, SetsReadsAndCallsByNameInAnyCaseAndByIdInBothForms) {
  EXPECT_THAT(
      run({"qusername = \"bob\"", "? QUSERNAME", "#1745027076 = \"Bob B.\"", "? #&H68030004",
           "? qYourIdentity", "BackColor = &H8000000D", "? backcolor", "Enabled = True",
           "? Enabled", "BackStyle = 2.5", "? BackStyle", "Refresh", "? qlisten", "qlisten"}),
      ElementsAre("ok", "= \"bob\"", "ok", "= \"Bob B.\"", "= \"Bob B.\"", "ok", "= -2147483635",
                  "ok", "= True", "ok", "= 2", "ok", "= Empty", "ok"));
}

// The doubled backslashes reach the session as JSON escapes. What UTF-8 can carry comes back as
// raw bytes, whereas a lone surrogate has no UTF-8 form and comes back as an escape.
TEST_F(SessionTest, TextKeepsEveryCharacterBothWays) {
  EXPECT_THAT(run({"qhostemail = \"caf\\u00e9 \\ud83d\\ude00 \\\"q\\\" \\\\ \\n\"", "? qhostemail",
                   "qhostemail = \"\\uD800\"", "? qhostemail"}),
              ElementsAre("ok", "= \"caf\xC3\xA9 \xF0\x9F\x98\x80 \\\"q\\\" \\\\ \\n\"", "ok",
                          "= \"\\uD800\""));
  // Looks at the property itself, so a unit lost on the way in could not be hidden by the printed
  // form.
  EXPECT_EQ(form.control().qhostemail(), u"\xD800");
}

// Reading #-512 gives the font that was set by name, so both routes reach one property and a
// negative id is accepted. Text is not converted to a font, but Nothing may be assigned.
TEST_F(SessionTest, FontIsSetByReferenceAndReadBack) {
  EXPECT_THAT(run({"? Font", "Font = Font(\"Arial\", 12, Bold)", "? #-512", "Font = \"Arial\"",
                   "Font = Nothing", "? Font"}),
              ElementsAre("= Font(\"MS Sans Serif\", 8.25)", "ok", "= Font(\"Arial\", 12, Bold)",
                          "error 13: Type mismatch", "ok", "= Nothing"));
}

// Unknown names and ids give 438; a wrong argument count, assigning to a method or calling a
// property as a statement gives 450. Values are converted where possible: "12" becomes the colour
// 12 and 1 becomes the text "1", but "wide" is a mismatch and 40000 overflows BackStyle.
TEST_F(SessionTest, FailuresPrintTheErrorAndTheConsoleGoesOn) {
  EXPECT_THAT(
      run({"nosuchthing = 1", "? nosuch", "#12345", "qcsendmessage", "qcsendmessage \"a\", \"b\"",
           "qconnect 1", "? qusername 1", "BackStyle = \"wide\"", "BackStyle = 40000",
           "BackColor = \"12\"", "? BackColor", "Refresh = 1", "Font = Empty", "qusername \"x\"",
           "qusername = 1", "? qusername"}),
      ElementsAre("error 438: Object doesn't support this property or method",
                  "error 438: Object doesn't support this property or method",
                  "error 438: Object doesn't support this property or method",
                  "error 450: Wrong number of arguments or invalid property assignment",
                  "error 450: Wrong number of arguments or invalid property assignment",
                  "error 450: Wrong number of arguments or invalid property assignment",
                  "error 450: Wrong number of arguments or invalid property assignment",
                  "error 13: Type mismatch", "error 6: Overflow", "ok", "= 12",
                  "error 450: Wrong number of arguments or invalid property assignment",
                  "error 13: Type mismatch",
                  "error 450: Wrong number of arguments or invalid property assignment", "ok",
                  "= \"1\""));
}

// Six lines give four results, as the blank line and the comment print nothing. Column 13 is the
// opening quote, counted from the start of the whole line and not of the value. Byte C3 opens a
// two-byte sequence that 28 cannot continue, hence the UTF-8 error.
TEST_F(SessionTest, UnreadableLinesAreError5AndBlankLinesPrintNothing) {
  EXPECT_THAT(
      run({"", "' comment", "qusername = \"abc", "qusername = 99999999999",
           "qusername = \"\xC3\x28\"", "? qusername"}),
      ElementsAre("error 5: cannot read the text: no closing quote at column 13",
                  "error 6: Overflow", "error 5: cannot read the line: it is not UTF-8", "= \"\""));
}

TEST_F(SessionTest, MethodFailuresReachTheConsoleWithTheComponentsNumber) {
  // The refusal must be in place before the command runs, since it applies to the next SendData.
  form.Winsock11().refuse_next("SendData", Error(40006, u"SendData needs a connected socket"));
  EXPECT_THAT(run({"qcsendmessage \"hi\""}),
              ElementsAre("error 40006: SendData needs a connected socket"));
}

TEST_F(SessionTest, EventsPrintWithTheirArgumentsInTheValueNotation) {
  run({"qlisten"});
  form.qpop().raise_statuschange(u"pop: 1 message \"new\"");
  form.Winsock11().set_state(winsock_state::Connected);
  form.Winsock11().raise_DataArrival(u"h\u00e9llo\n\U0001F600");
  // U+009B and U+009D start control sequences on some terminals; printed as escapes they stay
  // visible text.
  form.Winsock11().raise_DataArrival(u"\u009b2J\u009d0;x\u0007");
  EXPECT_THAT(out, ElementsAre("ok", "event qlistenstatus(\"pop: 1 message \\\"new\\\"\")",
                               "event qmessagereceived(\"h\xC3\xA9llo\\n\xF0\x9F\x98\x80\")",
                               "event qmessagereceived(\"\\u009B2J\\u009D0;x\\u0007\")"));
}

// Each unprintable character becomes one blank, so the pair \r\n leaves two.
TEST_F(SessionTest, ErrorDescriptionsStayOnOneLine) {
  EXPECT_EQ(error_line(Error(10050, u"Network failure: a\r\nb")),
            "error 10050: Network failure: a  b");
  EXPECT_EQ(error_line(Error(10050, u"x\u009b2J\u2028y\u202e")), "error 10050: x 2J y ");
  EXPECT_EQ(event_line(u"Click", {}), "event Click()");
  EXPECT_EQ(event_line(u"KeyDown", {std::int16_t{13}, std::int16_t{1}}), "event KeyDown(13, 1)");
}

// The path "a form.toml" arrives whole despite its blank. The two queries tell the loads apart:
// bob is still there after the failed one and gone after the successful one.
TEST_F(SessionTest, SaveLoadSizeAndDesignGoToTheForm) {
  EXPECT_THAT(run({"qusername = \"bob\"", "save a form.toml", "size 5000 6000", "design page.html",
                   "load missing.toml", "? qusername", "load other.toml", "? qusername"}),
              ElementsAre("ok", "ok", "= 4215 6000", "ok", "error 53: File not found: missing.toml",
                          "= \"bob\"", "ok", "= \"\""));
  EXPECT_THAT(form.saved, ElementsAre("a form.toml"));
  EXPECT_THAT(form.designed, ElementsAre("page.html"));
}

TEST_F(SessionTest, AfterALoadOnlyTheNewControlsEventsPrintOnce) {
  const auto& old_pop = form.qpop();
  (void)old_pop;
  run({"load other.toml"});
  // Removes the ok printed by load, leaving only event lines to compare.
  out.clear();
  form.qpop().raise_statuschange(u"new");
  // Exactly one line: a handler left on the old control or attached twice would add another.
  EXPECT_THAT(out, ElementsAre("event qlistenstatus(\"new\")"));
}

// execute only reports the step and leaves waiting and stopping to its caller, so the session
// still answers a query after quit.
TEST_F(SessionTest, WaitAndQuitTellTheDriver) {
  EXPECT_EQ(session.execute("wait 250").step, Session::Next::Step::Wait);
  EXPECT_EQ(session.execute("wait 250").milliseconds, 250);
  EXPECT_EQ(session.execute("quit").step, Session::Next::Step::Quit);
  EXPECT_EQ(session.execute("? qusername").step, Session::Next::Step::Read);
  EXPECT_THAT(run({"wait 1", "quit"}), IsEmpty());
}

}  // namespace
}  // namespace plx::console
