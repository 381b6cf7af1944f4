// The mailbox reader component: platform/pouchly.h over POP3 on an asio::io_context.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>

#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>

#include "components/mail/mail_connection.h"
#include "components/mail/mail_environment.h"
#include "components/mail/pop3_dialogue.h"
#include "platform/pouchly.h"

namespace plx {

// Requests are served one at a time, in the order they came; none is dropped.
// - checkmail ends the session there is (QUIT) and opens a fresh one with the properties as
//   they were at the call; it is answered by nummailretrieved, after one status text with the
//   count.
// - getmessage(n) is served on the session there is, or on a fresh one when there is none;
//   messages are numbered newest first (1 is the newest), and a mailbox of more than 32767
//   messages has numbers for its newest 32767 only. It is answered by messageretrieved with
//   the whole message, decoded as UTF-8 (invalid bytes become U+FFFD).
// - A session with nothing to do for MailSettings::pop3_quiet_spell is ended (QUIT).
// A request that fails is answered by one status text instead; the next request starts
// afresh. Nothing is ever deleted or marked. Events come from the loop, never from inside a
// call, and never after the reader was destroyed. Nothing is ever thrown.
class Pop3Reader final : public Pouchly {
 public:
  Pop3Reader(asio::io_context& io, std::shared_ptr<const MailEnvironmentSlot> environment,
             PouchlyEvents events);
  // Ends an idle session politely (QUIT, not awaited).
  ~Pop3Reader() override;
  Pop3Reader(const Pop3Reader&) = delete;
  Pop3Reader& operator=(const Pop3Reader&) = delete;

  void set_popserver(const String& server) override { server_ = server; }
  void set_password(const String& password) override { password_ = password; }
  void set_username(const String& username) override { username_ = username; }
  void checkmail() override;
  void getmessage(std::int16_t number) override;

 private:
  // The properties as they were at the call: a session it opens uses them.
  struct Request {
    bool check = false;
    std::int16_t number = 0;  // of getmessage
    String server, username, password;
  };
  struct Session {
    ServerName server;
    std::shared_ptr<const MailEnvironment> environment;
    std::string username;
    std::string password;
    std::unique_ptr<MailConnection> connection;
    std::optional<Pop3Dialogue> dialogue;
    std::int64_t count = 0;
    bool counted = false;  // STAT has been answered
    bool fresh = false;    // counted, and no request served on it yet
    bool busy = false;     // the front request is being served on it
  };

  void post_pump();
  void pump();
  // Checks the properties and connects; false with the status text when it cannot.
  bool open_session(const Request& request, std::string& refusal);
  void end_session();
  void on_connected(bool loopback);
  void advance();
  void on_failed(std::string text);
  // Raises a status text; false when the handler destroyed the reader.
  bool report(const std::string& text);
  void arm_quiet_spell();

  asio::io_context& io_;
  std::shared_ptr<const MailEnvironmentSlot> environment_;
  PouchlyEvents events_;
  String server_, username_, password_;
  std::deque<Request> queue_;
  std::optional<Session> session_;
  asio::steady_timer quiet_;
  bool pump_posted_ = false;
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

}  // namespace plx
