// findcallerip against the rule written out plainly: the text between the first asterisk that
// has another within the 16 units after it, and that asterisk.
#include <optional>

#include "fuzz/fuzz_check.h"
#include "platform/invitation.h"

namespace {

std::optional<plx::String> plainly(const plx::String& message) {
  for (std::size_t open = 0; open < message.size(); ++open) {
    if (message[open] != u'*') continue;
    for (std::size_t close = open + 1; close < message.size() && close <= open + 16; ++close) {
      if (message[close] == u'*') return message.substr(open + 1, close - open - 1);
    }
  }
  return std::nullopt;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const plx::String message = plx::fuzz::units_of(data, size);
  const std::optional<plx::String> found = plx::findcallerip(message);
  plx::fuzz::check(found == plainly(message), "findcallerip to follow the plain rule");
  if (found) plx::fuzz::check(found->size() <= plx::kMaxAddressLength, "at most 15 units");
  return 0;
}
