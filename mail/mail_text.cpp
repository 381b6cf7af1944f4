/*
 * Checks text bound for SMTP command lines and turns an outgoing message into the bytes sent after
 * DATA. One line splitter feeds the length check, the 8bit copy and the quoted-printable encoder,
 * so all three agree on where a line ends. append_data picks the encoding first, builds the body
 * with CRLF ends, and only then stuffs dots.
 */
#include "mail/mail_text.h"

#include "mail/secret_memory.h"

namespace plx {
namespace {

// Splits `text` into lines at CRLF, LF or lone CR; calls `line` for each, without its end.
// A text that ends with a line end has no empty last line.
template <class F>
void for_each_line(std::string_view text, F line) {
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = start;
    while (end < text.size() && text[end] != '\r' && text[end] != '\n') ++end;
    line(text.substr(start, end - start));
    // CRLF counts as one end: for "a\r\nb" this steps onto the LF, so no empty line appears
    // between "a" and "b".
    if (end < text.size() && text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n')
      ++end;
    start = end + 1;
  }
}

}  // namespace

bool has_line_break_or_nul(std::string_view text) {
  // The explicit length 3 keeps the NUL in the set; without it the view would stop there and hold
  // only CR and LF.
  return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

bool plausible_mailbox(std::string_view address) {
  const auto at = address.rfind('@');
  if (at == std::string_view::npos || at == 0 || at + 1 == address.size()) return false;
  for (char c : address) {
    // As a signed char, a byte from 0x80 up would be negative and fail the test for blanks;
    // unsigned, it passes.
    const auto u = static_cast<unsigned char>(c);
    if (u <= 0x20 || u == 0x7f || c == '<' || c == '>') return false;
  }
  return true;
}

bool has_non_ascii(std::string_view text) {
  for (char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) return true;
  }
  return false;
}

bool fits_8bit(std::string_view text, bool server_takes_8bitmime) {
  if (text.find('\0') != std::string_view::npos) return false;
  if (!server_takes_8bitmime && has_non_ascii(text)) return false;
  bool fits = true;
  for_each_line(text, [&](std::string_view line) { fits = fits && line.size() <= 998; });
  return fits;
}

namespace {

// Quoted-printable of `text` onto the end of `out`.
void append_quoted_printable(SecretString& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  for_each_line(text, [&](std::string_view line) {
    std::size_t column = 0;
    for (std::size_t i = 0; i < line.size(); ++i) {
      const auto u = static_cast<unsigned char>(line[i]);
      const bool last = i + 1 == line.size();
      const bool literal = (u >= 33 && u <= 126 && u != '=') || ((u == ' ' || u == '\t') && !last);
      const std::size_t width = literal ? 1 : 3;
      // 75 leaves room for the "=". An escape is not split: at column 73 it would need 76, so it
      // moves whole to the next line.
      if (column + width > 75) {  // soft line break: "=" ends the line at 76
        out += "=\r\n";
        column = 0;
      }
      if (literal) {
        out += line[i];
      } else {
        out += {'=', kHex[u >> 4], kHex[u & 15]};
      }
      column += width;
    }
    out += "\r\n";
  });
}

}  // namespace

std::string quoted_printable(std::string_view text) {
  SecretString out;
  append_quoted_printable(out, text);
  return std::string(out.begin(), out.end());
}

void append_data(SecretString& out, const OutgoingMessage& message, bool server_takes_8bitmime) {
  const bool eight_bit = fits_8bit(message.text, server_takes_8bitmime);
  SecretString body;
  if (eight_bit) {
    for_each_line(message.text, [&](std::string_view line) {
      body.append(line);
      body += "\r\n";
    });
  } else {
    append_quoted_printable(body, message.text);
  }
  out += "From: " + message.from + "\r\nTo: " + message.to + "\r\nDate: " + message.date +
         "\r\nMessage-ID: " + message.message_id +
         "\r\nSubject: parlix\r\nMIME-Version: 1.0\r\n"
         "Content-Type: text/plain; charset=utf-8\r\n"
         "Content-Transfer-Encoding: " +
         (eight_bit ? "8bit" : "quoted-printable") + "\r\n\r\n";
  // Dot-stuffing: every line that starts with '.' gets one more.
  std::size_t start = 0;
  while (start < body.size()) {
    // Each body line was written with its CRLF, so find succeeds here. Stuffing runs after
    // encoding because quoted-printable leaves '.' as it is, and a soft break can put one first on
    // a line.
    const std::size_t end = body.find("\r\n", start) + 2;
    if (body[start] == '.') out += '.';
    out.append(body, start, end - start);
    start = end;
  }
  out += ".\r\n";
  forget(body);
}

std::string data_for(const OutgoingMessage& message, bool server_takes_8bitmime) {
  SecretString data;
  append_data(data, message, server_takes_8bitmime);
  return std::string(data.begin(), data.end());
}

}  // namespace plx
