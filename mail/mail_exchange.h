// One mail client's exchange with a server: the transport to it and the dialogue spoken on it
// (SmtpDialogue, Pop3Dialogue or ImapDialogue). What arrives goes to the dialogue; what the
// dialogue asks of the transport (its output, the TLS upgrade, a time-out for the answer it is
// owed) goes to the transport when the client calls steer(). The client reads the dialogue's
// events and decides what they mean.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <memory>

#include "mail/mail_environment.h"
#include "mail/mail_loop.h"
#include "mail/mail_transport.h"
#include "mail/server_name.h"
#include "mail/token_command.h"

namespace plx {

template <class Dialogue>
class MailExchange {
 public:
  struct Hooks {
    // The connection stands (for implicit TLS: after the handshake): the Setup of the dialogue,
    // which starts on it at once. `loopback`: the server's address is a loopback one;
    // `local_address` is this end's, e.g. "192.0.2.1" or "::1".
    std::function<typename Dialogue::Setup(const MailExchange& exchange, bool loopback,
                                           const std::string& local_address)>
        setup;
    // The dialogue has started or taken something (bytes, the end of the TLS handshake): the
    // client takes its events, then calls steer().
    std::function<void()> moved;
    // The transport has failed, or steer() found the dialogue failed; `status` says how, the
    // server's host first: "pop.example.test: could not connect: Connection refused". The
    // client ends the exchange with close().
    std::function<void(const std::string& status)> failed;
    // The command that prints the access token when the dialogue asks for one; empty: none
    // is set, and such a login fails with that text.
    std::vector<std::string> token_command;
  };

  // Takes the environment in force and connects to `server` at once, on `loop`. Hooks are
  // called from the loop only, never from inside a call.
  MailExchange(MailLoop& loop, const MailEnvironmentSlot& environment, ServerName server,
               Hooks hooks)
      : environment_(environment),
        server_(std::move(server)),
        hooks_(std::move(hooks)),
        token_(loop),
        transport_(loop.connect(*environment_, server_,
                                MailTransport::Handlers{
                                    .connected =
                                        [this](bool loopback, const std::string& local_address) {
                                          dialogue_.emplace(
                                              hooks_.setup(*this, loopback, local_address));
                                          moved();
                                        },
                                    .received =
                                        [this](std::string_view bytes) {
                                          dialogue_->received(bytes);
                                          moved();
                                        },
                                    .tls_started =
                                        [this] {
                                          dialogue_->tls_started();
                                          moved();
                                        },
                                    .failed = [this](const std::string& text) { fail(text); },
                                })) {}
  // The transport's handlers point here.
  MailExchange(const MailExchange&) = delete;
  MailExchange& operator=(const MailExchange&) = delete;

  const ServerName& server() const { return server_; }
  // The settings of the environment taken at the start.
  const MailSettings& settings() const { return environment_->settings; }
  // The dialogue once the connection stands; nullptr before.
  Dialogue* dialogue() { return dialogue_ ? &*dialogue_ : nullptr; }

  // Hands the transport what the dialogue wants now: its output, then the TLS upgrade, or else
  // a time-out for the answer when `answer_due`, or else none (an idle session); while the
  // dialogue waits for an access token, the token command runs (off the loop, bounded by
  // MailSettings::token_timeout) and the server owes nothing. Only once the connection stands.
  // False when the dialogue has failed: the failed hook has run, and may have ended the exchange
  // and its client; the caller touches neither.
  //
  // The time-out is a deadline for the whole answer: it runs from the connection (for the
  // greeting) or from the last bytes the dialogue wrote, since writing is what asks for an
  // answer. A piece of the answer that arrives does not put it off, so a server that trickles
  // an answer without end still meets it.
  bool steer(bool answer_due) {
    Dialogue& dialogue = *dialogue_;
    std::string output = dialogue.take_output();
    const bool asked = !output.empty();
    transport_->write(std::move(output));
    if (dialogue.failed()) {
      fail(dialogue.failure());
      return false;
    }
    if (dialogue.tls_wanted()) {
      transport_->start_tls(settings().connect_timeout);
      deadline_running_ = false;
    } else if (dialogue.token_wanted()) {
      transport_->expect_nothing();
      deadline_running_ = false;
      fetch_token();
    } else if (answer_due) {
      if (asked || !deadline_running_) {
        transport_->expect(dialogue.timeout(), dialogue.waiting_for());
      }
      deadline_running_ = true;
    } else {
      transport_->expect_nothing();
      deadline_running_ = false;
    }
    return true;
  }
  // Writes what the dialogue has left to say (its QUIT or LOGOUT), then closes (within a few
  // seconds); no hook is called any more. Destroying the exchange without it drops the
  // connection at once.
  void close() {
    token_.cancel();
    if (dialogue_) transport_->write(dialogue_->take_output());
    transport_->close();
  }

 private:
  // The hook may end the exchange: nothing here is touched after it.
  void moved() {
    auto hook = hooks_.moved;
    hook();
  }
  void fetch_token() {
    if (token_.running()) return;
    token_.run(hooks_.token_command, settings().token_timeout, [this](TokenOutcome& outcome) {
      if (!dialogue_ || !dialogue_->token_wanted()) return;
      if (outcome.failure.empty()) {
        dialogue_->take_token(outcome.token);
      } else {
        dialogue_->token_failed(outcome.failure);
      }
      moved();
    });
  }
  void fail(const std::string& text) {
    auto hook = hooks_.failed;
    hook(server_.host + ": " + text);
  }

  std::shared_ptr<const MailEnvironment> environment_;
  ServerName server_;
  Hooks hooks_;
  std::optional<Dialogue> dialogue_;
  bool deadline_running_ = false;  // the transport waits for an answer against a deadline
  TokenCommand token_;
  std::unique_ptr<MailLoop::Transport> transport_;
};

}  // namespace plx
