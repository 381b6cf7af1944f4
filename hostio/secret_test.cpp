/*
 * Runs the password prompt on a pseudo-terminal, with the test at the keyboard end. The prompt
 * blocks, so it runs in a thread, or in a child process where a signal is to end it. Each test
 * waits for the prompt text before typing, then checks the terminal's mode and leftover input once
 * the prompt is over.
 */
#include "hostio/secret.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "hostio/options.h"

namespace plx::hostio {
namespace {

// A pseudo-terminal: the prompt runs on `terminal`, the test types and reads on `keyboard`.
struct Pty {
  Pty() {
    keyboard = posix_openpt(O_RDWR | O_NOCTTY);
    EXPECT_GE(keyboard, 0);
    EXPECT_EQ(grantpt(keyboard), 0);
    EXPECT_EQ(unlockpt(keyboard), 0);
    // The terminal end can be opened only after grantpt and unlockpt; O_NOCTTY keeps it from
    // becoming the test's controlling terminal.
    terminal = open(ptsname(keyboard), O_RDWR | O_NOCTTY);
    EXPECT_GE(terminal, 0);
  }
  ~Pty() {
    close(terminal);
    close(keyboard);
  }

  // Reads what the terminal shows until it holds `text`, for 10 s at most.
  bool wait_for(const std::string& text) {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (shown.find(text) == std::string::npos && std::chrono::steady_clock::now() < limit) {
      pollfd fd{keyboard, POLLIN, 0};
      // Waits in steps of 100 ms, so that the limit is checked even when nothing is shown.
      if (poll(&fd, 1, 100) <= 0) continue;
      char buffer[256];
      const ssize_t n = read(keyboard, buffer, sizeof buffer);
      if (n > 0) shown.append(buffer, static_cast<std::size_t>(n));
    }
    return shown.find(text) != std::string::npos;
  }
  void type(const std::string& keys) {
    ASSERT_EQ(write(keyboard, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
  }
  bool echoes() const {
    termios mode{};
    EXPECT_EQ(tcgetattr(terminal, &mode), 0);
    return (mode.c_lflag & ECHO) != 0;
  }
  // Whether anything typed waits on the terminal to be read.
  bool input_waiting() const {
    pollfd fd{terminal, POLLIN, 0};
    return poll(&fd, 1, 0) > 0;
  }

  int keyboard = -1;
  int terminal = -1;
  // Gathers over all calls of wait_for, so a text that was already read is found at once.
  std::string shown;
};

TEST(PromptSecret, AsksWithoutEchoAndRestoresTheTerminal) {
  Pty pty;
  std::optional<std::string> answer;
  std::thread prompt([&] { answer = prompt_secret_on(pty.terminal, "password: "); });
  // The prompt is written after echo is off and earlier input is flushed; keys typed sooner could
  // be dropped.
  ASSERT_TRUE(pty.wait_for("password: "));
  EXPECT_FALSE(pty.echoes());
  pty.type("s3cret\n");
  prompt.join();
  EXPECT_EQ(answer, "s3cret");
  EXPECT_TRUE(pty.echoes());
  // Echo is off but ECHONL still shows the line end, so this reads up to it before looking for the
  // secret.
  pty.wait_for("\n");
  EXPECT_EQ(pty.shown.find("s3cret"), std::string::npos) << pty.shown;
}

TEST(PromptSecret, ALineTooLongIsRefusedAndNothingOfItStaysTyped) {
  Pty pty;
  bool refused = false;
  std::thread prompt([&] {
    try {
      prompt_secret_on(pty.terminal, "password: ");
    } catch (const UsageError&) {
      refused = true;
    }
  });
  ASSERT_TRUE(pty.wait_for("password: "));
  // 1525 bytes with the line end. Reads take at most 256, so the limit of 1024 is passed at 1280,
  // and the remaining 245 are left for the flush to drop.
  pty.type(std::string(kMaxPromptedSecret + 500, 'x') + "\n");
  prompt.join();
  EXPECT_TRUE(refused);
  EXPECT_TRUE(pty.echoes());
  EXPECT_FALSE(pty.input_waiting()) << "the rest would reach the shell as a command";
}

TEST(PromptSecret, ASignalDuringThePromptRestoresTheTerminalThenEndsTheProgram) {
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(strsignal(signal));
    Pty pty;
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      try {
        // The handlers are in place before the prompt appears. The signal is noted, the terminal
        // restored, and the signal raised again under its old action.
        prompt_secret_on(pty.terminal, "password: ");
      } catch (...) {
      }
      _exit(0);  // not reached: the signal ends the program
    }
    ASSERT_TRUE(pty.wait_for("password: "));
    EXPECT_FALSE(pty.echoes());
    pty.type("half a pass");  // no line end yet
    kill(child, signal);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // An exit with status 0 would mean that the prompt had swallowed the signal.
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << status;
    // The parent holds its own descriptors, so it can still read the mode after the child has
    // ended.
    EXPECT_TRUE(pty.echoes());
    EXPECT_FALSE(pty.input_waiting()) << "what was typed would reach the shell";
  }
}

}  // namespace
}  // namespace plx::hostio
