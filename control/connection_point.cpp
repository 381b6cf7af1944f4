#include "control/connection_point.h"

#include <algorithm>

#include "control/members.h"

namespace plx {

ConnectionPoint::Cookie ConnectionPoint::Advise(std::int32_t dispid, GenericHandler handler) {
  return attach({0, find_event(dispid).dispid, std::move(handler), {}});
}

ConnectionPoint::Cookie ConnectionPoint::Advise(const String& event_name, GenericHandler handler) {
  return attach({0, find_event(event_name).dispid, std::move(handler), {}});
}

ConnectionPoint::Cookie ConnectionPoint::on_qmessagereceived(TextHandler handler) {
  return attach({0, event_id::qmessagereceived, {}, std::move(handler)});
}

ConnectionPoint::Cookie ConnectionPoint::on_qconnecttostatus(TextHandler handler) {
  return attach({0, event_id::qconnecttostatus, {}, std::move(handler)});
}

ConnectionPoint::Cookie ConnectionPoint::on_qlistenstatus(TextHandler handler) {
  return attach({0, event_id::qlistenstatus, {}, std::move(handler)});
}

void ConnectionPoint::Unadvise(Cookie cookie) {
  auto it = std::find_if(entries_.begin(), entries_.end(),
                         [cookie](const auto& e) { return e->cookie == cookie; });
  if (it != entries_.end()) entries_.erase(it);
}

void ConnectionPoint::Raise(std::int32_t dispid, const String& text) {
  // No snapshot of the handlers: the next one to call is looked up afresh after each call, as
  // the first attached to `dispid` after the last one called and before the raise began. So
  // handlers may attach and detach while this raise runs, and nothing is allocated for it.
  const Lifetime life = lifetime();
  const Cookie attached_before = next_cookie_;
  Cookie last_called = 0;
  for (;;) {
    auto it = std::upper_bound(entries_.begin(), entries_.end(), last_called,
                               [](Cookie c, const auto& e) { return c < e->cookie; });
    it = std::find_if(it, entries_.end(), [dispid](const auto& e) { return e->dispid == dispid; });
    if (it == entries_.end() || (*it)->cookie >= attached_before) return;
    // Held while it runs: the handler may detach itself or destroy this connection point.
    const std::shared_ptr<Entry> entry = *it;
    last_called = entry->cookie;
    if (entry->typed) {
      entry->typed(text);
    } else {
      std::vector<Variant> args;
      args.emplace_back(text);
      entry->generic(args);
    }
    if (life.ended()) return;
  }
}

ConnectionPoint::Cookie ConnectionPoint::attach(Entry entry) {
  entry.cookie = next_cookie_++;
  entries_.push_back(std::make_shared<Entry>(std::move(entry)));
  return entries_.back()->cookie;
}

}  // namespace plx
