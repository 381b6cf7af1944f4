// The mailbox reader component over IMAP: platform/pouchly.h on one long IMAP session on an
// asio::io_context, watched with IDLE where the server offers it.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <asio/io_context.hpp>

#include "mail/imap_dialogue.h"
#include "mail/imap_mailbox.h"
#include "mail/login_pacer.h"
#include "mail/mail_environment.h"
#include "mail/mail_exchange.h"
#include "mail/queued_reader.h"

namespace plx {

// Requests are served one at a time, in the order they came; none is dropped.
// - checkmail is answered from the open session, with no new login: after a NOOP where the
//   server has no IDLE (with IDLE the server has told of new mail by itself), and after
//   fetching the unique ids and arrival times of messages not seen yet, by one status text
//   with the count and nummailretrieved. The messages counted are those that arrived within
//   MailSettings::recent_window (all of them for a window of 0), numbered newest first; a
//   message whose arrival is unknown counts. A checkmail with other properties than the
//   session's ends it and opens one with them.
// - getmessage(n) fetches message n of the last count's numbering with BODY.PEEK[] from the
//   read-only INBOX, so that nothing is ever marked; it is answered by messageretrieved with
//   the whole message, line ends CRLF as the POP3 reader gives it, decoded as UTF-8.
// - Sessions open no more often than the LoginPacer allows: a request that must wait says so
//   once ("next check of imap.example.test in 52 s"). A login refused as too frequent is
//   tried again at the next allowed moment for the check that was running, and so is, once, a
//   session of that check that drops after INBOX was open; a check refused otherwise, and a
//   getmessage on a session that fails, fail with a status text.
// - A fetch that leaves out messages it asked for ends the check without them (ImapMailbox::
//   answered), so that a server that answers without data is not asked again and again.
// Events come from the loop, never from inside a call, and never after the reader was
// destroyed. Nothing is ever thrown.
class ImapReader final : public QueuedReader {
 public:
  ImapReader(std::shared_ptr<MailLoop> loop, std::shared_ptr<const MailEnvironmentSlot> environment,
             std::shared_ptr<LoginPacer> pacer, PouchlyEvents events);
  ImapReader(asio::io_context& io, std::shared_ptr<const MailEnvironmentSlot> environment,
             std::shared_ptr<LoginPacer> pacer, PouchlyEvents events)
      : ImapReader(asio_mail_loop(io), std::move(environment), std::move(pacer),
                   std::move(events)) {}
  // Ends the session politely (LOGOUT, not awaited).
  ~ImapReader() override;

  // An IDLE is renewed (and a session without IDLE sent a NOOP) after this long without a
  // request, before servers end it (RFC 9051 asks clients to renew within 30 minutes).
  static constexpr std::chrono::minutes kRenewal{25};

 private:
  using Exchange = MailExchange<ImapDialogue>;
  // One visit to the server: from connecting to the end of its session.
  struct Visit {
    Login login;
    String server_property, username_property, password_property;
    std::unique_ptr<Exchange> exchange;
    std::optional<ImapMailbox> mailbox;  // once INBOX is open
    bool busy = true;                    // a step of the front request (or the opening) is running
    bool fresh = false;                  // opened, and no check served on it yet
    bool news_asked = false;             // the front check has asked for news (NOOP)
  };

  void pump() override;
  // Serves the front request on the open, ready session; false when it waits for an answer.
  bool serve(const Request& request);
  void open_visit(const Request& request, const ServerName& server, const Login& login);
  void end_visit();
  // Takes the dialogue's events and steers the exchange.
  void advance();
  void on_failed(const std::string& status);
  void arm_renewal();

  std::optional<Visit> visit_;
  std::vector<std::uint32_t> presented_;  // unique ids of the last count, newest first
  std::string presented_host_;
  std::unique_ptr<Alarm> renewal_;
  // A server that left IDLE unanswered is asked with NOOP at each check from then on.
  bool idle_unanswered_ = false;
};

}  // namespace plx
