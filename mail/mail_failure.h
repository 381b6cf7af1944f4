// What kind of failure ended a mail request (a send, a mailbox check), read from the status
// text the mail components report for it. One table of the components' own wording decides,
// so that a host can tell a failure that a later try may cure from one that it will not.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace plx {

struct MailFailure {
  enum class Kind {
    // Permanent: the same try fails the same way until the user changes something.
    setting,                // a server name, user name, password or address that cannot be used
    unknown_server,         // the server's name is not known
    login_refused,          // the server refused the user name, password or token
    recipient_refused,      // the SMTP server refused the recipient
    untrusted_certificate,  // the server's certificate is not trusted (or names another host)
    tls_failed,             // the TLS handshake failed otherwise, e.g. TLS to a plain port
    no_tls,                 // the server offers no TLS, and the login is not sent in the clear
    not_mail,               // the server does not speak the protocol: a wrong port
    refused,                // any other refusal or fault that a new try would meet again
    // Transient: a later try may work.
    unreachable,  // the connection was refused, found no route or timed out
    dropped,      // the connection broke, or an answer did not come in time
    busy,         // the server is busy or limits the user for now (SMTP 4xx, [IN-USE], ...)
  };
  Kind kind = Kind::refused;
  std::string text;  // the status text, as the component reported it
};

// Whether a later try of the same request may work.
bool is_transient(MailFailure::Kind kind);

// The kind of the failure whose status text is `status`: "pop.example.org: could not connect:
// Connection refused" is unreachable. Only the components' own words count: what a server
// said is quoted after them ("the server refused the login: -ERR ...") and can only make a
// refusal transient by its reply code or a response code that says so.
MailFailure::Kind classify_mail_failure(std::string_view status);

// Told of each request that failed, with its status text (after the statuschange that carried
// it): a send, or a mailbox check, which no count then answers.
using MailFailureHook = std::function<void(const std::string& status)>;

}  // namespace plx
