// The PCP codec on any datagram a router might send: it never reads past the bytes, and what it
// takes for an answer to our request is one: a mapping or a refusal only when the datagram is a
// whole MAP answer repeating our nonce, protocol and internal port, a mapping only with an
// address, a port and a time.
#include <algorithm>

#include "fuzz/fuzz_check.h"
#include "net/pcp_codec.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace plx::pcp;
  const MapRequest request{.nonce = {'p', 'a', 'r', 'l', 'i', 'x', 'n', 'o', 'n', 'c', 'e', '!'},
                           .client = {10, 0, 0, 2},
                           .internal_port = 4900,
                           .suggested_external_port = 4900,
                           .lifetime = 3600};
  const Answer a = decode(std::span<const std::uint8_t>(data, size), request);
  if (a.kind == Answer::Kind::mapped || a.kind == Answer::Kind::refused) {
    plx::fuzz::check(size >= kMapSize && size <= kMaxMessage && size % 4 == 0, "a MAP length");
    plx::fuzz::check(std::equal(request.nonce.begin(), request.nonce.end(), data + 24),
                     "our nonce");
    plx::fuzz::check(data[36] == 6 && data[40] == 4900 >> 8 && data[41] == (4900 & 0xff),
                     "our protocol and port");
  }
  if (a.kind == Answer::Kind::mapped) {
    plx::fuzz::check(a.lifetime > 0 && a.external_port > 0 && a.external_address != Ipv4{},
                     "a usable mapping");
  }
  if (a.kind == Answer::Kind::not_ours) plx::fuzz::check(*a.why != '\0', "a reason");
  return 0;
}
