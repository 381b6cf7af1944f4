// The line being typed on a terminal, kept whole at the bottom with editing and history, while
// other lines are printed above it. GNU readline in callback mode, fed by the loop whenever the
// terminal can be read: no thread, and nothing blocks the loop.
//
// A line entered is erased from where it was typed (the program shows what it did with it, so
// nothing is on the screen twice) and kept in a history in memory only, never in a file.
#pragma once

#include <cstddef>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <asio/io_context.hpp>
#include <asio/posix/stream_descriptor.hpp>
#include <asio/signal_set.hpp>

#include "hostio/line_reader.h"

namespace plx::hostio {

class TerminalEditor {
 public:
  // How many lines the history keeps, the oldest going first.
  static constexpr int kHistoryLines = 500;

  // Whether `in` and `out` are both terminals: the editor's place. Elsewhere lines are read as
  // they come (LineReader) and nothing is drawn.
  static bool wanted(int in, int out);

  // Takes over the terminal `in`, drawing on `out` with `prompt` before the line. `typed(input)`
  // runs on the loop for each line entered (text pasted with line ends in it counts as that many
  // lines): a Line, or TooLong for one over `longest_line` bytes (which is not kept in the
  // history); then once End, for Ctrl-D on an empty line or a terminal that is gone, after which
  // nothing more is read. `typed` must not destroy the editor. Characters are read as UTF-8 (the
  // locale's LC_CTYPE, else C.UTF-8). Only one editor may live at a time: readline is one per
  // process. SIGHUP and SIGQUIT, unless ignored, give the terminal back and then end the program
  // as they would have.
  TerminalEditor(asio::io_context& io, int in, int out, std::string prompt,
                 std::function<void(const Input&)> typed,
                 std::size_t longest_line = ReadLimits{}.line);
  // Gives the terminal back in the mode it was in. What is typed and not entered stays on the
  // screen; an empty prompt is erased.
  ~TerminalEditor();
  TerminalEditor(const TerminalEditor&) = delete;
  TerminalEditor& operator=(const TerminalEditor&) = delete;

  // Prints `line` (no LF) above the line being typed, which is drawn again as it was, with the
  // cursor where it was.
  void print(std::string_view line);

 private:
  // Readline's callbacks, which reach the one editor that lives.
  static int enter(int count, int key);
  static void line_done(char* line);

  void wait_for_input();
  void read_keys();
  // Hands over what the last key entered, outside readline.
  void hand_over();
  // One line of what was entered: to the history and on to `typed`.
  void one_line(std::string_view line);
  void give_back();

  std::function<void(const Input&)> typed_;
  std::size_t longest_line_;
  std::string prompt_;
  std::FILE* in_ = nullptr;
  std::FILE* out_ = nullptr;
  asio::posix::stream_descriptor input_;
  asio::signal_set ending_;
  std::optional<std::string> entered_;  // the text of the line just entered
  bool end_ = false;                    // readline saw the end of input
  bool given_back_ = false;
};

}  // namespace plx::hostio
