/*
 * Checks the mailbox table without a server: each test sets a message count, feeds fetch results
 * in and compares the ranges wanted and the unique ids presented. fill() plays the reader's part
 * by fetching until nothing is wanted. A fixed kNow makes the window's edge exact.
 */
#include "mail/imap_mailbox.h"

#include <gtest/gtest.h>

namespace plx {
namespace {

using namespace std::chrono;
using Range = ImapMailbox::Range;
using Uids = std::vector<std::uint32_t>;

const MailTime kNow = sys_days(2026y / December / 20) + hours(23);

// Fetches what the mailbox wants until it wants nothing, as a reader does; message n has
// unique id 100 + n and arrives at `arrival(n)`. Returns the ranges fetched.
template <typename Arrival>
std::vector<Range> fill(ImapMailbox& mailbox, Arrival arrival) {
  std::vector<Range> ranges;
  while (auto range = mailbox.wanted(kNow)) {
    ranges.push_back(*range);
    for (std::int64_t n = range->first; n <= range->last; ++n) {
      mailbox.fetched(n, static_cast<std::uint32_t>(100 + n), arrival(n));
    }
    // Stops a wanted() that never runs dry from hanging the test; the largest mailbox here needs
    // 512 ranges, well below this bound.
    if (ranges.size() > 1000) break;
  }
  return ranges;
}

TEST(ImapMailbox, AThousandOldMessagesAndOneFreshInvitationNeedOneSmallFetch) {
  ImapMailbox mailbox(minutes(15));
  mailbox.exists(1001);
  const auto ranges = fill(mailbox, [](std::int64_t n) -> std::optional<MailTime> {
    // Only message 1001 lies inside the 15 minutes; the others arrived about a month before.
    return n == 1001 ? kNow - seconds(5) : kNow - days(30) + minutes(n);
  });
  // One run of 64 covers 938..1001. The walk then meets message 1000, which is old, and ends
  // without asking for the 937 below.
  EXPECT_EQ(ranges, (std::vector<Range>{{1001 - ImapMailbox::kRun + 1, 1001}}));
  EXPECT_EQ(mailbox.present(kNow), (Uids{1101}));
  EXPECT_EQ(mailbox.present(kNow + minutes(20)), Uids{}) << "it ages out of the window";
}

TEST(ImapMailbox, NewMailOnTopIsFetchedAloneAndExpungesShiftTheNumbers) {
  ImapMailbox mailbox(minutes(15));
  mailbox.exists(3);
  fill(mailbox, [](std::int64_t) { return kNow - minutes(1); });
  EXPECT_EQ(mailbox.present(kNow), (Uids{103, 102, 101}));

  mailbox.exists(5);
  EXPECT_EQ(mailbox.wanted(kNow), (Range{4, 5}));
  mailbox.fetched(4, 204, kNow);
  mailbox.fetched(5, 205, kNow);
  // Message 2 leaves, so uids 103, 204 and 205 move down to numbers 2, 3 and 4.
  mailbox.expunged(2);  // uid 102
  EXPECT_EQ(mailbox.count(), 4);
  EXPECT_EQ(mailbox.wanted(kNow), std::nullopt);
  EXPECT_EQ(mailbox.present(kNow), (Uids{205, 204, 103, 101}));
  mailbox.expunged(9);  // nothing there: ignored
  EXPECT_EQ(mailbox.count(), 4);
}

TEST(ImapMailbox, MessagesAFetchLeftOutAreGoneAlsoWhenAnExpungeMovedThem) {
  ImapMailbox mailbox(minutes(15));
  mailbox.exists(5);
  const auto range = mailbox.wanted(kNow);
  ASSERT_EQ(range, (Range{1, 5}));
  mailbox.asking(*range);
  mailbox.fetched(5, 105, kNow);
  mailbox.fetched(4, 104, kNow);
  // The range asked for shrinks from 1..5 to 1..4, so answered() marks the new 1 and 2 as gone and
  // leaves 3 and 4, which hold uids 104 and 105.
  mailbox.expunged(1);  // while the fetch ran: 2 and 3, left out, are now 1 and 2
  mailbox.answered();
  EXPECT_EQ(mailbox.wanted(kNow), std::nullopt) << "left out: not asked for again";
  EXPECT_EQ(mailbox.present(kNow), (Uids{105, 104}));
  mailbox.exists(5);
  EXPECT_EQ(mailbox.wanted(kNow), (Range{5, 5})) << "only the new message";
  mailbox.expunged(1);  // the EXPUNGE of one that was left out
  EXPECT_EQ(mailbox.count(), 4);
  // The expunge moved the new message from 5 to 4.
  mailbox.fetched(4, 106, kNow);
  EXPECT_EQ(mailbox.present(kNow), (Uids{106, 105, 104}));
}

TEST(ImapMailbox, UnknownArrivalsCountAsInsideAndAWindowOfZeroTakesAll) {
  struct Case {
    const char* name;
    seconds window;
    std::int64_t count;
    std::optional<MailTime> arrival;  // of every message
    std::size_t presented;
    std::size_t fetches;
  };
  // 200 messages take runs of 64, 64, 64 and 8, hence four fetches. When all are old, the first
  // run already shows that the newest is outside, so one fetch settles it.
  const Case kCases[] = {
      {"no dates", minutes(15), 200, std::nullopt, 200, 4},
      {"window 0", seconds(0), 200, kNow - days(99), 200, 4},
      {"all old", minutes(15), 200, kNow - days(99), 0, 1},
      {"empty", minutes(15), 0, kNow, 0, 0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    ImapMailbox mailbox(c.window);
    mailbox.exists(c.count);
    const auto ranges = fill(mailbox, [&](std::int64_t) { return c.arrival; });
    EXPECT_EQ(ranges.size(), c.fetches);
    EXPECT_EQ(mailbox.present(kNow).size(), c.presented);
  }
}

TEST(ImapMailbox, PresentsAtMostTheNewest32767) {
  ImapMailbox mailbox(seconds(0));
  mailbox.exists(40000);
  const auto ranges = fill(mailbox, [](std::int64_t) { return std::nullopt; });
  // The lowest number fetched is 7234: 511 full runs cover 32704 messages, and the last run is cut
  // to the 63 still allowed.
  EXPECT_EQ(ranges.back().first, 40000 - 32766);
  const Uids uids = mailbox.present(kNow);
  ASSERT_EQ(uids.size(), 32767u);
  EXPECT_EQ(uids.front(), 40100u);
}

}  // namespace
}  // namespace plx
