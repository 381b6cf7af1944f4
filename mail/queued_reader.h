// What the POP3 and IMAP readers share: the properties, the queue of requests that checkmail
// and getmessage fill, served one at a time from the loop by the reader's pump, and the way a
// session opens: the properties checked, the pacer asked, the login handed to the dialogue.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "mail/login_pacer.h"
#include "mail/mail_environment.h"
#include "mail/mail_exchange.h"
#include "mail/mail_failure.h"
#include "mail/mail_loop.h"
#include "mail/posted_pump.h"
#include "mail/server_name.h"
#include "platform/pouchly.h"

namespace plx {

class QueuedReader : public Pouchly {
 public:
  QueuedReader(const QueuedReader&) = delete;
  QueuedReader& operator=(const QueuedReader&) = delete;

  void set_popserver(const String& server) final { server_ = server; }
  void set_password(const String& password) final { password_ = password; }
  void set_username(const String& username) final { username_ = username; }
  void checkmail() final;
  void getmessage(std::int16_t number) final;
  // Told of each check that failed, after its statuschange; none until set.
  void set_failure_hook(MailFailureHook hook) { failed_ = std::move(hook); }

 protected:
  // The properties as they were at the call: a session it opens uses them.
  struct Request {
    bool check = false;
    std::int16_t number = 0;  // of getmessage
    String server, username, password;
    bool again = false;  // served once more after its session dropped
  };
  // Whom a session logs in as: the pacer's account (host:port) and the user's login, UTF-8.
  struct Login {
    std::string account;
    std::string username;
    std::string password;  // empty with `oauth`
    bool oauth = false;    // with an access token from MailSettings::token_command
  };

  QueuedReader(std::shared_ptr<MailLoop> loop,
               std::shared_ptr<const MailEnvironmentSlot> environment,
               std::shared_ptr<LoginPacer> pacer, PouchlyEvents events);
  ~QueuedReader() override = default;

  // Serves the queue as far as it can; run from the loop, never from inside a call.
  virtual void pump() = 0;
  void post_pump() { pump_.post(); }
  // Expires with the reader: handlers check it before touching the reader.
  std::weak_ptr<int> alive_token() const { return pump_.alive_token(); }
  // Raises a status text; false when the handler destroyed the reader.
  bool report(const std::string& text);
  // Raises the status text of `request`, which failed and is no longer queued, then tells the
  // failure hook if it was a check; false when a handler destroyed the reader.
  bool report_failure(const Request& request, const std::string& text);
  // The pacer's time.
  static LoginPacer::Instant steady_now();

  // Checks the properties of `request` for a session over `protocol` with the settings in
  // force: the status text that says what cannot be used, or nothing and the server and login
  // in `server` and `login`. An OAuth 2.0 login takes no password.
  std::optional<std::string> refusal_of(const Request& request, MailProtocol protocol,
                                        ServerName& server, Login& login) const;
  // Whether the pacer lets a session to `host` as `login` open now: true after telling it one
  // opens; else false after saying when ("next check of pop.example.test in 52 s", a status
  // text that may destroy the reader) and arming the pump for then.
  bool pacer_allows(const std::string& host, const Login& login);
  // Waiting for the pacer: the pump serves nothing until it has run again.
  bool pacing() const { return pacing_; }
  // Connects to `server` for a session that logs in as `login`, with the environment in force:
  // once the connection stands, the pacer hears where it stands and the dialogue is set up
  // with the login. `moved` and `failed` are the exchange's hooks, the reader's own handling.
  template <class Dialogue>
  std::unique_ptr<MailExchange<Dialogue>> connect(const ServerName& server, const Login& login,
                                                  std::function<void()> moved,
                                                  std::function<void(const std::string&)> failed);
  // When `dialogue` ended by a refusal of the server that looks like a rate limit to the
  // pacer: the interval it stretched to.
  template <class Dialogue>
  std::optional<std::chrono::milliseconds> stretched_by(const Login& login,
                                                        const Dialogue* dialogue);

  std::shared_ptr<MailLoop> loop_;
  std::shared_ptr<LoginPacer> pacer_;
  PouchlyEvents events_;
  std::deque<Request> queue_;

 private:
  std::shared_ptr<const MailEnvironmentSlot> environment_;
  MailFailureHook failed_;
  String server_, username_, password_;
  std::unique_ptr<Alarm> pace_;
  bool pacing_ = false;  // waiting for pace_ before a session may open
  PostedPump pump_;
};

template <class Dialogue>
std::unique_ptr<MailExchange<Dialogue>> QueuedReader::connect(
    const ServerName& server, const Login& login, std::function<void()> moved,
    std::function<void(const std::string&)> failed) {
  using Exchange = MailExchange<Dialogue>;
  auto setup = [this, login](const Exchange& exchange, bool loopback, const std::string&) {
    pacer_->connected(login.account, login.username, loopback);
    const MailSettings& settings = exchange.settings();
    return typename Dialogue::Setup{
        .tls = exchange.server().implicit_tls,
        .loopback = loopback,
        .username = login.username,
        .password = login.password,
        .oauth = login.oauth,
        .max_message_bytes = settings.max_message_bytes,
        .reply_timeout = settings.reply_timeout,
        .reply_limits = settings.reply_limits(),
    };
  };
  return std::make_unique<Exchange>(
      *loop_, *environment_, server,
      typename Exchange::Hooks{.setup = std::move(setup),
                               .moved = std::move(moved),
                               .failed = std::move(failed),
                               .token_command = (*environment_)->settings.token_command});
}

template <class Dialogue>
std::optional<std::chrono::milliseconds> QueuedReader::stretched_by(const Login& login,
                                                                    const Dialogue* dialogue) {
  if (!dialogue || dialogue->refusal().empty()) return std::nullopt;
  return pacer_->refused(login.account, login.username, dialogue->refusal(),
                         dialogue->refused_login(), login.password);
}

}  // namespace plx
