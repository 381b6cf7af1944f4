// Text from outside (a server's answer, a client's command, a form file, a peer's message) made
// safe to show: none of its control characters reaches a status text, a log line, a reply or a
// terminal, where it could end the line, move the cursor or start an escape sequence. One rule
// for every such place; what differs between them is said by Printing.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace plx {

struct Printing {
  // How a control character is written.
  enum class Mark {
    Question,     // '?'
    Hex,          // "\x1B", one for each byte: the author of a file sees which byte it was
    Replacement,  // U+FFFD
  };
  Mark mark = Mark::Question;
  // Every byte outside ASCII is marked too: for what must be ASCII (a reply of SMTP or POP3).
  // Otherwise UTF-8 passes as it is.
  bool ascii_only = false;
  // For a terminal: a tab stays (it only moves to the next stop), and the C1 controls (U+0080
  // to U+009F, which a terminal may take for the start of an escape sequence) are marked too.
  bool terminal = false;
  // Of a longer text only the characters that start within its first `limit` bytes are shown.
  std::size_t limit = std::string_view::npos;
  // A text cut at the limit ends in "...".
  bool ellipsis = true;
};

// `text` with each control character (C0 and DEL, and what `how` adds) written as its mark.
std::string printable(std::string_view text, const Printing& how = {});

}  // namespace plx
