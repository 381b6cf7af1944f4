/*
 * Queues requests with a copy of the properties and gives the derived reader's pump the steps for
 * serving them. To open a session the pump turns a request into a server and login with
 * refusal_of, then asks pacer_allows. Status texts go out through handlers that may destroy the
 * reader, so after a false from report or report_failure no member may be touched.
 */
#include "mail/queued_reader.h"

#include <utility>
#include <variant>

#include "mail/mail_text.h"
#include "platform/text.h"

namespace plx {

QueuedReader::QueuedReader(std::shared_ptr<MailLoop> loop,
                           std::shared_ptr<const MailEnvironmentSlot> environment,
                           std::shared_ptr<LoginPacer> pacer, PouchlyEvents events)
    : loop_(std::move(loop)),
      pacer_(std::move(pacer)),
      events_(std::move(events)),
      environment_(std::move(environment)),
      pace_(loop_->alarm()),
      pump_(*loop_, [this] { pump(); }) {}

void QueuedReader::checkmail() {
  queue_.push_back({true, 0, server_, username_, password_, false});
  post_pump();
}

void QueuedReader::getmessage(std::int16_t number) {
  queue_.push_back({false, number, server_, username_, password_, false});
  post_pump();
}

bool QueuedReader::report(const std::string& text) {
  const std::weak_ptr<int> alive = alive_token();
  if (events_.statuschange) {
    // A copy, because the handler may destroy the reader, and events_ with it, while it is still
    // running.
    auto handler = events_.statuschange;
    handler(from_utf8(text));
  }
  return !alive.expired();
}

bool QueuedReader::report_failure(const Request& request, const std::string& text) {
  const std::weak_ptr<int> alive = alive_token();
  if (!report(text)) return false;
  // Reached only while the reader lives, since failed_ is a member; the hook is copied for the
  // same reason as the handler in report.
  if (request.check && failed_) {
    auto hook = failed_;
    hook(text);
  }
  return !alive.expired();
}

LoginPacer::Instant QueuedReader::steady_now() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now().time_since_epoch());
}

std::optional<std::string> QueuedReader::refusal_of(const Request& request, MailProtocol protocol,
                                                    ServerName& server, Login& login) const {
  auto parsed = parse_server_name(to_utf8(request.server), protocol);
  if (auto* text = std::get_if<std::string>(&parsed)) return *text;
  server = std::get<ServerName>(parsed);
  login.account = server.host + ":" + std::to_string(server.port);
  login.username = to_utf8(request.username);
  login.password = to_utf8(request.password);
  // Mail commands are lines: a break inside a name would end the command early.
  if (has_line_break_or_nul(login.username)) return "the user name holds a line break or NUL";
  if (login.username.empty()) return "the user name is not set";
  const MailSettings& settings = (*environment_)->settings;
  login.oauth = logs_in_with_token(settings.login, settings.token_command);
  if (login.oauth) {
    // The token takes the password's place, so whatever was set is dropped and not checked.
    login.password.clear();
    if (settings.token_command.empty()) return "no token command is set for the OAuth 2.0 login";
    return std::nullopt;
  }
  if (has_line_break_or_nul(login.password)) return "the password holds a line break or NUL";
  return std::nullopt;
}

bool QueuedReader::pacer_allows(const std::string& host, const Login& login) {
  // Told before the delay is asked for, so that the pacer already knows the host is local when it
  // answers.
  if (loopback_name(host)) pacer_->connected(login.account, login.username, true);
  const std::chrono::milliseconds delay =
      pacer_->delay(login.account, login.username, steady_now());
  if (delay <= std::chrono::milliseconds(0)) {
    pacer_->opening(login.account, login.username, steady_now());
    return true;
  }
  // Set before the report below, whose handler may call back into the reader.
  pacing_ = true;
  pace_->set_after(delay, [this, alive = alive_token()] {
    if (alive.expired()) return;
    pacing_ = false;
    pump();
  });
  // Last, with the alarm already armed: the handler may destroy the reader, and the alarm's
  // callback then finds its token expired.
  report(next_check_text(host, delay));
  return false;
}

}  // namespace plx
