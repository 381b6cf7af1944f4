// What parlix-chat shows: one line per happening, with the time, in colour on a terminal.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/printable.h"
#include "platform/value.h"

namespace plx::chat {

// Splits the received stream into lines. A sender ends each line with LF (a CR before it is
// dropped); text without one so far stays pending until more comes or the caller takes it. A
// line longer than the piece size comes in pieces of that size, so that a sender who never ends
// its line neither fills memory nor keeps the screen empty. Each text is scanned once.
class LineAssembler {
 public:
  static constexpr std::size_t kPieceSize = 4096;

  // `piece_size` in 16-bit units, at least 2: a piece never ends inside a surrogate pair.
  explicit LineAssembler(std::size_t piece_size = kPieceSize);

  // The lines and pieces that `text` finishes, without their line ends.
  std::vector<String> feed(const String& text);
  bool has_partial() const { return !partial_.empty(); }
  // The pending text, which is then no longer pending.
  String take_partial();

 private:
  // Adds text without a line end to the pending line, handing out each piece it fills. With
  // `open_end` the line may go on: a CR at the end of what has come may start its line end.
  void add(std::u16string_view text, bool open_end, std::vector<String>& lines);

  std::size_t piece_size_;
  // At most piece_size_ units, and a CR after them that may start the line end.
  String partial_;
};

class Screen {
 public:
  enum class Kind {
    Status,    // a status text of the control
    Progress,  // what the chat is doing meanwhile
    Received,  // a line from the other person
    Sent,      // a line sent
    Problem,   // something that went wrong
    Note,      // a hint for the user
  };

  // `now` gives the time stamp ("12:34:56"); `print` takes each finished line (UTF-8, no LF).
  Screen(bool colour, std::function<std::string()> now, std::function<void(std::string)> print);

  void show(Kind kind, std::string_view utf8);
  void show(Kind kind, const String& text);

 private:
  bool colour_;
  std::function<std::string()> now_;
  std::function<void(std::string)> print_;
};

// How text from outside (the network, a mail server) is shown on the terminal: every
// unprintable character (platform/printable.h) but tab becomes U+FFFD, so that no escape
// sequence, reordering or hidden character reaches the terminal.
inline constexpr Printing kOnTerminal{.mark = Printing::Mark::Replacement, .terminal = true};

// Whether to use colours: standard output is a terminal that is not "dumb", and NO_COLOR is
// unset or empty.
bool colour_wanted(bool is_terminal, const char* no_color, const char* term);

// The local time as HH:MM:SS.
std::string clock_now();

}  // namespace plx::chat
