/*
 * Turns one line of text into a Command. The first character that is not a blank, then the first
 * word, choose the form, and helpers read the rest through a shared view and a byte position.
 * Helpers that take the position by reference move it past what they read, while those that take
 * it by value only look ahead or finish the line. Positions count from the start of the whole
 * line, so an error can name the column.
 */
#include "console/command.h"

#include "console/value_syntax.h"
#include "platform/error.h"
#include "platform/text.h"

namespace plx::console {
namespace {

bool is_blank(char c) {
  return c == ' ' || c == '\t';
}
bool is_name_start(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}
bool is_name_char(char c) {
  return is_name_start(c) || (c >= '0' && c <= '9');
}

void skip_blanks(std::string_view s, std::size_t& pos) {
  while (pos < s.size() && is_blank(s[pos])) ++pos;
}

bool at_end(std::string_view s, std::size_t pos) {
  skip_blanks(s, pos);
  return pos >= s.size();
}

void expect_end(std::string_view s, std::size_t pos) {
  skip_blanks(s, pos);
  if (pos < s.size())
    throw unreadable("the rest of the line: \"" + std::string(s.substr(pos)) + "\"", pos);
}

// `lower` must already be in lower case: setting bit 0x20 folds only `a`, as in 'Q' (0x51) to 'q'
// (0x71).
bool same_word(std::string_view a, std::string_view lower) {
  if (a.size() != lower.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if ((a[i] | 0x20) != lower[i]) return false;
  }
  return true;
}

// Where no name starts, the result is empty and pos stays put, which callers take as "no name
// here".
std::string_view read_name(std::string_view s, std::size_t& pos) {
  const std::size_t start = pos;
  if (pos < s.size() && is_name_start(s[pos])) {
    while (pos < s.size() && is_name_char(s[pos])) ++pos;
  }
  return s.substr(start, pos - start);
}

// NAME or #DISPID (decimal or &H hex).
MemberRef read_member(std::string_view s, std::size_t& pos) {
  skip_blanks(s, pos);
  // Kept so that a wrong type is reported at the # and not behind the value: #"12" gives column 1.
  const std::size_t start = pos;
  if (pos < s.size() && s[pos] == '#') {
    ++pos;
    const Variant id = read_value(s, pos);
    if (id.type() != Variant::Type::Integer && id.type() != Variant::Type::Long) {
      throw unreadable("the member identifier after #", start);
    }
    return {id.to_int32()};
  }
  const std::string_view name = read_name(s, pos);
  if (name.empty()) throw unreadable("a member name or #identifier", start);
  return {from_utf8(name)};
}

// ARG, ARG ... up to the end of the line, or (ARG, ARG) when the list opens with a parenthesis.
std::vector<Variant> read_arguments(std::string_view s, std::size_t& pos) {
  std::vector<Variant> args;
  skip_blanks(s, pos);
  if (pos >= s.size()) return args;
  // An opening parenthesis encloses the whole list, not the first value: NAME (1), 2 fails in
  // expect_end at the comma.
  const bool parenthesized = s[pos] == '(';
  if (parenthesized) {
    ++pos;
    skip_blanks(s, pos);
    if (pos < s.size() && s[pos] == ')') {
      ++pos;
      expect_end(s, pos);
      return args;
    }
  }
  while (true) {
    // A value must follow the start of a list and each comma, so a trailing comma is an error
    // raised by read_value.
    args.push_back(read_value(s, pos));
    skip_blanks(s, pos);
    if (pos < s.size() && s[pos] == ',') {
      ++pos;
      continue;
    }
    if (parenthesized) {
      if (pos >= s.size() || s[pos] != ')') throw unreadable("the arguments: , or ) expected", pos);
      ++pos;
    }
    expect_end(s, pos);
    return args;
  }
}

// A file name: a JSON string, or the rest of the line without surrounding blanks.
std::string read_path(std::string_view s, std::size_t pos, std::string_view command) {
  skip_blanks(s, pos);
  if (pos >= s.size()) throw unreadable(std::string(command) + "'s file name", pos);
  // Quotes allow a name with blanks at its ends or with escapes. An unquoted name keeps its inner
  // blanks: "my form.toml  " gives "my form.toml".
  if (s[pos] == '"') {
    const Variant text = read_value(s, pos);
    expect_end(s, pos);
    return to_utf8(text.to_string());
  }
  std::size_t end = s.size();
  while (end > pos && is_blank(s[end - 1])) --end;
  return std::string(s.substr(pos, end - pos));
}

float read_twips(std::string_view s, std::size_t& pos, std::string_view what) {
  skip_blanks(s, pos);
  const std::size_t start = pos;
  // Checked before read_value so that the error names the missing measure: "size 10" reports the
  // height at column 8.
  if (pos >= s.size()) throw unreadable(what, pos);
  const Variant v = read_value(s, pos);
  if (v.type() != Variant::Type::Integer && v.type() != Variant::Type::Long &&
      v.type() != Variant::Type::Single) {
    throw unreadable(what, start);
  }
  return v.to_float();
}

}  // namespace

Command read_command(std::string_view s) {
  std::size_t pos = 0;
  skip_blanks(s, pos);
  // The apostrophe marks a comment only as the first character after blanks; quit ' bye fails in
  // expect_end.
  if (pos >= s.size() || s[pos] == '\'') return Nothing{};
  if (s[pos] == '?') {
    ++pos;
    Query q{read_member(s, pos), {}};
    q.args = read_arguments(s, pos);
    return q;
  }
  if (s[pos] != '#') {
    // Reads ahead on a copy, so that pos still stands at the word when it is no command and
    // read_member must read it again. The command words win over members of the same name: such a
    // member is reached with ? or by #DISPID.
    std::size_t after = pos;
    const std::string_view word = read_name(s, after);
    if (same_word(word, "quit")) {
      expect_end(s, after);
      return Quit{};
    }
    if (same_word(word, "save")) return Save{read_path(s, after, "save")};
    if (same_word(word, "load")) return Load{read_path(s, after, "load")};
    if (same_word(word, "design")) return Design{read_path(s, after, "design")};
    if (same_word(word, "size")) {
      Size size{read_twips(s, after, "size's width in twips"), 0};
      size.height = read_twips(s, after, "size's height in twips");
      expect_end(s, after);
      return size;
    }
    if (same_word(word, "wait")) {
      skip_blanks(s, after);
      const std::size_t start = after;
      // at_end works on its own copy of the position, so `after` still points at the value.
      if (at_end(s, after)) throw unreadable("wait's milliseconds", after);
      const Variant ms = read_value(s, after);
      // The type is tested first, so to_int32 runs only on whole numbers; 1.5 is refused, not
      // rounded.
      if ((ms.type() != Variant::Type::Integer && ms.type() != Variant::Type::Long) ||
          ms.to_int32() < 0) {
        throw unreadable("wait's milliseconds (a whole number from 0)", start);
      }
      expect_end(s, after);
      return Wait{ms.to_int32()};
    }
  }
  MemberRef member = read_member(s, pos);
  skip_blanks(s, pos);
  if (pos < s.size() && s[pos] == '=') {
    ++pos;
    Assign a{std::move(member), read_value(s, pos)};
    expect_end(s, pos);
    return a;
  }
  // Whatever is neither a command word nor an assignment is a call, even a bare name, which gets
  // an empty argument list.
  return Call{std::move(member), read_arguments(s, pos)};
}

}  // namespace plx::console
