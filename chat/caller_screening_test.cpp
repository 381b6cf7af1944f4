/*
 * Drives the screening with whole mail texts and checks three things: the verdicts, the lines
 * shown and the keys remembered. The fixture dates each invitation relative to a fixed start of
 * the wait and gives the screen a constant clock, so that the expected lines are exact. A verdict
 * stays -1 until its callback runs, which tells an open question from a refusal. The cases cover
 * known senders, age, a missing terminal, the user's answers, long names and messages that are no
 * invitations.
 */
#include "chat/caller_screening.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/invitation.h"
#include "platform/text.h"
#include "testing/maildrop/test_directory.h"

namespace plx::chat {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

struct CallerScreeningTest : ::testing::Test {
  // An invitation from `from` at `ip`, arrived `ago` before the wait began.
  String invitation(const std::string& from, const std::string& id, std::chrono::seconds ago,
                    const std::string& ip = "192.0.2.7") {
    // A negative `ago` lies after the start of the wait: -5s arrives five seconds into it.
    const std::string arrived = rfc5322_date(began - ago);
    return from_utf8("Received: from client ([192.0.2.7]) by drop; " + arrived +
                     "\r\nFrom: " + from + "\r\nMessage-ID: " + id + "\r\nSubject: x\r\n\r\n") +
           makeinvitation(from_utf8(ip));
  }
  // The verdicts given so far; -1 for one not given yet.
  void screen(CallerScreening& s, const String& message) {
    // The callback keeps the index, not a reference: the vector may move its elements before an
    // answer comes.
    const std::size_t i = verdicts.size();
    verdicts.push_back(-1);
    s.screen(read_invitation(message), [this, i](bool pass) { verdicts[i] = pass ? 1 : 0; });
  }
  // Empties the list as it returns it, so each check sees only the lines since the last one.
  std::vector<std::string> shown() { return std::exchange(lines, {}); }
  CallerScreening make(ScreeningRules rules) {
    // Replaces whatever start the rules held, so that invitation() and the screening count from
    // the same moment.
    rules.began = began;
    return CallerScreening(screen_, rules, answered);
  }

  // Members are built in this order: the store needs dir, and dir needs the temporary directory.
  maildrop::test::TestDirectory temporary;
  std::string dir = temporary.path();
  // Whole seconds, since a mail date carries no fractions and the arrival would otherwise be off
  // by up to one.
  MailTime began =
      std::chrono::time_point_cast<std::chrono::seconds>(std::chrono::system_clock::now());
  AnsweredInvitations answered{dir + "/state/answered"};
  std::vector<std::string> lines;
  Screen screen_{false, [] { return "T"; }, [this](std::string l) { lines.push_back(l); }};
  std::vector<int> verdicts;
};

TEST_F(CallerScreeningTest, AKnownSenderComesInOnceAndIsRememberedAcrossWaits) {
  // The case differs from that in the mail on purpose: addresses must match regardless of it.
  CallerScreening s = make({.known = {"Ann@Example.org"}});
  screen(s, invitation("Ann <ann@example.org>", "<1@x>", -5s));
  EXPECT_THAT(shown(), ElementsAre("T .. letting in Ann <ann@example.org>, calling from "
                                   "192.0.2.7 (a sender you accept)"));
  EXPECT_EQ(s.caller(), u"192.0.2.7");
  // The key is in the store by now, so this one is refused without a line.
  screen(s, invitation("Ann <ann@example.org>", "<1@x>", -5s));
  // A later wait reads what this one remembered.
  AnsweredInvitations later(dir + "/state/answered");
  EXPECT_TRUE(later.contains("<1@x>"));
  EXPECT_THAT(verdicts, ElementsAre(1, 0));
  EXPECT_THAT(shown(), ElementsAre());
}

TEST_F(CallerScreeningTest, OnlyFreshInvitationsCount) {
  struct Case {
    const char* name;
    std::chrono::minutes since;
    std::chrono::seconds ago;
    int verdict;
  };
  // With the slack of 5 s the limit is 5 s before the wait at --since 0, and 305 s at --since 5: 3
  // s and 240 s pass, 60 s and 360 s do not.
  const Case kCases[] = {
      {"arrived while waiting", 0min, -10s, 1}, {"within the clock's slack", 0min, 3s, 1},
      {"before the wait began", 0min, 60s, 0},  {"within --since", 5min, 4min, 1},
      {"before --since", 5min, 6min, 0},
  };
  int n = 0;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // With --yes nothing but the age can refuse an invitation here.
    CallerScreening s = make({.since = c.since, .yes = true});
    verdicts.clear();
    // The store is shared by the cases, so each needs a key of its own or it would be refused as
    // seen.
    screen(s, invitation("ann@example.org", "<" + std::to_string(++n) + "@x>", c.ago));
    EXPECT_THAT(verdicts, ElementsAre(c.verdict));
    if (c.verdict == 0) {
      EXPECT_THAT(shown(), ElementsAre(HasSubstr("is not acted on; --since MINUTES")));
      // Not remembered, so that a later wait with a longer --since can still take it.
      EXPECT_FALSE(answered.contains("<" + std::to_string(n) + "@x>"));
    }
    // Drops the line of a case that passed, which the next case would otherwise see.
    shown();
  }
}

TEST_F(CallerScreeningTest, WithoutATerminalAnUnknownCallerIsTurnedDownWithAHint) {
  CallerScreening s = make({.known = {"ann@example.org"}});
  // The address only begins with the known one, so a comparison by prefix would let it in.
  screen(s, invitation("Mallory <ann@example.org.evil>", "<m@x>", -1s));
  EXPECT_THAT(shown(), ElementsAre("T !! turned down an invitation from Mallory "
                                   "<ann@example.org.evil>, calling from 192.0.2.7: there is no "
                                   "terminal to ask you on",
                                   HasSubstr("--accept-from ADDRESS")));
  screen(s, invitation("Mallory <ann@example.org.evil>", "<m@x>", -1s));
  EXPECT_THAT(verdicts, ElementsAre(0, 0));
  EXPECT_THAT(shown(), ElementsAre()) << "said once";
  EXPECT_FALSE(answered.contains("<m@x>")) << "a later wait with --yes may take it";
}

TEST_F(CallerScreeningTest, OnATerminalTheUserDecides) {
  CallerScreening s = make({.can_ask = true});
  screen(s, invitation("\"Bob B\" <bob@example.org>", "<b@x>", -1s));
  EXPECT_TRUE(s.asking());
  EXPECT_THAT(shown(), ElementsAre("T ** invitation from Bob B <bob@example.org>, calling from "
                                   "192.0.2.7",
                                   HasSubstr("connect? [y/n]")));
  // The same invitation found again, and another one, while the question is open.
  screen(s, invitation("\"Bob B\" <bob@example.org>", "<b@x>", -1s));
  screen(s, invitation("carol@example.org", "<c@x>", -1s));
  // Neither yes nor no: the question stays open and only the hint is shown.
  s.answer("maybe");
  EXPECT_THAT(shown(), ElementsAre("T ** answer y to connect or n to turn the call down"));
  s.answer("n");
  EXPECT_FALSE(s.asking());
  // The first 0 is the answer "n"; the second was refused because it was being asked about, the
  // third because another question was open.
  EXPECT_THAT(verdicts, ElementsAre(0, 0, 0));
  EXPECT_THAT(shown(), ElementsAre(HasSubstr("turned down Bob B <bob@example.org>")));
  EXPECT_TRUE(answered.contains("<b@x>"));
  EXPECT_FALSE(answered.contains("<c@x>")) << "not asked about yet";

  // Carol was neither remembered nor noted, so with the first question closed she is now asked
  // about.
  screen(s, invitation("carol@example.org", "<c@x>", -1s, "198.51.100.1"));
  s.answer("y");
  EXPECT_THAT(verdicts, ElementsAre(0, 0, 0, 1));
  EXPECT_EQ(s.caller(), u"198.51.100.1");
}

TEST_F(CallerScreeningTest, ALongFromLineIsShownCut) {
  CallerScreening s = make({.can_ask = true});
  // The 200th byte is the first of a character of two: the cut comes before that character.
  screen(s, invitation(std::string(199, 'N') + "\xC3\xA9" + std::string(5000, 'x') + " <a@b>",
                       "<l@x>", -1s));
  const std::vector<std::string> lines = shown();
  ASSERT_FALSE(lines.empty());
  // Only the name is cut; the address and the caller's IP behind it must stay whole.
  EXPECT_EQ(lines[0],
            "T ** invitation from " + std::string(199, 'N') + "... <a@b>, calling from 192.0.2.7");
}

TEST_F(CallerScreeningTest, WhatIsNoInvitationNeverReachesTheControl) {
  // --yes would let in any invitation, so a 0 here means that none was recognised.
  CallerScreening s = make({.yes = true});
  // The first text has an address in stars but not the sentence of an invitation, the second the
  // sentence but no address.
  for (const char16_t* text : {u"Subject: hi\r\n\r\nsee *10.0.0.1* bold",
                               u"you have received a request to connect from nowhere"}) {
    screen(s, text);
  }
  EXPECT_THAT(verdicts, ElementsAre(0, 0));
}

}  // namespace
}  // namespace plx::chat
