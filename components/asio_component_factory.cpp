#include "components/asio_component_factory.h"

#include <utility>

#include <asio/ip/address_v4.hpp>

#include "components/interval_timer.h"
#include "components/invitation_keys.h"
#include "components/socket_error.h"
#include "components/tcp_socket.h"
#include "platform/error.h"
#include "platform/text.h"

namespace plx {

AsioComponentFactory::AsioComponentFactory(asio::io_context& io, ComponentFactory& others)
    : io_(io), others_(others), timers_(std::make_shared<TimerQueue>(io)) {}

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

std::unique_ptr<Winsock> AsioComponentFactory::CreateWinsock(const WinsockDesign& design,
                                                             WinsockEvents events) {
  TcpSocket::Link link{link_, nullptr};
  if (link_observer_) {
    link.established = [observer = link_observer_, name = design.placement.name](bool secure) {
      observer(name, secure);
    };
  }
  return std::make_unique<TcpSocket>(io_, std::move(events), advertised_address_, std::move(link));
}

std::unique_ptr<Envolt> AsioComponentFactory::CreateEnvolt(const MailComponentDesign& design,
                                                           EnvoltEvents events) {
  return std::make_unique<KeyLineSender>(others_.CreateEnvolt(design, std::move(events)), link_);
}

std::unique_ptr<Pouchly> AsioComponentFactory::CreatePouchly(const MailComponentDesign& design,
                                                             PouchlyEvents events) {
  return others_.CreatePouchly(design, noting_key_lines(std::move(events), link_));
}

std::unique_ptr<Label> AsioComponentFactory::CreateLabel(const LabelDesign& design) {
  return others_.CreateLabel(design);
}

}  // namespace plx
