/*
 * Serves the queued requests over one session that stays open between them. pump() opens a visit
 * when there is none and hands the front request to serve(), which either answers it or starts one
 * step of the dialogue and marks the visit busy. The answer arrives through advance(), which
 * clears busy and can post the next pump(), so a check passes through serve() several times before
 * it is reported. on_failed() ends the visit and decides whether the front request stays queued;
 * with the queue empty, arm_renewal() keeps the session going.
 */
#include "mail/imap_reader.h"

#include <algorithm>
#include <utility>

#include "mail/arrival_window.h"
#include "mail/mail_date.h"
#include "mail/server_name.h"
#include "platform/text.h"

namespace plx {

ImapReader::ImapReader(std::shared_ptr<MailLoop> loop,
                       std::shared_ptr<const MailEnvironmentSlot> environment,
                       std::shared_ptr<LoginPacer> pacer, PouchlyEvents events)
    : QueuedReader(std::move(loop), std::move(environment), std::move(pacer), std::move(events)),
      renewal_(loop_->alarm()) {}

ImapReader::~ImapReader() {
  end_visit();
}

void ImapReader::pump() {
  // Handlers called from serve() may destroy the reader, so this token is tested before a member
  // is touched again.
  const std::weak_ptr<int> alive = alive_token();
  while (!queue_.empty()) {
    renewal_->cancel();
    if (pacing() || (visit_ && visit_->busy)) return;  // its answer comes later
    const Request request = queue_.front();
    // Only a check compares the properties. A getmessage refers to the numbering of the last count
    // and stays on the open session even if the properties have changed since.
    if (visit_ && request.check &&
        (visit_->server_property != request.server ||
         visit_->username_property != request.username ||
         visit_->password_property != request.password)) {
      end_visit();
    }
    if (!visit_) {
      ServerName server;
      Login login;
      if (auto refusal = refusal_of(request, MailProtocol::Imap, server, login)) {
        queue_.pop_front();
        if (!report_failure(request, *refusal)) return;
        continue;
      }
      // The request stays at the front whether or not the pacer allows the login, and is served by
      // a later pump().
      if (pacer_allows(server.host, login)) open_visit(request, server, login);
      return;
    }
    if (!serve(request) || alive.expired()) return;
  }
  arm_renewal();
}

bool ImapReader::serve(const Request& request) {
  Visit& visit = *visit_;
  ImapDialogue& dialogue = *visit.exchange->dialogue();
  const std::string& host = visit.exchange->server().host;
  if (request.check) {
    // Without IDLE running, the server tells of new mail only when asked.
    if (!visit.fresh && !visit.news_asked && !dialogue.idling()) {
      visit.news_asked = visit.busy = true;
      dialogue.noop();
      advance();
      return false;
    }
    // Each pass fetches one run; the check comes back here after the answer until the mailbox
    // wants nothing more.
    if (auto range = visit.mailbox->wanted(wall_now())) {
      visit.busy = true;
      visit.mailbox->asking(*range);
      dialogue.fetch_info(range->first, range->last, visit.mailbox->window().count() > 0);
      advance();
      return false;
    }
    // Cleared so that the next check asks for news again.
    visit.fresh = visit.news_asked = false;
    presented_ = visit.mailbox->present(wall_now());
    presented_host_ = host;
    queue_.pop_front();
    const auto count = static_cast<std::int64_t>(presented_.size());
    const std::weak_ptr<int> alive = alive_token();
    if (!report(presented_text(host, count, visit.mailbox->window()))) {
      return false;
    }
    if (events_.nummailretrieved) {
      // The copy keeps the function alive during the call even if the handler destroys the reader
      // and events_ with it.
      auto handler = events_.nummailretrieved;
      handler(static_cast<std::int16_t>(std::min(count, kMaxMessageNumber)));
    }
    return !alive.expired();
  }
  // Before the first check presented_ is empty, so every number is refused here.
  if (request.number < 1 || request.number > static_cast<std::int64_t>(presented_.size())) {
    queue_.pop_front();
    const auto count = static_cast<std::int64_t>(presented_.size());
    return report(host + ": there is no message " + std::to_string(request.number) +
                  "; the last check found " +
                  presented_text("", count, visit.mailbox->window()).substr(2));
  }
  visit.busy = true;
  // The number is turned into a unique id, so mail that came or went since the last check does not
  // change which message is meant.
  dialogue.fetch_message(presented_[static_cast<std::size_t>(request.number - 1)]);
  advance();
  return false;
}

void ImapReader::open_visit(const Request& request, const ServerName& server, const Login& login) {
  Visit visit;
  visit.login = login;
  // The properties are kept as the request gave them, for pump() to compare with those of later
  // checks.
  visit.server_property = request.server;
  visit.username_property = request.username;
  visit.password_property = request.password;
  // Both callbacks dereference visit_, which is set only after connect() has returned, so they
  // must not run from inside it.
  visit.exchange = connect<ImapDialogue>(
      server, login, [this] { advance(); },
      [this](const std::string& status) { on_failed(status); });
  visit_.emplace(std::move(visit));
}

void ImapReader::end_visit() {
  renewal_->cancel();
  if (!visit_) return;
  ImapDialogue* dialogue = visit_->exchange->dialogue();
  if (dialogue && !dialogue->finished()) dialogue->logout();
  visit_->exchange->close();
  visit_.reset();
}

void ImapReader::advance() {
  const std::weak_ptr<int> alive = alive_token();
  Visit& visit = *visit_;
  Exchange& exchange = *visit.exchange;
  ImapDialogue& dialogue = *exchange.dialogue();
  for (auto& event : dialogue.take_events()) {
    using Kind = ImapDialogue::Event::Kind;
    switch (event.kind) {
      case Kind::Opened:
        // Until this event there is no mailbox, and the table events below are ignored.
        visit.mailbox.emplace(
            std::chrono::duration_cast<std::chrono::seconds>(exchange.settings().recent_window));
        visit.mailbox->exists(event.number);
        visit.busy = false;
        visit.fresh = true;
        pacer_->logged_in(visit.login.account, visit.login.username, visit.login.password);
        break;
      case Kind::Exists:
        if (visit.mailbox) visit.mailbox->exists(event.number);
        break;
      case Kind::Expunged:
        if (visit.mailbox) visit.mailbox->expunged(event.number);
        break;
      case Kind::Info:
        if (visit.mailbox) visit.mailbox->fetched(event.number, event.uid, event.arrival);
        break;
      case Kind::Answered:
        // A fetch that gave nothing of some messages is not asked again: the check ends.
        if (visit.mailbox) visit.mailbox->answered();
        visit.busy = false;
        break;
      case Kind::Message:
      case Kind::Notice:
        visit.busy = false;
        // The event answers the front request, which leaves the queue before a handler runs.
        queue_.pop_front();
        if (event.kind == Kind::Notice) {
          if (!report(exchange.server().host + ": " + event.text)) return;
        } else if (events_.messageretrieved) {
          auto handler = events_.messageretrieved;
          handler(from_utf8(event.text));
          // If the handler destroyed the reader, visit, exchange and dialogue refer to freed
          // objects, so nothing below may run.
          if (alive.expired()) return;
        }
        break;
    }
  }
  if (exchange.steer(dialogue.answer_due())) post_pump();
}

void ImapReader::on_failed(const std::string& status) {
  Visit& visit = *visit_;
  const ImapDialogue* dialogue = visit.exchange->dialogue();
  // This, dropped and busy are worked out first because they read the visit, which is reset below.
  const std::optional<std::chrono::milliseconds> stretched = stretched_by(visit.login, dialogue);
  // The session dropped (closed, reset, timed out) rather than the server refused or spoke
  // nonsense, which a new session would most likely hear again.
  const bool dropped = visit.mailbox.has_value() && !(dialogue && dialogue->failed());
  if (dialogue && dialogue->idle_unanswered()) idle_unanswered_ = true;
  const bool busy = visit.busy;
  visit.exchange->close();
  visit_.reset();
  // Posted before the reports, so that no member is used after them.
  post_pump();
  // A check refused as too frequent is served on the next session the stretched interval
  // allows; a check whose open session dropped is served once more on the next session the
  // pacer allows. Any other request that was running fails: a server that fails it the same
  // way each time (even on loopback, where nothing is paced) is not logged in to again and
  // again.
  if (busy && !queue_.empty()) {
    Request& front = queue_.front();
    if (!front.check || !(stretched || (dropped && !front.again))) {
      const Request failed = front;
      queue_.pop_front();
      report_failure(failed, stretched ? stretched_text(status, *stretched) : status);
      return;
    }
    // A second drop then fails the check. A login refused as too frequent does not use up this one
    // retry.
    if (!stretched) front.again = true;
  }
  report(stretched ? stretched_text(status, *stretched) : status);
}

void ImapReader::arm_renewal() {
  if (!visit_ || visit_->busy || !visit_->mailbox || !queue_.empty()) return;
  ImapDialogue& dialogue = *visit_->exchange->dialogue();
  if (dialogue.idle_offered() && !idle_unanswered_ && !dialogue.idling()) {
    // No timer is set on this path; a later call finds idling() true and goes on to set it.
    dialogue.idle();
    advance();
    return;
  }
  renewal_->set_after(kRenewal, [this, alive = alive_token()] {
    // The token is tested first, since the other conditions read members of the reader.
    if (alive.expired() || !visit_ || visit_->busy || !queue_.empty()) return;
    // Busy makes a request that arrives meanwhile wait until the NOOP is answered.
    visit_->busy = true;
    visit_->exchange->dialogue()->noop();
    advance();
  });
}

}  // namespace plx
