// The mailbox reader component: platform/pouchly.h over POP3, on asio's loop or another
// MailLoop.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <asio/io_context.hpp>

#include "mail/arrival_window.h"
#include "mail/login_pacer.h"
#include "mail/mail_environment.h"
#include "mail/mail_exchange.h"
#include "mail/pop3_dialogue.h"
#include "mail/pop3_window_pass.h"
#include "mail/queued_reader.h"

namespace plx {

// Requests are served one at a time, in the order they came; none is dropped.
// - checkmail ends the session there is (QUIT) and opens a fresh one with the properties as
//   they were at the call; it is answered by nummailretrieved, after one status text with the
//   count. The messages counted are those that arrived within MailSettings::recent_window
//   (see Pop3WindowPass; all of them for a window of 0).
// - getmessage(n) is served on the session there is, or on a fresh one when there is none;
//   messages are numbered newest first (1 is the newest of those counted), and a mailbox of
//   more than 32767 messages has numbers for its newest 32767 only. It is answered by
//   messageretrieved with the whole message, decoded as UTF-8 (invalid bytes become U+FFFD).
// - Sessions open no more often than the LoginPacer allows: a request that must wait says so
//   once ("next check of pop.example.test in 52 s"). A check refused as too frequent says so,
//   and is served on the next session the (stretched) interval allows.
// - A session with nothing to do for MailSettings::pop3_quiet_spell is ended (QUIT).
// A request that fails is answered by one status text instead; the next request starts
// afresh. Nothing is ever deleted or marked. Events come from the loop, never from inside a
// call, and never after the reader was destroyed. Nothing is ever thrown.
class Pop3Reader final : public QueuedReader {
 public:
  Pop3Reader(std::shared_ptr<MailLoop> loop, std::shared_ptr<const MailEnvironmentSlot> environment,
             std::shared_ptr<LoginPacer> pacer, PouchlyEvents events);
  Pop3Reader(asio::io_context& io, std::shared_ptr<const MailEnvironmentSlot> environment,
             std::shared_ptr<LoginPacer> pacer, PouchlyEvents events)
      : Pop3Reader(asio_mail_loop(io), std::move(environment), std::move(pacer),
                   std::move(events)) {}
  // Ends an idle session politely (QUIT, not awaited).
  ~Pop3Reader() override;

 private:
  using Exchange = MailExchange<Pop3Dialogue>;
  // One visit to the server: from connecting to the end of its session.
  struct Visit {
    Login login;
    std::unique_ptr<Exchange> exchange;
    std::int64_t count = 0;
    std::vector<std::int64_t> presented;  // the server's numbers of those counted, newest first
    std::optional<Pop3WindowPass> pass;   // while the window is being found
    bool counted = false;                 // STAT has been answered and the window found
    bool fresh = false;                   // counted, and no request served on it yet
    bool busy = true;                     // the front request (or the opening) is being served
  };

  void pump() override;
  void open_visit(const ServerName& server, const Login& login);
  // After STAT: the unique ids, then the headers the window pass wants, then counted.
  void find_window(Visit& visit);
  void end_visit();
  // Takes the dialogue's events and steers the exchange.
  void advance();
  void on_failed(const std::string& status);
  void arm_quiet_spell();

  // What is known of the arrival of the messages of the mailbox read last, by unique id.
  KnownArrivals arrivals_;
  std::string arrivals_of_;  // account and user of that mailbox
  std::optional<Visit> visit_;
  std::unique_ptr<Alarm> quiet_;
};

}  // namespace plx
