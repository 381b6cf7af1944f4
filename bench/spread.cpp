/*
 * Reduces the timings of repeated runs to a median with its range, and prints them scaled to the
 * unit a figure shows.
 */
#include "bench/spread.h"

#include <algorithm>
#include <cstdio>

namespace plx::bench {

Spread spread_of(std::vector<double> runs) {
  std::sort(runs.begin(), runs.end());
  const std::size_t n = runs.size();
  // The sort puts the middle in reach: three runs give the second, while 1, 2, 4, 9 give (2 + 4) /
  // 2 = 3.
  const double median = n % 2 == 1 ? runs[n / 2] : (runs[n / 2 - 1] + runs[n / 2]) / 2;
  return {median, runs.front(), runs.back()};
}

std::string spread_text(const Spread& spread, double scale, int decimals, const std::string& unit) {
  char text[128];
  std::snprintf(text, sizeof text, "%.*f [%.*f..%.*f] %s", decimals, spread.median * scale,
                decimals, spread.min * scale, decimals, spread.max * scale, unit.c_str());
  return text;
}

std::string with_ratios(const std::string& figure, const Spread& ratios, int runs) {
  return figure + "; ratio " + spread_text(ratios, 1, 3, "over " + std::to_string(runs) + " runs");
}

}  // namespace plx::bench
