// The secret of one secure link: 256 bits, shared through the invitation and used as the TLS 1.3
// external pre-shared key. It is wiped when the last holder lets go of it.
#pragma once

#include <array>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace plx {

class LinkKey {
 public:
  static constexpr std::size_t kSize = 32;
  using Bytes = std::array<unsigned char, kSize>;

  // A fresh key from OpenSSL's CSPRNG; throws Error 10050 when the generator fails.
  static std::shared_ptr<const LinkKey> generate();
  // The key whose 64 hexadecimal digits (either case) are `hex`; nothing for other text.
  static std::shared_ptr<const LinkKey> from_hex(std::string_view hex);

  explicit LinkKey(const Bytes& bytes) : bytes_(bytes) {}
  ~LinkKey();
  LinkKey(const LinkKey&) = delete;
  LinkKey& operator=(const LinkKey&) = delete;

  const Bytes& bytes() const { return bytes_; }
  // 64 lowercase hexadecimal digits, appended to `out`. Whoever holds them wipes them.
  void append_hex(std::string& out) const;

 private:
  Bytes bytes_;
};

// OPENSSL_cleanse over the characters of `text`, then clears it.
void wipe(std::string& text);
void wipe(std::u16string& text);

}  // namespace plx
