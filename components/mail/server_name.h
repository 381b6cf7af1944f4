// The server-name forms the mail components accept.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

namespace plx {

enum class MailProtocol { Smtp, Pop3 };

struct ServerName {
  std::string host;  // a name or an address, without brackets
  std::uint16_t port = 0;
  bool implicit_tls = false;  // TLS from the first byte; else upgraded when the server offers it
};

// Forms: "name", "name:port", "[v6]:port", and the URLs smtps://, smtp://, pop3s://, pop3://
// (with an optional port and a trailing '/'). Blanks around it are ignored.
// - smtps:// and pop3s:// are implicit TLS, ports 465 and 995 unless given.
// - smtp:// and pop3:// are a plain connection, ports 587 and 110 unless given.
// - A name without a scheme follows RFC 8314: implicit TLS on 465 or 995, or on the port given,
//   unless that port is 25 or 587 (SMTP) or 110 (POP3), which are plain.
// Returns the server, or the status text that says why the name cannot be used.
std::variant<ServerName, std::string> parse_server_name(std::string_view text,
                                                        MailProtocol protocol);

}  // namespace plx
