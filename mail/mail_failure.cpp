#include "mail/mail_failure.h"

#include <cctype>

namespace plx {
namespace {

using Kind = MailFailure::Kind;

bool starts_with(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

bool contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

// The components' texts for a property or setting they cannot use; none names a host.
constexpr std::string_view kSettingTexts[] = {
    "the user name ",   "the password ",    "no token command ",   "the POP3 server ",
    "the IMAP server ", "the SMTP server ", "the sender address ", "the recipient address "};

// How the components say that the connection or the server failed, after the server's host.
struct Phrase {
  std::string_view start;
  Kind kind;
};
constexpr Phrase kPhrases[] = {
    {"could not connect: ", Kind::unreachable},
    {"the server closed the connection", Kind::dropped},
    {"the connection failed", Kind::dropped},
    {"the server ended the session", Kind::dropped},
    {"the server offers no TLS", Kind::no_tls},
    {"the server's answer is not ", Kind::not_mail},
    {"the server's greeting is not ", Kind::not_mail},
};

// Whether the words of a server's refusal say that it holds for now only: an SMTP reply of the
// 4xx class, or a POP3 or IMAP response code of a busy or limited account.
bool says_for_now(std::string_view words) {
  if (words.size() >= 3 && words[0] == '4' && std::isdigit(static_cast<unsigned char>(words[1])) &&
      std::isdigit(static_cast<unsigned char>(words[2]))) {
    return true;
  }
  for (std::string_view code : {"[IN-USE]", "[SYS/TEMP]", "[UNAVAILABLE]", "[LOGIN-DELAY]"}) {
    if (contains(words, code)) return true;
  }
  return false;
}

Kind refusal_kind(std::string_view what_and_words) {
  const std::size_t colon = what_and_words.find(": ");
  const std::string_view what = what_and_words.substr(0, colon);
  const std::string_view words =
      colon == std::string_view::npos ? std::string_view() : what_and_words.substr(colon + 2);
  if (says_for_now(words)) return Kind::busy;
  if (what == "the login" || starts_with(what, "the access token")) return Kind::login_refused;
  if (what == "the recipient") return Kind::recipient_refused;
  // A greeting that turns the client away is most often a server at its limit of connections.
  if (what == "the connection" && !starts_with(words, "5")) return Kind::busy;
  return Kind::refused;
}

}  // namespace

bool is_transient(Kind kind) {
  return kind == Kind::unreachable || kind == Kind::dropped || kind == Kind::busy;
}

Kind classify_mail_failure(std::string_view status) {
  for (std::string_view setting : kSettingTexts) {
    if (starts_with(status, setting)) return Kind::setting;
  }
  // "host: what happened"; a host holds no blank.
  const std::size_t colon = status.find(": ");
  std::string_view rest = status;
  if (colon != std::string_view::npos && !contains(status.substr(0, colon), " ")) {
    rest = status.substr(colon + 2);
  }
  if (starts_with(rest, "could not find the server: ")) {
    return contains(rest, "try again") ? Kind::unreachable : Kind::unknown_server;
  }
  if (starts_with(rest, "time-out after ")) {
    return rest.ends_with(" connecting") ? Kind::unreachable : Kind::dropped;
  }
  if (starts_with(rest, "TLS failed: ")) {
    return contains(rest, "certificate verify failed") ? Kind::untrusted_certificate
                                                       : Kind::tls_failed;
  }
  if (starts_with(rest, "the server refused ")) {
    return refusal_kind(rest.substr(std::string_view("the server refused ").size()));
  }
  for (const Phrase& p : kPhrases) {
    if (starts_with(rest, p.start)) return p.kind;
  }
  return Kind::refused;
}

}  // namespace plx
