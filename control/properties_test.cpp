/*
 * Tests the property setters and getters, and the state in which the sub-objects are created. Each
 * test builds its own Harness, which joins a control to a fake site that lists notifications and
 * to a log of sub-object calls and raised events. Checks on an empty list matter as much as those
 * on values: they show that setting a property has no effect beyond the stored value and its
 * notification.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

#include "control/design.h"
#include "testing/harness.h"

namespace plx {
namespace {

using ::testing::ElementsAre;
using testing::Harness;
using ::testing::IsEmpty;

TEST(Properties, NewPlacementStartsWithInitialValuesAndNotifiesNothing) {
  Harness h;
  const parlix& c = h.control;
  EXPECT_EQ(c.BackColor(), 0);
  EXPECT_EQ(c.ForeColor(), 0);
  EXPECT_EQ(c.Enabled(), Boolean::False);
  EXPECT_EQ(c.Font(), h.site.ambient_font);  // the very object, not a copy
  EXPECT_EQ(c.BackStyle(), 0);
  EXPECT_EQ(c.BorderStyle(), 0);
  // The braces gather copies of the seven texts, so one loop can check them.
  for (const String& s : {c.qpassword(), c.qusername(), c.qyouridentity(), c.qhostemail(),
                          c.qconnecttoemail(), c.QPOPMAILSERVER(), c.QSMTPMAILSERVER()}) {
    EXPECT_EQ(s, u"");
  }
  EXPECT_THAT(h.site.notifications, IsEmpty());
  EXPECT_THAT(h.log.lines(), IsEmpty()) << "creation touches no sub-object";
}

// One property: the name the site must receive, a call to its setter and a test of its getter. The
// functions take the control as a parameter because a new one is built for each case.
struct SetterCase {
  const char* name;
  String notified;
  std::function<void(parlix&)> set;
  std::function<bool(const parlix&)> stored;
};

TEST(Properties, EverySetterStoresThenNotifiesItsExactNameEveryTime) {
  // The setter and the check capture this same pointer, so the Font case passes only if the
  // control keeps the object it was given.
  auto font = std::make_shared<Font>();
  const SetterCase kCases[] = {
      {"BackColor", u"BackColor", [](parlix& c) { c.set_BackColor(0x8000000D); },
       [](const parlix& c) { return c.BackColor() == static_cast<std::int32_t>(0x8000000D); }},
      {"ForeColor", u"ForeColor", [](parlix& c) { c.set_ForeColor(255); },
       [](const parlix& c) { return c.ForeColor() == 255; }},
      {"Enabled", u"Enabled", [](parlix& c) { c.set_Enabled(Boolean::True); },
       [](const parlix& c) { return c.Enabled() == Boolean::True; }},
      {"Font", u"Font", [font](parlix& c) { c.set_Font(font); },
       [font](const parlix& c) { return c.Font() == font; }},
      {"BackStyle", u"BackStyle", [](parlix& c) { c.set_BackStyle(1); },
       [](const parlix& c) { return c.BackStyle() == 1; }},
      {"BorderStyle", u"BorderStyle", [](parlix& c) { c.set_BorderStyle(-7); },
       [](const parlix& c) { return c.BorderStyle() == -7; }},
      {"qpassword", u"qpassword", [](parlix& c) { c.set_qpassword(u"pw"); },
       [](const parlix& c) { return c.qpassword() == u"pw"; }},
      {"qusername", u"qusername", [](parlix& c) { c.set_qusername(u"ann"); },
       [](const parlix& c) { return c.qusername() == u"ann"; }},
      {"qyouridentity", u"qyouridentity", [](parlix& c) { c.set_qyouridentity(u"Ann"); },
       [](const parlix& c) { return c.qyouridentity() == u"Ann"; }},
      {"qhostemail", u"qhostemail", [](parlix& c) { c.set_qhostemail(u"ann@a.test"); },
       [](const parlix& c) { return c.qhostemail() == u"ann@a.test"; }},
      {"qconnecttoemail", u"qconnecttoemail", [](parlix& c) { c.set_qconnecttoemail(u"b@b.test"); },
       [](const parlix& c) { return c.qconnecttoemail() == u"b@b.test"; }},
      {"QPOPMAILSERVER", u"QPOPMAILSERVER", [](parlix& c) { c.set_QPOPMAILSERVER(u"pop.test"); },
       [](const parlix& c) { return c.QPOPMAILSERVER() == u"pop.test"; }},
      {"QSMTPMAILSERVER", u"QSMTPMAILSERVER",
       [](parlix& c) { c.set_QSMTPMAILSERVER(u"smtp.test"); },
       [](const parlix& c) { return c.QSMTPMAILSERVER() == u"smtp.test"; }},
  };
  for (const SetterCase& k : kCases) {
    SCOPED_TRACE(k.name);
    Harness h;
    k.set(h.control);
    // A setter that skipped unchanged values would leave one notification instead of the two
    // expected below.
    k.set(h.control);  // the same value again is announced again
    EXPECT_TRUE(k.stored(h.control));
    EXPECT_THAT(h.site.notifications, ElementsAre(k.notified, k.notified));
    EXPECT_THAT(h.log.lines(), IsEmpty()) << "a setter touches no sub-object and raises nothing";
  }
}

TEST(Properties, FailingNotificationReachesTheCallerAfterTheValueIsStored) {
  Harness h;
  // Makes the site's next notification fail, which comes after the assignment inside the setter.
  h.site.refuse_next("PropertyChanged", Error(5, u"Invalid procedure call or argument"));
  try {
    h.control.set_qusername(u"ann");
    FAIL() << "no error";
  } catch (const Error& e) {
    EXPECT_EQ(e.number(), 5);
  }
  // The new value stays although the caller received an error: nothing is rolled back.
  EXPECT_EQ(h.control.qusername(), u"ann");
}

TEST(Properties, StringsAreCopiedTheFontIsShared) {
  Harness h;
  String name = u"ann";
  h.control.set_qusername(name);
  // Changes the caller's string after the set, and the next lines change a string the getter
  // returned; neither may reach the stored "ann".
  name += u"x";
  String got = h.control.qusername();
  got += u"y";
  EXPECT_EQ(h.control.qusername(), u"ann");

  // Works on the ambient font itself, as the control was given that object and not a copy. The
  // change therefore shows at the site too, and bold reads back as weight 700.
  h.control.Font()->set_bold(true);
  EXPECT_TRUE(h.site.ambient_font->bold()) << "the getter hands out the stored object";
  EXPECT_EQ(h.control.Font()->weight(), 700);
}

TEST(Properties, TwoInstancesKeepSeparateValues) {
  // Each harness has its own site, so a notification sent to the wrong container would show up in
  // b's list.
  Harness a, b;
  a.control.set_qhostemail(u"a@a.test");
  EXPECT_EQ(b.control.qhostemail(), u"");
  EXPECT_THAT(b.site.notifications, IsEmpty());
}

// Refresh has an empty body; this pins that calling it stays without effect.
TEST(Properties, RefreshChangesNothingAndRaisesNothing) {
  Harness h;
  h.control.Refresh();
  EXPECT_THAT(h.site.notifications, IsEmpty());
  EXPECT_THAT(h.log.lines(), IsEmpty());
}

TEST(Design, SubObjectsAreCreatedFromTheDesignWithTimersOff) {
  Harness h;
  // Both timers must start switched off even though their interval is already set, so no tick
  // arrives until some code enables them.
  for (const char16_t* name : {u"getmailtimer", u"checkfindiptimer"}) {
    EXPECT_FALSE(h.parts.timer(name).Enabled());
    EXPECT_EQ(h.parts.timer(name).Interval(), 2222);
  }
  // State 0 is a closed socket: creating the control neither listens nor connects.
  EXPECT_EQ(h.Winsock11().State(), 0);
  EXPECT_EQ(h.Winsock12().State(), 0);
  const auto& title = h.parts.label(u"Label1");
  EXPECT_EQ(title.Caption(), u"PARLIX");
  EXPECT_EQ(title.Font()->size(), 24);
  EXPECT_TRUE(title.Font()->bold());
  // The cast is needed because the literal is above the signed 32-bit range; the colour is held as
  // the negative number with the same bits.
  EXPECT_EQ(title.BackColor(), static_cast<std::int32_t>(0x8000000D));
  EXPECT_EQ(title.ForeColor(), 0x0000FFFF);
  EXPECT_EQ(h.parts.label(u"Label4").TabIndex(), 3);
  const String methods = h.parts.label(u"Label3").Caption();
  // Looks for a fragment, odd spelling and punctuation included, so the caption's wording is
  // pinned there while the rest of it may change.
  EXPECT_NE(methods.find(u"parlix.qcsendmessage (\"hello\")***note use qWSENDMESSAGE..."),
            String::npos);
  EXPECT_NE(h.parts.label(u"Label2").Caption().find(u"yourself with,,QHOSTEMAIL"), String::npos);
}

}  // namespace
}  // namespace plx
