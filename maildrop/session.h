// What the SMTP and POP3 dialogues share: they take the bytes a client sent and return the bytes
// to send back and what the transport does next. They do no I/O of their own.
//
// A dialogue answers one command at a time: receive() and next() return the reply to the first
// command not yet answered and keep the rest of what came for the next call. The transport
// sends that reply in full before it asks for the next one, and reads from the client only once
// no whole command is left, so that a client that pipelines commands and reads nothing costs
// one reply's worth of memory, not a reply for every command it sent.
//
// What may block (checking a password hash, storing a message for good) the dialogue does not
// do itself: it hands it out as Work, which the transport runs off the loop with perform(), and
// takes the result in finished(), which answers the command. Meanwhile the transport reads
// nothing and asks nothing else of the dialogue.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace plx::maildrop {

class LoginBrake;
class MailStore;
class UserTable;

// A login to check: crypt(3) of `password` against `hash`.
struct PasswordCheck {
  std::string password;
  std::string hash;  // the user's, or dummy_password_hash() for a name that is no user
};
// A message to store, one copy for each user or none (MailStore::deliver).
struct Delivery {
  std::vector<std::string> users;
  std::string message;
};
// Work that may block. It holds copies of all it needs, so that it can run on another thread.
using Work = std::variant<PasswordCheck, Delivery>;
struct WorkResult {
  bool ok = false;    // the password matches; the message is stored
  std::string error;  // why a delivery failed, for the log
};
// Does the work; a delivery goes into `store`. Runs on any thread and throws nothing: a check
// that fails on an error counts as a wrong password.
WorkResult perform(const Work& work, MailStore& store);

struct Output {
  enum class Then {
    Read,      // send `bytes`, then next(); read from the client when that answers nothing
    StartTls,  // send `bytes`, then the TLS handshake, then tls_started()
    Close,     // send `bytes`, then close the connection
    Wait,      // no bytes: a login is held back; call next() after `wait`, reading nothing
    Work,      // no bytes: perform(*work), then finished() with its result, reading nothing
  };
  std::string bytes;
  Then then = Then::Read;
  std::chrono::milliseconds wait{0};
  std::optional<plx::maildrop::Work> work{};
};

// Limits of a line, in octets without the line end.
inline constexpr std::size_t kCommandLineLimit = 4094;  // 4096 with CR LF; room for AUTH
inline constexpr std::size_t kTextLineLimit = 998;      // 1000 with CR LF (RFC 5321 4.5.3.1.6)
// Failed logins after which a session is closed.
inline constexpr int kLoginAttempts = 3;

struct SessionSettings {
  std::string host_name;
  std::string peer_address;  // numeric, for the Received line and the log
  bool peer_loopback = false;
  bool tls_available = false;  // STARTTLS or STLS may be offered
  bool tls_active = false;     // the connection is TLS from its start
  std::size_t max_message_size = 10 * 1024 * 1024;
  std::function<std::chrono::system_clock::time_point()> clock = [] {
    return std::chrono::system_clock::now();
  };
  std::function<void(std::string_view)> log;  // may be empty
  // Slows down logins after failed ones from `client` (see login_brake.h); none: not slowed.
  LoginBrake* login_brake = nullptr;
  std::string client;  // the peer's address as the brake and the connection limits count it
};

// A login the brake holds back: what the client gave, to be checked once its time has come.
struct HeldLogin {
  std::string user;
  std::string password;
};

// Holds the login back when the brake of `settings` asks for it: then `held` keeps it, `out`
// says how long to wait, and true is returned.
bool hold_login(const SessionSettings& settings, std::string_view user, std::string_view password,
                std::optional<HeldLogin>& held, Output& out);
// Hands out the check of a login as Work in `out`; returns whether `user` is a user. A name
// that is no user is checked all the same, against dummy_password_hash(), and its login fails
// whatever the check says.
bool hand_out_check(const UserTable& users, std::string_view user, std::string_view password,
                    Output& out);
// Tells the brake that a login of the session failed.
void login_failed(const SessionSettings& settings);

// The mailboxes open in a POP3 session: one session at a time per mailbox (RFC 1939).
class MailboxLocks {
 public:
  bool try_lock(const std::string& user) { return held_.insert(user).second; }
  void unlock(const std::string& user) { held_.erase(user); }

 private:
  std::set<std::string> held_;
};

// The address of the peer may read plain text (user names, passwords) only when it is this
// machine: numeric IPv4 127.0.0.0/8, IPv6 ::1 or an IPv4-mapped 127.x address.
bool is_loopback_text(std::string_view address);

}  // namespace plx::maildrop
