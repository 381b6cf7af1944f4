// What a mail dialogue has sent that carries the password, so that a server's words are shown
// without it, and without nothing else. One rule for every dialogue:
//
// - Each form in which the password went out is hidden wherever it appears, whatever its
//   length, since a server that repeats it echoes what it was sent: the base64 of a SASL
//   response ("AGJvYgBTM2NyZXRQVw==" is "\0bob\0S3cretPW") or of the password alone (AUTH
//   LOGIN), an IMAP quoted string or the bytes of a literal, and a whole command line that
//   carries it as it is ("PASS wrong", shown "PASS ***").
// - The password itself, where it stands on its own in the server's words, as a value stands
//   in a command: as a whole token, with no letter or digit right before or after it.
//   "-ERR [AUTH] pw0rd is wrong" shows "-ERR [AUTH] *** is wrong", "(pw0rd)" "(***)".
// - The password glued to a letter or digit too, when it is at least kAnywhere bytes long: a
//   string that long is no piece of the server's own words, and an echo may be glued to one.
// - One exception: a password that is one of the words refusals are made of (kRefusalWords in the
// .cpp:
//   "wrong", "invalid", "password", ...; letter case aside) is left where it stands as a word
//   of the server's sentence: a space or the start before it (not after a colon or an equals
//   sign), a space, the end or a full stop, comma, semicolon, question or exclamation mark after
//   it, and more words than itself; and inside a longer word. With the password "wrong",
//   "-ERR [AUTH] wrong user name or password" shows as it is. Hiding it there would not keep the
//   password secret but tell it: the server's sentence is known, and "-ERR [AUTH] *** user name
//   or password" says which of its words the password is. Set off as a value ("'wrong'",
//   "password: wrong", "wrong: no such user", "[wrong]") it is hidden. A password that weak is
//   among anyone's first guesses anyway.
// The forms are hidden longest first, so that an echo goes whole, never a piece of it; hidden
// means replaced by "***". Everything kept here is wiped when it goes.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "mail/secret_memory.h"

namespace plx {

class SentSecrets {
 public:
  static constexpr std::size_t kAnywhere = 8;

  // `password` empty: there is nothing to hide.
  explicit SentSecrets(std::string_view password);
  ~SentSecrets();
  // A moved-from one is wiped as it goes, like any other.
  SentSecrets(SentSecrets&&) = default;
  SentSecrets& operator=(SentSecrets&&) = default;

  // `form` went to the server and carries the password; where it appears it shows as
  // `shown_as`.
  void sent(std::string_view form, std::string_view shown_as = "***");

  // `words` of the server with every echo of the password hidden.
  std::string redacted(std::string_view words) const;
  // The same as a status text quotes them: hidden first, then control characters as '?' and
  // cut after 200 bytes (kStatusText), so that neither can break up an echo before it is found.
  std::string shown(std::string_view words) const;

 private:
  struct Form {
    SecretString text;
    std::string shown_as;
  };

  SecretString password_;
  // Longest first. A vector that grows leaves the short forms, which live in the elements
  // themselves, in the storage it outgrew: that is wiped too.
  std::vector<Form, CleansingAllocator<Form>> forms_;
};

}  // namespace plx
