// How the sockets of one factory secure their links, and the keys they share with the mail
// components of that factory.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "link/link_key.h"
#include "link/link_key_line.h"
#include "platform/value.h"

namespace plx {

// off:     plain TCP, no key line in the invitation: the link as it has always been.
// offer:   the invitation carries a key; a caller who uses it gets TLS 1.3, one who does not
//          (its first bytes are no TLS handshake) a plain link. A waiter uses the key of the
//          invitation when there is one and goes plain when there is none.
// require: secure or nothing. The listening side drops every connection whose handshake fails
//          and goes on listening; the connecting side refuses an invitation without a key.
enum class LinkSecurity { off, offer, require };

// "off", "offer", "require"; nothing for another text.
std::optional<LinkSecurity> parse_link_security(std::string_view text);
const char* to_string(LinkSecurity security);

// The texts a host shows when a conversation is established.
inline constexpr char16_t kSecureLinkText[] = u"secure link: TLS 1.3, key from the invitation";
inline constexpr char16_t kPlainLinkText[] = u"plain link: the conversation is not encrypted";

// The keys in flight. The sender puts the key of each invitation it sends here, and the next
// Listen of a socket takes it; the reader notes the key line of every message it hands over by
// the address the line names, and a Connect to that address takes it. A key is taken once, so
// it serves one conversation; a replaced key is wiped as soon as no handshake holds it.
class LinkKeys {
 public:
  // The number of addresses kept; a note beyond it drops the oldest.
  static constexpr std::size_t kMaxNoted = 16;

  void offer(std::shared_ptr<const LinkKey> key) { offered_ = std::move(key); }
  std::shared_ptr<const LinkKey> take_offered() { return std::exchange(offered_, nullptr); }

  struct Noted {
    std::shared_ptr<const LinkKey> key;
    // Where the caller can be reached (a v2 line); none: at the address, as always.
    std::vector<LinkCandidate> candidates;
    explicit operator bool() const { return key != nullptr; }
  };

  void note(const String& address, std::shared_ptr<const LinkKey> key,
            std::vector<LinkCandidate> candidates = {});
  // No key when none is noted for exactly this address.
  Noted take_noted(const String& address);

 private:
  std::shared_ptr<const LinkKey> offered_;
  struct Kept {
    Noted noted;
    std::size_t order = 0;
  };
  std::map<String, Kept> noted_;
  std::size_t next_order_ = 0;
};

// What one factory's sockets and mail components share. `security` is read at every Listen,
// Connect, sendmail and retrieved message, so a change applies to what starts afterwards.
struct LinkContext {
  LinkSecurity security = LinkSecurity::off;
  LinkKeys keys;
};

}  // namespace plx
