/*
 * Makes a link key from random bytes or from hexadecimal text, writes it back as text and wipes
 * what held it. Both ways of making one fill a local array, copy it into a shared LinkKey and
 * cleanse the array, since only the LinkKey's own copy is cleansed by its destructor.
 */
#include "link/link_key.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include "platform/error.h"
#include "platform/winsock.h"

namespace plx {
namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::shared_ptr<const LinkKey> LinkKey::generate() {
  Bytes bytes;
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) {
    OPENSSL_cleanse(bytes.data(), bytes.size());
    throw Error(winsock_error::kNetworkFailure,
                u"Network failure: no random key could be made for the secure link");
  }
  auto key = std::make_shared<const LinkKey>(bytes);
  OPENSSL_cleanse(bytes.data(), bytes.size());
  return key;
}

std::shared_ptr<const LinkKey> LinkKey::from_hex(std::string_view hex) {
  // The exact length keeps the index 2 * i + 1 below inside the text.
  if (hex.size() != 2 * kSize) return nullptr;
  Bytes bytes;
  for (std::size_t i = 0; i < kSize; ++i) {
    const int high = hex_value(hex[2 * i]);
    const int low = hex_value(hex[2 * i + 1]);
    if (high < 0 || low < 0) {
      OPENSSL_cleanse(bytes.data(), bytes.size());
      return nullptr;
    }
    // Two digits make a byte, the high one first: "7f" gives 7 * 16 + 15 = 127.
    bytes[i] = static_cast<unsigned char>(high * 16 + low);
  }
  auto key = std::make_shared<const LinkKey>(bytes);
  OPENSSL_cleanse(bytes.data(), bytes.size());
  return key;
}

LinkKey::~LinkKey() {
  OPENSSL_cleanse(bytes_.data(), bytes_.size());
}

void LinkKey::append_hex(std::string& out) const {
  static constexpr char kDigits[] = "0123456789abcdef";
  // Grown once, so that no copy of the digits is left behind in a freed buffer.
  out.reserve(out.size() + 2 * kSize);
  for (const unsigned char b : bytes_) {
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 0x0f]);
  }
}

void wipe(std::string& text) {
  // Cleansed before clear(), which sets the length to 0 but need not overwrite the characters.
  OPENSSL_cleanse(text.data(), text.size());
  text.clear();
}

void wipe(std::u16string& text) {
  OPENSSL_cleanse(text.data(), text.size() * sizeof(char16_t));
  text.clear();
}

}  // namespace plx
