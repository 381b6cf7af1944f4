// The mail components' part in reaching the caller: the sender completes each invitation (the
// router's mapping, the key line with the places the caller is reached at), the reader notes
// the key line of each message it hands over. Both work on whatever mail components a factory
// makes; with the secure link and port mapping off they change nothing.
#pragma once

#include <functional>
#include <memory>

#include <asio/io_context.hpp>

#include "link/link_security.h"
#include "mail/mail_environment.h"
#include "mail/mail_failure.h"
#include "mail/mail_loop.h"
#include "mail/smtp_dialogue.h"
#include "net/invitation_reach.h"
#include "platform/envolt.h"
#include "platform/pouchly.h"

namespace plx {

// What the sender of one factory shares with its sockets.
struct InvitationContext {
  asio::io_context* io = nullptr;
  std::shared_ptr<LinkContext> link;
  std::shared_ptr<ReachContext> reach;
  // The address the host set for the sockets' LocalIP (empty: none), read at every sendmail.
  std::shared_ptr<const String> advertised;
};

// An Envolt that completes each invitation (a text in which findcallerip finds an IPv4
// address) before it goes out:
// - with port mapping on, it asks the router to open the chat port (net/port_mapping.h) and
//   sends once the router has answered, naming the mapped address in the sentence when the
//   router's outside address is public (and its port usable, see net/invitation_reach.h); the
//   mapping is offered to the next Listen, which keeps it while it listens (a listener that
//   closes before the router has answered takes the invitation with it: nobody is invited to
//   a port that is no longer open);
// - under `offer` and `require`, it makes a fresh key, appends CR LF and the v1 key line for
//   the invitation's address, and a v2 line with the places the caller is reached at, and
//   offers the key to the next Listen.
// The caller is told where it invited (ReachContext::tell, as "qemail"). Any other text goes
// out unchanged. The sender is expected to take its copy of the text at sendmail (SmtpSender
// does): right after it, its messagetext is set back to the control's text. A send that waited
// for the router and is then refused is reported through `statuschange`, as the sender's own
// failures are.
//
// `mark_key`, when given, tells the sender whether the next sendmail's text carries a key, and
// what becomes of it over a connection without TLS to a server that is not on a loopback
// address (SmtpSender::set_message_key): under `require` the send fails, under `offer` it goes
// and a status text of its own follows "EMAIL SENT"; after the sendmail it is set back to
// MessageKey::None.
class KeyLineSender final : public Envolt {
 public:
  KeyLineSender(std::unique_ptr<Envolt> sender, InvitationContext context,
                std::function<void(const String&)> statuschange,
                std::function<void(MessageKey)> mark_key = {});
  ~KeyLineSender() override;

  void set_fromaddress(const String& address) override { sender_->set_fromaddress(address); }
  void set_smtpserver(const String& server) override { sender_->set_smtpserver(server); }
  void set_toaddress(const String& address) override { sender_->set_toaddress(address); }
  void set_messagetext(const String& text) override;
  void sendmail() override;

 private:
  void mark_key(MessageKey key) {
    if (mark_key_) mark_key_(key);
  }

  struct Invitation {
    String text;     // as the control set it
    String address;  // what findcallerip found in it
    std::shared_ptr<const LinkKey> key;
  };
  // Sends `invitation` completed with what the router did (nothing: mapping off).
  void send(const Invitation& invitation, const std::optional<MappingOutcome>& mapping);

  std::unique_ptr<Envolt> sender_;
  InvitationContext context_;
  std::function<void(const String&)> statuschange_;
  std::function<void(MessageKey)> mark_key_;
  String text_;                  // as the control set it
  bool sender_has_key_ = false;  // the sender's text holds a key line
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

// A factory's mail sender: an SmtpSender on `loop` that raises `events`, inside a KeyLineSender
// that completes its invitations with `context` and tells it whether a text carries a key.
// `failed` (may be empty) hears of each send that failed.
std::unique_ptr<Envolt> inviting_sender(std::shared_ptr<MailLoop> loop,
                                        std::shared_ptr<const MailEnvironmentSlot> environment,
                                        EnvoltEvents events, InvitationContext context,
                                        MailFailureHook failed = nullptr);

// `events` with a messageretrieved that, under `offer` and `require`, notes the message's key
// line (its key and candidates) by the address it names and hands the message on without its
// key lines.
PouchlyEvents noting_key_lines(PouchlyEvents events, std::shared_ptr<LinkContext> link);

}  // namespace plx
