/*
 * Holds the control's members and events as two constant tables and looks rows up in them. Each
 * member row joins a name, form, identifier and types to small functions that convert Variant
 * arguments and call the typed member, so a dispatcher needs no code for single members. The
 * lookups by name and by identifier share one linear search, which throws when nothing matches.
 * The rows refer to parameter arrays defined before them, and all of it has static storage, so
 * returned references and spans stay valid while the program runs.
 */
#include "control/members.h"

#include <algorithm>
#include <array>

#include "control/parlix.h"
#include "platform/error.h"

namespace plx {

namespace {

using VT = ValueType;
using MF = MemberForm;

// Shared by qcsendmessage and qwsendmessage. Its length of one is also the argument count a caller
// is held to, which is what lets both thunks read a[0].
constexpr std::array<ParamInfo, 1> kOutgoingMessage{{{u"newoutgoingmessage", VT::String, false}}};

// Late-binding thunks: each converts through the typed member of the control.
#define PLX_LET(prop, conv)                               \
  [](parlix& c) -> Variant { return Variant(c.prop()); }, \
      [](parlix& c, const Variant& v) { c.set_##prop(v.conv()); }, nullptr
// Fills the last three fields of a row with a null get, a null put and the call. The body is a
// macro argument, and braces don't shield commas from the preprocessor, so a comma outside
// parentheses would split it and break the build.
#define PLX_METHOD(body) \
  nullptr, nullptr, [](parlix & c, std::span<const Variant> a) -> Variant body

constexpr char16_t kNoHelp[] = u"";

// The initialisers are positional and follow the fields of MemberInfo. Row order is the interface
// order that dispatch_members promises, not the order of the identifiers. The assignment thunks
// convert before they call the setter, so a failed conversion stores nothing: 40000 for
// BorderStyle exceeds 32767 and to_int16 throws before set_BorderStyle is entered. Font uses the
// same thunks as the other properties; its form alone makes it assignable by reference. qlisten
// passes on its own result, while the other methods return an empty Variant.
const MemberInfo kMembers[] = {
    {u"BackColor",
     MF::PropertyGetLet,
     member_id::BackColor,
     u"Returns/sets the background color used to display text and graphics in an object.",
     VT::Long,
     {},
     PLX_LET(BackColor, to_int32)},
    {u"ForeColor",
     MF::PropertyGetLet,
     member_id::ForeColor,
     u"Returns/sets the foreground color used to display text and graphics in an object.",
     VT::Long,
     {},
     PLX_LET(ForeColor, to_int32)},
    {u"Enabled",
     MF::PropertyGetLet,
     member_id::Enabled,
     u"Returns/sets a value that determines whether an object can respond to user-generated "
     u"events.",
     VT::Boolean,
     {},
     PLX_LET(Enabled, to_Boolean)},
    {u"Font",
     MF::PropertyGetSet,
     member_id::Font,
     u"Returns a Font object.",
     VT::Font,
     {},
     PLX_LET(Font, to_font)},
    {u"BackStyle",
     MF::PropertyGetLet,
     member_id::BackStyle,
     u"Indicates whether a Label or the background of a Shape is transparent or opaque.",
     VT::Integer,
     {},
     PLX_LET(BackStyle, to_int16)},
    {u"BorderStyle",
     MF::PropertyGetLet,
     member_id::BorderStyle,
     u"Returns/sets the border style for an object.",
     VT::Integer,
     {},
     PLX_LET(BorderStyle, to_int16)},
    {u"Refresh",
     MF::Method,
     member_id::Refresh,
     u"Forces a complete repaint of a object.",
     VT::None,
     {},
     PLX_METHOD({
       (void)a;
       c.Refresh();
       return {};
     })},
    {u"qpassword",
     MF::PropertyGetLet,
     member_id::qpassword,
     kNoHelp,
     VT::String,
     {},
     PLX_LET(qpassword, to_string)},
    {u"qusername",
     MF::PropertyGetLet,
     member_id::qusername,
     kNoHelp,
     VT::String,
     {},
     PLX_LET(qusername, to_string)},
    {u"qyouridentity",
     MF::PropertyGetLet,
     member_id::qyouridentity,
     kNoHelp,
     VT::String,
     {},
     PLX_LET(qyouridentity, to_string)},
    {u"qconnect", MF::Method, member_id::qconnect, kNoHelp, VT::None, {}, PLX_METHOD({
       (void)a;
       c.qconnect();
       return {};
     })},
    {u"qlisten", MF::Method, member_id::qlisten, kNoHelp, VT::Variant, {}, PLX_METHOD({
       (void)a;
       return c.qlisten();
     })},
    {u"qhostemail",
     MF::PropertyGetLet,
     member_id::qhostemail,
     kNoHelp,
     VT::String,
     {},
     PLX_LET(qhostemail, to_string)},
    {u"qconnecttoemail",
     MF::PropertyGetLet,
     member_id::qconnecttoemail,
     kNoHelp,
     VT::String,
     {},
     PLX_LET(qconnecttoemail, to_string)},
    {u"qcsendmessage", MF::Method, member_id::qcsendmessage, kNoHelp, VT::None, kOutgoingMessage,
     PLX_METHOD({
       c.qcsendmessage(a[0].to_string());
       return {};
     })},
    {u"qwsendmessage", MF::Method, member_id::qwsendmessage, kNoHelp, VT::None, kOutgoingMessage,
     PLX_METHOD({
       c.qwsendmessage(a[0].to_string());
       return {};
     })},
    {u"connectorclose", MF::Method, member_id::connectorclose, kNoHelp, VT::None, {}, PLX_METHOD({
       (void)a;
       c.connectorclose();
       return {};
     })},
    {u"waiterclose", MF::Method, member_id::waiterclose, kNoHelp, VT::None, {}, PLX_METHOD({
       (void)a;
       c.waiterclose();
       return {};
     })},
    {u"QPOPMAILSERVER",
     MF::PropertyGetLet,
     member_id::QPOPMAILSERVER,
     kNoHelp,
     VT::String,
     {},
     PLX_LET(QPOPMAILSERVER, to_string)},
    {u"QSMTPMAILSERVER",
     MF::PropertyGetLet,
     member_id::QSMTPMAILSERVER,
     kNoHelp,
     VT::String,
     {},
     PLX_LET(QSMTPMAILSERVER, to_string)},
};

#undef PLX_LET
#undef PLX_METHOD

// The parameters of the key and mouse events are marked by reference, unlike those of the
// control's own three events, which are passed by value.
constexpr std::array<ParamInfo, 2> kKeyParams{
    {{u"KeyCode", VT::Integer, true}, {u"Shift", VT::Integer, true}}};
constexpr std::array<ParamInfo, 1> kKeyAsciiParams{{{u"KeyAscii", VT::Integer, true}}};
// The coordinates are Single, while the button and shift values are Integer.
constexpr std::array<ParamInfo, 4> kMouseParams{{{u"Button", VT::Integer, true},
                                                 {u"Shift", VT::Integer, true},
                                                 {u"X", VT::Single, true},
                                                 {u"Y", VT::Single, true}}};
constexpr std::array<ParamInfo, 1> kConnectStatus{{{u"connectstatus", VT::String, false}}};
constexpr std::array<ParamInfo, 1> kListenStatus{{{u"listenstatus", VT::String, false}}};
constexpr std::array<ParamInfo, 1> kIncomingMessage{{{u"newincomingmessage", VT::String, false}}};

// Kept in interface order, which is not identifier order: qmessagereceived stands last but has
// identifier 9, after 10 and 11. Rows must therefore be found by searching for dispid, not by
// computing an index from it.
const EventInfo kEvents[] = {
    {u"Click",
     {},
     event_id::Click,
     u"Occurs when the user presses and then releases a mouse button over an object."},
    {u"DblClick",
     {},
     event_id::DblClick,
     u"Occurs when the user presses and releases a mouse button and then presses and releases it "
     u"again over an object."},
    {u"KeyDown", kKeyParams, event_id::KeyDown,
     u"Occurs when the user presses a key while an object has the focus."},
    {u"KeyPress", kKeyAsciiParams, event_id::KeyPress,
     u"Occurs when the user presses and releases an ANSI key."},
    {u"KeyUp", kKeyParams, event_id::KeyUp,
     u"Occurs when the user releases a key while an object has the focus."},
    {u"MouseDown", kMouseParams, event_id::MouseDown,
     u"Occurs when the user presses the mouse button while an object has the focus."},
    {u"MouseMove", kMouseParams, event_id::MouseMove, u"Occurs when the user moves the mouse."},
    {u"MouseUp", kMouseParams, event_id::MouseUp,
     u"Occurs when the user releases the mouse button while an object has the focus."},
    {u"qconnecttostatus", kConnectStatus, event_id::qconnecttostatus, kNoHelp},
    {u"qlistenstatus", kListenStatus, event_id::qlistenstatus, kNoHelp},
    {u"qmessagereceived", kIncomingMessage, event_id::qmessagereceived, kNoHelp},
};

// Folds a to z only: 'q', 0x71, becomes 0x71 - 0x61 + 0x41 = 0x51, 'Q'. Other characters come back
// unchanged, so the result doesn't depend on the locale and accented letters match only
// themselves.
char16_t fold(char16_t c) {
  return c >= u'a' && c <= u'z' ? c - u'a' + u'A' : c;
}

// Both ends are passed to std::equal, so names of different length never match: "qconnect" is not
// taken for the start of "qconnecttoemail". Without the second end, the comparison could also run
// past the end of a shorter table name.
bool same_name(const char16_t* a, const String& b) {
  return std::equal(b.begin(), b.end(), a, a + std::char_traits<char16_t>::length(a),
                    [](char16_t x, char16_t y) { return fold(x) == fold(y); });
}

// Info is deduced from the span, so one search serves both tables. It returns the first match,
// which means a duplicate name or identifier further down would never be reached. The result
// refers to the row in the table itself, not to a copy.
template <class Info, class Pred>
const Info& find_in(std::span<const Info> table, Pred pred) {
  auto it = std::find_if(table.begin(), table.end(), pred);
  // Throwing here lets callers use the returned reference without testing for a missing row.
  // GetIDOfName and Invoke pass this error on to the host as it is.
  if (it == table.end()) {
    throw Error(error_number::kNotSupported, u"Object doesn't support this property or method");
  }
  return *it;
}

}  // namespace

// The span takes its length from the array, so a row added to the table is included without a
// count to update.
std::span<const MemberInfo> dispatch_members() {
  return kMembers;
}
std::span<const EventInfo> event_members() {
  return kEvents;
}

const MemberInfo& find_member(std::int32_t dispid) {
  return find_in(dispatch_members(), [&](const MemberInfo& m) { return m.dispid == dispid; });
}

// A long or short name in any mix of case ends at the same row, so "QListen" and "qlisten" give
// the same reference.
const MemberInfo& find_member(const String& name) {
  return find_in(dispatch_members(), [&](const MemberInfo& m) { return same_name(m.name, name); });
}

const EventInfo& find_event(std::int32_t dispid) {
  return find_in(event_members(), [&](const EventInfo& e) { return e.dispid == dispid; });
}

// Searches the events alone; a member name such as "Refresh" is unknown here and throws 438.
const EventInfo& find_event(const String& name) {
  return find_in(event_members(), [&](const EventInfo& e) { return same_name(e.name, name); });
}

}  // namespace plx
