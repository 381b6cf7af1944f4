/*
 * Checks the shared command-line conventions on a small program: which values and words a parse
 * leaves, the help and version texts, and the one-line errors. Parsing writes into the program's
 * own members, so each parse gets a new Program.
 */
#include "hostio/options.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <CLI/CLI.hpp>

namespace plx::hostio {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// A program with a value option, a flag and one subcommand that takes the program's options.
struct Program {
  Program() {
    // Must precede add_option and add_flag: CLI11 copies the option defaults, such as the last
    // value winning, into an option when it is created.
    set_conventions(app, "Usage: prog [OPTIONS] go", "prog 1.0");
    app.add_option("--form", form, "the form")->option_text("FILE");
    app.add_flag("--save", save, "keep it");
    go = app.add_subcommand("go", "do it");
    set_conventions(*go, "Usage: prog go [OPTIONS]", "");
    // Lets options written after "go" reach the parent, which owns --form and --save.
    go->fallthrough();
  }
  ParsedArguments parse(const std::vector<std::string>& args) { return parse_arguments(app, args); }

  CLI::App app;
  CLI::App* go = nullptr;
  std::string form;
  bool save = false;
};

TEST(Options, ReadsBothValueFormsFlagsAndLeavesTheOtherWords) {
  Program p;
  // "a.toml" is replaced by the later --form, whose value starts after the first '=' and so is
  // "b=c". "go" selects the subcommand, and "x" is left over.
  const ParsedArguments parsed = p.parse({"--form", "a.toml", "go", "--save", "--form=b=c", "x"});
  EXPECT_EQ(parsed.shown, "");
  EXPECT_EQ(p.form, "b=c");  // the last one counts
  EXPECT_TRUE(p.save);
  EXPECT_TRUE(p.go->parsed());
  EXPECT_THAT(parsed.words, ElementsAre("x"));
}

TEST(Options, HelpAndVersionAreAskedForAndComeFromTheOptions) {
  for (const char* asked : {"--help", "-h"}) {
    Program p;
    const std::string help = p.parse({asked}).shown;
    EXPECT_THAT(help, StartsWith("Usage: prog [OPTIONS] go\n"));
    // Descriptions start after 27 columns: "  --form FILE" takes 13, so 14 blanks follow.
    EXPECT_THAT(help, HasSubstr("  --form FILE              the form\n"));
    EXPECT_THAT(help, HasSubstr("  go                       do it\n"));
    EXPECT_EQ(help.find("\n\n\n"), std::string::npos) << help;
  }
  Program p;
  EXPECT_THAT(p.parse({"go", "-h"}).shown, StartsWith("Usage: prog go [OPTIONS]\n"));
  EXPECT_EQ(Program().parse({"--version"}).shown, "prog 1.0\n");
}

TEST(Options, RefusesWhatItDoesNotKnowInOneLine) {
  struct Case {
    std::vector<std::string> args;
    const char* message;
  };
  // Unknown options pass CLI11 as extras and are refused by parse_arguments, which cuts them at
  // '='. The last two rows are CLI11 errors put into other words.
  const Case kCases[] = {
      {{"--colour"}, "unknown option --colour"},
      {{"go", "--colour=red"}, "unknown option --colour"},
      {{"-x"}, "unknown option -x"},
      {{"--form"}, "option --form needs a value"},
      {{"go", "--save=yes"}, "option --save takes no value"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.message);
    try {
      Program().parse(c.args);
      ADD_FAILURE() << "accepted";
    } catch (const UsageError& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
  }
  EXPECT_TRUE(on_or_off("map-port", "on"));
  EXPECT_FALSE(on_or_off("map-port", "off"));
  EXPECT_THROW(on_or_off("map-port", "yes"), UsageError);
}

}  // namespace
}  // namespace plx::hostio
