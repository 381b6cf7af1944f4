/*
 * Keeps one record per server and user, and works out from it when the next login may start.
 * Events of a session (opening, connected, announced, logged_in, refused) write to the record;
 * delay() and interval() read it. Both go through interval_of(), so a change to any part of the
 * interval shows at once, even for a session opened earlier. The free functions at the end
 * recognise loopback names and rate limits and word the status texts.
 */
#include "mail/login_pacer.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <functional>

namespace plx {
namespace {

using std::chrono::milliseconds;

// The cast to unsigned char matters: std::tolower is undefined for negative values, which bytes
// above 127 can be where char is signed.
std::string lowered(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Rounds up so that a wait is not shown as shorter than it is: 51001 ms gives 52000 / 1000 = 52,
// and 0 stays 0.
std::int64_t whole_seconds_up(milliseconds duration) {
  return (duration.count() + 999) / 1000;
}

}  // namespace

// Host names compare without case, user names with it.
LoginPacer::Key LoginPacer::key(const std::string& server, const std::string& username) {
  return {lowered(server), username};
}

milliseconds LoginPacer::interval_of(const Account& account) const {
  // A loopback server is paced only by what it asks for itself.
  const milliseconds base = account.loopback ? milliseconds(0) : interval_;
  // The largest one rules; they are not added up. With 60 s set, 120 s stretched and 10 s
  // announced, the result is 120 s.
  return std::max({base, account.stretched, account.announced});
}

milliseconds LoginPacer::interval(const std::string& server, const std::string& username) const {
  // Looks up with find(), so that asking about an unknown account adds no record.
  auto it = accounts_.find(key(server, username));
  return it == accounts_.end() ? interval_ : interval_of(it->second);
}

milliseconds LoginPacer::delay(const std::string& server, const std::string& username,
                               Instant now) const {
  auto it = accounts_.find(key(server, username));
  if (it == accounts_.end() || !it->second.last_opening) return milliseconds(0);
  const Instant allowed = *it->second.last_opening + interval_of(it->second);
  // Once the allowed time has passed the difference is negative, and the wait becomes 0.
  return std::max(milliseconds(0), allowed - now);
}

void LoginPacer::opening(const std::string& server, const std::string& username, Instant now) {
  accounts_[key(server, username)].last_opening = now;
}

void LoginPacer::connected(const std::string& server, const std::string& username, bool loopback) {
  accounts_[key(server, username)].loopback = loopback;
}

void LoginPacer::announced(const std::string& server, const std::string& username,
                           std::chrono::seconds delay) {
  accounts_[key(server, username)].announced = std::min<milliseconds>(delay, kLongest);
}

void LoginPacer::logged_in(const std::string& server, const std::string& username,
                           std::string_view password) {
  // Keeps a hash instead of the password; a later login replaces it.
  accounts_[key(server, username)].worked = std::hash<std::string_view>{}(password);
}

std::optional<milliseconds> LoginPacer::refused(const std::string& server,
                                                const std::string& username, std::string_view reply,
                                                bool at_login, std::string_view password) {
  Account& account = accounts_[key(server, username)];
  // An empty `worked` equals no hash, so an account that has not logged in yet cannot match here.
  const bool worked_before = at_login && account.worked == std::hash<std::string_view>{}(password);
  if (!worked_before && !looks_like_rate_limit(reply)) return std::nullopt;
  // The floor of one second gives doubling something to start from: an interval of 0 becomes 1 s,
  // then 2 s, then 4 s.
  const milliseconds floor = std::max(
      {account.loopback ? milliseconds(0) : interval_, account.announced, milliseconds(1000)});
  account.stretched = std::min(kLongest, std::max(floor, 2 * interval_of(account)));
  return account.stretched;
}

bool loopback_name(std::string_view host) {
  return lowered(host) == "localhost" || host.starts_with("127.") || host == "::1";
}

bool looks_like_rate_limit(std::string_view reply) {
  const std::string text = lowered(reply);
  // Compared with lowered text, so new entries must be in lower case. The brackets keep plain
  // words such as "in use by someone" from matching.
  static constexpr std::array<std::string_view, 6> kSigns = {
      "too many", "[in-use]", "[login-delay]", "[inuse]", "[limit]", "[unavailable]"};
  return std::any_of(kSigns.begin(), kSigns.end(),
                     [&](std::string_view sign) { return text.find(sign) != std::string::npos; });
}

std::string next_check_text(const std::string& host, milliseconds delay) {
  return "next check of " + host + " in " + std::to_string(whole_seconds_up(delay)) + " s";
}

std::string stretched_text(const std::string& failure, milliseconds interval) {
  return failure + "; next checks at most every " + std::to_string(whole_seconds_up(interval)) +
         " s";
}

}  // namespace plx
