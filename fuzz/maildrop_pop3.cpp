// The mail drop's POP3 dialogue on any client bytes, cut anywhere (see maildrop_session.h),
// over a mailbox whose messages hold dots, bare LFs and a line without an end; the mailbox is
// unlocked once the session is gone.
#include "fuzz/maildrop_session.h"
#include "maildrop/pop3_session.h"

namespace {

plx::fuzz::SessionResult play(const plx::fuzz::Script& script, std::size_t piece) {
  plx::maildrop::MemoryStore store;
  store.deliver({"bob"}, "Subject: one\r\n\r\n.\r\n..two\r\n");
  store.deliver({"bob"}, "Subject: two\n\nbare\nends\n.");
  store.deliver({"bob"}, "no header, no end");
  plx::maildrop::MailboxLocks locks;
  plx::fuzz::SessionResult r;
  {
    plx::maildrop::Pop3Session session(plx::fuzz::fuzz_settings(script.flags),
                                       plx::fuzz::fuzz_users(), store, locks);
    r = plx::fuzz::play_session(session, store, script, piece);
    r.answered = session.greeting().bytes + r.answered;
  }
  plx::fuzz::check(locks.try_lock("bob"), "the mailbox unlocked once the session is gone");
  r.mail = plx::fuzz::all_mail(store);
  return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const plx::fuzz::Script script = plx::fuzz::script_of(data, size);
  const plx::fuzz::SessionResult whole = play(script, 0);
  for (std::size_t piece : plx::fuzz::kPieceSizes) {
    const plx::fuzz::SessionResult cut = play(script, piece);
    plx::fuzz::check(cut.answered == whole.answered, "the same answers however the bytes are cut");
    plx::fuzz::check(cut.answers == whole.answers, "one answer a call however the bytes are cut");
    plx::fuzz::check(cut.closed == whole.closed, "the same end however the bytes are cut");
    plx::fuzz::check(cut.mail == whole.mail, "the same mail however the bytes are cut");
  }
  plx::fuzz::check(whole.answered.starts_with("+OK "), "a greeting");
  for (const std::string& answer : whole.answers) {
    plx::fuzz::check(answer.starts_with("+OK") || answer.starts_with("-ERR") || answer == "+ \r\n",
                     "every answer starts with its status");
  }
  return 0;
}
