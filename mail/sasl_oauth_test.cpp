/*
 * Checks the OAuth 2.0 login from its parts up to the whole: the message, the input check, the
 * error's status and the choice of mechanism first, then OAuthSasl through a refused login, a line
 * limit and a move. The first three tests run tables of cases, and SCOPED_TRACE names the case
 * that failed. No server is involved; its challenges and replies are plain texts handed to the
 * functions.
 */
#include "mail/sasl_oauth.h"

#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "mail/base64.h"

namespace plx {
namespace {

TEST(SaslOAuthTest, ClientMessagesOfBothMechanisms) {
  struct Case {
    const char* name;
    OAuthMechanism mechanism;
    std::string user;
    std::string token;
    std::string message;
  };
  // The literals are split after \x01 because a hex escape takes in each hex digit that follows,
  // and the 'a' of "auth" is one.
  const Case cases[] = {
      // RFC 7628, 4.1, without the optional host and port.
      {"OAUTHBEARER", OAuthMechanism::oauthbearer, "user@example.com",
       "vF9dft4qmTc2Nvb3RlckBhbHRhdmlzdGEuY29tCg==",
       "n,a=user@example.com,\x01"
       "auth=Bearer vF9dft4qmTc2Nvb3RlckBhbHRhdmlzdGEuY29tCg==\x01\x01"},
      {"OAUTHBEARER escapes the authzid", OAuthMechanism::oauthbearer, "a,b=c", "t",
       "n,a=a=2Cb=3Dc,\x01"
       "auth=Bearer t\x01\x01"},
      // As the providers document XOAUTH2.
      {"XOAUTH2", OAuthMechanism::xoauth2, "someuser@example.com", "ya29.vF9dft4qmTc2Nvb3RlckBh",
       "user=someuser@example.com\x01"
       "auth=Bearer ya29.vF9dft4qmTc2Nvb3RlckBh\x01\x01"},
      {"XOAUTH2 keeps the user as it is", OAuthMechanism::xoauth2, "a,b=c", "t",
       "user=a,b=c\x01"
       "auth=Bearer t\x01\x01"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(oauth_login_problem(c.user, c.token), std::nullopt);
    EXPECT_EQ(oauth_client_message(c.mechanism, c.user, c.token), c.message);
  }
  // The providers' documented example, base64 and all.
  EXPECT_EQ(base64_encode(oauth_client_message(OAuthMechanism::xoauth2, "someuser@example.com",
                                               "ya29.vF9dft4qmTc2Nvb3RlckBhdHRhdmlzdGEuY29tCg")),
            "dXNlcj1zb21ldXNlckBleGFtcGxlLmNvbQFhdXRoPUJlYXJlciB5YTI5LnZGOWRmdDRxbVRjMk52YjNSbGNr"
            "QmhkSFJoZG1semRHRXVZMjl0Q2cBAQ==");
}

TEST(SaslOAuthTest, RefusesWhatCouldEndTheMessageOrTheLineEarly) {
  struct Case {
    const char* name;
    std::string user;
    std::string token;
    std::optional<std::string> problem;
  };
  const std::string bad_token =
      "the token command printed a token with a character a bearer token cannot hold";
  // The NUL case gives its length, 7, since a string made from the pointer alone would end at
  // "abc" and pass. "ab=cd" is refused because '=' may stand only at the end, and "==" because
  // nothing stands before the padding.
  const Case cases[] = {
      {"a JWT", "ann@example.org", "eyJ0eXAi.eyJhdWQi-_.c2lnbmF0dXJl", std::nullopt},
      {"padding and the other bearer characters", "ann", "a~b+c/d==", std::nullopt},
      {"no token", "ann", "", "the token command printed no token"},
      {"a CR", "ann", "abc\rdef", bad_token},
      {"an LF", "ann", "abc\ndef", bad_token},
      {"a NUL", "ann", std::string("abc\0def", 7), bad_token},
      {"a comma", "ann", "abc,def", bad_token},
      {"a ^A", "ann",
       "abc\x01"
       "def",
       bad_token},
      {"a blank", "ann", "Bearer abc", bad_token},
      {"padding inside", "ann", "ab=cd", bad_token},
      {"only padding", "ann", "==", bad_token},
      {"non-ASCII", "ann", "abc\xc3\xa9", bad_token},
      {"no user", "", "abc", "the user name for the OAuth 2.0 login is not set"},
      {"a user with an LF", "ann\n", "abc", "the user name holds a line break, NUL or ^A"},
      {"a user with a ^A", "ann\x01", "abc", "the user name holds a line break, NUL or ^A"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(oauth_login_problem(c.user, c.token), c.problem);
  }
}

TEST(SaslOAuthTest, ReadsTheStatusOfTheServersError) {
  struct Case {
    const char* name;
    std::string json;  // base64 encoded for the challenge
    std::optional<std::string> status;
  };
  const Case cases[] = {
      {"RFC 7628",
       R"({"status":"invalid_token","scope":"example_scope",)"
       R"("openid-configuration":"https://example.com/.well-known/openid-configuration"})",
       "invalid_token"},
      {"a provider's XOAUTH2",
       R"({"status":"401","schemes":"Bearer","scope":"https://mail.example/"})", "401"},
      {"blanks and other values",
       " {\n \"scope\" : [\"a\", {\"b\": [1, -2.5e3]}], \"x\": null,"
       " \"y\": true, \"status\" : \"invalid_request\" } ",
       "invalid_request"},
      {"escapes", R"({"status":"in\u0076alid\"\\\/\t"})", "invalid\"\\/?"},
      {"non-ASCII", "{\"status\":\"caf\xc3\xa9 \\u00e9\"}", "caf?? ?"},
      {"cut", "{\"status\":\"" + std::string(100, 'x') + "\"}", std::string(64, 'x') + "..."},
      {"no status", R"({"scope":"a"})", std::nullopt},
      {"an empty status", R"({"status":""})", std::nullopt},
      {"a status that is no text", R"({"status":401})", std::nullopt},
      {"a nested status does not count", R"({"error":{"status":"x"}})", std::nullopt},
      {"not an object", R"(["status","x"])", std::nullopt},
      {"not closed", R"({"status":"x")", std::nullopt},
      {"an unclosed text", R"({"status":"x)", std::nullopt},
      {"text after it", R"({"status":"x"} y)", std::nullopt},
      {"a bad escape", R"({"status":"\q"})", std::nullopt},
      {"a control character", "{\"status\":\"a\nb\"}", std::nullopt},
      {"too deep", "{\"a\":" + std::string(20, '[') + std::string(20, ']') + ",\"status\":\"x\"}",
       std::nullopt},
      {"a trailing comma", R"({"status":"x",})", std::nullopt},
      {"empty", "", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The JSON is encoded here so that a missing status comes from the reader and not from the
    // base64.
    EXPECT_EQ(oauth_error_status(base64_encode(c.json)), c.status);
  }
  // Given as they are, unencoded: the blank and '!' are no base64 characters, and an empty
  // challenge holds no object.
  EXPECT_EQ(oauth_error_status("not base64!"), std::nullopt);
  EXPECT_EQ(oauth_error_status(""), std::nullopt);
}

TEST(SaslOAuthTest, PrefersOauthbearer) {
  // The four combinations of the two offers; only with neither is there no mechanism.
  EXPECT_EQ(preferred_oauth_mechanism(true, true), OAuthMechanism::oauthbearer);
  EXPECT_EQ(preferred_oauth_mechanism(true, false), OAuthMechanism::oauthbearer);
  EXPECT_EQ(preferred_oauth_mechanism(false, true), OAuthMechanism::xoauth2);
  EXPECT_EQ(preferred_oauth_mechanism(false, false), std::nullopt);
}

TEST(SaslOAuthTest, ALoginAnswersTheErrorRetriesOnceAndHidesItsSecrets) {
  const std::string error = base64_encode(R"({"status":"invalid_token"})");
  for (const auto mechanism : {OAuthMechanism::oauthbearer, OAuthMechanism::xoauth2}) {
    SCOPED_TRACE(mechanism_name(mechanism));
    const bool bearer = mechanism == OAuthMechanism::oauthbearer;
    OAuthSasl login("ann@example.org");
    // XOAUTH2 is offered in both rounds, so the first also shows that OAUTHBEARER wins over it.
    ASSERT_TRUE(login.choose(bearer, true));
    EXPECT_STREQ(login.mechanism(), bearer ? "OAUTHBEARER" : "XOAUTH2");
    ASSERT_EQ(login.take_token("tok123"), std::nullopt);
    // A copy, because response() returns a reference to the text that retry() wipes.
    const std::string response = login.response();
    EXPECT_EQ(base64_decode(response),
              oauth_client_message(mechanism, "ann@example.org", "tok123"));
    EXPECT_EQ(login.hidden("NO tok123 or " + response + " echoed"), "NO *** or *** echoed");
    // RFC 7628's dummy response for OAUTHBEARER; the empty line for XOAUTH2.
    EXPECT_EQ(login.answer(error), bearer ? "AQ==" : "");
    EXPECT_EQ(login.refusal("535 no"), "the server refused the access token: invalid_token");
    EXPECT_TRUE(login.retry());
    EXPECT_EQ(login.response(), "") << "the first response is wiped";
    // take_token() also drops the first status, so the next refusal has only the reply to quote.
    ASSERT_EQ(login.take_token("tok456"), std::nullopt);
    // No error this time: the server's own words.
    EXPECT_EQ(login.refusal("535 5.7.8 no"), "the server refused the access token: 535 5.7.8 no");
    EXPECT_FALSE(login.retry());
    // The token comes back unhidden because nothing is left to search for, which shows the wipe
    // without access to the private member.
    EXPECT_EQ(login.hidden("tok456"), "tok456") << "wiped once the login has failed";
  }
  OAuthSasl none("ann");
  EXPECT_FALSE(none.choose(false, false));
  // A failed choose() does not block take_token(), which checks the token on its own and leaves no
  // response when it refuses.
  EXPECT_EQ(none.take_token("a,b"),
            "the token command printed a token with a character a bearer token cannot hold");
  EXPECT_EQ(none.response(), "");
}

TEST(SaslOAuthTest, TheInitialResponseGoesOnTheCommandLineOnlyWhereItFits) {
  OAuthSasl login("ann");
  ASSERT_TRUE(login.choose(false, true));
  ASSERT_EQ(login.take_token("tok"), std::nullopt);
  // The line without its CRLF: 13 characters and the 36 of the base64 of a 26-byte message, 49 in
  // all.
  const std::string whole = "AUTH XOAUTH2 " + login.response();
  struct Case {
    std::size_t limit;
    bool with_response;
  };
  // With 49 characters and the CRLF the response fits a limit of 51 but not one of 50. The largest
  // std::size_t stands for no limit.
  for (const Case& c : {Case{whole.size() + 2, true}, Case{whole.size() + 1, false}, Case{0, false},
                        Case{std::string::npos, true}}) {
    SCOPED_TRACE(c.limit);
    // Starts with the wrong value, so the check below fails if start_command() does not set it.
    bool with_response = !c.with_response;
    EXPECT_EQ(login.start_command("AUTH", c.limit, with_response),
              c.with_response ? whole : "AUTH XOAUTH2");
    EXPECT_EQ(with_response, c.with_response);
  }
}

TEST(SaslOAuthTest, AMovedLoginLeavesNoSecretBehind) {
  OAuthSasl first("ann");
  ASSERT_TRUE(first.choose(true, false));
  ASSERT_EQ(first.take_token("tok123"), std::nullopt);
  const std::string response = first.response();
  OAuthSasl second(std::move(first));
  EXPECT_EQ(second.response(), response);
  EXPECT_EQ(first.response(), "");  // NOLINT(bugprone-use-after-move): that is the point
  // hidden() leaves the token as it is once the moved-from login has none, which checks token_ as
  // response() checks response_.
  EXPECT_EQ(first.hidden("tok123"), "tok123");
  OAuthSasl third("bob");
  // The constructor is covered above, the assignment here; both have to empty their source.
  third = std::move(second);
  EXPECT_EQ(third.response(), response);
  EXPECT_EQ(second.response(), "");  // NOLINT(bugprone-use-after-move)
  third.forget();
  EXPECT_EQ(third.response(), "");
}

}  // namespace
}  // namespace plx
