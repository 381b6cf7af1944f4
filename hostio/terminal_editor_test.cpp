// The editor on a pseudo-terminal of the test's own: keys go in at the master side, what the
// editor draws comes out there.
#include "hostio/terminal_editor.h"

#include <fcntl.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace plx::hostio {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// The bytes a terminal sends for these keys: an arrow is a sequence of three beginning with ESC,
// Backspace is the single byte DEL and Ctrl-D is 0x04.
constexpr char kLeft[] = "\x1b[D";
constexpr char kUp[] = "\x1b[A";
constexpr char kBackspace[] = "\x7f";
constexpr char kCtrlD[] = "\x04";

struct TerminalEditorTest : ::testing::Test {
  TerminalEditorTest() {
    // The user's key bindings stay out of the test.
    setenv("INPUTRC", "/dev/null", 1);
    // Readline lays the line out by the window's width. At 80 columns the short lines typed here
    // stay on one row, so that no wrap splits the text looked for in `screen`.
    winsize size{};
    size.ws_row = 24;
    size.ws_col = 80;
    EXPECT_EQ(openpty(&master, &terminal, nullptr, nullptr, &size), 0);
    // With nothing to read the master then answers at once, which ends the loop in drain(); a
    // blocking read would hang the test.
    fcntl(master, F_SETFL, O_NONBLOCK);
  }
  ~TerminalEditorTest() override {
    // The editor goes first, while the descriptor whose mode it restores is still open.
    editor.reset();
    close(master);
    close(terminal);
  }

  // Only one editor may live at a time, and the new one is built before the assignment drops the
  // old one. Whoever calls this twice must reset `editor` in between.
  void start(std::size_t longest_line = ReadLimits{}.line) {
    editor = std::make_unique<TerminalEditor>(
        io, terminal, terminal, "> ",
        [this](const Input& input) {
          // Each input becomes one string, so that comparing `typed` checks kind, text and order
          // together: the line "hello" gives "line hello", an empty line gives "line ".
          switch (input.kind) {
            case Input::Kind::Line:
              return typed.push_back("line " + input.text);
            case Input::Kind::TooLong:
              return typed.push_back("too long");
            case Input::Kind::End:
              return typed.push_back("end");
          }
        },
        longest_line);
  }

  // Types `keys`, then runs the loop until `shown` has been drawn since and `count` inputs have
  // come in all, for 5 s at most.
  void type(std::string_view keys, std::size_t count, std::string_view shown = "") {
    ASSERT_EQ(write(master, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
    // Only what is drawn from here on counts, so that older output cannot end the wait. An empty
    // `shown` is found at `from` at once, which leaves `count` alone to decide.
    const std::size_t from = screen.size();
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while ((typed.size() < count || screen.find(shown, from) == std::string::npos) &&
           std::chrono::steady_clock::now() < deadline) {
      // The loop runs in short slices, so that the output is taken and the condition checked again
      // between them.
      io.run_for(10ms);
      drain();
    }
  }

  void drain() {
    char buffer[4096];
    for (ssize_t n; (n = read(master, buffer, sizeof buffer)) > 0;) screen.append(buffer, n);
  }

  asio::io_context io;
  int master = -1;
  int terminal = -1;
  // Declared after `io`, which therefore outlives it, but before `typed` and `screen`, which would
  // be destroyed first; the reset in the destructor drops the editor while its callback can still
  // reach `typed`.
  std::unique_ptr<TerminalEditor> editor;
  std::vector<std::string> typed;
  std::string screen;  // everything drawn
};

TEST_F(TerminalEditorTest, HandsOverEachLineAsEditedAndRecallsThemFromTheHistory) {
  struct Case {
    const char* name;
    std::string keys;
    std::vector<std::string> typed;
    std::size_t longest_line = ReadLimits{}.line;
  };
  const std::string up = kUp;
  // In the third case Left puts the cursor before the "o" of "helo", "l" makes it "hello", the
  // next sequence moves right, and "x" is typed and deleted again. In the UTF-8 case Backspace
  // takes out both bytes C3 9F, not just the last. The LF that ends the paste, followed by Enter,
  // makes no fourth, empty line.
  const Case cases[] = {
      {"a line", "hello\r", {"line hello"}},
      {"an empty line", "\r", {"line "}},
      {"edited with the cursor and Backspace",
       std::string("helo") + kLeft + "l" + "\x1b[C" + "x" + kBackspace + "\r",
       {"line hello"}},
      {"UTF-8 characters edited whole",
       std::string("Gr\xC3\xBC\xC3\x9F"
                   "e") +
           kLeft + kBackspace + "\r",
       {"line Gr\xC3\xBC"
        "e"}},
      {"Ctrl-D inside a line deletes a character",
       std::string("ab") + kLeft + kCtrlD + "\r",
       {"line a"}},
      {"Tab is a character of the line", "a\tb\r", {"line a\tb"}},
      {"Ctrl-J enters a line too", "abc\n", {"line abc"}},
      {"Up recalls the lines before",
       "one\rtwo\r" + up + up + "\r",
       {"line one", "line two", "line one"}},
      {"a line recalled and edited leaves the history as it was",
       "one\r" + up + "!\r" + up + up + "\r",
       {"line one", "line one!", "line one"}},
      {"a line over the limit is refused and not kept",
       "short\r123456789\r" + up + "\r",
       {"line short", "too long", "line short"},
       8},
      {"a line of the limit is taken", "12345678\r", {"line 12345678"}, 8},
      {"a paste holding line ends is that many lines",
       "\x1b[200~first\nsecond\rthird\n\x1b[201~\r",
       {"line first", "line second", "line third"}},
      {"Ctrl-D on an empty line ends, and nothing comes after it",
       std::string("a") + kBackspace + kCtrlD + "more\r",
       {"end"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    typed.clear();
    start(c.longest_line);
    type(c.keys, c.typed.size());
    // type() returns as soon as the expected count is there. This extra time lets a surplus input
    // arrive and fail the comparison, such as a line "more" after the end.
    io.run_for(50ms);  // nothing more comes
    EXPECT_EQ(typed, c.typed);
    editor.reset();
  }
}

TEST_F(TerminalEditorTest, PrintsAboveTheLineBeingTypedAndLeavesItWhole) {
  start();
  // With a count of 0 the wait is for the echo alone, so the line is on the screen before print()
  // is called.
  type("half", 0, "half");
  // The loop does not run between this call and the drain, so print() is held to drawing before it
  // returns.
  editor->print("incoming line");
  drain();
  // The line printed, then the prompt and what was typed drawn again after it.
  const std::size_t printed = screen.find("incoming line\r\n");
  ASSERT_NE(printed, std::string::npos) << screen;
  EXPECT_THAT(screen.substr(printed), HasSubstr("> half")) << screen;
  // The rest of the line is typed after the print: the result holds both halves only if the editor
  // kept the first.
  type(" done\r", 1);
  EXPECT_THAT(typed, ElementsAre("line half done"));
}

TEST_F(TerminalEditorTest, GivesTheTerminalBackInItsModeAndLeavesWhatWasNotEntered) {
  termios before{};
  ASSERT_EQ(tcgetattr(terminal, &before), 0);
  start();
  type("not sent", 0, "not sent");
  termios editing{};
  ASSERT_EQ(tcgetattr(terminal, &editing), 0);
  EXPECT_EQ(editing.c_lflag & (ICANON | ECHO), 0u) << "readline reads key by key";
  EXPECT_NE(editing.c_lflag & ISIG, 0u) << "Ctrl-C stays a signal for the program";
  // Marks the end of what was drawn so far, so that the line feed looked for below has to come
  // from the editor's destruction.
  const std::size_t from = screen.size();
  editor.reset();
  drain();
  termios after{};
  ASSERT_EQ(tcgetattr(terminal, &after), 0);
  EXPECT_EQ(after.c_lflag, before.c_lflag);
  EXPECT_EQ(after.c_iflag, before.c_iflag);
  EXPECT_EQ(after.c_oflag, before.c_oflag);
  // VMIN governs reads while ICANON is off, so it is part of the mode to be restored too.
  EXPECT_EQ(after.c_cc[VMIN], before.c_cc[VMIN]);
  // The cursor goes below the line, which stays.
  EXPECT_THAT(screen.substr(from), HasSubstr("\n")) << screen;
}

}  // namespace
}  // namespace plx::hostio
