// The mail drop's dialogues on any client bytes: a session fed the arrivals whole and a session
// fed them cut into pieces answer the same bytes, end the same way and leave the same mail.
// After STARTTLS/STLS the rest of an arrival is dropped (it came in the clear) and TLS starts.
#pragma once

#include <string>
#include <vector>

#include "fuzz/arrivals.h"
#include "fuzz/fuzz_check.h"
#include "maildrop/memory_store.h"
#include "maildrop/session.h"
#include "maildrop/user_table.h"

namespace plx::fuzz {

// bob's password is "secret"; an MD5-crypt hash keeps each login check fast.
inline const maildrop::UserTable& fuzz_users() {
  static const maildrop::UserTable users = [] {
    maildrop::UserTable t;
    t.set_hash("bob", "$1$fuzzsalt$ld45C3N68bCQn5ZIlNntP/");
    t.set_hash("alice", "$1$fuzzsalt$ld45C3N68bCQn5ZIlNntP/");
    return t;
  }();
  return users;
}

inline maildrop::SessionSettings fuzz_settings(std::uint8_t flags) {
  maildrop::SessionSettings s;
  s.host_name = "drop.test";
  s.peer_loopback = flags & 1;
  s.peer_address = s.peer_loopback ? "127.0.0.1" : "192.0.2.7";
  s.tls_available = flags & 2;
  s.tls_active = flags & 4;
  s.max_message_size = (flags & 8) ? 100 : 4096;
  s.clock = [] { return std::chrono::system_clock::from_time_t(1798156800); };
  return s;
}

struct SessionResult {
  std::string answered;
  std::vector<std::string> answers;  // one a call, as the session gave them
  bool closed = false;
  std::vector<std::string> mail;  // every mailbox's messages, in order
};

// Plays the script on `session` (greeted already), taking every answer there is before the
// next piece as a transport does; `tls_started` is called at a StartTls, and Work is done at
// once on `store`.
template <class Session>
SessionResult play_session(Session& session, maildrop::MailStore& store, const Script& script,
                           std::size_t piece) {
  SessionResult r;
  for (std::string_view arrival : script.arrivals) {
    for (std::string_view p : pieces(arrival, piece)) {
      maildrop::Output out = session.receive(p);
      while (!out.bytes.empty() || out.then != maildrop::Output::Then::Read) {
        if (out.then == maildrop::Output::Then::Work) {
          out = session.finished(maildrop::perform(*out.work, store));
          continue;
        }
        r.answered += out.bytes;
        r.answers.push_back(out.bytes);
        check(out.bytes.empty() || out.bytes.ends_with("\r\n"), "whole reply lines");
        if (out.then == maildrop::Output::Then::Close) {
          r.closed = true;
          return r;
        }
        if (out.then == maildrop::Output::Then::StartTls) break;
        out = session.next();
      }
      if (out.then == maildrop::Output::Then::StartTls) {
        session.tls_started();
        r.answered += "<tls>";
        break;
      }
    }
  }
  return r;
}

inline std::vector<std::string> all_mail(maildrop::MemoryStore& store) {
  std::vector<std::string> out;
  for (const char* user : {"bob", "alice"}) {
    for (const maildrop::StoredMessage& m : store.list(user)) {
      out.push_back(std::string(user) + ":" + store.read(user, m.key));
    }
  }
  return out;
}

}  // namespace plx::fuzz
