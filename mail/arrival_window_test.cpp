/*
 * Checks the scan, the memory of arrivals and the status text against fixed times, so neither a
 * server nor a running clock is needed. The helper scan() plays the reader's part: it answers each
 * wanted number from a map until the scan is done. Recording the numbers asked for shows where a
 * scan stopped, which the presented list alone cannot tell.
 */
#include "mail/arrival_window.h"

#include <map>

#include <gtest/gtest.h>

namespace plx {
namespace {

using namespace std::chrono;
using Numbers = std::vector<std::int64_t>;

const MailTime kNow = sys_days(2026y / December / 20) + hours(23);
constexpr seconds kWindow = minutes(15);

// Runs a scan over a mailbox whose message n arrived at `arrivals[n]` (absent: unknown), and
// returns what it presents; `asked` gets the numbers it asked for, in order.
Numbers scan(std::int64_t count, const std::map<std::int64_t, std::optional<MailTime>>& arrivals,
             seconds window, Numbers* asked = nullptr) {
  WindowScan scan(count, kNow, window);
  // Ends because each answer either lowers the wanted number by one or sets it to 0.
  while (scan.wanted() != 0) {
    if (asked) asked->push_back(scan.wanted());
    auto it = arrivals.find(scan.wanted());
    // A number absent from the map and one mapped to nullopt give the scan the same answer.
    scan.arrived(it == arrivals.end() ? std::nullopt : it->second);
  }
  return scan.inside();
}

TEST(WindowScan, PresentsTheRecentMessagesNewestFirstAndStopsAtTheFirstOlderOne) {
  struct Case {
    const char* name;
    std::int64_t count;
    std::map<std::int64_t, std::optional<MailTime>> arrivals;
    Numbers presented;
    Numbers asked;
  };
  // With kNow at 23:00 the window opens at 22:45. In "two recent of four", message 3 from 22:46 is
  // inside and message 2 from 22:44 ends the scan, so message 1 is never asked for and needs no
  // entry.
  const Case kCases[] = {
      {"empty mailbox", 0, {}, {}, {}},
      {"nothing recent", 3, {{3, kNow - hours(2)}}, {}, {3}},
      {"two recent of four",
       4,
       {{4, kNow - minutes(1)}, {3, kNow - minutes(14)}, {2, kNow - minutes(16)}},
       {4, 3},
       {4, 3, 2}},
      {"exactly at the edge counts", 2, {{2, kNow - kWindow}, {1, kNow - hours(1)}}, {2}, {2, 1}},
      {"unknown arrival counts as inside",
       3,
       {{3, kNow - minutes(1)}, {2, std::nullopt}, {1, kNow - hours(5)}},
       {3, 2},
       {3, 2, 1}},
      {"a date in the future counts as inside", 1, {{1, kNow + hours(3)}}, {1}, {1}},
      {"all recent walks to the oldest", 2, {{2, kNow}, {1, kNow}}, {2, 1}, {2, 1}},
      // The server's order is taken as the order of arrival: below the first older message
      // nothing is looked at, even a recent one.
      {"stops for good at an older one", 3, {{3, kNow - hours(1)}, {2, kNow}, {1, kNow}}, {}, {3}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    Numbers asked;
    EXPECT_EQ(scan(c.count, c.arrivals, kWindow, &asked), c.presented);
    EXPECT_EQ(asked, c.asked);
  }
}

TEST(WindowScan, AWindowOfZeroPresentsTheWholeMailboxWithoutAsking) {
  Numbers asked;
  // Message 3 is 100 hours old and still presented, since without a window no date is looked at.
  EXPECT_EQ(scan(3, {{3, kNow - hours(100)}}, seconds(0), &asked), (Numbers{3, 2, 1}));
  EXPECT_TRUE(asked.empty());
}

TEST(WindowScan, PresentsAtMostTheNewest32767) {
  const Numbers whole = scan(40000, {}, seconds(0));
  ASSERT_EQ(whole.size(), 32767u);
  EXPECT_EQ(whole.front(), 40000);
  // The last of 32767 numbers counted down from 40000 is 7234.
  EXPECT_EQ(whole.back(), 40000 - 32766);

  Numbers asked;
  // Here the cap alone ends the walk: each unknown arrival counts as inside, so no older message
  // stops it.
  const Numbers unknown = scan(40000, {}, kWindow, &asked);  // no dates at all
  EXPECT_EQ(unknown, whole);
  EXPECT_EQ(asked.size(), 32767u);
}

TEST(WindowScan, AThousandOldMessagesAndOneFreshInvitation) {
  std::map<std::int64_t, std::optional<MailTime>> arrivals;
  // Higher numbers arrive later, one minute apart. Message 1000 comes 1000 minutes after the
  // first, still more than 29 days before kNow, so it ends the scan after two questions.
  for (std::int64_t n = 1; n <= 1000; ++n) arrivals[n] = kNow - days(30) + minutes(n);
  arrivals[1001] = kNow - seconds(20);
  Numbers asked;
  EXPECT_EQ(scan(1001, arrivals, kWindow, &asked), (Numbers{1001}));
  EXPECT_EQ(asked, (Numbers{1001, 1000}));
}

TEST(KnownArrivals, IdsOfTheFirstListingMustBeReadAndNewOnesArriveWhenFirstSeen) {
  KnownArrivals known;
  known.listed({"a", "b"}, kNow);
  EXPECT_FALSE(known.arrival("a").known);
  known.read("a", kNow - hours(3));
  // Headers without a readable date still make the arrival known, which is why known and at are
  // checked separately below.
  known.read("b", std::nullopt);
  EXPECT_EQ(known.arrival("a").at, kNow - hours(3));
  EXPECT_TRUE(known.arrival("b").known);
  EXPECT_EQ(known.arrival("b").at, std::nullopt);

  known.listed({"a", "b", "c"}, kNow + minutes(1));
  EXPECT_TRUE(known.arrival("c").known);
  EXPECT_EQ(known.arrival("c").at, kNow + minutes(1));
  EXPECT_EQ(known.arrival("a").at, kNow - hours(3)) << "what was read stays known";

  // This listing drops a along with the arrival read for it, while c stays listed and keeps its
  // first-seen time.
  known.listed({"c"}, kNow + minutes(2));  // a and b deleted elsewhere
  known.listed({"a", "c"}, kNow + minutes(3));
  EXPECT_EQ(known.arrival("a").at, kNow + minutes(3)) << "a forgotten id that comes back is new";
  EXPECT_EQ(known.arrival("c").at, kNow + minutes(1));
  // An id that was never listed gets the default entry, not an error.
  EXPECT_FALSE(known.arrival("zzz").known);
}

TEST(PresentedText, SaysHowManyAndFromWhen) {
  struct Case {
    std::int64_t presented;
    seconds window;
    const char* text;
  };
  // Whole minutes are worded as min and other windows in seconds: 900 s gives 15 min, but 90 s
  // leaves 30 over and stays 90 s.
  const Case kCases[] = {
      {0, minutes(15), "pop.example.test: no messages from the last 15 min"},
      {1, minutes(15), "pop.example.test: 1 message from the last 15 min"},
      {3, seconds(90), "pop.example.test: 3 messages from the last 90 s"},
      {3, seconds(0), "pop.example.test: 3 messages"},
      {40000, seconds(0), "pop.example.test: 40000 messages; the newest 32767 are numbered"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(presented_text("pop.example.test", c.presented, c.window), c.text);
  }
}

}  // namespace
}  // namespace plx
