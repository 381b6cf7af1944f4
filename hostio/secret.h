// Where a host program takes a password from: never its command line.
#pragma once

#include <optional>
#include <string>

namespace plx::hostio {

// The first line of `path`, without its line end. Throws UsageError naming the file when it
// cannot be read or is empty.
std::string read_secret_file(const std::string& path);

// The value of the environment variable `name`, when it is set and not empty.
std::optional<std::string> secret_from_environment(const char* name);

// Asks on the terminal (/dev/tty) with echo off and returns the line typed; nullopt when
// there is no terminal. The prompt goes to the terminal too, never to standard output.
std::optional<std::string> prompt_secret(const std::string& prompt);

}  // namespace plx::hostio
