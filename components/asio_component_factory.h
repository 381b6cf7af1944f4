// The real factory: interval timers, TCP sockets, the SMTP sender and the mailbox reader
// (POP3 or IMAP) on one asio::io_context; labels from another factory, or from the container.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>

#include <asio/io_context.hpp>

#include "link/link_security.h"
#include "mail/login_pacer.h"
#include "mail/mail_environment.h"
#include "mail/mail_failure.h"
#include "mail/mail_settings.h"
#include "net/invitation_reach.h"
#include "net/timer_queue.h"
#include "platform/component_factory.h"

namespace plx {

// What a host may watch of the components besides the control, e.g. to show progress or to
// learn of the peer's close, which the control leaves unhandled. Each is called after the
// control's own handler, from the loop; an empty one is not called.
struct ComponentWatch {
  // The peer closed the connection of the socket with this design name.
  std::function<void(const String& socket)> peer_closed;
  // The socket with this design name reported an error.
  std::function<void(const String& socket, const SocketError& error)> socket_error;
  // The mailbox reader answered a check with this number of messages.
  std::function<void(std::int16_t numberofmail)> mail_counted;
  // The mailbox reader handed over a message (without its key line, see link_security.h).
  std::function<void(const String& message)> message_retrieved;
  // What a person should know of how the caller is reached (net/invitation_reach.h): from
  // "qemail" where the invitation invites and how, from "Winsock11" a mapping lost, from
  // "Winsock12" the places a Connect tries, the one that answered or why none did.
  std::function<void(const String& component, const String& text)> reach;
  // A request of the mail component with this design name failed: "qemail" a send, "qpop" a
  // check, which no count then answers. Called after the control relayed its status text.
  // (Empty unless given, so that hosts that name the members above need not name it.)
  std::function<void(const String& component, const MailFailure& failure)> mail_failed = {};
};

// Decides whether the control sees a message that the mailbox reader retrieved (without its
// key line): decide(true) hands it on, to the control and then the watch's message_retrieved;
// decide(false) drops it, and nothing else hears of it. `decide` may be called at once or
// later from the loop (after asking the user), once; a call after the reader is gone does
// nothing.
using MessageFilter =
    std::function<void(const String& message, std::function<void(bool pass)> decide)>;

// Told that the socket with this design name has a link, secure or plain: after the control's
// handler of ConnectionRequest that accepted it, or of Connect.
using LinkWatch = std::function<void(const String& socket, bool secure)>;

// The events of the socket with the design name `socket`, or of a mailbox reader, with what
// `watch` wants to hear called after the control's handler: as the factories of every loop
// make them.
WinsockEvents watched(WinsockEvents events, const ComponentWatch& watch, const String& socket);
PouchlyEvents watched(PouchlyEvents events, const ComponentWatch& watch);

// All timers of one factory share one TimerQueue, so the ordering rules of platform/timer.h
// hold among them; use one factory per loop.
class AsioComponentFactory final : public ComponentFactory {
 public:
  // For a container that makes the labels itself (container/form.h): CreateLabel throws
  // Error 438.
  explicit AsioComponentFactory(asio::io_context& io);
  // `others` makes the labels and must outlive this factory and what it creates.
  AsioComponentFactory(asio::io_context& io, ComponentFactory& others);

  // The address the sockets' LocalIP reports while they are not connected (for a machine
  // behind NAT, or 127.0.0.1 for a conversation on one machine); applies at once to the
  // sockets made before and after. Empty restores default_local_address(). An IPv6 address
  // is named in the invitation's key line (the sentence keeps the IPv4 address of the rule).
  // Throws Error 380 unless it is a numeric IPv4 or IPv6 address.
  void set_advertised_address(const String& address);

  // The most bytes each socket holds unsent (kDefaultSendLimit of platform/winsock.h until set):
  // beyond it SendData fails with 10055. Applies at once to the sockets made before and after.
  // Throws Error 380 for 0, which would refuse every text.
  void set_send_limit(std::size_t bytes);

  // Whether each invitation asks the home router to open the chat port (PCP, NAT-PMP, UPnP
  // IGD; net/port_mapping.h) and names the mapped address; off until set. Applies from the
  // next sendmail on.
  void set_port_mapping(bool on) { reach_->map_port = on; }

  // How the sockets secure their links (link/link_security.h); `off` until set. Applies
  // from the next sendmail, retrieved message, Listen and Connect on, also of components made
  // before. The sockets, the sender and the reader of this factory share the keys.
  void set_link_security(LinkSecurity security) { link_->security = security; }
  LinkSecurity link_security() const { return link_->security; }

  // For a host that makes its mail components elsewhere (a test's fakes): the sender and the
  // reader's events as this factory's own would have them, sharing its keys and its port
  // mapping; `statuschange` is the sender's event, for a send that waited for the router.
  std::unique_ptr<Envolt> keyed_sender(std::unique_ptr<Envolt> sender,
                                       std::function<void(const String&)> statuschange);
  PouchlyEvents noting_reader_events(PouchlyEvents events);

  // The host's settings of the mail components (CA file, SMTP login, time-outs, limits, the
  // login interval and the window of recent mail); every send and every POP3 or IMAP session
  // that starts later uses them, also in components made before. Throws Error 380 when one
  // cannot be used (see make_mail_environment).
  void set_mail_settings(const MailSettings& settings);

  // Applies to the components made from now on (`reach` at once to all).
  void set_watch(ComponentWatch watch);
  // Applies at once to the readers made before and after; an empty one passes every message.
  void set_message_filter(MessageFilter filter) { *filter_ = std::move(filter); }
  // Applies at once to the sockets made before and after.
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
  AsioComponentFactory(asio::io_context& io, ComponentFactory* others);

  asio::io_context& io_;
  ComponentFactory* others_;  // null: no labels
  std::shared_ptr<TimerQueue> timers_;
  std::shared_ptr<String> advertised_address_ = std::make_shared<String>();
  std::shared_ptr<std::size_t> send_limit_;
  std::shared_ptr<LinkContext> link_ = std::make_shared<LinkContext>();
  std::shared_ptr<ReachContext> reach_ = std::make_shared<ReachContext>();
  std::shared_ptr<MailEnvironmentSlot> mail_;
  // Shared by every reader of this factory: two readers of one mailbox share its logins.
  std::shared_ptr<LoginPacer> pacer_;
  ComponentWatch watch_;
  std::shared_ptr<LinkWatch> link_watch_ = std::make_shared<LinkWatch>();
  std::shared_ptr<MessageFilter> filter_ = std::make_shared<MessageFilter>();
};

}  // namespace plx
