// The mailbox reader the factory makes: POP3 or IMAP, as the server name says (names_imap in
// server_name.h), chosen anew at every checkmail.
#pragma once

#include <memory>

#include <asio/io_context.hpp>

#include "mail/imap_reader.h"
#include "mail/login_pacer.h"
#include "mail/mail_environment.h"
#include "mail/mail_failure.h"
#include "mail/mail_loop.h"
#include "mail/pop3_reader.h"
#include "platform/pouchly.h"

namespace plx {

// A getmessage goes to the reader of the last checkmail (POP3 before any). A reader that is no
// longer chosen keeps serving what it was asked; its session ends as it would (the POP3
// reader's after its quiet spell, the IMAP reader's when this one is destroyed).
class MailboxReader final : public Pouchly {
 public:
  MailboxReader(std::shared_ptr<MailLoop> loop,
                std::shared_ptr<const MailEnvironmentSlot> environment,
                std::shared_ptr<LoginPacer> pacer, PouchlyEvents events);
  MailboxReader(asio::io_context& io, std::shared_ptr<const MailEnvironmentSlot> environment,
                std::shared_ptr<LoginPacer> pacer, PouchlyEvents events)
      : MailboxReader(asio_mail_loop(io), std::move(environment), std::move(pacer),
                      std::move(events)) {}

  void set_popserver(const String& server) override;
  void set_password(const String& password) override;
  void set_username(const String& username) override;
  void checkmail() override;
  void getmessage(std::int16_t number) override;
  // Told of each check that failed, after its statuschange; none until set.
  void set_failure_hook(MailFailureHook hook) { failed_ = std::move(hook); }

 private:
  Pouchly& chosen();

  std::shared_ptr<MailLoop> loop_;
  std::shared_ptr<const MailEnvironmentSlot> environment_;
  std::shared_ptr<LoginPacer> pacer_;
  PouchlyEvents events_;
  MailFailureHook failed_;
  String server_, username_, password_;
  bool imap_chosen_ = false;
  std::unique_ptr<Pop3Reader> pop3_;
  std::unique_ptr<ImapReader> imap_;
};

}  // namespace plx
