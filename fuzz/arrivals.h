// How the dialogue targets turn fuzz input into what a peer sends: the first byte chooses the
// setup, the rest is a series of arrivals separated by 0xFF bytes. A target plays the arrivals
// once whole and again cut into smaller pieces; what the dialogue says must not depend on the
// cuts, only on where the arrivals end (where the target may act: start TLS, ask for more).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace plx::fuzz {

struct Script {
  std::uint8_t flags = 0;
  std::vector<std::string_view> arrivals;
};

inline Script script_of(const std::uint8_t* data, std::size_t size) {
  Script s;
  if (size == 0) return s;
  s.flags = data[0];
  const std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  std::size_t start = 0;
  while (start <= rest.size()) {
    const std::size_t end = rest.find('\xff', start);
    const std::size_t stop = end == std::string_view::npos ? rest.size() : end;
    s.arrivals.push_back(rest.substr(start, stop - start));
    start = stop + 1;
  }
  return s;
}

// The pieces an arrival is cut into: whole (0), one byte each (1), or cut every `piece` bytes.
inline std::vector<std::string_view> pieces(std::string_view arrival, std::size_t piece) {
  if (piece == 0 || arrival.size() <= piece) return {arrival};
  std::vector<std::string_view> out;
  for (std::size_t at = 0; at < arrival.size(); at += piece)
    out.push_back(arrival.substr(at, piece));
  return out;
}

// The cuts every target tries: whole, a byte at a time, and two odd sizes.
inline constexpr std::size_t kPieceSizes[] = {0, 1, 3, 17};

}  // namespace plx::fuzz
