// The SMTP client dialogue on any server bytes: what it writes, its outcome and its failure text
// do not depend on how the answers are cut; a failure text is one printable line without the
// password; nothing is written once the dialogue is over.
#include <string>

#include "components/mail/smtp_dialogue.h"
#include "fuzz/arrivals.h"
#include "fuzz/fuzz_check.h"

namespace {

constexpr char kPassword[] = "pw-Secret9";

plx::SmtpDialogue::Setup setup_of(std::uint8_t flags) {
  plx::SmtpDialogue::Setup s;
  s.client_name = "[127.0.0.1]";
  s.tls = flags & 1;
  s.loopback = flags & 2;
  if (flags & 4) s.login = plx::SmtpLogin{"alice", kPassword};
  s.message.from = "alice@client.test";
  s.message.to = "bob@drop.test";
  s.message.text = (flags & 8) ? "caf\xc3\xa9\n.\nline\r\n" : "hello\r\n.dot\r\n";
  s.message.date = "Sun, 20 Dec 2026 23:19:06 +0000";
  s.message.message_id = "<1@client.test>";
  s.reply_timeout = std::chrono::seconds(60);
  s.end_of_data_timeout = std::chrono::seconds(120);
  return s;
}

struct Result {
  std::string written;
  plx::SmtpDialogue::Outcome outcome;
  std::string failure;
};

Result play(const plx::fuzz::Script& script, std::size_t piece) {
  plx::SmtpDialogue dialogue(setup_of(script.flags));
  Result r;
  for (std::string_view arrival : script.arrivals) {
    for (std::string_view p : plx::fuzz::pieces(arrival, piece)) dialogue.received(p);
    r.written += dialogue.take_output();
    if (dialogue.tls_wanted()) dialogue.tls_started();
    r.written += dialogue.take_output();
    (void)dialogue.timeout();
    (void)dialogue.waiting_for();
  }
  r.outcome = dialogue.outcome();
  r.failure = dialogue.failure();
  if (r.outcome != plx::SmtpDialogue::Outcome::Running) {
    dialogue.received("250 OK\r\n220 again\r\n");
    plx::fuzz::check(dialogue.take_output().empty(), "nothing written after the end");
  }
  return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const plx::fuzz::Script script = plx::fuzz::script_of(data, size);
  const Result whole = play(script, 0);
  for (std::size_t piece : plx::fuzz::kPieceSizes) {
    const Result cut = play(script, piece);
    plx::fuzz::check(cut.written == whole.written, "the same commands however the answers are cut");
    plx::fuzz::check(cut.outcome == whole.outcome, "the same outcome however the answers are cut");
    plx::fuzz::check(cut.failure == whole.failure, "the same failure however the answers are cut");
  }
  const bool failed = whole.outcome == plx::SmtpDialogue::Outcome::Failed;
  plx::fuzz::check(failed == !whole.failure.empty(), "a failure text exactly when it failed");
  for (char c : whole.failure) {
    plx::fuzz::check(static_cast<unsigned char>(c) >= 0x20 && c != 0x7f, "a printable failure");
  }
  if (script.flags & 4) {  // only a login has a password to keep
    plx::fuzz::check(whole.failure.find(kPassword) == std::string::npos,
                     "no password in a failure");
  }
  plx::fuzz::check(whole.written.empty() || whole.written.ends_with("\r\n"), "whole command lines");
  return 0;
}
