// parlix-chat on a real terminal: run in a pane of tmux and read from the emulator's screen.
// The line being typed stays whole at the bottom while lines arrive above it, a line entered
// is shown once and sent once, and the terminal gets its mode back on every way out.
#include <csignal>
#include <sstream>

#include <gtest/gtest.h>

#include "apps/tests/chat_fixture.h"
#include "apps/tests/process.h"
#include "apps/tests/terminal_pane.h"
#include "testing/net/private_network.h"

namespace plx {
namespace {

using namespace std::chrono_literals;

struct ChatScreenTest : test::ChatFixture {
  // Bob's environment in the pane: his password given, no key bindings of the user's.
  std::vector<std::string> pane_environment() {
    std::vector<std::string> env = environment("bob");
    env.insert(env.end(), {"PARLIX_PASSWORD=bob-pw", "INPUTRC=/dev/null"});
    return env;
  }
  // Bob waits for a call, with the drop's certificate when there is a drop.
  std::vector<std::string> bob_waits(bool drop = true) {
    std::vector<std::string> argv = {PARLIX_CHAT, "wait", "--pop",         "pop3://127.0.0.1:1110",
                                     "--user",    "bob",  "--accept-from", "ann@localhost"};
    if (drop) argv.insert(argv.end(), {"--ca-file", certificate()});
    return argv;
  }
};

// Whether the screen row is "HH:MM:SS " and then `text`.
bool stamped(const std::string& row, const std::string& text) {
  if (row.size() < 9 || row.substr(9) != text) return false;
  for (std::size_t i = 0; i < 9; ++i) {
    const char want = i == 8 ? ' ' : i % 3 == 2 ? ':' : '0';
    if (want == '0' ? row[i] < '0' || row[i] > '9' : row[i] != want) return false;
  }
  return true;
}

int rows_containing(const std::vector<std::string>& rows, const std::string& text) {
  int n = 0;
  for (const std::string& row : rows) n += row.find(text) != std::string::npos ? 1 : 0;
  return n;
}

// Whether `stty -a` tells of a terminal that echoes and reads whole lines, as a shell left it.
bool cooked(const std::string& mode) {
  std::istringstream words(mode);
  bool icanon = false, echo = false;
  for (std::string w; words >> w;) {
    icanon = icanon || w == "icanon";
    echo = echo || w == "echo";
  }
  return icanon && echo;
}

TEST_F(ChatScreenTest, TheLineBeingTypedStaysWholeWhileALineArrivesAndIsShownAndSentOnce) {
  if (!test::in_private_network()) return;
  if (!test::TerminalPane::available()) GTEST_SKIP() << "needs tmux";
  add_user("ann", "ann-pw");
  add_user("bob", "bob-pw");
  test::Process drop(drop_command("127.0.0.1"));
  ASSERT_TRUE(drop.wait_for("POP3", 20s)) << drop.output();
  test::TerminalPane bob(dir, bob_waits(), pane_environment());
  ASSERT_TRUE(bob.wait_for("no mail arrived in the last")) << bob.shown();
  test::Process ann(
      {PARLIX_CHAT, "call", "bob@localhost", "--from", "ann@localhost", "--smtp",
       "smtp://127.0.0.1:2525", "--ca-file", certificate(), "--local-ip", "127.0.0.1"},
      environment("ann"));
  ASSERT_TRUE(ann.wait_for("** connected", 120s)) << ann.output() << bob.shown();
  ASSERT_TRUE(bob.wait_for("** connected")) << bob.shown();

  bob.type("I am typing a long senten");
  ASSERT_TRUE(bob.wait_for("> I am typing a long senten")) << bob.shown();
  ann.write("interrupting you\n");
  ASSERT_TRUE(bob.wait_for("< interrupting you", 20s)) << bob.shown();
  std::vector<std::string> rows = bob.screen();
  ASSERT_GE(rows.size(), 2u);
  EXPECT_TRUE(stamped(rows[rows.size() - 2], "< interrupting you")) << bob.shown();
  EXPECT_EQ(rows.back(), "> I am typing a long senten") << bob.shown();

  bob.type("ce");
  bob.press("Enter");
  ASSERT_TRUE(ann.wait_for("< I am typing a long sentence", 20s)) << ann.output();
  ASSERT_TRUE(bob.wait_for("> I am typing a long sentence")) << bob.shown();
  rows = bob.screen();
  EXPECT_EQ(rows_containing(rows, "I am typing"), 1) << bob.shown();
  ASSERT_GE(rows.size(), 2u);
  EXPECT_TRUE(stamped(rows[rows.size() - 2], "> I am typing a long sentence")) << bob.shown();
  EXPECT_EQ(rows.back(), ">") << bob.shown();

  // Ctrl-D on the empty line ends Bob's side; Ann sees him go.
  bob.press("C-d");
  EXPECT_EQ(bob.wait_exit(), 0) << bob.shown();
  EXPECT_TRUE(cooked(bob.mode_after())) << bob.mode_after();
  EXPECT_TRUE(ann.wait_for("-- the other side closed the conversation", 30s)) << ann.output();
  EXPECT_EQ(ann.wait_exit(30s), 0) << ann.output();
  int sent = 0;
  for (const std::string& line : ann.lines())
    sent += stamped(line, "< I am typing a long sentence");
  EXPECT_EQ(sent, 1) << ann.output();
}

TEST_F(ChatScreenTest, EveryWayOutGivesTheTerminalBackAsTheShellLeftIt) {
  if (!test::in_private_network()) return;
  if (!test::TerminalPane::available()) GTEST_SKIP() << "needs tmux";
  struct Case {
    const char* name;
    std::vector<std::string> keys;  // after "half typed" (tmux key names)
    int signal;                     // sent after the keys, unless 0
    int exit_code;
  };
  const Case cases[] = {
      {"Ctrl-C", {"C-c"}, 0, 130},
      {"SIGTERM", {}, SIGTERM, 143},
      // The program dies by it, after it gave the terminal back; the shell says 128 + 1.
      {"SIGHUP", {}, SIGHUP, 129},
      {"Ctrl-D on the line emptied", {"C-u", "C-d"}, 0, 0},
  };
  int run = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // No mail server: the waiter keeps telling of its failed checks while the line is typed.
    test::TerminalPane bob(dir + "/" + std::to_string(run++), bob_waits(false), pane_environment());
    ASSERT_TRUE(bob.wait_for("checking the mailbox")) << bob.shown();
    bob.type("half typed");
    ASSERT_TRUE(bob.wait_for("> half typed")) << bob.shown();
    for (const std::string& key : c.keys) bob.press(key);
    if (c.signal != 0) bob.signal(c.signal);
    EXPECT_EQ(bob.wait_exit(), c.exit_code) << bob.shown();
    EXPECT_TRUE(cooked(bob.mode_after())) << bob.mode_after();
  }
}

}  // namespace
}  // namespace plx
