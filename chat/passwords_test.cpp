/*
 * Tests the order in which password sources are tried, and the two helpers behind them that read a
 * secret file and run a password command. The order test uses fake sources that record when the
 * command or the terminal is asked. The helper tests work with real files, permission bits and
 * child processes, and compare the messages a user would see.
 */
#include "chat/passwords.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "hostio/options.h"
#include "hostio/secret.h"

namespace plx::chat {
namespace {

using Words = std::vector<std::string>;

// Sources whose environment, command and terminal answer `env`, `command` and `typed`, and say
// which of them was asked.
struct Sources {
  // The command and terminal lambdas keep `this` to write into `asked`, so the Sources object must
  // outlive the PasswordSources it returns. The environment lambda records nothing; that it
  // answered shows in the password itself.
  PasswordSources make(std::string file, std::optional<std::string> env, Words command,
                       std::optional<std::string> typed) {
    return {std::move(file),
            "PARLIX_PASSWORD",
            std::move(command),
            "password: ",
            [env](const char*) { return env; },
            [this](const Words& w) {
              asked += "command;";
              return "from " + w[0];
            },
            [this, typed](const std::string&) {
              asked += "terminal;";
              return typed;
            }};
  }
  std::string asked;
};

TEST(Passwords, TheFileThenTheEnvironmentThenTheCommandThenTheTerminal) {
  char pattern[] = "/tmp/parlix-pw-XXXXXX";
  const std::string dir = mkdtemp(pattern);
  const std::string file = dir + "/pw";
  // The expected value below is "from file" without the line end, so this row also covers its
  // removal.
  std::ofstream(file) << "from file\n";
  ::chmod(file.c_str(), 0600);
  struct Case {
    const char* name;
    std::string file;
    std::optional<std::string> env;
    Words command;
    std::optional<std::string> typed;
    std::optional<std::string> password;
    const char* asked;
  };
  // Each row drops the source that won before it, so the next in order has to answer. An empty
  // `asked` proves that neither the command nor the terminal was reached; in the last row the
  // terminal is asked but has nothing to give.
  const Case kCases[] = {
      {"file", file, "env", {"helper"}, "typed", "from file", ""},
      {"environment", "", "env", {"helper"}, "typed", "env", ""},
      {"command", "", std::nullopt, {"helper"}, "typed", "from helper", "command;"},
      {"terminal", "", std::nullopt, {}, "typed", "typed", "terminal;"},
      {"none", "", std::nullopt, {}, std::nullopt, std::nullopt, "terminal;"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    Sources s;
    EXPECT_EQ(find_password(s.make(c.file, c.env, c.command, c.typed)), c.password);
    EXPECT_EQ(s.asked, c.asked);
  }
  std::filesystem::remove_all(dir);
}

TEST(Passwords, AFileOthersMayReadOrChangeIsRefusedWithTheHint) {
  char pattern[] = "/tmp/parlix-pw-XXXXXX";
  const std::string dir = mkdtemp(pattern);
  const std::string file = dir + "/pw";
  std::ofstream(file) << "secret\n";
  // One bit at a time: read for the group, read for others, write for the group, write for others.
  // Each alone must be enough to refuse the file.
  for (const mode_t mode : {0640, 0604, 0620, 0602}) {
    SCOPED_TRACE(mode);
    ::chmod(file.c_str(), mode);
    try {
      hostio::read_secret_file(file);
      ADD_FAILURE() << "read";
    } catch (const hostio::UsageError& e) {
      EXPECT_EQ(std::string(e.what()), "the password file " + file +
                                           " can be read or changed by others: make it yours "
                                           "alone with chmod 600 " +
                                           file);
    }
  }
  ::chmod(file.c_str(), 0400);
  // Mode 0400 lacks even the owner's write bit, yet the file is accepted: what counts is that
  // group and others have no access.
  EXPECT_EQ(hostio::read_secret_file(file), "secret");
  std::filesystem::remove_all(dir);
}

TEST(Passwords, ACommandPrintsThePasswordOrSaysWhyNot) {
  // The doubled backslashes leave \n for printf to expand, so the command prints two lines, of
  // which only the first is the password.
  EXPECT_EQ(hostio::secret_from_command({"printf", "s3cret\\nsecond line\\n"}), "s3cret");
  struct Case {
    Words command;
    const char* says;
  };
  // Three different ways to fail: a non-zero exit, a successful exit without output, and a program
  // that cannot be started.
  const Case kCases[] = {
      {{"false"}, "the password command failed with exit status 1"},
      {{"true"}, "the password command printed no password"},
      {{"/nonexistent/helper"}, "the password command could not start: "},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.says);
    try {
      hostio::secret_from_command(c.command);
      ADD_FAILURE() << "no failure";
    } catch (const hostio::UsageError& e) {
      // rfind with position 0 matches only at the start, so this checks a prefix; the start
      // failure goes on after the colon with a reason the test does not fix.
      EXPECT_EQ(std::string(e.what()).rfind(c.says, 0), 0u) << e.what();
    }
  }
  try {
    // The command would run for 10 seconds but gets 200 ms, so the time-out has to end the wait.
    hostio::secret_from_command({"sleep", "10"}, std::chrono::milliseconds(200));
    ADD_FAILURE() << "no time-out";
  } catch (const hostio::UsageError& e) {
    EXPECT_EQ(std::string(e.what()).rfind("the password command did not finish within", 0), 0u)
        << e.what();
  }
}

}  // namespace
}  // namespace plx::chat
