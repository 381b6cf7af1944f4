#include "bench/figures.h"

#include <cstdio>

namespace plx::bench {
namespace {

std::string number(double value, int decimals) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
}

}  // namespace

std::string with_unit(double value, int decimals, const std::string& unit) {
  return number(value, decimals) + " " + unit;
}

Figure at_least(std::string measure, std::string parlix, std::string baseline, double ratio,
                double goal) {
  return {std::move(measure),
          std::move(parlix),
          std::move(baseline),
          ratio,
          "at least " + number(goal, 2),
          ratio >= goal};
}

Figure at_most(std::string measure, std::string parlix, std::string baseline, double ratio,
               double goal) {
  return {std::move(measure),           std::move(parlix), std::move(baseline), ratio,
          "at most " + number(goal, 2), ratio <= goal};
}

void print_table(const std::vector<Figure>& figures) {
  std::printf("| measure | parlix | baseline | ratio | goal | met |\n");
  std::printf("|---|---|---|---|---|---|\n");
  for (const Figure& f : figures) {
    std::printf("| %s | %s | %s | %s | %s | %s |\n", f.measure.c_str(), f.parlix.c_str(),
                f.baseline.c_str(), number(f.ratio, 3).c_str(), f.goal.c_str(),
                f.met ? "yes" : "NO");
  }
  std::fflush(stdout);
}

}  // namespace plx::bench
