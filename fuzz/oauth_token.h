// The OAuth 2.0 login of a fuzzed dialogue: whenever it asks for an access token it is handed
// the next of two, always the same, so that where the server's bytes are cut still does not
// matter; whatever the server says, no status text shows a token or its response.
#pragma once

#include <string>
#include <string_view>

#include "fuzz/fuzz_check.h"
#include "mail/base64.h"
#include "mail/sasl_oauth.h"

namespace plx::fuzz {

inline constexpr const char* kTokens[] = {"ya29.first-Fuzz_token", "ya29.fresh-Fuzz_token"};

// Hands tokens for as long as the dialogue asks: taking one goes on with what the server said
// meanwhile, which may refuse it at once. A dialogue asks twice at most.
template <class Dialogue>
void hand_token(Dialogue& dialogue, int& handed) {
  for (int i = 0; i < 2 && dialogue.token_wanted(); ++i) dialogue.take_token(kTokens[handed++ % 2]);
}

// Neither token, nor the response of either mechanism made of it, is in `text`.
inline void check_no_token(std::string_view text, const std::string& user) {
  for (const char* token : kTokens) {
    check(text.find(token) == std::string_view::npos, "no access token in a status text");
    for (const auto mechanism : {OAuthMechanism::oauthbearer, OAuthMechanism::xoauth2}) {
      check(text.find(base64_encode(oauth_client_message(mechanism, user, token))) ==
                std::string_view::npos,
            "no response of the OAuth 2.0 login in a status text");
    }
  }
}

}  // namespace plx::fuzz
