// The key line's parser on any message: what it finds is a line of the message, with a nameable
// address and at most kMaxCandidates candidates, and composed again from what was found it reads
// back as the same address, key and candidates. Taking the key lines out of the message leaves
// none behind.
#include <string>

#include "fuzz/fuzz_check.h"
#include "link/link_key_line.h"
#include "platform/text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const plx::String message = plx::fuzz::units_of(data, size);
  const auto found = plx::find_key_line(message);
  plx::fuzz::check(!plx::find_key_line(plx::without_key_lines(message)), "no key line left");
  if (!found) return 0;
  plx::fuzz::check(found->begin < found->end && found->end <= message.size(), "a line inside");
  plx::fuzz::check(found->begin == 0 || message[found->begin - 1] == u'\n', "a line's start");
  plx::fuzz::check(plx::nameable_in_key_line(found->address), "a nameable address");
  plx::fuzz::check(found->candidates.size() <= plx::kMaxCandidates, "few candidates");
  std::string line;
  if (found->candidates.empty()) {
    plx::append_key_line(line, plx::to_utf8(found->address), *found->key);
  } else {
    plx::append_key_line(line, plx::to_utf8(found->address), *found->key, found->candidates);
  }
  const auto again = plx::find_key_line(plx::from_utf8(line));
  plx::fuzz::check(again && again->address == found->address &&
                       again->key->bytes() == found->key->bytes() &&
                       again->candidates == found->candidates,
                   "the line as it would be composed reads the same");
  return 0;
}
