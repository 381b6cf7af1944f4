// The real factory: interval timers and TCP sockets on one asio::io_context; mail components
// and labels from another factory.
#pragma once

#include <functional>
#include <memory>

#include <asio/io_context.hpp>

#include "components/link_security.h"
#include "components/timer_queue.h"
#include "platform/component_factory.h"

namespace plx {

// All timers of one factory share one TimerQueue, so the ordering rules of platform/timer.h
// hold among them; use one factory per loop.
class AsioComponentFactory final : public ComponentFactory {
 public:
  // `others` makes the mail components and the labels and must outlive this factory and
  // what it creates.
  AsioComponentFactory(asio::io_context& io, ComponentFactory& others);

  // The address the sockets' LocalIP reports while they are not connected (for a machine
  // behind NAT, or 127.0.0.1 for a conversation on one machine); applies at once to the
  // sockets made before and after. Empty restores default_local_address(). Throws Error 380
  // unless it is a dotted IPv4 address.
  void set_advertised_address(const String& address);

  // How the sockets secure their links (components/link_security.h); `off` until set. Applies
  // from the next sendmail, retrieved message, Listen and Connect on, also of components made
  // before. The sockets, the sender and the reader of this factory share the keys.
  void set_link_security(LinkSecurity security) { link_->security = security; }
  LinkSecurity link_security() const { return link_->security; }

  // Told, for the socket with this design name, whether a link is secure once it is
  // established (after the control's handler of ConnectionRequest or Connect). Applies to
  // the sockets made from now on.
  void set_link_observer(std::function<void(const String& socket, bool secure)> observer) {
    link_observer_ = std::move(observer);
  }

  std::unique_ptr<Timer> CreateTimer(const TimerDesign& design, Timer::Tick tick) override;
  std::unique_ptr<Winsock> CreateWinsock(const WinsockDesign& design,
                                         WinsockEvents events) override;
  std::unique_ptr<Envolt> CreateEnvolt(const MailComponentDesign& design,
                                       EnvoltEvents events) override;
  std::unique_ptr<Pouchly> CreatePouchly(const MailComponentDesign& design,
                                         PouchlyEvents events) override;
  std::unique_ptr<Label> CreateLabel(const LabelDesign& design) override;

 private:
  asio::io_context& io_;
  ComponentFactory& others_;
  std::shared_ptr<TimerQueue> timers_;
  std::shared_ptr<String> advertised_address_ = std::make_shared<String>();
  std::shared_ptr<LinkContext> link_ = std::make_shared<LinkContext>();
  std::function<void(const String& socket, bool secure)> link_observer_;
};

}  // namespace plx
