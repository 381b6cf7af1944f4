/*
 * Builds the control's fixed design data once and hands out one shared read-only copy. make_design
 * fills a ControlDesign from the constants and help texts above it, and parlix_design keeps the
 * result in a function-local static. The data is built on the first call; later calls return a
 * reference to the same object, so a caller may hold on to it.
 */
#include "control/design.h"

namespace plx {

namespace {

// 0x8000000D is above the largest std::int32_t, 0x7FFFFFFF, so the cast spells out the change to
// the negative value with the same bits.
constexpr std::int32_t kHighlightColour = static_cast<std::int32_t>(0x8000000D);
// Red is the low byte and green the next one: 0xFF and 0xFF with blue 0x00 give yellow. Read with
// red on top, the same number would be cyan.
constexpr std::int32_t kYellow = 0x0000FFFF;
constexpr std::int32_t kTimerInterval = 2222;  // ms

const char16_t kPropertiesText[] =
    u"**PROPERTIES**QPASSWORD-your pop password,QUSERNAME-your pop username,QPOPMAILSERVER-your "
    u"pop mail server name,QSMTPMAILSERVER-your smtp mail server name,QYOURIDENTITY-the name you "
    u"want to identify yourself with,,QHOSTEMAIL-your email address,QCONNECTTOEMAIL-the email "
    u"address of the person you want to connect with";

const char16_t kMethodsText[] =
    u"**METHODS**QCONNECT-connects you with the person whose email address has been listed in "
    u"the qconnecttoemail property,QLISTEN-gets your control ready for someone to connect "
    u"to,QCSENDMESSAGE-used to send the person you are connected to a message ex. "
    u"parlix.qcsendmessage (\"hello\")***note use qWSENDMESSAGE...if you are the person who "
    u"waited for the connection and now you'd like to send a message to the person who made the "
    u"connection,CONNECTORCLOSE-the person who initiates the connection closes it,WAITERCLOSE-the "
    u"person who waited for the connection closes the connection";

const char16_t kEventsText[] =
    u"**EVENTS**QMESSAGERECEIVED-activated when a message from the other person has been "
    u"received,QCONNECTORSTATUS-activated when info about a connection made by a person "
    u"initiating the connection is received,QLISTENSTATUS-activated when info about a connection "
    u"has been received by the person waiting for the connection";

// The initialisers must keep the field order of ControlDesign, and the labels their tab order, 0
// to 3. The last label ends at 4680 + 1335 = 6015, inside the height of 6120, while the
// sub-objects start at 6720, below the bottom edge.
ControlDesign make_design() {
  FontDescription title_font{u"MS Sans Serif", 24, 700, false, false, false, 0};
  FontDescription reader_font{u"MS Sans Serif", 8.25, 400, false, false, false, 0};
  return ControlDesign{
      .width = 4800,
      .height = 6120,
      .labels = {{
          {{u"Label1", 360, 0}, 4215, 615, 0, u"PARLIX", kHighlightColour, kYellow, title_font},
          {{u"Label2", 240, 600}, 4455, 1695, 1, kPropertiesText, {}, {}, {}},
          {{u"Label3", 240, 2280}, 4335, 2295, 2, kMethodsText, {}, {}, {}},
          {{u"Label4", 240, 4680}, 4215, 1335, 3, kEventsText, {}, {}, {}},
      }},
      .qpop = {{u"qpop", 960, 6720}, 6165, 873, reader_font},
      .qemail = {{u"qemail", 1200, 7200}, 5953, 873, {}},
      .Winsock12 = {{u"Winsock12", 1560, 7440}},
      .Winsock11 = {{u"Winsock11", 2160, 7440}},
      .getmailtimer = {{u"getmailtimer", 2760, 7440}, kTimerInterval, false},
      .checkfindiptimer = {{u"checkfindiptimer", 3360, 7440}, kTimerInterval, false},
  };
}

}  // namespace

const ControlDesign& parlix_design() {
  static const ControlDesign design = make_design();
  return design;
}

}  // namespace plx
