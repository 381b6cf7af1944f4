// Test support: the authorization server's side of the OAuth 2.0 logins of a private Dovecot. A
// token introspection endpoint (RFC 7662) on 127.0.0.1, at a port the system picks, on the
// test's own loop: Dovecot's oauth2 passdb posts "token=..." to it and learns whether the
// token is active and whose it is. The test says which tokens are valid, and for whom.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>

namespace plx::test {

class TokenIssuer {
 public:
  explicit TokenIssuer(asio::io_context& io);
  ~TokenIssuer();
  TokenIssuer(const TokenIssuer&) = delete;
  TokenIssuer& operator=(const TokenIssuer&) = delete;

  std::uint16_t port() const;
  // The path Dovecot posts to.
  static constexpr char kPath[] = "/introspect";

  // `token` is active from now on, for `user`.
  void issue(const std::string& token, const std::string& user);
  // `token` is known but no longer active (it has expired).
  void expire(const std::string& token);
  // The tokens asked about so far, in order.
  const std::vector<std::string>& asked() const { return asked_; }

 private:
  struct Connection;
  void accept();
  std::string answer(const std::string& request);

  asio::ip::tcp::acceptor acceptor_;
  std::map<std::string, std::string> active_;  // token -> user
  std::vector<std::string> asked_;
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

}  // namespace plx::test
