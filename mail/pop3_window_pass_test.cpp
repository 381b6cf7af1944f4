/*
 * Runs whole passes over mailboxes held in memory and checks two things: which messages are
 * presented and whose headers were read to decide it. Mailbox::pass plays the part of the reader,
 * answering each wanted() from a map. A test that makes several passes keeps one KnownArrivals
 * across them, since what an earlier pass learned decides what a later one asks for.
 */
#include "mail/pop3_window_pass.h"

#include <map>

#include <gtest/gtest.h>

namespace plx {
namespace {

using namespace std::chrono;
using Numbers = std::vector<std::int64_t>;

const MailTime kNow = sys_days(2026y / December / 20) + hours(23);
constexpr seconds kWindow = minutes(15);

// Builds headers whose only date is `when` in UTC. The time fields are not padded, so message 1 of
// old_mailbox carries "20 Nov 2026 23:1:0 +0000".
std::string headers_at(MailTime when) {
  const auto day = floor<days>(when);
  const hh_mm_ss time{when - day};
  const year_month_day date{day};
  static const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                  "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  return "From: a@b.test\r\nDate: " + std::to_string(unsigned(date.day())) + " " +
         kMonths[unsigned(date.month()) - 1] + " " + std::to_string(int(date.year())) + " " +
         std::to_string(time.hours().count()) + ":" + std::to_string(time.minutes().count()) + ":" +
         std::to_string(time.seconds().count()) + " +0000\r\n";
}

// A POP3 mailbox as a pass sees it: message n's headers (absent: TOP refused) and its id.
struct Mailbox {
  // The size of the map serves as the count from STAT, so the keys must run from 1 without gaps.
  std::map<std::int64_t, std::optional<std::string>> headers;
  std::vector<std::string> ids;
  bool top = true;

  // Runs one pass; `asked` gets the messages whose headers it read.
  Numbers pass(KnownArrivals& known, MailTime now, seconds window, Numbers* asked) const {
    Pop3WindowPass pass(static_cast<std::int64_t>(headers.size()), ids, top, known, now, window);
    // Ends because each call of headers() moves the pass on to another message or to 0.
    while (const std::int64_t n = pass.wanted()) {
      asked->push_back(n);
      const auto& text = headers.at(n);
      pass.headers(text ? std::optional<std::string_view>(*text) : std::nullopt);
    }
    return pass.inside();
  }
};

Mailbox old_mailbox(std::int64_t count, bool with_ids) {
  Mailbox mailbox;
  for (std::int64_t n = 1; n <= count; ++n) {
    // Higher numbers are newer by a minute each, the order that a walk from the top relies on.
    mailbox.headers[n] = headers_at(kNow - days(30) + minutes(n));
    if (with_ids) mailbox.ids.push_back("id" + std::to_string(n));
  }
  return mailbox;
}

TEST(Pop3WindowPass, AThousandOldMessagesAndOneFreshInvitation) {
  for (bool with_ids : {false, true}) {
    SCOPED_TRACE(with_ids ? "with UIDL" : "without UIDL");
    Mailbox mailbox = old_mailbox(1000, with_ids);
    mailbox.headers[1001] = headers_at(kNow - seconds(30));
    if (with_ids) mailbox.ids.push_back("fresh");
    KnownArrivals known;
    Numbers asked;
    EXPECT_EQ(mailbox.pass(known, kNow, kWindow, &asked), (Numbers{1001}));
    // Message 1001 is 30 s old and inside; 1000 is about 29 days old, and the first message
    // outside ends the walk, so the other 999 are not read.
    EXPECT_EQ(asked, (Numbers{1001, 1000})) << "headers of two messages, no message body";

    // The next pass, a minute later: with ids nothing is read again.
    asked.clear();
    EXPECT_EQ(mailbox.pass(known, kNow + minutes(1), kWindow, &asked), (Numbers{1001}));
    // Without ids there is nothing to remember an arrival under, so the same two headers are read
    // again.
    EXPECT_EQ(asked, with_ids ? Numbers{} : (Numbers{1001, 1000}));

    // Twenty minutes on, the invitation is older than the window: it is not presented.
    asked.clear();
    EXPECT_EQ(mailbox.pass(known, kNow + minutes(20), kWindow, &asked), Numbers{});
  }
}

TEST(Pop3WindowPass, NewIdsArriveWhenFirstSeenWhateverTheirDateSays) {
  Mailbox mailbox = old_mailbox(3, true);
  KnownArrivals known;
  Numbers asked;
  // This pass makes the three ids known; only an id that turns up after it counts as new.
  EXPECT_EQ(mailbox.pass(known, kNow, kWindow, &asked), Numbers{});
  // A message that came with a sender's clock far behind, or was put back by the user.
  mailbox.headers[4] = headers_at(kNow - days(400));
  mailbox.ids.push_back("late");
  asked.clear();
  // "late" is first seen at kNow + 5 min and is inside despite its date 400 days back. The walk
  // then stops at message 3, whose arrival was remembered.
  EXPECT_EQ(mailbox.pass(known, kNow + minutes(5), kWindow, &asked), (Numbers{4}));
  EXPECT_EQ(asked, Numbers{});
  // 21 - 5 = 16 minutes since it was first seen, past the window of 15.
  EXPECT_EQ(mailbox.pass(known, kNow + minutes(21), kWindow, &asked), Numbers{})
      << "it ages out from when it was first seen";
}

TEST(Pop3WindowPass, WithoutTopOrADateAMessageCountsAsInside) {
  struct Case {
    const char* name;
    Mailbox mailbox;
    Numbers presented;
    Numbers asked;
  };
  Mailbox no_top = old_mailbox(3, false);
  no_top.top = false;
  Mailbox top_refused = old_mailbox(3, false);
  // The refusal at message 3 turns TOP off for the pass, so 2 and 1 count as inside without being
  // asked about.
  top_refused.headers[3] = std::nullopt;
  Mailbox no_date = old_mailbox(3, false);
  // A missing date, unlike a refusal, leaves TOP on: 3 is inside, then 2 is read, found old, and
  // ends the walk.
  no_date.headers[3] = "From: a@b.test\r\nSubject: hi\r\n";
  const Case kCases[] = {
      {"no TOP", no_top, {3, 2, 1}, {}},
      {"TOP refused: not tried again", top_refused, {3, 2, 1}, {3}},
      {"no readable date", no_date, {3}, {3, 2}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    KnownArrivals known;
    Numbers asked;
    EXPECT_EQ(c.mailbox.pass(known, kNow, kWindow, &asked), c.presented);
    EXPECT_EQ(asked, c.asked);
  }
}

TEST(Pop3WindowPass, AWindowOfZeroIsTheWholeMailbox) {
  const Mailbox mailbox = old_mailbox(3, true);
  KnownArrivals known;
  Numbers asked;
  EXPECT_EQ(mailbox.pass(known, kNow, seconds(0), &asked), (Numbers{3, 2, 1}));
  // No arrival matters when everything is inside, so no headers are asked for even though the ids
  // are new.
  EXPECT_EQ(asked, Numbers{});
}

TEST(Pop3WindowPass, ReadsUidlLines) {
  EXPECT_EQ(parse_uidl_line("3 AbC.1"), (std::pair<std::int64_t, std::string>{3, "AbC.1"}));
  // In turn: no number, no space, an empty id, no digits, a number below 1, a space within the id,
  // and a sign where a digit must stand.
  for (const char* bad : {"", "3", "3 ", "x AbC", "0 a", "3 a b", "-1 a"}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(parse_uidl_line(bad), std::nullopt);
  }
  EXPECT_EQ(parse_uidl_line("1 " + std::string(71, 'a')), std::nullopt);
}

}  // namespace
}  // namespace plx
