/*
 * Answers HTTP requests on the test's loop, one per connection: accept() hands each socket to a
 * Connection, which gathers bytes until the request is whole, asks answer() for the response,
 * writes it and shuts the socket down. A Connection is kept alive only by the handler of its
 * pending operation. The issuer may go first, so handlers hold a weak pointer to its alive_ and
 * test it before they touch the issuer. Nothing is locked, so issue() and expire() must not run
 * while another thread runs the loop.
 */
#include "testing/mail/token_issuer.h"

#include <array>
#include <cctype>
#include <utility>

#include <asio/read.hpp>
#include <asio/write.hpp>

namespace plx::test {
namespace {

// A request larger than this is no introspection request.
constexpr std::size_t kMaxRequest = 64 * 1024;

// application/x-www-form-urlencoded: '+' is a blank, %XX a byte.
std::string form_decoded(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '+') {
      // A '%' without two hex digits after it falls through to the last branch and is copied as it
      // stands, so "50%" stays "50%".
      out += ' ';
    } else if (text[i] == '%' && i + 2 < text.size() &&
               std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
               std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
      out += static_cast<char>(std::stoi(std::string(text.substr(i + 1, 2)), nullptr, 16));
      // Skips the two digits; the loop's own step passes the '%'. "a%2Bb" gives "a+b", and the
      // decoded '+' is not turned into a blank.
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

std::string lowered(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

}  // namespace

struct TokenIssuer::Connection : std::enable_shared_from_this<Connection> {
  Connection(asio::ip::tcp::socket s, TokenIssuer* issuer, std::weak_ptr<int> alive)
      : socket(std::move(s)), owner(issuer), owner_alive(std::move(alive)) {}

  void read() {
    auto self = shared_from_this();
    socket.async_read_some(asio::buffer(chunk), [self](std::error_code ec, std::size_t n) {
      // Must come before any use of owner, a raw pointer that dangles once the issuer is
      // destroyed.
      if (ec || self->owner_alive.expired()) return;
      self->request.append(self->chunk.data(), n);
      // With no new read started, the last reference goes and the socket closes without a reply.
      if (self->request.size() > kMaxRequest) return;
      if (!self->complete()) return self->read();
      self->reply = self->owner->answer(self->request);
      // The write does not copy its buffer, so the text lives in the member reply until the
      // handler runs.
      asio::async_write(self->socket, asio::buffer(self->reply),
                        [self](std::error_code, std::size_t) {
                          std::error_code ignored;
                          self->socket.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
                        });
    });
  }
  // Headers and as much body as Content-Length says have come.
  bool complete() const {
    const std::size_t end = request.find("\r\n\r\n");
    if (end == std::string::npos) return false;
    const std::string headers = lowered(request.substr(0, end));
    std::size_t length = 0;
    // The leading CR LF ties the match to the start of a header line, and 17 is the length of the
    // text searched for. Without the header the length stays 0 and the blank line ends the
    // request.
    if (const auto at = headers.find("\r\ncontent-length:"); at != std::string::npos) {
      length = std::stoul(headers.substr(at + 17));
    }
    return request.size() >= end + 4 + length;
  }

  asio::ip::tcp::socket socket;
  TokenIssuer* owner;
  std::weak_ptr<int> owner_alive;
  std::array<char, 4096> chunk{};
  std::string request;
  std::string reply;
};

TokenIssuer::TokenIssuer(asio::io_context& io)
    : acceptor_(io, asio::ip::tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), 0)) {
  accept();
}

// The pending accept ends with an error, and its handler returns before it uses the dead issuer.
TokenIssuer::~TokenIssuer() {
  std::error_code ignored;
  acceptor_.close(ignored);
}

std::uint16_t TokenIssuer::port() const {
  return acceptor_.local_endpoint().port();
}

void TokenIssuer::issue(const std::string& token, const std::string& user) {
  active_[token] = user;
}

void TokenIssuer::expire(const std::string& token) {
  active_.erase(token);
}

void TokenIssuer::accept() {
  acceptor_.async_accept(
      [this, alive = std::weak_ptr<int>(alive_)](std::error_code ec, asio::ip::tcp::socket s) {
        if (ec || alive.expired()) return;
        std::make_shared<Connection>(std::move(s), this, alive)->read();
        accept();
      });
}

// Needs a request that complete() has accepted, since the position of the blank line is used
// unchecked. Of several token fields the last one counts.
std::string TokenIssuer::answer(const std::string& request) {
  const std::size_t end = request.find("\r\n\r\n");
  std::string token;
  for (std::string_view body = std::string_view(request).substr(end + 4); !body.empty();) {
    const std::size_t amp = body.find('&');
    const std::string_view pair = body.substr(0, amp);
    if (pair.starts_with("token=")) token = form_decoded(pair.substr(6));
    if (amp == std::string_view::npos) break;
    body.remove_prefix(amp + 1);
  }
  std::string json;
  std::string status = "200 OK";
  if (!request.starts_with(std::string("POST ") + kPath + " ") || token.empty()) {
    status = "400 Bad Request";
    json = R"({"error":"invalid_request"})";
  } else {
    // Requests answered with 400 are not listed; unknown and expired tokens are.
    asked_.push_back(token);
    const auto found = active_.find(token);
    json = found == active_.end()
               ? std::string(R"({"active":false})")
               : R"({"active":true,"username":")" + found->second + R"(","scope":"mail"})";
  }
  return "HTTP/1.1 " + status +
         "\r\nContent-Type: application/json\r\nConnection: close\r\nContent-Length: " +
         std::to_string(json.size()) + "\r\n\r\n" + json;
}

}  // namespace plx::test
