// Whole conversations between two parlix-chat processes through the parlix-maildrop program
// and real TCP: on loopback in a network namespace of the test's own, and across three
// namespaces on a private bridge (connector, waiter and mail drop each in its own, mail over
// TLS with the drop's certificate, each side advertising its own address by itself).
#include <unistd.h>

#include <filesystem>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "apps/tests/bridged_namespaces.h"
#include "apps/tests/process.h"
#include "testing/net/private_network.h"

namespace plx {
namespace {

using namespace std::chrono_literals;

// Sent each way; 4-byte characters included. Compared byte for byte on the other screen.
const std::string kAnnSays =
    "Gr\xC3\xBC\xC3\x9F"
    "e aus K\xC3\xB6ln \xF0\x9F\x91\x8B \xF0\x9D\x84\x9E\ttab";
const std::string kBobSays =
    "\xD0\x97\xD0\xB4\xD1\x80\xD0\xB0\xD0\xB2\xD1\x81\xD1\x82\xD0\xB2"
    "\xD1\x83\xD0\xB9 \xF0\x9F\x98\x80 \"quoted\" \\ back";

struct ConversationTest : ::testing::Test {
  ConversationTest() {
    char pattern[] = "/tmp/parlix-conversation-XXXXXX";
    dir = mkdtemp(pattern);
  }
  ~ConversationTest() override { std::filesystem::remove_all(dir); }

  void add_user(const std::string& name, const std::string& password) {
    test::Process add({PARLIX_MAILDROP, "add-user", name, "--directory", dir + "/drop"});
    add.write(password + "\n");
    add.close_input();
    ASSERT_EQ(add.wait_exit(), 0) << add.output();
  }

  // The drop's command line, listening on `address`.
  std::vector<std::string> drop_command(const std::string& address) {
    return {PARLIX_MAILDROP, "--directory",  dir + "/drop", "--listen", address,
            "--smtp-port",   "2525",         "--pop3-port", "1110",     "--smtps-port",
            "off",           "--pop3s-port", "off"};
  }
  std::string certificate() const { return dir + "/drop/tls/cert.pem"; }

  std::vector<std::string> environment(const std::string& who) {
    return {"XDG_CONFIG_HOME=" + dir + "/" + who, "NO_COLOR=1"};
  }

  // The line of `p` that shows `text` received, exactly: "HH:MM:SS < text".
  static bool shows_received(test::Process& p, const std::string& text) {
    for (const std::string& line : p.lines()) {
      if (line.size() > 9 && line.substr(9) == "< " + text) return true;
    }
    return false;
  }

  // Both sides connect on a link of the kind expected, say their line, Ann leaves and Bob sees
  // her go.
  void converse(test::Process& ann, test::Process& bob, bool secure = true) {
    ASSERT_TRUE(ann.wait_for("** connected", 120s)) << ann.output() << bob.output();
    ASSERT_TRUE(bob.wait_for("** connected", 30s)) << bob.output();
    const std::string link = secure ? "** secure link: TLS 1.3, key from the invitation"
                                    : "** plain link: the conversation is not encrypted";
    for (test::Process* p : {&ann, &bob}) {
      EXPECT_TRUE(p->wait_for(link, 10s)) << p->output();
      // parlix-chat warns of a plain link, once.
      if (!secure) {
        EXPECT_TRUE(p->wait_for("!! warning: anyone on the network path", 5s)) << p->output();
      }
    }
    ann.write(kAnnSays + "\n");
    ASSERT_TRUE(bob.wait_for("< " + kAnnSays, 20s)) << bob.output();
    EXPECT_TRUE(shows_received(bob, kAnnSays)) << bob.output();
    bob.write(kBobSays + "\n");
    ASSERT_TRUE(ann.wait_for("< " + kBobSays, 20s)) << ann.output();
    EXPECT_TRUE(shows_received(ann, kBobSays)) << ann.output();
    ann.write("/quit\n");
    EXPECT_EQ(ann.wait_exit(30s), 0) << ann.output();
    EXPECT_TRUE(bob.wait_for("-- the other side closed the conversation", 30s)) << bob.output();
    EXPECT_EQ(bob.wait_exit(30s), 0) << bob.output();
    for (test::Process* p : {&ann, &bob}) {
      const std::string all = p->output();
      EXPECT_EQ(all.find("warning") != std::string::npos, !secure) << all;
      EXPECT_EQ(all.find("parlix-link"), std::string::npos) << all;
    }
  }

  std::string dir;
};

TEST_F(ConversationTest, OnLoopbackThroughTheMailDrop) {
  if (!test::in_private_network()) return;
  add_user("ann", "ann-pw");
  add_user("bob", "bob-pw");
  test::Process drop(drop_command("127.0.0.1"));
  ASSERT_TRUE(drop.wait_for("POP3", 20s)) << drop.output();

  std::vector<std::string> bob_env = environment("bob");
  bob_env.push_back("PARLIX_PASSWORD=bob-pw");
  test::Process bob({PARLIX_CHAT, "wait", "--pop", "pop3://127.0.0.1:1110", "--user", "bob",
                     "--ca-file", certificate()},
                    bob_env);
  ASSERT_TRUE(bob.wait_for("the mailbox is empty", 30s)) << bob.output();
  test::Process ann(
      {PARLIX_CHAT, "call", "bob@localhost", "--from", "ann@localhost", "--smtp",
       "smtp://127.0.0.1:2525", "--ca-file", certificate(), "--local-ip", "127.0.0.1"},
      environment("ann"));
  converse(ann, bob);
  EXPECT_TRUE(ann.wait_for("-- waitnig for response...", 0s)) << ann.output();
  EXPECT_TRUE(bob.wait_for("an invitation from 127.0.0.1", 0s)) << bob.output();
}

TEST_F(ConversationTest, WithAPeerWhoseLinkIsOffBothTalkPlainAndAreWarned) {
  if (!test::in_private_network()) return;
  add_user("ann", "ann-pw");
  add_user("bob", "bob-pw");
  test::Process drop(drop_command("127.0.0.1"));
  ASSERT_TRUE(drop.wait_for("POP3", 20s)) << drop.output();

  std::vector<std::string> bob_env = environment("bob");
  bob_env.push_back("PARLIX_PASSWORD=bob-pw");
  test::Process bob({PARLIX_CHAT, "wait", "--pop", "pop3://127.0.0.1:1110", "--user", "bob",
                     "--ca-file", certificate(), "--link", "off"},
                    bob_env);
  ASSERT_TRUE(bob.wait_for("the mailbox is empty", 30s)) << bob.output();
  test::Process ann(
      {PARLIX_CHAT, "call", "bob@localhost", "--from", "ann@localhost", "--smtp",
       "smtp://127.0.0.1:2525", "--ca-file", certificate(), "--local-ip", "127.0.0.1"},
      environment("ann"));
  converse(ann, bob, false);
}

TEST_F(ConversationTest, AcrossNamespacesOnAPrivateBridgeWithMailOverTls) {
  test::BridgedNamespaces net(3);
  if (!net.ready()) GTEST_SKIP() << "needs network namespaces (ip netns, as root)";
  const int kAnn = 0, kBob = 1, kDrop = 2;
  add_user("ann", "ann-pw");
  add_user("bob", "bob-pw");
  test::Process drop(net.in(kDrop, drop_command(net.address(kDrop))));
  ASSERT_TRUE(drop.wait_for("POP3", 20s)) << drop.output();
  const std::string server = net.address(kDrop);

  std::vector<std::string> bob_env = environment("bob");
  bob_env.push_back("PARLIX_PASSWORD=bob-pw");
  test::Process bob(
      net.in(kBob, {PARLIX_CHAT, "wait", "--pop", "pop3://" + server + ":1110", "--user", "bob",
                    "--ca-file", certificate(), "--link", "require"}),
      bob_env);
  ASSERT_TRUE(bob.wait_for("the mailbox is empty", 30s)) << bob.output();
  test::Process ann(
      net.in(kAnn, {PARLIX_CHAT, "call", "bob@drop.test", "--from", "ann@drop.test", "--smtp",
                    "smtp://" + server + ":2525", "--ca-file", certificate(), "--link", "require"}),
      environment("ann"));
  converse(ann, bob);
  // Nothing was forced: the invitation carried the caller's own address on the bridge.
  EXPECT_TRUE(bob.wait_for("an invitation from " + net.address(kAnn), 0s)) << bob.output();
}

}  // namespace
}  // namespace plx
