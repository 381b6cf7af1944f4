// Whatever a server says, the POP3 dialogue reads it the same way however the bytes are cut;
// messages stay within the limit, and status texts show no control character and never the
// password, nor the access token of a login with one.
#include <string>
#include <string_view>

#include "fuzz/fuzz_check.h"
#include "fuzz/oauth_token.h"
#include "mail/pop3_dialogue.h"

namespace {

constexpr char kPassword[] = "pa55word";
constexpr std::size_t kLimit = 300;

// `oauth`: the dialogue knows a token, and no password (a server's words may hold "pa55word" as
// they like); else the other way round.
void check_text(const std::string& text, bool oauth) {
  for (const char c : text) {
    plx::fuzz::check(static_cast<unsigned char>(c) >= 0x20 && c != 0x7f,
                     "no control character in a status text");
  }
  plx::fuzz::check(oauth || text.find(kPassword) == std::string::npos,
                   "no password in a status text");
  if (oauth) plx::fuzz::check_no_token(text, "bob");
}

// Feeds `bytes` in pieces; with `ask`, asks for messages 1, 2, 3... whenever the session is
// ready.
std::string run(std::string_view bytes, std::size_t piece, bool ask, bool oauth = false) {
  // Asking for messages also goes through STLS; without, TLS is on from the start, since the
  // bytes that come with the answer to STLS are dropped on purpose.
  plx::Pop3Dialogue dialogue({.tls = !ask,
                              .loopback = true,
                              .username = "bob",
                              .password = oauth ? "" : kPassword,
                              .oauth = oauth,
                              .max_message_bytes = kLimit,
                              .reply_timeout = std::chrono::seconds(1),
                              .reply_limits = {}});
  std::string events;
  std::string written;
  std::int64_t next = 1;
  int handed = 0;
  for (std::size_t at = 0; at < bytes.size(); at += piece) {
    dialogue.received(bytes.substr(at, piece));
    if (dialogue.tls_wanted()) dialogue.tls_started();
    plx::fuzz::hand_token(dialogue, handed);
    for (const auto& event : dialogue.take_events()) {
      using Kind = plx::Pop3Dialogue::Event::Kind;
      if (event.kind == Kind::Message) {
        plx::fuzz::check(event.text.size() <= kLimit, "a message within the limit");
      }
      if (event.kind == Kind::Notice) check_text(event.text, oauth);
      events += std::to_string(static_cast<int>(event.kind)) + ":" + event.text + "\n";
    }
    if (ask && dialogue.ready()) dialogue.retrieve(next++);
    written += dialogue.take_output();
  }
  check_text(dialogue.failure(), oauth);
  check_text(dialogue.refusal(), oauth);
  return events + "|" + written + "|" + dialogue.failure();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  // Up to the count nothing but the server's bytes drives the session, so where they are cut
  // must not matter; with requests in between, only the limits are checked.
  const std::string whole = run(bytes, size == 0 ? 1 : size, false);
  for (const std::size_t piece : {1, 5}) {
    plx::fuzz::check(run(bytes, piece, false) == whole,
                     "the same session however the answers are cut");
  }
  run(bytes, 1, true);
  // The same with a login by access token.
  const std::string with_token = run(bytes, size == 0 ? 1 : size, false, true);
  plx::fuzz::check(run(bytes, 1, false, true) == with_token,
                   "the same session with a token however the answers are cut");
  return 0;
}
