// Text helpers of the mail dialogues: checks of what goes into a command line, quoting of what
// a server said, and the message as it goes over SMTP.
#pragma once

#include <string>
#include <string_view>

#include "mail/secret_memory.h"
#include "platform/printable.h"

namespace plx {

// True when `text` holds a CR, an LF or a NUL: it must never reach a command line.
bool has_line_break_or_nul(std::string_view text);

// A mailbox that can go into MAIL FROM or RCPT TO: local@domain, both parts present, no
// blanks, no control characters, no angle brackets.
bool plausible_mailbox(std::string_view address);

// How a status text shows what came from outside (a server's words, an address): control
// characters as '?', and past 200 bytes cut and ended by "...".
inline constexpr Printing kStatusText{.limit = 200};

struct OutgoingMessage {
  std::string from;
  std::string to;
  std::string text;  // UTF-8, any line ends
  std::string date;
  std::string message_id;  // with its angle brackets
};

// Whether the text can go as 8bit: every line at most 998 bytes, no NUL, and ASCII unless the
// server takes 8BITMIME. (Line ends of any kind become CRLF either way.)
bool fits_8bit(std::string_view text, bool server_takes_8bitmime);

// True when the text holds a byte outside ASCII.
bool has_non_ascii(std::string_view text);

// The whole message for DATA: headers, a blank line and the text with CRLF line ends, as 8bit
// when fits_8bit holds, else quoted-printable; dot-stuffed and ended by the ".\r\n" line.
std::string data_for(const OutgoingMessage& message, bool server_takes_8bitmime);
// The same onto the end of `out`. The text may carry a secret (an invitation's key): every
// buffer it passes through on the way is wiped when it goes.
void append_data(SecretString& out, const OutgoingMessage& message, bool server_takes_8bitmime);

// Quoted-printable (RFC 2045) of UTF-8 text; line ends become CRLF.
std::string quoted_printable(std::string_view text);

}  // namespace plx
