/*
 * Serves mailbox requests in order over at most one POP3 session at a time. checkmail and
 * getmessage only queue a request and post a pump to the loop; pump opens a session or puts the
 * front request to the one there is. The connection's callbacks then drive the dialogue through
 * advance, which writes its output, raises its events and posts the next pump. A request stays at
 * the front of the queue until its answer or failure is about to be raised. An event handler may
 * destroy the reader, so code that goes on after one first checks a weak pointer to alive_.
 */
#include "components/mail/pop3_reader.h"

#include <algorithm>
#include <utility>

#include <asio/post.hpp>

#include "components/mail/mail_text.h"
#include "components/mail/server_name.h"
#include "platform/text.h"

namespace plx {
namespace {

// The text gives the true count even where numbering stops: with a limit of 32767, a box of 40000
// reads "40000 messages; the newest 32767 are numbered".
std::string count_text(const std::string& host, std::int64_t count) {
  if (count == 0) return host + ": no messages";
  if (count == 1) return host + ": 1 message";
  std::string text = host + ": " + std::to_string(count) + " messages";
  if (count > Pop3Dialogue::kMaxNumbered) {
    text += "; the newest " + std::to_string(Pop3Dialogue::kMaxNumbered) + " are numbered";
  }
  return text;
}

}  // namespace

Pop3Reader::Pop3Reader(asio::io_context& io, std::shared_ptr<const MailEnvironmentSlot> environment,
                       PouchlyEvents events)
    : io_(io), environment_(std::move(environment)), events_(std::move(events)), quiet_(io) {}

Pop3Reader::~Pop3Reader() {
  end_session();
}

void Pop3Reader::checkmail() {
  queue_.push_back({true, 0, server_, username_, password_});
  post_pump();
}

void Pop3Reader::getmessage(std::int16_t number) {
  queue_.push_back({false, number, server_, username_, password_});
  post_pump();
}

void Pop3Reader::post_pump() {
  // Several calls before the loop's next turn share one pump, which works through the whole queue.
  if (pump_posted_) return;
  pump_posted_ = true;
  asio::post(io_, [this, alive = std::weak_ptr<int>(alive_)] {
    if (alive.expired()) return;
    // Cleared before pump runs, so that a request made from one of its handlers can post again.
    pump_posted_ = false;
    pump();
  });
}

void Pop3Reader::pump() {
  const std::weak_ptr<int> alive = alive_;
  while (!queue_.empty()) {
    quiet_.cancel();
    // A session being opened is busy too; its request is still queued and is served once the count
    // is in.
    if (session_ && (session_->busy || !session_->counted)) return;  // its answer comes later
    // A copy, because the entry is popped while the request is still in use.
    const Request request = queue_.front();
    // A fresh session was opened for this very request, so its count is current. After two
    // checkmail calls, the first clears `fresh` and the second therefore ends that session and
    // opens another.
    if (request.check && session_ && !session_->fresh) end_session();
    if (!session_) {
      std::string refusal;
      if (open_session(request, refusal)) return;
      queue_.pop_front();
      if (!report(refusal)) return;
      continue;
    }
    session_->fresh = false;
    if (request.check) {
      queue_.pop_front();
      const std::int64_t count = session_->count;
      if (!report(count_text(session_->server.host, count))) return;
      if (events_.nummailretrieved) {
        // Called through a copy, since destroying the reader from inside the handler would destroy
        // events_ as well.
        auto handler = events_.nummailretrieved;
        handler(
            static_cast<std::int16_t>(std::min<std::int64_t>(count, Pop3Dialogue::kMaxNumbered)));
        if (alive.expired()) return;
      }
      continue;
    }
    session_->busy = true;
    session_->dialogue->retrieve(request.number);
    advance();
    return;
  }
  arm_quiet_spell();
}

bool Pop3Reader::open_session(const Request& request, std::string& refusal) {
  auto server = parse_server_name(to_utf8(request.server), MailProtocol::Pop3);
  if (auto* text = std::get_if<std::string>(&server)) {
    refusal = *text;
    return false;
  }
  Session session;
  session.server = std::get<ServerName>(server);
  session.username = to_utf8(request.username);
  session.password = to_utf8(request.password);
  // A POP3 command ends at its line break, so a name or password holding one could not be sent as
  // a single command.
  if (has_line_break_or_nul(session.username)) {
    refusal = "the user name holds a line break or NUL";
  } else if (session.username.empty()) {
    refusal = "the user name is not set";
  } else if (has_line_break_or_nul(session.password)) {
    refusal = "the password holds a line break or NUL";
  }
  if (!refusal.empty()) return false;
  // The session keeps this environment to its end, even if the slot is given another one
  // meanwhile.
  session.environment = *environment_;
  session.busy = true;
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
  return true;
}

void Pop3Reader::end_session() {
  if (!session_) return;
  // Before the connection is up there is no dialogue, and so no one to say QUIT to.
  if (session_->dialogue && !session_->dialogue->finished()) {
    session_->dialogue->quit();
    session_->connection->write(session_->dialogue->take_output());
    session_->connection->close();
  }
  session_.reset();
}

void Pop3Reader::on_connected(bool loopback) {
  const MailSettings& settings = session_->environment->settings;
  // Built only now because the dialogue needs to know whether the peer is on loopback.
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
  const std::weak_ptr<int> alive = alive_;
  Session& session = *session_;
  Pop3Dialogue& dialogue = *session.dialogue;
  session.connection->write(dialogue.take_output());
  for (auto& event : dialogue.take_events()) {
    using Kind = Pop3Dialogue::Event::Kind;
    // The count does not answer the request that opened the session: that one stays queued, and
    // the pump posted below serves it.
    if (event.kind == Kind::Count) {
      session.count = event.count;
      session.counted = session.fresh = true;
      session.busy = false;
      continue;
    }
    // Popped before the handler runs, so a request made there queues behind those still waiting.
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
  if (dialogue.failed()) return on_failed(dialogue.failure());
  if (dialogue.tls_wanted()) {
    session.connection->start_tls(session.environment->settings.connect_timeout);
  } else if (session.busy || !session.counted) {
    session.connection->expect(dialogue.timeout(), dialogue.waiting_for());
  } else {
    session.connection->expect_nothing();
  }
  // Posted, not called: pump itself calls advance, and a direct call would nest the two for each
  // queued request.
  post_pump();
}

// The text is taken by value because it may belong to the dialogue, which goes with the session
// below.
void Pop3Reader::on_failed(std::string text) {
  const bool busy = session_->busy;
  const std::string host = session_->server.host;
  session_->connection->close();
  session_.reset();
  // Posted before the report, after which the reader may no longer exist.
  post_pump();
  // An idle session that the server ends is simply gone; a request on it fails.
  if (busy && !queue_.empty()) {
    queue_.pop_front();
    report(host + ": " + text);
  }
}

bool Pop3Reader::report(const std::string& text) {
  const std::weak_ptr<int> alive = alive_;
  if (events_.statuschange) {
    auto handler = events_.statuschange;
    handler(from_utf8(text));
  }
  return !alive.expired();
}

void Pop3Reader::arm_quiet_spell() {
  if (!session_ || session_->busy || !session_->counted) return;
  quiet_.expires_after(session_->environment->settings.pop3_quiet_spell);
  quiet_.async_wait([this, alive = std::weak_ptr<int>(alive_)](const std::error_code& ec) {
    if (ec || alive.expired()) return;
    // Checked again because the timer may have expired just before a request came, too late for
    // pump's cancel to stop this handler.
    if (session_ && !session_->busy && queue_.empty()) end_session();
  });
}

}  // namespace plx
