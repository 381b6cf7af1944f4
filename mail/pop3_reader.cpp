#include "mail/pop3_reader.h"

#include <algorithm>
#include <utility>

#include "mail/mail_date.h"
#include "mail/mail_text.h"
#include "mail/server_name.h"
#include "platform/text.h"

namespace plx {
namespace {

using std::chrono::milliseconds;

}  // namespace

Pop3Reader::Pop3Reader(asio::io_context& io, std::shared_ptr<const MailEnvironmentSlot> environment,
                       std::shared_ptr<LoginPacer> pacer, PouchlyEvents events)
    : QueuedReader(io, std::move(events)),
      environment_(std::move(environment)),
      pacer_(std::move(pacer)),
      quiet_(io),
      pace_(io) {}

Pop3Reader::~Pop3Reader() {
  end_session();
}

void Pop3Reader::pump() {
  const std::weak_ptr<int> alive = alive_token();
  while (!queue_.empty()) {
    quiet_.cancel();
    if (pacing_) return;
    if (session_ && (session_->busy || !session_->counted)) return;  // its answer comes later
    const Request request = queue_.front();
    if (request.check && session_ && !session_->fresh) end_session();
    if (!session_) {
      std::string refusal;
      if (open_session(request, refusal) != Opening::Refused) return;
      queue_.pop_front();
      if (!report(refusal)) return;
      continue;
    }
    session_->fresh = false;
    const std::chrono::seconds window = session_->environment->settings.recent_window;
    const auto presented = static_cast<std::int64_t>(session_->presented.size());
    if (request.check) {
      queue_.pop_front();
      // With no window the whole mailbox is counted, past 32767 too.
      const std::int64_t count = window.count() > 0 ? presented : session_->count;
      if (!report(presented_text(session_->server.host, count, window))) return;
      if (events_.nummailretrieved) {
        auto handler = events_.nummailretrieved;
        handler(static_cast<std::int16_t>(std::min(count, kMaxMessageNumber)));
        if (alive.expired()) return;
      }
      continue;
    }
    session_->busy = true;
    if (window.count() <= 0) {
      session_->dialogue->retrieve(request.number);
    } else if (request.number < 1 || request.number > presented) {
      session_->busy = false;
      queue_.pop_front();
      if (!report(session_->server.host + ": there is no message " +
                  std::to_string(request.number) + "; the last check found " +
                  presented_text("", presented, window).substr(2))) {
        return;
      }
      continue;
    } else {
      session_->dialogue->retrieve_numbered(
          session_->presented[static_cast<std::size_t>(request.number - 1)], request.number);
    }
    advance();
    return;
  }
  arm_quiet_spell();
}

Pop3Reader::Opening Pop3Reader::open_session(const Request& request, std::string& refusal) {
  auto server = parse_server_name(to_utf8(request.server), MailProtocol::Pop3);
  if (auto* text = std::get_if<std::string>(&server)) {
    refusal = *text;
    return Opening::Refused;
  }
  Session session;
  session.server = std::get<ServerName>(server);
  session.username = to_utf8(request.username);
  session.password = to_utf8(request.password);
  if (has_line_break_or_nul(session.username)) {
    refusal = "the user name holds a line break or NUL";
  } else if (session.username.empty()) {
    refusal = "the user name is not set";
  } else if (has_line_break_or_nul(session.password)) {
    refusal = "the password holds a line break or NUL";
  }
  if (!refusal.empty()) return Opening::Refused;
  session.account = session.server.host + ":" + std::to_string(session.server.port);
  if (loopback_name(session.server.host))
    pacer_->connected(session.account, session.username, true);
  const milliseconds delay = pacer_->delay(session.account, session.username, steady_now());
  if (delay > milliseconds(0)) {
    pacing_ = true;
    pace_.expires_after(delay);
    pace_.async_wait([this, alive = alive_token()](const std::error_code& ec) {
      if (ec || alive.expired()) return;
      pacing_ = false;
      pump();
    });
    report(next_check_text(session.server.host, delay));
    return Opening::Waiting;
  }
  pacer_->opening(session.account, session.username, steady_now());
  if (arrivals_of_ != session.account + " " + session.username) {
    arrivals_ = KnownArrivals();
    arrivals_of_ = session.account + " " + session.username;
  }
  session.environment = *environment_;
  session.busy = true;
  session_.emplace(std::move(session));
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
  return Opening::Connecting;
}

void Pop3Reader::end_session() {
  if (!session_) return;
  if (session_->dialogue && !session_->dialogue->finished()) {
    session_->dialogue->quit();
    session_->connection->write(session_->dialogue->take_output());
    session_->connection->close();
  }
  session_.reset();
}

void Pop3Reader::on_connected(bool loopback) {
  const MailSettings& settings = session_->environment->settings;
  pacer_->connected(session_->account, session_->username, loopback);
  session_->dialogue.emplace(Pop3Dialogue::Setup{
      .tls = session_->server.implicit_tls,
      .loopback = loopback,
      .username = session_->username,
      .password = session_->password,
      .max_message_bytes = settings.max_message_bytes,
      .reply_timeout = settings.reply_timeout,
  });
  advance();
}

void Pop3Reader::advance() {
  const std::weak_ptr<int> alive = alive_token();
  Session& session = *session_;
  Pop3Dialogue& dialogue = *session.dialogue;
  session.connection->write(dialogue.take_output());
  for (auto& event : dialogue.take_events()) {
    using Kind = Pop3Dialogue::Event::Kind;
    if (!session.counted) {
      // The login worked; what follows until the count finds the window.
      if (event.kind == Kind::Count) {
        session.count = event.count;
        pacer_->logged_in(session.account, session.username, session.password);
        if (auto delay = dialogue.login_delay()) {
          pacer_->announced(session.account, session.username, *delay);
        }
        const std::chrono::seconds window = session.environment->settings.recent_window;
        if (window.count() > 0 && dialogue.may_list_ids()) {
          dialogue.list_ids();
          continue;
        }
        session.pass.emplace(session.count, std::vector<std::string>(), dialogue.may_top(),
                             arrivals_, wall_now(), window);
      } else if (session.pass) {
        // The headers asked for, or a Notice: TOP refused, and the message counts as inside.
        session.pass->headers(event.kind == Kind::Headers
                                  ? std::optional<std::string_view>(event.text)
                                  : std::nullopt);
      } else {
        // The ids, or a Notice: UIDL refused, and every check reads headers.
        session.pass.emplace(session.count, std::move(event.ids), dialogue.may_top(), arrivals_,
                             wall_now(), session.environment->settings.recent_window);
      }
      find_window(session);
      continue;
    }
    queue_.pop_front();
    session.busy = false;
    if (event.kind == Kind::Notice) {
      if (!report(session.server.host + ": " + event.text)) return;
    } else if (events_.messageretrieved) {
      auto handler = events_.messageretrieved;
      handler(from_utf8(event.text));
      if (alive.expired()) return;
    }
  }
  // Finding the window asks for more (UIDL, TOP) while the events are handled.
  session.connection->write(dialogue.take_output());
  if (dialogue.failed()) return on_failed(dialogue.failure());
  if (dialogue.tls_wanted()) {
    session.connection->start_tls(session.environment->settings.connect_timeout);
  } else if (session.busy || !session.counted) {
    session.connection->expect(dialogue.timeout(), dialogue.waiting_for());
  } else {
    session.connection->expect_nothing();
  }
  post_pump();
}

void Pop3Reader::find_window(Session& session) {
  Pop3Dialogue& dialogue = *session.dialogue;
  if (!session.pass) return;
  if (const std::int64_t wanted = session.pass->wanted()) {
    if (dialogue.ready()) dialogue.read_headers(wanted);
    return;
  }
  session.presented = session.pass->inside();
  session.pass.reset();
  session.counted = session.fresh = true;
  session.busy = false;
}

void Pop3Reader::on_failed(std::string text) {
  Session& session = *session_;
  const bool busy = session.busy;
  const std::string host = session.server.host;
  std::optional<milliseconds> stretched;
  std::string refusal;
  if (session.dialogue && !session.dialogue->refusal().empty()) {
    refusal = session.dialogue->refusal();
    stretched = pacer_->refused(session.account, session.username, refusal,
                                session.dialogue->refused_login(), session.password);
  }
  session.connection->close();
  session_.reset();
  post_pump();
  // An idle session that the server ends is simply gone; a request on it fails, except a
  // check refused as too frequent: it waits for the stretched interval and is served then.
  if (busy && !queue_.empty()) {
    if (stretched && queue_.front().check) {
      report(stretched_text(host + ": " + text, *stretched));
      return;
    }
    queue_.pop_front();
    report(host + ": " + text);
  }
}

void Pop3Reader::arm_quiet_spell() {
  if (!session_ || session_->busy || !session_->counted) return;
  quiet_.expires_after(session_->environment->settings.pop3_quiet_spell);
  quiet_.async_wait([this, alive = alive_token()](const std::error_code& ec) {
    if (ec || alive.expired()) return;
    if (session_ && !session_->busy && queue_.empty()) end_session();
  });
}

}  // namespace plx
