// Whatever a server says, the SMTP dialogue reads it the same way however the bytes are cut,
// and its status text shows no control character and never the password, nor the access token
// of a login with one.
#include <string>
#include <string_view>

#include "fuzz/fuzz_check.h"
#include "fuzz/oauth_token.h"
#include "mail/smtp_dialogue.h"

namespace {

constexpr char kPassword[] = "pa55word";

plx::SmtpDialogue make(bool tls, bool loopback, bool oauth) {
  plx::SmtpDialogue::Setup setup;
  setup.client_name = "[192.0.2.1]";
  setup.tls = tls;
  setup.loopback = loopback;
  setup.login = oauth ? plx::SmtpLogin{"ann", "", true} : plx::SmtpLogin{"ann", kPassword};
  setup.message = {"ann@example.org", "bob@example.net", "hello\n.\n", "D", "<id@example.org>"};
  return plx::SmtpDialogue(std::move(setup));
}

// Feeds `bytes` in pieces of `piece` bytes; "<tls>" whenever asked for. Returns the transcript.
std::string run(std::string_view bytes, std::size_t piece, bool tls, bool loopback,
                std::string& failure, bool oauth = false) {
  plx::SmtpDialogue dialogue = make(tls, loopback, oauth);
  std::string written;
  int handed = 0;
  for (std::size_t at = 0; at < bytes.size(); at += piece) {
    dialogue.received(bytes.substr(at, piece));
    if (dialogue.tls_wanted()) dialogue.tls_started();
    plx::fuzz::hand_token(dialogue, handed);
    written += dialogue.take_output();
  }
  failure = dialogue.failure();
  return written + "|" + std::to_string(static_cast<int>(dialogue.outcome()));
}

// `oauth`: the dialogue knows a token, and no password (a server's words may hold "pa55word" as
// they like); else the other way round.
void check_text(const std::string& failure, bool oauth = false) {
  for (const char c : failure) {
    plx::fuzz::check(static_cast<unsigned char>(c) >= 0x20 && c != 0x7f,
                     "no control character in a status text");
  }
  plx::fuzz::check(oauth || failure.find(kPassword) == std::string::npos,
                   "no password in a status text");
  if (oauth) plx::fuzz::check_no_token(failure, "ann");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  // Over TLS from the start nothing but the server's bytes drives the dialogue, so where they
  // are cut must not matter. (With STARTTLS, bytes that come with the 220 are dropped on
  // purpose, so there it may.)
  std::string failure;
  const std::string whole = run(bytes, size == 0 ? 1 : size, true, false, failure);
  check_text(failure);
  for (const std::size_t piece : {1, 7}) {
    std::string other;
    plx::fuzz::check(run(bytes, piece, true, false, other) == whole,
                     "the same dialogue however the answers are cut");
  }
  run(bytes, 1, false, true, failure);
  check_text(failure);
  // The same with a login by access token.
  const std::string with_token = run(bytes, size == 0 ? 1 : size, true, false, failure, true);
  check_text(failure, true);
  plx::fuzz::check(run(bytes, 1, true, false, failure, true) == with_token,
                   "the same dialogue with a token however the answers are cut");
  return 0;
}
