// The mail components' part in a secure link: the sender adds a key line to each invitation it
// sends, the reader notes the key line of each message it hands over. Both work on whatever
// mail components a factory makes, and do nothing while the factory's setting is `off`.
#pragma once

#include <functional>
#include <memory>

#include "link/link_security.h"
#include "mail/smtp_dialogue.h"
#include "platform/envolt.h"
#include "platform/pouchly.h"

namespace plx {

// An Envolt that, under `offer` and `require`, makes a fresh key at every sendmail, sends the
// message text as the control set it followed by CR LF and the key line for the invitation's
// address (link/link_key_line.h), and offers the key to the next Listen. A text in which
// findcallerip finds no nameable address goes out unchanged, and no key is offered. The sender
// is expected to take its copy of the text at sendmail (SmtpSender does): right after it, its
// messagetext is set back to the control's text.
//
// `mark_key`, when given, tells the sender whether the next sendmail's text carries a key, and
// what becomes of it over a connection without TLS to a server that is not on a loopback
// address (SmtpSender::set_message_key): under `require` the send fails, under `offer` it goes
// and a status text of its own follows "EMAIL SENT"; after the sendmail it is set back to
// MessageKey::None.
class KeyLineSender final : public Envolt {
 public:
  KeyLineSender(std::unique_ptr<Envolt> sender, std::shared_ptr<LinkContext> link,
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

  std::unique_ptr<Envolt> sender_;
  std::shared_ptr<LinkContext> link_;
  std::function<void(MessageKey)> mark_key_;
  String text_;                  // as the control set it
  bool sender_has_key_ = false;  // the sender's text holds a key line
};

// `events` with a messageretrieved that, under `offer` and `require`, notes the message's key
// line by the address it names and hands the message on without that line.
PouchlyEvents noting_key_lines(PouchlyEvents events, std::shared_ptr<LinkContext> link);

}  // namespace plx
