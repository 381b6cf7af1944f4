// Test support: a private Dovecot (POP3 on a plain port with STLS, and POP3S) and a private
// Postfix (SMTP with STARTTLS, AUTH through Dovecot) on free ports of 127.0.0.1, each test
// process with its own, in a directory under the build tree. Stopped (by process id) on
// destruction.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace plx::test {

class RealMailServers {
 public:
  // Users of both; they receive mail for these addresses.
  static constexpr char kBob[] = "bob@parlix.test";
  static constexpr char kAnn[] = "ann@parlix.test";
  static constexpr char kPassword[] = "secret-pw";

  // Starts both; null with the reason in `why` when they cannot start (not installed, or
  // they fail: the reason then holds the end of their logs).
  static std::unique_ptr<RealMailServers> start(std::string& why);
  ~RealMailServers();
  RealMailServers(const RealMailServers&) = delete;
  RealMailServers& operator=(const RealMailServers&) = delete;

  std::string ca_file() const { return dir_ + "/ca.crt"; }
  std::uint16_t pop3_port() const { return pop3_; }
  std::uint16_t pop3s_port() const { return pop3s_; }
  std::uint16_t smtp_port() const { return smtp_; }

  // Puts a message straight into the mailbox of `user` ("bob" or "ann"), as the newest one.
  void deliver(const std::string& user, const std::string& message);

 private:
  RealMailServers() = default;

  std::string dir_;
  std::uint16_t pop3_ = 0, pop3s_ = 0, auth_ = 0, smtp_ = 0;
  int delivered_ = 0;
};

}  // namespace plx::test
