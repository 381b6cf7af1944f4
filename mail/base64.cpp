#include "mail/base64.h"

#include <openssl/evp.h>

namespace plx {
namespace {

// OpenSSL counts in int: long input goes a block at a time.
constexpr std::size_t kBytesABlock = 3 * 1024;
constexpr std::size_t kCharactersABlock = kBytesABlock / 3 * 4;

const unsigned char* bytes_of(std::string_view text) {
  return reinterpret_cast<const unsigned char*>(text.data());
}

}  // namespace

std::string base64_encode(std::string_view bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  for (std::size_t at = 0; at < bytes.size(); at += kBytesABlock) {
    const std::string_view block = bytes.substr(at, kBytesABlock);
    unsigned char encoded[kCharactersABlock + 1];  // and the NUL it writes
    const int n = EVP_EncodeBlock(encoded, bytes_of(block), static_cast<int>(block.size()));
    out.append(reinterpret_cast<const char*>(encoded), static_cast<std::size_t>(n));
  }
  return out;
}

std::optional<std::string> base64_decode(std::string_view text) {
  // EVP_DecodeBlock takes blanks at either end, '=' anywhere as a zero, and bits below the last
  // character: what it makes of the text is taken only if encoding that gives the text back.
  if (text.size() % 4 != 0) return std::nullopt;
  std::string out;
  out.reserve(text.size() / 4 * 3);
  for (std::size_t at = 0; at < text.size(); at += kCharactersABlock) {
    const std::string_view block = text.substr(at, kCharactersABlock);
    unsigned char decoded[kBytesABlock];
    const int n = EVP_DecodeBlock(decoded, bytes_of(block), static_cast<int>(block.size()));
    if (n < 0) return std::nullopt;
    out.append(reinterpret_cast<const char*>(decoded), static_cast<std::size_t>(n));
  }
  // It writes three bytes for every four characters, the padding's included.
  std::size_t padding = 0;
  while (padding < 2 && padding < text.size() && text[text.size() - 1 - padding] == '=') {
    ++padding;
  }
  if (padding > out.size()) return std::nullopt;
  out.resize(out.size() - padding);
  if (base64_encode(out) != text) return std::nullopt;
  return out;
}

}  // namespace plx
