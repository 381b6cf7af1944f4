#include "control/connection_point.h"

#include <algorithm>

#include "control/members.h"

namespace plx {

ConnectionPoint::Cookie ConnectionPoint::Advise(std::int32_t dispid, GenericHandler handler) {
  return attach(find_event(dispid).dispid, std::move(handler));
}

ConnectionPoint::Cookie ConnectionPoint::Advise(const String& event_name, GenericHandler handler) {
  return attach(find_event(event_name).dispid, std::move(handler));
}

ConnectionPoint::Cookie ConnectionPoint::on_qmessagereceived(TextHandler handler) {
  return attach_text(event_id::qmessagereceived, std::move(handler));
}

ConnectionPoint::Cookie ConnectionPoint::on_qconnecttostatus(TextHandler handler) {
  return attach_text(event_id::qconnecttostatus, std::move(handler));
}

ConnectionPoint::Cookie ConnectionPoint::on_qlistenstatus(TextHandler handler) {
  return attach_text(event_id::qlistenstatus, std::move(handler));
}

void ConnectionPoint::Unadvise(Cookie cookie) {
  auto it = std::find_if(entries_.begin(), entries_.end(),
                         [cookie](const auto& e) { return e->cookie == cookie; });
  if (it == entries_.end()) return;
  (*it)->attached = false;
  entries_.erase(it);
}

void ConnectionPoint::Raise(std::int32_t dispid, std::vector<Variant> args) {
  // A snapshot, so that handlers may attach and detach while this raise runs.
  std::vector<std::shared_ptr<Entry>> targets;
  for (const auto& e : entries_) {
    if (e->dispid == dispid) targets.push_back(e);
  }
  const Lifetime life = lifetime();
  for (const auto& e : targets) {
    if (!e->attached) continue;
    // Every handler gets its own copy: arguments are passed by value to the host.
    std::vector<Variant> copy = args;
    e->handler(copy);
    if (life.ended()) return;
  }
}

ConnectionPoint::Cookie ConnectionPoint::attach(std::int32_t dispid, GenericHandler handler) {
  Cookie cookie = next_cookie_++;
  entries_.push_back(std::make_shared<Entry>(Entry{cookie, dispid, std::move(handler)}));
  return cookie;
}

ConnectionPoint::Cookie ConnectionPoint::attach_text(std::int32_t dispid, TextHandler handler) {
  return attach(
      dispid, [h = std::move(handler)](std::vector<Variant>& args) { h(args.at(0).to_string()); });
}

}  // namespace plx
