/*
 * Cuts command lines into words and numbers and makes client text fit to echo. Letter case is
 * changed for ASCII only, whatever the locale, and results that are views point into the caller's
 * text, which must outlive them.
 */
#include "maildrop/text.h"

#include "platform/printable.h"

namespace plx::maildrop {

std::string upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

bool starts_with_nocase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && upper(text.substr(0, prefix.size())) == upper(prefix);
}

// Trailing tabs are cut, but only a space ends the command word. "mail  x" gives "MAIL" and " x",
// the second space staying with the rest.
std::pair<std::string, std::string_view> split_command(std::string_view line) {
  while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) line.remove_suffix(1);
  const std::size_t space = line.find(' ');
  if (space == std::string_view::npos) return {upper(line), {}};
  return {upper(line.substr(0, space)), line.substr(space + 1)};
}

std::vector<std::string_view> words(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t start = text.find_first_not_of(' ', pos);
    if (start == std::string_view::npos) break;
    std::size_t end = text.find(' ', start);
    if (end == std::string_view::npos) end = text.size();
    out.push_back(text.substr(start, end - start));
    pos = end;
  }
  return out;
}

std::string printable_ascii(std::string_view text, std::size_t limit) {
  return printable(text, {.ascii_only = true, .limit = limit, .ellipsis = false});
}

std::optional<std::size_t> parse_size(std::string_view text) {
  // Eighteen digits stay below 10^18, so the sum cannot overflow a 64-bit size_t.
  if (text.empty() || text.size() > 18) return std::nullopt;
  std::size_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::size_t>(c - '0');
  }
  return value;
}

}  // namespace plx::maildrop
