/*
 * Builds the rows of the bench table and prints them. The at_least and at_most that take a single
 * ratio wrap it in a vector and call those that take many; these let of_runs fill the row and then
 * set `met` themselves, as only they know which side of the goal is the good one.
 */
#include "bench/figures.h"

#include <algorithm>
#include <cstdio>

namespace plx::bench {
namespace {

// A result longer than the buffer is cut, not written past its end. number(0.7, 2) gives "0.70".
std::string number(double value, int decimals) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
}

Figure of_runs(std::string measure, std::string parlix, std::string baseline,
               const std::vector<double>& ratios, std::string goal) {
  // With empty `ratios` both iterators would be the end, which must not be dereferenced; hence the
  // rule of at least one run.
  const auto [lowest, highest] = std::minmax_element(ratios.begin(), ratios.end());
  return {std::move(measure),
          std::move(parlix),
          std::move(baseline),
          median(ratios),
          *lowest,
          *highest,
          std::move(goal),
          false};
}

}  // namespace

std::string with_unit(double value, int decimals, const std::string& unit) {
  return number(value, decimals) + " " + unit;
}

double median(std::vector<double> values) {
  const std::size_t middle = values.size() / 2;
  // A full sort is not needed: this puts the middle value in place with nothing larger before it,
  // so the other middle value of an even count is the largest of the front part. For 4, 1, 3, 2
  // `upper` is 3, the front holds 1 and 2, and the median is 2.5. The reordering is done on the
  // function's own copy.
  std::nth_element(values.begin(), values.begin() + middle, values.end());
  if (values.size() % 2 == 1) return values[middle];
  const double upper = values[middle];
  return (*std::max_element(values.begin(), values.begin() + middle) + upper) / 2;
}

Figure at_least(std::string measure, std::string parlix, std::string baseline,
                const std::vector<double>& ratios, double goal) {
  Figure f = of_runs(std::move(measure), std::move(parlix), std::move(baseline), ratios,
                     "at least " + number(goal, 2));
  // Compares the unrounded median, so 0.7996 misses a goal of 0.8 although the table shows 0.800.
  f.met = f.ratio >= goal;
  return f;
}

Figure at_most(std::string measure, std::string parlix, std::string baseline,
               const std::vector<double>& ratios, double goal) {
  Figure f = of_runs(std::move(measure), std::move(parlix), std::move(baseline), ratios,
                     "at most " + number(goal, 2));
  f.met = f.ratio <= goal;
  return f;
}

Figure at_least(std::string measure, std::string parlix, std::string baseline, double ratio,
                double goal) {
  return at_least(std::move(measure), std::move(parlix), std::move(baseline),
                  std::vector<double>{ratio}, goal);
}

Figure at_most(std::string measure, std::string parlix, std::string baseline, double ratio,
               double goal) {
  return at_most(std::move(measure), std::move(parlix), std::move(baseline),
                 std::vector<double>{ratio}, goal);
}

void print_table(const std::vector<Figure>& figures) {
  std::printf("| measure | parlix | baseline | ratio: median [range] | goal | met |\n");
  std::printf("|---|---|---|---|---|---|\n");
  for (const Figure& f : figures) {
    const std::string ratio =
        number(f.ratio, 3) + " [" + number(f.lowest, 2) + ".." + number(f.highest, 2) + "]";
    std::printf("| %s | %s | %s | %s | %s | %s |\n", f.measure.c_str(), f.parlix.c_str(),
                f.baseline.c_str(), ratio.c_str(), f.goal.c_str(), f.met ? "yes" : "NO");
  }
  // stdout is usually fully buffered when it is a file or a pipe, so the table is pushed out here.
  std::fflush(stdout);
}

}  // namespace plx::bench
