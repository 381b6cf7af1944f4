// The waiting side: check the mailbox, fetch one message per tick, look for an invitation in
// each, and one tick after the pass either connect to the address found or check again.
#include "control/parlix.h"
#include "platform/invitation.h"
#include "rendezvous/chat_port.h"

namespace plx {

Variant parlix::qlisten() {
  qpop->set_popserver(stored_.QPOPMAILSERVER);
  qpop->set_password(stored_.qpassword);
  qpop->set_username(stored_.qusername);
  qpop->checkmail();
  checkfindiptimer->set_Enabled(false);
  return {};
}

void parlix::qpop_nummailretrieved(std::int16_t numberofmail) {
  mailcount = numberofmail;
  getmailtimer->set_Enabled(true);
}

void parlix::getmailtimer_Timer() {
  // Counted in 32 bits: after message 32767 the next number exceeds every possible count, so
  // that tick ends the pass instead of overflowing the 16-bit field.
  const std::int32_t next = mailindex + 1;
  if (next <= mailcount && ipfound != Boolean::True) {
    mailindex = static_cast<std::int16_t>(next);
    qpop->getmessage(mailindex);
    return;
  }
  mailindex = 0;
  getmailtimer->set_Enabled(false);
  checkfindiptimer->set_Enabled(true);
}

void parlix::qpop_messageretrieved(const String& message) {
  // A finding waits for its decision untouched: a slow reader's answer for a later message may
  // come between the finding and the decision, and emptying callerip then would connect to
  // nowhere. The first finding wins, as the lowest number does when the answers come in time.
  if (ipfound == Boolean::True) return;
  findcallerip(message);
}

void parlix::findcallerip(const String& message) {
  std::optional<String> found = plx::findcallerip(message);
  callerip = found.value_or(String());
  if (found) ipfound = Boolean::True;
}

void parlix::qpop_statuschange(const String& statusinfo) {
  raise_qlistenstatus(statusinfo);
}

void parlix::checkfindiptimer_Timer() {
  if (ipfound != Boolean::True) {
    // A refused check leaves this timer on, so the check is tried again a tick later.
    qlisten();
    return;
  }
  try {
    Winsock12->set_RemoteHost(callerip);
    Winsock12->set_RemotePort(kChatPort);
    Winsock12->Connect();
  } catch (...) {
    // The address cannot be reached from this socket now: the decision is over, as after a
    // connection that fails later. Nothing retries until the next qlisten.
    ipfound = Boolean::False;
    checkfindiptimer->set_Enabled(false);
    throw;
  }
  ipfound = Boolean::False;
  // The host may destroy the control from its handler.
  const ConnectionPoint::Lifetime life = events_.lifetime();
  try {
    raise_qlistenstatus(u"address of person trying to call has been found");
  } catch (...) {
    // A failing host handler must not leave the decision pending: that would call qlisten on
    // the next tick while the connection is under way.
    if (!life.ended()) checkfindiptimer->set_Enabled(false);
    throw;
  }
  if (!life.ended()) checkfindiptimer->set_Enabled(false);
}

void parlix::Winsock12_Connect() {
  raise_qlistenstatus(u"a connection was made with someone attempting to call you");
}

}  // namespace plx
