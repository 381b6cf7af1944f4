#include "link/link_key_line.h"

namespace plx {
namespace {

constexpr std::u16string_view kPrefix = u"parlix-link: v";
constexpr std::u16string_view kVersion1 = u"1 addr=";
constexpr std::u16string_view kKeyField = u" key=";
constexpr std::size_t kMaxAddress = 255;

bool visible_ascii(char16_t c) {
  return c > u' ' && c < 0x7f && c != u'*';
}

bool starts_with(std::u16string_view text, std::u16string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

// The key line in `line` (without its line end), or nothing.
std::optional<FoundKeyLine> parse(std::u16string_view line) {
  if (!starts_with(line, kPrefix)) return std::nullopt;
  line.remove_prefix(kPrefix.size());
  if (!starts_with(line, kVersion1)) return std::nullopt;  // another version, or no line of ours
  line.remove_prefix(kVersion1.size());
  const std::size_t address_end = line.find(u' ');
  if (address_end == std::u16string_view::npos) return std::nullopt;
  const std::u16string_view address = line.substr(0, address_end);
  if (!nameable_in_key_line(address)) return std::nullopt;
  line.remove_prefix(address_end);
  if (!starts_with(line, kKeyField)) return std::nullopt;
  line.remove_prefix(kKeyField.size());
  const std::size_t digits = 2 * LinkKey::kSize;
  if (line.size() < digits) return std::nullopt;
  for (const char16_t c : line.substr(digits)) {
    if (c != u' ' && c != u'\t' && c != u'\r') return std::nullopt;
  }
  std::string hex;
  hex.reserve(digits);
  for (const char16_t c : line.substr(0, digits)) {
    hex.push_back(c < 0x80 ? static_cast<char>(c) : '?');
  }
  auto key = LinkKey::from_hex(hex);
  wipe(hex);
  if (!key) return std::nullopt;
  return FoundKeyLine{String(address), std::move(key)};
}

}  // namespace

bool nameable_in_key_line(std::u16string_view address) {
  if (address.empty() || address.size() > kMaxAddress) return false;
  for (const char16_t c : address) {
    if (!visible_ascii(c)) return false;
  }
  return true;
}

void append_key_line(std::string& out, std::string_view address, const LinkKey& key) {
  out.reserve(out.size() + kPrefix.size() + kVersion1.size() + address.size() + kKeyField.size() +
              2 * LinkKey::kSize);
  out += "parlix-link: v1 addr=";
  out += address;
  out += " key=";
  key.append_hex(out);
}

std::optional<FoundKeyLine> find_key_line(std::u16string_view message) {
  std::size_t begin = 0;
  while (begin < message.size()) {
    const std::size_t newline = message.find(u'\n', begin);
    const std::size_t end = newline == std::u16string_view::npos ? message.size() : newline + 1;
    const std::size_t content_end = newline == std::u16string_view::npos ? end : newline;
    if (auto found = parse(message.substr(begin, content_end - begin))) {
      found->begin = begin;
      found->end = end;
      return found;
    }
    begin = end;
  }
  return std::nullopt;
}

}  // namespace plx
