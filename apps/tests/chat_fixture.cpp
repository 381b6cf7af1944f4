/*
 * Keeps all that a chat test writes under one temporary directory: the drop's data in "drop", and
 * each user's settings and state under the user's name. A test adds its users, starts the drop and
 * the two chats from the command lines and environments built here, then hands both chats to
 * converse(), which runs them to their exit.
 */
#include "apps/tests/chat_fixture.h"

#include <unistd.h>

#include <filesystem>

namespace plx::test {
namespace {

using namespace std::chrono_literals;

// Sent each way; 4-byte characters included. Compared byte for byte on the other screen.
const std::string kAnnSays =
    "Gr\xC3\xBC\xC3\x9F"
    "e aus K\xC3\xB6ln \xF0\x9F\x91\x8B \xF0\x9D\x84\x9E\ttab";
const std::string kBobSays =
    "\xD0\x97\xD0\xB4\xD1\x80\xD0\xB0\xD0\xB2\xD1\x81\xD1\x82\xD0\xB2"
    "\xD1\x83\xD0\xB9 \xF0\x9F\x98\x80 \"quoted\" \\ back";

}  // namespace

ChatFixture::ChatFixture() {
  char pattern[] = "/tmp/parlix-conversation-XXXXXX";
  // mkdtemp writes the final name over the X's, so the pattern has to be a writable array, not a
  // string literal.
  dir = mkdtemp(pattern);
}

ChatFixture::~ChatFixture() {
  std::filesystem::remove_all(dir);
}

// A failed assertion returns from this method only; the calling test goes on.
void ChatFixture::add_user(const std::string& name, const std::string& password) {
  Process add({PARLIX_MAILDROP, "add-user", name, "--directory", dir + "/drop"});
  add.write(password + "\n");
  add.close_input();
  ASSERT_EQ(add.wait_exit(), 0) << add.output();
}

std::vector<std::string> ChatFixture::drop_command(const std::string& address) {
  return {PARLIX_MAILDROP, "--directory",  dir + "/drop", "--listen", address,
          "--smtp-port",   "2525",         "--pop3-port", "1110",     "--smtps-port",
          "off",           "--pop3s-port", "off"};
}

std::vector<std::string> ChatFixture::environment(const std::string& who) {
  return {"XDG_CONFIG_HOME=" + dir + "/" + who, "XDG_STATE_HOME=" + dir + "/" + who + "/state",
          "NO_COLOR=1"};
}

bool ChatFixture::shows_received(Process& p, const std::string& text) {
  for (const std::string& line : p.lines()) {
    // "HH:MM:SS " takes 9 characters, so the comparison starts at index 9. The size check keeps
    // substr from throwing on shorter lines.
    if (line.size() > 9 && line.substr(9) == "< " + text) return true;
  }
  return false;
}

// Both processes must still be running, and both have exited when this succeeds, so neither can be
// used for a second conversation.
void ChatFixture::converse(Process& ann, Process& bob, bool secure) {
  // Ann's connection depends on the mail's delivery and on Bob finding it, hence the long limit;
  // once she is connected, Bob should follow soon.
  ASSERT_TRUE(ann.wait_for("** connected", 120s)) << ann.output() << bob.output();
  ASSERT_TRUE(bob.wait_for("** connected", 30s)) << bob.output();
  const std::string link = secure ? "** secure link: TLS 1.3, key from the invitation"
                                  : "** plain link: the conversation is not encrypted";
  for (Process* p : {&ann, &bob}) {
    EXPECT_TRUE(p->wait_for(link, 10s)) << p->output();
    // parlix-chat warns of a plain link, once.
    if (!secure) {
      EXPECT_TRUE(p->wait_for("!! warning: anyone on the network path", 5s)) << p->output();
    }
  }
  ann.write(kAnnSays + "\n");
  ASSERT_TRUE(bob.wait_for("< " + kAnnSays, 20s)) << bob.output();
  // wait_for has made sure the text arrived; this also requires that the line holds nothing more,
  // such as a doubled or altered end.
  EXPECT_TRUE(shows_received(bob, kAnnSays)) << bob.output();
  bob.write(kBobSays + "\n");
  ASSERT_TRUE(ann.wait_for("< " + kBobSays, 20s)) << ann.output();
  EXPECT_TRUE(shows_received(ann, kBobSays)) << ann.output();
  ann.write("/quit\n");
  EXPECT_EQ(ann.wait_exit(30s), 0) << ann.output();
  EXPECT_TRUE(bob.wait_for("-- the other side closed the conversation", 30s)) << bob.output();
  EXPECT_EQ(bob.wait_exit(30s), 0) << bob.output();
  for (Process* p : {&ann, &bob}) {
    const std::string all = p->output();
    // The two sides must agree: with secure = true no "warning" may appear anywhere in the output,
    // with secure = false there must be one.
    EXPECT_EQ(all.find("warning") != std::string::npos, !secure) << all;
    EXPECT_EQ(all.find("parlix-link"), std::string::npos) << all;
  }
}

}  // namespace plx::test
