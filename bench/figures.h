// One line of the bench table: a figure of parlix, the baseline measured in the same run, their
// ratio and the goal the ratio is held to.
#pragma once

#include <string>
#include <vector>

namespace plx::bench {

struct Figure {
  std::string measure;
  std::string parlix;    // the figure itself, with its unit
  std::string baseline;  // what it is compared with, with its unit
  double ratio = 0;
  std::string goal;  // e.g. "at least 0.7"
  bool met = false;
};

// "at least g" when the ratio should be high, "at most g" when low.
Figure at_least(std::string measure, std::string parlix, std::string baseline, double ratio,
                double goal);
Figure at_most(std::string measure, std::string parlix, std::string baseline, double ratio,
               double goal);

// A Markdown table, one row a figure.
void print_table(const std::vector<Figure>& figures);

// "123.4 MB/s", "43.2 µs": a number with a fixed count of decimals and its unit.
std::string with_unit(double value, int decimals, const std::string& unit);

}  // namespace plx::bench
