// The chat control. One class; its members are defined where their subsystem lives:
// properties, late binding and the failure guard in control/, the calling side and the waiting
// side in rendezvous/, sending, receiving and closing in chatlink/.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "control/connection_point.h"
#include "platform/component_factory.h"
#include "platform/font.h"
#include "platform/misc_status.h"
#include "platform/property_bag.h"
#include "platform/site.h"
#include "platform/value.h"
#include "platform/variant.h"

namespace plx {

enum class InvokeKind { Get, Let, Set, Call };

// A host may destroy the control inside one of its own events (from any handler attached to
// events()): the control then stops where it raised the event, touches nothing of its own, and
// no further handler of that event is called. Code of the control that runs after a raise
// checks events().lifetime() first.
class parlix {
 public:
  // Creates the control's sub-objects through `factory`, from the control's design. `site`
  // must outlive the control. No property is set until InitProperties (or a load) runs.
  parlix(Site& site, ComponentFactory& factory);
  ~parlix();
  parlix(const parlix&) = delete;
  parlix& operator=(const parlix&) = delete;

  // Container notification for a new placement: sets the initial values, notifying nothing.
  void InitProperties();

  // Saved state and surface (control/persistence.cpp, control/surface.cpp).
  // ReadProperties and WriteProperties go through the thirteen keys in their fixed order,
  // straight into and out of the stored values: no change notification, no event, nothing else
  // of the control touched. A failing bag call or conversion ends the handler at that key and
  // reaches the caller; in a load the keys before it have their new values and the rest keep
  // theirs. "qpassword" is loaded when the bag holds it and never written.
  void ReadProperties(PropertyBag& bag);
  void WriteProperties(PropertyBag& bag);
  // Container notification that the size changed: a width above 4215 or a height above 6315
  // twips is cut to the limit, each on its own. The site may raise Resize again from inside the
  // set; the nested run finds that dimension within its limit.
  void Resize();
  // What the control declares to its container.
  static constexpr std::uint32_t MiscStatus =
      olemisc::SETCLIENTSITEFIRST | olemisc::INVISIBLEATRUNTIME | olemisc::ACTIVATEWHENVISIBLE |
      olemisc::INSIDEOUT | olemisc::CANTLINKINSIDE | olemisc::RECOMPOSEONRESIZE;

  // Properties. A setter stores the value, then notifies the container with the property's
  // name, on every call; if the notification fails, the value stays stored and the error
  // reaches the caller. String getters return copies; Font hands out the stored object.
  std::int32_t BackColor() const { return stored_.BackColor; }
  void set_BackColor(std::int32_t value);
  std::int32_t ForeColor() const { return stored_.ForeColor; }
  void set_ForeColor(std::int32_t value);
  Boolean Enabled() const { return stored_.Enabled; }
  void set_Enabled(Boolean value);
  FontRef Font() const { return stored_.Font; }
  void set_Font(FontRef font);
  std::int16_t BackStyle() const { return stored_.BackStyle; }
  void set_BackStyle(std::int16_t value);
  std::int16_t BorderStyle() const { return stored_.BorderStyle; }
  void set_BorderStyle(std::int16_t value);
  String qpassword() const { return stored_.qpassword; }
  void set_qpassword(const String& value);
  String qusername() const { return stored_.qusername; }
  void set_qusername(const String& value);
  String qyouridentity() const { return stored_.qyouridentity; }
  void set_qyouridentity(const String& value);
  String qhostemail() const { return stored_.qhostemail; }
  void set_qhostemail(const String& value);
  String qconnecttoemail() const { return stored_.qconnecttoemail; }
  void set_qconnecttoemail(const String& value);
  String QPOPMAILSERVER() const { return stored_.QPOPMAILSERVER; }
  void set_QPOPMAILSERVER(const String& value);
  String QSMTPMAILSERVER() const { return stored_.QSMTPMAILSERVER; }
  void set_QSMTPMAILSERVER(const String& value);

  // Methods. A failing step ends the method there, with the steps before it done, and the
  // error reaches the caller.
  void Refresh() {}
  // Mails the invitation to qconnecttoemail and listens on the chat port.
  void qconnect();
  // Starts a check of the mailbox; the result is always empty.
  Variant qlisten();
  void qcsendmessage(const String& newoutgoingmessage);
  void qwsendmessage(const String& newoutgoingmessage);
  void connectorclose();
  void waiterclose();

  // Late binding: a member by identifier or by name in any case, with arguments converted to
  // the member's types. Throws Error 438 for an unknown member, 450 for a form the member does
  // not have or a wrong number of arguments, 6 or 13 for an argument that does not convert.
  std::int32_t GetIDOfName(const String& name) const;
  Variant Invoke(std::int32_t dispid, InvokeKind kind, const std::vector<Variant>& args = {});
  Variant Invoke(const String& name, InvokeKind kind, const std::vector<Variant>& args = {});

  // Where the host attaches its event handlers.
  ConnectionPoint& events() { return events_; }

 private:
  enum class Role { Connector, Waiter };

  struct StoredProperties {
    std::int32_t BackColor = 0;
    std::int32_t ForeColor = 0;
    Boolean Enabled = Boolean::False;
    FontRef Font;
    std::int16_t BackStyle = 0;
    std::int16_t BorderStyle = 0;
    String qpassword;
    String qusername;
    String qyouridentity;
    String qhostemail;
    String qconnecttoemail;
    String QPOPMAILSERVER;
    String QSMTPMAILSERVER;
  };

  // Runs a handler of a timer tick or a sub-object's event: any exception that escapes it is
  // reported as the role's status text and goes no further.
  template <class F>
  void guarded(Role role, F&& handler) noexcept {
    const ConnectionPoint::Lifetime life = events_.lifetime();
    try {
      handler();
    } catch (...) {
      // A host handler may have destroyed the control before it threw.
      if (!life.ended()) report_failure(role);
    }
  }
  // The wiring of one sub-object event to its handler, through the guard.
  template <auto Handler>
  auto entry(Role role) {
    return [this, role](auto&&... args) {
      guarded(role, [&] { (this->*Handler)(std::forward<decltype(args)>(args)...); });
    };
  }
  void report_failure(Role role) noexcept;

  // A property setter: stores first, then notifies the container under `name`.
  template <class T, class V>
  void store(T& field, V&& value, const char16_t* name) {
    field = std::forward<V>(value);
    site_.PropertyChanged(name);
  }

  // Each takes its text by value: it must outlive the raise, also when a handler changes or
  // destroys what it came from (an arrival is moved in, a status text copied).
  void raise_qconnecttostatus(String connectstatus);
  void raise_qlistenstatus(String listenstatus);
  void raise_qmessagereceived(String newincomingmessage);

  // Calling side.
  void qemail_statuschange(const String& statusinfo);
  void Winsock11_ConnectionRequest(std::int32_t requestID);

  // Waiting side.
  void qpop_nummailretrieved(std::int16_t numberofmail);
  void qpop_messageretrieved(const String& message);
  void qpop_statuschange(const String& statusinfo);
  void getmailtimer_Timer();
  void checkfindiptimer_Timer();
  void Winsock12_Connect();
  void findcallerip(const String& message);

  // Chat link.
  void Winsock11_DataArrival(std::int32_t bytesTotal);
  void Winsock12_DataArrival(std::int32_t bytesTotal);
  void Winsock11_Error(SocketError& error);
  void Winsock12_Error(SocketError& error);

  Site& site_;
  ConnectionPoint events_;
  StoredProperties stored_;

  // Private rendezvous state.
  String callerip;
  Boolean ipfound = Boolean::False;
  std::int16_t mailcount = 0;
  std::int16_t mailindex = 0;

  // Sub-objects, created from the design; the labels last.
  std::unique_ptr<Envolt> qemail;
  std::unique_ptr<Pouchly> qpop;
  std::unique_ptr<Winsock> Winsock11;
  std::unique_ptr<Winsock> Winsock12;
  std::unique_ptr<Timer> getmailtimer;
  std::unique_ptr<Timer> checkfindiptimer;
  std::array<std::unique_ptr<Label>, 4> labels_;
};

}  // namespace plx
