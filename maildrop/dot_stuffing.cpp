/*
 * Both functions go through a message LF by LF; head_and_lines returns a view into the caller's
 * text, so that text must outlive it.
 */
#include "maildrop/dot_stuffing.h"

namespace plx::maildrop {

void append_dot_stuffed(std::string& out, std::string_view message) {
  out.reserve(out.size() + message.size() + message.size() / 64 + 8);
  std::size_t start = 0;
  while (start < message.size()) {
    std::size_t lf = message.find('\n', start);
    const std::size_t next = lf == std::string_view::npos ? message.size() : lf + 1;
    std::size_t end = lf == std::string_view::npos ? message.size() : lf;
    // A CR is dropped here since CR LF is written anew below: "a\r\n", "a\n" and a last line "a"
    // all come out as "a\r\n".
    if (end > start && message[end - 1] == '\r') --end;
    if (message[start] == '.') out += '.';
    out.append(message.substr(start, end - start));
    out += "\r\n";
    start = next;
  }
  out += ".\r\n";
}

std::string_view head_and_lines(std::string_view message, std::size_t body_lines) {
  std::size_t pos = 0;
  bool in_body = false;
  std::size_t taken = 0;
  while (pos < message.size()) {
    // With body_lines 0 the cut falls right after the empty line.
    if (in_body && taken == body_lines) break;
    const std::size_t lf = message.find('\n', pos);
    const std::size_t next = lf == std::string_view::npos ? message.size() : lf + 1;
    const std::string_view line = message.substr(pos, next - pos);
    if (in_body) {
      ++taken;
    } else if (line == "\r\n" || line == "\n") {
      in_body = true;
    }
    pos = next;
  }
  return message.substr(0, pos);
}

}  // namespace plx::maildrop
