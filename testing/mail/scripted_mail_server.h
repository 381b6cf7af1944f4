// Test support: small SMTP and POP3 servers on 127.0.0.1 (a port the system picks) that follow
// a script and can misbehave, on the test's own loop.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>

namespace plx::test {

// An answer that comes in pieces: `head` once, then `piece` `times` times, the first at once
// and each next one `every` after the last was written (at once for 0), while the connection
// stands. A piece need not end a line.
struct Trickle {
  std::string head;
  std::string piece;
  std::size_t times = 0;
  std::chrono::milliseconds every{0};
};

// One accepted connection of a ScriptedServer.
class ScriptedConnection : public std::enable_shared_from_this<ScriptedConnection> {
 public:
  explicit ScriptedConnection(asio::ip::tcp::socket socket);

  // `written` runs once the bytes are written.
  void send(std::string bytes, std::function<void()> written = {});
  void send_later(std::chrono::milliseconds delay, std::string bytes);
  // Sends `total` bytes with no line end, in pieces, while the client reads them.
  void flood(std::size_t total);
  void trickle(const Trickle& trickle);
  // The pieces of the trickle written so far.
  std::size_t trickled() const { return trickled_; }
  void close();

  std::function<void(const std::string& line)> on_line;
  bool client_closed = false;  // the client has closed its end

  void start_reading();

 private:
  void write_next();
  void trickle_next(std::shared_ptr<const Trickle> trickle);

  asio::ip::tcp::socket socket_;
  struct Outgoing {
    std::string bytes;
    std::function<void()> written;
  };
  std::vector<Outgoing> outbox_;
  bool writing_ = false;
  bool closed_ = false;
  std::array<char, 4096> buffer_{};
  std::string pending_;
  std::size_t trickled_ = 0;
};

class ScriptedServer {
 public:
  // `on_accept` runs for each connection; it sets the connection's on_line. `address` is
  // 127.0.0.1 or one of a network namespace that the test made.
  ScriptedServer(asio::io_context& io,
                 std::function<void(const std::shared_ptr<ScriptedConnection>&)> on_accept,
                 const std::string& address = "127.0.0.1");
  std::uint16_t port() const { return acceptor_.local_endpoint().port(); }
  // "address:port"
  std::string address() const {
    return acceptor_.local_endpoint().address().to_string() + ":" + std::to_string(port());
  }
  const std::vector<std::shared_ptr<ScriptedConnection>>& connections() const {
    return connections_;
  }

 private:
  void accept();

  asio::io_context& io_;
  asio::ip::tcp::acceptor acceptor_;
  std::function<void(const std::shared_ptr<ScriptedConnection>&)> on_accept_;
  std::vector<std::shared_ptr<ScriptedConnection>> connections_;
};

// An SMTP server that says yes to everything unless told otherwise.
struct SmtpScript {
  std::string greeting = "220 test ESMTP\r\n";
  std::string ehlo = "250-test\r\n250 8BITMIME\r\n";
  // Replies by command word ("MAIL", "RCPT", "DATA", "STARTTLS", "QUIT", "HELO"), instead of
  // the usual ones; an empty reply: nothing is said.
  std::map<std::string, std::string> replies;
  // Answers by command word that trickle instead; "" in place of the greeting.
  std::map<std::string, Trickle> trickles;
  std::string end_of_data = "250 2.0.0 queued\r\n";
  std::chrono::milliseconds end_of_data_delay{0};
  bool silent = false;  // says nothing at all

  std::vector<std::string> commands;  // every command line, in order
  std::vector<std::string> messages;  // the data of each DATA, still dot-stuffed
};

// A POP3 server over a mailbox, numbered as servers do: 1 is the oldest. It answers UIDL (the
// id of message n is id_of(n)) and TOP n 0 (the header block; a message's headers must not
// begin with '.') whether CAPA lists them or not.
struct Pop3Script {
  static std::string id_of(std::size_t n) { return "id" + std::to_string(n); }

  std::vector<std::string> mailbox;  // each message with CRLF line ends
  std::string greeting = "+OK ready\r\n";
  std::string capa = "+OK\r\nUSER\r\n.\r\n";
  std::string password = "pw";
  std::map<std::string, std::string> replies;  // by command word, instead of the usual ones
  // Answers by command word that trickle instead; "" in place of the greeting.
  std::map<std::string, Trickle> trickles;
  // Sends this much of the message, then closes (for RETR); 0: the whole message.
  std::size_t cut_retr_after = 0;
  bool flood_greeting = false;  // an endless first line

  std::vector<std::string> commands;
};

std::unique_ptr<ScriptedServer> smtp_server(asio::io_context& io, SmtpScript& script,
                                            const std::string& address = "127.0.0.1");
std::unique_ptr<ScriptedServer> pop3_server(asio::io_context& io, Pop3Script& script,
                                            const std::string& address = "127.0.0.1");

}  // namespace plx::test
