/*
 * Times findcallerip over a long text that holds no address, and memchr over the same bytes, and
 * compares the best run of each. What either one finds is checked after its runs, so a scan that
 * stopped early at a supposed address gives no figure.
 */
#include "bench/invitation_scan.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <stdexcept>

#include "platform/invitation.h"

namespace plx::bench {
namespace {

template <class F>
double best_seconds(int repeat, F&& run) {
  // Larger than any real run, so the first one replaces it.
  double best = 1e9;
  for (int i = 0; i < repeat; ++i) {
    const auto start = std::chrono::steady_clock::now();
    run();
    best = std::min(
        best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  return best;
}

}  // namespace

Figure invitation_scan(std::size_t mebibytes, int repeat) {
  // A MiB is 2^19 units of two bytes: 32 MiB are 16,777,216 units.
  String message(mebibytes << 19, u'x');
  for (std::size_t i = 0; i < message.size(); ++i) {
    message[i] = static_cast<char16_t>(u'a' + i % 26);
    // Units 1000, 3048, 5096 and so on; 2,048 units are 4 KiB.
    if (i % 2048 == 1000) message[i] = u'*';
  }
  bool found = false;
  const double scan = best_seconds(repeat, [&] { found = findcallerip(message).has_value(); });
  if (found) throw std::runtime_error("the scan found an address where there is none");
  std::size_t asterisks = 0;
  const double baseline = best_seconds(repeat, [&] {
    const char* at = reinterpret_cast<const char*>(message.data());
    const char* end = at + message.size() * sizeof(char16_t);
    asterisks = 0;
    while ((at = static_cast<const char*>(std::memchr(at, '*', end - at))) != nullptr) {
      // The letters' bytes never equal the asterisk's, so each asterisk counts once; stepping past
      // it keeps memchr from finding it again.
      ++asterisks;
      ++at;
    }
  });
  if (asterisks == 0) throw std::runtime_error("memchr found no asterisk");
  const double bytes = static_cast<double>(message.size() * sizeof(char16_t));
  return at_least("invitation scan of a " + std::to_string(mebibytes) + " MiB message",
                  with_unit(bytes / scan / 1e9, 2, "GB/s"),
                  "memchr " + with_unit(bytes / baseline / 1e9, 2, "GB/s"), baseline / scan, 0.5);
}

}  // namespace plx::bench
