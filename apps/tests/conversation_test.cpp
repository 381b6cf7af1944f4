// Whole conversations between two parlix-chat processes through the parlix-maildrop program
// and real TCP: on loopback in a network namespace of the test's own, and across three
// namespaces on a private bridge (connector, waiter and mail drop each in its own, mail over
// TLS with the drop's certificate, each side advertising its own address by itself).
#include <gtest/gtest.h>

#include "apps/tests/bridged_namespaces.h"
#include "apps/tests/chat_fixture.h"
#include "apps/tests/process.h"
#include "testing/net/private_network.h"

namespace plx {
namespace {

using namespace std::chrono_literals;

// Adds nothing to the shared fixture, but gives these tests a suite name of their own.
struct ConversationTest : test::ChatFixture {};

TEST_F(ConversationTest, OnLoopbackThroughTheMailDrop) {
  if (!test::in_private_network()) return;
  add_user("ann", "ann-pw");
  add_user("bob", "bob-pw");
  // Declared before both chat programs and so destroyed after them: the mail drop is there for as
  // long as they run.
  test::Process drop(drop_command("127.0.0.1"));
  ASSERT_TRUE(drop.wait_for("POP3", 20s)) << drop.output();

  std::vector<std::string> bob_env = environment("bob");
  // The password goes through the environment because Bob's input is a pipe that carries his side
  // of the talk. Ann only sends mail and gives no SMTP user, so she has none.
  bob_env.push_back("PARLIX_PASSWORD=bob-pw");
  test::Process bob({PARLIX_CHAT, "wait", "--pop", "pop3://127.0.0.1:1110", "--user", "bob",
                     "--ca-file", certificate(), "--accept-from", "ann@localhost"},
                    bob_env);
  // Ann starts only after Bob's first check found the mailbox empty. Her invitation then has to be
  // picked up by a later check, as in a real wait.
  ASSERT_TRUE(bob.wait_for("no mail arrived in the last 15 min", 30s)) << bob.output();
  // Ann's --local-ip is the address that Bob's program names when it lets her in, and --from has
  // to match his --accept-from.
  test::Process ann(
      {PARLIX_CHAT, "call", "bob@localhost", "--from", "ann@localhost", "--smtp",
       "smtp://127.0.0.1:2525", "--ca-file", certificate(), "--local-ip", "127.0.0.1"},
      environment("ann"));
  converse(ann, bob);
  // A limit of 0s waits for nothing: the conversation is over, so the text must be in the output
  // already.
  EXPECT_TRUE(ann.wait_for("-- waitnig for response...", 0s)) << ann.output();
  EXPECT_TRUE(bob.wait_for(".. letting in ann@localhost, calling from 127.0.0.1", 0s))
      << bob.output();
}

TEST_F(ConversationTest, WithAPeerWhoseLinkIsOffBothTalkPlainAndAreWarned) {
  if (!test::in_private_network()) return;
  add_user("ann", "ann-pw");
  add_user("bob", "bob-pw");
  test::Process drop(drop_command("127.0.0.1"));
  ASSERT_TRUE(drop.wait_for("POP3", 20s)) << drop.output();

  std::vector<std::string> bob_env = environment("bob");
  bob_env.push_back("PARLIX_PASSWORD=bob-pw");
  // Only Bob turns the link off; Ann keeps her default, so it is her side that has to go along
  // with a plain connection. He passes --yes in place of naming the caller he accepts.
  test::Process bob({PARLIX_CHAT, "wait", "--pop", "pop3://127.0.0.1:1110", "--user", "bob",
                     "--ca-file", certificate(), "--link", "off", "--yes"},
                    bob_env);
  ASSERT_TRUE(bob.wait_for("no mail arrived in the last 15 min", 30s)) << bob.output();
  test::Process ann(
      {PARLIX_CHAT, "call", "bob@localhost", "--from", "ann@localhost", "--smtp",
       "smtp://127.0.0.1:2525", "--ca-file", certificate(), "--local-ip", "127.0.0.1"},
      environment("ann"));
  // The other two tests leave this last argument at its default.
  converse(ann, bob, false);
}

TEST_F(ConversationTest, AcrossNamespacesOnAPrivateBridgeWithMailOverTls) {
  // Comes first so that it is destroyed last, after the processes that run inside the namespaces.
  test::BridgedNamespaces net(3);
  if (!net.ready()) GTEST_SKIP() << "needs network namespaces (ip netns, as root)";
  // Indexes into the three namespaces made above, so each must stay below 3.
  const int kAnn = 0, kBob = 1, kDrop = 2;
  add_user("ann", "ann-pw");
  add_user("bob", "bob-pw");
  test::Process drop(net.in(kDrop, drop_command(net.address(kDrop))));
  ASSERT_TRUE(drop.wait_for("POP3", 20s)) << drop.output();
  const std::string server = net.address(kDrop);

  std::vector<std::string> bob_env = environment("bob");
  bob_env.push_back("PARLIX_PASSWORD=bob-pw");
  // Both sides ask for --link require, in contrast to the test before, where one side had it off.
  test::Process bob(net.in(kBob, {PARLIX_CHAT, "wait", "--pop", "pop3://" + server + ":1110",
                                  "--user", "bob", "--ca-file", certificate(), "--link", "require",
                                  "--accept-from", "ann@drop.test"}),
                    bob_env);
  ASSERT_TRUE(bob.wait_for("no mail arrived in the last 15 min", 30s)) << bob.output();
  test::Process ann(
      net.in(kAnn, {PARLIX_CHAT, "call", "bob@drop.test", "--from", "ann@drop.test", "--smtp",
                    "smtp://" + server + ":2525", "--ca-file", certificate(), "--link", "require"}),
      environment("ann"));
  converse(ann, bob);
  // Nothing was forced: the invitation carried the caller's own address on the bridge.
  EXPECT_TRUE(bob.wait_for(".. letting in ann@drop.test, calling from " + net.address(kAnn), 0s))
      << bob.output();
}

}  // namespace
}  // namespace plx
