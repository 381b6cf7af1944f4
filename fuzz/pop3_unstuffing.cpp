// A message dot-stuffed by the mail drop and read back by the POP3 client dialogue, cut into
// arrivals anywhere, is the message itself with every line ended by CRLF: no line of the text
// can end it early or vanish, whatever dots, CRs and LFs it holds.
#include <string>
#include <string_view>

#include "fuzz/fuzz_check.h"
#include "mail/pop3_dialogue.h"
#include "maildrop/dot_stuffing.h"

namespace {

// The message as a reader must see it: lines end at LF, a CR right before the LF goes, and
// every line, the last included, ends with CRLF.
std::string with_crlf_lines(std::string_view message) {
  std::string out;
  std::size_t start = 0;
  while (start < message.size()) {
    const std::size_t lf = message.find('\n', start);
    std::size_t end = lf == std::string_view::npos ? message.size() : lf;
    const std::size_t next = lf == std::string_view::npos ? message.size() : lf + 1;
    if (end > start && message[end - 1] == '\r') --end;
    out.append(message.substr(start, end - start));
    out += "\r\n";
    start = next;
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  // The first byte says where arrivals are cut; the rest is the message.
  const std::size_t piece = 1 + data[0] % 64;
  const std::string_view message(reinterpret_cast<const char*>(data) + 1, size - 1);

  plx::Pop3Dialogue::Setup setup;
  setup.loopback = true;
  setup.username = "bob";
  setup.password = "secret";
  setup.max_message_bytes = 1 << 20;
  setup.reply_timeout = std::chrono::seconds(60);
  plx::Pop3Dialogue dialogue(setup);
  for (std::string_view answer :
       {"+OK ready\r\n", "-ERR no CAPA\r\n", "+OK\r\n", "+OK\r\n", "+OK 1 100\r\n"}) {
    dialogue.received(answer);
  }
  plx::fuzz::check(dialogue.ready(), "a session ready after the login");
  dialogue.retrieve(1);
  (void)dialogue.take_events();

  std::string served = "+OK message follows\r\n";
  plx::maildrop::append_dot_stuffed(served, message);
  for (std::size_t at = 0; at < served.size(); at += piece) {
    dialogue.received(std::string_view(served).substr(at, piece));
  }
  const auto events = dialogue.take_events();
  const std::string expected = with_crlf_lines(message);
  const bool fits = expected.size() <= setup.max_message_bytes;
  if (!fits) {
    plx::fuzz::check(dialogue.failed(), "a message over the limit refused");
    return 0;
  }
  plx::fuzz::check(!dialogue.failed(), "a message within the limit taken");
  plx::fuzz::check(events.size() == 1 && events[0].kind == plx::Pop3Dialogue::Event::Kind::Message,
                   "one message");
  plx::fuzz::check(events[0].text == expected, "the message as it was, with CRLF line ends");
  plx::fuzz::check(dialogue.ready(), "ready for the next request");
  return 0;
}
