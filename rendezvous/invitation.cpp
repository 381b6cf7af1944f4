/*
 * Writes an address between two asterisks, and finds the first such address of acceptable length
 * in a message.
 */
#include "rendezvous/invitation.h"

namespace plx {

String makeinvitation(const String& address) {
  return u"you have received a request to connect from *" + address + u"*";
}

std::optional<String> findcallerip(std::u16string_view message) {
  for (std::size_t open = message.find(u'*'); open != std::u16string_view::npos;
       open = message.find(u'*', open + 1)) {
    // The extra unit leaves room for the closing asterisk after an address of maximum length.
    std::u16string_view window = message.substr(open + 1, kMaxAddressLength + 1);
    std::size_t close = window.find(u'*');
    if (close != std::u16string_view::npos) return String(window.substr(0, close));
  }
  return std::nullopt;
}

}  // namespace plx
