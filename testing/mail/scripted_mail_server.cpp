/*
 * Holds the line-based connection and the acceptor that the scripted servers build on, and the
 * SMTP and POP3 dialogues. The server accepts in a loop; for each client the protocol's callback
 * sends a greeting and sets on_line, and only then does reading start. Received bytes are cut into
 * lines, each line goes to on_line, and the answer goes back through send(). All of it runs in
 * handlers of the caller's io_context, without locks, so nothing moves until that loop runs. The
 * scripts are held by reference and must outlive their server.
 */
#include "testing/mail/scripted_mail_server.h"

#include <array>
#include <cctype>

#include <asio/steady_timer.hpp>
#include <asio/write.hpp>

namespace plx::test {
namespace {

using tcp = asio::ip::tcp;

// "retr 2" gives "RETR"; a line without a blank is taken whole.
std::string verb(const std::string& line) {
  std::string word = line.substr(0, line.find(' '));
  for (char& c : word) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return word;
}

}  // namespace

ScriptedConnection::ScriptedConnection(tcp::socket socket) : socket_(std::move(socket)) {}

// Queues the bytes; `written` runs once they have been written. Empty text or a closed connection
// drops both, and `written` is not called.
void ScriptedConnection::send(std::string bytes, std::function<void()> written) {
  if (closed_ || bytes.empty()) return;
  outbox_.push_back({std::move(bytes), std::move(written)});
  write_next();
}

void ScriptedConnection::write_next() {
  // One write at a time: Asio allows no second async_write on a socket before the first is done,
  // as their bytes could mix.
  if (writing_ || outbox_.empty() || closed_) return;
  writing_ = true;
  auto self = shared_from_this();
  // Moved out of the queue into shared storage, because the buffer must stay in place until the
  // handler has run, while outbox_ may shift or grow.
  auto data = std::make_shared<Outgoing>(std::move(outbox_.front()));
  outbox_.erase(outbox_.begin());
  asio::async_write(socket_, asio::buffer(data->bytes),
                    [self, data](const std::error_code& ec, std::size_t) {
                      self->writing_ = false;
                      if (ec) return;
                      // Called after writing_ is cleared, so it may call send() itself; what it
                      // sends goes behind what is already queued.
                      if (data->written) data->written();
                      self->write_next();
                    });
}

void ScriptedConnection::send_later(std::chrono::milliseconds delay, std::string bytes) {
  // The handler holds the timer, since destroying a timer cancels its wait. It holds the
  // connection as well until the delay is over.
  auto timer = std::make_shared<asio::steady_timer>(socket_.get_executor(), delay);
  timer->async_wait(
      [self = shared_from_this(), timer, bytes](const std::error_code&) { self->send(bytes); });
}

// Writes `total` bytes without a line break, each piece after the one before: 20000 become 8192,
// 8192 and 3616. It goes past the outbox, so no send() may be under way at the same time.
void ScriptedConnection::flood(std::size_t total) {
  if (closed_ || total == 0) return;
  const std::size_t piece = std::min<std::size_t>(total, 8192);
  auto data = std::make_shared<std::string>(piece, 'x');
  asio::async_write(socket_, asio::buffer(*data),
                    [self = shared_from_this(), data, rest = total - piece](
                        const std::error_code& ec, std::size_t) {
                      if (!ec) self->flood(rest);
                    });
}

void ScriptedConnection::trickle(const Trickle& trickle) {
  send(trickle.head);
  // The copy lives as long as the pieces need it, whatever becomes of the script's own entry.
  trickle_next(std::make_shared<const Trickle>(trickle));
}

// Queues one piece and comes back after it is written, so a client that does not read holds up the
// rest. Ends after `times` pieces or when either side has closed; the count is kept in the
// connection.
void ScriptedConnection::trickle_next(std::shared_ptr<const Trickle> trickle) {
  if (closed_ || client_closed || trickled_ == trickle->times) return;
  // Weak: a piece never written (the connection closed) must not keep the connection alive.
  send(trickle->piece, [weak = weak_from_this(), trickle] {
    auto self = weak.lock();
    if (!self) return;
    ++self->trickled_;
    // Without an interval the next piece follows at once; otherwise the wait starts when the last
    // piece has been written.
    if (trickle->every.count() == 0) return self->trickle_next(trickle);
    auto timer = std::make_shared<asio::steady_timer>(self->socket_.get_executor(), trickle->every);
    timer->async_wait([weak, timer, trickle](const std::error_code&) {
      if (auto self = weak.lock()) self->trickle_next(trickle);
    });
  });
}

void ScriptedConnection::close() {
  // Set first, so that later sends and handlers still to run do nothing more. Errors are ignored
  // because the client may have gone already.
  closed_ = true;
  std::error_code ignored;
  socket_.shutdown(tcp::socket::shutdown_both, ignored);
  socket_.close(ignored);
}

// The handler's shared pointer keeps the connection alive while a read is pending. Bytes are
// gathered across reads: "NOOP\r\nQU" hands over "NOOP" and leaves "QU" for the next one.
void ScriptedConnection::start_reading() {
  socket_.async_read_some(
      asio::buffer(buffer_), [self = shared_from_this()](const std::error_code& ec, std::size_t n) {
        if (ec) {
          self->client_closed = true;
          return;
        }
        self->pending_.append(self->buffer_.data(), n);
        std::size_t end;
        // closed_ is tested on each round because on_line may close the connection; lines still
        // pending are then dropped.
        while (!self->closed_ && (end = self->pending_.find('\n')) != std::string::npos) {
          std::string line = self->pending_.substr(0, end);
          // A line may end in a bare "\n" too.
          if (!line.empty() && line.back() == '\r') line.pop_back();
          self->pending_.erase(0, end + 1);
          if (self->on_line) self->on_line(line);
        }
        // The next read starts after the lines are handled, so buffer_ has one reader at a time.
        if (!self->closed_) self->start_reading();
      });
}

ScriptedServer::ScriptedServer(
    asio::io_context& io, std::function<void(const std::shared_ptr<ScriptedConnection>&)> on_accept,
    const std::string& address)
    : io_(io),
      acceptor_(io, tcp::endpoint(asio::ip::make_address_v4(address), 0)),
      on_accept_(std::move(on_accept)) {
  // This queues just the first accept; on_accept_ is already set by then.
  accept();
}

void ScriptedServer::accept() {
  acceptor_.async_accept([this](const std::error_code& ec, tcp::socket socket) {
    // An error, such as the one from closing the acceptor, ends the chain before a member is
    // touched.
    if (ec) return;
    auto connection = std::make_shared<ScriptedConnection>(std::move(socket));
    connections_.push_back(connection);
    // Runs before start_reading(), so that on_line is in place for the first line.
    on_accept_(connection);
    connection->start_reading();
    accept();
  });
}

std::unique_ptr<ScriptedServer> smtp_server(asio::io_context& io, SmtpScript& script,
                                            const std::string& address) {
  return std::make_unique<ScriptedServer>(
      io,
      [&script](const std::shared_ptr<ScriptedConnection>& c) {
        // No greeting and no on_line: the client's lines are read and dropped, and the connection
        // stays open.
        if (script.silent) return;
        if (auto it = script.trickles.find(""); it != script.trickles.end()) {
          c->trickle(it->second);
        } else {
          c->send(script.greeting);
        }
        // Shared pointers, because the handler must find the same state again at each line of this
        // connection.
        auto in_data = std::make_shared<bool>(false);
        auto data = std::make_shared<std::string>();
        std::weak_ptr<ScriptedConnection> weak = c;
        c->on_line = [&script, in_data, data, weak](const std::string& line) {
          auto c = weak.lock();
          if (!c) return;
          // Lines of a message are not recorded as commands. They are kept as they came, so a dot
          // doubled by the client stays doubled.
          if (*in_data) {
            if (line != ".") {
              *data += line + "\r\n";
              return;
            }
            *in_data = false;
            // Stored before the delayed answer, so a test can see the message while the client
            // still waits. The exchange leaves `data` empty for the next one.
            script.messages.push_back(std::exchange(*data, std::string()));
            c->send_later(script.end_of_data_delay, script.end_of_data);
            return;
          }
          script.commands.push_back(line);
          const std::string word = verb(line);
          // A scripted answer for DATA returns before the mode changes: the lines after it are
          // read as commands.
          if (auto it = script.replies.find(word); it != script.replies.end()) {
            c->send(it->second);
            return;
          }
          if (auto it = script.trickles.find(word); it != script.trickles.end()) {
            return c->trickle(it->second);
          }
          if (word == "EHLO") return c->send(script.ehlo);
          if (word == "DATA") {
            *in_data = true;
            return c->send("354 go ahead\r\n");
          }
          if (word == "QUIT") {
            c->send("221 bye\r\n");
            return;
          }
          // What is not handled above, MAIL and RCPT among it, is accepted.
          c->send("250 ok\r\n");
        };
      },
      address);
}

std::unique_ptr<ScriptedServer> pop3_server(asio::io_context& io, Pop3Script& script,
                                            const std::string& address) {
  return std::make_unique<ScriptedServer>(
      io,
      [&script](const std::shared_ptr<ScriptedConnection>& c) {
        // Sends 1048576 bytes with no line end. It returns before on_line is set, so commands get
        // no answer.
        if (script.flood_greeting) return c->flood(1 << 20);
        if (auto it = script.trickles.find(""); it != script.trickles.end()) {
          c->trickle(it->second);
        } else {
          c->send(script.greeting);
        }
        std::weak_ptr<ScriptedConnection> weak = c;
        auto user_ok = std::make_shared<bool>(false);
        c->on_line = [&script, weak, user_ok](const std::string& line) {
          auto c = weak.lock();
          if (!c) return;
          script.commands.push_back(line);
          const std::string word = verb(line);
          const std::string argument =
              line.size() > word.size() ? line.substr(word.size() + 1) : "";
          if (auto it = script.replies.find(word); it != script.replies.end()) {
            c->send(it->second);
            return;
          }
          if (auto it = script.trickles.find(word); it != script.trickles.end()) {
            return c->trickle(it->second);
          }
          if (word == "CAPA") return c->send(script.capa);
          if (word == "USER") return c->send("+OK\r\n");
          if (word == "PASS") {
            // USER accepts any name, so the password alone decides.
            return c->send(argument == script.password ? "+OK logged in\r\n"
                                                       : "-ERR [AUTH] Authentication failed.\r\n");
          }
          if (word == "STAT") {
            std::size_t octets = 0;
            // Sizes as stored, without the dots that RETR adds.
            for (const auto& m : script.mailbox) octets += m.size();
            return c->send("+OK " + std::to_string(script.mailbox.size()) + " " +
                           std::to_string(octets) + "\r\n");
          }
          if (word == "RETR") {
            const std::size_t n = std::stoul(argument);
            if (n < 1 || n > script.mailbox.size()) return c->send("-ERR no such message\r\n");
            std::string body;
            const std::string& m = script.mailbox[n - 1];
            // Doubles the dot at the start of a line, so that a lone "." in a message does not
            // read as its end: "a\r\n.b" becomes "a\r\n..b\r\n". In a last line without a line
            // break `end` is npos; substr() then takes the rest, and a line break is added.
            for (std::size_t start = 0; start < m.size();) {
              const std::size_t end = m.find("\r\n", start);
              const std::string l = m.substr(start, end - start);
              body += (l.starts_with(".") ? "." : "") + l + "\r\n";
              start = end == std::string::npos ? m.size() : end + 2;
            }
            std::string reply = "+OK message follows\r\n" + body + ".\r\n";
            // Counted from the start of the reply, whose first line takes 21 bytes: 30 lets 9
            // bytes of the message through. With 0 the reply is sent whole.
            if (script.cut_retr_after != 0) {
              c->send(reply.substr(0, script.cut_retr_after));
              return c->close();
            }
            return c->send(reply);
          }
          if (word == "UIDL") {
            std::string listing = "+OK\r\n";
            // Starts at 1, as the message numbers of RETR and TOP do.
            for (std::size_t n = 1; n <= script.mailbox.size(); ++n) {
              listing += std::to_string(n) + " " + Pop3Script::id_of(n) + "\r\n";
            }
            return c->send(listing + ".\r\n");
          }
          if (word == "TOP") {
            const std::size_t n = std::stoul(argument);
            if (n < 1 || n > script.mailbox.size()) return c->send("-ERR no such message\r\n");
            const std::string& m = script.mailbox[n - 1];
            // Without an empty line the whole message counts as headers. "A: 1\r\n\r\nhi" gives
            // "A: 1", an empty line and the final dot; the line count in the command is not read,
            // and no body is sent.
            std::string headers = m.substr(0, m.find("\r\n\r\n"));
            if (!headers.empty()) headers += "\r\n";
            return c->send("+OK\r\n" + headers + "\r\n.\r\n");
          }
          if (word == "QUIT") {
            // The connection is left open here; closing it is up to the client.
            c->send("+OK bye\r\n");
            return;
          }
          c->send("-ERR unknown command\r\n");
        };
      },
      address);
}

}  // namespace plx::test
