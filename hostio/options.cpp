#include "hostio/options.h"

#include <algorithm>

namespace plx::hostio {

ParsedOptions parse_options(const std::vector<std::string>& args,
                            const std::vector<OptionSpec>& known) {
  ParsedOptions out;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--") {
      out.positional.insert(out.positional.end(), args.begin() + static_cast<long>(i) + 1,
                            args.end());
      break;
    }
    if (arg.size() < 2 || arg[0] != '-' || arg == "-") {
      out.positional.push_back(arg);
      continue;
    }
    if (arg[1] != '-') throw UsageError("unknown option " + arg + " (options are --long ones)");
    const std::size_t eq = arg.find('=');
    const std::string name = arg.substr(2, eq == std::string::npos ? std::string::npos : eq - 2);
    const auto option = std::find_if(known.begin(), known.end(),
                                     [&](const OptionSpec& s) { return s.name == name; });
    if (option == known.end()) throw UsageError("unknown option --" + name);
    if (!option->takes_value) {
      if (eq != std::string::npos) throw UsageError("option --" + name + " takes no value");
      out.options.emplace_back(name, "");
      continue;
    }
    if (eq != std::string::npos) {
      out.options.emplace_back(name, arg.substr(eq + 1));
    } else if (i + 1 < args.size()) {
      out.options.emplace_back(name, args[++i]);
    } else {
      throw UsageError("option --" + name + " needs a value");
    }
  }
  return out;
}

bool on_or_off(std::string_view option, const std::string& value) {
  if (value == "on") return true;
  if (value == "off") return false;
  throw UsageError("--" + std::string(option) + " needs on or off, not \"" + value + "\"");
}

}  // namespace plx::hostio
