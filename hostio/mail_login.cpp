/*
 * Turns option text and command lines into values, throwing UsageError for malformed ones. Login
 * names match exactly, case included; the parser returns nothing for an unknown word, and the
 * option function turns that into the error. Commands are split much as a shell does it, but
 * nothing is expanded.
 */
#include "hostio/mail_login.h"

#include <utility>

#include "hostio/options.h"

namespace plx::hostio {

std::optional<MailLogin> parse_mail_login(std::string_view text) {
  if (text == "password") return MailLogin::password;
  if (text == "oauth2") return MailLogin::oauth2;
  if (text == "auto") return MailLogin::automatic;
  return std::nullopt;
}

MailLogin login_option(const std::string& value) {
  const std::optional<MailLogin> login = parse_mail_login(value);
  if (!login) throw UsageError("--login needs password, oauth2 or auto, not \"" + value + "\"");
  return *login;
}

// Quoted and bare parts that touch form one word: a"b c"d gives ab cd.
std::vector<std::string> command_words(const std::string& line, const std::string& what) {
  std::vector<std::string> words;
  std::string word;
  bool in_word = false;
  for (std::size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (c == ' ' || c == '\t') {
      if (in_word) words.push_back(std::exchange(word, std::string()));
      in_word = false;
      continue;
    }
    // Set even when no character follows, so '' yields an empty word.
    in_word = true;
    if (c == '\'' || c == '"') {
      const std::size_t start = i;
      for (++i; i < line.size() && line[i] != c; ++i) {
        // Within double quotes a backslash escapes only a double quote or a backslash, else it
        // stays; within single quotes it is literal.
        if (c == '"' && line[i] == '\\' && i + 1 < line.size() &&
            (line[i + 1] == '"' || line[i + 1] == '\\')) {
          ++i;
        }
        word += line[i];
      }
      if (i == line.size()) {
        throw UsageError(what + ": the quote at column " + std::to_string(start + 1) +
                         " is not closed");
      }
    } else if (c == '\\') {
      if (++i == line.size()) throw UsageError(what + " ends in a backslash");
      word += line[i];
    } else {
      word += c;
    }
  }
  if (in_word) words.push_back(word);
  return words;
}

}  // namespace plx::hostio
