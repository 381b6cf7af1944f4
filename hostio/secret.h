// Where a host program takes a password from: never its command line.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace plx::hostio {

// The first line of `path`, without its line end. Throws UsageError naming the file when it
// cannot be read or is empty, and when others than its owner may read or change it (with the
// hint "chmod 600 FILE").
std::string read_secret_file(const std::string& path);

// Whether the group or others may read, change or run `path` (which exists).
bool open_to_others(const std::string& path);

// How long a password command may take.
inline constexpr std::chrono::seconds kPasswordCommandTimeout{30};

// The first line that `command` (a program and its arguments) prints: it runs as a token command
// does (mail/token_command.h: without a shell, standard input from /dev/null, output bounded, for
// at most `timeout`, then killed), and blocks meanwhile, so it runs before the loop does. Throws
// UsageError saying why for a command that fails, takes too long or prints no password.
std::string secret_from_command(const std::vector<std::string>& command,
                                std::chrono::milliseconds timeout = kPasswordCommandTimeout);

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
