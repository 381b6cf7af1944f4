/*
 * Builds the first message of an OAuth 2.0 login, reads the status out of the server's error and
 * keeps the state of one login. The free functions check the input, compose the message and decode
 * the error; OAuthSasl calls them and holds their results. choose() has to come before
 * take_token(), which builds the response for the mechanism set at that moment. answer() then
 * stores the status that refusal() quotes, and retry() wipes the secrets before another
 * take_token().
 */
#include "mail/sasl_oauth.h"

#include <openssl/crypto.h>

#include <cctype>
#include <utility>

#include "mail/base64.h"
#include "mail/mail_text.h"

namespace plx {
namespace {

// `text` with every occurrence of `secret` (when not empty) as "***".
std::string redacted(std::string text, std::string_view secret) {
  // An empty secret would be found at each position and the loop would never end; after forget()
  // both secrets are empty.
  if (secret.empty()) return text;
  for (std::size_t at = text.find(secret); at != std::string::npos;
       at = text.find(secret, at + 3)) {
    text.replace(at, secret.size(), "***");
  }
  return text;
}

constexpr char kSeparator = '\x01';
constexpr std::size_t kMaxStatus = 64;
// Nesting of the error's values: a server's error is flat; anything deeper is not one.
constexpr int kMaxDepth = 8;

// The cast keeps bytes from 0x80 up from reaching isalnum() as negative values. '=' is left out
// because bearer_token() takes it only as padding.
bool bearer_character(char c) {
  const auto u = static_cast<unsigned char>(c);
  return std::isalnum(u) || c == '-' || c == '.' || c == '_' || c == '~' || c == '+' || c == '/';
}

bool bearer_token(std::string_view token) {
  // Two runs, characters and then padding, must use up the whole token: "ab=cd" stops at 3 of 5
  // and is refused, and "==" has no first run.
  std::size_t i = 0;
  while (i < token.size() && bearer_character(token[i])) ++i;
  if (i == 0) return false;
  while (i < token.size() && token[i] == '=') ++i;
  return i == token.size();
}

// The authzid of GS2 (RFC 5801): ',' and '=' escaped.
std::string gs2_name(std::string_view user) {
  std::string out;
  for (char c : user) {
    if (c == ',') {
      out += "=2C";
    } else if (c == '=') {
      out += "=3D";
    } else {
      out += c;
    }
  }
  return out;
}

// Just enough JSON (RFC 8259) to find a top-level member of an object: a cursor over the text
// that reads values and keeps the strings it is asked for. Any flaw ends the reading.
class JsonReader {
 public:
  // Keeps a view only, so the text must outlive the reader; the position is not reset, so a reader
  // serves one member() call.
  explicit JsonReader(std::string_view text) : text_(text) {}

  // The top-level text member `name` of the object the whole text is.
  std::optional<std::string> member(std::string_view name) {
    // Handed out only after the whole text has been read, so a flaw behind the member still gives
    // nothing. Of duplicates the last counts: {"status":"a","status":1} gives nothing, since the
    // second is no text.
    std::optional<std::string> found;
    skip_blanks();
    if (!take('{')) return std::nullopt;
    skip_blanks();
    if (!take('}')) {
      do {
        skip_blanks();
        std::string key;
        if (!string(&key)) return std::nullopt;
        skip_blanks();
        if (!take(':')) return std::nullopt;
        skip_blanks();
        std::string text;
        const bool is_text = peek() == '"';
        // Other values are read just to get past them, starting at depth 1.
        if (!(is_text ? string(&text) : value(1))) return std::nullopt;
        if (key == name) found = is_text ? std::optional<std::string>(text) : std::nullopt;
        skip_blanks();
      } while (take(','));
      if (!take('}')) return std::nullopt;
    }
    skip_blanks();
    if (at_ < text_.size()) return std::nullopt;
    return found;
  }

 private:
  char peek() const { return at_ < text_.size() ? text_[at_] : '\0'; }
  bool take(char c) {
    if (peek() != c || at_ >= text_.size()) return false;
    ++at_;
    return true;
  }
  void skip_blanks() {
    while (at_ < text_.size() &&
           (text_[at_] == ' ' || text_[at_] == '\t' || text_[at_] == '\n' || text_[at_] == '\r')) {
      ++at_;
    }
  }
  bool word(std::string_view w) {
    if (text_.substr(at_, w.size()) != w) return false;
    at_ += w.size();
    return true;
  }
  // A string; its characters go to `out`, those outside ASCII (and escapes of them) as '?'.
  bool string(std::string* out) {
    if (!take('"')) return false;
    while (at_ < text_.size()) {
      const char c = text_[at_++];
      if (c == '"') return true;
      // Without the cast a signed char would make bytes from 0x80 up negative and refuse them here
      // as control characters.
      if (static_cast<unsigned char>(c) < 0x20) return false;
      if (c != '\\') {
        *out += static_cast<unsigned char>(c) < 0x80 ? c : '?';
        continue;
      }
      if (at_ >= text_.size()) return false;
      const char e = text_[at_++];
      // The two texts are paired by position: 'n' is at 5 in the first, the line feed at 5 in the
      // second.
      static constexpr std::string_view kEscaped = "\"\\/bfnrt";
      static constexpr std::string_view kMeant = "\"\\/\b\f\n\r\t";
      if (const auto k = kEscaped.find(e); k != std::string_view::npos) {
        *out += kMeant[k];
      } else if (e == 'u') {
        unsigned code = 0;
        for (int i = 0; i < 4; ++i) {
          if (at_ >= text_.size() || !std::isxdigit(static_cast<unsigned char>(text_[at_]))) {
            return false;
          }
          const char h = text_[at_++];
          code = code * 16 + static_cast<unsigned>(std::isdigit(static_cast<unsigned char>(h))
                                                       ? h - '0'
                                                       : std::tolower(h) - 'a' + 10);
        }
        *out += code < 0x80 ? static_cast<char>(code) : '?';
      } else {
        return false;
      }
    }
    return false;
  }
  bool number() {
    const std::size_t start = at_;
    take('-');
    while (at_ < text_.size() &&
           (std::isdigit(static_cast<unsigned char>(text_[at_])) || text_[at_] == '.' ||
            text_[at_] == 'e' || text_[at_] == 'E' || text_[at_] == '+' || text_[at_] == '-')) {
      ++at_;
    }
    return at_ > start;
  }
  // Any value, its strings dropped; nested no deeper than kMaxDepth.
  bool value(int depth) {
    // Bounds the recursion, so that a long run of brackets cannot exhaust the stack: of twenty
    // nested arrays the ninth is refused.
    if (depth > kMaxDepth) return false;
    std::string dropped;
    switch (peek()) {
      case '"':
        return string(&dropped);
      case '{':
      case '[': {
        const char close = peek() == '{' ? '}' : ']';
        const bool object = close == '}';
        ++at_;
        skip_blanks();
        if (take(close)) return true;
        do {
          skip_blanks();
          if (object) {
            if (!string(&dropped)) return false;
            skip_blanks();
            if (!take(':')) return false;
            skip_blanks();
          }
          if (!value(depth + 1)) return false;
          skip_blanks();
        } while (take(','));
        return take(close);
      }
      case 't':
        return word("true");
      case 'f':
        return word("false");
      case 'n':
        return word("null");
      default:
        return number();
    }
  }

  std::string_view text_;
  std::size_t at_ = 0;
};

}  // namespace

const char* mechanism_name(OAuthMechanism mechanism) {
  return mechanism == OAuthMechanism::oauthbearer ? "OAUTHBEARER" : "XOAUTH2";
}

std::optional<OAuthMechanism> preferred_oauth_mechanism(bool oauthbearer_offered,
                                                        bool xoauth2_offered) {
  if (oauthbearer_offered) return OAuthMechanism::oauthbearer;
  if (xoauth2_offered) return OAuthMechanism::xoauth2;
  return std::nullopt;
}

std::optional<std::string> oauth_login_problem(std::string_view user, std::string_view token) {
  if (user.empty()) return "the user name for the OAuth 2.0 login is not set";
  // The length is given because the list holds a NUL, at which a view made from the pointer alone
  // would stop, losing NUL and ^A.
  if (user.find_first_of(std::string_view("\r\n\0\x01", 4)) != std::string_view::npos) {
    return "the user name holds a line break, NUL or ^A";
  }
  if (token.empty()) return "the token command printed no token";
  if (!bearer_token(token)) {
    return "the token command printed a token with a character a bearer token cannot hold";
  }
  return std::nullopt;
}

std::string oauth_client_message(OAuthMechanism mechanism, std::string_view user,
                                 std::string_view token) {
  std::string message;
  if (mechanism == OAuthMechanism::oauthbearer) {
    message = "n,a=" + gs2_name(user) + "," + kSeparator;
  } else {
    message = "user=" + std::string(user) + kSeparator;
  }
  message += "auth=Bearer ";
  message += token;
  // The first ends the auth field, the second the message.
  message += kSeparator;
  message += kSeparator;
  return message;
}

std::optional<std::string> oauth_error_status(std::string_view challenge) {
  std::optional<std::string> json = base64_decode(challenge);
  if (!json) return std::nullopt;
  std::optional<std::string> status = JsonReader(*json).member("status");
  // An empty status counts as none, so that refusal() falls back to the server's reply.
  if (!status || status->empty()) return std::nullopt;
  return printable(*status, Printing{.ascii_only = true, .limit = kMaxStatus});
}

void wipe_secret(std::string& secret) {
  // clear() alone would leave the characters in the buffer, and a plain memset() could be
  // optimised away.
  if (!secret.empty()) OPENSSL_cleanse(secret.data(), secret.size());
  secret.clear();
}

// The secrets are copied, not moved: a moved-from string has unspecified contents, and a short one
// may leave its characters in the object, where a wipe by length would miss them. other.forget()
// must come after the copies.
OAuthSasl::OAuthSasl(OAuthSasl&& other) noexcept
    : user_(std::move(other.user_)),
      mechanism_(other.mechanism_),
      token_(other.token_),
      response_(other.response_),
      status_(std::move(other.status_)),
      retried_(other.retried_) {
  other.forget();
}

OAuthSasl& OAuthSasl::operator=(OAuthSasl&& other) noexcept {
  if (this == &other) return *this;
  forget();
  user_ = std::move(other.user_);
  mechanism_ = other.mechanism_;
  token_ = other.token_;
  response_ = other.response_;
  status_ = std::move(other.status_);
  retried_ = other.retried_;
  other.forget();
  return *this;
}

bool OAuthSasl::choose(bool oauthbearer_offered, bool xoauth2_offered) {
  const auto chosen = preferred_oauth_mechanism(oauthbearer_offered, xoauth2_offered);
  if (chosen) mechanism_ = *chosen;
  return chosen.has_value();
}

std::optional<std::string> OAuthSasl::take_token(std::string_view token) {
  // Wipes first, so `token` must not be a view of token_; a refused token leaves response() empty.
  forget();
  // The status of an earlier refusal must not be quoted for this token.
  status_.reset();
  if (auto problem = oauth_login_problem(user_, token)) return problem;
  token_ = token;
  std::string message = oauth_client_message(mechanism_, user_, token_);
  response_ = base64_encode(message);
  wipe_secret(message);
  return std::nullopt;
}

std::string OAuthSasl::start_command(std::string_view verb, std::size_t line_limit,
                                     bool& with_response) const {
  std::string command = std::string(verb) + " " + mechanism();
  // 1 is the blank and 2 the CRLF: behind "AUTH XOAUTH2" (12) a limit of 512 leaves 497 octets for
  // the response.
  with_response = command.size() + 1 + response_.size() + 2 <= line_limit;
  if (with_response) command += " " + response_;
  return command;
}

std::string OAuthSasl::answer(std::string_view challenge) {
  status_ = oauth_error_status(challenge);
  return mechanism_ == OAuthMechanism::oauthbearer ? base64_encode(std::string(1, kSeparator))
                                                   : std::string();
}

bool OAuthSasl::retry() {
  // Comes before the test so that a final failure wipes the secrets too; hidden() can no longer
  // find them in a reply after this.
  forget();
  if (retried_) return false;
  retried_ = true;
  return true;
}

std::string OAuthSasl::refusal(const std::string& shown_reply) const {
  return "the server refused the access token: " + (status_ ? *status_ : shown_reply);
}

std::string OAuthSasl::hidden(std::string_view text) const {
  // The response goes first: a token "dXNl" replaced before it would break up an XOAUTH2 response,
  // which begins with these letters, and leave its rest in view.
  return redacted(redacted(std::string(text), response_), token_);
}

void OAuthSasl::forget() {
  wipe_secret(token_);
  wipe_secret(response_);
}

}  // namespace plx
