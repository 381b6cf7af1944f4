/*
 * Builds the components of a control on one asio loop and wraps their events so that a host can
 * watch, filter and secure what passes. Settings that must reach components already made live
 * behind shared pointers: the factory writes through them and the components read them when
 * needed. The watch is different: apart from its reach callback, it is copied into each
 * component's events when that component is created. A retrieved message has its key line noted
 * and removed, then passes the filter, then the control's handler and last the watch.
 */
#include "components/asio_component_factory.h"

#include <utility>

#include <asio/ip/address.hpp>

#include "components/interval_timer.h"
#include "components/invitation_keys.h"
#include "components/tcp_socket.h"
#include "mail/mailbox_reader.h"
#include "mail/smtp_sender.h"
#include "net/socket_error.h"
#include "platform/error.h"
#include "platform/text.h"

namespace plx {

AsioComponentFactory::AsioComponentFactory(asio::io_context& io)
    : AsioComponentFactory(io, nullptr) {}

AsioComponentFactory::AsioComponentFactory(asio::io_context& io, ComponentFactory& others)
    : AsioComponentFactory(io, &others) {}

// Both public constructors end here; a null `others` stands for a factory that cannot make labels.
AsioComponentFactory::AsioComponentFactory(asio::io_context& io, ComponentFactory* others)
    : io_(io),
      others_(others),
      timers_(std::make_shared<TimerQueue>(io)),
      send_limit_(std::make_shared<std::size_t>(kDefaultSendLimit)),
      mail_(std::make_shared<MailEnvironmentSlot>(make_mail_environment(MailSettings{}))),
      pacer_(std::make_shared<LoginPacer>(MailSettings{}.login_interval)) {}

// The environment is built first: if it throws for an unusable setting, both the old environment
// and the old login interval stay in force.
void AsioComponentFactory::set_mail_settings(const MailSettings& settings) {
  *mail_ = make_mail_environment(settings);
  pacer_->set_interval(settings.login_interval);
}

void AsioComponentFactory::set_advertised_address(const String& address) {
  if (!address.empty()) {
    std::error_code ec;
    const asio::ip::address a = asio::ip::make_address(to_utf8(address), ec);
    // A scope id names an interface of this machine and means nothing to another one, so an
    // address such as fe80::1%2 is refused. The throw comes before the assignment, so the former
    // address stays.
    if (ec || (a.is_v6() && a.to_v6().scope_id() != 0)) {
      throw Error(socket_error::kInvalidPropertyValue,
                  u"Invalid property value: the advertised address is a numeric IPv4 or IPv6 "
                  u"address");
    }
    // As the key line writes it.
    *advertised_address_ = from_utf8(a.to_string());
    return;
  }
  *advertised_address_ = address;
}

void AsioComponentFactory::set_send_limit(std::size_t bytes) {
  if (bytes == 0) {
    throw Error(socket_error::kInvalidPropertyValue,
                u"Invalid property value: a socket's send limit is 1 byte or more");
  }
  *send_limit_ = bytes;
}

void AsioComponentFactory::set_watch(ComponentWatch watch) {
  watch_ = std::move(watch);
  if (watch_.reach) {
    // Goes through the shared context rather than into each component, which is why a new reach
    // callback also serves components made before.
    reach_->told = [w = watch_.reach](const std::string& component, const std::string& text) {
      w(from_utf8(component), from_utf8(text));
    };
  } else {
    reach_->told = nullptr;
  }
}

std::unique_ptr<Timer> AsioComponentFactory::CreateTimer(const TimerDesign& design,
                                                         Timer::Tick tick) {
  return std::make_unique<IntervalTimer>(timers_, design.interval, design.enabled, std::move(tick));
}

namespace {

// `first`, then `then`; either may be empty.
template <class... Args>
std::function<void(Args...)> chain(std::function<void(Args...)> first,
                                   std::function<void(Args...)> then) {
  // With nothing to add, the handler comes back as it was, empty if it was empty, so callers may
  // pass an unset watch member without a check.
  if (!then) return first;
  return [first = std::move(first), then = std::move(then)](Args... args) {
    // An exception from `first` leaves here at once, and `then` is not called for that event.
    if (first) first(args...);
    then(args...);
  };
}

// `handler`, behind the host's filter. The filter's verdicts reach it only while the reader that
// holds the returned function lives.
std::function<void(const String&)> filtered(std::function<void(const String&)> handler,
                                            std::shared_ptr<MessageFilter> filter) {
  // A mere sign of life: the returned function owns it, while a pending verdict holds a weak
  // pointer. Once the reader and its events are gone the pointer has expired, and a late
  // decide(true) does not call into a control that may be gone too.
  auto alive = std::make_shared<int>(0);
  return [handler = std::move(handler), filter = std::move(filter),
          alive = std::move(alive)](const String& message) {
    // Looked up for each message, so a filter set or removed later applies to existing readers.
    if (!*filter) {
      if (handler) handler(message);
      return;
    }
    (*filter)(message, [handler, message, alive = std::weak_ptr<int>(alive)](bool pass) {
      if (pass && handler && !alive.expired()) handler(message);
    });
  };
}

MailFailureHook failure_hook(const ComponentWatch& watch, const String& component) {
  // The hook copies the callback and the component's name, so a later set_watch does not change
  // it.
  if (!watch.mail_failed) return nullptr;
  return [w = watch.mail_failed, component](const std::string& status) {
    w(component, MailFailure{classify_mail_failure(status), status});
  };
}

}  // namespace

WinsockEvents watched(WinsockEvents events, const ComponentWatch& watch, const String& socket) {
  if (watch.peer_closed) {
    events.Close = chain<>(std::move(events.Close),
                           std::function<void()>([w = watch.peer_closed, socket] { w(socket); }));
  }
  if (watch.socket_error) {
    // Both handlers get the same error object, so the watch sees it as the control's handler left
    // it.
    events.Error = chain<SocketError&>(
        std::move(events.Error),
        std::function<void(SocketError&)>(
            [w = watch.socket_error, socket](SocketError& e) { w(socket, e); }));
  }
  return events;
}

PouchlyEvents watched(PouchlyEvents events, const ComponentWatch& watch) {
  events.nummailretrieved =
      chain<std::int16_t>(std::move(events.nummailretrieved), watch.mail_counted);
  events.messageretrieved =
      chain<const String&>(std::move(events.messageretrieved), watch.message_retrieved);
  return events;
}

std::unique_ptr<Winsock> AsioComponentFactory::CreateWinsock(const WinsockDesign& design,
                                                             WinsockEvents events) {
  const String name = design.placement.name;
  TcpSocket::Link link{
      link_,
      [w = link_watch_, name](bool secure) {
        // The slot is read at the time of the call, so a watch set after the socket was made is
        // told as well.
        if (*w) (*w)(name, secure);
      },
      reach_,
      [reach = reach_, name = to_utf8(name)](const std::string& text) { reach->tell(name, text); }};
  // The address and the send limit go in as shared pointers, not values, so that later changes
  // reach this socket.
  return std::make_unique<TcpSocket>(io_, watched(std::move(events), watch_, name),
                                     advertised_address_, std::move(link), send_limit_);
}

std::unique_ptr<Envolt> AsioComponentFactory::CreateEnvolt(const MailComponentDesign& design,
                                                           EnvoltEvents events) {
  return inviting_sender(asio_mail_loop(io_), mail_, std::move(events),
                         InvitationContext{&io_, link_, reach_, advertised_address_},
                         failure_hook(watch_, design.placement.name));
}

std::unique_ptr<Pouchly> AsioComponentFactory::CreatePouchly(const MailComponentDesign& design,
                                                             PouchlyEvents events) {
  PouchlyEvents watched_events = watched(std::move(events), watch_);
  // Wraps the handler that already includes the watch, so a dropped message stays hidden from both
  // the control and the watch. Counts are not filtered: a check that finds 3 messages reports 3,
  // even if the filter then drops one.
  watched_events.messageretrieved = filtered(std::move(watched_events.messageretrieved), filter_);
  // The key line is noted, and taken out, before the filter, the control or a watch sees the
  // message.
  auto reader = std::make_unique<MailboxReader>(io_, mail_, pacer_,
                                                noting_reader_events(std::move(watched_events)));
  reader->set_failure_hook(failure_hook(watch_, design.placement.name));
  return reader;
}

// Uses the same keys and reach context as this factory's sockets; with separate ones, the keys in
// an invitation would not be those its link is secured with.
std::unique_ptr<Envolt> AsioComponentFactory::keyed_sender(
    std::unique_ptr<Envolt> sender, std::function<void(const String&)> statuschange) {
  return std::make_unique<KeyLineSender>(
      std::move(sender), InvitationContext{&io_, link_, reach_, advertised_address_},
      std::move(statuschange));
}

PouchlyEvents AsioComponentFactory::noting_reader_events(PouchlyEvents events) {
  return noting_key_lines(std::move(events), link_);
}

std::unique_ptr<Label> AsioComponentFactory::CreateLabel(const LabelDesign& design) {
  // Null after construction without `others`; the container then has to make the labels itself.
  if (others_ == nullptr) {
    throw Error(error_number::kNotSupported, u"labels are made by the container");
  }
  return others_->CreateLabel(design);
}

}  // namespace plx
