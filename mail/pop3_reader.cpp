/*
 * Serves the queue of checks and message requests over at most one POP3 session at a time, the
 * visit. pump() looks at the front request and either answers it, opens a visit for it or starts a
 * retrieval; advance() takes the dialogue's answers, first to find which messages fall in the
 * recent window and then to serve the request. A request stays at the front of the queue until it
 * is answered or fails, so the two must agree on who removes it. Handlers may destroy the reader,
 * hence the alive tokens.
 */
#include "mail/pop3_reader.h"

#include <algorithm>
#include <utility>

#include "mail/mail_date.h"
#include "mail/server_name.h"
#include "platform/text.h"

namespace plx {

// The alarm is taken from the base's loop_, as the parameter has been moved from by then.
Pop3Reader::Pop3Reader(std::shared_ptr<MailLoop> loop,
                       std::shared_ptr<const MailEnvironmentSlot> environment,
                       std::shared_ptr<LoginPacer> pacer, PouchlyEvents events)
    : QueuedReader(std::move(loop), std::move(environment), std::move(pacer), std::move(events)),
      quiet_(loop_->alarm()) {}

Pop3Reader::~Pop3Reader() {
  end_visit();
}

// Loops only over requests that need no answer from the server; anything that waits returns, and a
// later pump continues with the same front request.
void Pop3Reader::pump() {
  const std::weak_ptr<int> alive = alive_token();
  while (!queue_.empty()) {
    quiet_->cancel();
    if (pacing()) return;
    if (visit_ && (visit_->busy || !visit_->counted)) return;  // its answer comes later
    const Request request = queue_.front();
    // A visit counts the mailbox once, at its start, so a second check needs a new one. The check
    // that caused the visit finds it still fresh and uses it.
    if (request.check && visit_ && !visit_->fresh) end_visit();
    if (!visit_) {
      ServerName server;
      Login login;
      if (auto refusal = refusal_of(request, MailProtocol::Pop3, server, login)) {
        queue_.pop_front();
        if (!report_failure(request, *refusal)) return;
        continue;
      }
      // The request stays queued whether or not the pacer lets the visit open.
      if (pacer_allows(server.host, login)) open_visit(server, login);
      return;
    }
    Visit& visit = *visit_;
    Pop3Dialogue& dialogue = *visit.exchange->dialogue();
    const std::string& host = visit.exchange->server().host;
    visit.fresh = false;
    const std::chrono::seconds window = visit.exchange->settings().recent_window;
    const auto presented = static_cast<std::int64_t>(visit.presented.size());
    if (request.check) {
      queue_.pop_front();
      // With no window the whole mailbox is counted, past 32767 too.
      const std::int64_t count = window.count() > 0 ? presented : visit.count;
      if (!report(presented_text(host, count, window))) return;
      if (events_.nummailretrieved) {
        // Calls a copy, since the handler may destroy the reader and events_ with it. The number
        // is capped to fit 16 bits: for 40000 messages the status text says 40000 and the event
        // kMaxMessageNumber.
        auto handler = events_.nummailretrieved;
        handler(static_cast<std::int16_t>(std::min(count, kMaxMessageNumber)));
        if (alive.expired()) return;
      }
      continue;
    }
    visit.busy = true;
    // Without a window the dialogue maps the number and checks its range itself. With one, the
    // number is an index into presented, so the range must be checked here before the lookup.
    if (window.count() <= 0) {
      dialogue.retrieve(request.number);
    } else if (request.number < 1 || request.number > presented) {
      visit.busy = false;
      queue_.pop_front();
      if (!report(host + ": there is no message " + std::to_string(request.number) +
                  "; the last check found " + presented_text("", presented, window).substr(2))) {
        return;
      }
      continue;
    } else {
      dialogue.retrieve_numbered(visit.presented[static_cast<std::size_t>(request.number - 1)],
                                 request.number);
    }
    // Writes the command, and handles at once a Notice that the dialogue gave without asking the
    // server. Nothing may follow but the return, as a handler may have destroyed the reader.
    advance();
    return;
  }
  arm_quiet_spell();
}

void Pop3Reader::open_visit(const ServerName& server, const Login& login) {
  // Unique ids mean something only within one mailbox, so what is known of arrivals is dropped
  // when the account or user changes and kept between visits otherwise.
  if (arrivals_of_ != login.account + " " + login.username) {
    arrivals_ = KnownArrivals();
    arrivals_of_ = login.account + " " + login.username;
  }
  Visit visit;
  visit.login = login;
  visit.exchange = connect<Pop3Dialogue>(
      server, login, [this] { advance(); },
      [this](const std::string& status) { on_failed(status); });
  // advance() and on_failed() use visit_ unchecked, so they may run only while it is set.
  visit_.emplace(std::move(visit));
}

void Pop3Reader::end_visit() {
  if (!visit_) return;
  Pop3Dialogue* dialogue = visit_->exchange->dialogue();
  if (dialogue && !dialogue->finished()) dialogue->quit();
  visit_->exchange->close();
  visit_.reset();
}

void Pop3Reader::advance() {
  const std::weak_ptr<int> alive = alive_token();
  Visit& visit = *visit_;
  Exchange& exchange = *visit.exchange;
  Pop3Dialogue& dialogue = *exchange.dialogue();
  const std::chrono::seconds window = exchange.settings().recent_window;
  // Until the visit is counted, the order of events tells what they answer: first Count, then the
  // ids if they were asked for, then one answer for each header block wanted. After that, each
  // event answers the front request.
  for (auto& event : dialogue.take_events()) {
    using Kind = Pop3Dialogue::Event::Kind;
    if (!visit.counted) {
      // The login worked; what follows until the count finds the window.
      if (event.kind == Kind::Count) {
        visit.count = event.count;
        pacer_->logged_in(visit.login.account, visit.login.username, visit.login.password);
        if (auto delay = dialogue.login_delay()) {
          pacer_->announced(visit.login.account, visit.login.username, *delay);
        }
        // The ids must come before the window pass can start, so find_window() is skipped this
        // time.
        if (window.count() > 0 && dialogue.may_list_ids()) {
          dialogue.list_ids();
          continue;
        }
        visit.pass.emplace(visit.count, std::vector<std::string>(), dialogue.may_top(), arrivals_,
                           wall_now(), window);
      } else if (visit.pass) {
        // The headers asked for, or a Notice: TOP refused, and the message counts as inside.
        visit.pass->headers(event.kind == Kind::Headers
                                ? std::optional<std::string_view>(event.text)
                                : std::nullopt);
      } else {
        // The ids, or a Notice: UIDL refused, and every check reads headers.
        visit.pass.emplace(visit.count, std::move(event.ids), dialogue.may_top(), arrivals_,
                           wall_now(), window);
      }
      find_window(visit);
      continue;
    }
    queue_.pop_front();
    visit.busy = false;
    if (event.kind == Kind::Notice) {
      if (!report(exchange.server().host + ": " + event.text)) return;
    } else if (events_.messageretrieved) {
      auto handler = events_.messageretrieved;
      handler(from_utf8(event.text));
      if (alive.expired()) return;
    }
  }
  // Finding the window asks for more (UIDL, TOP) while the events are handled: steering
  // writes it.
  if (exchange.steer(visit.busy || !visit.counted)) post_pump();
}

// Runs again after each answer until the pass wants no further message, which it tells by 0. Only
// then do the counted messages stand and the front request become servable.
void Pop3Reader::find_window(Visit& visit) {
  Pop3Dialogue& dialogue = *visit.exchange->dialogue();
  if (!visit.pass) return;
  if (const std::int64_t wanted = visit.pass->wanted()) {
    if (dialogue.ready()) dialogue.read_headers(wanted);
    return;
  }
  visit.presented = visit.pass->inside();
  visit.pass.reset();
  visit.counted = visit.fresh = true;
  visit.busy = false;
}

void Pop3Reader::on_failed(const std::string& status) {
  Visit& visit = *visit_;
  const bool busy = visit.busy;
  // Read before the exchange is closed and the visit dropped, since both the login and the
  // dialogue belong to the visit.
  const std::optional<std::chrono::milliseconds> stretched =
      stretched_by(visit.login, visit.exchange->dialogue());
  visit.exchange->close();
  visit_.reset();
  // Posted before any report, because a handler may destroy the reader; after the reports no
  // member is touched.
  post_pump();
  // An idle session that the server ends is simply gone; a request on it fails, except a
  // check refused as too frequent: it waits for the stretched interval and is served then.
  if (busy && !queue_.empty()) {
    // The check is not removed from the queue, so the next pump finds it again.
    if (stretched && queue_.front().check) {
      report(stretched_text(status, *stretched));
      return;
    }
    const Request request = queue_.front();
    queue_.pop_front();
    report_failure(request, status);
  }
}

void Pop3Reader::arm_quiet_spell() {
  if (!visit_ || visit_->busy || !visit_->counted) return;
  // The token is tested before any member, as the alarm may fire after the reader is gone. The
  // other conditions are tested again because they may have changed during the wait.
  quiet_->set_after(visit_->exchange->settings().pop3_quiet_spell, [this, alive = alive_token()] {
    if (alive.expired()) return;
    if (visit_ && !visit_->busy && queue_.empty()) end_visit();
  });
}

}  // namespace plx
