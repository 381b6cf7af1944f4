/*
 * Turns a mapping request into the 60 bytes of a PCP MAP message and sorts a received datagram
 * into one of four kinds of answer. encode() and decode() use the same fixed offsets: a 24-byte
 * header, then the nonce at 24, the protocol at 36, the ports at 40 and 42 and the external
 * address at 44. decode() needs the request that was sent, because an answer counts only if it
 * repeats that request's nonce, protocol and internal port. No state is kept between calls.
 */
#include "net/pcp_codec.h"

#include <algorithm>

namespace plx::pcp {
namespace {

constexpr std::uint8_t kVersion = 2;
constexpr std::uint8_t kNatPmpVersion = 0;
constexpr std::uint8_t kOpMap = 1;
// The top bit of the opcode byte tells an answer from a request: MAP is 0x01 when asked and 0x81
// when answered.
constexpr std::uint8_t kResponseBit = 0x80;
constexpr std::uint8_t kTcp = 6;
constexpr std::size_t kHeaderSize = 24;
// A NAT-PMP router's answer to a request of another version: version 0, opcode, a 16-bit
// result (1: unsupported version) and its epoch.
constexpr std::size_t kNatPmpErrorSize = 8;

// Network order, high byte first, whatever the machine's own order: 4900 is 0x1324 and is written
// as 13 24.
void put16(std::uint8_t* at, std::uint16_t v) {
  at[0] = static_cast<std::uint8_t>(v >> 8);
  at[1] = static_cast<std::uint8_t>(v);
}
void put32(std::uint8_t* at, std::uint32_t v) {
  put16(at, static_cast<std::uint16_t>(v >> 16));
  put16(at + 2, static_cast<std::uint16_t>(v));
}
std::uint16_t get16(const std::uint8_t* at) {
  return static_cast<std::uint16_t>((at[0] << 8) | at[1]);
}
std::uint32_t get32(const std::uint8_t* at) {
  // Widened before the shift: get16() promotes to a signed int, and a high half of 0x8000 or more
  // would be shifted into its sign bit.
  return (static_cast<std::uint32_t>(get16(at)) << 16) | get16(at + 2);
}

// An IPv4 address as PCP carries it: the IPv4-mapped IPv6 address ::ffff:a.b.c.d.
void put_mapped(std::uint8_t* at, const Ipv4& address) {
  std::fill(at, at + 10, 0);
  at[10] = 0xff;
  at[11] = 0xff;
  std::copy(address.begin(), address.end(), at + 12);
}
bool is_mapped(const std::uint8_t* at) {
  return std::all_of(at, at + 10, [](std::uint8_t b) { return b == 0; }) && at[10] == 0xff &&
         at[11] == 0xff;
}

// The kind stays at its default, not_ours. Only the pointer is kept, so `why` must outlive the
// answer, as the string literals passed here do.
Answer not_ours(const char* why) {
  Answer a;
  a.why = why;
  return a;
}

}  // namespace

std::array<std::uint8_t, kMapSize> encode(const MapRequest& request) {
  // Zeroed at the start, so the reserved bytes 2, 3 and 37 to 39 need no line of their own.
  std::array<std::uint8_t, kMapSize> m{};
  m[0] = kVersion;
  m[1] = kOpMap;
  put32(&m[4], request.lifetime);
  put_mapped(&m[8], request.client);
  std::copy(request.nonce.begin(), request.nonce.end(), &m[24]);
  m[36] = kTcp;
  put16(&m[40], request.internal_port);
  put16(&m[42], request.suggested_external_port);
  // No suggested external address: the IPv4 wildcard ::ffff:0.0.0.0, which asks for IPv4.
  put_mapped(&m[44], Ipv4{});
  return m;
}

// The order of the checks matters: the size is tested before the bytes it covers are read, and the
// NAT-PMP form comes first because its 8 bytes would fail the test for a 24-byte header.
Answer decode(std::span<const std::uint8_t> bytes, const MapRequest& request) {
  const std::uint8_t* b = bytes.data();
  if (bytes.size() >= kNatPmpErrorSize && b[0] == kNatPmpVersion &&
      b[1] == (kResponseBit | kOpMap)) {
    // RFC 6886 section 3.5: a NAT-PMP router answers any other version with result 1.
    if (get16(&b[2]) != result::kUnsupportedVersion) return not_ours("a NAT-PMP answer");
    Answer a;
    a.kind = Answer::Kind::unsupported_version;
    a.result = result::kUnsupportedVersion;
    return a;
  }
  if (bytes.size() < kHeaderSize) return not_ours("shorter than a PCP header");
  // 1100 itself passes; 1104 is too long and 61 is not a multiple of 4.
  if (bytes.size() > kMaxMessage || bytes.size() % 4 != 0) return not_ours("not a PCP length");
  if (b[0] != kVersion) return not_ours("another version");
  if ((b[1] & kResponseBit) == 0) return not_ours("a request, not an answer");
  if ((b[1] & ~kResponseBit) != kOpMap) return not_ours("another opcode");
  Answer a;
  a.result = b[3];
  a.lifetime = get32(&b[4]);
  a.epoch = get32(&b[8]);
  // Settled before the MAP fields are looked at, since such an answer may be a bare header. It is
  // therefore accepted without a nonce to compare.
  if (a.result == result::kUnsupportedVersion) {
    a.kind = Answer::Kind::unsupported_version;
    return a;
  }
  // Every other answer, an error too, repeats the MAP fields: without them it could answer
  // anybody's request, and with another nonce it answers someone else's.
  if (bytes.size() < kMapSize) return not_ours("shorter than a MAP answer");
  if (!std::equal(request.nonce.begin(), request.nonce.end(), &b[24])) {
    return not_ours("another nonce");
  }
  if (b[36] != kTcp) return not_ours("another protocol");
  if (get16(&b[40]) != request.internal_port) return not_ours("another internal port");
  // A refusal is reported only after the nonce, protocol and port have matched. Its external
  // address and port are left at their defaults.
  if (a.result != result::kSuccess) {
    a.kind = Answer::Kind::refused;
    return a;
  }
  if (!is_mapped(&b[44])) return not_ours("an external address that is not IPv4");
  // The IPv4 part is the last 4 of the 16 address bytes: 44 + 12 = 56.
  std::copy(&b[56], &b[60], a.external_address.begin());
  a.external_port = get16(&b[42]);
  // A deletion asks for lifetime 0, and its answer may carry zeros here, so these checks hold only
  // for a real mapping. A confirmed deletion is reported as mapped too.
  if (request.lifetime != 0) {
    if (a.lifetime == 0) return not_ours("a mapping granted for no time");
    if (a.external_port == 0) return not_ours("external port 0");
    if (a.external_address == Ipv4{}) return not_ours("external address 0.0.0.0");
  }
  a.kind = Answer::Kind::mapped;
  return a;
}

std::string describe_result(std::uint8_t code) {
  switch (code) {
    case 0:
      return "SUCCESS";
    case 1:
      return "UNSUPP_VERSION: the router does not speak this version of PCP";
    case 2:
      return "NOT_AUTHORIZED: the router does not allow this mapping for this machine";
    case 3:
      return "MALFORMED_REQUEST: the router could not read the request";
    case 4:
      return "UNSUPP_OPCODE: the router does not make mappings (MAP)";
    case 5:
      return "UNSUPP_OPTION: the router does not know an option of the request";
    case 6:
      return "MALFORMED_OPTION: the router could not read an option of the request";
    case 7:
      return "NETWORK_FAILURE: the router has no working outside connection now";
    case 8:
      return "NO_RESOURCES: the router has no room for another mapping now";
    case 9:
      return "UNSUPP_PROTOCOL: the router does not map TCP";
    case 10:
      return "USER_EX_QUOTA: this machine has all the mappings the router allows it";
    case 11:
      return "CANNOT_PROVIDE_EXTERNAL: the router cannot give the port asked for";
    case 12:
      return "ADDRESS_MISMATCH: the router sees this machine at another address (another NAT "
             "between them)";
    case 13:
      return "EXCESSIVE_REMOTE_PEERS: too many peers for the router";
    default:
      // to_string() sees the code as an int, so 200 reads as "result 200" and not as a character.
      return "result " + std::to_string(code) + ": a code this client does not know";
  }
}

}  // namespace plx::pcp
