// Where a host program takes a password from: never its command line.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

namespace plx::hostio {

// The first line of `path`, without its line end. Throws UsageError naming the file when it
// cannot be read or is empty.
std::string read_secret_file(const std::string& path);

// The value of the environment variable `name`, when it is set and not empty.
std::optional<std::string> secret_from_environment(const char* name);

// The longest secret a prompt takes, in bytes.
inline constexpr std::size_t kMaxPromptedSecret = 1024;

// Asks on the terminal (/dev/tty) with echo off and returns the line typed; nullopt when
// there is no terminal. The prompt goes to the terminal too, never to standard output.
// Throws UsageError when echo cannot be turned off (nothing is asked then) and for a line
// longer than kMaxPromptedSecret bytes. The terminal is restored on every way out: a SIGINT,
// SIGTERM, SIGHUP or SIGQUIT during the prompt restores it, then takes its usual course.
std::optional<std::string> prompt_secret(const std::string& prompt);
// The same on the terminal `tty`, which stays open.
std::optional<std::string> prompt_secret_on(int tty, const std::string& prompt);

}  // namespace plx::hostio
