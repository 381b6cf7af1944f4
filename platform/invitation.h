// The invitation mail's body, and finding the caller's address in a message text.
#pragma once

#include <optional>
#include <string_view>

#include "platform/value.h"

namespace plx {

// The longest text between the two asterisks that counts as an address ("255.255.255.255").
inline constexpr std::size_t kMaxAddressLength = 15;

// "you have received a request to connect from *" + address + "*"; the address is used as it
// is, unchecked.
String makeinvitation(const String& address);

// The text between the first asterisk of `message` that has another asterisk within the 16
// characters after it, and that asterisk; nothing when no asterisk has. Scans the whole
// message, however long, and never fails.
std::optional<String> findcallerip(std::u16string_view message);

}  // namespace plx
