// Test support: a private Dovecot (POP3 on a plain port with STLS, POP3S, IMAP with STARTTLS,
// IMAPS) and a private Postfix (SMTP with STARTTLS, AUTH through Dovecot) on free ports of
// 127.0.0.1, each test
// process with its own, in a directory under the build tree. Stopped (by process id) on
// destruction.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace plx::test {

// How Dovecot takes OAuth 2.0 access tokens.
struct MailServersOAuth {
  // Where its oauth2 passdb asks whether a token is active (TokenIssuer's port); 0: a port
  // where nothing listens, so that every token is refused.
  std::uint16_t introspection_port = 0;
  // The SASL mechanisms it offers for them.
  std::string mechanisms = "xoauth2 oauthbearer";
};

class RealMailServers {
 public:
  // Users of both; they receive mail for these addresses.
  static constexpr char kBob[] = "bob@parlix.test";
  static constexpr char kAnn[] = "ann@parlix.test";
  static constexpr char kPassword[] = "secret-pw";

  using OAuth = MailServersOAuth;

  // Starts both; null with the reason in `why` when they cannot start (not installed, or
  // they fail: the reason then holds the end of their logs). With `password_hash`, a crypt(3)
  // hash of kPassword, Dovecot checks logins against it instead of the plain text.
  static std::unique_ptr<RealMailServers> start(std::string& why, const OAuth& oauth = {},
                                                const std::string& password_hash = "");
  ~RealMailServers();
  RealMailServers(const RealMailServers&) = delete;
  RealMailServers& operator=(const RealMailServers&) = delete;

  std::string ca_file() const { return dir_ + "/ca.crt"; }
  std::uint16_t pop3_port() const { return pop3_; }
  std::uint16_t pop3s_port() const { return pop3s_; }
  std::uint16_t smtp_port() const { return smtp_; }
  std::uint16_t imap_port() const { return imap_; }
  std::uint16_t imaps_port() const { return imaps_; }

  // Puts a message straight into the mailbox of `user` ("bob" or "ann"), as the newest one.
  void deliver(const std::string& user, const std::string& message);
  // Puts `count` old messages into the mailbox of `user`, the k-th of them (from 0) with the
  // arrival (file time, IMAP's INTERNALDATE) and Date header of `age` minus k minutes ago.
  void deliver_old(const std::string& user, int count, std::chrono::system_clock::duration age);
  // The logins Dovecot has logged so far over "imap" or "pop3"; with `method`, only those by
  // that SASL mechanism ("XOAUTH2", "OAUTHBEARER").
  int logins(const std::string& protocol, const std::string& method = "") const;
  // The names of the files of the mailbox of `user` (new/ and cur/): a flag that was set shows
  // in a name of cur/ after ":2,".
  std::vector<std::string> mailbox_files(const std::string& user) const;

 private:
  RealMailServers() = default;

  std::string dir_;
  std::uint16_t pop3_ = 0, pop3s_ = 0, auth_ = 0, smtp_ = 0, imap_ = 0, imaps_ = 0;
  int delivered_ = 0;
};

}  // namespace plx::test
