#include "components/asio_component_factory.h"

#include <utility>

#include <asio/ip/address_v4.hpp>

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

AsioComponentFactory::AsioComponentFactory(asio::io_context& io, ComponentFactory* others)
    : io_(io),
      others_(others),
      timers_(std::make_shared<TimerQueue>(io)),
      mail_(std::make_shared<MailEnvironmentSlot>(make_mail_environment(MailSettings{}))),
      pacer_(std::make_shared<LoginPacer>(MailSettings{}.login_interval)) {}

void AsioComponentFactory::set_mail_settings(const MailSettings& settings) {
  *mail_ = make_mail_environment(settings);
  pacer_->set_interval(settings.login_interval);
}

void AsioComponentFactory::set_advertised_address(const String& address) {
  if (!address.empty()) {
    std::error_code ec;
    asio::ip::make_address_v4(to_utf8(address), ec);
    if (ec) {
      throw Error(socket_error::kInvalidPropertyValue,
                  u"Invalid property value: the advertised address is a dotted IPv4 address");
    }
  }
  *advertised_address_ = address;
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
  if (!then) return first;
  return [first = std::move(first), then = std::move(then)](Args... args) {
    if (first) first(args...);
    then(args...);
  };
}

}  // namespace

std::unique_ptr<Winsock> AsioComponentFactory::CreateWinsock(const WinsockDesign& design,
                                                             WinsockEvents events) {
  const String name = design.placement.name;
  if (watch_.peer_closed) {
    events.Close = chain<>(std::move(events.Close),
                           std::function<void()>([w = watch_.peer_closed, name] { w(name); }));
  }
  if (watch_.socket_error) {
    events.Error =
        chain<SocketError&>(std::move(events.Error),
                            std::function<void(SocketError&)>(
                                [w = watch_.socket_error, name](SocketError& e) { w(name, e); }));
  }
  TcpSocket::Link link{link_, [w = link_watch_, name](bool secure) {
                         if (*w) (*w)(name, secure);
                       }};
  return std::make_unique<TcpSocket>(io_, std::move(events), advertised_address_, std::move(link));
}

std::unique_ptr<Envolt> AsioComponentFactory::CreateEnvolt(const MailComponentDesign&,
                                                           EnvoltEvents events) {
  auto sender = std::make_unique<SmtpSender>(io_, mail_, std::move(events));
  SmtpSender& smtp = *sender;  // owned by the KeyLineSender, as long as it lives
  return std::make_unique<KeyLineSender>(std::move(sender), link_,
                                         [&smtp](MessageKey key) { smtp.set_message_key(key); });
}

std::unique_ptr<Pouchly> AsioComponentFactory::CreatePouchly(const MailComponentDesign&,
                                                             PouchlyEvents events) {
  events.nummailretrieved =
      chain<std::int16_t>(std::move(events.nummailretrieved), watch_.mail_counted);
  events.messageretrieved =
      chain<const String&>(std::move(events.messageretrieved), watch_.message_retrieved);
  // The key line is noted, and taken out, before the control or a watch sees the message.
  return std::make_unique<MailboxReader>(io_, mail_, pacer_,
                                         noting_reader_events(std::move(events)));
}

std::unique_ptr<Envolt> AsioComponentFactory::keyed_sender(std::unique_ptr<Envolt> sender) {
  return std::make_unique<KeyLineSender>(std::move(sender), link_);
}

PouchlyEvents AsioComponentFactory::noting_reader_events(PouchlyEvents events) {
  return noting_key_lines(std::move(events), link_);
}

std::unique_ptr<Label> AsioComponentFactory::CreateLabel(const LabelDesign& design) {
  if (others_ == nullptr) {
    throw Error(error_number::kNotSupported, u"labels are made by the container");
  }
  return others_->CreateLabel(design);
}

}  // namespace plx
