// The dot-stuffed form of a message as POP3 sends it (RFC 1939 section 3): every line ends
// with CR LF, a line that starts with "." gets one more, and ".\r\n" ends it. A bare LF in the
// stored text counts as a line end too, so that no line of the output can look like the end.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace plx::maildrop {

// Appends the stuffed lines of `message` and the final ".\r\n" to `out`.
void append_dot_stuffed(std::string& out, std::string_view message);

// The header lines, the empty line after them and the first `body_lines` lines of the body,
// as TOP returns them (not yet stuffed).
std::string_view head_and_lines(std::string_view message, std::size_t body_lines);

}  // namespace plx::maildrop
