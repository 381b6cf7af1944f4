/*
 * Writes the key lines of an invitation mail and finds them again. Reading splits the message at
 * its line feeds and has each line parsed strictly, field by field; a line that fails anywhere is
 * passed over as ordinary text. Finding and removing share that walk, so they agree on what a key
 * line is. Writing builds both versions from the same leading fields, and the text of the key is
 * wiped by the parser once it is converted or refused.
 */
#include "link/link_key_line.h"

#include <arpa/inet.h>

#include <charconv>

namespace plx {
namespace {

constexpr std::u16string_view kPrefix = u"parlix-link: v";
// Both version texts are 7 characters long, and parse() relies on it when it removes either one by
// the size of this one. The space after the digit keeps "v10" from passing as v1.
constexpr std::u16string_view kVersion1 = u"1 addr=";
constexpr std::u16string_view kVersion2 = u"2 addr=";
constexpr std::u16string_view kKeyField = u" key=";
constexpr std::u16string_view kAtField = u" at=";
constexpr std::size_t kMaxAddress = 255;
// "[" + the longest IPv6 text + "]:65535".
constexpr std::size_t kMaxCandidateText = INET6_ADDRSTRLEN + 8;

bool visible_ascii(char16_t c) {
  return c > u' ' && c < 0x7f && c != u'*';
}

bool starts_with(std::u16string_view text, std::u16string_view prefix) {
  // substr() stops at the end of `text`, so a text shorter than the prefix simply compares
  // unequal.
  return text.substr(0, prefix.size()) == prefix;
}

bool only_line_end(std::u16string_view rest) {
  for (const char16_t c : rest) {
    if (c != u' ' && c != u'\t' && c != u'\r') return false;
  }
  return true;
}

// The comma-separated candidates at the start of `text`, up to the first blank; nothing when
// one is not a candidate or there are none or too many.
std::optional<std::vector<LinkCandidate>> parse_candidates(std::u16string_view& text) {
  std::vector<LinkCandidate> out;
  while (true) {
    std::size_t end = 0;
    // The scan goes at most one character past the limit: with INET6_ADDRSTRLEN at 46 the limit is
    // 54, and an entry of 300 characters stops at 55 and is refused below.
    while (end < text.size() && end <= kMaxCandidateText && text[end] != u',' &&
           text[end] != u' ' && text[end] != u'\t' && text[end] != u'\r') {
      ++end;
    }
    // A ninth candidate refuses the whole list; it is not cut to the first eight.
    if (end > kMaxCandidateText || out.size() == kMaxCandidates) return std::nullopt;
    std::string ascii;
    for (const char16_t c : text.substr(0, end)) {
      // Checked before the cast, which could turn another character into a digit: U+0131 cut to
      // its low byte is 0x31, "1".
      if (c >= 0x80) return std::nullopt;
      ascii.push_back(static_cast<char>(c));
    }
    std::optional<LinkCandidate> candidate = parse_candidate(ascii);
    if (!candidate) return std::nullopt;
    out.push_back(std::move(*candidate));
    text.remove_prefix(end);
    if (text.empty() || text[0] != u',') return out;
    text.remove_prefix(1);
  }
}

// The key line in `line` (without its line end), or nothing.
std::optional<FoundKeyLine> parse(std::u16string_view line) {
  if (!starts_with(line, kPrefix)) return std::nullopt;
  line.remove_prefix(kPrefix.size());
  const bool v2 = starts_with(line, kVersion2);
  if (!v2 && !starts_with(line, kVersion1)) return std::nullopt;  // another version
  line.remove_prefix(kVersion1.size());
  const std::size_t address_end = line.find(u' ');
  if (address_end == std::u16string_view::npos) return std::nullopt;
  const std::u16string_view address = line.substr(0, address_end);
  if (!nameable_in_key_line(address)) return std::nullopt;
  // The space stays in `line`, because kKeyField begins with it. A second space would therefore
  // make the next check fail.
  line.remove_prefix(address_end);
  if (!starts_with(line, kKeyField)) return std::nullopt;
  line.remove_prefix(kKeyField.size());
  const std::size_t digits = 2 * LinkKey::kSize;
  if (line.size() < digits) return std::nullopt;
  std::string hex;
  hex.reserve(digits);
  for (const char16_t c : line.substr(0, digits)) {
    // "?" is no hexadecimal digit, so from_hex() refuses the key.
    hex.push_back(c < 0x80 ? static_cast<char>(c) : '?');
  }
  line.remove_prefix(digits);
  std::vector<LinkCandidate> candidates;
  if (v2) {
    if (!starts_with(line, kAtField)) {
      // From here on `hex` holds the key's digits, so each return has to wipe it first.
      wipe(hex);
      return std::nullopt;
    }
    line.remove_prefix(kAtField.size());
    std::optional<std::vector<LinkCandidate>> parsed = parse_candidates(line);
    if (!parsed) {
      wipe(hex);
      return std::nullopt;
    }
    candidates = std::move(*parsed);
  }
  // Also catches a key that is too long: of 66 digits the first 64 are taken and the last two are
  // left here.
  if (!only_line_end(line)) {
    wipe(hex);
    return std::nullopt;
  }
  auto key = LinkKey::from_hex(hex);
  wipe(hex);
  if (!key) return std::nullopt;
  return FoundKeyLine{String(address), std::move(key), std::move(candidates)};
}

// Calls `each(found)` for every key line of `message`, in order, until it returns false.
template <class Each>
void for_each_key_line(std::u16string_view message, Each each) {
  std::size_t begin = 0;
  while (begin < message.size()) {
    const std::size_t newline = message.find(u'\n', begin);
    const std::size_t end = newline == std::u16string_view::npos ? message.size() : newline + 1;
    // The content leaves out the line feed and `end` includes it: in "ab\ncd" the first line has
    // content 0 to 2 and `end` 3. A carriage return stays in the content, where parse() allows it.
    const std::size_t content_end = newline == std::u16string_view::npos ? end : newline;
    if (auto found = parse(message.substr(begin, content_end - begin))) {
      found->begin = begin;
      found->end = end;
      if (!each(std::move(*found))) return;
    }
    begin = end;
  }
}

void append_v1_fields(std::string& out, std::string_view version, std::string_view address,
                      const LinkKey& key) {
  // The field names here must stay the same as the constants parse() compares with.
  out += "parlix-link: v";
  out += version;
  out += " addr=";
  out += address;
  out += " key=";
  key.append_hex(out);
}

}  // namespace

std::string LinkCandidate::text() const {
  const std::string port_text = ":" + std::to_string(port);
  return ipv6() ? "[" + address + "]" + port_text : address + port_text;
}

std::optional<LinkCandidate> parse_candidate(std::string_view text) {
  // The last colon, since an IPv6 address has colons of its own.
  const std::size_t colon = text.rfind(':');
  if (colon == std::string_view::npos || colon + 1 == text.size()) return std::nullopt;
  std::string_view host = text.substr(0, colon);
  const std::string_view port_text = text.substr(colon + 1);
  unsigned port = 0;
  // from_chars takes no sign or leading blank for an unsigned number, and stops at the first
  // character that is no digit, so `end` shows whether the whole text was used.
  const auto [end, ec] =
      std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
  if (ec != std::errc() || end != port_text.data() + port_text.size() || port == 0 ||
      port > 65535 || port_text[0] == '0') {
    return std::nullopt;
  }
  const bool bracketed = host.size() >= 2 && host.front() == '[' && host.back() == ']';
  if (bracketed) host = host.substr(1, host.size() - 2);
  const int family = bracketed ? AF_INET6 : AF_INET;
  unsigned char binary[sizeof(in6_addr)] = {};
  const std::string host_text(host);
  if (inet_pton(family, host_text.c_str(), binary) != 1) return std::nullopt;
  // Written anew from the binary form, so that equal addresses compare equal as text:
  // "2001:DB8:0:0::2" becomes "2001:db8::2".
  char canonical[INET6_ADDRSTRLEN] = {};
  if (inet_ntop(family, binary, canonical, sizeof canonical) == nullptr) return std::nullopt;
  return LinkCandidate{canonical, static_cast<std::uint16_t>(port)};
}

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
  append_v1_fields(out, "1", address, key);
}

void append_key_line(std::string& out, std::string_view address, const LinkKey& key,
                     const std::vector<LinkCandidate>& candidates) {
  // The candidates follow the key, so room for them is made beforehand; growing later would leave
  // the key's digits in a freed buffer. An entry needs at most 1 + 45 + 7 = 53 characters, and the
  // 54 reserved cover its comma too.
  out.reserve(out.size() + kPrefix.size() + kVersion2.size() + address.size() + kKeyField.size() +
              2 * LinkKey::kSize + kAtField.size() + candidates.size() * kMaxCandidateText);
  append_v1_fields(out, "2", address, key);
  out += " at=";
  // No more than the reader accepts: a ninth candidate would make it refuse the line.
  for (std::size_t i = 0; i < candidates.size() && i < kMaxCandidates; ++i) {
    if (i > 0) out += ',';
    out += candidates[i].text();
  }
}

std::optional<FoundKeyLine> find_key_line(std::u16string_view message) {
  std::optional<FoundKeyLine> first_v1;
  std::optional<FoundKeyLine> v2;
  for_each_key_line(message, [&](FoundKeyLine found) {
    // Candidates tell the versions apart, since parse() returns no v2 line without one. A v2 line
    // ends the search; a v1 line is only remembered, as a v2 line may still follow.
    if (!found.candidates.empty()) {
      v2 = std::move(found);
      return false;
    }
    if (!first_v1) first_v1 = std::move(found);
    return true;
  });
  return v2 ? std::move(v2) : std::move(first_v1);
}

String without_key_lines(std::u16string_view message) {
  String out;
  // Where the text not yet copied begins. Each key line found adds what stands before it and moves
  // this past its line end.
  std::size_t kept = 0;
  for_each_key_line(message, [&](const FoundKeyLine& found) {
    out += message.substr(kept, found.begin - kept);
    kept = found.end;
    return true;
  });
  out += message.substr(kept);
  return out;
}

}  // namespace plx
