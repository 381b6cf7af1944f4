// The OAuth 2.0 logins of the mail clients by SASL: OAUTHBEARER (RFC 7628) and XOAUTH2, the
// older mechanism of the large providers that has the same shape. Plain code over text: the
// client's first message, the server's error (base64 JSON, RFC 7628 3.2.2) and the state of one
// login that the SMTP, POP3 and IMAP dialogues share. Each dialogue frames it in its own
// protocol (AUTH, AUTHENTICATE, continuations).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace plx {

enum class OAuthMechanism { oauthbearer, xoauth2 };

// "OAUTHBEARER" or "XOAUTH2", as servers list them.
const char* mechanism_name(OAuthMechanism mechanism);

// OAUTHBEARER, the standard one, when the server offers it; else XOAUTH2; else none.
std::optional<OAuthMechanism> preferred_oauth_mechanism(bool oauthbearer_offered,
                                                        bool xoauth2_offered);

// Why `user` and `token` cannot go into a login, as a status text; nothing when they can. The
// token must be a bearer token (RFC 6750's b64token: letters, digits and "-._~+/", then "="
// padding): anything else (a CR, LF, NUL, blank, comma or ^A) could end the message or the
// command line early. The user must not be empty nor hold a CR, LF, NUL or ^A.
std::optional<std::string> oauth_login_problem(std::string_view user, std::string_view token);

// The client's first message, before base64, of a user and token that oauth_login_problem
// passes: OAUTHBEARER's "n,a=USER,^Aauth=Bearer TOKEN^A^A" (',' and '=' of the user written
// =2C and =3D, RFC 5801) or XOAUTH2's "user=USER^Aauth=Bearer TOKEN^A^A".
std::string oauth_client_message(OAuthMechanism mechanism, std::string_view user,
                                 std::string_view token);

// The "status" of the error that a server sends as a challenge when it refuses the token
// (base64 of a JSON object: {"status":"invalid_token","scope":...}): "invalid_token", "401".
// Nothing when the challenge is not base64 of a JSON object with a text "status". At most 64
// bytes of it, control characters and what is not ASCII as '?'.
std::optional<std::string> oauth_error_status(std::string_view challenge);

// The failure of a dialogue whose server sends something while the client is getting the
// access token, when nothing is owed.
inline constexpr char kUnasked[] = "the server sent what was not asked for before the login";

// OPENSSL_cleanse over the characters of `secret`, then clears it.
void wipe_secret(std::string& secret);

// One OAuth 2.0 login of a dialogue: the mechanism chosen from what the server offers, the
// token handed over and the response made of it, the error the server sent, and whether a
// refused login is tried once more with a fresh token. The token and the response are wiped
// when the login ends and on destruction; until then they are hidden in the server's words.
class OAuthSasl {
 public:
  explicit OAuthSasl(std::string user) : user_(std::move(user)) {}
  ~OAuthSasl() { forget(); }
  // A moved-from login holds no secret any more.
  OAuthSasl(const OAuthSasl& other) = delete;
  OAuthSasl& operator=(const OAuthSasl& other) = delete;
  OAuthSasl(OAuthSasl&& other) noexcept;
  OAuthSasl& operator=(OAuthSasl&& other) noexcept;

  // Chooses the mechanism among those offered; false when the server offers neither.
  bool choose(bool oauthbearer_offered, bool xoauth2_offered);
  const char* mechanism() const { return mechanism_name(mechanism_); }

  // Takes a fresh token (the caller wipes its own copy): why it cannot be sent, or nothing and
  // response() holds the base64 of the client's first message.
  std::optional<std::string> take_token(std::string_view token);
  const std::string& response() const { return response_; }
  // The command that starts the exchange, `verb` and the mechanism ("AUTH OAUTHBEARER"), with
  // the response as its initial response when the line with its CRLF stays within `line_limit`
  // octets (SMTP's 512, POP3's 255); `with_response` says whether it does. Else the response
  // goes after the server's empty challenge.
  std::string start_command(std::string_view verb, std::size_t line_limit,
                            bool& with_response) const;

  // The server has answered the response with a challenge: its error is kept, and the return
  // is what the client says to it (before any framing): OAUTHBEARER's %x01 in base64 ("AQ=="),
  // which lets the server end the exchange with its refusal (RFC 7628 3.2.3), and for XOAUTH2
  // the empty line its providers ask for.
  std::string answer(std::string_view challenge);

  // The server has refused the login: true the first time, when the token command runs again
  // and a fresh token is tried; false the second time, when the login has failed for good.
  // Either way the token is wiped: quote the refusal before.
  bool retry();
  // The status text of the failure, from the server's refusal `reply` as a dialogue shows it:
  // "the server refused the access token: invalid_token", with the error's status where one
  // came, else with the reply.
  std::string refusal(const std::string& shown_reply) const;

  // `text` with the token and the response hidden as "***" (a server may echo them).
  std::string hidden(std::string_view text) const;
  // The login has ended: token and response are wiped.
  void forget();

 private:
  std::string user_;
  OAuthMechanism mechanism_ = OAuthMechanism::oauthbearer;
  std::string token_;
  std::string response_;
  std::optional<std::string> status_;
  bool retried_ = false;
};

}  // namespace plx
