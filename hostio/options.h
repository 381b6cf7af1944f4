// The command-line conventions of the three programs, on CLI11: -h and --help, --version,
// options in the GNU long form (--name VALUE, --name=VALUE, --flag), an option
// given twice counts once with its last value, the help text made from the options' own
// descriptions, and a mistake told in one line.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace CLI {
class App;
}

namespace plx::hostio {

// A command line the program cannot use; what() is one line for a person.
class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Gives `app` (a program or one of its subcommands) the conventions above: `usage` opens its
// help text (one or more lines, without a line end at the end). For a program `version` is what
// --version shows; a subcommand passes "" and keeps its program's.
void set_conventions(CLI::App& app, std::string usage, std::string version);

struct ParsedArguments {
  // Set when -h, --help or --version asked for a text and nothing else: the program shows it
  // and ends with 0.
  std::string shown;
  // The words that no option and no subcommand took, in order: the program decides what they
  // mean. None of them starts with '-': no program takes such a word.
  std::vector<std::string> words;
};

// Parses `args` (without the program's name). Throws UsageError for an unknown option, an option
// without its value, a value given to a flag, and whatever an option's own check refuses.
ParsedArguments parse_arguments(CLI::App& app, const std::vector<std::string>& args);

// The value of a switch such as --map-port: "on" or "off"; UsageError for anything else.
bool on_or_off(std::string_view option, const std::string& value);

}  // namespace plx::hostio
