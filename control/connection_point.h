// The control's one connection point: the host attaches handlers to the events of the event
// interface, typed or generic, and the control raises them synchronously.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "platform/value.h"
#include "platform/variant.h"

namespace plx {

class ConnectionPoint {
 public:
  using Cookie = std::uint64_t;

  // Tells whether the connection point still exists. A handler may destroy the control, and
  // with it this connection point, while an event is raised: code of the control that runs
  // after a raise asks this before it touches anything of its own.
  class Lifetime {
   public:
    bool ended() const { return token_.expired(); }

   private:
    friend class ConnectionPoint;
    explicit Lifetime(std::weak_ptr<const int> token) : token_(std::move(token)) {}
    std::weak_ptr<const int> token_;
  };

  ConnectionPoint() = default;
  ConnectionPoint(const ConnectionPoint&) = delete;
  ConnectionPoint& operator=(const ConnectionPoint&) = delete;

  Lifetime lifetime() const { return Lifetime(token_); }
  // Receives the event's arguments; by-reference arguments may be changed in place.
  using GenericHandler = std::function<void(std::vector<Variant>& args)>;
  using TextHandler = std::function<void(const String& text)>;

  // Generic attachment by member identifier, or by name in any case. An unknown event throws
  // Error 438.
  Cookie Advise(std::int32_t dispid, GenericHandler handler);
  Cookie Advise(const String& event_name, GenericHandler handler);

  // Typed attachment to the three events of the control's own.
  Cookie on_qmessagereceived(TextHandler handler);
  Cookie on_qconnecttostatus(TextHandler handler);
  Cookie on_qlistenstatus(TextHandler handler);

  // Detaches; an unknown or already detached cookie is ignored. A handler detached while an
  // event is being raised is not called afterwards, not even by that raise.
  void Unadvise(Cookie cookie);

  // Calls every handler attached to `dispid` with the event's one argument, `text`, in attach
  // order, each to its end before the next. Typed handlers all see `text` itself; each generic
  // handler gets an argument list of its own (by value: what one changes, no other sees).
  // Handlers attached during the raise wait for the next one. An exception from a handler ends
  // the raise and reaches the caller. A handler that destroys this connection point ends the
  // raise too: no handler after it is called. `text` must outlive the raise, also when a
  // handler destroys the control.
  void Raise(std::int32_t dispid, const String& text);

 private:
  // Exactly one of the two handlers is set.
  struct Entry {
    Cookie cookie;
    std::int32_t dispid;
    GenericHandler generic;
    TextHandler typed;
  };

  Cookie attach(Entry entry);

  // In attach order, which is the order of cookies; a detached handler is removed at once.
  std::vector<std::shared_ptr<Entry>> entries_;
  Cookie next_cookie_ = 1;
  std::shared_ptr<const int> token_ = std::make_shared<const int>(0);
};

}  // namespace plx
