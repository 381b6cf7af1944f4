// The console's notation for values, read from and written to UTF-8 lines:
//   "text"      a JSON string (\" \\ \/ \b \f \n \r \t \uXXXX, surrogate pairs or lone ones)
//   12  -5      an integer: 16-bit when it fits, else 32-bit
//   &H8000000D  a hex bit pattern: up to 4 digits 16-bit, up to 8 digits 32-bit
//   2.5  1e-3   a decimal: single precision
//   True False Empty (any case)
//   Font("Arial", 10, Bold, Italic, Underline, Strikethrough)  a new font object
//   Nothing     no font object
// Each value keeps its type: "12" is text, 12 a number.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/variant.h"

namespace plx::console {

// The error number of a line the console cannot read.
inline constexpr std::int32_t kUnreadable = 5;

// Reads one value starting at line[pos] (blanks before it skipped) and moves pos past it.
// Throws Error 5 naming what could not be read and where, or Error 6 for a number too large.
Variant read_value(std::string_view line, std::size_t& pos);

// The value in the notation above; text is UTF-8 with only what JSON requires escaped, and a
// lone surrogate as \uXXXX.
std::string write_value(const Variant& value);

// A decimal number as the console prints it: shortest text that reads back the same.
std::string write_number(float value);

// Error 5 "cannot read <what> at column <pos + 1>".
Error unreadable(std::string_view what, std::size_t pos);

}  // namespace plx::console
