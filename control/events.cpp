#include <exception>

#include "control/members.h"
#include "control/parlix.h"
#include "platform/error.h"
#include "platform/text.h"

namespace plx {

void parlix::raise_qconnecttostatus(String connectstatus) {
  events_.Raise(event_id::qconnecttostatus, connectstatus);
}

void parlix::raise_qlistenstatus(String listenstatus) {
  events_.Raise(event_id::qlistenstatus, listenstatus);
}

void parlix::raise_qmessagereceived(String newincomingmessage) {
  events_.Raise(event_id::qmessagereceived, newincomingmessage);
}

void parlix::report_failure(Role role) noexcept {
  String text;
  try {
    throw;
  } catch (const Error& e) {
    text = e.description();
  } catch (const std::exception& e) {
    text = from_utf8(e.what());
  } catch (...) {
    text = u"unknown error";
  }
  // The report goes through the host's own handlers, which may fail again; that failure has
  // nowhere left to go.
  try {
    if (role == Role::Connector) {
      raise_qconnecttostatus(text);
    } else {
      raise_qlistenstatus(text);
    }
  } catch (...) {
  }
}

}  // namespace plx
