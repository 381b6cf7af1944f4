// One line of the bench table: a figure of parlix, the baseline measured in the same run, their
// ratio and the goal the ratio is held to. A figure measured several times shows the median of
// its runs' ratios and their range, and the goal is judged on the median: on a shared machine
// the best run says more about the neighbours' load than about parlix.
#pragma once

#include <string>
#include <vector>

namespace plx::bench {

struct Figure {
  std::string measure;
  std::string parlix;    // the figure itself, with its unit
  std::string baseline;  // what it is compared with, with its unit
  double ratio = 0;      // the median of the runs
  double lowest = 0;     // the range of the runs
  double highest = 0;
  std::string goal;  // e.g. "at least 0.7"
  bool met = false;
};

// "at least g" when the ratio should be high, "at most g" when low; judged on the median of
// `ratios`, one a run (at least one).
Figure at_least(std::string measure, std::string parlix, std::string baseline,
                const std::vector<double>& ratios, double goal);
Figure at_most(std::string measure, std::string parlix, std::string baseline,
               const std::vector<double>& ratios, double goal);
// A figure of one run.
Figure at_least(std::string measure, std::string parlix, std::string baseline, double ratio,
                double goal);
Figure at_most(std::string measure, std::string parlix, std::string baseline, double ratio,
               double goal);

// The median of `values` (at least one): the mean of the middle two of an even count.
double median(std::vector<double> values);

// A Markdown table, one row a figure; the ratio as "median [lowest..highest]".
void print_table(const std::vector<Figure>& figures);

// "123.4 MB/s", "43.2 µs": a number with a fixed count of decimals and its unit.
std::string with_unit(double value, int decimals, const std::string& unit);

}  // namespace plx::bench
