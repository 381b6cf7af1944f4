// The brake on guessing passwords: failed logins slow down the logins that follow from the
// same client address. After a failure, the next login from there waits `first`, doubled with
// each further failure up to `longest`, before it is checked. A login is held back, never
// refused, so that a stranger guessing from the user's own address (a shared NAT, this
// machine) makes the user wait at most `longest` and never locks them out. An address is
// forgotten once it has had no failure for twice `longest`; at most `addresses` are kept, and
// the one quiet the longest makes room for a new one.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <string>

namespace plx::maildrop {

class LoginBrake {
 public:
  using Clock = std::chrono::steady_clock;
  struct Settings {
    std::chrono::milliseconds first{0};
    std::chrono::milliseconds longest{0};
    std::size_t addresses = 0;
  };

  explicit LoginBrake(Settings settings, std::function<Clock::time_point()> now = Clock::now);

  // How long a login from `client` waits before it is checked.
  std::chrono::milliseconds wait(const std::string& client);
  // A login from `client` failed.
  void failed(const std::string& client);

 private:
  struct Record {
    int failures = 0;
    Clock::time_point last;  // of the last failure
  };

  bool forgotten(const Record& record, Clock::time_point now) const;

  Settings settings_;
  std::function<Clock::time_point()> now_;
  std::map<std::string, Record> clients_;
};

}  // namespace plx::maildrop
