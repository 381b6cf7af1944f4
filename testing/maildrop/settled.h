// For tests of a dialogue without its transport: its Work done at once, as the drop's workers
// would do it, and the answer that comes of it.
#pragma once

#include "maildrop/mail_store.h"
#include "maildrop/session.h"

namespace plx::maildrop::test {

template <class Dialogue>
Output settled(Dialogue& dialogue, Output out, MailStore& store) {
  while (out.then == Output::Then::Work) out = dialogue.finished(perform(*out.work, store));
  return out;
}

}  // namespace plx::maildrop::test
