/*
 * Keeps the mailbox properties and passes checkmail and getmessage on to a POP3 or IMAP reader,
 * which chosen() makes on first use and then keeps.
 */
#include "mail/mailbox_reader.h"

#include <utility>

#include "mail/server_name.h"
#include "platform/text.h"

namespace plx {

MailboxReader::MailboxReader(std::shared_ptr<MailLoop> loop,
                             std::shared_ptr<const MailEnvironmentSlot> environment,
                             std::shared_ptr<LoginPacer> pacer, PouchlyEvents events)
    : loop_(std::move(loop)),
      environment_(std::move(environment)),
      pacer_(std::move(pacer)),
      events_(std::move(events)) {}

void MailboxReader::set_popserver(const String& server) {
  server_ = server;
}

void MailboxReader::set_password(const String& password) {
  password_ = password;
}

void MailboxReader::set_username(const String& username) {
  username_ = username;
}

Pouchly& MailboxReader::chosen() {
  Pouchly* reader = nullptr;
  if (imap_chosen_) {
    if (!imap_) {
      imap_ = std::make_unique<ImapReader>(loop_, environment_, pacer_, events_);
      // The hook is handed over only when the reader is made, so it has to be set before the first
      // call that needs that reader.
      imap_->set_failure_hook(failed_);
    }
    reader = imap_.get();
  } else {
    if (!pop3_) {
      pop3_ = std::make_unique<Pop3Reader>(loop_, environment_, pacer_, events_);
      pop3_->set_failure_hook(failed_);
    }
    reader = pop3_.get();
  }
  // Each reader takes the properties as they are at the call.
  reader->set_popserver(server_);
  reader->set_password(password_);
  reader->set_username(username_);
  return *reader;
}

void MailboxReader::checkmail() {
  // The choice has to be made before chosen() looks at it. A set_popserver between two checks
  // changes the reader's property, but not which reader a getmessage reaches.
  imap_chosen_ = names_imap(to_utf8(server_));
  chosen().checkmail();
}

void MailboxReader::getmessage(std::int16_t number) {
  chosen().getmessage(number);
}

}  // namespace plx
