#include "mail/imap_reader.h"

#include <algorithm>
#include <utility>

#include "mail/arrival_window.h"
#include "mail/mail_date.h"
#include "mail/mail_text.h"
#include "mail/server_name.h"
#include "platform/text.h"

namespace plx {
namespace {

using std::chrono::milliseconds;

std::string account_of(const ServerName& server) {
  return server.host + ":" + std::to_string(server.port);
}

}  // namespace

ImapReader::ImapReader(asio::io_context& io, std::shared_ptr<const MailEnvironmentSlot> environment,
                       std::shared_ptr<LoginPacer> pacer, PouchlyEvents events)
    : QueuedReader(io, std::move(events)),
      environment_(std::move(environment)),
      pacer_(std::move(pacer)),
      pace_(io),
      renewal_(io) {}

ImapReader::~ImapReader() {
  end_session();
}

void ImapReader::pump() {
  const std::weak_ptr<int> alive = alive_token();
  while (!queue_.empty()) {
    renewal_.cancel();
    if (pacing_ || (session_ && session_->busy)) return;  // its answer comes later
    const Request request = queue_.front();
    if (session_ && request.check &&
        (session_->server_property != request.server ||
         session_->username_property != request.username ||
         session_->password_property != request.password)) {
      end_session();
    }
    if (!session_) {
      ServerName server;
      if (auto refusal = refusal_of(request, server)) {
        queue_.pop_front();
        if (!report(*refusal)) return;
        continue;
      }
      if (loopback_name(server.host)) {
        pacer_->connected(account_of(server), to_utf8(request.username), true);
      }
      const milliseconds delay =
          pacer_->delay(account_of(server), to_utf8(request.username), steady_now());
      if (delay > milliseconds(0)) return wait_for_pacer(server.host, delay);
      return open_session(request, server);
    }
    if (!serve(request) || alive.expired()) return;
  }
  arm_renewal();
}

bool ImapReader::serve(const Request& request) {
  Session& session = *session_;
  ImapDialogue& dialogue = *session.dialogue;
  if (request.check) {
    // Without IDLE running, the server tells of new mail only when asked.
    if (!session.fresh && !session.news_asked && !dialogue.idling()) {
      session.news_asked = session.busy = true;
      dialogue.check();
      advance();
      return false;
    }
    if (auto range = session.mailbox->wanted(wall_now())) {
      session.busy = true;
      dialogue.fetch_info(range->first, range->last, session.mailbox->window().count() > 0);
      advance();
      return false;
    }
    session.fresh = session.news_asked = false;
    presented_ = session.mailbox->present(wall_now());
    presented_host_ = session.server.host;
    queue_.pop_front();
    const auto count = static_cast<std::int64_t>(presented_.size());
    const std::weak_ptr<int> alive = alive_token();
    if (!report(presented_text(session.server.host, count, session.mailbox->window()))) {
      return false;
    }
    if (events_.nummailretrieved) {
      auto handler = events_.nummailretrieved;
      handler(static_cast<std::int16_t>(std::min(count, kMaxMessageNumber)));
    }
    return !alive.expired();
  }
  if (request.number < 1 || request.number > static_cast<std::int64_t>(presented_.size())) {
    queue_.pop_front();
    const auto count = static_cast<std::int64_t>(presented_.size());
    return report(session.server.host + ": there is no message " + std::to_string(request.number) +
                  "; the last check found " +
                  presented_text("", count, session.mailbox->window()).substr(2));
  }
  session.busy = true;
  dialogue.fetch_message(presented_[static_cast<std::size_t>(request.number - 1)]);
  advance();
  return false;
}

std::optional<std::string> ImapReader::refusal_of(const Request& request,
                                                  ServerName& server) const {
  auto parsed = parse_server_name(to_utf8(request.server), MailProtocol::Imap);
  if (auto* text = std::get_if<std::string>(&parsed)) return *text;
  server = std::get<ServerName>(parsed);
  const std::string username = to_utf8(request.username);
  if (has_line_break_or_nul(username)) return "the user name holds a line break or NUL";
  if (username.empty()) return "the user name is not set";
  if (has_line_break_or_nul(to_utf8(request.password))) {
    return "the password holds a line break or NUL";
  }
  return std::nullopt;
}

void ImapReader::open_session(const Request& request, const ServerName& server) {
  Session session;
  session.server = server;
  session.account = account_of(server);
  session.username = to_utf8(request.username);
  session.password = to_utf8(request.password);
  session.server_property = request.server;
  session.username_property = request.username;
  session.password_property = request.password;
  session.environment = *environment_;
  pacer_->opening(session.account, session.username, steady_now());
  session_ = std::move(session);
  session_->connection = std::make_unique<MailConnection>(
      io_, session_->environment->tls, session_->server,
      session_->environment->settings.connect_timeout,
      MailConnection::Handlers{
          .connected = [this](bool loopback, const std::string&) { on_connected(loopback); },
          .received =
              [this](std::string_view bytes) {
                session_->dialogue->received(bytes);
                advance();
              },
          .tls_started =
              [this] {
                session_->dialogue->tls_started();
                advance();
              },
          .failed = [this](const std::string& text) { on_failed(text); },
      });
}

void ImapReader::end_session() {
  renewal_.cancel();
  if (!session_) return;
  if (session_->dialogue && !session_->dialogue->finished()) {
    session_->dialogue->logout();
    session_->connection->write(session_->dialogue->take_output());
  }
  session_->connection->close();
  session_.reset();
}

void ImapReader::on_connected(bool loopback) {
  const MailSettings& settings = session_->environment->settings;
  pacer_->connected(session_->account, session_->username, loopback);
  session_->dialogue.emplace(ImapDialogue::Setup{
      .tls = session_->server.implicit_tls,
      .loopback = loopback,
      .username = session_->username,
      .password = session_->password,
      .max_message_bytes = settings.max_message_bytes,
      .reply_timeout = settings.reply_timeout,
  });
  advance();
}

void ImapReader::advance() {
  const std::weak_ptr<int> alive = alive_token();
  Session& session = *session_;
  ImapDialogue& dialogue = *session.dialogue;
  session.connection->write(dialogue.take_output());
  for (auto& event : dialogue.take_events()) {
    using Kind = ImapDialogue::Event::Kind;
    switch (event.kind) {
      case Kind::Opened:
        session.mailbox.emplace(std::chrono::duration_cast<std::chrono::seconds>(
            session.environment->settings.recent_window));
        session.mailbox->exists(event.number);
        session.busy = false;
        session.fresh = true;
        pacer_->logged_in(session.account, session.username, session.password);
        break;
      case Kind::Exists:
        if (session.mailbox) session.mailbox->exists(event.number);
        break;
      case Kind::Expunged:
        if (session.mailbox) session.mailbox->expunged(event.number);
        break;
      case Kind::Info:
        if (session.mailbox) session.mailbox->fetched(event.number, event.uid, event.arrival);
        break;
      case Kind::Answered:
        session.busy = false;
        break;
      case Kind::Message:
      case Kind::Notice:
        session.busy = false;
        queue_.pop_front();
        if (event.kind == Kind::Notice) {
          if (!report(session.server.host + ": " + event.text)) return;
        } else if (events_.messageretrieved) {
          auto handler = events_.messageretrieved;
          handler(from_utf8(event.text));
          if (alive.expired()) return;
        }
        break;
    }
  }
  if (dialogue.failed()) return on_failed(dialogue.failure());
  if (dialogue.tls_wanted()) {
    session.connection->start_tls(session.environment->settings.connect_timeout);
  } else if (dialogue.answer_due()) {
    session.connection->expect(dialogue.timeout(), dialogue.waiting_for());
  } else {
    session.connection->expect_nothing();
  }
  post_pump();
}

void ImapReader::on_failed(std::string text) {
  Session& session = *session_;
  const std::string host = session.server.host;
  std::string refusal;
  std::optional<milliseconds> stretched;
  if (session.dialogue && !session.dialogue->refusal().empty()) {
    refusal = session.dialogue->refusal();
    stretched = pacer_->refused(session.account, session.username, refusal,
                                session.dialogue->refused_login(), session.password);
  }
  const bool was_open = session.mailbox.has_value();
  if (session.dialogue && session.dialogue->idle_unanswered()) idle_unanswered_ = true;
  const bool busy = session.busy;
  session.connection->close();
  session_.reset();
  post_pump();
  // A check on a session that worked, or one refused as too frequent, is served again on the
  // next session the pacer allows; any other request that was running fails.
  if (busy && !queue_.empty() && !(queue_.front().check && (was_open || stretched))) {
    queue_.pop_front();
  }
  const std::string failure = host + ": " + text;
  report(stretched ? stretched_text(failure, *stretched) : failure);
}

void ImapReader::wait_for_pacer(const std::string& host, milliseconds delay) {
  pacing_ = true;
  pace_.expires_after(delay);
  pace_.async_wait([this, alive = alive_token()](const std::error_code& ec) {
    if (ec || alive.expired()) return;
    pacing_ = false;
    pump();
  });
  report(next_check_text(host, delay));
}

void ImapReader::arm_renewal() {
  if (!session_ || session_->busy || !session_->mailbox || !queue_.empty()) return;
  ImapDialogue& dialogue = *session_->dialogue;
  if (dialogue.idle_offered() && !idle_unanswered_ && !dialogue.idling()) {
    dialogue.idle();
    advance();
    return;
  }
  renewal_.expires_after(kRenewal);
  renewal_.async_wait([this, alive = alive_token()](const std::error_code& ec) {
    if (ec || alive.expired() || !session_ || session_->busy || !queue_.empty()) return;
    session_->busy = true;
    session_->dialogue->check();
    advance();
  });
}

}  // namespace plx
