/*
 * Keeps one entry for each message and turns the unfetched ones into ranges to fetch. A caller
 * repeats wanted(), asking(), fetched() and answered() until wanted() returns nothing, then reads
 * present(). Both walks start at the newest message and stop at the first one older than the
 * window, so entries below it may stay unfetched for good.
 */
#include "mail/imap_mailbox.h"

#include <algorithm>

namespace plx {

void ImapMailbox::exists(std::int64_t count) {
  if (count < 0) return;
  // A smaller count cuts entries off the newest end; the others keep what was fetched.
  messages_.resize(static_cast<std::size_t>(count));
}

void ImapMailbox::expunged(std::int64_t number) {
  if (number < 1 || number > count()) return;
  messages_.erase(messages_.begin() + (number - 1));
  // With 3..5 asked for, expunging 1 leaves 2..4, expunging 4 leaves 3..4 and expunging 6 changes
  // nothing. A range that loses its last message is dropped.
  if (!asked_ || number > asked_->last) return;
  if (number < asked_->first) --asked_->first;
  if (--asked_->last < asked_->first) asked_.reset();
}

void ImapMailbox::fetched(std::int64_t number, std::uint32_t uid, std::optional<MailTime> arrival) {
  if (number < 1 || number > count()) return;
  messages_[static_cast<std::size_t>(number - 1)] = {
      .fetched = true, .gone = false, .uid = uid, .arrival = arrival};
}

void ImapMailbox::asking(Range range) {
  asked_ = range;
}

void ImapMailbox::answered() {
  if (!asked_) return;
  // exists() may have shrunk the table since the range was asked for, so count() bounds the walk
  // too.
  for (std::int64_t n = asked_->first; n <= std::min(asked_->last, count()); ++n) {
    Message& message = messages_[static_cast<std::size_t>(n - 1)];
    if (!message.fetched) message = {.fetched = true, .gone = true, .uid = 0, .arrival = {}};
  }
  asked_.reset();
}

bool ImapMailbox::older(const Message& message, MailTime now) const {
  return window_.count() > 0 && message.arrival && *message.arrival < now - window_;
}

std::optional<ImapMailbox::Range> ImapMailbox::wanted(MailTime now) const {
  std::int64_t presented = 0;
  for (std::int64_t n = count(); n >= 1 && presented < kMaxMessageNumber; --n) {
    const Message& message = messages_[static_cast<std::size_t>(n - 1)];
    if (!message.fetched) {
      // The run of unknown messages from n down, as far as the presentation may reach.
      const std::int64_t reach = std::min(kRun, kMaxMessageNumber - presented);
      std::int64_t first = n;
      while (first > 1 && n - first + 1 < reach &&
             !messages_[static_cast<std::size_t>(first - 2)].fetched) {
        --first;
      }
      return Range{first, n};
    }
    if (message.gone) continue;
    if (older(message, now)) return std::nullopt;
    ++presented;
  }
  return std::nullopt;
}

std::vector<std::uint32_t> ImapMailbox::present(MailTime now) const {
  std::vector<std::uint32_t> uids;
  for (std::int64_t n = count();
       n >= 1 && static_cast<std::int64_t>(uids.size()) < kMaxMessageNumber; --n) {
    const Message& message = messages_[static_cast<std::size_t>(n - 1)];
    if (message.gone) continue;
    if (!message.fetched || older(message, now)) break;
    uids.push_back(message.uid);
  }
  return uids;
}

}  // namespace plx
