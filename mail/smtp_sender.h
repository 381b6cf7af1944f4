// The mail sender component: platform/envolt.h over SMTP, on asio's loop or another MailLoop.
#pragma once

#include <deque>
#include <memory>
#include <optional>
#include <string>

#include <asio/io_context.hpp>

#include "mail/mail_environment.h"
#include "mail/mail_exchange.h"
#include "mail/mail_failure.h"
#include "mail/mail_loop.h"
#include "mail/posted_pump.h"
#include "mail/smtp_dialogue.h"
#include "platform/envolt.h"

namespace plx {

// Each sendmail takes the four properties (and the message key) as they are at that moment and
// sends one message, in a connection of its own; sends that come while one runs wait their
// turn, in order. Every send ends in exactly one statuschange: kEmailSent once the server has
// answered 250 to the end of DATA, else one text that says what failed and where (README,
// "Mail components"); a message whose key went in the clear (MessageKey::MayGoInClear) is
// followed by one more that says so. Events come from the loop, never from inside a call, and
// never after the sender was destroyed. Nothing is ever thrown: properties are checked when
// the send starts. The message text may carry a key: every copy the sender makes of it is wiped
// once it is no longer needed.
class SmtpSender final : public Envolt {
 public:
  SmtpSender(std::shared_ptr<MailLoop> loop, std::shared_ptr<const MailEnvironmentSlot> environment,
             EnvoltEvents events);
  SmtpSender(asio::io_context& io, std::shared_ptr<const MailEnvironmentSlot> environment,
             EnvoltEvents events)
      : SmtpSender(asio_mail_loop(io), std::move(environment), std::move(events)) {}
  ~SmtpSender() override;
  SmtpSender(const SmtpSender&) = delete;
  SmtpSender& operator=(const SmtpSender&) = delete;

  // Whether the text of the next sendmails carries a key, and what becomes of it without TLS;
  // MessageKey::None unless set.
  void set_message_key(MessageKey key) { key_ = key; }
  // Told of each send that failed, after its statuschange; none until set.
  void set_failure_hook(MailFailureHook hook) { failed_ = std::move(hook); }

  void set_fromaddress(const String& address) override { from_ = address; }
  void set_smtpserver(const String& server) override { server_ = server; }
  void set_toaddress(const String& address) override { to_ = address; }
  void set_messagetext(const String& text) override;
  void sendmail() override;

 private:
  struct Job {
    String from;
    String to;
    String server;
    String text;
    MessageKey key = MessageKey::None;
  };
  using Exchange = MailExchange<SmtpDialogue>;
  // One visit to the server: one message sent on a connection of its own.
  struct Visit {
    OutgoingMessage message;  // until the dialogue takes it
    MessageKey key = MessageKey::None;
    std::unique_ptr<Exchange> exchange;
  };

  void pump();
  // Checks the job and connects; false with the status text when it cannot be sent.
  bool start(const Job& job, std::string& refusal);
  // Hands the message over to the dialogue.
  SmtpDialogue::Setup setup(const Exchange& exchange, bool loopback,
                            const std::string& local_address);
  // Ends the send once the dialogue is done, else steers the exchange.
  void advance();
  // Ends the running send with `status`; false when the handler destroyed the sender.
  bool finish(const std::string& status);
  // Ends the running send as failed.
  bool fail(const std::string& status);
  // Raises `status`; false when the handler destroyed the sender.
  bool report(const std::string& status);

  std::shared_ptr<MailLoop> loop_;
  std::shared_ptr<const MailEnvironmentSlot> environment_;
  EnvoltEvents events_;
  MailFailureHook failed_;
  String from_, server_, to_, text_;
  MessageKey key_ = MessageKey::None;
  std::deque<Job> queue_;
  std::optional<Visit> visit_;
  PostedPump pump_;
};

}  // namespace plx
