// The median and range of the runs of one measure, for figures that show how much the runs of a
// loaded machine move.
#pragma once

#include <string>
#include <vector>

namespace plx::bench {

struct Spread {
  double median = 0;
  double min = 0;
  double max = 0;
};

// Of at least one run.
Spread spread_of(std::vector<double> runs);

// "123.4 [120.1..130.0] unit", each value times `scale`.
std::string spread_text(const Spread& spread, double scale, int decimals, const std::string& unit);

// `figure`, then "; ratio 1.020 [0.980..1.100] over 5 runs".
std::string with_ratios(const std::string& figure, const Spread& ratios, int runs);

}  // namespace plx::bench
