/*
 * Runs a program in a tmux pane and drives it with short tmux commands, each started through
 * Process on the server at socket_. The pid, the terminal's mode and the exit code come from files
 * in dir_ instead, written by the run script, so signal, wait_exit and mode_after need no tmux.
 * wait_for and wait_exit poll every 50 ms.
 */
#include "apps/tests/terminal_pane.h"

#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "apps/tests/process.h"

namespace plx::test {
namespace {

constexpr char kTmux[] = "/usr/bin/tmux";

// The pane runs the program through this: its pid is noted, and once it has ended, the
// terminal's mode and then its exit code. Ctrl-C reaches the shell too, which outlives it: a
// trap, unlike an ignored signal, is not passed on to the program.
constexpr char kRunScript[] = R"(#!/bin/sh
trap : INT
dir=$1
shift
sh -c 'echo $$ > "$0/pid"; exec "$@"' "$dir" "$@"
code=$?
stty -a > "$dir/mode"
echo "$code" > "$dir/code.new" && mv "$dir/code.new" "$dir/code"
)";

// No status line, so that the pane has every row; the pane stays once the program is gone, so
// that its last screen can be read.
constexpr char kConfig[] =
    "set -g status off\n"
    "set -g remain-on-exit on\n"
    "set -g default-terminal screen\n";

std::optional<std::string> read_file(const std::string& path) {
  std::ifstream in(path);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void write_file(const std::string& path, const char* text) {
  std::ofstream(path) << text;
}

}  // namespace

bool TerminalPane::available() {
  return access(kTmux, X_OK) == 0;
}

TerminalPane::TerminalPane(const std::string& dir, const std::vector<std::string>& argv,
                           const std::vector<std::string>& environment, int columns, int rows)
    : dir_(dir + "/pane"), socket_(dir + "/pane/tmux.socket") {
  std::filesystem::create_directories(dir_);
  write_file(dir_ + "/run.sh", kRunScript);
  write_file(dir_ + "/tmux.conf", kConfig);
  std::vector<std::string> args = {
      "-f", dir_ + "/tmux.conf",  "new-session", "-d", "-x", std::to_string(columns),
      "-y", std::to_string(rows), "/usr/bin/env"};
  args.insert(args.end(), environment.begin(), environment.end());
  args.insert(args.end(), {"/bin/sh", dir_ + "/run.sh", dir_});
  args.insert(args.end(), argv.begin(), argv.end());
  tmux(args);
}

TerminalPane::~TerminalPane() {
  // Goes round tmux(), which would throw out of the destructor if the command failed.
  Process kill({kTmux, "-S", socket_, "kill-server"});
  kill.wait_exit(std::chrono::seconds(10));
}

std::string TerminalPane::tmux(std::vector<std::string> args) {
  args.insert(args.begin(), {kTmux, "-S", socket_});
  Process p(args);
  // A command still running after 10 s gives nullopt, which also differs from 0 and so throws.
  // args[3] is the first argument passed in, behind the three put before it.
  if (p.wait_exit(std::chrono::seconds(10)) != 0) {
    throw std::runtime_error("tmux " + args[3] + " failed: " + p.output());
  }
  return p.output();
}

void TerminalPane::type(const std::string& text) {
  tmux({"send-keys", "-l", text});
}

void TerminalPane::press(const std::string& key) {
  tmux({"send-keys", key});
}

void TerminalPane::signal(int number) {
  const std::optional<std::string> pid = read_file(dir_ + "/pid");
  // The shell that noted its pid became the program by exec, so the signal goes to the program
  // itself. Before the file exists nothing is sent.
  if (pid) kill(std::stoi(*pid), number);
}

std::vector<std::string> TerminalPane::screen() {
  std::istringstream text(tmux({"capture-pane", "-p"}));
  std::vector<std::string> rows;
  for (std::string row; std::getline(text, row);) rows.push_back(row);
  while (!rows.empty() && rows.back().empty()) rows.pop_back();
  return rows;
}

std::string TerminalPane::shown() {
  std::string all;
  for (const std::string& row : screen()) all += row + "\n";
  return all;
}

bool TerminalPane::wait_for(std::string_view text, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (true) {
    // The screen is read before the deadline is checked, so a zero limit still gives one look.
    // Text wrapped over two rows is not found.
    for (const std::string& row : screen()) {
      if (row.find(text) != std::string::npos) return true;
    }
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

std::optional<int> TerminalPane::wait_exit(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (true) {
    // The script renames the finished file into place, so the number is never read half written. A
    // program ended by a signal gives the shell's code, 143 for SIGTERM (128 + 15).
    if (const std::optional<std::string> code = read_file(dir_ + "/code")) return std::stoi(*code);
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

std::string TerminalPane::mode_after() {
  // The script writes the mode before the code, so it is there once wait_exit has returned a
  // value.
  return read_file(dir_ + "/mode").value_or("");
}

}  // namespace plx::test
