// Text from outside (a server's answer, a client's command, a form file, a peer's message) made
// safe to show: none of its control characters reaches a status text, a log line, a reply or a
// terminal, where it could end the line, move the cursor, start an escape sequence, reorder what
// follows or hide. One rule for every such place (is_unprintable); what differs between them is
// how a character is marked, said by Printing.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace plx {

// The characters that text from outside never brings as they are: the C0 controls and DEL; the
// C1 controls (U+0080 to U+009F, which a terminal may take for the start of an escape
// sequence); the marks, embeddings, overrides and isolates of bidirectional text (U+061C,
// U+200E, U+200F, U+202A to U+202E, U+2066 to U+2069), which reorder what is shown; the line
// and paragraph separators (U+2028, U+2029); and what shows nothing at all (U+200B to U+200D,
// U+2060 to U+2065, U+FEFF), which can hide a difference. Tab is among them: a place that keeps
// it says so.
bool is_unprintable(char32_t c);

struct Printing {
  // How an unprintable character is written.
  enum class Mark {
    Question,     // '?'
    Hex,          // "\x1B", one for each byte: the author of a file sees which byte it was
    Replacement,  // U+FFFD
  };
  Mark mark = Mark::Question;
  // Every byte outside ASCII is marked too: for what must be ASCII (a reply of SMTP or POP3).
  // Otherwise UTF-8 passes as it is, but for the unprintable characters; bytes that are no
  // UTF-8 pass as they are.
  bool ascii_only = false;
  // For a terminal: a tab stays (it only moves to the next stop).
  bool terminal = false;
  // Of a longer text only the characters that start within its first `limit` bytes are shown.
  std::size_t limit = std::string_view::npos;
  // A text cut at the limit ends in "...".
  bool ellipsis = true;
};

// `text` with each unprintable character written as its mark.
std::string printable(std::string_view text, const Printing& how = {});

}  // namespace plx
