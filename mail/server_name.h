// The server-name forms the mail components accept.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

namespace plx {

enum class MailProtocol { Smtp, Pop3, Imap };

struct ServerName {
  std::string host;  // a name or an address, without brackets
  std::uint16_t port = 0;
  bool implicit_tls = false;  // TLS from the first byte; else upgraded when the server offers it
};

// Forms: "name", "name:port", "[v6]:port", and the URLs smtps://, smtp://, pop3s://, pop3://,
// imaps://, imap:// (with an optional port and a trailing '/'). Blanks around it are ignored.
// - smtps://, pop3s:// and imaps:// are implicit TLS, ports 465, 995 and 993 unless given.
// - smtp://, pop3:// and imap:// are a plain connection, ports 587, 110 and 143 unless given.
// - A name without a scheme follows RFC 8314: implicit TLS on 465, 995 or 993, or on the port
//   given, unless that port is 25 or 587 (SMTP), 110 (POP3) or 143 (IMAP), which are plain.
// Returns the server, or the status text that says why the name cannot be used.
std::variant<ServerName, std::string> parse_server_name(std::string_view text,
                                                        MailProtocol protocol);

// Whether the mailbox reader's server name `text` names an IMAP server: imaps:// and imap://,
// a name with IMAP's port 993 or 143, or a name whose first label is "imap"
// ("imap.example.test"). Everything else is read over POP3.
bool names_imap(std::string_view text);

}  // namespace plx
