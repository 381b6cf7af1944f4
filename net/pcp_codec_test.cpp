/*
 * Checks the PCP codec against byte layouts written out by hand, so that a mistake shared by
 * encode() and decode() cannot hide itself. The answer tests start from a well-formed answer to
 * kRequest and change a single thing in it, which ties each rejection to one rule of decode(). The
 * remaining tests cover values that differ from those asked for and the answer to a deletion.
 */
#include "net/pcp_codec.h"

#include <vector>

#include <gtest/gtest.h>

namespace plx::pcp {
namespace {

// In the expected bytes below, port 4900 is 0x1324 and lifetime 3600 is 0x0e10.
const MapRequest kRequest{
    .nonce = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12},
    .client = {10, 0, 0, 2},
    .internal_port = 4900,
    .suggested_external_port = 4900,
    .lifetime = 3600,
};

// A router's answer to kRequest as RFC 6887 lays it out: header, then the MAP fields.
std::vector<std::uint8_t> answer(std::uint8_t result, std::uint32_t lifetime = 3600,
                                 std::uint16_t port = 4900) {
  // The bytes not set below stay 0: the reserved ones and 44 to 53, the ten leading zeros of the
  // IPv4-mapped external address.
  std::vector<std::uint8_t> m(kMapSize, 0);
  m[0] = 2;
  // Response bit 0x80 together with opcode 1, MAP.
  m[1] = 0x81;
  m[3] = result;
  m[4] = static_cast<std::uint8_t>(lifetime >> 24);
  m[5] = static_cast<std::uint8_t>(lifetime >> 16);
  m[6] = static_cast<std::uint8_t>(lifetime >> 8);
  m[7] = static_cast<std::uint8_t>(lifetime);
  // The last byte of the 32-bit epoch at 8 to 11; the three above it are 0, so it reads as 42.
  m[11] = 42;  // epoch
  std::copy(kRequest.nonce.begin(), kRequest.nonce.end(), &m[24]);
  m[36] = 6;
  m[40] = 4900 >> 8;
  m[41] = 4900 & 0xff;
  m[42] = static_cast<std::uint8_t>(port >> 8);
  m[43] = static_cast<std::uint8_t>(port);
  // These two bytes end the IPv4-mapped prefix, so the address reads ::ffff:5.6.7.1.
  m[54] = 0xff;
  m[55] = 0xff;
  m[56] = 5;
  m[57] = 6;
  m[58] = 7;
  m[59] = 1;
  return m;
}

// Works on its own copy, so shortening one row's answer does not touch another's.
std::vector<std::uint8_t> cut(std::vector<std::uint8_t> bytes, std::size_t size) {
  bytes.resize(size);
  return bytes;
}

TEST(PcpCodecTest, TheRequestIsLaidOutAsTheRfcHasIt) {
  const auto m = encode(kRequest);
  // Header: version 2, R 0 and opcode MAP, reserved, lifetime 3600, client ::ffff:10.0.0.2.
  const std::vector<std::uint8_t> header = {2, 1, 0, 0, 0, 0, 0x0e, 0x10, 0,  0, 0, 0,
                                            0, 0, 0, 0, 0, 0, 0xff, 0xff, 10, 0, 0, 2};
  EXPECT_EQ(std::vector<std::uint8_t>(m.begin(), m.begin() + 24), header);
  // MAP: the nonce, TCP, reserved, internal and suggested external port, ::ffff:0.0.0.0.
  const std::vector<std::uint8_t> map = {1, 2, 3, 4, 5,    6,    7,    8,    9, 10, 11, 12,
                                         6, 0, 0, 0, 0x13, 0x24, 0x13, 0x24, 0, 0,  0,  0,
                                         0, 0, 0, 0, 0,    0,    0xff, 0xff, 0, 0,  0,  0};
  EXPECT_EQ(std::vector<std::uint8_t>(m.begin() + 24, m.end()), map);
}

TEST(PcpCodecTest, AnswersAreReadOrSetAside) {
  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
    Answer::Kind kind;
    // Compared only for answers that are ours. For the others the test asks for a reason in `why`
    // instead.
    std::uint8_t result = 0;
  };
  // Not const: rows whose bytes need a change start as a plain answer and are altered by edit()
  // below.
  std::vector<Case> cases = {
      {"a mapping", answer(0), Answer::Kind::mapped},
      {"with an option after it", answer(0), Answer::Kind::mapped},
      {"NOT_AUTHORIZED", answer(2), Answer::Kind::refused, 2},
      {"NO_RESOURCES", answer(8), Answer::Kind::refused, 8},
      {"ADDRESS_MISMATCH", answer(12), Answer::Kind::refused, 12},
      {"PCP's UNSUPP_VERSION, header only", cut(answer(1), 24), Answer::Kind::unsupported_version,
       1},
      {"a NAT-PMP router's unsupported version",
       {0, 0x81, 0, 1, 0, 0, 1, 0},
       Answer::Kind::unsupported_version,
       1},
      {"a NAT-PMP answer of another result", {0, 0x81, 0, 3, 0, 0, 1, 0}, Answer::Kind::not_ours},
      {"empty", {}, Answer::Kind::not_ours},
      {"one byte", {2}, Answer::Kind::not_ours},
      {"a header cut short", cut(answer(0), 20), Answer::Kind::not_ours},
      {"a success without its MAP fields", cut(answer(0), 24), Answer::Kind::not_ours},
      {"an error without its MAP fields", cut(answer(2), 24), Answer::Kind::not_ours},
      {"a length not a multiple of 4", answer(0), Answer::Kind::not_ours},
      {"longer than 1100 bytes", answer(0), Answer::Kind::not_ours},
      {"version 3", answer(0), Answer::Kind::not_ours},
      {"our own request echoed", answer(0), Answer::Kind::not_ours},
      {"opcode PEER", answer(0), Answer::Kind::not_ours},
      {"opcode ANNOUNCE", answer(0), Answer::Kind::not_ours},
      {"another nonce", answer(0), Answer::Kind::not_ours},
      {"another nonce on an error", answer(2), Answer::Kind::not_ours},
      {"UDP", answer(0), Answer::Kind::not_ours},
      {"another internal port", answer(0), Answer::Kind::not_ours},
      {"an IPv6 external address", answer(0), Answer::Kind::not_ours},
      {"external address 0.0.0.0", answer(0), Answer::Kind::not_ours},
      {"external port 0", answer(0, 3600, 0), Answer::Kind::not_ours},
      {"granted for no time", answer(0, 0), Answer::Kind::not_ours},
  };
  // Finds the row by its exact name, so renaming a row means renaming its edit() call too; a name
  // that matches no row changes nothing.
  const auto edit = [&](const char* name, auto change) {
    for (Case& c : cases) {
      if (std::string(c.name) == name) change(c.bytes);
    }
  };
  // Eight more bytes make 68, still a multiple of 4, so the length rules let the option pass and
  // the MAP fields are read as before.
  edit("with an option after it", [](auto& b) {
    const std::vector<std::uint8_t> option = {0x80, 0, 0, 4, 1, 2, 3, 4};
    b.insert(b.end(), option.begin(), option.end());
  });
  edit("a length not a multiple of 4", [](auto& b) { b.push_back(0); });
  // 1104 is a multiple of 4, so only the upper limit can reject it. The row before has 61 bytes
  // and tests the other rule.
  edit("longer than 1100 bytes", [](auto& b) { b.resize(1104, 0); });
  edit("version 3", [](auto& b) { b[0] = 3; });
  edit("our own request echoed", [](auto& b) { b[1] = 0x01; });
  edit("opcode PEER", [](auto& b) { b[1] = 0x82; });
  edit("opcode ANNOUNCE", [](auto& b) { b[1] = 0x80; });
  // The last nonce byte here and the first one in the next row, so a comparison that stops short
  // at either end is caught.
  edit("another nonce", [](auto& b) { b[35] ^= 1; });
  edit("another nonce on an error", [](auto& b) { b[24] ^= 0x80; });
  edit("UDP", [](auto& b) { b[36] = 17; });
  // The low byte goes from 0x24 to 0x25, which makes the port 4901.
  edit("another internal port", [](auto& b) { b[41] += 1; });
  // One non-zero byte among the first ten is enough to make the address no longer IPv4-mapped.
  edit("an IPv6 external address", [](auto& b) { b[44] = 0x20; });
  edit("external address 0.0.0.0", [](auto& b) { std::fill(&b[56], &b[60], 0); });
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Answer a = decode(c.bytes, kRequest);
    EXPECT_EQ(a.kind, c.kind) << a.why;
    if (c.kind != Answer::Kind::not_ours) {
      EXPECT_EQ(a.result, c.result);
    } else {
      EXPECT_STRNE(a.why, "");
    }
  }
}

TEST(PcpCodecTest, AMappingTellsAddressPortAndTimeEvenWhenTheyAreNotThoseAskedFor) {
  struct Case {
    std::uint32_t lifetime;
    std::uint16_t port;
  };
  // Less time and another port than asked, then the largest values, which fill all the bytes of
  // both fields, then the smallest that still count as a mapping.
  for (const Case c : {Case{3600, 4900}, Case{120, 4901}, Case{0xffffffffu, 65535}, Case{1, 1}}) {
    SCOPED_TRACE(c.lifetime);
    const Answer a = decode(answer(0, c.lifetime, c.port), kRequest);
    ASSERT_EQ(a.kind, Answer::Kind::mapped) << a.why;
    EXPECT_EQ(a.lifetime, c.lifetime);
    EXPECT_EQ(a.external_port, c.port);
    EXPECT_EQ(a.external_address, (Ipv4{5, 6, 7, 1}));
    EXPECT_EQ(a.epoch, 42u);
  }
}

TEST(PcpCodecTest, TheAnswerToADeletionMayGrantNothing) {
  MapRequest deletion = kRequest;
  deletion.lifetime = 0;
  // The request's lifetime decides: the same zero lifetime is set aside above as granted for no
  // time when the request asked for 3600 seconds.
  const Answer a = decode(answer(0, 0, 0), deletion);
  EXPECT_EQ(a.kind, Answer::Kind::mapped) << a.why;
  EXPECT_EQ(a.lifetime, 0u);
}

}  // namespace
}  // namespace plx::pcp
