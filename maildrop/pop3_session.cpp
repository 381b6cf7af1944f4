/*
 * Turns the bytes of a POP3 client into replies, one answer a call. receive() buffers the bytes,
 * and next() takes whole lines from the buffer until one yields a reply or an action. command()
 * routes a line by state, and mailbox_ is that state: unset before login, set while the session
 * holds the mailbox lock. A login leaves as Work from check_login(), and the mailbox opens when
 * finished() gets the result. The caller acts on Output::then, and calls tls_started() once TLS is
 * up.
 */
#include "maildrop/pop3_session.h"

#include <stdexcept>

#include "mail/base64.h"
#include "maildrop/dot_stuffing.h"
#include "maildrop/text.h"

namespace plx::maildrop {

// tls_ is read from settings_, not from the moved-from parameter, which works because settings_ is
// declared before tls_. The user table, store and locks are held by reference and must outlive the
// session.
Pop3Session::Pop3Session(SessionSettings settings, const UserTable& users, MailStore& store,
                         MailboxLocks& locks)
    : settings_(std::move(settings)),
      users_(users),
      store_(store),
      locks_(locks),
      tls_(settings_.tls_active) {}

// Frees the mailbox of a session that ends without QUIT. quit() resets mailbox_ after its own
// unlock, so the lock is not released twice.
Pop3Session::~Pop3Session() {
  if (mailbox_) locks_.unlock(*mailbox_);
}

Output Pop3Session::greeting() {
  return {"+OK " + settings_.host_name + " POP3 mail drop ready\r\n"};
}

Output Pop3Session::timed_out() {
  closed_ = true;
  if (lines_.progress().partial) {
    return {"-ERR the line took too long, closing\r\n", Output::Then::Close};
  }
  return {"-ERR idle for too long, closing\r\n", Output::Then::Close};
}

Output Pop3Session::busy() {
  return {"-ERR [SYS/TEMP] too many connections; try again later\r\n", Output::Then::Close};
}

// A name given by USER before the handshake is forgotten, so the client has to send it again under
// TLS.
void Pop3Session::tls_started() {
  tls_ = true;
  user_.reset();
}

Output Pop3Session::receive(std::string_view bytes) {
  if (closed_) return {};
  lines_.append(bytes);
  return next();
}

Output Pop3Session::next() {
  Output out;
  if (closed_) return out;
  // A held login goes before the buffered lines, because the commands behind it depend on its
  // outcome. held_ is emptied first so that the same login is not checked again on the next call.
  if (held_) {
    const HeldLogin login = std::move(*held_);
    held_.reset();
    check_login(login.user, login.password, out);
  }
  // Stops at the first line that yields bytes or an action; later lines stay in the buffer. This
  // bounds the output of a call to one answer, however many commands were pipelined.
  while (out.then == Output::Then::Read && out.bytes.empty()) {
    const std::optional<Line> line = lines_.next();
    if (!line) break;
    command(*line, out);
  }
  if (out.then == Output::Then::StartTls) lines_.clear();  // sent in the clear: dropped
  if (out.then == Output::Then::Close) closed_ = true;
  return out;
}

void Pop3Session::command(const Line& line, Output& out) {
  if (line.too_long) {
    // An overlong line also ends a pending AUTH PLAIN, so the line after it is read as a command.
    awaiting_plain_ = false;
    out.bytes += "-ERR line too long (the limit is 4096 octets)\r\n";
    return;
  }
  // The line after a bare AUTH PLAIN is data, not a command, so it is taken before the verbs are
  // looked at. The flag is cleared first: whatever the line holds, the exchange ends with it.
  if (awaiting_plain_) {
    awaiting_plain_ = false;
    if (line.text == "*") {
      out.bytes += "-ERR authentication cancelled\r\n";
    } else {
      plain_response(line.text, out);
    }
    return;
  }
  const auto [verb, argument] = split_command(line.text);
  if (verb == "QUIT") {
    quit(out);
  } else if (verb == "CAPA") {
    capabilities(out);
  } else if (verb == "NOOP" && mailbox_) {
    out.bytes += "+OK\r\n";
  } else if (mailbox_) {
    transaction(verb, argument, out);
  } else {
    authorization(verb, argument, out);
  }
}

void Pop3Session::capabilities(Output& out) const {
  out.bytes += "+OK capability list follows\r\nTOP\r\nUIDL\r\nRESP-CODES\r\nPIPELINING\r\n";
  // Login methods and STLS are listed just while they can be used: before login, and for USER and
  // SASL when plain text is allowed.
  if (!mailbox_ && plain_text_allowed()) out.bytes += "USER\r\nSASL PLAIN\r\n";
  if (!mailbox_ && settings_.tls_available && !tls_) out.bytes += "STLS\r\n";
  out.bytes += "IMPLEMENTATION parlix-maildrop\r\n.\r\n";
}

void Pop3Session::authorization(const std::string& verb, std::string_view argument, Output& out) {
  const bool login_verb = verb == "USER" || verb == "PASS" || verb == "AUTH";
  if (login_verb && !plain_text_allowed()) {
    out.bytes += "-ERR [AUTH] TLS first: send STLS, then log in\r\n";
    return;
  }
  if (verb == "STLS") {
    if (tls_) {
      out.bytes += "-ERR TLS is already active\r\n";
    } else if (!settings_.tls_available) {
      out.bytes += "-ERR TLS not available\r\n";
    } else {
      out.bytes += "+OK begin TLS negotiation\r\n";
      // tls_ stays false here; tls_started() sets it. Meanwhile next() drops what is left in the
      // buffer.
      out.then = Output::Then::StartTls;
    }
  } else if (verb == "USER") {
    if (argument.empty()) {
      out.bytes += "-ERR give a user name: USER name\r\n";
      return;
    }
    // The same answer for every name: nothing tells which users exist.
    user_ = std::string(argument);
    out.bytes += "+OK send PASS\r\n";
  } else if (verb == "PASS") {
    if (!user_) {
      out.bytes += "-ERR send USER first\r\n";
      return;
    }
    // Copied before the reset, since login() still needs the name. One USER serves one PASS, so
    // after a failure the client starts again with USER.
    const std::string user = *user_;
    user_.reset();
    login(user, argument, out);
  } else if (verb == "AUTH") {
    const std::vector<std::string_view> parts = words(argument);
    if (parts.empty() || parts.size() > 2) {
      out.bytes += "-ERR syntax: AUTH PLAIN\r\n";
    } else if (upper(parts[0]) != "PLAIN") {
      out.bytes += "-ERR unknown mechanism; use PLAIN\r\n";
    } else if (parts.size() == 2) {
      plain_response(parts[1], out);
    } else {
      awaiting_plain_ = true;
      out.bytes += "+ \r\n";
    }
  } else if (verb == "NOOP" || verb == "STAT" || verb == "LIST" || verb == "UIDL" ||
             verb == "RETR" || verb == "TOP" || verb == "DELE" || verb == "RSET") {
    out.bytes += "-ERR log in first\r\n";
  } else {
    out.bytes += "-ERR unknown command\r\n";
  }
}

void Pop3Session::plain_response(std::string_view text, Output& out) {
  // The decoded form is authzid, NUL, user, NUL, password. For "\0bob\0secret" first is 0 and
  // second is 4, so the user is the 3 characters from 1 and the password starts at 5. A lone "="
  // stands for an empty response, which has no NUL and ends as malformed.
  const std::optional<std::string> decoded = text == "=" ? std::string() : base64_decode(text);
  const std::size_t first = decoded ? decoded->find('\0') : std::string::npos;
  const std::size_t second =
      first == std::string::npos ? std::string::npos : decoded->find('\0', first + 1);
  if (second == std::string::npos) {
    out.bytes += "-ERR malformed PLAIN response\r\n";
    return;
  }
  const std::string authzid = decoded->substr(0, first);
  const std::string user = decoded->substr(first + 1, second - first - 1);
  // The authzid may be left empty or name the same user; acting for another user is refused.
  if (!authzid.empty() && canonical_user(authzid) != canonical_user(user)) {
    out.bytes += "-ERR [AUTH] wrong user name or password\r\n";
    return;
  }
  login(user, decoded->substr(second + 1), out);
}

void Pop3Session::login(std::string_view user, std::string_view password, Output& out) {
  if (!hold_login(settings_, user, password, held_, out)) check_login(user, password, out);
}

void Pop3Session::check_login(std::string_view user, std::string_view password, Output& out) {
  // Both fields carry the login over to finished(), which gets nothing but the result of the
  // check.
  checking_ = std::string(user);
  checking_user_ = hand_out_check(users_, user, password, out);
}

Output Pop3Session::finished(const WorkResult& result) {
  Output out;
  if (!checking_) return out;
  const std::string user = std::move(*checking_);
  checking_.reset();
  // Both conditions are needed: for a name that is no user the check still runs, and its result
  // alone must not open a mailbox.
  if (result.ok && checking_user_) {
    open_mailbox(canonical_user(user), out);
    return out;
  }
  say("failed login for \"" + printable_ascii(user, 64) + "\"");
  login_failed(settings_);
  if (++failed_logins_ >= kLoginAttempts) {
    out.bytes += "-ERR [AUTH] too many failed logins, closing\r\n";
    out.then = Output::Then::Close;
    closed_ = true;
  } else {
    out.bytes += "-ERR [AUTH] wrong user name or password\r\n";
  }
  return out;
}

void Pop3Session::open_mailbox(const std::string& name, Output& out) {
  // The lock comes before the listing, so no other session that uses these locks can remove
  // messages between the two.
  if (!locks_.try_lock(name)) {
    out.bytes += "-ERR [IN-USE] the mailbox is open in another session\r\n";
    return;
  }
  mailbox_ = name;
  entries_.clear();
  std::size_t octets = 0;
  try {
    for (StoredMessage& m : store_.list(name)) {
      octets += m.size;
      entries_.push_back({std::move(m)});
    }
  } catch (const std::exception& e) {
    say(std::string("cannot list the mailbox: ") + e.what());
    // Undoes the lock and the state together, so the session is back before login and the client
    // may try again.
    locks_.unlock(name);
    mailbox_.reset();
    out.bytes += "-ERR [SYS/TEMP] the mailbox cannot be read; try again later\r\n";
    return;
  }
  out.bytes += "+OK " + name + " has " + std::to_string(entries_.size()) + " messages (" +
               std::to_string(octets) + " octets)\r\n";
}

Pop3Session::Entry* Pop3Session::find(std::string_view number, Output& out) {
  // Message numbers count from 1 in the list taken at login: with 2 messages, "2" is entries_[1],
  // while "0" and "3" are refused. Marked messages keep their place, so the other numbers do not
  // shift.
  const std::optional<std::size_t> n = parse_size(number);
  if (!n || *n == 0 || *n > entries_.size()) {
    out.bytes += "-ERR no such message\r\n";
    return nullptr;
  }
  Entry& entry = entries_[*n - 1];
  if (entry.deleted) {
    out.bytes += "-ERR message " + std::to_string(*n) + " is deleted\r\n";
    return nullptr;
  }
  return &entry;
}

void Pop3Session::transaction(const std::string& verb, std::string_view argument, Output& out) {
  const std::vector<std::string_view> args = words(argument);
  if (verb == "STAT") {
    std::size_t count = 0, octets = 0;
    for (const Entry& e : entries_) {
      if (e.deleted) continue;
      ++count;
      octets += e.message.size;
    }
    out.bytes += "+OK " + std::to_string(count) + " " + std::to_string(octets) + "\r\n";
  } else if (verb == "LIST" || verb == "UIDL") {
    const bool uidl = verb == "UIDL";
    auto value = [&](const Entry& e) {
      return uidl ? e.message.uid : std::to_string(e.message.size);
    };
    if (args.size() > 1) {
      out.bytes += "-ERR syntax: " + verb + " [message number]\r\n";
    } else if (args.size() == 1) {
      if (const Entry* e = find(args[0], out)) {
        out.bytes += "+OK " + std::string(args[0]) + " " + value(*e) + "\r\n";
      }
    } else {
      out.bytes += "+OK\r\n";
      for (std::size_t i = 0; i < entries_.size(); ++i) {
        if (!entries_[i].deleted)
          out.bytes += std::to_string(i + 1) + " " + value(entries_[i]) + "\r\n";
      }
      out.bytes += ".\r\n";
    }
  } else if (verb == "RETR" || verb == "TOP") {
    const bool top = verb == "TOP";
    // The 0 keeps `lines` set for RETR, which takes no line count, so that !lines means a bad
    // number given to TOP. "TOP 1" also gets 0 here and is caught by the argument count.
    const std::optional<std::size_t> lines = top && args.size() == 2 ? parse_size(args[1]) : 0;
    if (args.size() != (top ? 2u : 1u) || !lines) {
      out.bytes += top ? "-ERR syntax: TOP message lines\r\n" : "-ERR syntax: RETR message\r\n";
      return;
    }
    Entry* e = find(args[0], out);
    if (e == nullptr) return;
    std::string text;
    try {
      // Read before the status line is written, so that a failure can still be answered with -ERR.
      text = store_.read(*mailbox_, e->message.key);
    } catch (const std::exception& error) {
      say(std::string("cannot read a message: ") + error.what());
      out.bytes += "-ERR [SYS/TEMP] the message cannot be read\r\n";
      return;
    }
    // The size is that of the whole stored message, for TOP too, and does not count the dots added
    // by stuffing.
    out.bytes += "+OK " + std::to_string(e->message.size) + " octets\r\n";
    append_dot_stuffed(out.bytes, top ? head_and_lines(text, *lines) : std::string_view(text));
  } else if (verb == "DELE") {
    if (args.size() != 1) {
      out.bytes += "-ERR syntax: DELE message\r\n";
    } else if (Entry* e = find(args[0], out)) {
      e->deleted = true;
      out.bytes += "+OK message " + std::string(args[0]) + " deleted\r\n";
    }
  } else if (verb == "RSET") {
    for (Entry& e : entries_) e.deleted = false;
    out.bytes += "+OK\r\n";
  } else if (verb == "USER" || verb == "PASS" || verb == "AUTH" || verb == "STLS") {
    out.bytes += "-ERR already logged in\r\n";
  } else {
    out.bytes += "-ERR unknown command\r\n";
  }
}

void Pop3Session::quit(Output& out) {
  out.then = Output::Then::Close;
  if (!mailbox_) {
    out.bytes += "+OK bye\r\n";
    return;
  }
  // A failed removal does not stop the loop; the rest are still tried and the reply reports the
  // failure. The lock is released after the loop, so the next session lists the mailbox as this
  // one left it.
  bool all_removed = true;
  for (const Entry& e : entries_) {
    if (!e.deleted) continue;
    try {
      store_.remove(*mailbox_, e.message.key);
    } catch (const std::exception& error) {
      say(std::string("cannot remove a message: ") + error.what());
      all_removed = false;
    }
  }
  locks_.unlock(*mailbox_);
  mailbox_.reset();
  out.bytes += all_removed ? "+OK " + settings_.host_name + " signing off\r\n"
                           : "-ERR [SYS/TEMP] some deleted messages were not removed\r\n";
}

void Pop3Session::say(const std::string& line) const {
  if (settings_.log) settings_.log("pop3 [" + settings_.peer_address + "]: " + line);
}

}  // namespace plx::maildrop
