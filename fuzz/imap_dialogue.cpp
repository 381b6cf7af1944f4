// A server's answers, in pieces of any size, never break the IMAP dialogue: nothing it says
// makes the dialogue crash, read past what it was given, write without bound or show the
// password, nor the access token of a login with one; requests are asked whenever it is ready,
// so that answers to each kind meet the parser. The first byte picks the piece size, and
// whether the login is by password or by token.
#include <string>
#include <string_view>

#include "fuzz/fuzz_check.h"
#include "fuzz/oauth_token.h"
#include "mail/imap_dialogue.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t piece = 1 + data[0] % 64;
  const bool oauth = data[0] & 0x80;
  const std::string_view stream(reinterpret_cast<const char*>(data) + 1, size - 1);
  plx::ImapDialogue dialogue({.tls = true,
                              .loopback = false,
                              .username = "bob",
                              .password = oauth ? "" : "s3cret-pw",
                              .oauth = oauth,
                              .max_message_bytes = 4096,
                              .reply_timeout = std::chrono::seconds(60),
                              .reply_limits = {}});
  std::size_t written = 0;
  int request = 0;
  int handed = 0;
  for (std::size_t at = 0; at < stream.size() && !dialogue.finished(); at += piece) {
    dialogue.received(stream.substr(at, piece));
    if (dialogue.tls_wanted()) dialogue.tls_started();
    plx::fuzz::hand_token(dialogue, handed);
    if (dialogue.ready()) {
      switch (request++ % 4) {
        case 0:
          dialogue.fetch_info(1, 5, true);
          break;
        case 1:
          dialogue.fetch_message(7);
          break;
        case 2:
          dialogue.idle();
          break;
        default:
          dialogue.noop();
      }
    }
    written += dialogue.take_output().size();
    plx::fuzz::check(written <= 64 * (at + piece) + 4096, "output bounded by what came in");
    for (const auto& event : dialogue.take_events()) {
      plx::fuzz::check(event.text.size() <= 4096 + 4096 / 2 + 2, "a message within the limit");
      if (event.kind != plx::ImapDialogue::Event::Kind::Message) {
        plx::fuzz::check(oauth || event.text.find("s3cret-pw") == std::string::npos,
                         "no password in a notice");
      }
    }
  }
  plx::fuzz::check(oauth || dialogue.failure().find("s3cret-pw") == std::string::npos,
                   "no password in a failure");
  plx::fuzz::check(oauth || dialogue.refusal().find("s3cret-pw") == std::string::npos,
                   "no password in a refusal");
  if (oauth) {
    plx::fuzz::check_no_token(dialogue.failure(), "bob");
    plx::fuzz::check_no_token(dialogue.refusal(), "bob");
  }
  return 0;
}
