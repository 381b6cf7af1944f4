// How the host programs take the OAuth 2.0 login settings from their options and files: the
// login ("password", "oauth2", "auto") and a token command given as one line of text.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mail/mail_settings.h"

namespace plx::hostio {

// "password", "oauth2" or "auto"; nothing for any other text.
std::optional<MailLogin> parse_mail_login(std::string_view text);

// The value of --login; UsageError in the programs' words for any other text.
MailLogin login_option(const std::string& value);

// The program and arguments of a command line, split as a shell splits plain words, without
// running one (nothing is expanded): blanks and tabs separate words; '...' keeps what it holds
// as it is; "..." too, except that \" and \\ stand for " and \; elsewhere a backslash keeps the
// character after it. An empty line: no command. Throws UsageError naming `what` for a quote
// that is not closed or a line that ends in a backslash.
std::vector<std::string> command_words(const std::string& line, const std::string& what);

}  // namespace plx::hostio
