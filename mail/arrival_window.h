// Which messages of a mailbox a reader presents: by default only those that arrived within a
// window of recent time, so that a fresh invitation is found at once in a large mailbox, the
// user's older mail is not downloaded pass after pass, and an old invitation is not acted on.
// Plain code: the readers ask their servers for what a scan wants and hand back the answers.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "mail/mail_date.h"
#include "platform/pouchly.h"

namespace plx {

// One pass over a mailbox whose messages the server numbers 1 (oldest) to `count`: it walks from
// the newest message down, asking for the arrival of each, and stops at the first one that
// arrived before the window. A message whose arrival is unknown counts as inside, so that no
// invitation is lost to the window. A window of 0 presents the whole mailbox, asking nothing.
class WindowScan {
 public:
  WindowScan(std::int64_t count, MailTime now, std::chrono::seconds window);

  // The server's number of the message whose arrival is wanted next; 0 when the scan is done.
  std::int64_t wanted() const { return wanted_; }
  // The arrival of message wanted(): nothing when it is not known.
  void arrived(std::optional<MailTime> at);

  // Once done: the server's numbers of the messages inside the window, newest first. Presented
  // number n is inside()[n - 1].
  const std::vector<std::int64_t>& inside() const { return inside_; }

 private:
  void step_down();

  MailTime cut_;
  std::int64_t wanted_ = 0;
  std::vector<std::int64_t> inside_;
};

// What a POP3 reader remembers of one mailbox from session to session, by unique id (UIDL):
// the ids it saw, when it first saw those that appeared while it ran, and the arrival read
// from the headers of the others, so that no message's headers are read twice.
class KnownArrivals {
 public:
  struct Known {
    bool known = false;          // false: the headers must be read
    std::optional<MailTime> at;  // when known: the arrival, or nothing when unreadable
  };

  // The ids the mailbox holds now. At the first listing they are the mailbox as the reader
  // found it; an id that first appears in a later listing arrived `now`. Ids no longer listed
  // are forgotten.
  void listed(const std::vector<std::string>& ids, MailTime now);
  Known arrival(const std::string& id) const;
  // The arrival read from the headers of message `id` (nothing: none readable).
  void read(const std::string& id, std::optional<MailTime> at);

 private:
  bool listed_before_ = false;
  std::map<std::string, Known> ids_;
};

// The status text of a count: "pop.example.test: 3 messages from the last 15 min" ("no
// messages", "1 message"); for a window of 0 the whole mailbox, "pop.example.test: 3 messages",
// with "; the newest 32767 are numbered" past that many.
std::string presented_text(const std::string& host, std::int64_t presented,
                           std::chrono::seconds window);

}  // namespace plx
