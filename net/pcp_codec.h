// The Port Control Protocol's MAP exchange (RFC 6887) as plain code over bytes: the request a
// client sends to its router on UDP port 5351, and what an answer means. No I/O: the port
// mapping client (port_mapping.h) moves the bytes. Debian has no PCP library (libnatpmp speaks
// only NAT-PMP), so this small codec is written here; it handles MAP for TCP over IPv4 and
// nothing else.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace plx::pcp {

inline constexpr std::uint16_t kServerPort = 5351;
// A MAP request and a MAP answer without options are both 60 bytes; an answer may carry
// options up to the protocol's largest message.
inline constexpr std::size_t kMapSize = 60;
inline constexpr std::size_t kMaxMessage = 1100;

using Nonce = std::array<std::uint8_t, 12>;
using Ipv4 = std::array<std::uint8_t, 4>;

struct MapRequest {
  Nonce nonce{};
  Ipv4 client{};  // this machine's address towards the router
  std::uint16_t internal_port = 0;
  std::uint16_t suggested_external_port = 0;
  // 0 deletes the mapping.
  std::uint32_t lifetime = 0;
};

std::array<std::uint8_t, kMapSize> encode(const MapRequest& request);

// Result codes of RFC 6887 section 7.4 that the client tells apart.
namespace result {
inline constexpr std::uint8_t kSuccess = 0;
inline constexpr std::uint8_t kUnsupportedVersion = 1;
}  // namespace result

struct Answer {
  enum class Kind {
    mapped,               // the router maps external_address:external_port to us
    refused,              // the router answered our request with an error `result`
    unsupported_version,  // a NAT-PMP router (or one without PCP version 2): ask by NAT-PMP
    not_ours,             // not an answer to this request (short, wrong opcode or nonce, ...)
  };
  Kind kind = Kind::not_ours;
  std::uint8_t result = 0;
  std::uint32_t lifetime = 0;  // seconds granted, as the router said
  std::uint32_t epoch = 0;
  Ipv4 external_address{};
  std::uint16_t external_port = 0;
  // For not_ours: why, for a person (never shown with the router's bytes).
  const char* why = "";
};

// What `bytes`, one datagram from the router, says about `request`. Every check of the RFC
// that a client makes: the length (at least the header, a multiple of 4, at most 1100), the
// version, the response bit, the opcode, the nonce, the protocol and the internal port; a
// success must name an IPv4 address, a port and a lifetime that are not 0.
Answer decode(std::span<const std::uint8_t> bytes, const MapRequest& request);

// The meaning of a result code, for a person: "NOT_AUTHORIZED: the router does not allow
// mappings for this machine".
std::string describe_result(std::uint8_t result);

}  // namespace plx::pcp
