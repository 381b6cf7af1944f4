/*
 * Keeps a count of failures and the time of the last one for each client address, and works out
 * the delay from them when asked, with no timer. A login that succeeds is not reported here, so a
 * count goes back only when its address is forgotten or makes room. Both public methods may change
 * the map and take no lock, so calls must not overlap.
 */
#include "maildrop/login_brake.h"

#include <algorithm>
#include <utility>

namespace plx::maildrop {

LoginBrake::LoginBrake(Settings settings, std::function<Clock::time_point()> now)
    : settings_(settings), now_(std::move(now)) {}

bool LoginBrake::forgotten(const Record& record, Clock::time_point now) const {
  return now - record.last >= 2 * settings_.longest;
}

std::chrono::milliseconds LoginBrake::wait(const std::string& client) {
  const auto found = clients_.find(client);
  const Clock::time_point now = now_();
  if (found == clients_.end()) return {};
  if (forgotten(found->second, now)) {
    clients_.erase(found);
    return {};
  }
  // Doubling stops at the longest delay long before the shift could overflow.
  std::chrono::milliseconds delay = settings_.first;
  // With 1 s and 30 s, five failures give 16 s; a sixth gives 32 s, cut to 30 s below.
  for (int i = 1; i < found->second.failures && delay < settings_.longest; ++i) delay *= 2;
  delay = std::min(delay, settings_.longest);
  const auto left = found->second.last + delay - now;
  // Rounded up, so that a caller who waits this long is not early by a fraction.
  return std::max(std::chrono::milliseconds(0), std::chrono::ceil<std::chrono::milliseconds>(left));
}

void LoginBrake::failed(const std::string& client) {
  const Clock::time_point now = now_();
  const auto found = clients_.find(client);
  if (found != clients_.end() && !forgotten(found->second, now)) {
    // Past 64 failures in a row no delay grows longer; the count stops there.
    found->second.failures = std::min(found->second.failures + 1, 64);
    found->second.last = now;
    return;
  }
  if (found != clients_.end()) clients_.erase(found);
  if (clients_.size() >= settings_.addresses) {
    std::erase_if(clients_, [&](const auto& entry) { return forgotten(entry.second, now); });
  }
  if (clients_.size() >= settings_.addresses) {
    const auto quietest = std::min_element(
        clients_.begin(), clients_.end(),
        [](const auto& a, const auto& b) { return a.second.last < b.second.last; });
    clients_.erase(quietest);
  }
  clients_[client] = {1, now};
}

}  // namespace plx::maildrop
