#include "platform/invitation.h"

#include <algorithm>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace plx {
namespace {

// The position of the first `unit` in `text` at or after `from`, or npos. Compares 32 units at
// a time: a message can be many megabytes of text without an asterisk.
std::size_t find_unit(std::u16string_view text, char16_t unit, std::size_t from) {
  const char16_t* const begin = text.data();
  const char16_t* const end = begin + text.size();
  const char16_t* at = begin + std::min(from, text.size());
#if defined(__SSE2__)
  const __m128i wanted = _mm_set1_epi16(static_cast<short>(unit));
  const auto equal = [&](const char16_t* p) {
    return _mm_cmpeq_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), wanted);
  };
  for (; end - at >= 32; at += 32) {
    const __m128i any = _mm_or_si128(_mm_or_si128(equal(at), equal(at + 8)),
                                     _mm_or_si128(equal(at + 16), equal(at + 24)));
    if (_mm_movemask_epi8(any) != 0) break;  // found in these 32: the loop below takes it
  }
#endif
  for (; at != end; ++at) {
    if (*at == unit) return static_cast<std::size_t>(at - begin);
  }
  return std::u16string_view::npos;
}

}  // namespace

String makeinvitation(const String& address) {
  return u"you have received a request to connect from *" + address + u"*";
}

std::optional<String> findcallerip(std::u16string_view message) {
  for (std::size_t open = find_unit(message, u'*', 0); open != std::u16string_view::npos;) {
    const std::u16string_view window = message.substr(open + 1, kMaxAddressLength + 1);
    const std::size_t close = window.find(u'*');
    if (close != std::u16string_view::npos) return String(window.substr(0, close));
    open = find_unit(message, u'*', open + 1 + window.size());  // the window holds none
  }
  return std::nullopt;
}

}  // namespace plx
