/*
 * Runs real child processes, mostly small shell scripts, and checks both the blocking call that
 * fills in an outcome and the class that hands one over through an asio loop. The blocking tests
 * compare token and failure text, or measure how a deadline ends a run. The loop tests start a
 * run, turn the loop and look at which handlers were called. Scripts report their process ids
 * through files in a temporary directory made anew for each test, and the helpers poll those files
 * and the process table, so killing is checked from outside.
 */
#include "mail/token_command.h"

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testing/net/test_loop.h"

namespace plx {
namespace {

using namespace std::chrono_literals;

// A helper written as a shell script: the command itself runs without a shell, this one is a
// program like any other.
std::vector<std::string> script(const std::string& text) {
  // The text goes to sh as one argument, so quotes, redirections and `$$` in it are the script's
  // own.
  return {"/bin/sh", "-c", text};
}

class TokenCommandTest : public ::testing::Test {
 protected:
  TokenCommandTest() {
    // An array and not a pointer to a literal, since mkdtemp writes the final name over the X
    // characters.
    char pattern[] = "/tmp/parlix-token-XXXXXX";
    dir_ = mkdtemp(pattern);
  }
  ~TokenCommandTest() override { std::filesystem::remove_all(dir_); }

  // The process id a script wrote to `name`, once it is there.
  pid_t pid_in(const std::string& name) {
    // 500 tries 10 ms apart give a script about five seconds to write its id. A missing or still
    // empty file fails the extraction and is tried again; 0 means it never came.
    for (int i = 0; i < 500; ++i) {
      std::ifstream in(dir_ + "/" + name);
      pid_t pid = 0;
      if (in >> pid) return pid;
      usleep(10'000);
    }
    return 0;
  }
  // Whether `pid` is gone (or a zombie that nobody of ours waits for).
  static bool gone(pid_t pid) {
    // Signal 0 delivers nothing and only asks whether the process can be signalled. A zombie still
    // answers it, so the state letter after the closing parenthesis in /proc is looked at as well.
    for (int i = 0; i < 500; ++i) {
      if (::kill(pid, 0) != 0) return true;
      std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
      std::string line;
      std::getline(stat, line);
      if (line.find(") Z ") != std::string::npos) return true;
      usleep(10'000);
    }
    return false;
  }

  std::string dir_;
};

TEST_F(TokenCommandTest, TheFirstLineIsTheTokenAndEveryFailureSaysWhat) {
  struct Case {
    const char* name;
    std::vector<std::string> command;
    std::string token;
    std::string failure;
  };
  // The two size cases sit on either side of the limit: 16383 letters and the line end make
  // exactly 16384 bytes and pass, 16385 bytes without a line end fail. Where a script prints a
  // token and then exits with 3, the token expected is empty: a failed run yields none.
  const Case cases[] = {
      {"a token", script("echo ya29.tok"), "ya29.tok", ""},
      {"its first line only, a CR of its end dropped", script("printf 'tok1\\r\\nsecond\\n'"),
       "tok1", ""},
      {"no line end", script("printf tok2"), "tok2", ""},
      // What is in the token is the dialogue's to judge.
      {"a CR inside stays", script("printf 'a\\rb\\n'"), "a\rb", ""},
      {"standard input is empty", script("read x; echo \"got${x}\""), "got", ""},
      {"a program found on PATH, no shell",
       {"printf", "%s\\n", "tok;$HOME|`x`"},
       "tok;$HOME|`x`",
       ""},
      {"nothing printed", script("true"), "", "the token command printed no token"},
      {"an empty first line", script("printf '\\ntok\\n'"), "",
       "the token command printed no token"},
      {"a failure", script("echo tok; exit 3"), "", "the token command failed with exit status 3"},
      {"killed", script("kill -9 $$"), "", "the token command was ended by signal 9"},
      {"too much", script("head -c 16385 /dev/zero | tr '\\0' a"), "",
       "the token command printed more than 16384 bytes"},
      {"just enough", script("head -c 16383 /dev/zero | tr '\\0' a; echo"), std::string(16383, 'a'),
       ""},
      {"no such program",
       {"/nonexistent/parlix-token-helper"},
       "",
       "the token command could not start: No such file or directory"},
      {"none", {}, "", "no token command is set"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TokenOutcome outcome;
    run_token_command(c.command, 10s, -1, outcome);
    EXPECT_EQ(outcome.token, c.token);
    EXPECT_EQ(outcome.failure, c.failure);
  }
}

TEST_F(TokenCommandTest, ACommandThatHangsIsKilledWithWhatItStarted) {
  // `exec` lets sleep take over the shell's process, so `$$` names the sleep itself. The last case
  // writes `$!` instead, the id of a background child, and so shows that killing the direct child
  // alone is not enough.
  struct Case {
    const char* name;
    std::string text;
  };
  // Each writes the id of a process that would outlive the run if it were not killed.
  const Case cases[] = {
      {"prints nothing", "echo $$ >" + dir_ + "/a; exec sleep 30"},
      {"has printed its token but does not end",
       "echo $$ >" + dir_ + "/b; echo tok; exec sleep 30"},
      {"closed its output but does not end", "echo $$ >" + dir_ + "/c; exec >&-; exec sleep 30"},
      {"left a child holding the output",
       "sleep 30 & echo $! >" + dir_ + "/d; echo tok; exec sleep 30"},
  };
  // The cases write to files a, b, c and d in this order, so the letter has to move on once per
  // case.
  char name = 'a';
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto start = std::chrono::steady_clock::now();
    TokenOutcome outcome;
    run_token_command(script(c.text), 300ms, -1, outcome);
    // The scripts sleep for 30 s, so returning within 5 s shows that the deadline ended the run
    // and not the script.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    // Empty even for the scripts that had printed `tok` by then: a run that times out gives no
    // token.
    EXPECT_EQ(outcome.token, "");
    EXPECT_EQ(outcome.failure, "the token command did not finish within 300 ms");
    const pid_t pid = pid_in(std::string(1, name++));
    ASSERT_NE(pid, 0);
    EXPECT_TRUE(gone(pid));
  }
}

TEST_F(TokenCommandTest, HandsTheOutcomeOverOnTheLoopNeverInsideTheCall) {
  asio::io_context io;
  TokenCommand command(io);
  std::vector<std::string> heard;
  command.run(script("echo tok1"), 10s, [&](TokenOutcome& o) { heard.push_back(o.token); });
  EXPECT_TRUE(command.running());
  // One run at a time: a second start while one runs is ignored.
  command.run(script("echo tok2"), 10s, [&](TokenOutcome& o) { heard.push_back(o.token); });
  // The loop has not been turned yet, so a handler heard here could only have been called from
  // inside run().
  EXPECT_TRUE(heard.empty());
  ASSERT_TRUE(test::run_until(
      io, [&] { return !heard.empty(); }, 10s));
  // Turned a little longer, so that an outcome of the ignored second start would have time to show
  // up.
  test::run_for(io, 100ms);
  EXPECT_EQ(heard, std::vector<std::string>{"tok1"});
  EXPECT_FALSE(command.running());
  // The next run may start from inside the handler of the last.
  command.run(script("exit 1"), 10s, [&](TokenOutcome& o) {
    heard.push_back(o.failure);
    command.run(script("echo tok3"), 10s,
                [&](TokenOutcome& again) { heard.push_back(again.token); });
  });
  // Three entries: tok1 from before, the failure text, and tok3 from the run started inside the
  // handler.
  ASSERT_TRUE(test::run_until(
      io, [&] { return heard.size() == 3; }, 10s));
  EXPECT_EQ(heard[1], "the token command failed with exit status 1");
  EXPECT_EQ(heard[2], "tok3");
}

TEST_F(TokenCommandTest, EndingARunKillsItsProcessesAtOnceAndDropsItsOutcome) {
  asio::io_context io;
  bool called = false;
  for (const bool destroy : {false, true}) {
    SCOPED_TRACE(destroy ? "destroyed" : "cancelled");
    // A file of its own for each round; otherwise the second round could read the id left by the
    // first.
    const std::string file = destroy ? "destroyed" : "cancelled";
    auto command = std::make_unique<TokenCommand>(io);
    command->run(script("echo $$ >" + dir_ + "/" + file + "; exec sleep 30"), 60s,
                 [&](TokenOutcome&) { called = true; });
    // Waits without turning the loop, so the process has to start from run() itself.
    const pid_t pid = pid_in(file);
    ASSERT_NE(pid, 0);
    // Both the 60 s limit and the 30 s sleep lie far beyond the 5 s allowed below, so only the
    // cancel or the destructor can have ended the process.
    const auto start = std::chrono::steady_clock::now();
    if (destroy) {
      command.reset();
    } else {
      command->cancel();
      EXPECT_FALSE(command->running());
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    EXPECT_TRUE(gone(pid));
    // Gives an outcome that was queued in spite of the ending the chance to reach the handler.
    test::run_for(io, 100ms);
    EXPECT_FALSE(called);
  }
}

TEST_F(TokenCommandTest, ADestroyedOwnerIsNotCalledBackWhenTheRunHadEnded) {
  asio::io_context io;
  bool called = false;
  auto command = std::make_unique<TokenCommand>(io);
  command->run(script("echo tok"), 10s, [&](TokenOutcome&) { called = true; });
  usleep(300'000);  // the run ends and posts its outcome, which waits on the loop
  command.reset();
  test::run_for(io, 100ms);
  EXPECT_FALSE(called);
}

}  // namespace
}  // namespace plx
