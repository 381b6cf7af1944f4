// A program run in a real terminal emulator: a pane of tmux, on a server of the test's own
// (its socket in the test's directory) and of a fixed size. Keys are typed into it and its
// screen is read back as the emulator shows it. The server, and the program with it, is killed
// when the object goes.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace plx::test {

class TerminalPane {
 public:
  // Whether tmux is installed.
  static bool available();

  // Runs `argv` (argv[0] a path) with `environment` ("NAME=value") added, in a pane of
  // `columns` x `rows`; `dir` holds the server's socket and what the pane notes of the program.
  TerminalPane(const std::string& dir, const std::vector<std::string>& argv,
               const std::vector<std::string>& environment, int columns = 100, int rows = 30);
  ~TerminalPane();
  TerminalPane(const TerminalPane&) = delete;
  TerminalPane& operator=(const TerminalPane&) = delete;

  // Types `text` as it is.
  void type(const std::string& text);
  // Presses a key by its tmux name: "Enter", "C-c", "C-d".
  void press(const std::string& key);
  // Sends the signal `number` to the program.
  void signal(int number);

  // The rows of the screen as shown, without trailing blanks, the last blank rows left out.
  std::vector<std::string> screen();
  // The screen in one text, for failure messages.
  std::string shown();
  // Waits until a row of the screen contains `text`; true when one does.
  bool wait_for(std::string_view text, std::chrono::milliseconds limit = std::chrono::seconds(30));
  // The program's exit code once it has ended within `limit`, nullopt while it runs.
  std::optional<int> wait_exit(std::chrono::milliseconds limit = std::chrono::seconds(30));
  // The terminal's mode (stty -a) taken in the pane once the program had ended.
  std::string mode_after();

 private:
  // Runs tmux on this server with `args`; its output.
  std::string tmux(std::vector<std::string> args);

  std::string dir_;
  std::string socket_;
};

}  // namespace plx::test
