// The lines that carry a secure link's key in the invitation mail, after the invitation
// sentence, each on a line of its own:
//
//   parlix-link: v1 addr=10.0.0.7 key=<64 hexadecimal digits>
//   parlix-link: v2 addr=5.6.7.1 key=<64 hexadecimal digits>
//   at=5.6.7.1:4900,10.0.0.2:4900,[2001:db8::2]:4900
//
// `addr` names the address of the invitation again, so that a reader can note the key without
// understanding the invitation; `key` is the 256-bit key. Version 2 adds `at`: the places where
// the caller's listener can be reached (its router's mapping, its LAN addresses, its global
// IPv6 addresses), 1 to 8 of them, comma-separated. A sender writes the v1 line, which older
// readers take, and a v2 line when it has places to name; a reader takes the first v2 line,
// else the first v1 line, and passes over lines of other versions, so that a later version can
// be sent beside these. Parsing is strict: the fields in this order, one space apart; only
// spaces or tabs and a carriage return may end the line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "link/link_key.h"
#include "platform/value.h"

namespace plx {

// A place where a listener can be reached: a numeric IPv4 or IPv6 address and a port.
struct LinkCandidate {
  std::string address;  // dotted IPv4, or IPv6 as inet_ntop writes it (no brackets)
  std::uint16_t port = 0;

  // "10.0.0.2:4900", "[2001:db8::2]:4900".
  std::string text() const;
  bool ipv6() const { return address.find(':') != std::string::npos; }
  friend bool operator==(const LinkCandidate&, const LinkCandidate&) = default;
};

// The candidate written as `text` ("a.b.c.d:port" or "[v6]:port", port 1 to 65535, the
// address in its canonical form); nothing for other text.
std::optional<LinkCandidate> parse_candidate(std::string_view text);

// The most candidates a line carries.
inline constexpr std::size_t kMaxCandidates = 8;

// An address that can be named in the line: 1 to 255 visible ASCII characters, no asterisk.
bool nameable_in_key_line(std::u16string_view address);

// The v1 line for `address` (nameable) and `key`, without a line end, appended to `out`. It
// holds the key: whoever holds it wipes it.
void append_key_line(std::string& out, std::string_view address, const LinkKey& key);
// The v2 line: as v1, and the candidates (1 to kMaxCandidates).
void append_key_line(std::string& out, std::string_view address, const LinkKey& key,
                     const std::vector<LinkCandidate>& candidates);

struct FoundKeyLine {
  String address;
  std::shared_ptr<const LinkKey> key;
  std::vector<LinkCandidate> candidates;  // empty for a v1 line
  // The line in the message, with its line end if it has one.
  std::size_t begin = 0;
  std::size_t end = 0;
};

// The first v2 line of `message`, which may be a whole mail with its header, else its first v1
// line.
std::optional<FoundKeyLine> find_key_line(std::u16string_view message);

// `message` without any v1 or v2 key line: what a reader hands on.
String without_key_lines(std::u16string_view message);

}  // namespace plx
