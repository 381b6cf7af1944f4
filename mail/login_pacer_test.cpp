/*
 * Checks the pacing of logins on a clock moved by hand, so that minutes pass without waiting. The
 * fixture's pacer has an interval of 60 s, and its helpers open() and delay() stand for a session
 * to one default account. Tests feed the pacer a session's events and compare the resulting wait
 * or interval. The plain tests at the end cover the free functions for refusals, loopback names
 * and status texts.
 */
#include "mail/login_pacer.h"

#include <gtest/gtest.h>

#include "testing/manual_clock.h"

namespace plx {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

class LoginPacerTest : public ::testing::Test {
 protected:
  LoginPacer::Instant now() const { return milliseconds(clock_.now()); }
  milliseconds delay(const std::string& server = "pop.example.test:995",
                     const std::string& user = "ann") const {
    return pacer_.delay(server, user, now());
  }
  // Plays a session that reached a server which is not loopback. Both calls are made at the same
  // instant, so the wait counts from there.
  void open(const std::string& server = "pop.example.test:995", const std::string& user = "ann") {
    pacer_.opening(server, user, now());
    pacer_.connected(server, user, false);
  }

  testing::ManualClock clock_;
  LoginPacer pacer_{seconds(60)};
};

TEST_F(LoginPacerTest, SessionsToOneAccountOpenNoMoreOftenThanTheInterval) {
  EXPECT_EQ(delay(), milliseconds(0)) << "the first login waits for nothing";
  open();
  EXPECT_EQ(delay(), seconds(60));
  clock_.advance(4444);
  // 60000 - 4444 = 55556 ms are left.
  EXPECT_EQ(delay(), milliseconds(55556));
  EXPECT_EQ(delay("pop.example.test:995", "bob"), milliseconds(0)) << "another user";
  EXPECT_EQ(delay("imap.example.test:993", "ann"), milliseconds(0)) << "another server";
  EXPECT_EQ(delay("POP.Example.TEST:995", "ann"), milliseconds(55556)) << "host names of any case";
  clock_.advance(55556);
  EXPECT_EQ(delay(), milliseconds(0));
  // Far past the allowed time the wait must be 0, not a negative duration.
  clock_.advance(100000);
  EXPECT_EQ(delay(), milliseconds(0)) << "a late check waits for nothing";
}

TEST_F(LoginPacerTest, LoopbackServersAreNotPaced) {
  // Only the opening is reported, so the account's loopback flag is still false and the full
  // interval holds.
  pacer_.opening("localhost:1110", "ann", now());
  EXPECT_EQ(delay("localhost:1110"), seconds(60)) << "until the connection shows the address";
  pacer_.connected("localhost:1110", "ann", true);
  EXPECT_EQ(delay("localhost:1110"), milliseconds(0));
  EXPECT_EQ(pacer_.interval("localhost:1110", "ann"), milliseconds(0));
  // What a loopback server asks for itself still counts, from a second on.
  EXPECT_EQ(pacer_.refused("localhost:1110", "ann", "-ERR too many connections", false, ""),
            seconds(1));
  // The first refusal lifted the interval from 0 to the floor of 1 s; this one doubles it.
  EXPECT_EQ(pacer_.refused("localhost:1110", "ann", "-ERR too many connections", false, ""),
            seconds(2));
  EXPECT_EQ(delay("localhost:1110"), seconds(2));
}

TEST_F(LoginPacerTest, AnAnnouncedLoginDelayIsHonoured) {
  open();
  pacer_.announced("pop.example.test:995", "ann", seconds(900));
  EXPECT_EQ(delay(), seconds(900));
  // The later announcement replaces the 900 s, and of 10 s and 60 s the larger rules.
  pacer_.announced("pop.example.test:995", "ann", seconds(10));
  EXPECT_EQ(delay(), seconds(60)) << "never below the host's own interval";
}

TEST_F(LoginPacerTest, RefusalsThatLookLikeARateLimitStretchTheInterval) {
  open();
  EXPECT_EQ(
      pacer_.refused("pop.example.test:995", "ann", "-ERR [IN-USE] mailbox locked", true, "secret"),
      seconds(120));
  EXPECT_EQ(delay(), seconds(120));
  // Exactly the stretched interval passes, so the next session opens when it is first allowed. The
  // refusal that follows doubles 120 s, not the original 60 s.
  clock_.advance(120000);
  open();
  EXPECT_EQ(pacer_.refused("pop.example.test:995", "ann", "-ERR Too many logins", false, "secret"),
            seconds(240));
  EXPECT_EQ(
      pacer_.refused("pop.example.test:995", "ann", "-ERR [AUTH] wrong password", true, "secret"),
      std::nullopt)
      << "a password that never worked is simply refused";
  // The interval goes 480, 960, 1920 and then 3600 s, since 3840 is over kLongest; the remaining
  // rounds must leave it there.
  for (int i = 0; i < 20; ++i) {
    pacer_.refused("pop.example.test:995", "ann", "-ERR [LOGIN-DELAY] wait", true, "secret");
  }
  EXPECT_EQ(pacer_.interval("pop.example.test:995", "ann"), LoginPacer::kLongest);
  pacer_.logged_in("pop.example.test:995", "ann", "secret");
  EXPECT_EQ(pacer_.interval("pop.example.test:995", "ann"), LoginPacer::kLongest)
      << "a login that works does not undo what the server asked for";
}

TEST_F(LoginPacerTest, ALoginRefusedAfterItWorkedCountsAsABlock) {
  open();
  pacer_.logged_in("pop.example.test:995", "ann", "secret");
  clock_.advance(60000);
  open();
  // The reply has no sign of a rate limit. What stretches the interval from 60 to 120 s is that
  // this password logged in before.
  EXPECT_EQ(
      pacer_.refused("pop.example.test:995", "ann", "-ERR authentication failed", true, "secret"),
      seconds(120));
  EXPECT_EQ(
      pacer_.refused("pop.example.test:995", "ann", "-ERR authentication failed", true, "typo"),
      std::nullopt)
      << "another password than the one that worked";
  // The password is the one that worked, but at_login is false, so just the words of the reply
  // count.
  EXPECT_EQ(pacer_.refused("pop.example.test:995", "ann", "-ERR no such message", false, "secret"),
            std::nullopt)
      << "a refusal after the login";
}

TEST_F(LoginPacerTest, AnIntervalOfZeroPacesOnlyWhatServersAskFor) {
  // A pacer of its own, as the fixture's has an interval of 60 s.
  LoginPacer pacer{milliseconds(0)};
  pacer.opening("pop.example.test:995", "ann", now());
  EXPECT_EQ(pacer.delay("pop.example.test:995", "ann", now()), milliseconds(0));
  // With nothing set, announced or stretched, doubling would give 0; the floor makes it 1 s.
  pacer.refused("pop.example.test:995", "ann", "-ERR [IN-USE] locked", true, "");
  EXPECT_EQ(pacer.delay("pop.example.test:995", "ann", now()), seconds(1));
}

TEST(LooksLikeRateLimit, TellsRateLimitsFromOtherRefusals) {
  struct Case {
    const char* name;
    const char* reply;
    bool limit;
  };
  // The last entry has the words "in use" without a bracketed code, which must not count as a rate
  // limit.
  const Case kCases[] = {
      {"too many", "-ERR Too many connections from your IP", true},
      {"in-use", "-ERR [IN-USE] Mailbox is locked by another POP3 session", true},
      {"login-delay", "-ERR [login-delay] wait 15 minutes", true},
      {"imap inuse", "NO [INUSE] Mailbox in use", true},
      {"imap limit", "NO [LIMIT] Too many sessions", true},
      {"imap unavailable", "NO [UNAVAILABLE] Try later", true},
      {"bye", "BYE Too many connections", true},
      {"wrong password", "-ERR [AUTH] Authentication failed.", false},
      {"imap wrong password", "NO [AUTHENTICATIONFAILED] Authentication failed.", false},
      {"no code", "-ERR in use by someone", false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(looks_like_rate_limit(c.reply), c.limit);
  }
}

TEST(LoopbackName, KnowsLoopbackAsWritten) {
  for (const char* name : {"localhost", "LocalHost", "127.0.0.1", "127.1.2.3", "::1"}) {
    EXPECT_TRUE(loopback_name(name)) << name;
  }
  // "1127.0.0.1" contains "127." but does not start with it, and an empty name is not loopback
  // either.
  for (const char* name : {"pop.example.test", "10.0.0.1", "1127.0.0.1", "::2", ""}) {
    EXPECT_FALSE(loopback_name(name)) << name;
  }
}

TEST(PacingTexts, SayWhenAndHowOften) {
  // 51001 ms is one millisecond over 51 s and already counts as 52; the 300 ms below must not read
  // as 0 s.
  EXPECT_EQ(next_check_text("pop.example.test", milliseconds(51001)),
            "next check of pop.example.test in 52 s");
  EXPECT_EQ(next_check_text("pop.example.test", milliseconds(300)),
            "next check of pop.example.test in 1 s");
  EXPECT_EQ(stretched_text("pop.example.test: the server refused the login: -ERR [IN-USE] locked",
                           seconds(120)),
            "pop.example.test: the server refused the login: -ERR [IN-USE] locked; next checks at "
            "most every 120 s");
}

}  // namespace
}  // namespace plx
