// What parlix-chat shows: one line per happening, with the time, in colour on a terminal.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "platform/printable.h"
#include "platform/value.h"

namespace plx::chat {

// Splits the received stream into lines. A sender ends each line with LF (a CR before it is
// dropped); text without one so far stays pending until more comes or the caller takes it.
class LineAssembler {
 public:
  // The complete lines that `text` finishes, without their line ends.
  std::vector<String> feed(const String& text);
  bool has_partial() const { return !partial_.empty(); }
  // The pending text, which is then no longer pending.
  String take_partial();

 private:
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

// How text from outside (the network, a mail server) is shown on the terminal: every control
// character but tab becomes U+FFFD, so that no escape sequence reaches the terminal.
inline constexpr Printing kOnTerminal{.mark = Printing::Mark::Replacement, .terminal = true};

// Whether to use colours: standard output is a terminal that is not "dumb", and NO_COLOR is
// unset or empty.
bool colour_wanted(bool is_terminal, const char* no_color, const char* term);

// The local time as HH:MM:SS.
std::string clock_now();

}  // namespace plx::chat
