/*
 * Converts the link setting to and from text and keeps noted keys by address: note() files one
 * under a rising order number, and the first take_noted() for that address moves it out.
 */
#include "link/link_security.h"

#include <utility>

namespace plx {

std::optional<LinkSecurity> parse_link_security(std::string_view text) {
  if (text == "off") return LinkSecurity::off;
  if (text == "offer") return LinkSecurity::offer;
  if (text == "require") return LinkSecurity::require;
  return std::nullopt;
}

const char* to_string(LinkSecurity security) {
  switch (security) {
    case LinkSecurity::off:
      return "off";
    case LinkSecurity::offer:
      return "offer";
    case LinkSecurity::require:
      return "require";
  }
  return "off";
}

void LinkKeys::note(const String& address, std::shared_ptr<const LinkKey> key,
                    std::vector<LinkCandidate> candidates) {
  noted_[address] = Kept{{std::move(key), std::move(candidates)}, next_order_++};
  // Noting an address again replaces its entry and renews its order, so only a 17th distinct
  // address gets past this line, and one erase is enough.
  if (noted_.size() <= kMaxNoted) return;
  auto oldest = noted_.begin();
  for (auto it = noted_.begin(); it != noted_.end(); ++it) {
    if (it->second.order < oldest->second.order) oldest = it;
  }
  noted_.erase(oldest);
}

LinkKeys::Noted LinkKeys::take_noted(const String& address) {
  const auto it = noted_.find(address);
  if (it == noted_.end()) return {};
  Noted noted = std::move(it->second.noted);
  noted_.erase(it);
  return noted;
}

}  // namespace plx
