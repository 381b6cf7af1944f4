// How often a reader may log in to one mailbox. Providers suspend or block an account that
// logs in too often (some allow one POP3 check per 30 or 60 seconds), so sessions to one
// server and user open no more often than an interval; a refusal that looks like a rate limit
// stretches it. Loopback servers (the mail drop) are not paced. Plain code on a time the
// caller passes in; one pacer serves every reader of a factory, so that two readers of the
// same mailbox share its allowance.
#pragma once

#include <chrono>
#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace plx {

class LoginPacer {
 public:
  // Any steady time, counted from any origin the caller keeps to.
  using Instant = std::chrono::milliseconds;

  // Stretching doubles the interval, up to this.
  static constexpr std::chrono::milliseconds kLongest{std::chrono::hours(1)};

  // An `interval` of 0 paces nothing but what servers ask for (LOGIN-DELAY, refusals); so are
  // servers on a loopback address.
  explicit LoginPacer(std::chrono::milliseconds interval) : interval_(interval) {}
  // The host's interval from now on; what servers asked for stays.
  void set_interval(std::chrono::milliseconds interval) { interval_ = interval; }

  // How long from `now` until a login to `server` (its host name and port, as the reader
  // names it) as `username` may start; 0: at once.
  std::chrono::milliseconds delay(const std::string& server, const std::string& username,
                                  Instant now) const;
  // A session to the account is being opened now (a connection attempt counts: a server
  // that is down is not hammered either).
  void opening(const std::string& server, const std::string& username, Instant now);
  // The connection stands; `loopback`: the server's address is a loopback one.
  void connected(const std::string& server, const std::string& username, bool loopback);
  // The server announced a minimum time between logins (LOGIN-DELAY of RFC 2449).
  void announced(const std::string& server, const std::string& username,
                 std::chrono::seconds delay);
  // The login with `password` worked.
  void logged_in(const std::string& server, const std::string& username, std::string_view password);
  // The server refused the session or the login with `reply` (its own words). When this looks
  // like a rate limit (see looks_like_rate_limit), or the login is refused with a password
  // that worked before (providers that block an account say "wrong password"), the interval
  // is stretched (doubled, up to kLongest) for as long as the pacer lives; returns the new
  // interval then.
  std::optional<std::chrono::milliseconds> refused(const std::string& server,
                                                   const std::string& username,
                                                   std::string_view reply, bool at_login,
                                                   std::string_view password);

  // The interval that applies to the account now.
  std::chrono::milliseconds interval(const std::string& server, const std::string& username) const;

 private:
  struct Account {
    std::optional<Instant> last_opening;
    bool loopback = false;
    std::chrono::milliseconds stretched{0};
    std::chrono::milliseconds announced{0};
    std::optional<std::size_t> worked;  // a digest of the last password that logged in
  };
  using Key = std::pair<std::string, std::string>;

  static Key key(const std::string& server, const std::string& username);
  std::chrono::milliseconds interval_of(const Account& account) const;

  std::chrono::milliseconds interval_;
  std::map<Key, Account> accounts_;
};

// True when `host` is a loopback address or "localhost" as written: such a server is not
// paced even before its first connection shows its address.
bool loopback_name(std::string_view host);

// True when a server's refusal speaks of a rate limit: "too many" (connections, logins), the
// response codes [IN-USE] and [LOGIN-DELAY] of POP3 (RFC 2449) or [INUSE], [LIMIT] and
// [UNAVAILABLE] of IMAP (RFC 5530). Letters of any case.
bool looks_like_rate_limit(std::string_view reply);

// The status texts of pacing: "next check of pop.example.test in 52 s" (a partial second
// counts as one), and a failure's text followed by the stretched interval: "pop.example.test:
// the server refused the login: -ERR [IN-USE] locked; next checks at most every 120 s".
std::string next_check_text(const std::string& host, std::chrono::milliseconds delay);
std::string stretched_text(const std::string& failure, std::chrono::milliseconds interval);

}  // namespace plx
