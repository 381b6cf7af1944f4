/*
 * Turns a typed mail server name into host, port and TLS mode, or into the text that says why it
 * cannot be used. The text is checked for line breaks, trimmed, relieved of its scheme, split into
 * host and port, and last given the defaults that the scheme or the port implies. The IMAP test at
 * the end reuses that parser with POP3's rules and judges by the port and host it returns.
 */
#include "mail/server_name.h"

#include <algorithm>
#include <cctype>

#include "mail/mail_text.h"

namespace plx {
namespace {

// `prefix` must be in small letters, since only `text` is lowered.
bool starts_with_nocase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() &&
         std::equal(prefix.begin(), prefix.end(), text.begin(), [](char p, char t) {
           return p == std::tolower(static_cast<unsigned char>(t));
         });
}

bool valid_host_name(std::string_view host) {
  return !host.empty() && std::all_of(host.begin(), host.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.' || c == '_';
  });
}

bool valid_v6(std::string_view host) {
  return !host.empty() && std::all_of(host.begin(), host.end(), [](char c) {
    return std::isxdigit(static_cast<unsigned char>(c)) || c == ':' || c == '.';
  });
}

bool parse_port(std::string_view digits, std::uint16_t& port) {
  // Five digits at most keep the value at 99999 or less, so the sum cannot overflow; leading zeros
  // count, so "00025" is 25 and "000025" is refused.
  if (digits.empty() || digits.size() > 5) return false;
  unsigned value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  if (value == 0 || value > 65535) return false;
  port = static_cast<std::uint16_t>(value);
  return true;
}

}  // namespace

std::variant<ServerName, std::string> parse_server_name(std::string_view text,
                                                        MailProtocol protocol) {
  const bool smtp = protocol == MailProtocol::Smtp;
  const bool imap = protocol == MailProtocol::Imap;
  const std::string what = smtp ? "the SMTP server" : imap ? "the IMAP server" : "the POP3 server";
  // Comes before the trimming, which takes only spaces and tabs: a name with a line break at its
  // end is refused, not repaired.
  if (has_line_break_or_nul(text)) return what + " name holds a line break or NUL";
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  if (text.empty()) return what + " is not set";
  // Built while `text` is still whole, so that each later refusal quotes the name as typed, scheme
  // and port included.
  const std::string invalid = what + " name is not valid: \"" + printable(text, kStatusText) + "\"";

  ServerName server;
  std::string_view rest = text;
  bool scheme = false;
  const std::string_view secure = smtp ? "smtps://" : imap ? "imaps://" : "pop3s://";
  const std::string_view plain = smtp ? "smtp://" : imap ? "imap://" : "pop3://";
  if (starts_with_nocase(rest, secure)) {
    rest.remove_prefix(secure.size());
    server.implicit_tls = true;
    scheme = true;
  } else if (starts_with_nocase(rest, plain)) {
    rest.remove_prefix(plain.size());
    scheme = true;
  }
  // Only a URL may end in a slash, and only in one; in a bare name it fails the host check.
  if (scheme && !rest.empty() && rest.back() == '/') rest.remove_suffix(1);

  std::string_view port_text;
  bool has_port = false;
  if (!rest.empty() && rest.front() == '[') {
    const auto close = rest.find(']');
    if (close == std::string_view::npos) return invalid;
    // "[]" gives an empty host here, which valid_v6 refuses.
    server.host = std::string(rest.substr(1, close - 1));
    if (!valid_v6(server.host)) return invalid;
    rest.remove_prefix(close + 1);
    if (!rest.empty()) {
      if (rest.front() != ':') return invalid;
      port_text = rest.substr(1);
      has_port = true;
    }
  } else {
    // The first colon ends the name, so a v6 address needs its brackets: "2001:db8::1" would have
    // the port "db8::1" and is refused.
    const auto colon = rest.find(':');
    server.host = std::string(rest.substr(0, colon));
    if (!valid_host_name(server.host)) return invalid;
    if (colon != std::string_view::npos) {
      port_text = rest.substr(colon + 1);
      has_port = true;
    }
  }
  // "mail:" has a port that is empty, which is an error and not the default.
  if (has_port && !parse_port(port_text, server.port)) return invalid;

  const std::uint16_t implicit_port = smtp ? 465 : imap ? 993 : 995;
  if (!scheme) {
    if (!has_port) server.port = implicit_port;
    // The default port is set by now and is never one of these, so a bare name gets TLS: for SMTP
    // "mail" is 465 with TLS, "mail:587" plain, "mail:2525" TLS.
    const bool upgrade_port = smtp   ? (server.port == 25 || server.port == 587)
                              : imap ? server.port == 143
                                     : server.port == 110;
    server.implicit_tls = !upgrade_port;
  } else if (!has_port) {
    server.port = server.implicit_tls ? implicit_port : smtp ? 587 : imap ? 143 : 110;
  }
  return server;
}

bool names_imap(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  if (starts_with_nocase(text, "imaps://") || starts_with_nocase(text, "imap://")) return true;
  if (text.find("://") != std::string_view::npos) return false;
  // Read as a POP3 name, a port of 993 or 143 can only have been written out.
  auto parsed = parse_server_name(text, MailProtocol::Pop3);
  const auto* server = std::get_if<ServerName>(&parsed);
  if (!server) return false;
  if (server->port == 993 || server->port == 143) return true;
  // The port does not matter here: "imap.example.test:110" is IMAP too, while "imap:110" lacks the
  // dot and is not.
  return starts_with_nocase(server->host, "imap.");
}

}  // namespace plx
