#include "hostio/options.h"

#include <memory>
#include <sstream>
#include <utility>

#include <CLI/CLI.hpp>

namespace plx::hostio {
namespace {

// Help that opens with the program's own usage lines, then its description, options and
// subcommands, then its footer.
class Help : public CLI::Formatter {
 public:
  explicit Help(std::string usage) : usage_(std::move(usage)) {
    column_width(27);
    label("Positionals", "Arguments");
  }

  std::string make_help(const CLI::App* app, std::string, CLI::AppFormatMode mode) const override {
    if (mode == CLI::AppFormatMode::Sub) return make_expanded(app);
    std::string out = usage_ + "\n";
    if (!app->get_description().empty()) out += "\n" + app->get_description() + "\n";
    out += make_positionals(app) + make_groups(app, mode) + make_subcommands(app, mode);
    // A program's help shows its subcommands' options too: one page says everything.
    for (const CLI::App* sub : app->get_subcommands({})) {
      const std::vector<const CLI::Option*> options = sub->get_options(
          [sub](const CLI::Option* o) { return o->nonpositional() && o != sub->get_help_ptr(); });
      if (!options.empty()) out += make_group("Options of " + sub->get_name(), false, options);
    }
    const std::string footer = make_footer(app);
    if (!footer.empty()) out += "\n" + footer;
    // CLI11 puts an empty line before each group and another one after it.
    for (std::size_t at; (at = out.find("\n\n\n")) != std::string::npos;) out.erase(at, 1);
    return out;
  }

  // At least two blanks between an option and its description, or the description on a line of
  // its own, so that a reader of the text (help2man, for the manual pages) can tell them apart.
  std::string make_option(const CLI::Option* opt, bool is_positional) const override {
    std::stringstream out;
    CLI::detail::format_help(out,
                             make_option_name(opt, is_positional) + make_option_opts(opt) + " ",
                             make_option_desc(opt), get_column_width());
    return out.str();
  }

 private:
  std::string usage_;
};

bool ends_with(const std::string& s, std::string_view end) {
  return s.size() >= end.size() && s.compare(s.size() - end.size(), end.size(), end) == 0;
}

// CLI11's words for the mistakes every program shares, in the programs' own words.
std::string in_our_words(const CLI::ParseError& e) {
  const std::string what = e.what();
  if (dynamic_cast<const CLI::ArgumentMismatch*>(&e) != nullptr) {
    constexpr std::string_view kOverride = " was given a disallowed flag override";
    if (ends_with(what, kOverride)) {
      const std::string name = what.substr(0, what.size() - kOverride.size());
      return "option " + std::string(name.rfind("--", 0) == 0 ? "" : "--") + name +
             " takes no value";
    }
    const std::size_t colon = what.find(": ");
    if (colon != std::string::npos && ends_with(what, " missing")) {
      return "option " + what.substr(0, colon) + " needs a value";
    }
  }
  return what;
}

}  // namespace

void set_conventions(CLI::App& app, std::string usage, std::string version) {
  app.formatter(std::make_shared<Help>(std::move(usage)));
  app.allow_extras();
  app.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
  app.option_defaults()->disable_flag_override();
  app.set_help_flag("-h,--help", "show this text and end");
  if (app.get_parent() != nullptr) app.group("Commands");
  if (!version.empty()) app.set_version_flag("--version", version, "show the version and end");
}

ParsedArguments parse_arguments(CLI::App& app, const std::vector<std::string>& args) {
  std::vector<std::string> reversed(args.rbegin(), args.rend());  // CLI11 takes them last first
  try {
    app.parse(reversed);
  } catch (const CLI::CallForHelp&) {
    return {app.help(), {}};
  } catch (const CLI::CallForVersion& e) {
    return {std::string(e.what()) + "\n", {}};
  } catch (const CLI::ParseError& e) {
    throw UsageError(in_our_words(e));
  }
  ParsedArguments out;
  out.words = app.remaining(true);
  for (const std::string& word : out.words) {
    if (word.size() > 1 && word[0] == '-') {
      throw UsageError("unknown option " + word.substr(0, word.find('=')));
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
