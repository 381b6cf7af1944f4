/*
 * Checks the member and event tables and the late-bound access built on them. The table tests pin
 * names, identifiers and order, which hosts rely on to reach a member. The late-binding tests
 * drive a fresh Harness through Invoke and observe the typed properties, the site's notifications
 * and the call log. The error test runs a list of refused accesses and also checks that they leave
 * the control unchanged.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "control/members.h"
#include "testing/harness.h"

namespace plx {
namespace {

using ::testing::ElementsAre;
using testing::Harness;

// Changes only a to z, which is enough for the member names here, and leaves other characters
// alone. It gives the lookup a spelling that differs from the table's: "qlisten" becomes
// "QLISTEN".
String upper(const char16_t* s) {
  String out(s);
  for (char16_t& c : out) {
    if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - u'a' + u'A');
  }
  return out;
}

// Compares the table with a second, hand-written list, so a changed identifier or a moved row
// fails here even when the constants in member_id change along with the table.
TEST(MemberTable, NamesAndIdentifiersInInterfaceOrder) {
  struct Row {
    const char16_t* name;
    std::int32_t dispid;
  };
  const Row kExpected[] = {
      {u"BackColor", 0x6803000B},      {u"ForeColor", 0x6803000A},
      {u"Enabled", 0x68030009},        {u"Font", -512},
      {u"BackStyle", 0x68030008},      {u"BorderStyle", 0x68030007},
      {u"Refresh", 0x6003000C},        {u"qpassword", 0x68030006},
      {u"qusername", 0x68030005},      {u"qyouridentity", 0x68030004},
      {u"qconnect", 0x6003000D},       {u"qlisten", 0x6003000E},
      {u"qhostemail", 0x68030003},     {u"qconnecttoemail", 0x68030002},
      {u"qcsendmessage", 0x6003001F},  {u"qwsendmessage", 0x60030020},
      {u"connectorclose", 0x60030022}, {u"waiterclose", 0x60030023},
      {u"QPOPMAILSERVER", 0x68030001}, {u"QSMTPMAILSERVER", 0x68030000},
  };
  auto members = dispatch_members();
  // Must stop the test on a mismatch, since the loop below indexes kExpected by the size of the
  // real table.
  ASSERT_EQ(members.size(), std::size(kExpected));
  Harness h;
  for (std::size_t i = 0; i < members.size(); ++i) {
    SCOPED_TRACE(testing::show(String(kExpected[i].name)));
    EXPECT_EQ(String(members[i].name), kExpected[i].name);
    EXPECT_EQ(members[i].dispid, kExpected[i].dispid);
    // The upper-case name must lead back to the same identifier, so this covers the lookup as well
    // as the row.
    EXPECT_EQ(h.control.GetIDOfName(upper(kExpected[i].name)), kExpected[i].dispid);
  }
  EXPECT_EQ(String(find_member(member_id::Font).help), u"Returns a Font object.");
}

// Position and identifier differ at the end of the table: index 8 has identifier 10, index 9 has
// 11 and index 10 has 9. Code that computes one from the other would pick the wrong event.
TEST(EventTable, NamesIdentifiersAndArguments) {
  auto events = event_members();
  ASSERT_EQ(events.size(), 11u);
  EXPECT_EQ(String(events[8].name), u"qconnecttostatus");
  EXPECT_EQ(events[8].dispid, 10);
  EXPECT_EQ(String(events[9].name), u"qlistenstatus");
  EXPECT_EQ(events[9].dispid, 11);
  EXPECT_EQ(String(events[10].name), u"qmessagereceived");
  EXPECT_EQ(events[10].dispid, 9);
  EXPECT_EQ(String(events[10].params[0].name), u"newincomingmessage");
  EXPECT_EQ(find_event(u"MOUSEDOWN").params.size(), 4u);
  EXPECT_TRUE(find_event(event_id::KeyPress).params[0].by_ref);
}

TEST(LateBinding, PropertiesByNameInAnyCaseConvertTheirArguments) {
  Harness h;
  parlix& c = h.control;
  // The text is converted to a number with the spaces around it ignored, so " 12 " is stored as
  // 12.
  c.Invoke(u"backstyle", InvokeKind::Let, {Variant(u" 12 ")});
  EXPECT_EQ(c.BackStyle(), 12);
  c.Invoke(u"ENABLED", InvokeKind::Let, {Variant(u"true")});
  EXPECT_EQ(c.Enabled(), Boolean::True);
  // A fraction is accepted for a whole-number property; 2.5 is stored as 2, not 3.
  c.Invoke(member_id::BackColor, InvokeKind::Let, {Variant(2.5f)});
  EXPECT_EQ(c.BackColor(), 2);
  // Conversion also runs the other way: the number 7 is stored as the text "7", and the read below
  // returns text, not a number.
  c.Invoke(u"qpopmailserver", InvokeKind::Let, {Variant(std::int16_t{7})});
  EXPECT_EQ(c.QPOPMAILSERVER(), u"7");
  EXPECT_EQ(c.Invoke(u"QPOPMAILSERVER", InvokeKind::Get), Variant(u"7"));
  // Four assignments give four notifications, in order and in the table's spelling, whatever case
  // the caller used. The read adds none.
  EXPECT_THAT(h.site.notifications,
              ElementsAre(u"BackStyle", u"Enabled", u"BackColor", u"QPOPMAILSERVER"));

  auto font = std::make_shared<Font>();
  c.Invoke(member_id::Font, InvokeKind::Set, {Variant(font)});
  // Compares shared pointers, so the control must hand back the very object it was given, not an
  // equal copy.
  EXPECT_EQ(c.Invoke(u"font", InvokeKind::Get).to_font(), font);
}

TEST(LateBinding, MethodsByNameAndIdentifier) {
  Harness h;
  EXPECT_TRUE(h.control.Invoke(u"QListen", InvokeKind::Call).is_empty());
  // Reading a method calls it, so this runs qlisten a second time and gets the same empty result.
  EXPECT_TRUE(h.control.Invoke(member_id::qlisten, InvokeKind::Get).is_empty());
  // Puts the socket into the connected state before the send below.
  h.Winsock11().set_state(winsock_state::Connected);
  h.control.Invoke(member_id::qcsendmessage, InvokeKind::Call, {Variant(std::int32_t{42})});
  h.control.Invoke(u"waiterclose", InvokeKind::Call);
  // The filter "Winsock1" matches both sockets, so the list shows the routing: qcsendmessage sends
  // on Winsock11, with 42 converted to text, and waiterclose closes Winsock12. It also shows that
  // the two qlisten calls left no socket entry.
  EXPECT_THAT(h.log.lines_with("Winsock1"),
              ElementsAre("Winsock11.SendData(42)", "Winsock12.Close()"));
}

// Separates three causes: 438 for a member that isn't found, 450 for a wrong kind or argument
// count, and 13 or 6 for a value that can't be converted. For example, 40000 is a number but
// exceeds the 16-bit limit of 32767, so it gives 6 and not 13.
TEST(LateBinding, BadNamesFormsAndArgumentsAreClearErrors) {
  struct Case {
    const char* name;
    std::function<void(parlix&)> call;
    std::int32_t number;
    String description;
  };
  const String kNoMember = u"Object doesn't support this property or method";
  const String kWrongArgs = u"Wrong number of arguments or invalid property assignment";
  const Case kCases[] = {
      {"unknown name", [](parlix& c) { c.Invoke(u"qsend", InvokeKind::Call); }, 438, kNoMember},
      {"unknown id", [](parlix& c) { c.Invoke(12345, InvokeKind::Get); }, 438, kNoMember},
      {"unknown name for its id", [](parlix& c) { (void)c.GetIDOfName(u"Caption"); }, 438,
       kNoMember},
      {"method without its argument",
       [](parlix& c) { c.Invoke(u"qcsendmessage", InvokeKind::Call); }, 450, kWrongArgs},
      {"method with one argument too many",
       [](parlix& c) { c.Invoke(u"qconnect", InvokeKind::Call, {Variant(u"x")}); }, 450,
       kWrongArgs},
      {"assigning to a method",
       [](parlix& c) { c.Invoke(u"qlisten", InvokeKind::Let, {Variant(u"x")}); }, 450, kWrongArgs},
      {"property let without value", [](parlix& c) { c.Invoke(u"qusername", InvokeKind::Let); },
       450, kWrongArgs},
      {"property get with an argument",
       [](parlix& c) { c.Invoke(u"qusername", InvokeKind::Get, {Variant(u"x")}); }, 450,
       kWrongArgs},
      {"font assigned by value",
       [](parlix& c) { c.Invoke(u"Font", InvokeKind::Let, {Variant(FontRef())}); }, 450,
       kWrongArgs},
      {"text assigned by reference",
       [](parlix& c) { c.Invoke(u"qusername", InvokeKind::Set, {Variant(u"x")}); }, 450,
       kWrongArgs},
      {"text that is no number",
       [](parlix& c) { c.Invoke(u"BackStyle", InvokeKind::Let, {Variant(u"wide")}); }, 13,
       u"Type mismatch"},
      {"number beyond 16 bits",
       [](parlix& c) { c.Invoke(u"BorderStyle", InvokeKind::Let, {Variant(40000)}); }, 6,
       u"Overflow"},
      {"text for the font",
       [](parlix& c) { c.Invoke(u"Font", InvokeKind::Set, {Variant(u"Arial")}); }, 13,
       u"Type mismatch"},
  };
  for (const Case& k : kCases) {
    SCOPED_TRACE(k.name);
    // A new control for each case keeps the checks after the catch free of effects from earlier
    // cases.
    Harness h;
    try {
      k.call(h.control);
      ADD_FAILURE() << "no error";
    } catch (const Error& e) {
      EXPECT_EQ(e.number(), k.number);
      EXPECT_EQ(e.description(), k.description);
    }
    // BackStyle is the target of the "wide" case, so its starting value of 0 must survive the
    // failed conversion.
    EXPECT_EQ(h.control.BackStyle(), 0);
    EXPECT_TRUE(h.site.notifications.empty()) << "a refused access stores nothing";
  }
}

}  // namespace
}  // namespace plx
