// Command-line options in the GNU long form: --name VALUE, --name=VALUE, --flag; "--" ends the
// options. Each program lists the options it knows.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace plx::hostio {

// A command line the program cannot use; what() is one line for a person.
class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct OptionSpec {
  std::string_view name;  // without the leading dashes
  bool takes_value;
};

struct ParsedOptions {
  std::vector<std::pair<std::string, std::string>> options;  // in order; flags have ""
  std::vector<std::string> positional;
};

// Throws UsageError for an unknown option, a missing value, or a value given to a flag.
ParsedOptions parse_options(const std::vector<std::string>& args,
                            const std::vector<OptionSpec>& known);

// The value of a switch such as --map-port: "on" or "off"; UsageError for anything else.
bool on_or_off(std::string_view option, const std::string& value);

}  // namespace plx::hostio
