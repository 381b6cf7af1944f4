// The mail drop's SMTP dialogue on any client bytes, cut anywhere (see maildrop_session.h);
// every reply line has a code, and every call answers with one reply.
#include "fuzz/maildrop_session.h"
#include "maildrop/smtp_session.h"

namespace {

// Each run gets its own store and session, so the mail and replies compared later come from this
// script and piece size alone.
plx::fuzz::SessionResult play(const plx::fuzz::Script& script, std::size_t piece) {
  plx::maildrop::MemoryStore store;
  plx::maildrop::SmtpSession session(plx::fuzz::fuzz_settings(script.flags),
                                     plx::fuzz::fuzz_users(), store);
  plx::fuzz::SessionResult r = plx::fuzz::play_session(session, store, script, piece);
  // The greeting goes in front of the transcript but not into the list of answers, so the check
  // for one reply a call does not see it.
  r.answered = session.greeting().bytes + r.answered;
  r.mail = plx::fuzz::all_mail(store);
  return r;
}

// Accepts "250", "250 ok" and "250-ok", but not "2500" or "150 ok".
bool reply_line(std::string_view line) {
  return line.size() >= 3 && line[0] >= '2' && line[0] <= '5' && line[1] >= '0' && line[1] <= '9' &&
         line[2] >= '0' && line[2] <= '9' && (line.size() == 3 || line[3] == ' ' || line[3] == '-');
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const plx::fuzz::Script script = plx::fuzz::script_of(data, size);
  const plx::fuzz::SessionResult whole = play(script, 0);
  // The first size is 0, whole again, so this also shows that two equal runs agree.
  for (std::size_t piece : plx::fuzz::kPieceSizes) {
    const plx::fuzz::SessionResult cut = play(script, piece);
    plx::fuzz::check(cut.answered == whole.answered, "the same replies however the bytes are cut");
    plx::fuzz::check(cut.answers == whole.answers, "one reply a call however the bytes are cut");
    plx::fuzz::check(cut.closed == whole.closed, "the same end however the bytes are cut");
    plx::fuzz::check(cut.mail == whole.mail, "the same mail however the bytes are cut");
  }
  for (std::string_view answer : whole.answers) {
    // One reply: its lines but the last continue it ("250-"), the last ends it ("250 ").
    std::size_t end = answer.find("\r\n");
    // For "250-a\r\n250 b\r\n" the first end is 5, and 7 is less than 14, so a hyphen is required
    // and that line removed; the second line then ends the text and the loop. A line end is found
    // each time because play_session has checked that nonempty answers finish with one.
    while (end + 2 < answer.size()) {
      plx::fuzz::check(end > 3 && answer[3] == '-', "one reply a call");
      answer.remove_prefix(end + 2);
      end = answer.find("\r\n");
    }
    // Size 5 is a bare code with its line end, such as "250\r\n".
    plx::fuzz::check(answer.size() == 5 || (answer.size() > 3 && answer[3] == ' '),
                     "one reply a call");
  }
  std::string_view rest = whole.answered;
  while (!rest.empty()) {
    // This mark comes from play_session, not from the session, and has no line end, so it is
    // skipped before looking for one.
    if (rest.starts_with("<tls>")) {
      rest.remove_prefix(5);
      continue;
    }
    const std::size_t end = rest.find("\r\n");
    plx::fuzz::check(end != std::string_view::npos && reply_line(rest.substr(0, end)),
                     "every reply line with a code");
    rest.remove_prefix(end + 2);
  }
  return 0;
}
