// The key line's parser on any message: what it finds is a line of the message that, composed
// again from its address and key, reads the same up to the case of the key's digits and
// trailing blanks.
#include <string>

#include "fuzz/fuzz_check.h"
#include "link/link_key_line.h"
#include "platform/text.h"

namespace {

plx::String lower(plx::String text) {
  for (char16_t& c : text) {
    if (c >= u'A' && c <= u'F') c = static_cast<char16_t>(c - u'A' + u'a');
  }
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const plx::String message = plx::fuzz::units_of(data, size);
  const auto found = plx::find_key_line(message);
  if (!found) return 0;
  plx::fuzz::check(found->begin < found->end && found->end <= message.size(), "a line inside");
  plx::fuzz::check(found->begin == 0 || message[found->begin - 1] == u'\n', "a line's start");
  plx::fuzz::check(plx::nameable_in_key_line(found->address), "a nameable address");
  std::string line;
  plx::append_key_line(line, plx::to_utf8(found->address), *found->key);
  const plx::String again = plx::from_utf8(line);
  plx::fuzz::check(lower(message.substr(found->begin, again.size())) == lower(again),
                   "the line as it would be composed");
  return 0;
}
