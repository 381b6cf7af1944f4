// The control's sub-objects on Qt's loop: interval timers on one QTimer, TCP sockets on
// QSocketNotifiers, the SMTP sender and the mailbox reader (POP3 or IMAP) on QSslSockets, with
// the invitation's key line for secure links. A Qt host runs no other loop: every event of
// these components comes from the loop of the thread the factory was made on, and nothing
// wakes that loop while nothing is due.
#pragma once

#include <memory>

#include "components/asio_component_factory.h"
#include "link/link_security.h"
#include "mail/login_pacer.h"
#include "mail/mail_environment.h"
#include "mail/mail_settings.h"
#include "net/timer_queue.h"
#include "platform/component_factory.h"
#include "qt/qt_mail_loop.h"
#include "qt/qt_network.h"

namespace plx::qt {

// Its settings apply as those of AsioComponentFactory do (components/asio_component_factory.h).
// It asks no router for a port mapping: the invitation names this machine's address, or the one
// the host advertises. Labels are the container's: CreateLabel throws Error 438.
class QtComponentFactory final : public ComponentFactory {
 public:
  QtComponentFactory();
  ~QtComponentFactory() override;
  QtComponentFactory(const QtComponentFactory&) = delete;
  QtComponentFactory& operator=(const QtComponentFactory&) = delete;

  // The factory of the widgets made on this thread without one of their own (by uic's code,
  // by Designer, by QUiLoader): one per thread, made when first asked for, ending when no
  // widget and no caller holds it any more. A host that sets it up keeps what it got.
  static std::shared_ptr<QtComponentFactory> of_this_thread();

  // The address the sockets' LocalIP reports while they are not connected (127.0.0.1 for a
  // conversation on one machine); empty: the machine's default. Throws Error 380 unless it is
  // a dotted IPv4 address.
  void set_advertised_address(const String& address);
  // How the sockets secure their links (link/link_security.h); `off` until set.
  void set_link_security(LinkSecurity security) { link_->security = security; }
  LinkSecurity link_security() const { return link_->security; }
  // The host's settings of the mail components; throws Error 380 when one cannot be used.
  void set_mail_settings(const MailSettings& settings);
  // The most bytes each socket holds unsent (kDefaultSendLimit of platform/winsock.h until
  // set); applies at once to the sockets made before and after.
  void set_send_limit(std::size_t bytes) { *send_limit_ = bytes; }
  // What the host watches besides the control (ComponentWatch); applies to the components made
  // from now on, and at once to what the sender tells of where it invited.
  void set_watch(ComponentWatch watch);
  // Told of each link a socket establishes, secure or plain; applies at once to the sockets
  // made before and after.
  void set_link_watch(LinkWatch watch) { *link_watch_ = std::move(watch); }

  std::unique_ptr<Timer> CreateTimer(const TimerDesign& design, Timer::Tick tick) override;
  std::unique_ptr<Winsock> CreateWinsock(const WinsockDesign& design,
                                         WinsockEvents events) override;
  std::unique_ptr<Envolt> CreateEnvolt(const MailComponentDesign& design,
                                       EnvoltEvents events) override;
  std::unique_ptr<Pouchly> CreatePouchly(const MailComponentDesign& design,
                                         PouchlyEvents events) override;
  std::unique_ptr<Label> CreateLabel(const LabelDesign& design) override;

 private:
  QtNetwork network_;
  std::shared_ptr<QtMailLoop> mail_loop_ = std::make_shared<QtMailLoop>();
  std::shared_ptr<TimerQueue> timers_;
  std::shared_ptr<String> advertised_address_ = std::make_shared<String>();
  std::shared_ptr<LinkContext> link_ = std::make_shared<LinkContext>();
  std::shared_ptr<LinkWatch> link_watch_ = std::make_shared<LinkWatch>();
  std::shared_ptr<ReachContext> reach_ = std::make_shared<ReachContext>();
  std::shared_ptr<std::size_t> send_limit_ = std::make_shared<std::size_t>(kDefaultSendLimit);
  std::shared_ptr<MailEnvironmentSlot> mail_;
  // Shared by every reader of this factory: two readers of one mailbox share its logins.
  std::shared_ptr<LoginPacer> pacer_;
  ComponentWatch watch_;
};

}  // namespace plx::qt
