#include "hostio/options.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace plx::hostio {
namespace {

using ::testing::ElementsAre;
using ::testing::Pair;

const std::vector<OptionSpec> kKnown = {{"form", true}, {"save", false}, {"help", false}};

TEST(Options, ReadsBothValueFormsFlagsAndPositionals) {
  const ParsedOptions p = parse_options(
      {"call", "--form", "a.toml", "--save", "--form=b=c", "x", "--", "--help"}, kKnown);
  EXPECT_THAT(p.options,
              ElementsAre(Pair("form", "a.toml"), Pair("save", ""), Pair("form", "b=c")));
  EXPECT_THAT(p.positional, ElementsAre("call", "x", "--help"));
  EXPECT_THAT(parse_options({"-", "--form="}, kKnown).options, ElementsAre(Pair("form", "")));
}

TEST(Options, RefusesWhatItDoesNotKnowInOneLine) {
  struct Case {
    std::vector<std::string> args;
    const char* message;
  };
  const Case kCases[] = {
      {{"--colour"}, "unknown option --colour"},
      {{"--colour=red"}, "unknown option --colour"},
      {{"-h"}, "unknown option -h (options are --long ones)"},
      {{"--form"}, "option --form needs a value"},
      {{"--save=yes"}, "option --save takes no value"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.message);
    try {
      parse_options(c.args, kKnown);
      ADD_FAILURE() << "accepted";
    } catch (const UsageError& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
  }
}

}  // namespace
}  // namespace plx::hostio
