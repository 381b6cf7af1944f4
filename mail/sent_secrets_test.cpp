/*
 * Runs a table of server replies through SentSecrets and compares the text a status message would
 * quote. A row gives the password, the forms that went out with it, the server's words and the
 * expected result. The loop at the end builds one object from the password, hands it the forms in
 * the row's order and then asks for the shown text, so that hiding, replacing control characters
 * and cutting are checked as one chain.
 */
#include "mail/sent_secrets.h"

#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace plx {
namespace {

// A password that is itself a refusal word has rows of both kinds: left alone in a sentence, and
// hidden where it is set off as a value.
TEST(SentSecretsTest, HidesWhatEchoesTheLoginAndLeavesTheServersOwnWords) {
  struct Case {
    const char* name;
    std::string password;
    // Empty where only the password itself can be found. The row with two forms lists the shorter
    // first, so it passes only if the order of sending does not decide the order of hiding.
    std::vector<std::pair<std::string, std::string>> sent;  // forms, and how each shows
    std::string words;
    std::string shown;
  };
  // The rows lie around kAnywhere, 8 bytes: "pw0rd" has 5 and stays in "xpw0rd", "pw-Secret9" has
  // 10 and goes from "xxpw-Secret9yy". "password" has exactly 8 and still stays in "Passwords", as
  // a refusal word.
  const Case cases[] = {
      // Echoes of a form that went out.
      {"the base64 of a SASL PLAIN response",
       "S3cretPW",
       {{"AGJvYgBTM2NyZXRQVw==", "***"}},
       "-ERR AUTH PLAIN AGJvYgBTM2NyZXRQVw== failed",
       "-ERR AUTH PLAIN *** failed"},
      {"the base64 of a short password alone (AUTH LOGIN)",
       "wrong",
       {{"d3Jvbmc=", "***"}},
       "535 5.7.8 d3Jvbmc= rejected",
       "535 5.7.8 *** rejected"},
      {"an IMAP quoted string",
       "pw\"x",
       {{"\"pw\\\"x\"", "***"}},
       "NO bad \"pw\\\"x\"",
       "NO bad ***"},
      {"a whole command line with a short password",
       "wrong",
       {{"PASS wrong", "PASS ***"}},
       "-ERR PASS wrong: no",
       "-ERR PASS ***: no"},
      {"the longer of two forms first",
       "S3cretPW",
       {{"S3cretPW", "***"}, {"PASS S3cretPW", "PASS ***"}},
       "-ERR PASS S3cretPW",
       "-ERR PASS ***"},
      // The password itself.
      {"a long password glued to other words",
       "pw-Secret9",
       {},
       "bad:xxpw-Secret9yy",
       "bad:xx***yy"},
      {"hidden before its control character shows as '?' and before the cut at 200 bytes",
       "pw\x01secret",
       {},
       std::string(190, 'x') + "pw\x01secret",
       std::string(190, 'x') + "***"},
      {"a short password that is no word, as a whole token",
       "pw0rd",
       {},
       "-ERR [AUTH] pw0rd is wrong, (pw0rd)",
       "-ERR [AUTH] *** is wrong, (***)"},
      {"a short password that is no word, inside a longer one",
       "pw0rd",
       {},
       "-ERR xpw0rd pw0rd7",
       "-ERR xpw0rd pw0rd7"},
      // A password that is a word of the server's refusals.
      {"a word of the refusal stays where the sentence has it",
       "wrong",
       {{"PASS wrong", "PASS ***"}},
       "-ERR [AUTH] wrong user name or password",
       "-ERR [AUTH] wrong user name or password"},
      {"a long word of the refusal stays, also inside a longer word",
       "password",
       {},
       "-ERR Invalid password. Passwords and password, or password? password; password!",
       "-ERR Invalid password. Passwords and password, or password? password; password!"},
      {"a word of the refusal in other letter case",
       "Password",
       {},
       "-ERR Password incorrect",
       "-ERR Password incorrect"},
      {"a word of the refusal set off as a value is hidden",
       "wrong",
       {},
       "-ERR 'wrong' \"wrong\" [wrong] (wrong) <wrong> pass=wrong user:wrong",
       "-ERR '***' \"***\" [***] (***) <***> pass=*** user:***"},
      {"a word of the refusal after a colon or equals sign and a space, or before a colon",
       "wrong",
       {},
       "-ERR bad password: wrong; pass= wrong, wrong: no such user",
       "-ERR bad password: ***; pass= ***, ***: no such user"},
      {"a word of the refusal that is all the words", "wrong", {}, "wrong", "***"},
      {"a short word that no refusal is made of is hidden as a token",
       "hello",
       {},
       "-ERR hello is not your password",
       "-ERR *** is not your password"},
      {"a word of the refusal inside a form is hidden with it",
       "wrong",
       {{"d3Jvbmc=", "***"}},
       "535 5.7.8 d3Jvbmc= wrong credentials",
       "535 5.7.8 *** wrong credentials"},
      {"no password: nothing to hide", "", {}, "-ERR pw pw", "-ERR pw pw"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new object for each row, or the forms of one row would be hidden in the next.
    SentSecrets secrets(c.password);
    // Must come before shown(): "d3Jvbmc=" does not contain "wrong", so only a registered form can
    // hide it.
    for (const auto& [form, shown_as] : c.sent) secrets.sent(form, shown_as);
    EXPECT_EQ(secrets.shown(c.words), c.shown);
  }
}

}  // namespace
}  // namespace plx
