// Small text helpers of the command parsers.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace plx::maildrop {

std::string upper(std::string_view text);
// True when `text` starts with `prefix`, compared without regard to case.
bool starts_with_nocase(std::string_view text, std::string_view prefix);
// The command word in capitals and the rest of the line after one space, trailing blanks cut.
std::pair<std::string, std::string_view> split_command(std::string_view line);
// The parts of `text` between runs of spaces.
std::vector<std::string_view> words(std::string_view text);
// At most `limit` bytes of `text`, anything but printable ASCII as "?": safe to echo back in a
// reply or a log line.
std::string printable_ascii(std::string_view text, std::size_t limit);
// A decimal number of at most 18 digits; nothing for anything else.
std::optional<std::size_t> parse_size(std::string_view text);

}  // namespace plx::maildrop
