// One line of the console, read into what it asks for.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/variant.h"

namespace plx::console {

// A member of the control as the line names it: by name (any case) or by identifier.
struct MemberRef {
  std::variant<String, std::int32_t> key;
};

// NAME = VALUE
struct Assign {
  MemberRef member;
  Variant value;
};
// ? NAME  or  ? NAME(ARG, ...)
struct Query {
  MemberRef member;
  std::vector<Variant> args;
};
// NAME  or  NAME ARG, ARG  or  NAME(ARG, ARG)
struct Call {
  MemberRef member;
  std::vector<Variant> args;
};
struct Save {
  std::string path;
};
struct Load {
  std::string path;
};
struct Design {
  std::string path;
};
struct Size {
  float width;
  float height;
};
struct Wait {
  std::int32_t milliseconds;
};
struct Quit {};
// A blank line or a comment (a line starting with ').
struct Nothing {};

using Command = std::variant<Nothing, Assign, Query, Call, Save, Load, Design, Size, Wait, Quit>;

// Reads one line (UTF-8, without its line end). Throws Error 5 naming what it could not read,
// or Error 6 for a number too large.
Command read_command(std::string_view line);

}  // namespace plx::console
