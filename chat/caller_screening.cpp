/*
 * Decides for each retrieved message whether the control may see it, and reports the verdict
 * through a callback. screen() refuses what is no invitation, was seen before or is too old, then
 * lets in known senders or, with --yes, anyone. What is left becomes a question on the terminal,
 * held in pending_ until answer() settles it; without a terminal it is refused. Verdicts that let
 * a caller in or follow the user's answer are remembered in the shared store, while other refusals
 * are only noted for this wait.
 */
#include "chat/caller_screening.h"

#include <ctime>

#include "platform/error.h"
#include "platform/text.h"

namespace plx::chat {
namespace {

std::string clock_time(MailTime t) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(t);
  std::tm local{};
  localtime_r(&seconds, &local);
  char out[32];
  std::strftime(out, sizeof out, "%Y-%m-%d %H:%M", &local);
  return out;
}

}  // namespace

ScreeningRules screening_rules(const ChatOptions& options, const ChatSettings& settings,
                               bool can_ask) {
  // The age of invitations is measured from this moment, so the rules are to be made when the wait
  // starts.
  ScreeningRules rules{.began = wall_now(),
                       .since = std::chrono::minutes(options.since_minutes),
                       .known = settings.contacts,
                       .yes = options.yes,
                       .can_ask = can_ask};
  rules.known.insert(rules.known.end(), options.accept_from.begin(), options.accept_from.end());
  return rules;
}

CallerScreening::CallerScreening(Screen& screen, ScreeningRules rules,
                                 AnsweredInvitations& answered)
    : screen_(screen), rules_(std::move(rules)), answered_(answered) {}

std::string CallerScreening::who(const ReceivedInvitation& f) {
  // The address stands bare without a name, "a@b", and in angle brackets with one, "Ann <a@b>".
  std::string sender = f.from_address.empty() ? "an unnamed sender" : f.from_address;
  if (!f.from_name.empty()) sender = f.from_name + " <" + sender + ">";
  return sender + ", calling from " + to_utf8(f.caller_ip);
}

void CallerScreening::screen(const std::optional<ReceivedInvitation>& facts,
                             std::function<void(bool)> decide) {
  if (!facts) return decide(false);
  // Seen before: by an earlier wait, or already asked about in this one.
  if (answered_.contains(facts->key) || (pending_ && pending_->facts.key == facts->key)) {
    return decide(false);
  }
  // A wait begun at 12:00:00 with --since 5 takes arrivals from 11:54:55 on. An invitation with no
  // arrival time counts as too old.
  const MailTime oldest = rules_.began - rules_.since - kClockSlack;
  if (!facts->arrived || *facts->arrived < oldest) {
    // Later checks may find the same mail again; the reason is shown the first time only.
    if (noted(facts->key)) return decide(false);
    screen_.show(Screen::Kind::Note,
                 "an older invitation (" + who(*facts) + ", " +
                     (facts->arrived ? "arrived " + clock_time(*facts->arrived)
                                     : std::string("arrival unknown")) +
                     ") is not acted on; --since MINUTES takes in those of the last minutes");
    return decide(false);
  }
  // A known sender is let in before --yes is looked at, so the line shown gives the closer reason.
  if (is_known_sender(facts->from_address, rules_.known)) {
    let_in(*facts, decide, "a sender you accept");
  } else if (rules_.yes) {
    let_in(*facts, decide, "--yes");
  } else if (!rules_.can_ask) {
    if (noted(facts->key)) return decide(false);
    screen_.show(Screen::Kind::Problem, "turned down an invitation from " + who(*facts) +
                                            ": there is no terminal to ask you on");
    screen_.show(Screen::Kind::Note,
                 "to let a sender in without asking, add it with --accept-from ADDRESS or to "
                 "`contacts` in chat.host.toml; --yes lets every caller in");
    decide(false);
  } else if (pending_) {
    // One question at a time: this one is asked about after a later check finds it again.
    decide(false);
  } else {
    // The verdict is now owed: the callback is kept here and runs from answer(). Until then the
    // test at the top refuses this key when it turns up again.
    pending_ = Pending{*facts, std::move(decide)};
    screen_.show(Screen::Kind::Note, "invitation from " + who(*facts));
    screen_.show(Screen::Kind::Note,
                 "connect? [y/n] (anyone can write any name into a mail's From line: say y "
                 "only if you expect this call)");
  }
}

void CallerScreening::answer(const std::string& line) {
  if (!pending_) return;
  if (line == "y" || line == "yes" || line == "Y") {
    // The question is closed before the callback runs, so asking() is already false within it and
    // a new question may be opened there. The moved copy keeps facts and callback alive after the
    // reset.
    Pending p = std::move(*pending_);
    pending_.reset();
    let_in(p.facts, p.decide, "your answer");
  } else if (line == "n" || line == "no" || line == "N") {
    Pending p = std::move(*pending_);
    pending_.reset();
    turn_down(p.facts, p.decide);
  } else {
    screen_.show(Screen::Kind::Note, "answer y to connect or n to turn the call down");
  }
}

// The key is stored and caller_ set before decide runs, so that the callback can already read
// caller().
void CallerScreening::let_in(const ReceivedInvitation& facts,
                             const std::function<void(bool)>& decide, const std::string& why) {
  screen_.show(Screen::Kind::Progress, "letting in " + who(facts) + " (" + why + ")");
  remember(facts.key);
  caller_ = facts.caller_ip;
  decide(true);
}

void CallerScreening::turn_down(const ReceivedInvitation& facts,
                                const std::function<void(bool)>& decide) {
  screen_.show(Screen::Kind::Progress, "turned down " + who(facts) + "; still waiting");
  remember(facts.key);
  decide(false);
}

// insert's second is false for a key already in the set, which is what makes this true. At 500
// keys the whole set is dropped, at the price of showing some notes once more.
bool CallerScreening::noted(const std::string& key) {
  // A stranger may send any number of them: what is noted stays bounded.
  if (noted_.size() >= AnsweredInvitations::kMaxKept) noted_.clear();
  return !noted_.insert(key).second;
}

// A failed write is shown and not passed on, so decide still runs after it.
void CallerScreening::remember(const std::string& key) {
  try {
    answered_.add(key);
  } catch (const Error& e) {
    screen_.show(
        Screen::Kind::Problem,
        u"cannot remember the invitation, a later wait may act on it again: " + e.description());
  }
}

}  // namespace plx::chat
