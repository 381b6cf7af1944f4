// The POP3 client dialogue on any server bytes, with a driver that asks for messages whenever
// the dialogue is ready: commands, events and the failure do not depend on how the answers are
// cut; a message has CRLF line ends and keeps to the size limit; texts for a person are
// printable and hold no password.
#include <string>
#include <vector>

#include "components/mail/pop3_dialogue.h"
#include "fuzz/arrivals.h"
#include "fuzz/fuzz_check.h"

namespace {

constexpr char kPassword[] = "pw-Secret9";

plx::Pop3Dialogue::Setup setup_of(std::uint8_t flags) {
  plx::Pop3Dialogue::Setup s;
  s.tls = flags & 1;
  s.loopback = flags & 2;
  s.username = "bob";
  s.password = kPassword;
  s.max_message_bytes = (flags & 4) ? 64 : 1 << 20;
  s.reply_timeout = std::chrono::seconds(60);
  return s;
}

struct Result {
  std::string written;
  std::string events;  // one line per event: kind, count, text
  bool failed = false;
  std::string failure;
};

void check_printable(const std::string& text, const char* what) {
  for (char c : text) plx::fuzz::check(static_cast<unsigned char>(c) >= 0x20 && c != 0x7f, what);
  plx::fuzz::check(text.find(kPassword) == std::string::npos, "no password in a text");
}

Result play(const plx::fuzz::Script& script, std::size_t piece) {
  const plx::Pop3Dialogue::Setup setup = setup_of(script.flags);
  plx::Pop3Dialogue dialogue(setup);
  Result r;
  // Asks for 1, 2, a number beyond the mailbox, then quits.
  const std::int64_t asks[] = {1, 2, 40000};
  std::size_t asked = 0;
  for (std::string_view arrival : script.arrivals) {
    for (std::string_view p : plx::fuzz::pieces(arrival, piece)) dialogue.received(p);
    if (dialogue.tls_wanted()) dialogue.tls_started();
    if (dialogue.ready()) {
      if (asked < std::size(asks)) {
        dialogue.retrieve(asks[asked++]);
      } else {
        dialogue.quit();
      }
    }
    r.written += dialogue.take_output();
    for (const auto& e : dialogue.take_events()) {
      using Kind = plx::Pop3Dialogue::Event::Kind;
      if (e.kind == Kind::Message) {
        plx::fuzz::check(e.text.size() <= setup.max_message_bytes, "a message within the limit");
        plx::fuzz::check(e.text.empty() || e.text.ends_with("\r\n"), "a message of whole lines");
        for (std::size_t at = e.text.find('\n'); at != std::string::npos;
             at = e.text.find('\n', at + 1)) {
          plx::fuzz::check(at > 0 && e.text[at - 1] == '\r', "CRLF line ends in a message");
        }
      } else if (e.kind == Kind::Notice) {
        check_printable(e.text, "a printable notice");
      } else {
        plx::fuzz::check(e.count >= 0, "a count of zero or more");
      }
      r.events += std::to_string(static_cast<int>(e.kind)) + " " + std::to_string(e.count) + " " +
                  e.text + "\n";
    }
    (void)dialogue.waiting_for();
  }
  r.failed = dialogue.failed();
  r.failure = dialogue.failure();
  if (dialogue.finished()) {
    dialogue.received("+OK\r\n");
    dialogue.retrieve(1);
    plx::fuzz::check(dialogue.take_output().empty(), "nothing written after the end");
    plx::fuzz::check(dialogue.take_events().empty(), "no event after the end");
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
    plx::fuzz::check(cut.events == whole.events, "the same events however the answers are cut");
    plx::fuzz::check(cut.failed == whole.failed && cut.failure == whole.failure,
                     "the same failure however the answers are cut");
  }
  plx::fuzz::check(whole.failed == !whole.failure.empty(), "a failure text exactly when it failed");
  check_printable(whole.failure, "a printable failure");
  return 0;
}
