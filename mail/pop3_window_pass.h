// The window of recent mail over POP3, which has no arrival time: one pass between STAT and
// the count, walking from the newest message down. A message that appeared since an earlier
// session (a new UIDL id) arrived when it was first seen; for the others the arrival comes
// from their headers (TOP n 0), read once per id. Where the server has no TOP, or a message
// has no readable date, the message counts as inside. Plain code: the reader asks the server
// for the headers wanted and hands them back.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mail/arrival_window.h"

namespace plx {

class Pop3WindowPass {
 public:
  // `count`: STAT's; `ids`: the UIDL listing, ids[n - 1] for message n (empty when the server
  // has no UIDL; an empty id: none listed); `top`: TOP may be tried. `known` is the reader's
  // memory of this mailbox and must outlive the pass.
  Pop3WindowPass(std::int64_t count, std::vector<std::string> ids, bool top, KnownArrivals& known,
                 MailTime now, std::chrono::seconds window);

  // The server's number of the message whose headers (TOP n 0) are wanted; 0 when done.
  std::int64_t wanted() const { return wanted_; }
  // The headers of message wanted(); nothing when the server refused TOP, which is then not
  // tried again in this pass.
  void headers(std::optional<std::string_view> text);

  // Once done: the server's numbers of the messages presented, newest first.
  const std::vector<std::int64_t>& inside() const { return scan_.inside(); }

 private:
  void walk();
  const std::string* id_of(std::int64_t number) const;

  std::vector<std::string> ids_;
  bool top_;
  KnownArrivals& known_;
  WindowScan scan_;
  std::int64_t wanted_ = 0;
};

// A line of the UIDL listing, "3 AbC": the message number and its unique id; nothing when
// the line is not one.
std::optional<std::pair<std::int64_t, std::string>> parse_uidl_line(std::string_view line);

}  // namespace plx
