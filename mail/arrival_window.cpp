/*
 * Picks the messages of a mailbox to present, remembers arrivals by id between listings and words
 * the resulting count. The caller drives a WindowScan: each arrived() answers for the number in
 * wanted(), then the scan moves one down or ends. KnownArrivals takes arrivals only for ids of its
 * latest listing, so listed() must come before read().
 */
#include "mail/arrival_window.h"

#include <algorithm>
#include <utility>

namespace plx {

WindowScan::WindowScan(std::int64_t count, MailTime now, std::chrono::seconds window)
    : cut_(now - window) {
  if (count <= 0) return;
  if (window.count() <= 0) {
    const std::int64_t presented = std::min(count, kMaxMessageNumber);
    inside_.reserve(static_cast<std::size_t>(presented));
    // For 40000 messages this runs from 40000 down to 7234, which is 32767 numbers.
    for (std::int64_t number = count; number > count - presented; --number) {
      inside_.push_back(number);
    }
    return;
  }
  wanted_ = count;
}

void WindowScan::arrived(std::optional<MailTime> at) {
  if (wanted_ == 0) return;
  // An arrival equal to cut_ is still inside, and so is an unknown one.
  if (at && *at < cut_) {
    wanted_ = 0;  // older: so, as far as the server's order tells, is everything below it
    return;
  }
  inside_.push_back(wanted_);
  step_down();
}

void WindowScan::step_down() {
  --wanted_;
  if (static_cast<std::int64_t>(inside_.size()) >= kMaxMessageNumber) wanted_ = 0;
}

void KnownArrivals::listed(const std::vector<std::string>& ids, MailTime now) {
  // Building a fresh map is what forgets ids no longer listed; an id listed twice keeps its first
  // entry.
  std::map<std::string, Known> next;
  for (const std::string& id : ids) {
    auto old = ids_.find(id);
    if (old != ids_.end()) {
      next.insert(*old);
    } else if (listed_before_) {
      next.emplace(id, Known{.known = true, .at = now});
    } else {
      next.emplace(id, Known{});
    }
  }
  ids_ = std::move(next);
  listed_before_ = true;
}

KnownArrivals::Known KnownArrivals::arrival(const std::string& id) const {
  auto it = ids_.find(id);
  return it == ids_.end() ? Known{} : it->second;
}

void KnownArrivals::read(const std::string& id, std::optional<MailTime> at) {
  auto it = ids_.find(id);
  // Setting known even when `at` is empty keeps unreadable headers from being asked for again.
  if (it != ids_.end()) it->second = Known{.known = true, .at = at};
}

std::string presented_text(const std::string& host, std::int64_t presented,
                           std::chrono::seconds window) {
  std::string text = host + ": ";
  if (presented == 0) {
    text += "no messages";
  } else if (presented == 1) {
    text += "1 message";
  } else {
    text += std::to_string(std::min(presented, kMaxMessageNumber)) + " messages";
  }
  if (window.count() <= 0) {
    // Only the text without a window gives the full count; with a window the count stops at the
    // cap.
    if (presented > kMaxMessageNumber) {
      text = host + ": " + std::to_string(presented) + " messages; the newest " +
             std::to_string(kMaxMessageNumber) + " are numbered";
    }
    return text;
  }
  const std::int64_t seconds = window.count();
  return text + " from the last " +
         (seconds % 60 == 0 ? std::to_string(seconds / 60) + " min"
                            : std::to_string(seconds) + " s");
}

}  // namespace plx
