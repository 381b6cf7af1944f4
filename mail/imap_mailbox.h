// What an IMAP reader knows of the open INBOX, kept up to date from the session's untagged
// answers: for each message in the server's numbering, its unique id and its arrival once
// fetched. It says which range to fetch next so that the window can be presented, and
// presents it: the unique ids of the messages inside, newest first. Plain code.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

#include "mail/arrival_window.h"
#include "mail/mail_date.h"

namespace plx {

class ImapMailbox {
 public:
  struct Range {
    std::int64_t first, last;  // the server's numbers, first <= last
    bool operator==(const Range&) const = default;
  };

  // A window of 0 presents the whole mailbox; then no arrival is needed, only unique ids.
  explicit ImapMailbox(std::chrono::seconds window) : window_(window) {}

  std::chrono::seconds window() const { return window_; }
  // The mailbox holds `count` messages (EXISTS): new ones are added on top, unknown yet.
  void exists(std::int64_t count);
  // Message `number` is gone (EXPUNGE); the ones above it move down.
  void expunged(std::int64_t number);
  // What a fetch said of message `number`.
  void fetched(std::int64_t number, std::uint32_t uid, std::optional<MailTime> arrival);
  // A fetch of `range` (what wanted() said) has been asked for.
  void asking(Range range);
  // The fetch asked for has been answered: a message of its range that it said nothing of is
  // gone. A server answers so for a message that another client expunged before it could tell
  // (RFC 9051 lets the EXPUNGE come later): the message is left out of what is presented and
  // not asked for again, and its EXPUNGE, when it comes, removes it.
  void answered();

  // The messages to fetch (unique id and arrival) before present() can answer at `now`;
  // nothing when it can. Walks from the newest message down as far as the window reaches, in
  // runs of at most kRun.
  std::optional<Range> wanted(MailTime now) const;
  // The unique ids of the messages inside the window at `now`, newest first, at most
  // kMaxMessageNumber; a message whose arrival is unknown counts as inside. Meant for when
  // wanted() is nothing; a message not fetched yet ends the list.
  std::vector<std::uint32_t> present(MailTime now) const;

  std::int64_t count() const { return static_cast<std::int64_t>(messages_.size()); }

  static constexpr std::int64_t kRun = 64;

 private:
  struct Message {
    bool fetched = false;
    bool gone = false;  // a fetch of it was answered without it
    std::uint32_t uid = 0;
    std::optional<MailTime> arrival;
  };
  bool older(const Message& message, MailTime now) const;

  std::chrono::seconds window_;
  std::vector<Message> messages_;  // [n - 1] is the server's message n
  std::optional<Range> asked_;     // of the fetch running, moved along by expunges
};

}  // namespace plx
