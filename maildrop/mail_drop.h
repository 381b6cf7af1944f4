// The mail drop: a small SMTP receiver and POP3 server for the users of one machine or a small
// LAN, on an asio::io_context that the caller runs. Mail is accepted only for its own users and
// stored in one Maildir per user (or in memory); nothing is ever relayed.
//
//   asio::io_context io;
//   plx::maildrop::Options options;          // 127.0.0.1, every port picked by the system
//   options.directory = "/var/lib/drop";     // empty: mailboxes and certificate in memory
//   options.smtps_port = 0;                  // implicit TLS too (off unless set)
//   plx::maildrop::MailDrop drop(io, options);
//   drop.add_user("bob", "secret");
//   ... drop.smtp_port(), drop.pop3_port(), drop.certificate_path() ...
//   io.run();
//
// The sessions live on the loop's thread, and the members are called there too (or while the
// loop does not run); password checks and deliveries run on a few threads of the drop's own
// and come back to the loop, so that a slow one holds no other session. The constructor binds
// the ports, so a port taken or a certificate that cannot be read throws MailDropError before
// anything runs.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace asio {
class io_context;
}

namespace plx::maildrop {

// A start-up failure (a port taken, a file that cannot be read or written, a bad option value);
// what() is one line for a person.
class FileSystem;

class MailDropError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct Options {
  // A numeric IPv4 or IPv6 address. Anything but a loopback address lets other machines in.
  std::string listen_address = "127.0.0.1";

  // 0 lets the system pick (read it back from the MailDrop); an empty optional turns the
  // listener off. SMTP and POP3 offer STARTTLS and STLS; the last two speak TLS from the start.
  std::optional<std::uint16_t> smtp_port = 0;
  std::optional<std::uint16_t> pop3_port = 0;
  std::optional<std::uint16_t> smtps_port;
  std::optional<std::uint16_t> pop3s_port;

  // Holds mail/<user>/{tmp,new,cur} and, unless certificate_file is given, tls/cert.pem and
  // tls/key.pem made on first start. Empty: mailboxes in memory and a certificate made in
  // memory for the lifetime of the MailDrop (certificate_pem() hands it out).
  std::string directory;
  // For tests: the calls by which the Maildir store changes files go through it (from the
  // drop's threads, several at once). Null: the system's own.
  FileSystem* file_system = nullptr;

  // A file of "name:hash" lines, hashes made by crypt(3) (see add_user_to_file). Read at
  // construction and again when a client connects after the file has changed (a file that
  // does not exist yet holds no users); empty means only users added with add_user.
  std::string users_file;

  // A certificate chain and its private key, both PEM. Both or neither.
  std::string certificate_file;
  std::string key_file;
  // Extra names (DNS names or IP addresses) written into a certificate the drop makes itself,
  // besides localhost, 127.0.0.1, ::1, the listen address (the address of every interface for
  // 0.0.0.0 or ::) and the machine's host name.
  std::vector<std::string> certificate_names;

  // The name in the greetings and the Received line. Empty: the machine's host name.
  std::string host_name;

  // Largest message accepted, in octets as the client sent it after dot-unstuffing (the
  // trace lines the drop adds are not counted).
  std::size_t max_message_size = 10 * 1024 * 1024;

  // Connections served at once on all ports together, those in their TLS handshake too, and
  // how many of them one client address may hold (for IPv6, one /64 network; every loopback
  // address counts as one, this machine). A client beyond either is told to come back later;
  // when as many again are being told so, the next are closed without a word.
  std::size_t max_connections = 64;
  std::size_t max_connections_per_address = 8;
  // A client that finishes no line this long after the last answer or line is told so and
  // disconnected; a line must be whole line_timeout after its first byte, and a TLS handshake
  // done handshake_timeout after it began. Each is a deadline for the whole: a client that
  // sends a byte now and then does not move it.
  std::chrono::milliseconds idle_timeout = std::chrono::minutes(5);
  std::chrono::milliseconds line_timeout = std::chrono::seconds(30);
  std::chrono::milliseconds handshake_timeout = std::chrono::seconds(10);

  // After a failed login, the next login from the same client address (for IPv6, one /64
  // network) waits login_delay before it is checked, doubled with each further failure up to
  // max_login_delay; the connection waits, the drop goes on with the others. Logins are held
  // back, never refused, so a stranger cannot lock a user out. An address is forgotten after
  // twice max_login_delay without a failure; at most login_delay_addresses are remembered.
  std::chrono::milliseconds login_delay = std::chrono::seconds(1);
  std::chrono::milliseconds max_login_delay = std::chrono::seconds(30);
  std::size_t login_delay_addresses = 4096;

  // One line for a person for each noteworthy event (a message stored, a refused login, a
  // failed TLS handshake, a storage failure). Never holds a password. Empty: nothing is said.
  std::function<void(std::string_view)> log;
};

class MailDrop {
 public:
  MailDrop(asio::io_context& io, Options options);
  ~MailDrop();
  MailDrop(const MailDrop&) = delete;
  MailDrop& operator=(const MailDrop&) = delete;

  // Adds the user or replaces the password; the name is 1 to 64 of A-Z a-z 0-9 . _ - (not
  // starting with a dot) and is matched without regard to case. Throws MailDropError for a bad
  // name. Held in memory only; add_user_to_file writes the file.
  void add_user(std::string_view name, std::string_view password);

  // Stores `message` as it is (no trace lines added) in the user's mailbox, as if it had come
  // by SMTP: for tests of a reader. Throws MailDropError for a user the drop does not know or
  // a store that fails.
  void deliver(std::string_view user, std::string_view message);
  // The messages in the user's mailbox, oldest first, exactly as stored (an SMTP delivery
  // starts with the drop's Return-Path and Received lines); empty for an unknown user.
  std::vector<std::string> messages(std::string_view user) const;

  // The bound ports; 0 for a listener that is off.
  std::uint16_t smtp_port() const;
  std::uint16_t pop3_port() const;
  std::uint16_t smtps_port() const;
  std::uint16_t pop3s_port() const;

  // The certificate that clients can name as their CA file: a file path (empty when the drop
  // holds it in memory only) and its PEM text (always).
  const std::string& certificate_path() const;
  const std::string& certificate_pem() const;

  // Lines that tell a person where the drop listens, where the mail and the certificate are
  // and which users it knows, for instance "SMTP on 127.0.0.1:2525 (STARTTLS)".
  std::vector<std::string> start_lines() const;

  // Closes the listeners and every session at once; the destructor does it too, and then
  // waits for the password checks and deliveries in flight (a message being stored is stored,
  // but its client, gone, is not told so).
  void stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Adds the user to the file of password hashes, or replaces its hash, writing the file anew
// (mode 0600) and renaming it into place. The hash is yescrypt with a random salt. Throws
// MailDropError for a bad name or a file that cannot be written.
void add_user_to_file(const std::string& users_file, std::string_view name,
                      std::string_view password);

}  // namespace plx::maildrop
