// The console's immediate window: runs one line at a time against the control of a form and
// prints one line per result and per event.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "console/command.h"
#include "console/console_form.h"

namespace plx::console {

class Session {
 public:
  // Receives each output line, UTF-8, without its line end.
  using Print = std::function<void(const std::string& line)>;

  // What the driver does after a line: read the next one, let time pass first, or stop.
  struct Next {
    enum class Step { Read, Wait, Quit };
    Step step = Step::Read;
    std::int32_t milliseconds = 0;
  };

  // Attaches to every event of the form's control; `form` must outlive the session.
  Session(ConsoleForm& form, Print print);

  // Runs one line (without its line end). Prints `ok`, `= VALUE`, `= W H` or
  // `error NUMBER: DESCRIPTION`; prints nothing for a blank line, a comment, wait and quit.
  Next execute(std::string_view line);
  // Prints the error for a line longer than `limit` bytes, which is not run: `error 5: ...`.
  void refuse_long_line(std::size_t limit);

 private:
  void attach();
  void detach();
  void run(const Command& command, Next& next);
  std::int32_t dispid(const MemberRef& member);

  ConsoleForm& form_;
  Print print_;
  std::vector<std::uint64_t> cookies_;
};

// `event NAME(ARG, ARG)` in the value notation.
std::string event_line(std::u16string_view name, const std::vector<Variant>& args);

// `error NUMBER: DESCRIPTION` on one line: unprintable characters in the description
// (platform/printable.h) become blanks.
std::string error_line(const Error& error);

}  // namespace plx::console
